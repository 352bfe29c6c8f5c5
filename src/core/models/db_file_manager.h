#pragma once

#include "services/local_db/core_enums.h"
#include "services/local_db/path_item.h"
#include "services/transfer_records.h"
#include "utilities/timestamp.h"

#include <QCoroTask>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace varnok {

class EventBus;
class LocalStore;
class Server;

// The state holder behind the remote file pages.
//
// Its state is the list of recent transfer records of the current server:
// the PathItems uploaded or downloaded in the last seven days, and older ones
// marked favourite, newest first. Folder listings are never stored; pages ask
// RemoteFiles::list (or search) and use the
// records here to show transfers the server does not list yet, with their
// progress. The holder also keeps the listings' sort key, the stack of folder
// rows the user opened (a list restores its position from it when the parent
// is shown again). The transfers themselves are TransferService's, which
// tells this holder what to store and show (TransferRecords).
//
// PathItem objects are shared by reference with the pages: a transfer writes
// `progress`, `isOngoing` and `isSucceeded` into the very object a page shows.
// Subscribes to SelectedServerChangedEvent and PersistPathItemEvent
// when made. Everything runs on the UI thread; store writes are synchronous,
// one transaction per record.
class DbFileManager : public QObject, public TransferRecords {
    Q_OBJECT
public:
    DbFileManager(EventBus &bus, LocalStore &store, QObject *parent = nullptr);
    ~DbFileManager() override;

    // --- State ---
    // The published list; a new list at every change (stateChanged).
    const PathItemList &state() const { return m_state; }
    // The server whose records the state shows; none until one is selected.
    std::shared_ptr<Server> currentServer() const { return m_currentServer; }

    // The sort key of the listings, `date` at first. Pages start a key in its
    // default direction (defaultAscending) and carry the key to the next page.
    SortByProp sortBy() const { return m_sortBy; }
    void setSortBy(SortByProp sortBy) { m_sortBy = sortBy; }
    // `name` ascends by default, `size` and `date` descend.
    static bool defaultAscending(SortByProp sortBy);

    // The folder rows the user opened, most recent last.
    const PathItemList &positionedItems() const { return m_positionedItems; }
    void pushPositionedPathItem(std::shared_ptr<PathItem> item);
    // Removes the most recently pushed entry whose path is the item's.
    void popPositionedPathItems(const PathItem &item);

    // --- Records ---
    // Recomputes the state from the store for `server` (which becomes the
    // current server when it is another one): its records younger than seven
    // days or favourite, newest `lastUpdatedAt` first, none of them selected.
    void reloadState(const std::shared_ptr<Server> &server);
    // Every stored record linked to the server.
    PathItemList loadDataForServer(const Server &server) const;
    // Stores each item for the (stored) server: a path not stored yet is
    // stored as the item itself, linked to the server; a path stored already
    // takes the item's transfer fields (present ones only; `isFavorite` and
    // `isFolder` always), keeping its name, path and modAt. At most one record
    // per path and server, also when the list names a path twice. Reloads
    // the state when the server is the current one. Throws when the store does.
    void persistPathItems(const std::shared_ptr<Server> &server, const PathItemList &items);

    // Negative, zero or positive as `a` sorts before, with or after `b` by
    // the key (the manager's own by default): `name` by UTF-16 code units,
    // case-sensitive; `size` by sizeInt; `date` by modAt read as an ISO-8601
    // local time. With `ascending` false the order is reversed. A value that
    // is absent (or a date that cannot be read) sorts before every present one.
    int comparator(const PathItem &a, const PathItem &b, bool ascending, std::optional<SortByProp> sortBy = std::nullopt) const;

    // --- Records of transfers (TransferRecords) ---
    // A download arrived whole: stored (persistPathItems), errors logged.
    void storeTransfer(const std::shared_ptr<Server> &server, const std::shared_ptr<PathItem> &item) override;
    // Uploads begin: the items go at the end of the state, replacing records of the same paths.
    void showTransfers(const PathItemList &items) override;

    // Tests set the clock of the seven-day rule and of lastUpdatedAt.
    void setClockForTests(std::function<Timestamp()> clock) { m_clock = std::move(clock); }

signals:
    void stateChanged();

private:
    void setState(PathItemList state);
    void onPersistPathItemEvent(const std::shared_ptr<Server> &server, const PathItemList &items);
    Timestamp now() const { return m_clock ? m_clock() : Timestamp::now(); }

    EventBus &m_bus;
    LocalStore &m_store;
    PathItemList m_state;
    std::shared_ptr<Server> m_currentServer;
    SortByProp m_sortBy = SortByProp::date;
    PathItemList m_positionedItems;
    std::function<Timestamp()> m_clock;
};

} // namespace varnok
