#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

namespace varnok {

class DbUserManager;
class ImageCache;
class SupabaseClient;
class Timestamp;

// The profile changes that go to the backend besides the profile row: a new
// password for the signed-in user, and a new avatar (uploaded to the
// "avatars" bucket, then written to the profile through the user holder).
class ProfileEditor {
public:
    ProfileEditor(SupabaseClient &backend, DbUserManager &users, ImageCache &images)
        : m_backend(backend), m_users(users), m_images(images)
    {
    }

    // 5 s per attempt, up to 2 attempts; throws when it still fails.
    QCoro::Task<> updatePassword(QString password);

    // Uploads the picture (up to 3 attempts) under a name made from the local
    // time and the picked file's extension, keeps it in the image cache under
    // its public address, and starts the profile update without waiting for
    // it. Answers the public address; throws when the upload fails.
    QCoro::Task<QString> uploadAvatar(QString pickedPath, QByteArray bytes, QString format);

    // "<local time, ISO-8601>.<extension>": the text after the last "." of
    // the file's name, in the case it has; a name without one (or ending in
    // the dot) takes the picture's format, so a dot in a folder's name never
    // brings the path into the object's name.
    static QString avatarObjectName(const QString &pickedPath, const Timestamp &at, const QString &format);
    // The MIME type of a picture format ("png", "jpeg", "gif", "webp").
    static QString contentTypeOf(const QString &format);

private:
    SupabaseClient &m_backend;
    DbUserManager &m_users;
    ImageCache &m_images;
};

} // namespace varnok
