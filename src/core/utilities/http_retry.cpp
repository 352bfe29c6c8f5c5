/*
 * Sends an HTTP request through the generic retry helper, turning an answer of the wrong status
 * into an exception so that it fails the attempt. Both overloads hand retry an operation that
 * starts attemptOnce anew for each try. One copies a stored client and request each time, the
 * other asks a factory for new ones.
 */
#include "utilities/http_retry.h"

namespace varnok {

namespace {

QCoro::Task<HttpResponse> attemptOnce(HttpClient client, HttpRequest request, ExpectStatus expect)
{
    QCoro::Task<HttpResponse> sent = client.send(std::move(request));
    HttpResponse response = co_await std::move(sent);
    expect.check(response);
    co_return response;
}

} // namespace

void ExpectStatus::check(const HttpResponse &response) const
{
    switch (kind) {
    case Kind::any:
        return;
    case Kind::exactly:
        response.expectStatus(status);
        return;
    case Kind::success:
        response.expectSuccess();
        return;
    }
}

QCoro::Task<HttpResponse> sendWithRetry(HttpClient client, HttpRequest request, RetryOptions options, ExpectStatus expect)
{
    // The operation owns copies; the retry helper owns the operation.
    auto operation = [client = std::move(client), request = std::move(request), expect]() {
        // Copied, not moved, so the captures stay whole for the next attempt. The copies share one
        // bodyDevice or multipart, as those are shared pointers.
        return attemptOnce(client, request, expect);
    };
    QCoro::Task<HttpResponse> tried = retry(std::move(operation), std::move(options));
    co_return co_await std::move(tried);
}

QCoro::Task<HttpResponse> sendWithRetry(std::function<HttpAttempt()> makeAttempt, RetryOptions options, ExpectStatus expect)
{
    auto operation = [makeAttempt = std::move(makeAttempt), expect]() {
        // Runs before the coroutine starts, so what the factory throws leaves the operation call
        // itself, not the task.
        HttpAttempt attempt = makeAttempt();
        return attemptOnce(std::move(attempt.client), std::move(attempt.request), expect);
    };
    QCoro::Task<HttpResponse> tried = retry(std::move(operation), std::move(options));
    co_return co_await std::move(tried);
}

} // namespace varnok
