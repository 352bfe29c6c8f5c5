#include "services/events.h"

#include <QMetaObject>

namespace varnok {

void EventBus::post(std::function<void()> delivery)
{
    // Queued calls to one receiver run in posting order, which keeps firing order.
    QMetaObject::invokeMethod(this, std::move(delivery), Qt::QueuedConnection);
}

} // namespace varnok
