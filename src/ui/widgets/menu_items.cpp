/*
 * Builds the row widget for one menu entry, a see-through container with icon and label side by
 * side, created without a parent so that the caller has to place it.
 */
#include "widgets/menu_items.h"

#include "app/assets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

namespace varnok::ui {

QWidget *MenuItems::buildItem(const MenuItem &item)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("menuItemRow"));
    row->setAttribute(Qt::WA_TranslucentBackground);
    // Maximum makes the size hint the upper limit of the width, so a wider menu doesn't stretch
    // the row.
    row->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(item.icon, Qt::white, 22));
    icon->setFixedSize(22, 22);
    auto *label = new QLabel(item.label);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    layout->addWidget(icon);
    layout->addWidget(label);
    return row;
}

} // namespace varnok::ui
