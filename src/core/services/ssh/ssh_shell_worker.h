#pragma once

#include "services/ssh/host_keys.h"
#include "services/ssh/socket_wake.h"
#include "services/ssh/ssh_failure.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace varnok {

struct SshShellRequest {
    QString host;
    int port = 22;
    QString user;
    QString password;
    // Whose host key to check and keep (HostKeys' server id).
    QString serverId;
    QString knownHostsFile;
    QByteArray terminalType = "xterm-256color";
    int columns = 80;
    int rows = 24;
    std::chrono::milliseconds timeout{15'000};
};

// One SSH connection with a shell in a pty, run by libssh in non-blocking
// mode on a thread of its own, so a dead host, a flood of output or a stalled
// peer never holds the caller's thread. The events are called on that thread;
// output stops being read while more than a bound of it waits unconsumed, so
// a fast shell slows to the reader's pace instead of filling memory.
class SshShellWorker {
public:
    enum class Stage { connected, authenticated, shellOpened };
    struct Events {
        std::function<void(Stage)> stage;
        std::function<void(HostKey)> firstContact; // the key was unknown and is now kept
        std::function<void(HostKey)> hostKeyChanged; // another key than the kept one: followed by failed()
        std::function<void(QByteArray, bool isStderr)> output;
        std::function<void(SshFailure, QString detail)> failed;
        std::function<void()> ended; // the shell ended by itself
    };

    SshShellWorker(SshShellRequest request, Events events);
    ~SshShellWorker(); // closes the connection and joins
    SshShellWorker(const SshShellWorker &) = delete;
    SshShellWorker &operator=(const SshShellWorker &) = delete;

    void start();
    void write(QByteArray bytes);
    void resize(int columns, int rows);
    // The reader took this much of the output.
    void consumed(qint64 bytes);
    void stop();

    static constexpr qint64 maxUnconsumed = 1 << 20;
    static constexpr qsizetype maxChunk = 64 * 1024;

private:
    struct Run;
    void run();
    void wake();

    SshShellRequest m_request;
    Events m_events;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<qint64> m_unconsumed{0};
    SocketWake m_wake;
    std::mutex m_mutex;
    QByteArray m_toWrite;
    std::optional<std::pair<int, int>> m_resize;
};

} // namespace varnok
