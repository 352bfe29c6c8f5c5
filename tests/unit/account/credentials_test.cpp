// The credentials holder reads and writes the safe box under the names
// earlier versions used: a box from an existing installation keeps working.

#include "models/credentials.h"
#include "services/boxes/key_value_box.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Reads and writes the box file directly as JSON, beside the KeyValueBox that opens the same path.
// The tests can thus plant entries under exact key names and see which names a change leaves on
// disk.
class CredentialsTest : public ::testing::Test {
protected:
    QString path() const { return dir.filePath(QStringLiteral("safe.box")); }
    // A box file as an earlier version left it.
    void writeFile(const QJsonObject &entries) const
    {
        QFile file(path());
        // A failed ASSERT leaves just this helper; the calling test carries on.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(entries).toJson());
    }
    QJsonObject readFile() const
    {
        QFile file(path());
        // A file that does not exist reads as an empty object, so a missing box and an empty one
        // compare equal.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QTemporaryDir dir;
};

// Shared starting contents; tests that alter them work on copies. SSH entries are keyed by server
// name plus a suffix, and the -remember flag decides whether the other two count. user_email and
// login-email are separate addresses with different values, so mixing them up shows.
const QJsonObject kEarlierBox{
    {QStringLiteral("user_email"), QStringLiteral("prefill@varnok.test")},
    {QStringLiteral("login-email"), QStringLiteral("demo@varnok.test")},
    {QStringLiteral("login-pwd"), QStringLiteral("pa ss")},
    {QStringLiteral("logout"), true},
    {QStringLiteral("srv-a-ssh-name"), QStringLiteral("root")},
    {QStringLiteral("srv-a-ssh-auth"), QStringLiteral("kept secret")},
    {QStringLiteral("srv-a-ssh-remember"), true},
    // Not remembered: what is left under the other names is not offered.
    {QStringLiteral("srv-b-ssh-name"), QStringLiteral("stale")},
    {QStringLiteral("srv-b-ssh-auth"), QStringLiteral("stale")},
    {QStringLiteral("srv-b-ssh-remember"), false},
    // Remembered, the name missing: the form keeps its own.
    {QStringLiteral("srv-c-ssh-auth"), QStringLiteral("only a password")},
    {QStringLiteral("srv-c-ssh-remember"), true},
};

TEST_F(CredentialsTest, ABoxWrittenByAnEarlierVersionReadsBack)
{
    writeFile(kEarlierBox);
    // The box is declared before the Credentials built on it, so it is destroyed after them.
    const std::unique_ptr<KeyValueBox> box = KeyValueBox::openPlain(path());
    const Credentials kept(*box);

    const Credentials::Login login = kept.rememberedLogin();
    EXPECT_EQ(login.email, QStringLiteral("demo@varnok.test"));
    EXPECT_EQ(login.password, QStringLiteral("pa ss"));
    EXPECT_EQ(kept.userEmail(), QStringLiteral("prefill@varnok.test"));
    EXPECT_TRUE(kept.loggedOut());

    struct Case {
        const char *server;
        bool remembered;
        // Two levels of absence are told apart: the outer optional is empty when the server is not
        // remembered, while an empty name inside a remembered entry means that this one value was
        // missing.
        std::optional<QString> name;
        std::optional<QString> password;
    } cases[] = {
        {"srv-a", true, QStringLiteral("root"), QStringLiteral("kept secret")},
        {"srv-b", false, {}, {}},
        {"srv-c", true, std::nullopt, QStringLiteral("only a password")},
        {"srv-unknown", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.server);
        const std::optional<Credentials::Ssh> ssh = kept.rememberedSsh(QString::fromLatin1(c.server));
        // ASSERT, because the comparison below is meaningful only when both sides agree on whether
        // an entry exists.
        ASSERT_EQ(ssh.has_value(), c.remembered);
        if (!ssh)
            continue;
        EXPECT_EQ(ssh->name, c.name);
        EXPECT_EQ(ssh->password, c.password);
    }
}

TEST_F(CredentialsTest, AnEmptyBoxRemembersNothing)
{
    // No file has been written at this path, so each getter has to cope with missing keys:
    // optionals come back empty, the address is an empty text and the flag is false.
    const std::unique_ptr<KeyValueBox> box = KeyValueBox::openPlain(path());
    const Credentials kept(*box);
    EXPECT_FALSE(kept.rememberedLogin().email);
    EXPECT_FALSE(kept.rememberedLogin().password);
    EXPECT_TRUE(kept.userEmail().isEmpty());
    EXPECT_FALSE(kept.loggedOut());
    EXPECT_FALSE(kept.rememberedSsh(QStringLiteral("srv-a")));
}

TEST_F(CredentialsTest, ChangesLandUnderTheEarlierNames)
{
    // A neighbour that must come through changes to srv-a untouched.
    const QJsonObject otherServer{{QStringLiteral("srv-b-ssh-name"), QStringLiteral("other")},
                                  {QStringLiteral("srv-b-ssh-auth"), QStringLiteral("other secret")},
                                  {QStringLiteral("srv-b-ssh-remember"), true}};
    // Takes the entries by value and returns the merged copy, so the originals stay as they are. A
    // key present in both takes the second value, which is how the sign-out case starts with
    // logout set to false.
    const auto with = [](QJsonObject entries, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            entries.insert(it.key(), it.value());
        return entries;
    };
    struct Case {
        const char *name;
        QJsonObject before;
        std::function<void(Credentials &)> change;
        // The complete expected file, not a list of differences. After forgetting srv-a, for
        // example, its name and password keys are gone, its flag is false, and the three srv-b
        // keys remain.
        QJsonObject after;
    } cases[] = {
        {"remember the login", {},
         [](Credentials &c) { c.rememberLogin(QStringLiteral("demo@varnok.test"), QStringLiteral("pw")); },
         {{QStringLiteral("login-email"), QStringLiteral("demo@varnok.test")}, {QStringLiteral("login-pwd"), QStringLiteral("pw")}}},
        {"a sign-out sets the flag and keeps only the addresses", with(kEarlierBox, {{QStringLiteral("logout"), false}}),
         [](Credentials &c) {
             // Signing out takes both calls: the first turns logout from false to true, the second
             // drops login-pwd. Both addresses and all SSH entries stay.
             c.setLoggedOut(true);
             c.forgetPassword();
         },
         [&] {
             // kEarlierBox already has logout set to true, so removing the password is the only
             // edit needed.
             QJsonObject after = kEarlierBox;
             after.remove(QStringLiteral("login-pwd"));
             return after;
         }()},
        {"a sign-in clears the flag", {{QStringLiteral("logout"), true}}, [](Credentials &c) { c.setLoggedOut(false); },
         {{QStringLiteral("logout"), false}}},
        {"forgetting the login takes all three addresses' keys, nothing of SSH", kEarlierBox,
         [](Credentials &c) { c.forgetLogin(); },
         [&] {
             QJsonObject after = kEarlierBox;
             // user_email goes as well, although rememberLogin does not write it.
             for (const char *key : {"user_email", "login-email", "login-pwd"})
                 after.remove(QString::fromLatin1(key));
             return after;
         }()},
        {"the address of a registration", {},
         [](Credentials &c) { c.rememberUserEmail(QStringLiteral("new@varnok.test")); },
         {{QStringLiteral("user_email"), QStringLiteral("new@varnok.test")}}},
        {"remember SSH of one server", otherServer,
         [](Credentials &c) { c.rememberSsh(QStringLiteral("srv-a"), QStringLiteral("arm"), QStringLiteral("ssh pw")); },
         with(otherServer, {{QStringLiteral("srv-a-ssh-name"), QStringLiteral("arm")},
                            {QStringLiteral("srv-a-ssh-auth"), QStringLiteral("ssh pw")},
                            {QStringLiteral("srv-a-ssh-remember"), true}})},
        {"forget SSH of one server: its flag stays, off", with(otherServer, {{QStringLiteral("srv-a-ssh-name"), QStringLiteral("arm")},
                                                                            {QStringLiteral("srv-a-ssh-auth"), QStringLiteral("ssh pw")},
                                                                            {QStringLiteral("srv-a-ssh-remember"), true}}),
         [](Credentials &c) { c.forgetSsh(QStringLiteral("srv-a")); },
         with(otherServer, {{QStringLiteral("srv-a-ssh-remember"), false}})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one temporary folder, so the previous case's file has to go first.
        QFile::remove(path());
        // An empty starting state means no file at all, which also checks that a change can create
        // the box.
        if (!c.before.isEmpty())
            writeFile(c.before);
        {
            // The inner scope destroys the box before the file is read, so anything it writes up
            // to that point is included in the comparison.
            const std::unique_ptr<KeyValueBox> box = KeyValueBox::openPlain(path());
            Credentials kept(*box);
            c.change(kept);
        }
        // Whole objects are compared: a stray key, a lost neighbour or a renamed entry fails the
        // case.
        EXPECT_EQ(readFile(), c.after) << QJsonDocument(readFile()).toJson().toStdString();
    }
}

TEST_F(CredentialsTest, WhatIsRememberedReadsBackAfterReopening)
{
    {
        // The first box is closed at the end of this scope, so the values checked below can come
        // only from the file.
        const std::unique_ptr<KeyValueBox> box = KeyValueBox::openPlain(path());
        Credentials kept(*box);
        kept.rememberLogin(QStringLiteral("demo@varnok.test"), QStringLiteral("pw"));
        kept.rememberSsh(QStringLiteral("srv-a"), QStringLiteral("arm"), QStringLiteral("ssh pw"));
        kept.rememberSsh(QStringLiteral("srv-b"), QStringLiteral("root"), QStringLiteral("other"));
        // srv-b is remembered and then forgotten in the same session; after reopening it must read
        // as not remembered, although its flag is still stored as false.
        kept.forgetSsh(QStringLiteral("srv-b"));
    }
    const std::unique_ptr<KeyValueBox> box = KeyValueBox::openPlain(path());
    const Credentials kept(*box);
    EXPECT_EQ(kept.rememberedLogin().email, QStringLiteral("demo@varnok.test"));
    EXPECT_EQ(kept.rememberedLogin().password, QStringLiteral("pw"));
    const std::optional<Credentials::Ssh> a = kept.rememberedSsh(QStringLiteral("srv-a"));
    // Stops here if the entry is missing, since the next lines dereference it.
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, QStringLiteral("arm"));
    EXPECT_EQ(a->password, QStringLiteral("ssh pw"));
    EXPECT_FALSE(kept.rememberedSsh(QStringLiteral("srv-b")));
}

} // namespace
