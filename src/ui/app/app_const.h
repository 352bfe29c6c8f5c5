#pragma once

#include <QColor>

namespace varnok::ui {

namespace AppConst {
// Cards and panels: white at 90 % opacity.
inline const QColor background = QColor::fromRgba(0xE6FFFFFF);
} // namespace AppConst

} // namespace varnok::ui
