#pragma once

#include "services/local_db/core_enums.h"
#include "services/media/selection_options.h"

#include <QList>

#include <functional>

class QWidget;

namespace varnok::ui {

class ModalLayer;

namespace SelectionDialog {
// The white choice dialog of the video page: the title and a cancel button in
// its first row, the options as a wrapping, scrollable block of text buttons;
// the current option holds the focus. Choosing one calls `chosen` and closes it.
ModalLayer *show(QWidget *context, varnok::Selection selection, const QList<varnok::SelectionOption> &options,
                 std::function<void(const varnok::SelectionOption &)> chosen);
} // namespace SelectionDialog

} // namespace varnok::ui
