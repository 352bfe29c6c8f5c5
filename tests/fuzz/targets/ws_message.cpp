// A websocket text as the portal session reads it: integers marked, then the message rules.
#include "fuzz_support.h"

#include "services/portal/json_reader.h"
#include "services/portal/ws_message.h"
#include "utilities/errors.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    std::optional<QJsonValue> plain;
    try {
        plain = JsonReader::parse(text);
    } catch (const FormatError &) {
    }
    QJsonValue marked;
    try {
        marked = JsonReader::parse(text, JsonReader::Integers::marked);
    } catch (const FormatError &) {
        // Qt's reader also takes some texts that are not JSON (a number as ".25");
        // the marked reading refusing those is no fault.
        return 0;
    }
    FUZZ_CHECK(plain.has_value(), QStringLiteral("only the plain reading refused the text"));
    FUZZ_CHECK(JsonReader::unmarked(marked) == *plain, QStringLiteral("the marks change a value"));
    if (marked.isNull())
        return 0;
    try {
        const WsMessage message = WsMessage::fromJson(marked);
        if (message.kind == WsMessage::Kind::status)
            FUZZ_CHECK(message.event.isEmpty(), QStringLiteral("a status message with an event"));
    } catch (const FormatError &) {
    }
    return 0;
}
