/*
 * Looks for planted secrets in byte strings, in files and in SQLite values, and lists files whose
 * mode or owner is too open. Canaries are registered first, each expanded once into its encoded
 * forms, since a search sees just those added before it. The file search passes each file's bytes
 * through a plain search and a decrypting one, whose plaintext goes back into the plain search.
 * Files that begin as SQLite databases are also read value by value through the same two searches.
 * The permission check stands apart and uses no canaries.
 */
#include "canary_sweep.h"

#include "utilities/crypto.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/test_namespaces.h"

namespace {

const QByteArray boxMagic = "VKBOX1";

QList<QByteArray> formsOf(const QString &canary)
{
    const QByteArray utf8 = canary.toUtf8();
    // The length is given in bytes because UTF-16 text of ASCII letters is full of zero bytes; the
    // order is the host's.
    QByteArray utf16(reinterpret_cast<const char *>(canary.utf16()), canary.size() * 2);
    // Base64 is kept without its "=" padding, so one form matches both padded and unpadded text.
    return {utf8,
            utf16,
            QUrl::toPercentEncoding(canary),
            utf8.toBase64(QByteArray::OmitTrailingEquals),
            utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)};
}

} // namespace

void CanarySweep::add(const QString &what, const QString &canary)
{
    // Shorter strings are dropped silently and not counted by size(): an empty one would match any
    // bytes, and one of two or three characters could match by chance.
    if (canary.size() >= 4)
        m_canaries.append({what, formsOf(canary)});
}

QStringList CanarySweep::find(const QString &where, const QByteArray &bytes) const
{
    QStringList found;
    for (const Canary &c : m_canaries)
        for (const QByteArray &form : c.forms)
            if (bytes.contains(form)) {
                found << where + QStringLiteral(": ") + c.what;
                // One finding per canary is enough: for plain letters the UTF-8 and
                // percent-encoded forms are identical and would report twice.
                break;
            }
    return found;
}

QStringList CanarySweep::findSealed(const QString &where, const QByteArray &bytes, const QList<QByteArray> &keys,
                                    const QList<QByteArray> &associated) const
{
    QStringList found;
    // The whole value, after a box's magic, after a one-byte format mark.
    const QList<std::pair<qsizetype, QByteArray>> starts{{0, {}}, {boxMagic.size(), boxMagic}, {1, {}}};
    for (const QByteArray &key : keys)
        for (const auto &[offset, mark] : starts) {
            // At least one byte of ciphertext must remain after the offset, nonce and tag.
            if (bytes.size() <= offset + Crypto::gcmNonceSize + Crypto::gcmTagSize)
                continue;
            // The magic itself is not compared. GCM authenticates key, data and associated data
            // together, so a wrong combination yields no plaintext and guessing costs only time.
            QList<QByteArray> tried = associated;
            tried << QByteArray() << mark << QByteArrayLiteral("varnok-backend-session-v1") << QByteArrayLiteral("varnok-installation-key-v1");
            for (const QByteArray &ad : tried)
                if (const auto plain = Crypto::aesGcmOpen(key, bytes.mid(offset), ad))
                    found << find(where + QStringLiteral(" (opened with a public key)"), *plain);
        }
    return found;
}

QStringList CanarySweep::findInDatabase(const QString &file, const QList<QByteArray> &keys) const
{
    QStringList found;
    sqlite3 *db = nullptr;
    // SQLite usually hands back a handle even when opening fails, so it is closed on this path
    // too.
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return found;
    }
    QStringList tables;
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &st, nullptr);
    while (st && sqlite3_step(st) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
    for (const QString &table : tables) {
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\"";
        // A failed prepare leaves the statement null, so skipping the table leaks nothing.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            continue;
        const int columns = sqlite3_column_count(st);
        QList<QByteArray> associated;
        // Sealed values name their property: "Collection.property"; the table may carry either name.
        for (int c = 0; c < columns; ++c) {
            // Turns a column such as "host_key" into "hostKey"; both spellings are tried.
            const QByteArray column = sqlite3_column_name(st, c);
            QByteArray camel;
            bool up = false;
            for (const char ch : column) {
                if (ch == '_') {
                    up = true;
                    continue;
                }
                camel += up ? char(std::toupper(static_cast<unsigned char>(ch))) : ch;
                up = false;
            }
            for (const QByteArray &name : {column, camel})
                associated << "varnok-secret:" + table.toUtf8() + '.' + name;
        }
        while (sqlite3_step(st) == SQLITE_ROW)
            for (int c = 0; c < columns; ++c) {
                // Copied because SQLite's buffer lasts only until the next step; a NULL column
                // becomes an empty array.
                const QByteArray value(static_cast<const char *>(sqlite3_column_blob(st, c)), sqlite3_column_bytes(st, c));
                const QString where = file + QStringLiteral(" table ") + table;
                found << find(where, value) << findSealed(where, value, keys, associated);
            }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return found;
}

QStringList CanarySweep::findInFiles(const QString &folder, const QList<QByteArray> &keys)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // Unreadable files are not counted, and the count adds up over calls.
        ++m_files;
        found << find(path, bytes) << findSealed(path, bytes, keys, {});
        // Sealed values lie deep inside a database file, where the fixed offsets of findSealed
        // don't reach.
        if (bytes.startsWith("SQLite format 3"))
            found << findInDatabase(path, keys);
    }
    return found;
}

QStringList CanarySweep::looseModes(const QString &folder)
{
    QStringList loose;
    QStringList paths{folder};
    for (QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
         it.hasNext();)
        paths << it.next();
    for (const QString &path : paths) {
        struct stat st {};
        // lstat judges a link itself, not its target; link modes say nothing about access.
        if (lstat(path.toLocal8Bit().constData(), &st) != 0 || S_ISLNK(st.st_mode) || S_ISSOCK(st.st_mode))
            continue;
        const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
        // Any group or other bit counts: 0644 & 0077 is 0044, reported as "644 (want 600)", while
        // 0400 passes.
        if ((st.st_mode & 0077) != 0)
            loose << QStringLiteral("%1: %2 (want %3)").arg(path).arg(st.st_mode & 0777, 0, 8).arg(wanted, 0, 8);
        if (st.st_uid != geteuid())
            loose << QStringLiteral("%1: owned by uid %2 (want %3)").arg(path).arg(st.st_uid).arg(geteuid());
    }
    return loose;
}
