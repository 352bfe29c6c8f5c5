#pragma once

#include <QCoroTask>
#include <QPoint>
#include <QPointer>
#include <QWidget>

class QLabel;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace varnok {
class DbServerManager;
class DownloaderState;
struct DownloadItem;
} // namespace varnok

namespace varnok::ui {

class DownloadTaskList;
class DownloadTaskModel;

// The download tasks of the selected server (a tab of the home page, and a
// page of its own). It asks the server's list every two seconds while its
// task-count badge is on screen, and shows the tasks with their state,
// speed, remaining time and progress; the context menu pauses, starts and
// deletes them. A new page (and page state) starts for every other server.
class DownloaderPage : public QWidget {
    Q_OBJECT
public:
    explicit DownloaderPage(DbServerManager &servers, bool standalone = false, QWidget *parent = nullptr);
    ~DownloaderPage() override;

    DownloaderState &state() const { return *m_state; }
    bool isOnScreen() const;
    DownloadTaskList *taskList() const { return m_list; }

    // Remembers where the last right click was, in the page's coordinates.
    void getTapPosition(const QPoint &pagePosition) { m_tapPosition = pagePosition; }
    QPoint tapPosition() const { return m_tapPosition; }
    // The add dialog, then the request; a failure shows "task-fail" with the link.
    QCoro::Task<> addDownloadTask();
    // The context menu of a row at a point of the screen (highlights the row).
    QMenu *openMenu(int row, const QPoint &globalPos);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildAppBar();
    void rebuild();
    void updateOnScreen();
    void deleteRow(int row);
    void onTaskFinished(const DownloadItem &task);
    void placeFab();

    DbServerManager &m_servers;
    DownloaderState *m_state;
    DownloadTaskModel *m_model;
    DownloadTaskList *m_list;
    QStackedWidget *m_body;
    QWidget *m_loading;
    QLabel *m_empty;
    QWidget *m_emptyPage;
    QLabel *m_badge;
    QLabel *m_speed;
    QToolButton *m_fab;
    QPointer<QMenu> m_menu;
    QTimer *m_unhighlight;
    QPointer<QWidget> m_watchedWindow;
    QPoint m_tapPosition;
};

} // namespace varnok::ui
