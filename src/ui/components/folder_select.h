#pragma once

#include "services/local_db/path_item.h"

#include <QCoroTask>
#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTabBar;
class QTreeWidget;
class QVBoxLayout;

namespace varnok {
class RemoteFiles;
class Server;
}

namespace varnok::ui {

class ModalLayer;

// One root of the folder chooser.
struct PathEntity {
    QString label;
    QString fsPath;
    PathItemList data;
    QString currentPath;
};

// The folder chooser of a copy or move: one tab per root (my documents,
// shared documents, one per mounted USB stick), the breadcrumbs and the
// folders of the shown folder. It ends with the chosen folder, or nothing.
class FolderSelect : public QWidget {
    Q_OBJECT
public:
    FolderSelect(QString startPath, std::shared_ptr<Server> server, RemoteFiles &remote, QWidget *parent = nullptr);
    ~FolderSelect() override;

    // Opens the chooser in a bottom sheet over `context`'s window.
    static QCoro::Task<std::optional<QString>> choose(QWidget *context, QString startPath, std::shared_ptr<Server> server,
                                                      RemoteFiles &remote);

    // The roots of a server for a user id (without hyphens).
    static QList<PathEntity> rootsFor(const QList<QVariantMap> &usbSticks, const QString &userId);
    // The tab shown first: the first root the path lies in (0 when none does).
    static int rootIndexFor(const QList<PathEntity> &roots, const QString &path);

    const QList<PathEntity> &roots() const { return m_roots; }
    int selectedIndex() const { return m_selected; }
    QString startPath() const { return m_startPath; }

    QCoro::Task<PathItemList> getData(QString path);
    QCoro::Task<> tapOnItem(std::shared_ptr<PathItem> item);
    void selectTab(int index);
    // Ends the chooser with a folder, or with nothing.
    void close(std::optional<QString> folder);

signals:
    void finished(std::optional<QString> folder);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> load(int rootIndex, QString path);
    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);
    void buildViewContent();

    QString m_startPath;
    std::shared_ptr<Server> m_server;
    RemoteFiles &m_remote;
    QList<PathEntity> m_roots;
    int m_selected = 0;
    int m_loads = 0; // answers of older taps are dropped
    bool m_done = false;
    QPushButton *m_chooseCurrent;
    QTabBar *m_tabs;
    QVBoxLayout *m_crumbHolder;
    QWidget *m_crumbs = nullptr;
    QTreeWidget *m_list;
    QLabel *m_empty;
};

} // namespace varnok::ui
