/*
 * Lays out a fixed-width column of header, destinations and footer with hand-painted buttons.
 * Clicking a destination doesn't select it: the button's check is put back to match m_selected and
 * destinationSelected() carries the index out. The selection moves only through
 * setSelectedIndex(), so whoever listens can refuse a change. Footer actions have no checked
 * state, and callers connect to the returned button themselves.
 */
#include "widgets/nav_rail.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// One destination: icon and label on a pill that shows while selected.
class RailButton : public QAbstractButton {
public:
    explicit RailButton(const QString &iconName, bool checkable, bool turned, QWidget *parent = nullptr)
        : QAbstractButton(parent), m_iconName(iconName), m_turned(turned)
    {
        setCheckable(checkable);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setFixedHeight(48);
        setFont(AsTheme::light().font(15, 500));
        // Makes Qt repaint the button when the pointer enters or leaves, which the hover fill in
        // paintEvent() relies on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // At the fixed height of 48 the pill is 42 high, so the corner radius of 21 gives fully
        // round ends.
        const QRectF pill = QRectF(rect()).adjusted(10, 3, -10, -3);
        // Checked wins over hover, so the selected pill looks the same under the pointer.
        QColor fill = Qt::transparent;
        if (isChecked())
            fill = AsTheme::withAlpha(AsTheme::light().onDark, 56);
        else if (underMouse())
            fill = AsTheme::withAlpha(AsTheme::light().onDark, 26);
        // Keyboard focus shows as a ring, so it never looks like a second selection.
        p.setPen(hasFocus() && m_keyboardFocus ? QPen(AsTheme::withAlpha(AsTheme::light().onDark, 150), 1.5) : Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
        const QColor ink = isChecked() ? AsTheme::light().onDark : AsTheme::withAlpha(AsTheme::light().onDark, 190);
        const int iconSize = 22;
        QPixmap icon = Assets::iconPixmap(m_iconName, ink, iconSize, devicePixelRatioF());
        if (m_turned)
            icon = icon.transformed(QTransform().rotate(180));
        p.drawPixmap(QPointF(pill.left() + 18, (height() - iconSize) / 2.0), icon);
        p.setPen(ink);
        QFont f = font();
        f.setWeight(isChecked() ? QFont::DemiBold : QFont::Medium);
        p.setFont(f);
        // The text starts 54 after the pill's left edge: 18 inset, 22 icon, 14 gap. In a button as
        // wide as the rail, 212, the pill is 192 wide and 138 remain before the label is elided.
        const QRectF textBox(pill.left() + 18 + iconSize + 14, 0, pill.right() - pill.left() - 18 - iconSize - 14, height());
        p.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(f).elidedText(text(), Qt::ElideRight, int(textBox.width())));
    }

    void focusInEvent(QFocusEvent *event) override
    {
        // Only Tab and Backtab count as keyboard focus; focus from a click or from code draws no
        // ring.
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }

private:
    QString m_iconName;
    bool m_turned;
    bool m_keyboardFocus = false;
};

} // namespace

NavRail::NavRail(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("navRail"));
    setFixedWidth(212);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 28, 0, 20);
    column->setSpacing(0);
    m_header = new QVBoxLayout;
    m_header->setSpacing(10);
    m_destinations = new QVBoxLayout;
    m_destinations->setSpacing(4);
    m_footer = new QVBoxLayout;
    m_footer->setSpacing(4);
    column->addLayout(m_header);
    column->addSpacing(28);
    column->addLayout(m_destinations);
    // The stretch takes up the spare height and so pins the footer to the bottom.
    column->addStretch(1);
    column->addLayout(m_footer);
}

QAbstractButton *NavRail::addDestination(const QString &iconName, const QString &objectName)
{
    auto *button = new RailButton(iconName, true, false);
    button->setObjectName(objectName);
    // The position before appending becomes the button's index. The click handler keeps it, so
    // reordering or removing entries of m_buttons would make it point at the wrong button.
    const int index = int(m_buttons.size());
    m_buttons.append(button);
    m_destinations->addWidget(button);
    // A checkable button has already toggled itself when clicked arrives. With 2 selected, a click
    // on 0 checks it and the handler unchecks it again; a click on 2 unchecks it and the handler
    // restores the check.
    connect(button, &QAbstractButton::clicked, this, [this, index] {
        // The watcher decides; the check follows the selected index.
        m_buttons.at(index)->setChecked(index == m_selected);
        emit destinationSelected(index);
    });
    return button;
}

// Footer buttons are not added to m_buttons, so setLabel() and setSelectedIndex() don't reach
// them, and the caller sets their text.
QAbstractButton *NavRail::addFooterAction(const QString &iconName, const QString &objectName, bool turned)
{
    auto *button = new RailButton(iconName, false, turned);
    button->setObjectName(objectName);
    m_footer->addWidget(button);
    return button;
}

// An index outside the destinations is ignored.
void NavRail::setLabel(int index, const QString &label)
{
    if (index >= 0 && index < m_buttons.size())
        m_buttons.at(index)->setText(label);
}

// An index that matches no button, such as -1, leaves all of them unchecked. setChecked() doesn't
// emit clicked, so calling this from a destinationSelected handler causes no loop.
void NavRail::setSelectedIndex(int index)
{
    m_selected = index;
    for (int i = 0; i < m_buttons.size(); ++i)
        m_buttons.at(i)->setChecked(i == index);
}

} // namespace varnok::ui
