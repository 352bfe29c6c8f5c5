#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>

#include <memory>

namespace varnok {

class EventBus;
class LocalStore;
class NotificationState;
class SupabaseClient;
class User;

using NotificationList = QList<std::shared_ptr<NotificationState>>;

// The signed-in user's notifications. Whenever the user's backend profile has
// been merged it publishes the notifications stored locally, fetches the ones
// not yet acknowledged, stores the new ones linked to the user (once per
// backend id), acknowledges the batch on the backend and publishes again.
//
// Uses the bus, store and backend client it is given (and the logger);
// subscribes to its event when constructed. Everything runs on the UI thread.
class DbNotificationManager : public QObject {
    Q_OBJECT
public:
    DbNotificationManager(EventBus &bus, LocalStore &store, SupabaseClient &backend, QObject *parent = nullptr);
    ~DbNotificationManager() override;

    // The published list: not dismissed, newest first.
    const NotificationList &state() const { return m_state; }
    // The user of the last UserLoadedFromSupabaseEvent.
    std::shared_ptr<User> user() const { return m_user; }

    // Builds a record from a backend "notification" row. Throws FormatError
    // for a row that cannot be read; an unknown category/event pair gives a
    // record without an event.
    static std::shared_ptr<NotificationState> getLocalNotificationFromSupabaseRecord(const QJsonObject &row);
    // Fetch, store, acknowledge, publish. Never throws; failures are logged.
    QCoro::Task<> fetchNotificationsFromSupabase();
    // Stores, for the remembered user, the records whose backend id is not
    // stored yet, publishing after each. Throws when there is no user or the
    // store fails (records stored before the failure stay).
    void addItems(const NotificationList &items);
    void addItem(const std::shared_ptr<NotificationState> &item);
    // The remembered user's records that are not dismissed, newest first.
    NotificationList loadLocalNotis() const;

signals:
    void stateChanged();

private:
    void setState(NotificationList list);
    void addItemsFor(const std::shared_ptr<User> &user, const NotificationList &items);
    static QCoro::Task<> acknowledge(SupabaseClient &backend, QStringList ids);

    EventBus &m_bus;
    LocalStore &m_store;
    SupabaseClient &m_backend;
    NotificationList m_state;
    std::shared_ptr<User> m_user;
};

} // namespace varnok
