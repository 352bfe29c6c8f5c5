#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace varnok {

class LocalAcct;
class Server;

// What a click on a folder item of a server card does: find the drive that
// already shows the folder, or map a free one, label it and open it.
class FolderOpener {
public:
    FolderOpener() = delete;

    // Reads the server's account when the mapping needs its credentials.
    using AccountLoader = std::function<std::shared_ptr<LocalAcct>()>;

    // Failures are logged, never thrown.
    static QCoro::Task<> openNetworkFolder(QString label, QString path, AccountLoader account);
    // Item `index` (0 to 2) of the server's folders; nothing while the server
    // is not online. Answers whether it tried.
    static QCoro::Task<bool> openShortcut(std::shared_ptr<Server> server, QString userInPath, int index,
                                          AccountLoader account);
};

} // namespace varnok
