#pragma once

#include <QObject>

namespace varnok {
class SingleInstanceGuard;
}

namespace varnok::ui {

// Removes the lock file when the main window closes.
class WindowCleanupListener : public QObject {
    Q_OBJECT
public:
    WindowCleanupListener(SingleInstanceGuard &guard, QObject *parent = nullptr);
    void onWindowClose();

private:
    SingleInstanceGuard &m_guard;
};

} // namespace varnok::ui
