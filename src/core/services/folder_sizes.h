#pragma once

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

namespace varnok {

class KeyValueBox;
class Server;

// The sizes of a server's folders for the dashboard, asked of the portal
// ("/dir/size") and kept in the plain box per server and path. A size that
// changed since the last answer is asked again a little later (a copy may be
// under way); at most one such recheck waits per server and path.
class FolderSizes : public QObject {
    Q_OBJECT
public:
    explicit FolderSizes(KeyValueBox &box, QObject *parent = nullptr);

    // The size text of one folder ("" while the server has no address or
    // token). A request that fails after its attempts throws.
    QCoro::Task<QString> sizeText(std::shared_ptr<Server> server, QString path);
    // Rechecks waiting now.
    int pendingRechecks() const { return int(m_pending.size()); }

    static QString boxKey(const Server &server, const QString &path);

private:
    void recheckLater(std::shared_ptr<Server> server, const QString &path);

    KeyValueBox &m_box;
    QSet<QString> m_pending;
};

} // namespace varnok
