/*
 * Passes the closing of the main window on to the single-instance guard.
 */
#include "app/window_cleanup_listener.h"

#include "startup/single_instance_guard.h"

namespace varnok::ui {

// Keeps a reference, so the guard must outlive this listener.
WindowCleanupListener::WindowCleanupListener(SingleInstanceGuard &guard, QObject *parent)
    : QObject(parent), m_guard(guard)
{
}

void WindowCleanupListener::onWindowClose()
{
    m_guard.cleanupLockFile();
}

} // namespace varnok::ui
