#pragma once

#include <QWidget>

#include <functional>

class QLabel;

namespace varnok::ui {

// One folder shortcut: a blue icon, the title and, in small grey letters
// below, the folder's size. A click runs the tap action.
class FolderItem : public QWidget {
    Q_OBJECT
public:
    FolderItem(const QString &iconName, const QString &title, const QString &subtitle, std::function<void()> onTap,
               QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    QString title() const;
    QString subtitle() const;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_title;
    QLabel *m_subtitle;
    std::function<void()> m_onTap;
};

} // namespace varnok::ui
