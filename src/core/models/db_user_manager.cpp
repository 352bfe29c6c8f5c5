/*
 * Follows the account through two steps, a local one and a backend one. A sign-in or recovery
 * event makes onSignedIn load or create the local record and fire UserLocallyLoadedEvent. That
 * starts a merge coroutine, which writes the backend profile, or a default one, into the store.
 * The store is the meeting point: the merge changes the stored record, and the state follows when
 * that record is read again and passed to setState. Work after a co_await checks a QPointer before
 * touching members, since the manager may be gone by then.
 */
#include "models/db_user_manager.h"

#include "globals.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "services/local_db/user.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace varnok {

namespace {

const QString profilesTable = QStringLiteral("profiles");

// Keeps "no value" apart from "wrong type": null and a missing key both give nullopt, while a
// number or an object throws, so a malformed answer is not taken for an empty field.
std::optional<QString> textOrNone(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    throw FormatError(QStringLiteral("expected a text or null"));
}

// A value that is not a string and a string that does not parse end in the same FormatError; what
// names the field in its message.
Timestamp requiredTime(const QJsonValue &value, const QString &what)
{
    const auto time = value.isString() ? Timestamp::parseIso(value.toString()) : std::nullopt;
    if (!time)
        throw FormatError(QStringLiteral("%1 is absent or not a date-time").arg(what));
    return *time;
}

// Only an absent value is forgiven here. A present but unreadable one still throws through
// requiredTime.
std::optional<Timestamp> optionalTime(const QJsonValue &value, const QString &what)
{
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return requiredTime(value, what);
}

// A new User exists only in memory until the caller passes it to put, so an exception in between
// leaves no half-filled new record in the store.
std::shared_ptr<User> storedOrNewUser(LocalStore &store, const QString &supabaseId)
{
    auto user = store.userBySupabaseId(supabaseId);
    return user ? user : std::make_shared<User>(supabaseId);
}

void put(LocalStore &store, const std::shared_ptr<User> &user)
{
    store.writeTxn([&] { store.put(user); });
}

// The reverse of textOrNone. The key stays in the row with an explicit null, so the upsert carries
// the column even when there is no text for it.
QJsonValue jsonOrNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}

} // namespace

DbUserManager::DbUserManager(EventBus &bus, LocalStore &store, SupabaseClient *backend, QObject *parent)
    : QObject(parent), m_bus(bus), m_store(store), m_backend(backend)
{
    const auto current = m_backend ? m_backend->currentUser() : std::nullopt;
    // Restores the record of an account that the client already holds at start. The member is set
    // directly, without stateChanged, as nothing can be connected to the signal during
    // construction.
    m_state = m_store.userBySupabaseId(current ? current->id : QString());

    m_bus.on<LoginSucceededEvent>(this, [this](const LoginSucceededEvent &e) { onSignedIn(e.user, e.name); });
    m_bus.on<AuthRecoveredEvent>(this, [this](const AuthRecoveredEvent &e) { onSignedIn(e.user, e.name); });
    // The handler is a coroutine and a bus callback cannot await it, so it runs detached and has
    // to deal with its own failures.
    m_bus.on<UserLocallyLoadedEvent>(this, [this](const UserLocallyLoadedEvent &e) { startDetached(onUserLocallyLoaded(e.user)); });
    m_bus.on<UserLoadedFromSupabaseEvent>(this, [this](const UserLoadedFromSupabaseEvent &e) { onUserLoadedFromSupabase(e.user); });
}

DbUserManager::~DbUserManager() = default;

// The member is replaced before the signal goes out, so a slot that calls state() already gets the
// new record.
void DbUserManager::setState(std::shared_ptr<User> user)
{
    m_state = std::move(user);
    emit stateChanged();
}

// Turns a missing client into an exception, which lets callers inside a try block treat it like a
// failed request.
SupabaseClient &DbUserManager::backend() const
{
    if (!m_backend)
        throw StateError(QStringLiteral("the user manager has no backend client"));
    return *m_backend;
}

// Being static, this has no m_backend to use and takes the global client instead.
QString DbUserManager::defaultAvatarUrl()
{
    return supabase->publicUrl(QStringLiteral("avatars"), QStringLiteral("avatar_default.png"));
}

// Shared by sign-in and recovery; eventName only labels the log line. A failed load is logged and
// does not return at once: the checks below decide whether the state still belongs to this user,
// and only then is the next step announced.
void DbUserManager::onSignedIn(const AuthUser &user, const char *eventName)
{
    logger->t(QLatin1String(eventName) + QStringLiteral(": ") + user.id);
    logger->d([user] { return QString::fromUtf8(QJsonDocument(user.json).toJson(QJsonDocument::Indented)); });
    QPointer<DbUserManager> self(this);
    try {
        userLocallyLoad(user);
    } catch (...) {
        logger->e(QStringLiteral("Error loading user locally ") + describeException(std::current_exception()));
    }
    if (!self) // a watcher of stateChanged may end us
        return;
    if (!m_state) {
        logger->e(QStringLiteral("DbUserManager state is null after user locally load."));
        return;
    }
    // After a failed load the state may still be an earlier account's record.
    if (m_state->supabaseId != user.id)
        return;
    m_bus.fire(UserLocallyLoadedEvent{m_state});
}

void DbUserManager::userLocallyLoad(const AuthUser &user)
{
    if (user.id.isEmpty())
        throw ArgumentError(QStringLiteral("the backend user has no id"));
    // An existing record is published as it is, with no field refreshed from the AuthUser. Only a
    // first sign-in on this machine fills in the e-mail and times, and an unreadable creation time
    // throws before put, so nothing is stored.
    auto local = m_store.userBySupabaseId(user.id);
    if (!local) {
        auto created = std::make_shared<User>(user.id);
        created->createAt = requiredTime(user.createdAt, QStringLiteral("the account's creation time"));
        created->updatedAt = Timestamp::now();
        created->email = user.email;
        put(m_store, created);
        // Read back by its local id, so the published state is the store's record and not the
        // object built above.
        local = m_store.get<User>(created->id);
    }
    setState(local);
}

// Takes the pointer by value, because the coroutine outlives the event that carried it.
QCoro::Task<> DbUserManager::onUserLocallyLoaded(std::shared_ptr<User> user)
{
    QPointer<DbUserManager> self(this);
    logger->t(QStringLiteral("UserLocallyLoadedEvent: ") + user->displayName.value_or(QString()));
    // The merge logs its failures and returns normally, so the code after the await also runs when
    // the backend could not be reached. The state is then simply the stored record as it was.
    QCoro::Task<> merge = updateProfileFromSupabaseOrUpsertForNewUser(user->supabaseId);
    co_await std::move(merge);
    if (!self)
        co_return;
    try {
        if (!m_state)
            throw StateError(QStringLiteral("no user state"));
        // Looked up through m_state, not through user: another sign-in may have replaced the state
        // during the await, and the current one is what must be refreshed.
        auto fresh = m_store.get<User>(m_state->id);
        if (!fresh)
            throw StateError(QStringLiteral("the user record %1 is gone").arg(m_state->id));
        setState(fresh);
        m_bus.fire(UserLoadedFromSupabaseEvent{fresh});
    } catch (...) {
        logger->e(QStringLiteral("Error updating user state after local load: ") + describeException(std::current_exception()));
    }
}

// The event's user serves only the log line; the state is read from the store again. When the
// record is gone, the present state stays.
void DbUserManager::onUserLoadedFromSupabase(const std::shared_ptr<User> &user)
{
    logger->t(QStringLiteral("UserLoadedFromSupabaseEvent: ") + (user ? user->displayName.value_or(QString()) : QString()));
    if (!m_state)
        return;
    try {
        if (auto fresh = m_store.get<User>(m_state->id))
            setState(fresh);
    } catch (...) {
        logger->e(QStringLiteral("Error reloading the user state: ") + describeException(std::current_exception()));
    }
}

QCoro::Task<> DbUserManager::updateProfileFromSupabaseOrUpsertForNewUser(QString supabaseId)
{
    QPointer<DbUserManager> self(this);
    std::optional<QJsonObject> profile;
    // A failed select must end here. If it went on with an empty profile, it would look like a new
    // account, and the default name and avatar would overwrite a real profile.
    try {
        PostgrestQuery query = backend().from(profilesTable);
        query.eq(QStringLiteral("id"), supabaseId);
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<std::optional<QJsonObject>> select = query.maybeSingle(call);
        profile = co_await std::move(select);
    } catch (...) {
        logger->e(QStringLiteral("err on updateProfileFromSupabaseOrUpsertForNewUser"), std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    logger->t([profile] {
        return QStringLiteral("get profile: ")
               + (profile ? QString::fromUtf8(QJsonDocument(*profile).toJson(QJsonDocument::Compact)) : QStringLiteral("null"));
    });
    // The request succeeded and found no row, which is the mark of a new account.
    if (!profile) {
        setUserDefaultProfileWithId(supabaseId);
        co_return;
    }
    try {
        // The profiles row supplies name, avatar and update time; the e-mail and creation time
        // come from this procedure, hence the second request.
        const QString procedure = QStringLiteral("get_profile_from_uuid");
        const QJsonObject arguments{{QStringLiteral("input_uuid"), supabaseId}};
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<QJsonValue> rpc = backend().rpc(procedure, arguments, call);
        const QJsonValue answer = co_await std::move(rpc);
        if (!self)
            co_return;
        // A procedure returning a row type answers one object; a set, a list.
        const QJsonObject account = answer.isArray() ? answer.toArray().at(0).toObject() : answer.toObject();
        // Fetched after both awaits, so changes stored while the requests ran are kept in the
        // fields not set below.
        auto user = storedOrNewUser(m_store, supabaseId);
        // A null username or avatar_url clears the local value; the backend wins over what was
        // stored.
        user->displayName = textOrNone(profile->value(QStringLiteral("username")));
        user->profileImageUrl = textOrNone(profile->value(QStringLiteral("avatar_url")));
        user->updatedAt = optionalTime(profile->value(QStringLiteral("updated_at")), QStringLiteral("the profile's updated_at"));
        user->email = textOrNone(account.value(QStringLiteral("email"))).value_or(QString());
        user->createAt = requiredTime(account.value(QStringLiteral("created_at")), QStringLiteral("the account's created_at"));
        put(m_store, user);
    } catch (...) {
        logger->e(QStringLiteral("Error updating profile from supabase"), std::current_exception());
    }
}

void DbUserManager::setUserDefaultProfileWithId(const QString &supabaseId)
{
    const auto current = backend().currentUser();
    // The select took time, and the signed-in account may have changed meanwhile. The name is
    // derived from current's e-mail, so it must belong to the same id.
    if (!current || current->id != supabaseId) {
        logger->e(QStringLiteral("Only allowed for newly registered user setup on 1st login."));
        return;
    }
    try {
        const QString email = current->email;
        // The part before the first @ becomes the name: a@b gives a. A text without @ is used
        // whole.
        const QString userName = email.contains(QLatin1Char('@')) ? email.section(QLatin1Char('@'), 0, 0) : email;
        // One instant serves both the local record and the backend row, so the two agree on when
        // the profile was made.
        const Timestamp now = Timestamp::now();
        const QString updatedAt = now.toIsoString();
        QCoro::Task<> upsert = upsertDefaultProfile(supabaseId, userName, updatedAt);
        // Detached, so the local record does not wait for the network. A backend failure is logged
        // inside the coroutine and does not undo the local default profile.
        startDetached(std::move(upsert));
        auto user = storedOrNewUser(m_store, supabaseId);
        user->updatedAt = now;
        user->displayName = userName;
        user->profileImageUrl = defaultAvatarUrl();
        put(m_store, user);
    } catch (const std::exception &e) {
        logger->i(QStringLiteral("failed to setup initial profile for [") + supabaseId + QLatin1Char(']'), e);
    }
}

QCoro::Task<> DbUserManager::upsertDefaultProfile(QString supabaseId, QString userName, QString updatedAt)
{
    // Copied before the await, so nothing after it reads a member: this coroutine runs detached
    // and may resume when the manager no longer exists.
    SupabaseClient *backend = m_backend;
    try {
        if (!backend)
            throw StateError(QStringLiteral("the user manager has no backend client"));
        const QJsonObject row{{QStringLiteral("id"), supabaseId},
                              {QStringLiteral("updated_at"), updatedAt},
                              {QStringLiteral("username"), userName},
                              {QStringLiteral("avatar_url"), defaultAvatarUrl()}};
        PostgrestQuery query = backend->from(profilesTable);
        // The id decides what counts as the same row, so a repeated attempt updates the row
        // instead of adding a second one.
        const QString onConflict = QStringLiteral("id");
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<> upsert = query.upsert(row, onConflict, call);
        co_await std::move(upsert);
    } catch (const std::exception &e) {
        logger->i(QStringLiteral("failed to setup initial profile for [") + supabaseId + QLatin1Char(']'), e);
    }
}

QCoro::Task<> DbUserManager::updateState(std::optional<QString> displayName, std::optional<QString> profileImageUrl,
                                         std::function<void()> onSuccess, std::function<void()> onFail)
{
    return doUpdateState(std::move(displayName), std::move(profileImageUrl), std::move(onSuccess), std::move(onFail));
}

QCoro::Task<> DbUserManager::doUpdateState(std::optional<QString> displayName, std::optional<QString> profileImageUrl,
                                           std::function<void()> onSuccess, std::function<void()> onFail)
{
    if (!m_state)
        co_return;
    QPointer<DbUserManager> self(this);
    const std::shared_ptr<User> state = m_state;
    // An omitted argument keeps the present value. With only a new name given, the old image is
    // sent along, because the row below carries both columns. Hence nullopt cannot be used to
    // clear a field.
    const std::optional<QString> name = displayName ? displayName : state->displayName;
    const std::optional<QString> image = profileImageUrl ? profileImageUrl : state->profileImageUrl;
    try {
        auto stored = m_store.get<User>(state->id);
        if (!stored)
            throw StateError(QStringLiteral("the user record %1 is gone").arg(state->id));
        stored->displayName = name;
        stored->profileImageUrl = image;
        stored->darkMode = state->darkMode;
        stored->email = state->email;
        // The local write comes first. If it fails, onFail runs and the backend is not asked; if
        // the backend fails later, the local change stays.
        put(m_store, stored);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("DBUserManager updateState to local store failed."), e);
        if (onFail)
            runGuarded(onFail);
        co_return;
    }

    // Carries the result out of the try block, so an exception in the sending is kept apart from
    // the callbacks, which run afterwards.
    bool sent = false;
    try {
        const QJsonObject row{{QStringLiteral("id"), state->supabaseId},
                              {QStringLiteral("username"), jsonOrNull(name)},
                              {QStringLiteral("avatar_url"), jsonOrNull(image)},
                              {QStringLiteral("updated_at"), Timestamp::now().toIsoString()}};
        PostgrestQuery query = backend().from(profilesTable);
        const QString onConflict = QStringLiteral("id");
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<> upsert = query.upsert(row, onConflict, call);
        co_await std::move(upsert);
        sent = true;
    } catch (const std::exception &e) {
        if (self)
            logger->e(QStringLiteral("DBUserManager updateState to supabase database failed."), e);
    }
    if (!self)
        co_return;
    if (sent && onSuccess)
        runGuarded(onSuccess);
    if (!sent && onFail)
        runGuarded(onFail);
    // Checked a second time because a callback may have ended the manager.
    if (!self)
        co_return;
    try {
        // Runs after a failed send too, as the stored record has changed by then in either case.
        if (auto fresh = m_store.get<User>(state->id))
            setState(fresh);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("Error reloading the user state: "), e);
    }
}

// With the id ab-12 the home is /home/ab12, so /home/ab12/.trash/x gives /home/ab12/.trash. The
// first matching root wins; testing the home first would hide its subfolders. A path under none of
// the roots comes back unchanged, and a missing state or empty path gives a message text, not a
// path.
QString DbUserManager::getUserPathRoot(const QString &path) const
{
    if (!m_state || path.isEmpty())
        return QStringLiteral("No root for null or empty path");
    const QString u = QString(m_state->supabaseId).remove(QLatin1Char('-'));
    const QString home = QStringLiteral("/home/") + u;
    // The personal folder's own subfolders come before the folder itself.
    for (const QString &root : {QStringLiteral("/home/public"), home + QStringLiteral("/.backup"), home + QStringLiteral("/.trash"), home})
        if (path.startsWith(root))
            return root;
    return path;
}

} // namespace varnok
