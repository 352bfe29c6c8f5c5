#pragma once

#include <QList>
#include <QWidget>

class QAbstractButton;
class QVBoxLayout;

namespace varnok::ui {

// The extended navigation rail: a header, destinations with icon and label,
// and a footer aligned to the end.
class NavRail : public QWidget {
    Q_OBJECT
public:
    explicit NavRail(QWidget *parent = nullptr);

    QVBoxLayout *header() const { return m_header; }
    QVBoxLayout *footer() const { return m_footer; }
    // Returns the destination's button.
    QAbstractButton *addDestination(const QString &iconName, const QString &objectName);
    void setLabel(int index, const QString &label);
    // A plain action in the footer (not a destination); `turned` draws the icon upside down.
    QAbstractButton *addFooterAction(const QString &iconName, const QString &objectName, bool turned = false);
    void setSelectedIndex(int index);
    int selectedIndex() const { return m_selected; }
    int count() const { return int(m_buttons.size()); }

signals:
    void destinationSelected(int index);

private:
    QVBoxLayout *m_header;
    QVBoxLayout *m_destinations;
    QVBoxLayout *m_footer;
    QList<QAbstractButton *> m_buttons;
    int m_selected = -1;
};

} // namespace varnok::ui
