/*
 * Stacks an icon, a title and a subtitle in a column and runs one callback when the item is
 * clicked or activated from the keyboard. The labels hold the texts themselves, so the setters and
 * getters go straight to them. Hover and keyboard focus show only as a tinted background painted
 * behind the labels.
 */
#include "dashboard/folder_item.h"

#include "app/as_theme.h"
#include "app/assets.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnok::ui {

FolderItem::FolderItem(const QString &iconName, const QString &title, const QString &subtitle,
                       std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_onTap(std::move(onTap))
{
    // Qt repaints on entering and leaving; underMouse() tells the state.
    setAttribute(Qt::WA_Hover);
    const AsTheme &theme = AsTheme::light();
    setCursor(Qt::PointingHandCursor);
    // Takes focus by both Tab and click; without it keyPressEvent() would not be reached.
    setFocusPolicy(Qt::StrongFocus);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(iconName, theme.accent, 30));
    icon->setAlignment(Qt::AlignCenter);
    m_title = new QLabel(title);
    m_title->setFont(theme.font(13, 500));
    m_title->setAlignment(Qt::AlignCenter);
    m_subtitle = new QLabel(subtitle);
    m_subtitle->setObjectName(QStringLiteral("folderItemSize"));
    m_subtitle->setFont(theme.font(11));
    m_subtitle->setAlignment(Qt::AlignCenter);
    // Only the colour is set here, so the font chosen above still applies.
    m_subtitle->setStyleSheet(QStringLiteral("color: #8A939E;"));
    // Keeps the row steady before the sizes arrive.
    m_subtitle->setMinimumHeight(m_subtitle->fontMetrics().height());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(3);
    column->addWidget(icon);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
}

void FolderItem::setTitle(const QString &title)
{
    m_title->setText(title);
}

void FolderItem::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
}

QString FolderItem::title() const
{
    return m_title->text();
}

QString FolderItem::subtitle() const
{
    return m_subtitle->text();
}

void FolderItem::mouseReleaseEvent(QMouseEvent *event)
{
    // The release must still be inside the item, so moving off it before letting go cancels the
    // click. An empty callback makes the click do nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

void FolderItem::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Space) && m_onTap) {
        m_onTap();
        return;
    }
    // Other keys go to the base class, which leaves them unaccepted so that a parent can use them.
    QWidget::keyPressEvent(event);
}

void FolderItem::paintEvent(QPaintEvent *)
{
    // Idle items paint nothing and let the background behind them show.
    if (!underMouse() && !hasFocus())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Hover wins over focus: an item with both gets the stronger tint, 22 of 255 against 14.
    p.setBrush(AsTheme::withAlpha(AsTheme::light().accent, underMouse() ? 22 : 14));
    p.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 10, 10);
}

} // namespace varnok::ui
