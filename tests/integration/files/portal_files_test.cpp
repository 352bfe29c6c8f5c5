// The "/dir/" endpoints as the client speaks them, against the devstack's portal.

#include "files_fixture.h"

#include "home_server.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "utilities/async.h"
#include "utilities/errors.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTimer>
#include "fixtures/test_namespaces.h"

namespace {

// Runs listing, search, write, size and picture calls against the in-process portal and checks
// both what the caller gets and how many requests reached the server. Faults added with addFault
// shape the answers, clearAttempts zeroes the count before a measured call, and blockOn turns each
// coroutine into a plain result or a thrown error. Listing and search report failure as an absent
// result and may be retried. The PortalFiles calls, copy and move throw instead, and a write whose
// request went out is not repeated.
QStringList namesOf(const PathItemList &items)
{
    QStringList out;
    for (const auto &i : items)
        out << i->name.value_or(QString());
    return out;
}

// Gives the first match, or null when no item has the name. An item without a name matches nothing
// here, whereas namesOf shows it as an empty string.
std::shared_ptr<PathItem> named(const PathItemList &items, const QString &name)
{
    for (const auto &i : items)
        if (i->name == name)
            return i;
    return nullptr;
}

// A record without a numeric status reads as 0, so it can't pass for a 200.
int statusOf(const QJsonValue &entry)
{
    return entry.toObject().value(QStringLiteral("status")).toInt();
}

const QString music = QStringLiteral("/Music");
// These names mix an accented Latin letter, CJK characters and a space, so a mistake in encoding
// the path or decoding the answer shows up as a missing name or file.
const QString reverie = QStringLiteral("R\u00eaverie \u591c\u66f2");
const QString morning = QStringLiteral("\u65e9\u6668 caf\u00e9.txt");

} // namespace

TEST_F(FilesTest, ListingTheDemoTreeWithNamesBeyondAscii)
{
    const auto listed = blockOn(remote().list(server(), home() + music));
    ASSERT_TRUE(listed);
    EXPECT_EQ(namesOf(*listed), (QStringList{reverie, morning})); // the server's order: folders first
    const auto folder = named(*listed, reverie);
    EXPECT_TRUE(folder->isFolder);
    EXPECT_EQ(folder->path, home() + music + QLatin1Char('/') + reverie);
    // The count covers what lies directly in the folder: the one .m3u file that opening it lists
    // further down.
    EXPECT_EQ(folder->containsNum, 1);
    EXPECT_EQ(folder->server.value(), server());
    const auto file = named(*listed, morning);
    EXPECT_FALSE(file->isFolder);
    EXPECT_EQ(file->sizeInt, QFileInfo(local(home() + music + QLatin1Char('/') + morning)).size());
    EXPECT_EQ(file->type, QStringLiteral("text/plain"));
    EXPECT_TRUE(file->size && !file->size->isEmpty());
    EXPECT_TRUE(Timestamp::parseIso(*file->modAt)) << file->modAt->toStdString();

    // The non-ASCII folder opens too, and only folders come when asked.
    const auto inside = blockOn(remote().list(server(), *folder->path));
    ASSERT_TRUE(inside);
    EXPECT_EQ(namesOf(*inside), QStringList{QStringLiteral("\u66f2\u76ee.m3u")});
    const auto onlyFolders = blockOn(remote().list(server(), home(), true));
    ASSERT_TRUE(onlyFolders);
    EXPECT_TRUE(namesOf(*onlyFolders).contains(QStringLiteral("Documents")));
    for (const auto &i : *onlyFolders)
        EXPECT_TRUE(i->isFolder) << i->name->toStdString();

    // Every request carried the bearer token of the session.
    for (const QJsonValue &r : requests(QStringLiteral("/dir/")))
        EXPECT_EQ(statusOf(r), 200);
}

TEST_F(FilesTest, OnlyFoldersStillLetsAFileThroughWhenTheServerSendsOne)
{
    // The fault's body replaces the portal's own answer, which lets a file appear although only
    // folders were asked for. The list has to arrive with both entries; the flag is a request to
    // the server, not a filter on the client.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"status", 200},
              {"body", QJsonArray{QJsonObject{{"path", "/home/a"}, {"name", "a"}, {"is_dir", true}, {"contains_num", 0}},
                                  QJsonObject{{"path", "/home/b.txt"}, {"name", "b.txt"}, {"is_dir", false}, {"size", 3}}}}});
    const auto listed = blockOn(remote().list(server(), QStringLiteral("/home"), true));
    ASSERT_TRUE(listed);
    // Fatal on purpose, since at(1) below needs a second entry.
    ASSERT_EQ(listed->size(), 2);
    EXPECT_FALSE(listed->at(1)->isFolder); // the chooser filters on isFolder itself
}

TEST_F(FilesTest, SearchFindsNamesBeyondAsciiBelowTheFolder)
{
    const auto found = blockOn(remote().search(server(), home(), QStringLiteral("\u591c\u66f2")));
    ASSERT_TRUE(found);
    // The .m3u file inside that folder shares one character with the needle but not the whole of
    // it, so the folder is the single hit.
    EXPECT_EQ(namesOf(*found), (QStringList{reverie}));
    // Upper case against a lower-case file name: the match has to ignore case for the accented
    // letter too, not just for ASCII.
    const auto cafe = blockOn(remote().search(server(), home(), QStringLiteral("CAF\u00c9")));
    ASSERT_TRUE(cafe);
    EXPECT_EQ(namesOf(*cafe), (QStringList{morning}));
    // Two searches, one request each: neither was repeated.
    EXPECT_EQ(attempts(QStringLiteral("/dir/s")), 2);
}

TEST_F(FilesTest, AnAnswerOtherThan200GivesNothingAndIsLogged)
{
    // 204 is a success, but not a listing: once, logged with its number.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"status", 204}});
    // An absent result, not a list with no entries, so failure can be told from an empty folder.
    // Unlike the 503s in the retry test, this answer isn't asked for again, hence the single
    // attempt.
    EXPECT_FALSE(blockOn(remote().list(server(), home())));
    EXPECT_TRUE(waitForLog(QStringLiteral("204")));
    EXPECT_EQ(attempts(QStringLiteral("/dir/")), 1);

    // A malformed entry fails the whole listing: no partial list.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"status", 200},
              {"body", QJsonArray{QJsonObject{{"path", "/home/a"}, {"name", "a"}, {"is_dir", true}},
                                  QJsonObject{{"path", "/home/b"}, {"name", "b"}, {"is_dir", "false"}}}}});
    EXPECT_FALSE(blockOn(remote().list(server(), home())));
    // The first entry is well formed; the second has the string "false" where a boolean belongs.
    // The log has to name that field.
    EXPECT_TRUE(waitForLog(QStringLiteral("is_dir")));

    // A search answered with an object instead of a list.
    addFault({{"prefix", "/dir/s"}, {"status", 200}, {"body", QJsonObject{{"detail", "busy"}}}});
    EXPECT_FALSE(blockOn(remote().search(server(), home(), QStringLiteral("notes"))));
    EXPECT_TRUE(waitForLog(QStringLiteral("not a list")));
    EXPECT_TRUE(m_uncaught.isEmpty()) << m_uncaught.join(QLatin1Char('\n')).toStdString();
}

TEST_F(FilesTest, ListingAndSearchRetryAfterAnyFailureUpToTheirAttempts)
{
    // Listing: three attempts.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"status", 503}, {"count", 2}});
    // Two 503s use up the first two attempts and the third gets the real listing, so the call
    // succeeds with a count of 3.
    EXPECT_TRUE(blockOn(remote().list(server(), home())));
    EXPECT_EQ(attempts(QStringLiteral("/dir/")), 3);
    clearAttempts();
    // The count equals the attempt limit: every attempt fails, and no fault is left over to
    // disturb the calls that follow.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"status", 503}, {"count", 3}});
    EXPECT_FALSE(blockOn(remote().list(server(), home())));
    EXPECT_EQ(attempts(QStringLiteral("/dir/")), 3);

    // Search: two.
    clearAttempts();
    addFault({{"prefix", "/dir/s"}, {"status", 503}, {"count", 2}});
    EXPECT_FALSE(blockOn(remote().search(server(), home(), QStringLiteral("notes"))));
    EXPECT_EQ(attempts(QStringLiteral("/dir/s")), 2);

    // A listing that takes longer than its limit is given up and tried again.
    durations.dirListTimeout = std::chrono::milliseconds(300);
    clearAttempts();
    // Without a count the fault hits one request. The first attempt is held for 1000 ms against a
    // limit of 300 ms and given up; the second is answered at once, which makes 2.
    addFault({{"prefix", "/dir/"}, {"method", "POST"}, {"delayMs", 1000}});
    EXPECT_TRUE(blockOn(remote().list(server(), home())));
    EXPECT_EQ(attempts(QStringLiteral("/dir/")), 2);
}

TEST_F(FilesTest, CopyAndMoveOnTheServer)
{
    const QString notes = home() + QStringLiteral("/Documents/notes.txt");
    const QString target = home() + QStringLiteral("/Downloads");
    blockOn(remote().copy(server(), {notes}, target));
    EXPECT_TRUE(QFile::exists(local(target + QStringLiteral("/notes.txt"))));
    EXPECT_TRUE(QFile::exists(local(notes)));

    const QString budget = home() + QStringLiteral("/Documents/budget.csv");
    // One call moves a file and a folder together; the check on the .m3u file below shows that the
    // folder's contents came along.
    blockOn(remote().move(server(), {budget, home() + music + QLatin1Char('/') + reverie}, target));
    EXPECT_FALSE(QFile::exists(local(budget)));
    EXPECT_TRUE(QFile::exists(local(target + QStringLiteral("/budget.csv"))));
    EXPECT_TRUE(QFile::exists(local(target + QLatin1Char('/') + reverie + QStringLiteral("/\u66f2\u76ee.m3u"))));

    // A copy is sent once: neither a cut connection nor a refusal sends it again
    // (nor does the network stack on its own).
    clearAttempts();
    // Only one request is dropped, so a silent resend would succeed and no error would be thrown.
    // The exception and the count of 1 together rule that out.
    addFault({{"prefix", "/dir/copy"}, {"drop", true}, {"count", 1}});
    EXPECT_THROW(blockOn(remote().copy(server(), {notes}, home() + QStringLiteral("/Pictures"))), NetworkError);
    EXPECT_EQ(attempts(QStringLiteral("/dir/copy")), 1);
    addFault({{"prefix", "/dir/copy"}, {"status", 503}, {"count", 3}});
    clearAttempts();
    EXPECT_THROW(blockOn(remote().copy(server(), {notes}, target)), StatusError);
    EXPECT_EQ(attempts(QStringLiteral("/dir/copy")), 1);
    // One of the three 503s was used; this clears the remaining two from the portal.
    control("DELETE", QStringLiteral("/__control/servers/varnok-home/faults"));
}

TEST_F(FilesTest, ACopyThatOutlastsItsTimeLimitIsSentOnceAndStillDone)
{
    // The server answers only when the copy is done, after the client gave up.
    durations.copyTimeout = std::chrono::milliseconds(400);
    const QString notes = home() + QStringLiteral("/Documents/notes.txt");
    const QString target = home() + QStringLiteral("/Pictures");
    clearAttempts();
    // The answer comes after 1500 ms while the client waits 400 ms, so the copy is carried out
    // although its caller sees a timeout.
    addFault({{"prefix", "/dir/copy"}, {"lateAnswerMs", 1500}, {"count", 3}});
    // Caught by hand rather than with EXPECT_THROW because the error's details matter:
    // beforeSending() must be false, as the request had already gone out and repeating it could
    // copy twice.
    try {
        blockOn(remote().copy(server(), {notes}, target));
        ADD_FAILURE() << "the copy was taken as answered";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Timeout);
        EXPECT_FALSE(e.beforeSending());
    }
    // Longer than the 1500 ms delay, so the copy is finished and a repeated request would have
    // been counted before the checks run.
    spinFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(attempts(QStringLiteral("/dir/copy")), 1);
    EXPECT_TRUE(QFile::exists(local(target + QStringLiteral("/notes.txt"))));

    // The other writes the same: one request, however the answer fails.
    durations.fileWriteTimeout = std::chrono::milliseconds(400);
    const PortalFiles files(server());
    for (const QString &path : {QStringLiteral("/dir/mkdir"), QStringLiteral("/dir/rename"), QStringLiteral("/dir/remove")}) {
        clearAttempts();
        // Each path gets its own fault, held well past the 400 ms write limit. Only the number of
        // requests is checked, not whether the folder or file changed.
        addFault({{"prefix", path}, {"delayMs", 1500}, {"count", 3}});
        if (path.endsWith(QLatin1String("mkdir")))
            EXPECT_THROW(blockOn(files.mkdir(home() + QStringLiteral("/Slow"))), NetworkError);
        else if (path.endsWith(QLatin1String("rename")))
            EXPECT_THROW(blockOn(files.rename(target + QStringLiteral("/notes.txt"), QStringLiteral("n.txt"))), NetworkError);
        else
            EXPECT_THROW(blockOn(files.remove({target + QStringLiteral("/notes.txt")})), NetworkError);
        // Outlasts the 1500 ms delay, so a late resend still falls within this pass and its count.
        spinFor(std::chrono::milliseconds(2000));
        EXPECT_EQ(attempts(path), 1) << path.toStdString();
    }
    control("DELETE", QStringLiteral("/__control/servers/varnok-home/faults"));
}

TEST_F(FilesTest, AWriteRefusedBeforeSendingIsTriedAgain)
{
    // Nobody listens yet: the connection is refused, nothing was sent.
    durations.retryBase = std::chrono::milliseconds(150);
    peer().stop();
    clearAttempts();
    // Must be set before blockOn, whose waiting lets the timer fire. The server returns after 100
    // ms, while retryBase is 150 ms, so the first try is refused and a later one gets through.
    QTimer::singleShot(std::chrono::milliseconds(100), [this] { ASSERT_TRUE(peer().start()); });
    blockOn(PortalFiles(server()).mkdir(home() + QStringLiteral("/After a refusal")));
    EXPECT_TRUE(QFileInfo(local(home() + QStringLiteral("/After a refusal"))).isDir());
    // The refused try never reached the server, so only the successful one is counted.
    EXPECT_EQ(attempts(QStringLiteral("/dir/mkdir")), 1);
}

TEST_F(FilesTest, MkdirRenameRemoveAndSize)
{
    const PortalFiles files(server());
    const QString folder = home() + QStringLiteral("/Documents/\u65b0\u6587\u4ef6\u5939 2024");
    blockOn(files.mkdir(folder));
    EXPECT_TRUE(QFileInfo(local(folder)).isDir());
    // The folder exists now: the answer is a failure, with one attempt only.
    clearAttempts();
    // The status itself is checked: 409 says the folder is already there, which sets it apart from
    // other refusals.
    try {
        blockOn(files.mkdir(folder));
        ADD_FAILURE() << "a second mkdir succeeded";
    } catch (const StatusError &e) {
        EXPECT_EQ(e.status(), 409);
    }
    EXPECT_EQ(attempts(QStringLiteral("/dir/mkdir")), 1);

    // The first argument is a full path, the second a bare name: the folder stays in the same
    // parent.
    blockOn(files.rename(folder, QStringLiteral("Archive \u00e9t\u00e9")));
    EXPECT_FALSE(QFileInfo::exists(local(folder)));
    const QString renamed = home() + QStringLiteral("/Documents/Archive \u00e9t\u00e9");
    EXPECT_TRUE(QFileInfo(local(renamed)).isDir());

    writeFile(local(renamed + QStringLiteral("/a.bin")), pattern(1000));
    writeFile(local(renamed + QStringLiteral("/b.bin")), pattern(2345));
    // 1000 + 2345 bytes. The sizes differ, so the 2345 left after the removal also shows which
    // file went.
    EXPECT_EQ(blockOn(files.folderSize(renamed)), 3345);

    blockOn(files.remove({renamed + QStringLiteral("/a.bin")}));
    EXPECT_FALSE(QFile::exists(local(renamed + QStringLiteral("/a.bin"))));
    EXPECT_EQ(blockOn(files.folderSize(renamed)), 2345);

    // A refusal is not "done": the rows would vanish for files still there.
    clearAttempts();
    EXPECT_THROW(blockOn(files.remove({home() + QStringLiteral("/no-such-file")})), StatusError);
    EXPECT_EQ(attempts(QStringLiteral("/dir/remove")), 1);
    // A failed rename is not sent again either.
    clearAttempts();
    // Just one failure is set up, so a second request would reach the portal and create c.bin; its
    // absence backs up the attempt count.
    addFault({{"prefix", "/dir/rename"}, {"status", 500}, {"count", 1}});
    EXPECT_THROW(blockOn(files.rename(renamed + QStringLiteral("/b.bin"), QStringLiteral("c.bin"))), StatusError);
    EXPECT_FALSE(QFile::exists(local(renamed + QStringLiteral("/c.bin"))));
    EXPECT_EQ(attempts(QStringLiteral("/dir/rename")), 1);
}

TEST_F(FilesTest, PicturesComeAsThumbnailsOrWhole)
{
    const PortalFiles files(server());
    const QString picture = home() + QStringLiteral("/Pictures/sunrise.jpg");
    const QImage thumb = QImage::fromData(blockOn(files.thumbnail(picture)));
    // Bytes that don't decode give a null image of size 0x0, so this also proves that a readable
    // picture came.
    EXPECT_EQ(thumb.size(), QSize(45, 90));
    EXPECT_EQ(blockOn(files.fileBytes(picture)), readFile(local(picture)));
    // Not a picture: one attempt, and the refusal reaches the caller.
    clearAttempts();
    EXPECT_THROW(blockOn(files.thumbnail(home() + QStringLiteral("/Documents/notes.txt"))), StatusError);
    // Thumbnails are requested under /dir/file, the path counted here.
    EXPECT_EQ(attempts(QStringLiteral("/dir/file")), 1);
}

TEST_F(FilesTest, ARefusedTokenFailsEveryCallAndNoTokenIsLogged)
{
    // Kept before the token is revoked, to search the log for it at the end.
    const QString token = *server()->portalHttpToken;
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-home/tokens/revoke")).status, 200);
    // The same 401 surfaces in two ways: listing turns it into an absent result and a log line,
    // while the PortalFiles calls below throw StatusError.
    EXPECT_FALSE(blockOn(remote().list(server(), home())));
    EXPECT_TRUE(waitForLog(QStringLiteral("401")));
    try {
        blockOn(PortalFiles(server()).mkdir(home() + QStringLiteral("/x")));
        ADD_FAILURE() << "mkdir succeeded without a valid token";
    } catch (const StatusError &e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_THROW(blockOn(PortalFiles(server()).folderSize(home())), StatusError);
    // Comes last so that the lines logged by all the failed calls above are searched too.
    for (const QString &line : loggedLines())
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
}
