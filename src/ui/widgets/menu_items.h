#pragma once

#include <QString>

class QWidget;

namespace varnok::ui {

// One entry of a drop-down menu. Entries are constants and compare by identity.
struct MenuItem {
    QString label;
    QString icon; // a name of assets/icons

    bool operator==(const MenuItem &other) const { return this == &other; }
};

namespace MenuItems {
// The row of an entry: its icon at 22 in white, a gap of 10, the label in white.
QWidget *buildItem(const MenuItem &item);
} // namespace MenuItems

} // namespace varnok::ui
