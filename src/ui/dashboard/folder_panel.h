#pragma once

#include <QCoroTask>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <memory>

namespace varnok {
class Server;
}

namespace varnok::ui {

class FolderItem;

// The three folder shortcuts of a server card: the user's folder, the backup
// folder and the server's shared folder, each with its size. Sizes are read on
// every StartupDoneEvent and then every minute while the panel exists; a click
// opens the folder as a drive (only while the server is online).
class FolderPanel : public QWidget {
    Q_OBJECT
public:
    explicit FolderPanel(std::shared_ptr<Server> server, QWidget *parent = nullptr);

    const std::shared_ptr<Server> &server() const { return m_server; }
    QString userInPath() const { return m_userInPath; }
    QString myFolderPath() const { return m_myFolderPath; }
    QString backupFolderPath() const { return m_backupFolderPath; }
    static QString publicFolderPath();

    // Starts the three reads without waiting; each answer lands in its item.
    void retrieveAllFoldersSize();
    // The size text of one folder ("" when it cannot be asked yet), from the
    // folder-size service. Request failures are not caught here: they reach
    // the guard of detached work.
    QCoro::Task<QString> retrieveSingleFolderSize(QString path);
    // The item's shown size: 0 my documents, 1 backups, 2 shared.
    QString sizeText(int item) const;
    // What a click on item `item` does.
    QCoro::Task<> openFolder(int item);
    FolderItem *item(int index) const { return m_items.value(index); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> fillSize(int item, QString path);

    std::shared_ptr<Server> m_server;
    QString m_userInPath;
    QString m_myFolderPath;
    QString m_backupFolderPath;
    QList<FolderItem *> m_items;
    QTimer m_refresh;
};

} // namespace varnok::ui
