#pragma once

#include <QWidget>

class QLabel;

namespace varnok::ui {

// A calm centred panel with an icon, a title and a line of text, for screens
// whose content is still to come.
class PlaceholderPanel : public QWidget {
    Q_OBJECT
public:
    PlaceholderPanel(const QString &iconName, const QString &titleKey, const QString &textKey, QWidget *parent = nullptr);
    // Dark surfaces get light text.
    void setDark(bool dark);
    void setTitleText(const QString &text);
    void setDetail(const QString &text);

private:
    QWidget *m_card;
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_text;
    QLabel *m_detail;
    QString m_iconName;
    bool m_dark = false;
};

} // namespace varnok::ui
