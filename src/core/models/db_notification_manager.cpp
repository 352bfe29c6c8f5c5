/*
 * Publishes the user's notifications from the local store and brings in the pending ones from the
 * backend. UserLoadedFromSupabaseEvent starts a run: the stored list is published, then a
 * coroutine selects the rows whose acked is null, turns them into records, stores the new ones and
 * sends the acknowledgement as a detached task. m_user, set by that event, is the user that
 * loading and addItems work for. Publishing emits a signal whose receivers may destroy the
 * manager, which is why a QPointer is tested afterwards.
 */
#include "models/db_notification_manager.h"

#include "globals.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/user.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QJsonDocument>
#include <QPointer>

namespace varnok {

namespace {

const QString notificationTable = QStringLiteral("notification");

} // namespace

DbNotificationManager::DbNotificationManager(EventBus &bus, LocalStore &store, SupabaseClient &backend, QObject *parent)
    : QObject(parent), m_bus(bus), m_store(store), m_backend(backend)
{
    m_bus.on<UserLoadedFromSupabaseEvent>(this, [this](const UserLoadedFromSupabaseEvent &e) {
        if (!e.user)
            return;
        logger->t([user = e.user] { return QStringLiteral("UserLoadedFromSupabaseEvent: ") + user->toJsonText(true); });
        QPointer<DbNotificationManager> self(this);
        // Set before the load and the fetch below, since both read m_user.
        m_user = e.user;
        setState(loadLocalNotis());
        if (self) // a watcher of stateChanged may end us
            startDetached(fetchNotificationsFromSupabase());
    });
}

DbNotificationManager::~DbNotificationManager() = default;

void DbNotificationManager::setState(NotificationList list)
{
    // The list is in place before the signal, so a slot that calls state() gets the new one.
    m_state = std::move(list);
    emit stateChanged();
}

NotificationList DbNotificationManager::loadLocalNotis() const
{
    if (!m_user)
        return {};
    return m_store.notificationsOfUser(m_user->id);
}

QCoro::Task<> DbNotificationManager::fetchNotificationsFromSupabase()
{
    QPointer<DbNotificationManager> self(this);
    // Held in a local because another event may replace m_user during the await; the rows are
    // still linked to the user they were selected for.
    const std::shared_ptr<User> user = m_user;
    if (!user)
        co_return;
    try {
        PostgrestQuery query = m_backend.from(notificationTable);
        query.eq(QStringLiteral("to_id"), user->supabaseId).isNull(QStringLiteral("acked"));
        const BackendCall call = BackendCall::upTo(8);
        QCoro::Task<QJsonArray> select = query.select(call);
        const QJsonArray rows = co_await std::move(select);
        // The manager may have been destroyed during the await, so this test comes before any
        // member is used again.
        if (!self || rows.isEmpty())
            co_return;

        NotificationList records;
        QStringList ids;
        for (const QJsonValue &row : rows) {
            // A row this client cannot read (a newer backend's category, say) is
            // skipped and left unacknowledged; the others go on.
            try {
                auto record = getLocalNotificationFromSupabaseRecord(row.toObject());
                if (!record->event)
                    throw FormatError(QStringLiteral("notification %1 has an unknown category/event pair").arg(*record->idInSupabase));
                // Reached only by a readable row with a known event, so ids holds just the rows
                // that became records.
                ids << QString::number(*record->idInSupabase);
                records << record;
            } catch (const std::exception &e) {
                logger->w(QStringLiteral("err on a notification row, skipped"), e);
            }
        }
        if (records.isEmpty())
            co_return;
        // Stored before the acknowledgement is sent, so that a batch the store
        // refuses stays pending on the backend instead of being lost.
        addItemsFor(user, records);
        QCoro::Task<> ack = acknowledge(m_backend, ids);
        startDetached(std::move(ack));
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on fetch notification"), e);
    }
}

// Static, with its own copy of the ids, so the running request does not depend on the manager; the
// backend is held by reference and must outlive it.
QCoro::Task<> DbNotificationManager::acknowledge(SupabaseClient &backend, QStringList ids)
{
    try {
        PostgrestQuery query = backend.from(notificationTable);
        query.in(QStringLiteral("id"), ids);
        const QJsonObject values{{QStringLiteral("acked"), true}, {QStringLiteral("ack_at"), Timestamp::now().toIsoString()}};
        const BackendCall call = BackendCall::upTo(8);
        QCoro::Task<> update = query.update(values, call);
        co_await std::move(update);
    } catch (const std::exception &e) {
        // Not checked further: rows not acknowledged come again and are stored once.
        logger->w(QStringLiteral("err on acknowledging notifications"), e);
    }
}

void DbNotificationManager::addItems(const NotificationList &items)
{
    if (!m_user)
        throw StateError(QStringLiteral("no user to add notifications to"));
    addItemsFor(m_user, items);
}

void DbNotificationManager::addItem(const std::shared_ptr<NotificationState> &item)
{
    addItems({item});
}

void DbNotificationManager::addItemsFor(const std::shared_ptr<User> &user, const NotificationList &items)
{
    QPointer<DbNotificationManager> self(this);
    for (const auto &item : items) {
        // Checked item by item, after the previous one was stored: with backend ids 5 and 5 in one
        // list, the second finds the first and is skipped. A record without a backend id is not
        // checked and is added each time.
        if (item->idInSupabase && m_store.hasNotificationWithIdInSupabase(*item->idInSupabase))
            continue;
        user->notifications.add(item);
        try {
            // Only the link is written: the user's own fields may be newer elsewhere.
            m_store.writeTxn([&] { m_store.save(user->notifications); });
        } catch (...) {
            // The link was added in memory before the write; taking it out again keeps the user's
            // list equal to the store when the transaction fails.
            user->notifications.remove(item);
            throw;
        }
        // Publishing inside the loop shows the records stored so far even if a later one throws.
        // The list is that of m_user, which may by now be another user than the one stored for.
        if (self)
            setState(loadLocalNotis());
    }
}

} // namespace varnok
