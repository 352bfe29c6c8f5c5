/*
 * Paints a circular button by hand: one tint serves as translucent fill, focus outline and icon
 * colour, and the button's state changes the strength of the fill or swaps the tint for the
 * theme's disabled colour.
 */
#include "dashboard/round_icon_button.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QPainter>

namespace varnok::ui {

RoundIconButton::RoundIconButton(const QString &iconName, const QColor &color, int diameter, QWidget *parent)
    : QAbstractButton(parent), m_iconName(iconName), m_color(color), m_diameter(diameter)
{
    // Qt repaints on entering and leaving; underMouse() tells the state.
    setAttribute(Qt::WA_Hover);
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void RoundIconButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = isEnabled() ? m_color : AsTheme::light().disabled;
    QColor fill = color;
    fill.setAlphaF(isDown() ? 0.28 : (underMouse() && isEnabled() ? 0.2 : 0.12));
    p.setPen(hasFocus() ? QPen(color, 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    // Eleven twentieths of the diameter in integer arithmetic: a diameter of 40 gives a 22 pixel
    // icon with 9 pixels left on each side.
    const int icon = m_diameter * 11 / 20;
    p.drawPixmap((width() - icon) / 2, (height() - icon) / 2, Assets::iconPixmap(m_iconName, color, icon, devicePixelRatioF()));
}

} // namespace varnok::ui
