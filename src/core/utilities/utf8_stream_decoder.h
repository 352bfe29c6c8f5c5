#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

namespace varnok {

// Turns a byte stream into text piece by piece: a character split between two
// pieces is joined, malformed bytes become U+FFFD, nothing is ever raised.
class Utf8StreamDecoder {
public:
    QString decode(QByteArrayView bytes);
    // Ends the stream: an unfinished character left over becomes U+FFFD.
    QString finish();
    bool hasPendingBytes() const { return m_pending; }

private:
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_pending = false;
};

} // namespace varnok
