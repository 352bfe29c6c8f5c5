/*
 * Draws a check box by hand on top of QAbstractButton, which keeps the checked state and handles
 * clicks and keys. sizeHint() and paintEvent() share the same measures, so a change to the box,
 * its margin or the gap has to be made in both. The colour and the round shape affect the painting
 * but not the size.
 */
#include "widgets/check_box.h"

#include "app/as_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace varnok::ui {

namespace {
constexpr int kBox = 18;
constexpr int kGap = 8;
} // namespace

CheckBox::CheckBox(const QString &text, QWidget *parent) : QAbstractButton(parent)
{
    setText(text);
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFont(AsTheme::light().font(14));
}

QSize CheckBox::sizeHint() const
{
    // Room for a 4 pixel margin on both sides of the box, plus gap and label. With a label 50 wide
    // this is 18 + 8 + 58 = 84; the text starts at 30 and ends at 80. Without a label the gap is
    // dropped too.
    const int textWidth = text().isEmpty() ? 0 : kGap + fontMetrics().horizontalAdvance(text());
    return {kBox + 8 + textWidth, std::max(kBox + 8, fontMetrics().height() + 4)};
}

void CheckBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(4, (height() - kBox) / 2.0, kBox, kBox);
    // Painted first, so that the box and the label lie on top of the focus tint.
    if (hasFocus()) {
        p.setPen(Qt::NoPen);
        p.setBrush(AsTheme::light().pressTint);
        p.drawEllipse(box.center(), kBox * 0.95, kBox * 0.95);
    }
    // Half the box size turns the rounded square into a circle.
    const qreal radius = m_round ? kBox / 2.0 : 3;
    if (isChecked()) {
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawRoundedRect(box, radius, radius);
        QPainterPath tick;
        // The three points of the tick are offsets from the edges of the box and fit its size of
        // 18; they do not scale with kBox.
        tick.moveTo(box.left() + 4, box.center().y() + 0.5);
        tick.lineTo(box.left() + 7.5, box.bottom() - 4.5);
        tick.lineTo(box.right() - 3.5, box.top() + 5);
        p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    } else {
        p.setPen(QPen(m_color, 2));
        p.setBrush(Qt::NoBrush);
        // Moved in by half the pen's width, so the 2 pixel outline ends at the same outer edge as
        // the filled box.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    }
    if (!text().isEmpty()) {
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRectF(box.right() + kGap, 0, width() - box.right() - kGap, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
    }
}

} // namespace varnok::ui
