/*
 * Turns the text printed by fsutil and net use into drive letters, and a network path into its
 * registry key. usedDriveLetters feeds highestFreeDrive, which picks the letter for a new mount.
 */
#include "platform/windows_drive_mapper.h"

#include <QRegularExpression>

// What the drive commands print, read apart from running them.

namespace varnok {

QString WindowsDriveMapper::usedDriveLetters(const QString &fsutilOutput)
{
    static const QRegularExpression drive(QStringLiteral(R"(([A-Z]):\\)"));
    QString used;
    for (auto it = drive.globalMatch(fsutilOutput); it.hasNext();)
        used += it.next().captured(1);
    return used;
}

std::optional<QString> WindowsDriveMapper::highestFreeDrive(const QString &used)
{
    const QString letters = QLatin1String(driveLetters);
    // With "CDZ" in use the answer is "Y:".
    for (qsizetype i = letters.size() - 1; i >= 0; --i) {
        if (!used.contains(letters[i]))
            return QString(letters[i]) + QLatin1Char(':');
    }
    return std::nullopt;
}

QString WindowsDriveMapper::mountPointsKey(const QString &path)
{
    QString tail = path;
    tail.replace(QLatin1Char('\\'), QLatin1Char('#'));
    return QStringLiteral(R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\MountPoints2\)") + tail;
}

std::optional<QString> WindowsDriveMapper::parseNetUse(const QString &output, const QString &path)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    for (const QString &raw : output.trimmed().split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList tokens = line.split(blanks, Qt::SkipEmptyParts);
        const bool ok = tokens.first().compare(QLatin1String("OK"), Qt::CaseInsensitive) == 0;
        // Drops headings and drives with another status, such as "Disconnected Z: ...", but keeps
        // lines whose status column is blank and which start with the drive.
        if (!ok && !tokens.first().endsWith(QLatin1Char(':')))
            continue;
        // Compares whole columns, so a longer path with the same beginning does not match.
        if (!tokens.contains(path))
            continue;
        if (ok)
            return tokens.size() > 1 ? std::optional<QString>(tokens[1]) : std::nullopt;
        return tokens.first();
    }
    return std::nullopt;
}

} // namespace varnok
