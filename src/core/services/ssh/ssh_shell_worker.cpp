/*
 * Runs one SSH connection on a thread of its own: Run::open() connects, checks the host key, signs
 * in and starts the shell, then Run::pump() moves bytes until the end. The session is
 * non-blocking, so each wait goes through the wake object and a stop, a write or a resize can cut
 * it short. Other threads reach the run only through atomics and the two fields under m_mutex.
 * Events are called on the worker's thread. The number of unconsumed output bytes decides whether
 * pump() may go on reading.
 */
#include "services/ssh/ssh_shell_worker.h"

#include "services/ssh/libssh_api.h"

#include <vector>

namespace varnok {

namespace {

using Clock = std::chrono::steady_clock;

// Picks the reason from words in libssh's error message, ignoring case: "Connection refused"
// contains "refused" and gives refused. Text without a known word gives other.
SshFailure classifyConnectError(const QString &text)
{
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("refused")))
        return SshFailure::refused;
    if (lower.contains(QLatin1String("no route")) || lower.contains(QLatin1String("unreachable")))
        return SshFailure::noRoute;
    if (lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out")))
        return SshFailure::timedOut;
    return SshFailure::other;
}

} // namespace

// What one run holds; everything here is touched by the worker's thread only.
struct SshShellWorker::Run {
    SshShellWorker &owner;
    const LibSsh &ssh;
    ssh_session session = nullptr;
    ssh_channel channel = nullptr;
    Clock::time_point deadline;

    // Covers every way out of open() and pump(), including a half-finished start. The channel
    // belongs to the session, so it is closed and freed first.
    ~Run()
    {
        if (channel) {
            if (ssh.ssh_channel_is_open(channel))
                ssh.ssh_channel_close(channel);
            ssh.ssh_channel_free(channel);
        }
        if (session) {
            ssh.ssh_disconnect(session);
            ssh.ssh_free(session);
        }
    }

    QString error() const { return QString::fromUtf8(ssh.ssh_get_error(session)); }

    // Waits for the socket or a wake-up; false when asked to stop.
    bool waitSocket(int timeoutMs, bool readable = true)
    {
        // With readable false only a wake or the timeout ends the wait. pump() uses this while it
        // may not read, because unread data would make each wait return at once.
        owner.m_wake.wait(readable ? qintptr(ssh.ssh_get_fd(session)) : qintptr(-1), timeoutMs);
        return !owner.m_stop.load();
    }

    // Repeats a non-blocking libssh step until it is done, the time is up or a stop is asked.
    template <typename Step>
    std::optional<int> until(int again, Step step)
    {
        // The step runs at least once, even after the deadline. Time-out and stop both return
        // nullopt. Callers report a time-out in either case, and fail() keeps quiet when it was a
        // stop.
        for (;;) {
            const int rc = step();
            if (rc != again)
                return rc;
            if (Clock::now() >= deadline)
                return std::nullopt;
            // The short wait also covers steps that need to send, since only readability is
            // watched.
            if (!waitSocket(20))
                return std::nullopt;
        }
    }

    void fail(SshFailure failure, const QString &detail)
    {
        // After a stop the owner no longer expects events, so errors caused by stopping are not
        // reported.
        if (!owner.m_stop.load() && owner.m_events.failed)
            owner.m_events.failed(failure, detail);
    }

    // The handshake, the key check, the password and the shell. False after a failure.
    bool open()
    {
        const SshShellRequest &r = owner.m_request;
        session = ssh.ssh_new();
        if (!session) {
            fail(SshFailure::other, QStringLiteral("no SSH session"));
            return false;
        }
        const QByteArray host = r.host.toUtf8();
        const QByteArray user = r.user.toUtf8();
        const unsigned int port = unsigned(r.port);
        const bool processConfig = false;
        ssh.ssh_options_set(session, SSH_OPTIONS_HOST, host.constData());
        ssh.ssh_options_set(session, SSH_OPTIONS_PORT, &port);
        ssh.ssh_options_set(session, SSH_OPTIONS_USER, user.constData());
        // Neither the user's configuration nor their known hosts take part.
        ssh.ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
        ssh.ssh_set_blocking(session, 0);
        // Set once for the whole start: connecting, signing in and opening the shell share this
        // time, so a slow handshake leaves less for the rest.
        deadline = Clock::now() + r.timeout;

        std::optional<int> rc = until(SSH_AGAIN, [&] { return ssh.ssh_connect(session); });
        if (!rc) {
            fail(SshFailure::timedOut, QStringLiteral("no answer within %1 s").arg(r.timeout.count() / 1000));
            return false;
        }
        if (*rc != SSH_OK) {
            const QString text = error();
            fail(classifyConnectError(text), text);
            return false;
        }
        // The key is checked before anything of the user's is sent.
        const std::optional<HostKey> key = presentedHostKey(ssh, session);
        if (!key) {
            fail(SshFailure::other, QStringLiteral("the server showed no host key"));
            return false;
        }
        HostKeys keys(r.knownHostsFile);
        // A key seen for the first time is stored and the start goes on. A changed key ends it
        // here, before the password is used, and the stored key stays as it was.
        switch (keys.check(r.serverId, *key)) {
        case HostKeys::Check::known:
            break;
        case HostKeys::Check::unknown:
            keys.remember(r.serverId, *key);
            if (owner.m_events.firstContact)
                owner.m_events.firstContact(*key);
            break;
        case HostKeys::Check::changed:
            if (!owner.m_stop.load() && owner.m_events.hostKeyChanged)
                owner.m_events.hostKeyChanged(*key);
            fail(SshFailure::hostKeyChanged, key->fingerprint());
            return false;
        }
        owner.m_events.stage(Stage::connected);

        // Kept in a variable because the step below may run many times with a pointer into it.
        const QByteArray password = r.password.toUtf8();
        // The null user name makes libssh use the one set in the session options.
        rc = until(SSH_AUTH_AGAIN, [&] { return ssh.ssh_userauth_password(session, nullptr, password.constData()); });
        if (!rc) {
            fail(SshFailure::timedOut, QStringLiteral("no answer to the sign-in"));
            return false;
        }
        if (*rc != SSH_AUTH_SUCCESS) {
            // An error means the exchange itself broke. Other results, such as denied or partial,
            // mean the server did not accept the password as enough.
            if (*rc == SSH_AUTH_ERROR)
                fail(SshFailure::connectionLost, error());
            else
                fail(SshFailure::authFailed, QString());
            return false;
        }
        owner.m_events.stage(Stage::authenticated);

        channel = ssh.ssh_channel_new(session);
        if (!channel) {
            fail(SshFailure::shellRefused, error());
            return false;
        }
        // Runs one channel request to its end and reports its failure. If the session is still
        // connected the server refused the request, otherwise the link was lost.
        const auto shellStep = [&](auto call, const char *what) {
            const std::optional<int> result = until(SSH_AGAIN, call);
            if (!result) {
                fail(SshFailure::timedOut, QStringLiteral("no answer to the %1 request").arg(QLatin1String(what)));
                return false;
            }
            if (*result != SSH_OK) {
                fail(ssh.ssh_is_connected(session) ? SshFailure::shellRefused : SshFailure::connectionLost,
                     QLatin1String(what) + QStringLiteral(": ") + error());
                return false;
            }
            return true;
        };
        // The order is fixed by the protocol: the channel must be open before it takes requests,
        // and the pty must exist before the shell that is to run in it.
        if (!shellStep([&] { return ssh.ssh_channel_open_session(channel); }, "session"))
            return false;
        const int columns = std::max(1, r.columns);
        const int rows = std::max(1, r.rows);
        if (!shellStep([&] { return ssh.ssh_channel_request_pty_size(channel, r.terminalType.constData(), columns, rows); }, "pty"))
            return false;
        if (!shellStep([&] { return ssh.ssh_channel_request_shell(channel); }, "shell"))
            return false;
        owner.m_events.stage(Stage::shellOpened);
        return true;
    }

    // Moves bytes both ways until the shell ends, the link breaks or a stop is asked.
    void pump()
    {
        std::vector<char> buffer(64 * 1024);
        // Output collected per stream, 0 for stdout and 1 for stderr. Small reads are joined here,
        // so the owner gets fewer and larger pieces.
        QByteArray chunks[2];
        QByteArray pending;
        const auto flush = [&](int stream) {
            if (chunks[stream].isEmpty())
                return;
            // Counted before the event goes out, because the owner may call consumed() from
            // another thread as soon as it has the bytes.
            owner.m_unconsumed += chunks[stream].size();
            owner.m_events.output(std::exchange(chunks[stream], QByteArray()), stream == 1);
        };
        while (!owner.m_stop.load()) {
            std::optional<std::pair<int, int>> resize;
            {
                std::lock_guard lock(owner.m_mutex);
                // Taken under the lock and sent outside it, so write() and resize() never wait for
                // the network. New bytes go behind those still unsent, which keeps their order.
                pending += std::exchange(owner.m_toWrite, QByteArray());
                resize = std::exchange(owner.m_resize, std::nullopt);
            }
            if (resize)
                ssh.ssh_channel_change_pty_size(channel, resize->first, resize->second);
            if (!pending.isEmpty()) {
                const int written = ssh.ssh_channel_write(channel, pending.constData(), uint32_t(pending.size()));
                if (written == SSH_ERROR) {
                    fail(SshFailure::connectionLost, error());
                    return;
                }
                // libssh may accept only a part: if it takes 3,000 of 5,000 bytes, the last 2,000
                // stay for the next turn.
                pending.remove(0, written);
            }

            bool progressed = false;
            // At the limit reading pauses until consumed() brings the count down, which bounds the
            // output waiting at the owner. Writing goes on meanwhile.
            const bool mayRead = owner.m_unconsumed.load() < maxUnconsumed;
            if (mayRead) {
                for (int stream = 0; stream < 2; ++stream) {
                    const int n = ssh.ssh_channel_read_nonblocking(channel, buffer.data(), uint32_t(buffer.size()), stream);
                    if (n > 0) {
                        chunks[stream].append(buffer.data(), n);
                        progressed = true;
                        // A steady flood is passed on in pieces of about this size. Smaller
                        // remainders go out as soon as a pass finds nothing more to read.
                        if (chunks[stream].size() >= maxChunk)
                            flush(stream);
                    } else if (n == SSH_ERROR) {
                        // Output received before the break is handed over first, so it arrives
                        // ahead of the failure.
                        flush(0);
                        flush(1);
                        fail(SshFailure::connectionLost, error());
                        return;
                    }
                }
                if (!progressed) {
                    flush(0);
                    flush(1);
                }
            }
            // The end is looked for only after a pass that was allowed to read and found nothing,
            // so the last output is delivered before ended().
            if (!progressed && mayRead) {
                if (ssh.ssh_channel_is_eof(channel) || ssh.ssh_channel_is_closed(channel)) {
                    if (owner.m_events.ended && !owner.m_stop.load())
                        owner.m_events.ended();
                    return;
                }
                if (!ssh.ssh_is_connected(session)) {
                    fail(SshFailure::connectionLost, error());
                    return;
                }
            }
            // libssh may hold data it read while writing: the socket would not wake us for it.
            if (!progressed && mayRead && (ssh.ssh_channel_poll(channel, 0) > 0 || ssh.ssh_channel_poll(channel, 1) > 0))
                continue;
            // With nothing to send, 250 ms is only an upper limit, since data or a wake ends the
            // wait. With bytes pending it is 10 ms, because the wait does not notice when the
            // socket can take more and the write has to be tried again.
            if (!progressed)
                waitSocket(pending.isEmpty() ? 250 : 10, mayRead);
        }
    }
};

// The stage and output events are called without a test and must be set. The others may be left
// empty.
SshShellWorker::SshShellWorker(SshShellRequest request, Events events)
    : m_request(std::move(request)), m_events(std::move(events))
{
}

SshShellWorker::~SshShellWorker()
{
    // Must come before the join, which would otherwise last until the shell ended by itself. No
    // event is called once the destructor has returned.
    stop();
    if (m_thread.joinable())
        m_thread.join();
}

void SshShellWorker::start()
{
    m_thread = std::thread([this] { run(); });
}

void SshShellWorker::run()
{
    QString why;
    const LibSsh *ssh = libSsh(&why);
    if (!ssh) {
        if (!m_stop.load() && m_events.failed)
            m_events.failed(SshFailure::other, QStringLiteral("libssh cannot be loaded: ") + why);
        return;
    }
    // A local object, so the channel and session are released on this thread before it ends.
    Run run{*this, *ssh, nullptr, nullptr, {}};
    if (run.open())
        run.pump();
}

void SshShellWorker::wake()
{
    m_wake.raise();
}

void SshShellWorker::write(QByteArray bytes)
{
    {
        std::lock_guard lock(m_mutex);
        // Only queued here. The wake lets pump() send it now instead of after its current wait.
        m_toWrite += bytes;
    }
    wake();
}

void SshShellWorker::resize(int columns, int rows)
{
    {
        std::lock_guard lock(m_mutex);
        // Only the latest size is kept, so a burst of resizes sends no more than the last one
        // waiting. Values below 1 are raised to 1.
        m_resize = std::pair{std::max(1, columns), std::max(1, rows)};
    }
    wake();
}

void SshShellWorker::consumed(qint64 bytes)
{
    const qint64 before = m_unconsumed.fetch_sub(bytes);
    // Wakes the worker only when this call takes the count from the limit or above to below it,
    // since only then can it be paused. Other calls cost no wake-up.
    if (before >= maxUnconsumed && before - bytes < maxUnconsumed)
        wake();
}

void SshShellWorker::stop()
{
    // The flag is set before the wake, so a worker roused by it finds the flag and leaves its
    // loop.
    m_stop = true;
    wake();
}

} // namespace varnok
