/*
 * Wraps Qt's event delivery so that an exception leaving a handler is reported and does not unwind
 * through the event loop.
 */
#include "app/varnok_application.h"

#include "utilities/async.h"

namespace varnok::ui {

VarnokApplication::VarnokApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool VarnokApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportUncaught(std::current_exception());
        // Tells Qt that the event was not handled.
        return false;
    }
}

} // namespace varnok::ui
