#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace devstack {

// Writes a plain ZIP file (entries stored, not compressed): enough for a demo
// archive that any unzip tool opens.
class ZipArchive {
public:
    void add(const QString &name, const QByteArray &data) { m_entries.append({name, data}); }
    QByteArray bytes() const;

    static quint32 crc32(const QByteArray &data);

private:
    QList<QPair<QString, QByteArray>> m_entries;
};

} // namespace devstack
