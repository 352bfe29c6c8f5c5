#pragma once

#include "utilities/http_client.h"
#include "utilities/retry.h"

#include <QCoroTask>

#include <functional>

namespace varnok {

// What an answer must be to count as a success of one attempt.
struct ExpectStatus {
    enum class Kind { any, exactly, success };
    Kind kind = Kind::any;
    int status = 0;

    static ExpectStatus anyStatus() { return {}; }
    static ExpectStatus exactly(int status) { return {Kind::exactly, status}; }
    // Any 2xx.
    static ExpectStatus successful() { return {Kind::success, 0}; }
    // Throws StatusError when the answer does not match.
    void check(const HttpResponse &response) const;
};

// The one "send with retries and expect a status": each attempt is a whole
// request; an answer that does not match throws StatusError, which counts as
// a failed attempt (the options' predicate decides whether it is retried).
// Everything is taken by value: nothing refers to the caller's frame.
QCoro::Task<HttpResponse> sendWithRetry(HttpClient client, HttpRequest request, RetryOptions options,
                                        ExpectStatus expect = ExpectStatus::anyStatus());

// One attempt's client and request.
struct HttpAttempt {
    HttpClient client;
    HttpRequest request;
};
// The same, with the client and request made afresh for every attempt: a
// streamed body is read again from its start, a renewed token is picked up.
QCoro::Task<HttpResponse> sendWithRetry(std::function<HttpAttempt()> makeAttempt, RetryOptions options,
                                        ExpectStatus expect = ExpectStatus::anyStatus());

} // namespace varnok
