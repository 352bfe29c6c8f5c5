/*
 * Carries notices between parts of the program by C++ type: the event structs are plain data, and
 * the bus keeps one list of listeners per struct type. Subscribing adds an entry to that list;
 * firing copies the list, wraps the event in one shared object and hands both to post, which
 * delivers them from the event loop. The name constants play no part in the lookup.
 */
#pragma once

#include "services/backend/auth_user.h"
#include "utilities/async.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace varnok {

class User;
class Server;
class PathItem;

using ServerList = QList<std::shared_ptr<Server>>;

struct LoginSucceededEvent {
    static constexpr const char *name = "LoginSucceededEvent";
    AuthUser user;
};
struct AuthRecoveredEvent {
    static constexpr const char *name = "AuthRecoveredEvent";
    AuthUser user;
};
struct UserLocallyLoadedEvent {
    static constexpr const char *name = "UserLocallyLoadedEvent";
    std::shared_ptr<User> user;
};
struct UserLoadedFromSupabaseEvent {
    static constexpr const char *name = "UserLoadedFromSupabaseEvent";
    std::shared_ptr<User> user;
};
// The list is copied into the event, but its entries point at the same Server objects, so a
// listener sees changes made to them between firing and delivery.
struct ServersLoadedFromSupabaseEvent {
    static constexpr const char *name = "ServersLoadedFromSupabaseEvent";
    ServerList servers;
};
struct ServersConnectivityCheckedEvent {
    static constexpr const char *name = "ServersConnectivityCheckedEvent";
    ServerList servers;
};
struct ServersIpChannelBuiltEvent {
    static constexpr const char *name = "ServersIpChannelBuiltEvent";
    ServerList servers;
};
struct ServersRealtimeUpdatedEvent {
    static constexpr const char *name = "ServersRealtimeUpdatedEvent";
    ServerList servers;
};
struct StartupDoneEvent {
    static constexpr const char *name = "StartupDoneEvent";
    ServerList servers;
};
struct SelectedServerChangedEvent {
    static constexpr const char *name = "SelectedServerChangedEvent";
    std::shared_ptr<Server> server;
};
struct PersistPathItemEvent {
    static constexpr const char *name = "PersistPathItemEvent";
    std::shared_ptr<Server> server;
    QList<std::shared_ptr<PathItem>> items;
};
struct TsnetStartEvent {
    static constexpr const char *name = "TsnetStartEvent";
};
struct PageNavigationEvent {
    static constexpr const char *name = "PageNavigationEvent";
    QString route;
    QString toString() const { return QStringLiteral("PageNavigationEvent(route: %1)").arg(route); }
};

// Broadcast bus with asynchronous delivery: an event reaches the subscriptions
// of its type that exist when it is fired, after the firing code has returned
// to the event loop, in firing order. A listener's failure goes to the guard.
class EventBus : public QObject {
    Q_OBJECT
public:
    explicit EventBus(QObject *parent = nullptr) : QObject(parent) {}

    template <typename E>
    void fire(E event)
    {
        auto it = m_listeners.find(std::type_index(typeid(E)));
        if (it == m_listeners.end() || it->second.empty())
            return; // nobody listens: the event is lost
        // The copy fixes the audience now: a listener added before delivery misses this event, and
        // an entry erased meanwhile stays alive through its shared_ptr.
        auto snapshot = it->second;
        auto shared = std::make_shared<const E>(std::move(event));
        post([snapshot = std::move(snapshot), shared]() {
            for (const auto &listener : snapshot) {
                // Asked at delivery and per listener, because the context may have been destroyed
                // during the wait or by a listener that ran just before.
                if (listener->hasContext && !listener->context)
                    continue;
                runGuarded([&] { listener->call(shared.get()); });
            }
        });
    }

    // Subscribes for the life of the bus, or until context is destroyed.
    template <typename E>
    void on(QObject *context, std::function<void(const E &)> listener)
    {
        auto entry = std::make_shared<Listener>();
        entry->context = context;
        entry->hasContext = context != nullptr;
        // The event arrives as a bare pointer. The cast back holds because this entry goes into
        // the list for E, and fire hands that list nothing but an E.
        entry->call = [listener = std::move(listener)](const void *event) { listener(*static_cast<const E *>(event)); };
        auto &list = m_listeners[std::type_index(typeid(E))];
        // Drop entries whose context is gone, so long runs do not accumulate them.
        std::erase_if(list, [](const auto &l) { return l->hasContext && !l->context; });
        list.push_back(std::move(entry));
    }

    template <typename E>
    void on(std::function<void(const E &)> listener)
    {
        on<E>(nullptr, std::move(listener));
    }

private:
    struct Listener {
        QPointer<QObject> context;
        // Tells a listener that never had a context, and so is not skipped, from one whose context
        // was destroyed; the QPointer is null in both cases.
        bool hasContext = false;
        std::function<void(const void *)> call;
    };
    void post(std::function<void()> delivery);

    std::unordered_map<std::type_index, std::vector<std::shared_ptr<Listener>>> m_listeners;
};

} // namespace varnok
