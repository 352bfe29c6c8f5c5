#pragma once

#include <QObject>

class SingleInstanceGuard;

// Removes the lock file when the main window closes.
class WindowCleanupListener : public QObject {
    Q_OBJECT
public:
    WindowCleanupListener(SingleInstanceGuard &guard, QObject *parent = nullptr);
    void onWindowClose();

private:
    SingleInstanceGuard &m_guard;
};
