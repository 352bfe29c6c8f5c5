/*
 * Paints a single line of text, shortened with an ellipsis to the widget's current width at each
 * paint. The full text stays in m_text, so a wider widget shows more of it again without any call.
 * Setters that change just the look ask for a repaint, while setText() also tells the layout that
 * the size hint has changed.
 */
#include "widgets/elided_label.h"

#include <QPainter>
#include <QPainterPath>

namespace varnok::ui {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), m_text(text)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Read once from the palette; later palette changes do not reach the text.
    m_color = palette().color(QPalette::WindowText);
}

void ElidedLabel::setText(const QString &text)
{
    m_text = text;
    // A tooltip set for the former text would no longer fit, so callers that want one set it after
    // this call.
    setToolTip({});
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void ElidedLabel::setHalo(const QColor &color)
{
    m_halo = color;
    update();
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A width of zero lets a layout squeeze the label below its text, which is what makes the
    // ellipsis appear.
    return {0, QFontMetrics(font()).height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QString shown = fontMetrics().elidedText(m_text, Qt::ElideRight, width());
    if (m_halo.alpha() > 0) {
        // Measured with the same rectangle and flags as the drawText() call below, so the outline
        // lies exactly behind the letters.
        const QRect box = fontMetrics().boundingRect(rect(), int(m_alignment) | Qt::TextSingleLine, shown);
        QPainterPath path;
        path.addText(box.left(), box.top() + fontMetrics().ascent(), font(), shown);
        // The pen is centred on the letters' edges, so 3 of its 6 pixels show outside them; the
        // text drawn afterwards covers the inside.
        p.strokePath(path, QPen(m_halo, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    p.setPen(m_color);
    p.drawText(rect(), int(m_alignment) | Qt::TextSingleLine, shown);
}

} // namespace varnok::ui
