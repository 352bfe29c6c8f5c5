#pragma once

#include "utilities/stack_trace.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

namespace varnok {

// Failures inside coroutines travel as these exceptions; the retry helper and
// the callers decide by their kind.

class VarnokError : public std::runtime_error {
public:
    // Keeps where it was thrown from: an uncaught one is logged with that stack.
    explicit VarnokError(const QString &message)
        : std::runtime_error(message.toStdString()), m_throwSite(std::make_shared<const StackFrames>(captureStack(1)))
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    const StackFrames &throwSite() const { return *m_throwSite; }

private:
    std::shared_ptr<const StackFrames> m_throwSite;
};

class NetworkError : public VarnokError {
public:
    enum class Kind { Timeout, Socket, HttpClient };
    NetworkError(Kind kind, const QString &message, bool beforeSending = false)
        : VarnokError(message), m_kind(kind), m_beforeSending(beforeSending) {}
    Kind kind() const { return m_kind; }
    // Nothing of the request left this machine (the connection was refused or
    // the host not found): sending it again cannot do its work twice.
    bool beforeSending() const { return m_beforeSending; }

private:
    Kind m_kind;
    bool m_beforeSending;
};

class StatusError : public VarnokError {
public:
    StatusError(int status, const QByteArray &body, const QString &message)
        : VarnokError(message), m_status(status), m_body(body) {}
    int status() const { return m_status; }
    const QByteArray &body() const { return m_body; }

private:
    int m_status;
    QByteArray m_body;
};

class FormatError : public VarnokError {
public:
    using VarnokError::VarnokError;
};

class ArgumentError : public VarnokError {
public:
    using VarnokError::VarnokError;
};

// A download answer whose body the caller would not take (not the same file
// any more, a range that does not fit).
class BodyRefusedError : public VarnokError {
public:
    using VarnokError::VarnokError;
};

class StateError : public VarnokError {
public:
    using VarnokError::VarnokError;
};

// True for the failures that "on network errors" retries: time-outs and socket errors.
bool isTransientNetworkError(const std::exception &e);
// True only for failures before anything of the request was sent.
bool isFailureBeforeSending(const std::exception &e);
// True when a service could not be reached or failed on its side (no answer,
// a network error, a 5xx): the user should check the connection, not retype.
bool isServiceUnreachable(const std::exception &e);

} // namespace varnok
