#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QStackedWidget;
class QHBoxLayout;

namespace varnok::ui {

// One row of the profile's settings card: a leading icon, a label (or, while
// editing, a field in its place) and one trailing control at a time.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString &iconName, const QString &labelKey, QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }
    // A field that takes the label's place while shown.
    void setField(QWidget *field);
    void showField(bool shown);
    bool isFieldShown() const { return m_fieldShown; }
    // Trailing controls, shown one at a time by their order of adding.
    int addTrailing(QWidget *control);
    void showTrailing(int index);
    QWidget *currentTrailing() const;

private:
    QStackedWidget *m_content;
    QLabel *m_label;
    QWidget *m_field = nullptr;
    QStackedWidget *m_trailing;
    bool m_fieldShown = false;
};

} // namespace varnok::ui
