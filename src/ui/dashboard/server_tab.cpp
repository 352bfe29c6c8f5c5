/*
 * Draws a pill-shaped text tab whose width follows its text; setCurrent alone decides the selected
 * look, so a click does not move the selection until the row's owner calls it on the old and the
 * new tab.
 */
#include "dashboard/server_tab.h"

#include "app/as_theme.h"

#include <QPainter>

namespace varnok::ui {

ServerTab::ServerTab(const QString &name, QWidget *parent) : QAbstractButton(parent)
{
    setText(name);
    setFont(AsTheme::light().font(14, 500));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ServerTab::setCurrent(bool current)
{
    if (current == m_current)
        return;
    m_current = current;
    update();
}

QSize ServerTab::sizeHint() const
{
    // Leaves 18 pixels on each side of the text, with a floor of 72: a text 20 wide gives 72, one
    // 60 wide gives 96.
    return {std::max(72, fontMetrics().horizontalAdvance(text()) + 36), 34};
}

void ServerTab::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (m_current || underMouse()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_current ? AsTheme::light().onDark : AsTheme::withAlpha(AsTheme::light().onDark, 90));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    if (hasFocus()) {
        p.setPen(QPen(AsTheme::light().accent, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    p.setPen(m_current ? AsTheme::light().accent : AsTheme::light().ink);
    p.setFont(font());
    // The hint leaves 36 spare pixels and this needs 20, so a name is shortened only in a tab
    // narrower than its hint.
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, width() - 20));
}

} // namespace varnok::ui
