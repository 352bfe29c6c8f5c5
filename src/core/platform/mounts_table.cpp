/*
 * Reads the mount table into entries once and answers lookups from that copy, so later mounts and
 * unmounts show only after a new read(). A file that can't be opened gives an empty table, in
 * which nothing is mounted.
 */
#include "platform/mounts_table.h"

#include <QDir>
#include <QFile>

namespace varnok {

MountsTable MountsTable::read(const QString &file)
{
    QFile f(file);
    // A proc file has no size: read until the end.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return parse(f.readAll());
}

MountsTable MountsTable::parse(const QByteArray &text)
{
    MountsTable table;
    for (const QByteArray &line : text.split('\n')) {
        // Split first, unescape after: a blank inside a path is still written \040 here and can't
        // break the field apart.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 3)
            continue;
        table.m_entries.append({unescape(fields[0]), unescape(fields[1]), unescape(fields[2])});
    }
    return table;
}

QString MountsTable::unescape(const QByteArray &field)
{
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // Needs three characters after the backslash. In "/mnt/My\040Disk" it stands at index 7,
        // "040" is octal for 32, a blank, and i moves to 10 so that the loop goes on at "D".
        // Anything else is copied as it is.
        if (c == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            if (ok && digits.size() == 3) {
                out += char(value);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    // Decoded only once all bytes are together, as one UTF-8 character may span several.
    return QString::fromUtf8(out);
}

bool MountsTable::isMountPoint(const QString &directory) const
{
    // Both sides are cleaned, so "/mnt/a/" matches "/mnt/a". This compares text only and doesn't
    // resolve symbolic links.
    const QString clean = QDir::cleanPath(directory);
    for (const Entry &e : m_entries)
        if (QDir::cleanPath(e.mountPoint) == clean)
            return true;
    return false;
}

QString MountsTable::findSource(const QString &type, const QStringList &sources) const
{
    for (const Entry &e : m_entries)
        if (e.type == type && sources.contains(e.source))
            return e.mountPoint;
    return {};
}

} // namespace varnok
