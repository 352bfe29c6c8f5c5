// A backend "notification" row (its payload a JSON text) into a record.
#include "fuzz_support.h"

#include "models/db_notification_manager.h"
#include "services/local_db/notification_state.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    // Either a whole row, or (after a leading 0x01) the payload of a well-formed row.
    QJsonObject row;
    if (size > 0 && data[0] == 1) {
        row = QJsonObject{{QStringLiteral("id"), 7},
                          {QStringLiteral("created_at"), QStringLiteral("2024-03-01T09:30:00.123456+00:00")},
                          {QStringLiteral("from_id"), QStringLiteral("a")},
                          {QStringLiteral("to_id"), QStringLiteral("b")},
                          {QStringLiteral("payload"), QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1))}};
    } else {
        row = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))).object();
    }
    try {
        const auto record = DbNotificationManager::getLocalNotificationFromSupabaseRecord(row);
        FUZZ_CHECK(record != nullptr, QStringLiteral("no record and no error"));
    } catch (const FormatError &) {
    }
    try {
        (void)NotificationState::fromJson(row);
    } catch (const FormatError &) {
    }
    return 0;
}
