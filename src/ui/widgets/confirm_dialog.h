#pragma once

#include <QColor>
#include <QCoroTask>
#include <QString>

class QWidget;

namespace varnok::ui {

class ModalLayer;

// The yes/no question: a grey "cancel" chip and a blue "confirm" chip. Only
// "confirm" answers true; "cancel", the back action or a click outside answer
// false.
// `confirmColor`: the confirm chip's colour (blue when not given; red for
// destructive actions).
QCoro::Task<bool> confirmDialog(QWidget *context, QString question, QColor confirmColor = QColor());

namespace ConfirmDialog {
// The dialog itself, for callers that watch it.
ModalLayer *show(QWidget *context, const QString &question, const QColor &confirmColor = QColor());
} // namespace ConfirmDialog

} // namespace varnok::ui
