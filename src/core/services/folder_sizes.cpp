#include "services/folder_sizes.h"

#include "durations.h"
#include "globals.h"
#include "services/boxes/key_value_box.h"
#include "services/local_db/server.h"
#include "services/portal/portal_session.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"

#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace varnok {

FolderSizes::FolderSizes(KeyValueBox &box, QObject *parent) : QObject(parent), m_box(box)
{
}

QString FolderSizes::boxKey(const Server &server, const QString &path)
{
    // Per server: one key per path alone made panels of servers whose folders
    // differ in size ask each other's sizes again every few seconds for ever.
    return server.supabaseId.value_or(QString()) + QLatin1Char(':') + path;
}

QCoro::Task<QString> FolderSizes::sizeText(std::shared_ptr<Server> server, QString path)
{
    QPointer<FolderSizes> self(this);
    if (!server->portalHttp || server->portalHttp->isEmpty() || !server->portalHttpToken)
        co_return QString();
    const HttpRequest request = HttpRequest::json("POST", PortalSession::urlFor(*server, QStringLiteral("/dir/size")),
                                                  QJsonObject{{QStringLiteral("path"), path}}, durations.portalTimeout);
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryAttempts(3),
                                                   ExpectStatus::successful());
    const HttpResponse response = co_await std::move(sent);
    const QString body = QString::fromUtf8(response.body).trimmed();
    if (!self)
        co_return QString();
    const QString key = boxKey(*server, path);
    if (m_box.readText(key) != body)
        recheckLater(server, path); // still changing: look again soon
    m_box.write(key, body);
    co_return Formatter::formatBytes(body.isEmpty() ? 0 : body.toLongLong(), 1);
}

void FolderSizes::recheckLater(std::shared_ptr<Server> server, const QString &path)
{
    const QString key = boxKey(*server, path);
    if (m_pending.contains(key))
        return;
    m_pending.insert(key);
    QTimer::singleShot(durations.folderSizeRecheck, this, [this, server, path, key] {
        m_pending.remove(key);
        startDetached([](QPointer<FolderSizes> sizes, std::shared_ptr<Server> server, QString path) -> QCoro::Task<> {
            if (!sizes)
                co_return;
            try {
                QCoro::Task<QString> asked = sizes->sizeText(server, path);
                co_await std::move(asked);
            } catch (const std::exception &e) {
                logger->d(QStringLiteral("err on rechecking a folder size"), e);
            }
        }(QPointer<FolderSizes>(this), server, path));
    });
}

} // namespace varnok
