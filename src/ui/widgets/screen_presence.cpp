/*
 * Tells whether a widget can be seen and reports when that may have changed. An event filter on
 * the native window notices exposure and state changes, and a zero timer passes them on as one
 * callback.
 */
#include "widgets/screen_presence.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace varnok::ui {

bool ScreenPresence::isOnScreen(const QWidget *widget)
{
    if (!widget || !widget->isVisible())
        return false;
    const QWindow *window = widget->window()->windowHandle();
    return window && window->isExposed() && !(window->windowStates() & Qt::WindowMinimized);
}

ScreenPresence::ScreenPresence(QWidget *owner, std::function<void()> changed) : QObject(owner), m_changed(std::move(changed))
{
}

void ScreenPresence::watch(QWidget *widget, std::function<void()> changed)
{
    // The presence is a direct child of the widget, so a repeated call finds it and moves it to
    // the current window. The callback of the first call stays in use.
    auto *presence = widget->findChild<ScreenPresence *>(QString(), Qt::FindDirectChildrenOnly);
    if (!presence)
        presence = new ScreenPresence(widget, std::move(changed));
    presence->attach(widget->window()->windowHandle());
}

void ScreenPresence::attach(QWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

bool ScreenPresence::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    // While a callback is pending further events are absorbed, so a burst of them ends in one
    // call.
    if ((type == QEvent::Expose || type == QEvent::WindowStateChange) && !m_pending) {
        // After the window and its widgets have taken the change in.
        m_pending = true;
        QTimer::singleShot(0, this, [this] {
            m_pending = false;
            m_changed();
        });
    }
    return QObject::eventFilter(watched, event);
}

} // namespace varnok::ui
