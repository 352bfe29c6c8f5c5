/*
 * Builds the whole archive in memory in one pass over the entries. Each entry appends a local
 * header and its data to the output, and at the same time a matching record to a separate central
 * directory. The directory goes after the last entry, followed by the end record that tells a
 * reader where it starts.
 */
#include "zip_archive.h"

#include <QtEndian>

#include <array>

namespace devstack {

namespace {
void put16(QByteArray &out, quint16 v)
{
    // ZIP fields are little-endian, whatever the byte order of the host.
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
} // namespace

quint32 ZipArchive::crc32(const QByteArray &data)
{
    // Built once, on the first call; the language makes this initialization thread-safe.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray ZipArchive::bytes() const
{
    QByteArray out;
    QByteArray central;
    // 2024-01-01 12:00 in DOS format.
    const quint16 dosTime = quint16((12 << 11) | (0 << 5) | 0);
    // Years count from 1980 in the top bits, then month and day: 44 * 512 + 1 * 32 + 1 = 22561.
    const quint16 dosDate = quint16(((2024 - 1980) << 9) | (1 << 5) | 1);
    for (const auto &[name, data] : m_entries) {
        const QByteArray fileName = name.toUtf8();
        const quint32 crc = crc32(data);
        // Taken before the header is written, since the directory must point at the header's first
        // byte. A first entry "a.txt" of 3 bytes fills 30 + 5 + 3 bytes, so the second one gets
        // offset 38.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 10);     // version needed
        put16(out, 0x0800); // names in UTF-8
        put16(out, 0);      // stored
        put16(out, dosTime);
        put16(out, dosDate);
        put32(out, crc);
        // Compressed and plain size are equal because the data is stored as it is.
        put32(out, quint32(data.size()));
        put32(out, quint32(data.size()));
        put16(out, quint16(fileName.size()));
        put16(out, 0);
        out += fileName;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 0x031E); // made by Unix, version 3.0
        put16(central, 10);
        put16(central, 0x0800);
        put16(central, 0);
        put16(central, dosTime);
        put16(central, dosDate);
        put32(central, crc);
        put32(central, quint32(data.size()));
        put32(central, quint32(data.size()));
        put16(central, quint16(fileName.size()));
        put16(central, 0); // extra
        put16(central, 0); // comment
        put16(central, 0); // disk
        put16(central, 0); // internal attributes
        // The Unix mode, a regular file with rw-r--r--, belongs in the upper 16 bits.
        put32(central, quint32(0100644) << 16);
        put32(central, offset);
        central += fileName;
    }
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // The entry count appears twice: for this disk and for the whole archive, which are the same
    // here.
    put16(out, quint16(m_entries.size()));
    put16(out, quint16(m_entries.size()));
    put32(out, quint32(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

} // namespace devstack
