/*
 * Draws a filled rounded rectangle as the widget's whole look, repainting just the region an
 * update asks for. Colour changes store the value and schedule that repaint.
 */
#include "widgets/rounded_card.h"

#include "app/as_theme.h"
#include "widgets/paint_bands.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

namespace varnok::ui {

RoundedCard::RoundedCard(int radius, const QColor &color, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_color(color)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

RoundedCard *RoundedCard::dialog(int radius, const QString &objectName, int minimumWidth)
{
    auto *card = new RoundedCard(radius);
    card->setObjectName(objectName);
    card->setBorder(AsTheme::light().hairline);
    card->setMinimumWidth(minimumWidth);
    card->setMaximumWidth(560);
    return card;
}

void RoundedCard::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void RoundedCard::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(m_border.alpha() ? QPen(m_border, 1) : Qt::NoPen);
    p.setBrush(m_color);
    // The inset of half a pixel keeps the 1 pixel pen inside the widget: at 100 wide the edge runs
    // from 0.5 to 99.5. Each band draws the full shape and the clip keeps its part.
    paintInBands(p, event->region(), [&] { p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius); });
}

} // namespace varnok::ui
