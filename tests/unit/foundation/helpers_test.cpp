/*
 * Pins down the exact results of small helpers: text formatting, validation, type lookup, moving
 * files and loading libraries at run time. The formatting and validation tests are tables of input
 * and expected output, where the rows at the limits matter most. The file and library tests work
 * on real temporary folders and real shared libraries. Coroutines are run to their end with
 * blockOn, which hands back their result or rethrows their exception.
 */
#include "utilities/file_type.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/library_loader.h"
#include "services/ssh/libssh_api.h"
#include "utilities/path_ops.h"
#include "utilities/validators.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>
#include "fixtures/test_namespaces.h"

// Units step by 1000, yet exactly 1000 still prints as bytes and 1001 is the first KB. The unit is
// chosen before rounding, so 999'999 gives 1000.0 KB rather than 1.0 MB. With no decimals 1.5 MB
// rounds up to 2 MB, and the largest qint64, about 9.22e18, still fits as 9.2 EB.
TEST(FormatBytes, Table)
{
    struct Case {
        qint64 bytes;
        int decimals;
        const char *expected;
    } cases[] = {
        {0, 1, "0 B"},
        {1000, 1, "1000 B"},
        {-5, 1, "-5 B"},
        {1001, 1, "1.0 KB"},
        {999'999, 1, "1000.0 KB"},
        {1'000'000, 1, "1.0 MB"},
        {1'500'000, 0, "2 MB"},
        {1'234'567'890, 2, "1.23 GB"},
        {std::numeric_limits<qint64>::max(), 1, "9.2 EB"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Formatter::formatBytes(c.bytes, c.decimals).toStdString(), c.expected) << c.bytes;
}

TEST(FormatDuration, UsesLocalisedUnits)
{
    // Puts each key in angle brackets, so the expected strings show which parts were looked up and
    // which are literal, such as the space before the minute unit.
    const Localize tr = [](const QString &key) { return QStringLiteral("<") + key + QStringLiteral(">"); };
    EXPECT_EQ(Formatter::formatDuration(std::nullopt, tr), QString());
    EXPECT_EQ(Formatter::formatDuration(-1, tr), QStringLiteral("--"));
    EXPECT_EQ(Formatter::formatDuration(-0.5, tr), QStringLiteral("<less-than-1-minute>")); // truncates to 0
    EXPECT_EQ(Formatter::formatDuration(59.9, tr), QStringLiteral("<less-than-1-minute>"));
    EXPECT_EQ(Formatter::formatDuration(3599, tr), QStringLiteral("59 <minute>"));
    EXPECT_EQ(Formatter::formatDuration(3600, tr), QStringLiteral("1<hour>"));
    EXPECT_EQ(Formatter::formatDuration(86400 + 3600, tr), QStringLiteral("1<day>1<hour>"));
    // 172800 + 3540 seconds: once there is a day the left-over 59 minutes are dropped, and an hour
    // count of zero is not printed either.
    EXPECT_EQ(Formatter::formatDuration(2 * 86400 + 59 * 60, tr), QStringLiteral("2<day>"));
}

TEST(MaskEmail, Table)
{
    // Up to four characters before the "@" stay whole in front of the stars; from five on only the
    // first two and last two remain, so "abcde" hides just the "c". There are four stars whatever
    // the length, so they do not give it away. Text without an "@" comes back unchanged.
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"no-at-sign", "no-at-sign"},
        {"a@x.com", "a****@x.com"},
        {"abc@x.com", "abc****@x.com"},
        {"abcd@x.com", "abcd****@x.com"},
        {"abcde@x.com", "ab****de@x.com"},
        {"abcdefg@x.com", "ab****fg@x.com"},
        {"ab@cd@x.com", "ab****cd@x.com"}, // split at the last "@"
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(maskEmail(QString::fromUtf8(in)).toStdString(), out) << in;
}

TEST(EmailValidator, Table)
{
    // The first message asks for an address and is given when nothing but blanks was typed; the
    // second asks for a valid one. No value means the input is accepted.
    const QString required = QStringLiteral("请输入邮箱地址");
    const QString invalid = QStringLiteral("请输入有效邮箱地址");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {QString(), required},
        {QStringLiteral("   "), required},
        {QStringLiteral("user@example.com"), std::nullopt},
        {QStringLiteral("first.last+tag@example.org"), std::nullopt},
        {QStringLiteral("a,b-c@host.io"), std::nullopt}, // the class holds the range + to /
        {QStringLiteral("user@localhost"), invalid},   // no dot in the host part
        {QStringLiteral("user@example.com123 trailing"), std::nullopt}, // anchored at the start only
        {QStringLiteral(" user@example.com"), invalid},  // untrimmed value is searched
        {QStringLiteral("us er@example.com"), invalid},
        {QStringLiteral("@example.com"), invalid},
    };
    for (const auto &[value, expected] : cases)
        EXPECT_EQ(Validators::emailValidator(value), expected) << value.toStdString();
}

// Case is not folded, and an absent, empty or unknown type falls back to other. The loop at the
// end fails as soon as one type string appears in two lists, since the lookup can return only one
// of them.
TEST(FileTypes, LookupIsExactAndOrdered)
{
    EXPECT_EQ(getFileType(QStringLiteral("image/jpeg")), FileType::picture);
    EXPECT_EQ(getFileType(QStringLiteral("IMAGE/JPEG")), FileType::other);
    EXPECT_EQ(getFileType(QString()), FileType::other);
    EXPECT_EQ(getFileType(std::nullopt), FileType::other);
    EXPECT_EQ(getFileType(QStringLiteral("application/octet-stream")), FileType::iso);
    EXPECT_EQ(getFileType(QStringLiteral("application/x-ole-storage")), FileType::ppt);
    EXPECT_EQ(getFileType(QStringLiteral("text/vnd.trolltech.linguist")), FileType::video);
    EXPECT_EQ(getFileType(QStringLiteral("application/x-empty")), FileType::empty);
    EXPECT_EQ(getFileType(QStringLiteral("text/html")), FileType::other);
    EXPECT_EQ(fileTypeToString(FileType::zip), QStringLiteral("FileType.zip"));
    // Every listed type maps back to its own value: no list shadows a later one.
    for (FileType t : allFileTypes())
        for (const QString &mime : fileTypeMimeTypes(t))
            EXPECT_EQ(getFileType(mime), t) << mime.toStdString();
}

namespace {
// ASSERT_TRUE returns from the function it stands in, so this helper must be void; when it fails,
// only the helper ends and the calling test goes on. The destructor closes the file, which flushes
// the content before anyone reads it.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}
// A file that cannot be opened reads as empty, so compare with content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(MoveFile, RenamesWithinAFolderAndReplacesTheTarget)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("a.bin"));
    const QString to = dir.filePath(QStringLiteral("b.bin"));
    writeFile(from, "new");
    writeFile(to, "old");
    // The target exists on purpose: QFile::rename refuses to overwrite a file, so a move resting
    // on that alone would fail here.
    EXPECT_EQ(blockOn(moveFile(from, to)), to);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(readFile(to), QByteArray("new"));
}

TEST(MoveFile, CopiesAcrossFileSystems)
{
    QTemporaryDir dir;
    const QString shm = QStringLiteral("/dev/shm");
    // On one and the same device a plain rename would succeed and the copying path would go
    // untested, so the test skips itself instead of passing for the wrong reason.
    if (!QDir(shm).exists() || QStorageInfo(shm).device() == QStorageInfo(dir.path()).device())
        GTEST_SKIP() << "no second file system to move across";
    QTemporaryDir other(shm + QStringLiteral("/varnok-XXXXXX"));
    const QString from = dir.filePath(QStringLiteral("a.bin"));
    const QString to = other.filePath(QStringLiteral("a.bin"));
    writeFile(from, QByteArray(100000, 'x'));
    EXPECT_EQ(blockOn(moveFile(from, to)), to);
    EXPECT_FALSE(QFile::exists(from));
    EXPECT_EQ(readFile(to).size(), 100000);
}

TEST(MoveFile, MissingSourceFails)
{
    QTemporaryDir dir;
    EXPECT_ANY_THROW(blockOn(moveFile(dir.filePath(QStringLiteral("none")), dir.filePath(QStringLiteral("x")))));
}

TEST(LibraryLoader, AMissingLibraryOrFunctionFailsTheLoadAndSaysWhich)
{
    LibraryLoader missing(QStringLiteral("varnok-no-such-library"), 1);
    const char *(*function)() = nullptr;
    // A failed load is recorded, not thrown: resolve() may still be called, leaves the pointer
    // null, and the caller asks ok() once at the end.
    missing.resolve("zlibVersion", function);
    EXPECT_FALSE(missing.ok());
    EXPECT_TRUE(missing.errorString().contains(QLatin1String("varnok-no-such-library"))) << qPrintable(missing.errorString());
    EXPECT_EQ(function, nullptr);

    LibraryLoader zlib(QStringLiteral("z"), 1);
    zlib.resolve("zlibVersion", function);
    ASSERT_TRUE(zlib.ok()) << qPrintable(zlib.errorString());
    ASSERT_NE(function, nullptr);
    // Calling through the pointer proves that it is the real function; zlib's version text begins
    // with its major version.
    EXPECT_EQ(function()[0], '1');
    const char *(*absent)() = nullptr;
    // One absent function spoils the whole loader, even though zlibVersion was resolved before it.
    zlib.resolve("varnok_not_in_zlib", absent);
    EXPECT_FALSE(zlib.ok());
    EXPECT_TRUE(zlib.errorString().contains(QLatin1String("varnok_not_in_zlib"))) << qPrintable(zlib.errorString());
}

// This test program does not link libssh: the session is made by the library opened now.
TEST(LibraryLoader, LibsshOpenedOnFirstUseMakesSessions)
{
    QString why;
    const LibSsh *ssh = libSsh(&why);
    ASSERT_NE(ssh, nullptr) << qPrintable(why);
    ssh_session session = ssh->ssh_new();
    ASSERT_NE(session, nullptr);
    ssh->ssh_free(session);
    // A second call returns the same table, and the argument for the reason may be left out.
    EXPECT_EQ(libSsh(), ssh);
}
