// Where downloads land, and what is swept away at start.

#include "services/download_folder.h"
#include "services/local_db/server.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
void touch(const QString &path, const QDateTime &modified)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.flush(); // a later flush would make the time now again
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}
} // namespace

TEST(DownloadFolder, PlainFileNamesStayInsideTheFolder)
{
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("/home/u/report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("C:\\Users\\u\\report.pdf"), QStringLiteral("report.pdf")},
        {QStringLiteral("a/b\\c.txt"), QStringLiteral("c.txt")},
        {QStringLiteral(".."), QStringLiteral("download")},
        {QStringLiteral("/x/."), QStringLiteral("download")},
        {QStringLiteral("/x/"), QStringLiteral("download")},
        {QStringLiteral("line\nbreak.txt"), QStringLiteral("line_break.txt")},
        {QStringLiteral("\u591c\u66f2 caf\u00e9.txt"), QStringLiteral("\u591c\u66f2 caf\u00e9.txt")},
    };
    for (const auto &[name, expected] : cases)
        EXPECT_EQ(DownloadFolder::plainFileName(name), expected) << name.toStdString();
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
    odd.supabaseId = QStringLiteral("../../etc");

    const QString a = folder.fileFor(one, QStringLiteral("/home/u/notes.txt"), QStringLiteral("notes.txt"));
    const QString b = folder.fileFor(two, QStringLiteral("/home/u/notes.txt"), QStringLiteral("notes.txt"));
    const QString c = folder.fileFor(one, QStringLiteral("/home/public/notes.txt"), QStringLiteral("notes.txt"));
    const QString d = folder.fileFor(odd, QStringLiteral("/notes.txt"), QStringLiteral("../notes.txt"));
    EXPECT_EQ(QSet<QString>({a, b, c, d}).size(), 4);
    for (const QString &path : {a, b, c, d}) {
        EXPECT_TRUE(QDir::cleanPath(path).startsWith(folder.root() + QLatin1Char('/'))) << path.toStdString();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("notes.txt"));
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
    const QDateTime now = QDateTime::currentDateTime();
    const QString old = folder.root() + QStringLiteral("/s1/aaaa/old.bin");
    const QString recent = folder.root() + QStringLiteral("/s1/bbbb/recent.bin");
    const QString edge = folder.root() + QStringLiteral("/s2/cccc/six-days.bin");
    touch(old, now.addDays(-8));
    touch(recent, now.addSecs(-60));
    touch(edge, now.addDays(-6));
    const QString outside = tmp.path() + QStringLiteral("/not-ours.bin");
    touch(outside, now.addDays(-30));
    // A folder just made for a download still under way (another process of
    // the same user may sweep meanwhile).
    const QString fresh = QFileInfo(folder.fileFor(Server{}, QStringLiteral("/home/u/big.iso"), QStringLiteral("big.iso"))).path();

    EXPECT_EQ(folder.removeOlderThan(), 1);
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QDir(folder.root() + QStringLiteral("/s1/aaaa")).exists()); // emptied folders go too
    EXPECT_TRUE(QFile::exists(recent));
    EXPECT_TRUE(QFile::exists(edge));
    EXPECT_TRUE(QFile::exists(outside)); // only our own folder is swept
    EXPECT_TRUE(QDir(fresh).exists());
    // A folder that was never made is nothing to sweep.
    EXPECT_EQ(DownloadFolder(tmp.path() + QStringLiteral("/none")).removeOlderThan(), 0);
}
