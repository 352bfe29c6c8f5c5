// Listing and search answers of "/dir/" and "/dir/s" (the same reader): all or nothing.
#include "fuzz_support.h"

#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    // One server serves all inputs; the entries are checked below to hold this very pointer.
    static const auto server = std::make_shared<Server>();
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    // The one-pass reader and the JSON document must read every answer alike.
    std::optional<PathItemList> general;
    // A refusal leaves general empty, and that is the verdict the one-pass reader has to match.
    try {
        general = PortalFiles::pathItemsFromDocument(body, server);
    } catch (const FormatError &) {
    }
    try {
        const PathItemList items = PortalFiles::pathItemsFromAnswer(body, server);
        FUZZ_CHECK(general.has_value(), QStringLiteral("an answer the document refuses was taken"));
        // Counted against the parsed array itself, so an entry that both readers dropped alike
        // would still show.
        FUZZ_CHECK(items.size() == QJsonDocument::fromJson(body).array().size(), QStringLiteral("entries lost or added"));
        for (qsizetype i = 0; i < items.size(); ++i) {
            const auto &item = items.at(i);
            FUZZ_CHECK(item && item->server.value() == server, QStringLiteral("an entry without its server"));
            // Compared as JSON objects, so the order in which keys were inserted does not matter.
            QJsonObject fast = item->toJson(), slow = general->at(i)->toJson();
            fast.remove(QStringLiteral("lastUpdatedAt")); // the moment each record was made
            slow.remove(QStringLiteral("lastUpdatedAt"));
            FUZZ_CHECK(fast == slow, QStringLiteral("the two readers disagree on an entry"));
        }
    } catch (const FormatError &) {
        // A failed check above aborts instead of throwing, so what lands here is a FormatError,
        // and it is right just when the document reader refused as well.
        FUZZ_CHECK(!general.has_value(), QStringLiteral("an answer the document takes was refused"));
    }
    return 0;
}
