// A portal's "/host/" answer, read and applied to a server record.
#include "fuzz_support.h"

#include "services/local_db/server.h"
#include "services/portal/host_status.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        // Text that is not a JSON object arrives here as an empty one, so the parser also meets an
        // answer without fields.
        const HostStatus status = HostStatus::parse(doc.object());
        // A fresh record for each input keeps one answer from colouring the next.
        Server server;
        status.applyTo(server);
    } catch (const FormatError &) {
    }
    return 0;
}
