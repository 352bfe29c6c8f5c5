#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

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

    // How an opening ended, for the screen that asked.
    struct Outcome {
        enum class Kind { opened, openerMissing, failed };
        Kind kind = Kind::failed;
        QString point; // where the folder shows, once mounted
    };
    using OutcomeHandler = std::function<void(const Outcome &)>;

    // Failures are logged, never thrown; the handler hears how it ended.
    // `hostKeyAlias`: the server's entry in our known hosts (HostKeys::aliasFor).
    static QCoro::Task<> openNetworkFolder(QString label, QString path, AccountLoader account, OutcomeHandler onOutcome = {},
                                           std::optional<QString> hostKeyAlias = std::nullopt);
    // Item `index` (0 to 2) of the server's folders; nothing while the server
    // is not online. Answers whether it tried.
    static QCoro::Task<bool> openShortcut(std::shared_ptr<Server> server, QString userInPath, int index,
                                          AccountLoader account, OutcomeHandler onOutcome = {});
    // A folder of the server by its path from the server's root (a USB stick's folder).
    static QString networkPathOf(const Server &server, const QString &userInPath, const QString &serverFolder);
};

} // namespace varnok
