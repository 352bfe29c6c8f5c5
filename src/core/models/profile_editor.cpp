/*
 * Sends a password change to the backend, and carries a picked picture through upload, cache and
 * profile. The picture's object name and content type come from the two static helpers; the public
 * address is used only once the upload is through. The editor holds references, so the client, the
 * user holder and the cache must outlive it and its running calls.
 */
#include "models/profile_editor.h"

#include "durations.h"
#include "models/db_user_manager.h"
#include "services/backend/supabase_client.h"
#include "services/image_cache.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/timestamp.h"
#include "globals.h"

namespace varnok {

namespace {
const QString avatarsBucket = QStringLiteral("avatars");
} // namespace

QCoro::Task<> ProfileEditor::updatePassword(QString password)
{
    registerSecret(password);
    BackendCall call = BackendCall::upTo(2);
    call.timeout = durations.backendTimeout;
    QCoro::Task<AuthUser> updated = m_backend.updatePassword(password, call);
    co_await std::move(updated);
}

QCoro::Task<QString> ProfileEditor::uploadAvatar(QString pickedPath, QByteArray bytes, QString format)
{
    // The editor lives as long as the wiring; the references are copied for clarity.
    SupabaseClient &backend = m_backend;
    DbUserManager &users = m_users;
    ImageCache &images = m_images;
    const QString name = avatarObjectName(pickedPath, Timestamp::now(), format);
    QCoro::Task<> uploaded = backend.upload(avatarsBucket, name, bytes, contentTypeOf(format), BackendCall::upTo(3));
    // A failed upload throws here, before the cache or the profile can get an address with no
    // picture behind it.
    co_await std::move(uploaded);
    const QString url = backend.publicUrl(avatarsBucket, name);
    logger->t(QStringLiteral("Retrieve new avatar url: ") + url);
    images.put(QUrl(url), bytes);
    startDetached(users.updateState(std::nullopt, url));
    co_return url;
}

QString ProfileEditor::avatarObjectName(const QString &pickedPath, const Timestamp &at, const QString &format)
{
    QString fileName = pickedPath;
    // Both separators count: in "C:\pics.old\me.PNG" the last one is at 11, so the name starts at
    // 12. With none, both searches give -1 and the whole text is kept.
    fileName = fileName.mid(std::max(fileName.lastIndexOf(QLatin1Char('/')), fileName.lastIndexOf(QLatin1Char('\\'))) + 1);
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot >= 0 && dot + 1 < fileName.size() ? fileName.mid(dot + 1) : format;
    // Local time to the microsecond, without the zone: "2025-03-14T09:26:53.589793".
    const QString time = at.toIsoString().left(26);
    return time + QLatin1Char('.') + extension;
}

QString ProfileEditor::contentTypeOf(const QString &format)
{
    // Lower case serves the match and the answer alike: "PNG" gives "image/png".
    const QString f = format.toLower();
    if (f == QLatin1String("jpg") || f == QLatin1String("jpeg"))
        return QStringLiteral("image/jpeg");
    if (f == QLatin1String("png") || f == QLatin1String("gif") || f == QLatin1String("webp"))
        return QStringLiteral("image/") + f;
    return QStringLiteral("application/octet-stream");
}

} // namespace varnok
