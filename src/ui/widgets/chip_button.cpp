/*
 * Paints a pill-shaped button with an optional icon before its label, while QAbstractButton
 * supplies the text and the click handling. The size is fixed to sizeHint(), which adds up the
 * same padding, icon and gap that paintEvent() steps through from left to right. The pressed,
 * hover and focus looks are derived from the two colours at each paint, so nothing about them is
 * stored.
 */
#include "widgets/chip_button.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QPainter>

namespace varnok::ui {

namespace {
constexpr int kHeight = 36;
constexpr int kIcon = 18;
constexpr int kPadding = 14;
constexpr int kGap = 8;
} // namespace

ChipButton::ChipButton(const QString &iconName, const QString &text, const QColor &background,
                       const QColor &foreground, QWidget *parent)
    : QAbstractButton(parent), m_iconName(iconName), m_background(background), m_foreground(foreground)
{
    // Qt repaints on entering and leaving; underMouse() tells the state.
    setAttribute(Qt::WA_Hover);
    setText(text);
    setFont(AsTheme::light().font(14, 500));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ChipButton::setIconName(const QString &iconName)
{
    m_iconName = iconName;
    update();
}

void ChipButton::setColors(const QColor &background, const QColor &foreground)
{
    m_background = background;
    m_foreground = foreground;
    update();
}

QSize ChipButton::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(text());
    const int iconPart = m_iconName.isEmpty() ? 0 : kIcon + kGap;
    // With an icon and a label 50 wide: 28 of padding, 26 for icon and gap, and 50, so 104 by 36.
    return {kPadding * 2 + iconPart + textWidth, kHeight};
}

void ChipButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Pressed is tested before hover, because the mouse is normally over the button while it is
    // held down.
    QColor fill = m_background;
    if (isDown())
        fill = fill.darker(120);
    else if (underMouse())
        fill = fill.darker(108);
    // Moved in by one pixel, so that the 2 pixel focus outline is not cut off at the widget's
    // edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    // White text stands on a coloured fill, where a darker shade of that fill marks the focus;
    // other chips get the accent colour.
    p.setPen(hasFocus() ? QPen(m_foreground == Qt::white ? fill.darker(140) : AsTheme::light().accent, 2) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = kPadding;
    if (!m_iconName.isEmpty()) {
        // The device pixel ratio is passed along so that the icon is rendered for the screen's
        // density.
        const QPixmap icon = Assets::iconPixmap(m_iconName, m_foreground, kIcon, devicePixelRatioF());
        p.drawPixmap(x, (height() - kIcon) / 2, icon);
        x += kIcon + kGap;
    }
    p.setPen(m_foreground);
    p.setFont(font());
    // At the hinted width the label gets 2 pixels more than measured, so rounding does not clip
    // its last letter.
    p.drawText(QRect(x, 0, width() - x - kPadding + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace varnok::ui
