#pragma once

#include <QListView>

class QTimer;

namespace varnok::ui {

class DownloadTaskDelegate;
class DownloadTaskModel;

// The list of download tasks: the model painted by the delegate, a context
// menu by right click or from the keyboard (Menu key, Shift+F10), Delete for
// the current task and Ctrl+C for its name. Bars without a value move while
// the list shows.
class DownloadTaskList : public QListView {
    Q_OBJECT
public:
    explicit DownloadTaskList(DownloadTaskModel *model, QWidget *parent = nullptr);

    DownloadTaskModel *taskModel() const { return m_model; }

signals:
    // A menu for the row, at a point of the screen.
    void menuRequested(int row, const QPoint &globalPos);
    void deleteRequested(int row);

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles = {}) override;

private:
    void syncAnimation();

    DownloadTaskModel *m_model;
    DownloadTaskDelegate *m_delegate;
    QTimer *m_animation;
};

} // namespace varnok::ui
