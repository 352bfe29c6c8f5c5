#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

namespace varnok::ui {

class ModalLayer;

// The dialog that adds a download: a "paste" chip, the hint and a
// "download-act" chip above a field of one to five lines. Only the download
// chip (or Enter) gives the field's text; any other way out gives nothing.
namespace AddTaskDialog {

struct Shown {
    ModalLayer *layer = nullptr;
    std::shared_ptr<QString> text; // set when the download chip closes it
};
Shown show(QWidget *context);
// Shows it and waits: the field's text, or none.
QCoro::Task<std::optional<QString>> ask(QWidget *context);

} // namespace AddTaskDialog

} // namespace varnok::ui
