// The "/dl/list" answer of a portal.
#include "fuzz_support.h"

#include "services/portal/download_item.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QJsonDocument answer = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    try {
        // A top-level object and text that is not JSON both reach the reader as a null value, so
        // it meets that case too.
        const QList<DownloadItem> items = DownloadItem::listFromJson(answer.isArray() ? QJsonValue(answer.array()) : QJsonValue());
        // Equality must hold for whatever was read; a NaN compared with == would break it.
        for (const DownloadItem &item : items)
            FUZZ_CHECK(item == item, QStringLiteral("an item unequal to itself"));
    } catch (const FormatError &) {
    }
    return 0;
}
