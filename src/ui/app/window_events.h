#pragma once

#include <QObject>

namespace varnok::ui {

// Events of the main window that pages listen to; the window forwards them.
class WindowEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // The user closes the window; handlers must not block, the window closes anyway.
    void closing();
};

} // namespace varnok::ui
