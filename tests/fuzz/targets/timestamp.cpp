// ISO-8601 times from the backend and the portals.
#include "fuzz_support.h"

#include "utilities/timestamp.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto parsed = Timestamp::parseIso(text);
    if (!parsed)
        return 0;
    // What the client writes must read back as the same instant.
    const QString utc = parsed->toUtcIsoString();
    const auto again = Timestamp::parseIso(utc);
    FUZZ_CHECK(again.has_value(), text + QStringLiteral(" -> ") + utc + QStringLiteral(" does not read back"));
    FUZZ_CHECK(*again == *parsed, text + QStringLiteral(" -> ") + utc + QStringLiteral(" reads back as another instant"));
    return 0;
}
