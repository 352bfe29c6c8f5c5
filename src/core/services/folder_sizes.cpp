/*
 * Asks the portal for a folder's size, keeps the raw byte count in the box and returns it as
 * readable text. An answer that differs from the kept one starts a delayed recheck through
 * sizeText again, so the asking goes on until two answers in a row agree.
 */
#include "services/folder_sizes.h"

#include "durations.h"
#include "globals.h"
#include "services/boxes/key_value_box.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"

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
    QCoro::Task<qint64> asked = PortalFiles(server).folderSize(path);
    const qint64 size = co_await std::move(asked);
    // The object may have been destroyed during the wait, so no member is touched before this
    // check.
    if (!self)
        co_return QString();
    const QString key = boxKey(*server, path);
    const QString text = QString::number(size);
    // A first answer differs from the absent entry too: sizes 100, 150, 150 cause rechecks after
    // the first two answers only.
    if (m_box.readText(key) != text)
        recheckLater(server, path); // still changing: look again soon
    m_box.write(key, text);
    co_return Formatter::formatBytes(size, 1);
}

void FolderSizes::recheckLater(std::shared_ptr<Server> server, const QString &path)
{
    const QString key = boxKey(*server, path);
    if (m_pending.contains(key))
        return;
    m_pending.insert(key);
    QTimer::singleShot(durations.folderSizeRecheck, this, [this, server, path, key] {
        // Cleared before asking again; otherwise a size that is still changing could not queue its
        // next recheck.
        m_pending.remove(key);
        startDetached([](QPointer<FolderSizes> sizes, std::shared_ptr<Server> server, QString path) -> QCoro::Task<> {
            if (!sizes)
                co_return;
            // A failed recheck is logged and queues no other, so it ends this chain.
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
