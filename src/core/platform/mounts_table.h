#pragma once

#include <QList>
#include <QString>

namespace varnok {

// The kernel's table of mounts (/proc/self/mounts): one entry per line.
class MountsTable {
public:
    struct Entry {
        QString source;
        QString mountPoint;
        QString type;
    };

    static MountsTable read(const QString &file);
    static MountsTable parse(const QByteArray &text);

    const QList<Entry> &entries() const { return m_entries; }
    bool isMountPoint(const QString &directory) const;
    // The mount point of the first entry of `type` whose source is one of `sources`.
    QString findSource(const QString &type, const QStringList &sources) const;

    // The table writes blanks, tabs, line breaks and backslashes as octal escapes.
    static QString unescape(const QByteArray &field);

private:
    QList<Entry> m_entries;
};

} // namespace varnok
