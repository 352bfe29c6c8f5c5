#pragma once

#include <QColor>
#include <QString>

class QPushButton;
class QToolButton;

namespace varnok::ui {

namespace Buttons {
// A flat text button (with an optional icon in front).
QPushButton *text(const QString &label, const QColor &color, int pixelSize = 14, const QString &iconName = {});
// The filled, rounded main action of a form.
QPushButton *filled(const QString &label, const QColor &background = QColor::fromRgba(0xFF0A84FF));
// A round icon-only button.
QToolButton *icon(const QString &iconName, const QColor &color, int size = 22, const QString &toolTip = {});
// Restyles a flat text button after its colour changed.
void setTextColor(QPushButton *button, const QColor &color, int pixelSize);
} // namespace Buttons

} // namespace varnok::ui
