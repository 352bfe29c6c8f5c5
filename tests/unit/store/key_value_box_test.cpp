/*
 * Checks that a key-value box survives being closed and opened again, plain or encrypted, and that
 * a box which cannot be read is moved aside instead of lost. Each test writes through an object in
 * an inner scope, lets it go, then opens the same path anew, so the second half sees what reached
 * the disk. BoxTest supplies a temporary folder and a 32-byte key.
 */
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "utilities/errors.h"

#include "fixtures/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// Reads the disk directly, past the box, so a test can judge the stored bytes themselves. A file
// that cannot be opened gives an empty array.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}
} // namespace

class BoxTest : public ::testing::Test {
protected:
    // GoogleTest builds the fixture anew for each test, so no test sees another's files. Qt
    // removes the folder together with this object.
    QTemporaryDir dir;
    QString path(const char *name) const { return QDir(dir.path()).filePath(QLatin1String(name)); }
    QByteArray key = QByteArray(32, '\x11');
};

TEST_F(BoxTest, PlainBoxKeepsTextsAndBoolsAcrossOpens)
{
    {
        auto box = KeyValueBox::openPlain(path("box.json"));
        EXPECT_TRUE(box->keys().isEmpty());
        box->write(QStringLiteral("/home/a"), QStringLiteral("1.2 GB"));
        box->write(QStringLiteral("flag"), true);
        box->write(QStringLiteral("gone"), QStringLiteral("x"));
        box->remove(QStringLiteral("gone"));
        // Removing a key that was never written must be harmless.
        box->remove(QStringLiteral("never there"));
    }
    auto box = KeyValueBox::openPlain(path("box.json"));
    EXPECT_EQ(box->readText(QStringLiteral("/home/a")), QStringLiteral("1.2 GB"));
    EXPECT_EQ(box->readBool(QStringLiteral("flag")), true);
    EXPECT_EQ(box->read(QStringLiteral("flag")), QVariant(true));
    EXPECT_FALSE(box->readText(QStringLiteral("flag"))); // a bool is not a text
    EXPECT_FALSE(box->contains(QStringLiteral("gone")));
    EXPECT_FALSE(box->read(QStringLiteral("gone")).isValid());
    EXPECT_TRUE(box->keptAsidePath().isEmpty());
    // Only the box itself is left in the folder: the temporary file was renamed over it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"box.json"});
}

TEST_F(BoxTest, EncryptedBoxOpensOnlyWithItsKey)
{
    {
        auto box = KeyValueBox::openEncrypted(path("safe.box"), key);
        box->write(QStringLiteral("login-pwd"), QStringLiteral("pa55-word"));
        box->write(QStringLiteral("logout"), false);
    }
    // The key names are looked for as well as the values, since both must be hidden in the raw
    // bytes.
    const QByteArray sealed = fileBytes(path("safe.box"));
    EXPECT_FALSE(sealed.contains("pa55-word"));
    EXPECT_FALSE(sealed.contains("login-pwd"));

    auto same = KeyValueBox::openEncrypted(path("safe.box"), key);
    EXPECT_EQ(same->readText(QStringLiteral("login-pwd")), QStringLiteral("pa55-word"));
    EXPECT_EQ(same->readBool(QStringLiteral("logout")), false);
    // A key one byte short is the caller's mistake and throws; it is not treated as an unreadable
    // box.
    EXPECT_THROW(KeyValueBox::openEncrypted(path("safe.box"), QByteArray(31, 'k')), ArgumentError);
}

TEST_F(BoxTest, AnUnreadableBoxIsKeptAsideAndTheBoxStartsEmpty)
{
    // Must exist before the open that logs, because waitForLogLine below looks for that message.
    TestGlobals globals;
    {
        auto box = KeyValueBox::openEncrypted(path("safe.box"), key);
        box->write(QStringLiteral("login-email"), QStringLiteral("a@b.c"));
    }
    // Taken before the next open, which moves the file away.
    const QByteArray original = fileBytes(path("safe.box"));

    auto other = KeyValueBox::openEncrypted(path("safe.box"), QByteArray(32, '\x22'));
    EXPECT_TRUE(other->keys().isEmpty());
    ASSERT_FALSE(other->keptAsidePath().isEmpty());
    EXPECT_TRUE(other->keptAsidePath().startsWith(path("safe.box.unreadable-")));
    EXPECT_EQ(fileBytes(other->keptAsidePath()), original); // moved, never changed or deleted
    // Opening alone creates no new file; the path stays free until the first write.
    EXPECT_FALSE(QFile::exists(path("safe.box")));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("Box safe.box cannot be read")));

    // The empty box works and is written anew; a second kept-aside file does not replace the first.
    other->write(QStringLiteral("k"), QStringLiteral("v"));
    // The file is now sealed with the 0x22 key, so the first key fails on it in turn and a second
    // file is set aside.
    auto third = KeyValueBox::openEncrypted(path("safe.box"), key);
    EXPECT_NE(third->keptAsidePath(), other->keptAsidePath());
    EXPECT_TRUE(QFile::exists(other->keptAsidePath()));
    EXPECT_TRUE(QFile::exists(third->keptAsidePath()));

    // Damaged plain and sealed boxes are kept aside the same way.
    for (const char *name : {"damaged.json", "damaged.box"}) {
        // An object cut off inside its first string is neither valid JSON nor sealed data.
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{\"cut off");
        f.close();
    }
    EXPECT_FALSE(KeyValueBox::openPlain(path("damaged.json"))->keptAsidePath().isEmpty());
    EXPECT_FALSE(KeyValueBox::openEncrypted(path("damaged.box"), key)->keptAsidePath().isEmpty());
}

TEST_F(BoxTest, PreferencesKeepTheLanguage)
{
    {
        auto prefs = Preferences::open(dir.path());
        // In a new folder the language reads as absent, not as some default.
        EXPECT_FALSE(prefs->language());
        prefs->setLanguage(QStringLiteral("en"));
    }
    EXPECT_EQ(Preferences::open(dir.path())->language(), QStringLiteral("en"));
    EXPECT_TRUE(QFile::exists(QDir(dir.path()).filePath(Preferences::fileName())));
}
