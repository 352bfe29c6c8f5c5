#include "utilities/async_semaphore.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace varnok {

void AsyncSemaphore::release()
{
    if (m_waiters.empty()) {
        --m_taken;
        return;
    }
    // The place passes straight to the next waiter; it stays taken meanwhile.
    const std::coroutine_handle<> next = m_waiters.front();
    m_waiters.pop_front();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace varnok
