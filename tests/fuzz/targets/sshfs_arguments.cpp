// An SSHFS path and an account name into the sshfs command line: nothing from
// outside may start a new option or add one to an option list.
#include "fuzz_support.h"

#include "platform/linux_drive_mapper.h"
#include "platform/sshfs_remote.h"
#include "utilities/errors.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QList<QByteArray> fields = fuzzFields(data, size, 3);
    const QString login = QString::fromUtf8(fields[0]);
    const QString alias = QString::fromUtf8(fields[1]);
    const QString path = QString::fromUtf8(fields[2]);
    const auto remote = SshfsRemote::parse(path);
    if (!remote)
        return 0;
    static const LinuxDriveMapper mapper(LinuxDriveMapper::Options{.dataDirectory = fuzzScratchFolder()});
    const QString point = fuzzScratchFolder() + QStringLiteral("/mounts/a");
    QStringList arguments;
    try {
        arguments = mapper.sshfsArguments(*remote, login, point, true, alias.isEmpty() ? std::nullopt : std::optional<QString>(alias));
    } catch (const ArgumentError &) {
        return 0;
    }
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    FUZZ_CHECK(end >= 0 && end == arguments.size() - 3, arguments.join(QLatin1Char(' ')));
    for (qsizetype i = 0; i < end; ++i) {
        const QString &a = arguments[i];
        if (i > 0 && (arguments[i - 1] == QLatin1String("-o") || arguments[i - 1] == QLatin1String("-p"))) {
            FUZZ_CHECK(!a.startsWith(QLatin1Char('-')), a);
            // An option list splits at commas that no backslash escapes.
            for (qsizetype c = a.indexOf(QLatin1Char(',')); c >= 0; c = a.indexOf(QLatin1Char(','), c + 1)) {
                qsizetype slashes = 0;
                while (c - 1 - slashes >= 0 && a[c - 1 - slashes] == QLatin1Char('\\'))
                    ++slashes;
                FUZZ_CHECK(slashes % 2 == 1, QStringLiteral("a second option in ") + a);
            }
            continue;
        }
        FUZZ_CHECK(a == QLatin1String("-f") || a == QLatin1String("-o") || a == QLatin1String("-p"), QStringLiteral("an option from outside: ") + a);
    }
    // ssh takes the source's "user@host" as its own argument: it must not read as an option.
    const QString source = arguments[end + 1];
    FUZZ_CHECK(!source.startsWith(QLatin1Char('-')), source);
    // "user@host" ends at the first colon, or after the brackets of an IPv6 host (the path may hold either).
    const qsizetype colon = source.indexOf(QLatin1Char(':'));
    const qsizetype bracket = source.indexOf(QLatin1Char('['));
    const qsizetype hostEnd = bracket >= 0 && bracket < colon ? source.indexOf(QLatin1String("]:"), bracket) + 1 : colon;
    for (const QChar c : source.left(hostEnd))
        FUZZ_CHECK(!c.isSpace() && c.unicode() >= 0x20 && c.unicode() != 0x7f, QStringLiteral("a blank or control character in ") + source);
    return 0;
}
