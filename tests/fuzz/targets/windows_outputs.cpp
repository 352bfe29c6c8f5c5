// What "fsutil fsinfo drives" and "net use" print (any code page: read as local 8-bit).
#include "fuzz_support.h"

#include "platform/windows_drive_mapper.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    // The output comes last because the last field keeps its zero bytes; the path ends at the
    // first one.
    const QList<QByteArray> fields = fuzzFields(data, size, 2);
    const QString path = QString::fromUtf8(fields[0]);
    const QString output = QString::fromLocal8Bit(fields[1]);

    const QString used = WindowsDriveMapper::usedDriveLetters(output);
    const auto free = WindowsDriveMapper::highestFreeDrive(used);
    // No free drive is an accepted answer. One that is offered looks like "Z:", and its size is
    // checked first so that at(0) has a character to read.
    if (free) {
        FUZZ_CHECK(free->size() == 2 && free->endsWith(QLatin1Char(':')), *free);
        FUZZ_CHECK(QLatin1String(WindowsDriveMapper::driveLetters).contains(free->at(0)), *free);
        FUZZ_CHECK(!used.contains(free->at(0)), QStringLiteral("a letter in use offered"));
    }
    if (const auto drive = WindowsDriveMapper::parseNetUse(output, path))
        FUZZ_CHECK(output.contains(*drive), QStringLiteral("a drive the output does not name"));
    // The key of an empty path is the prefix alone, so its length marks where the path's own part
    // begins; a backslash after that would open another level.
    static const qsizetype keyPrefix = WindowsDriveMapper::mountPointsKey(QString()).size();
    FUZZ_CHECK(!WindowsDriveMapper::mountPointsKey(path).mid(keyPrefix).contains(QLatin1Char('\\')),
               QStringLiteral("a path that adds registry levels"));
    return 0;
}
