// The "details" of a backend "server_profile" row, as text or as an object.
#include "fuzz_support.h"

#include "services/local_db/server.h"
#include "services/portal/json_reader.h"
#include "services/portal/server_profile_details.h"
#include "utilities/errors.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    QJsonValue details;
    try {
        details = JsonReader::parse(text);
    } catch (const FormatError &) {
        // The row's text itself, as the backend hands it over.
        details = QJsonValue(text);
    }
    for (const QJsonValue &value : {details, QJsonValue(text)}) {
        try {
            const ServerProfileDetails parsed = ServerProfileDetails::parse(value);
            Server server;
            parsed.applyTo(server);
        } catch (const FormatError &) {
        }
    }
    return 0;
}
