#include "platform/key_protector.h"

#include <QUuid>

#if defined(Q_OS_WIN)
#include <windows.h>
#include <dpapi.h>
#elif defined(Q_OS_LINUX)
#undef signals // glib uses the word
#include <libsecret/secret.h>
#define signals Q_SIGNALS
#endif

namespace varnok {

namespace {

#if defined(Q_OS_WIN)

// DPAPI: sealed with the user's logon secret; the blob lives in our key file.
class DpapiProtector : public KeyProtector {
public:
    QString name() const override { return QStringLiteral("dpapi"); }
    bool isAvailable() override { return true; }
    std::optional<QByteArray> protect(const QByteArray &key) override
    {
        DATA_BLOB in{DWORD(key.size()), reinterpret_cast<BYTE *>(const_cast<char *>(key.constData()))};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"varnok_desk", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return std::nullopt;
        QByteArray blob(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        LocalFree(out.pbData);
        return blob;
    }
    Unprotected unprotect(const QByteArray &blob) override
    {
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(const_cast<char *>(blob.constData()))};
        DATA_BLOB out{};
        // DPAPI is part of the system: a blob it cannot open belongs to another user or logon secret.
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            return {Unprotected::Outcome::missing, {}};
        QByteArray key(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        return {Unprotected::Outcome::opened, key};
    }
};

#elif defined(Q_OS_LINUX)

const SecretSchema *schema()
{
    static const SecretSchema s = {"desk.varnok.InstallationKey",
                                   SECRET_SCHEMA_NONE,
                                   {{"installation", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// The freedesktop secret service: the key itself lives there, our key file
// keeps only the name it is stored under.
class SecretServiceProtector : public KeyProtector {
public:
    QString name() const override { return QStringLiteral("secret-service"); }
    // Only on a session bus: without one libsecret would try to start one.
    bool isAvailable() override { return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"); }
    std::optional<QByteArray> protect(const QByteArray &key) override
    {
        const QByteArray id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        GError *error = nullptr;
        const bool stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "varnok_desk installation key",
                                                       key.toBase64().constData(), nullptr, &error, "installation", id.constData(), nullptr);
        if (error)
            g_error_free(error);
        if (!stored)
            return std::nullopt;
        return id;
    }
    Unprotected unprotect(const QByteArray &blob) override
    {
        if (!isAvailable())
            return {Unprotected::Outcome::unavailable, {}};
        GError *error = nullptr;
        gchar *secret = secret_password_lookup_sync(schema(), nullptr, &error, "installation", blob.constData(), nullptr);
        if (error) {
            // The service did not answer (not running, the bus refused): not a missing key.
            g_error_free(error);
            return {Unprotected::Outcome::unavailable, {}};
        }
        if (secret) {
            const QByteArray key = QByteArray::fromBase64(QByteArray(secret));
            secret_password_free(secret);
            return {Unprotected::Outcome::opened, key};
        }
        // No secret: gone, or kept in a collection that stayed locked.
        return {stillStored(blob) ? Unprotected::Outcome::unavailable : Unprotected::Outcome::missing, {}};
    }

private:
    // Whether the item exists at all, locked or not (looked up without unlocking).
    static bool stillStored(const QByteArray &blob)
    {
        GError *error = nullptr;
        GList *items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "installation",
                                                   blob.constData(), nullptr);
        const bool failed = error != nullptr;
        if (error)
            g_error_free(error);
        const bool found = items != nullptr;
        g_list_free_full(items, g_object_unref);
        return failed || found;
    }
};

#endif

} // namespace

std::unique_ptr<KeyProtector> makeNativeKeyProtector()
{
#if defined(Q_OS_WIN)
    return std::make_unique<DpapiProtector>();
#elif defined(Q_OS_LINUX)
    return std::make_unique<SecretServiceProtector>();
#else
    return nullptr;
#endif
}

} // namespace varnok
