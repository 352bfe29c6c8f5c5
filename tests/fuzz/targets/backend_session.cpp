// Sessions the auth server hands out (and the kept one read back), and error bodies.
#include "fuzz_support.h"

#include "services/backend/auth_session.h"
#include "services/backend/backend_error.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    if (size < 2)
        return 0;
    // The first two bytes choose the status of the error answer.
    const int status = 100 + (data[0] << 8 | data[1]) % 500;
    const QByteArray body(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    constexpr qint64 now = 1'700'000'000;
    if (const auto session = AuthSession::fromJson(object, now)) {
        FUZZ_CHECK(!session->accessToken.isEmpty() && !session->refreshToken.isEmpty(), QStringLiteral("a session without its tokens"));
        // What is kept between runs must read back as the same session.
        const auto again = AuthSession::fromJson(session->toJson(), now);
        FUZZ_CHECK(again.has_value(), QStringLiteral("a kept session does not read back"));
        FUZZ_CHECK(again->accessToken == session->accessToken && again->refreshToken == session->refreshToken
                       && again->expiresAt == session->expiresAt && again->user.id == session->user.id,
                   QStringLiteral("a kept session reads back changed"));
    }
    const BackendError error = BackendError::fromResponse(status, body);
    FUZZ_CHECK(error.status() == status, QStringLiteral("the error lost its status"));
    (void)error.code();
    (void)error.what();
    return 0;
}
