#pragma once

#include <QList>
#include <QPixmap>
#include <QString>

#include <optional>

class QWidget;

namespace varnok::ui {

class ModalLayer;

struct AlertAction {
    QString label;
    std::optional<bool> answer;
    QString objectName;
    bool focused = false; // takes the keyboard focus when the dialog opens
};

struct AlertContent {
    QPixmap titleIcon;
    QString title;
    QString content; // optional, selectable
    QList<AlertAction> actions;
    QString objectName;
    bool dismissible = true;
};

namespace AlertDialog {
// A dialog with a title row (icon and text), optional content and text
// buttons at the end of its last row; each button ends it with its answer.
ModalLayer *show(QWidget *context, const AlertContent &alert);
} // namespace AlertDialog

} // namespace varnok::ui
