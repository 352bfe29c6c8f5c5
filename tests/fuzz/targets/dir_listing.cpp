// Listing and search answers of "/dir/" and "/dir/s" (the same reader): all or nothing.
#include "fuzz_support.h"

#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    static const auto server = std::make_shared<Server>();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const PathItemList items = PortalFiles::pathItemsFromAnswer(body, server);
        FUZZ_CHECK(items.size() == QJsonDocument::fromJson(body).array().size(), QStringLiteral("entries lost or added"));
        for (const auto &item : items)
            FUZZ_CHECK(item && item->server.value() == server, QStringLiteral("an entry without its server"));
    } catch (const FormatError &) {
    }
    return 0;
}
