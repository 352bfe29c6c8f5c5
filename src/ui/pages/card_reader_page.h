#pragma once

#include <QCoroTask>
#include <QVariantMap>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace varnok {
class DbServerManager;
class LocalStore;
class Server;
}

namespace varnok::ui {

class PlaceholderPanel;

// The USB sticks the selected server reports as mounted, each with a way to
// open it as a drive (the same mounting path as the dashboard's folders), and
// a way back to the dashboard. It follows the server list: a stick removed
// while the page shows goes from it.
class CardReaderPage : public QWidget {
    Q_OBJECT
public:
    CardReaderPage(DbServerManager &servers, LocalStore &store, QWidget *parent = nullptr);

    // The sticks shown, in the order the server reported them.
    const QList<QVariantMap> &sticks() const { return m_sticks; }
    // What a stick's open button does.
    QCoro::Task<> openStick(int index);

    // A stick's label ("lable" of its "disk_info", or the fixed "移动设备"), folder and size.
    static QString labelOf(const QVariantMap &stick);
    static QString folderOf(const QVariantMap &stick);
    static std::optional<qint64> sizeOf(const QVariantMap &stick);

private:
    void refresh();
    void rebuildRows();
    QWidget *stickRow(int index, const QVariantMap &stick);

    DbServerManager &m_servers;
    LocalStore &m_store;
    std::shared_ptr<Server> m_server;
    QList<QVariantMap> m_sticks;
    QLabel *m_title;
    QLabel *m_serverName;
    QVBoxLayout *m_rows;
    QWidget *m_list;
    QWidget *m_scroll;
    PlaceholderPanel *m_empty;
    bool m_built = false;
};

} // namespace varnok::ui
