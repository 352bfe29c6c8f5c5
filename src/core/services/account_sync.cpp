/*
 * Copies the user's accounts and a server's profile from the backend into the local store. An
 * account load fetches the rows, drops those of unbound servers and hands the rest to
 * applyAccountRows, which updates, adds and deletes records. The two public loaders check the
 * alive token after each wait, before they touch the members or the store again, and their work on
 * the records then runs without a further wait.
 */
#include "services/account_sync.h"

#include "services/account_row.h"

#include "services/backend/supabase_client.h"
#include "globals.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/json_reader.h"
#include "services/portal/server_profile_details.h"
#include "utilities/errors.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace varnok {

namespace {

const QString unboundEvent = QStringLiteral("unbound-with-Host");

QString compactJson(const QJsonArray &rows)
{
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}


} // namespace

// For example "AA:BB:CC:DD:EE:FF" gives "aa.bb.cc.dd.ee.ff@" and the domain from the settings.
// loadServerProfileFromSupabase compares the result with the profile's email column, so the form
// must stay the same on both sides.
QString AccountSync::serverAccountEmail(const QString &bleMac) const
{
    // Its Bluetooth address with dots for colons, in lower case, at the server-account domain.
    QString local = bleMac;
    local.replace(QLatin1Char(':'), QLatin1Char('.'));
    return local.toLower() + QLatin1Char('@') + m_settings.serverAccountMailDomain;
}

// Outcome::failed also covers the service going away during a wait; in that case nothing is logged
// or stored.
QCoro::Task<AccountSync::Outcome> AccountSync::loadLocalAcctsFromSupabase(std::shared_ptr<User> me)
{
    // Kept in the coroutine itself, because m_alive cannot be read through a service that was
    // destroyed during the wait.
    const std::weak_ptr<bool> alive = m_alive;
    LocalStore &store = m_store;
    try {
        const QString userId = me->supabaseId;
        PostgrestQuery query = m_backend.from(QStringLiteral("account"));
        query.eq(QStringLiteral("user_id"), userId);
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<QJsonArray> select = query.select(call);
        QJsonArray rows = co_await std::move(select);
        if (alive.expired())
            co_return Outcome::failed;
        // Every text password is handed to registerSecret before the code below logs anything,
        // including those of rows that are dropped later as unbound.
        for (const QJsonValue &row : std::as_const(rows))
            if (const QJsonValue pwd = row.toObject().value(QStringLiteral("password")); pwd.isString())
                registerSecret(pwd.toString());

        // Only an empty answer from the backend lands here. When the unbound filter below removes
        // every row, the outcome is updated, and applyAccountRows deletes the linked accounts with
        // their servers.
        if (rows.isEmpty()) {
            // No account on any server: the link is emptied, the records stay.
            store.load(me->localAccts);
            store.writeTxn([&] {
                me->localAccts.clear();
                store.save(me->localAccts);
            });
            co_return Outcome::emptied;
        }

        QCoro::Task<QSet<QString>> unboundTask = unboundServerIds(userId);
        const QSet<QString> unbound = co_await std::move(unboundTask);
        if (alive.expired())
            co_return Outcome::failed;
        if (!unbound.isEmpty()) {
            logger->d(QStringLiteral("unbound servers: ") + QStringList(unbound.cbegin(), unbound.cend()).join(QStringLiteral(", ")));
            QJsonArray kept;
            QJsonArray shown;
            for (const QJsonValue &row : std::as_const(rows)) {
                QJsonObject o = row.toObject();
                if (unbound.contains(o.value(QStringLiteral("server_id")).toString()))
                    continue;
                kept.append(o);
                // Must come after kept.append: the kept row still needs its password, and only the
                // copy for the log loses it.
                o.remove(QStringLiteral("password"));
                shown.append(o);
            }
            rows = kept;
            logger->t(QStringLiteral("accounts: ") + compactJson(shown));
        }
        // No wait lies between the last alive check and this call, so the store and the members it
        // uses are still there.
        applyAccountRows(me, rows);
        co_return Outcome::updated;
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on load acct from remote"), e);
    }
    co_return Outcome::failed;
}

// Collects the target ids of the user's unacknowledged notifications that carry the unbound event.
// An exception passes to the caller and fails the whole load, so accounts are not applied without
// knowing which servers were unbound.
QCoro::Task<QSet<QString>> AccountSync::unboundServerIds(QString userId)
{
    PostgrestQuery query = m_backend.from(QStringLiteral("notification"));
    query.eq(QStringLiteral("from_id"), userId).isNull(QStringLiteral("acked"));
    const BackendCall call = BackendCall::upTo(3);
    QCoro::Task<QJsonArray> select = query.select(call);
    const QJsonArray rows = co_await std::move(select);
    QSet<QString> ids;
    // From here on only locals are used, which is why the alive check can be left to the caller.
    for (const QJsonValue &row : rows) {
        const QJsonObject o = row.toObject();
        const QJsonValue payload = o.value(QStringLiteral("payload"));
        QJsonObject content;
        // The payload may be a JSON object or the text of one. Text that does not parse gives an
        // empty object, whose event matches nothing, so the row is passed over.
        if (payload.isObject()) {
            content = payload.toObject();
        } else if (payload.isString()) {
            content = QJsonDocument::fromJson(payload.toString().toUtf8()).object();
        }
        if (content.value(QStringLiteral("event")).toString() == unboundEvent)
            ids.insert(o.value(QStringLiteral("to_id")).toString());
    }
    co_return ids;
}

// Works by elimination: working starts with all linked accounts, a matched row updates its account
// and takes it off the list, and what is left has no row and is deleted. With local accounts on
// servers s1 and s2 and rows for s2 and s3, s2 is updated, s3 is added and s1 is deleted.
void AccountSync::applyAccountRows(const std::shared_ptr<User> &me, const QJsonArray &rows)
{
    LocalStore &store = m_store;
    QList<std::shared_ptr<LocalAcct>> working = store.load(me->localAccts);
    // The matching and the deletion below read the server through this link, so it is loaded for
    // all accounts first.
    for (const auto &acct : working)
        store.load(acct->server);

    // Rows this client cannot read are skipped; the accounts they may name stay.
    QSet<QString> unreadServers;
    // A row without a readable server id could belong to any of the accounts, so a single one
    // calls off all deletions of this run.
    bool unreadWithoutServer = false;
    for (const QJsonValue &value : rows) {
        AccountRow row;
        try {
            row = AccountRow::parse(value.toObject());
        } catch (const std::exception &e) {
            logger->w(QStringLiteral("err on an account row, skipped"), e);
            const QJsonValue serverId = value.toObject().value(QStringLiteral("server_id"));
            if (serverId.isString())
                unreadServers.insert(serverId.toString());
            else
                unreadWithoutServer = true;
            continue;
        }
        // Both the user name and the server id must agree; two missing user names count as equal.
        // A row with a changed user name therefore becomes a new account, and the old one stays in
        // the list for deletion.
        const auto match = std::find_if(working.begin(), working.end(), [&](const auto &acct) {
            const auto &server = acct->server.value();
            return server && acct->username == row.username && server->supabaseId == row.serverId;
        });
        if (match == working.end()) {
            // The new record has just its backend id, which is enough for
            // loadServerProfileFromSupabase to find the profile.
            auto server = std::make_shared<Server>();
            server->supabaseId = row.serverId;
            auto acct = std::make_shared<LocalAcct>();
            acct->username = row.username;
            acct->password = row.password;
            acct->role = row.role;
            acct->createdAt = row.createdAt;
            acct->server.set(server);
            // Only the link is saved: the user record may be older than the stored one.
            store.writeTxn([&] {
                me->localAccts.add(acct);
                store.save(me->localAccts);
            });
            continue;
        }
        const std::shared_ptr<LocalAcct> acct = *match;
        acct->password = row.password;
        acct->role = row.role;
        acct->createdAt = row.createdAt;
        store.writeTxn([&] { store.put(acct); });
        // Leaving the list is what spares the account from the deletion below. The erase
        // invalidates match, so it comes last.
        working.erase(match);
    }

    // Accounts without a row any more go, each with its server.
    if (unreadWithoutServer)
        return;
    for (const auto &acct : working) {
        if (const auto &server = acct->server.value(); server && unreadServers.contains(server->supabaseId.value_or(QString())))
            continue;
        // Both records go in one transaction, so that an account and its server are removed
        // together.
        store.writeTxn([&] {
            if (const auto &server = acct->server.value())
                store.deleteById<Server>(server->id);
            store.deleteById<LocalAcct>(acct->id);
        });
    }
}

// Looks the server up by its backend id, or else by the address made from its Bluetooth address.
// With neither, the ArgumentError is caught below and logged like the other failures, and no
// request is sent.
QCoro::Task<> AccountSync::loadServerProfileFromSupabase(std::shared_ptr<Server> server)
{
    const std::weak_ptr<bool> alive = m_alive;
    LocalStore &store = m_store;
    try {
        PostgrestQuery query = m_backend.from(QStringLiteral("server_profile"));
        if (server->supabaseId)
            query.eq(QStringLiteral("id"), *server->supabaseId);
        else if (server->bleMAC)
            query.eq(QStringLiteral("email"), serverAccountEmail(*server->bleMAC));
        else
            throw ArgumentError(QStringLiteral("the server has neither a backend id nor a Bluetooth address"));
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<QJsonArray> select = query.select(call);
        const QJsonArray rows = co_await std::move(select);
        if (alive.expired())
            co_return;
        // The lambda owns a copy of the rows, so it does not depend on this coroutine's locals.
        logger->t([rows] { return QStringLiteral("server profile: ") + compactJson(rows); });
        if (rows.isEmpty())
            throw FormatError(QStringLiteral("no server profile"));
        // Only the first row counts. Parsing comes before applyTo, so details that make parse
        // throw leave the server record unchanged.
        const ServerProfileDetails details = ServerProfileDetails::parse(rows.first().toObject().value(QStringLiteral("details")));
        details.applyTo(*server);
        store.writeTxn([&] { store.put(server); });
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on loadServerProfileFromSupabase"), e);
    }
}

} // namespace varnok
