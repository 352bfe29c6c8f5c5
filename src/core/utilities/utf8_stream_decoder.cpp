#include "utilities/utf8_stream_decoder.h"

namespace varnok {

QString Utf8StreamDecoder::decode(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return {};
    // The stateful decoder keeps an unfinished sequence for the next piece.
    QString text = m_decoder.decode(bytes);
    // Only the tail can be unfinished: a lead byte within the last three
    // whose sequence runs past the end.
    m_pending = false;
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, n); ++back) {
        const auto c = uchar(bytes[n - back]);
        if ((c & 0xC0) == 0x80)
            continue;
        const int need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        m_pending = need > back && c < 0xF8;
        break;
    }
    return text;
}

QString Utf8StreamDecoder::finish()
{
    // An empty last piece flushes whatever the decoder holds as U+FFFD.
    QStringDecoder fresh(QStringDecoder::Utf8);
    QString rest;
    if (m_pending)
        rest = QString(QChar::ReplacementCharacter);
    m_decoder = std::move(fresh);
    m_pending = false;
    return rest;
}

} // namespace varnok
