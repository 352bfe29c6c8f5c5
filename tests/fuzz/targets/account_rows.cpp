// Backend "account" rows, each read in full before anything is written for it.
#include "fuzz_support.h"

#include "services/account_row.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    // A lone object becomes a list of one row. Text that is not JSON does too: its null document
    // gives an empty object, so parse still runs once.
    const QJsonArray rows = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
    for (const QJsonValue &value : rows) {
        // Caught for each row, so a refused row does not keep the later ones from being read.
        try {
            const AccountRow row = AccountRow::parse(value.toObject());
            FUZZ_CHECK(row.serverId == value.toObject().value(QStringLiteral("server_id")).toString(), QStringLiteral("another server"));
        } catch (const FormatError &) {
        }
    }
    return 0;
}
