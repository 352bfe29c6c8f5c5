/*
 * Creates the application's styled push and tool buttons, with their look given by style sheets
 * built from the colours passed in. Hover and press shades are derived from the one given colour,
 * so callers choose no further ones. The buttons are created without a parent: the caller owns
 * them until a layout or a parent widget takes them over. text() leaves its styling to
 * setTextColor(), so a new button and a recoloured one look the same.
 */
#include "widgets/buttons.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QPushButton>
#include <QToolButton>

namespace varnok::ui {

namespace {
// Writes a colour for a style sheet with its alpha as a fraction, so opaque black becomes
// "rgba(0,0,0,1)". QColor::name() would lose the alpha that the hover and press tints depend on.
QString rgba(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}
} // namespace

void Buttons::setTextColor(QPushButton *button, const QColor &color, int pixelSize)
{
    // The alpha is set, not multiplied: a colour that is already translucent gets the same 10% and
    // 18% tints as an opaque one.
    QColor hover = color;
    hover.setAlphaF(0.10);
    QColor press = color;
    press.setAlphaF(0.18);
    // setStyleSheet() replaces the whole sheet, so the padding, the font size and the states are
    // written out again even when just the colour changes.
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; border-radius: 6px;"
                                         " padding: 6px 10px; font-size: %2px; }"
                                         "QPushButton:hover { background: %3; }"
                                         "QPushButton:pressed { background: %4; }"
                                         "QPushButton:focus { background: %3; }")
                              .arg(rgba(color))
                              .arg(pixelSize)
                              .arg(rgba(hover), rgba(press)));
}

QPushButton *Buttons::text(const QString &label, const QColor &color, int pixelSize, const QString &iconName)
{
    auto *button = new QPushButton(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setFont(AsTheme::light().font(pixelSize, 500));
    if (!iconName.isEmpty()) {
        // The icon is 4 pixels larger than the text, 18 for a text of 14. It is drawn in the
        // colour here, because the style sheet colours the label alone.
        button->setIcon(Assets::icon(iconName, color, pixelSize + 4));
        button->setIconSize(QSize(pixelSize + 4, pixelSize + 4));
    }
    setTextColor(button, color, pixelSize);
    return button;
}

QPushButton *Buttons::filled(const QString &label, const QColor &background)
{
    auto *button = new QPushButton(label);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AsTheme::light().font(16, 500));
    button->setMinimumHeight(44);
    // The shades come from the background: 10% brighter under the mouse, and darker by a factor of
    // 1.15 for the pressed state and the focus border. name() gives "#rrggbb", so a translucent
    // background is painted opaque.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 10px;"
                                         " padding: 8px 28px; font-size: 16px; font-weight: 500; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:pressed { background: %3; }"
                                         "QPushButton:focus { border: 2px solid %3; }")
                              .arg(background.name(), background.lighter(110).name(), background.darker(115).name()));
    return button;
}

QToolButton *Buttons::icon(const QString &iconName, const QColor &color, int size, const QString &toolTip)
{
    auto *button = new QToolButton;
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(Assets::icon(iconName, color, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    button->setAutoRaise(true);
    // Leaves 8 pixels around the icon on each side. The corner radius is half the box, which makes
    // the hover tint a circle: an icon of 22 gives a box of 38 and a radius of 19.
    const int box = size + 16;
    button->setFixedSize(box, box);
    QColor hover = color;
    hover.setAlphaF(0.12);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: transparent; }"
                                         "QToolButton:hover, QToolButton:focus { background: %2; }")
                              .arg(box / 2)
                              .arg(rgba(hover)));
    return button;
}

} // namespace varnok::ui
