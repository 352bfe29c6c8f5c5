#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace varnok::ui {

// The layout the registration and reset pages share: the upper half on the
// circles picture with a back button, a white title and a picture; the lower
// half white with the form. The whole sheet scrolls when the window is small.
class AuthSheet : public QWidget {
    Q_OBJECT
public:
    AuthSheet(const QString &titleKey, const QString &pictureAsset, QWidget *parent = nullptr);

    QVBoxLayout *formLayout() const { return m_formLayout; }
    QPushButton *backButton() const { return m_back; }

signals:
    void backRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QScrollArea *m_scroll;
    QWidget *m_upper;
    QWidget *m_lower;
    QWidget *m_form;
    QLabel *m_title;
    QPushButton *m_back;
    QVBoxLayout *m_formLayout;
};

} // namespace varnok::ui
