/*
 * Makes one usable local file name out of a name given by a server, and numbered variants of a
 * name that is taken. The order of steps matters: the path is cut off first, then characters are
 * filtered, then the end is trimmed, and only the final result is compared with the device names.
 */
#include "utilities/local_file_name.h"

#include <QStringList>

#include <algorithm>

namespace varnok {

namespace {

bool isDirectionMark(char16_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F;
}

bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Windows opens a device for these, whatever follows the first dot.
bool isReservedDeviceName(const QString &name)
{
    static const QStringList devices{QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                     QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
    // "nul .tar.gz" gives the stem "NUL".
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    if (devices.contains(stem))
        return true;
    // Exactly one character may follow the prefix, so "COM10" is an ordinary name.
    if (stem.size() != 4 || !(stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT"))))
        return false;
    const char16_t digit = stem.at(3).unicode();
    // The superscript digits count as well.
    return (digit >= u'0' && digit <= u'9') || digit == 0x00B9 || digit == 0x00B2 || digit == 0x00B3;
}

} // namespace

std::optional<QString> localFileName(const QString &serverName)
{
    // Without a separator both searches give -1 and the whole name is kept. For "a/b\c.txt" they
    // give 1 and 3, which leaves "c.txt".
    const qsizetype cut = std::max(serverName.lastIndexOf(QLatin1Char('/')), serverName.lastIndexOf(QLatin1Char('\\')));
    QString name;
    name.reserve(serverName.size() - cut - 1);
    for (const QChar c : QStringView(serverName).mid(cut + 1)) {
        if (isDirectionMark(c.unicode()))
            continue;
        name.append(isControl(c.unicode()) || c == QLatin1Char(':') ? QLatin1Char('_') : c);
    }
    // Done after the filter, since dropping a mark can bring a dot to the end. A name such as ".."
    // is emptied here and refused below.
    while (!name.isEmpty() && (name.endsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char(' '))))
        name.chop(1);
    if (name.isEmpty())
        return std::nullopt;
    if (isReservedDeviceName(name))
        name.prepend(QLatin1Char('_'));
    return name;
}

QString numberedFileName(const QString &name, int n)
{
    // A leading dot starts a hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    // Covers no dot (-1) and a leading one (0). Otherwise the last dot counts: "a.tar.gz" with 1
    // becomes "a.tar (1).gz".
    if (dot <= 0)
        return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

} // namespace varnok
