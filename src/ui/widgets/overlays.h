#pragma once

#include <QString>

class QWidget;

namespace varnok::ui {

class ModalLayer;

namespace Overlays {
// The blocking progress overlay: modal, not closed by a click outside or the
// back action. The caller closes it with dismiss() when its work ends.
ModalLayer *showOverlay(QWidget *context, const QString &message);
} // namespace Overlays

} // namespace varnok::ui
