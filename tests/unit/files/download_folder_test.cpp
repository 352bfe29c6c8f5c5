// Where downloads land, and what is swept away at start.

#include "services/download_folder.h"
#include "services/local_db/server.h"
#include "utilities/errors.h"
#include "utilities/local_file_name.h"
#include "utilities/own_files.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// Creates a one-byte file with the given modification time, along with the folders above it. Tests
// below rely on that one byte: a size still at 1 shows that nobody wrote to the file. A failed
// ASSERT leaves only this function, not the test that called it.
void touch(const QString &path, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush(); // a later flush would make the time now again
    // The time is set last, since writing to the file would change it again.
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}
} // namespace

TEST(LocalFileName, EveryServerNameBecomesOneFileOfTheFolderOrNone)
{
    // No expected value means that the name is refused and the caller has to deal with it; no
    // substitute name is made up.
    struct Case {
        QString given;
        std::optional<QString> expected;
    };
    // Several rules meet in some names, and their order shows in the results. "a/CON" is first cut
    // to its last segment and then found to be reserved. "aux." loses its dot and only then gets
    // the underscore. "/x/" ends in an empty segment and is refused instead of falling back to
    // "x". A colon is replaced and not cut off, so "C:evil.txt" keeps both parts. COM10 passes
    // because only a single digit after COM makes a device name.
    const QList<Case> cases{
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("\u591c\u66f2 caf\u00e9.txt"), QStringLiteral("\u591c\u66f2 caf\u00e9.txt")},
        // Separators: only the last segment.
        {QStringLiteral("/home/u/report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("C:\\Users\\u\\report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("a/b\\c.txt"), QStringLiteral("c.txt")},
        // Control characters, C0 and C1.
        {QStringLiteral("line\nbreak.txt"), QStringLiteral("line_break.txt")},
        {QStringLiteral("bell\u0007\u0085.txt"), QStringLiteral("bell__.txt")},
        // Marks that reorder what is shown go: the extension is the real one.
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoicefdp.exe")},
        {QStringLiteral("\u2066a\u2067b\u2068c\u2069\u202A\u202B\u202C\u202D\u200E\u200F.txt"), QStringLiteral("abc.txt")},
        // Alternate data streams.
        {QStringLiteral("notes.txt:hidden"), QStringLiteral("notes.txt_hidden")},
        {QStringLiteral("C:evil.txt"), QStringLiteral("C_evil.txt")},
        // Trailing dots and spaces, which Windows drops.
        {QStringLiteral("report.pdf. . "), QStringLiteral("report.pdf")},
        {QStringLiteral("name "), QStringLiteral("name")},
        // Reserved device names, with or without an extension, in any case.
        {QStringLiteral("CON"), QStringLiteral("_CON")},
        {QStringLiteral("nul.txt"), QStringLiteral("_nul.txt")},
        {QStringLiteral("Com1.tar.gz"), QStringLiteral("_Com1.tar.gz")},
        {QStringLiteral("LPT9"), QStringLiteral("_LPT9")},
        {QStringLiteral("aux."), QStringLiteral("_aux")},
        {QStringLiteral("COM\u00B9.log"), QStringLiteral("_COM\u00B9.log")},
        {QStringLiteral("console.txt"), QStringLiteral("console.txt")},
        {QStringLiteral("COM10"), QStringLiteral("COM10")},
        {QStringLiteral("a/CON"), QStringLiteral("_CON")},
        // Nothing left: refused.
        {QString(), std::nullopt},
        {QStringLiteral(".."), std::nullopt},
        {QStringLiteral("/x/."), std::nullopt},
        {QStringLiteral("/x/"), std::nullopt},
        {QStringLiteral("..."), std::nullopt},
        {QStringLiteral(" . "), std::nullopt},
        {QStringLiteral("\u202E\u200F"), std::nullopt},
        // A leading dot is a hidden name, kept.
        {QStringLiteral(".bashrc"), QStringLiteral(".bashrc")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(localFileName(c.given), c.expected) << c.given.toStdString();
}

TEST(LocalFileName, NumberedNamesGoBeforeTheExtension)
{
    // The last dot marks the extension, so only ".gz" is split off from "archive.tar.gz". A dot at
    // the very start does not count, otherwise ".bashrc" would become " (1).bashrc".
    const QList<std::tuple<QString, int, QString>> cases{
        {QStringLiteral("report.pdf"), 1, QStringLiteral("report (1).pdf")},
        {QStringLiteral("archive.tar.gz"), 2, QStringLiteral("archive.tar (2).gz")},
        {QStringLiteral("notes"), 3, QStringLiteral("notes (3)")},
        {QStringLiteral(".bashrc"), 1, QStringLiteral(".bashrc (1)")},
    };
    for (const auto &[name, n, expected] : cases)
        EXPECT_EQ(numberedFileName(name, n), expected) << name.toStdString();
}

TEST(LocalFileName, SavingNeverOverwritesNorFollowsALink)
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("profile"));
    touch(outside, QDateTime::currentDateTime());
    // The plain name and number 1 are taken by ordinary files, and numbers 2 and 3 by links.
    for (const char *taken : {"report.pdf", "report (1).pdf"})
        touch(dir.filePath(QLatin1String(taken)), QDateTime::currentDateTime());
    // The first link leads to an existing file, which could be overwritten through it. The second
    // leads nowhere, so a check that follows links would call the name free, and creating the file
    // would then make "none" in the other folder.
    ASSERT_TRUE(QFile::link(outside, dir.filePath(QStringLiteral("report (2).pdf"))));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("report (3).pdf")))); // dangling

    QString why;
    // The plain name and the numbers 1 to 3 are passed over, links included, so the first free one
    // is 4.
    EXPECT_EQ(createNumberedFile(dir.path(), QStringLiteral("report.pdf"), &why), dir.filePath(QStringLiteral("report (4).pdf"))) << why.toStdString();
    // The same request now gives 5, because the call before did not just choose a name but created
    // the file.
    EXPECT_EQ(createNumberedFile(dir.path(), QStringLiteral("report.pdf"), &why), dir.filePath(QStringLiteral("report (5).pdf")));
    EXPECT_EQ(createNumberedFile(dir.path(), QStringLiteral("other.txt"), &why), dir.filePath(QStringLiteral("other.txt")));
    // Still the one byte that touch wrote, so nothing was written through the link or emptied by
    // it.
    EXPECT_EQ(QFileInfo(outside).size(), 1);
    EXPECT_FALSE(QFile::exists(elsewhere.filePath(QStringLiteral("none"))));
    EXPECT_EQ(QFileInfo(dir.filePath(QStringLiteral("report.pdf"))).size(), 1);
    // A folder that is not there is an error, not an endless search.
    EXPECT_TRUE(createNumberedFile(dir.filePath(QStringLiteral("gone")), QStringLiteral("a.txt"), &why).isEmpty());
    // An empty path tells the caller of the failure, and the reason is in the text passed by
    // pointer.
    EXPECT_FALSE(why.isEmpty());
}

TEST(DownloadFolder, SameNamesOfTwoServersOrFoldersNeverShareAFile)
{
    QTemporaryDir tmp;
    const DownloadFolder folder(tmp.path());
    Server one;
    one.supabaseId = QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-000000000011");
    Server two;
    two.supabaseId = QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-000000000012");
    Server odd;
    // A server's id becomes part of the local path, so one that climbs upwards must not lead out
    // of the root.
    odd.supabaseId = QStringLiteral("../../etc");

    // The first two differ only in the server and the first and third only in the remote folder.
    // Each difference alone has to give another place.
    const QString a = folder.fileFor(one, QStringLiteral("/home/u/notes.txt"), QStringLiteral("notes.txt"));
    const QString b = folder.fileFor(two, QStringLiteral("/home/u/notes.txt"), QStringLiteral("notes.txt"));
    const QString c = folder.fileFor(one, QStringLiteral("/home/public/notes.txt"), QStringLiteral("notes.txt"));
    const QString d = folder.fileFor(odd, QStringLiteral("/notes.txt"), QStringLiteral("../notes.txt"));
    // A set drops duplicates, so a size of 4 proves that the paths all differ.
    EXPECT_EQ(QSet<QString>({a, b, c, d}).size(), 4);
    for (const QString &path : {a, b, c, d}) {
        // cleanPath resolves any ".." first, as an unresolved path could begin with the root and
        // still lead out of it. The slash at the end keeps out a neighbour whose name merely
        // starts like the root's.
        EXPECT_TRUE(QDir::cleanPath(path).startsWith(folder.root() + QLatin1Char('/'))) << path.toStdString();
        // The folder tells the files apart, so the name the user sees stays as it was. For the
        // last path "../notes.txt" was reduced to its final segment.
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("notes.txt"));
        // fileFor makes the folder itself, so a download can open its file at once.
        EXPECT_TRUE(QFileInfo(path).dir().exists());
    }
    EXPECT_TRUE(folder.root().startsWith(tmp.path() + QLatin1Char('/'))); // not the temporary directory's root
    // The same remote file comes back to the same place.
    EXPECT_EQ(folder.fileFor(one, QStringLiteral("/home/u/notes.txt"), QStringLiteral("notes.txt")), a);
}

TEST(DownloadFolder, FilesOlderThanSevenDaysGoAtStart)
{
    QTemporaryDir tmp;
    const DownloadFolder folder(tmp.path());
    // Taken once, so that all ages below are counted from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    const QString old = folder.root() + QStringLiteral("/s1/aaaa/old.bin");
    const QString recent = folder.root() + QStringLiteral("/s1/bbbb/recent.bin");
    const QString edge = folder.root() + QStringLiteral("/s2/cccc/six-days.bin");
    // Eight days is past the limit of seven and six days is within it. The file of 30 days lies
    // beside the root, where age must not matter.
    touch(old, now.addDays(-8));
    touch(recent, now.addSecs(-60));
    touch(edge, now.addDays(-6));
    const QString outside = tmp.path() + QStringLiteral("/not-ours.bin");
    touch(outside, now.addDays(-30));
    // A folder just made for a download still under way (another process of
    // the same user may sweep meanwhile).
    const QString fresh = QFileInfo(folder.fileFor(Server{}, QStringLiteral("/home/u/big.iso"), QStringLiteral("big.iso"))).path();

    // The result counts files only: the folder of the old file disappears too, but the number
    // stays 1.
    EXPECT_EQ(folder.removeOlderThan(), 1);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QDir(folder.root() + QStringLiteral("/s1/aaaa")).exists()); // emptied folders go too
    EXPECT_TRUE(QFile::exists(recent));
    EXPECT_TRUE(QFile::exists(edge));
    EXPECT_TRUE(QFile::exists(outside)); // only our own folder is swept
    // This folder is as empty as the one just removed, but it is new. Removing it would pull the
    // place away from a download that has not created its file yet.
    EXPECT_TRUE(QDir(fresh).exists());
    // A folder that was never made is nothing to sweep.
    EXPECT_EQ(DownloadFolder(tmp.path() + QStringLiteral("/none")).removeOlderThan(), 0);
}

namespace {
mode_t modeOf(const QString &path)
{
    // lstat looks at a link itself and not at its target. The mask keeps the permission bits with
    // setuid, setgid and sticky, and drops the file type. A path that cannot be read gives 0,
    // which does not match the 0700 expected below.
    struct stat st {};
    return lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
} // namespace

TEST(DownloadFolder, FoldersAreTheUsersOwnAndClosedToOthers)
{
    QTemporaryDir tmp;
    const DownloadFolder folder(tmp.path());
    Server server;
    server.supabaseId = QStringLiteral("s1");
    const QString file = folder.fileFor(server, QStringLiteral("/home/u/a.txt"), QStringLiteral("a.txt"));
    // Climbs from the file's own folder up to and including the root, and stops at the first
    // parent outside it. Every level has to be closed, not just the last one.
    for (QString dir = QFileInfo(file).path(); dir.startsWith(folder.root()); dir = QFileInfo(dir).path())
        EXPECT_EQ(modeOf(dir), 0700u) << dir.toStdString();
    // A folder made open by someone (or an older version) is closed again.
    ASSERT_EQ(chmod(QFile::encodeName(folder.root()).constData(), 0755), 0);
    // check() does more than look: it sets the mode back to 0700, and an empty text means that the
    // folder can be used.
    EXPECT_TRUE(folder.check().isEmpty());
    EXPECT_EQ(modeOf(folder.root()), 0700u);
    // A server's name that leaves nothing is refused, not guessed.
    EXPECT_THROW(folder.fileFor(server, QStringLiteral("/home/u/.."), QStringLiteral("..")), ArgumentError);
}

TEST(DownloadFolder, APlantedLinkIsNeitherWrittenThroughNorSwept)
{
    QTemporaryDir tmp;
    QTemporaryDir victim; // the user's files elsewhere
    const QString precious = victim.filePath(QStringLiteral("old.txt"));
    // Old enough to be swept, so it would be gone if the sweep went through the link.
    touch(precious, QDateTime::currentDateTime().addDays(-30));
    const DownloadFolder folder(tmp.path());
    // The link takes the root's place before anything exists there. This works only because
    // constructing a DownloadFolder makes no folder yet.
    ASSERT_TRUE(QFile::link(victim.path(), folder.root()));

    // The text is not empty, so the root is refused. fileFor throws for the same state, while the
    // sweep just does nothing and reports 0.
    EXPECT_FALSE(folder.check().isEmpty());
    EXPECT_THROW(folder.fileFor(Server{}, QStringLiteral("/a.txt"), QStringLiteral("a.txt")), StateError);
    EXPECT_EQ(folder.removeOlderThan(), 0);
    EXPECT_TRUE(QFile::exists(precious));
    EXPECT_EQ(QDir(victim.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 1); // nothing was made there

    // Inside our own folder, a link is swept as a link: what it points to stays.
    QTemporaryDir tmp2;
    const DownloadFolder own(tmp2.path());
    // This call also makes the root, which the links below need as their parent folder.
    ASSERT_TRUE(own.check().isEmpty());
    // "s1" sits where a server's folder would be, so a sweep that entered it as a folder would
    // reach the old file behind it.
    ASSERT_TRUE(QFile::link(victim.path(), own.root() + QStringLiteral("/s1")));
    ASSERT_TRUE(QFile::link(precious, own.root() + QStringLiteral("/file-link")));
    own.removeOlderThan();
    EXPECT_TRUE(QFile::exists(precious));
    // The link itself is gone although it was made only a moment ago, while its target was left
    // alone.
    EXPECT_FALSE(QFileInfo(own.root() + QStringLiteral("/s1")).isSymLink());
}

TEST(DownloadFolder, AFolderOfAnotherUserIsRefused)
{
    QTemporaryDir tmp;
    const DownloadFolder folder(tmp.path());
    ASSERT_TRUE(QDir().mkpath(folder.root()));
    const QString planted = folder.root() + QStringLiteral("/old.bin");
    // The file is planted while the folder still belongs to the test's user, and it is old enough
    // that a sweep would take it.
    touch(planted, QDateTime::currentDateTime().addDays(-30));
    // Read before the change of owner, to be compared at the end.
    const mode_t before = modeOf(folder.root());
    // Giving a folder away needs special rights, so an ordinary run of the tests ends here as
    // skipped, not as failed.
    if (chown(QFile::encodeName(folder.root()).constData(), 65534, 65534) != 0)
        GTEST_SKIP() << "only root can give a folder to another user here";
    const QString why = folder.check();
    EXPECT_TRUE(why.contains(QStringLiteral("another user"))) << why.toStdString();
    // Written out instead of EXPECT_THROW so that the text can be checked too: the reason found by
    // check() has to reach the caller of fileFor.
    try {
        folder.fileFor(Server{}, QStringLiteral("/a.txt"), QStringLiteral("a.txt"));
        ADD_FAILURE() << "a folder of another user was taken";
    } catch (const StateError &e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("another user"))) << e.what();
    }
    EXPECT_EQ(folder.removeOlderThan(), 0);
    EXPECT_TRUE(QFile::exists(planted));
    // For the user's own folder check() would set the mode to 0700. Here it has to stop at the
    // owner, before it changes anything.
    EXPECT_EQ(modeOf(folder.root()), before); // another user's folder is not changed either
}
