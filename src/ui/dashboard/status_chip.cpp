/*
 * Paints an icon centred on a pale pill, both in one colour chosen by the active flag; the setters
 * repaint only on a real change, so repeating the same state costs nothing.
 */
#include "dashboard/status_chip.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QPainter>

namespace varnok::ui {

namespace {
} // namespace

StatusChip::StatusChip(const QString &iconName, QWidget *parent) : QWidget(parent), m_iconName(iconName)
{
    // In a constructor this virtual call resolves to this class's own 46 by 28; a subclass with
    // another hint has to set its size itself.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StatusChip::setIconName(const QString &iconName)
{
    if (iconName == m_iconName)
        return;
    m_iconName = iconName;
    update();
}

void StatusChip::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    update();
}

void StatusChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = m_active ? AsTheme::light().accent : AsTheme::light().grey;
    QColor fill = color;
    fill.setAlphaF(0.13);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    constexpr int icon = 18;
    p.drawPixmap((width() - icon) / 2, (height() - icon) / 2, Assets::iconPixmap(m_iconName, color, icon, devicePixelRatioF()));
}

} // namespace varnok::ui
