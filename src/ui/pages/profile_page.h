#pragma once

#include <QWidget>

class QPushButton;

namespace varnok::ui {

// The user's profile and settings; for now the language switch.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    explicit ProfilePage(QWidget *parent = nullptr);

private:
    void refreshLanguage();

    QPushButton *m_zh;
    QPushButton *m_en;
};

} // namespace varnok::ui
