#pragma once

#include "services/ssh/ssh_shell_worker.h"
#include "utilities/utf8_stream_decoder.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace varnok {

// An SSH shell for a screen: connects, checks the server's host key against
// the one kept for the server, signs in with the password, opens a pty shell
// and carries text both ways. Output arrives decoded (a character split
// between reads is joined; malformed bytes show as U+FFFD). Every failure is
// reported once through failed(); the connection closes with the object or close().
class SshShell : public QObject {
    Q_OBJECT
public:
    enum class State { idle, connecting, authenticating, open, ended, failed };
    Q_ENUM(State)

    explicit SshShell(QObject *parent = nullptr);
    ~SshShell() override;

    void open(SshShellRequest request);
    void close();
    State state() const { return m_state; }

    // Text typed by the user, sent as UTF-8.
    void write(const QString &text);
    void writeBytes(const QByteArray &bytes);
    void resize(int columns, int rows);

signals:
    void connected();
    void firstContact(const QString &fingerprint);
    // The server presented another key than the one kept for it; failed() follows.
    void hostKeyRefused(const varnok::HostKey &presented);
    void authenticated();
    void shellOpened();
    void received(const QString &text);
    void failed(varnok::SshFailure failure, const QString &detail);
    void ended();
    void stateChanged(varnok::SshShell::State state);

private:
    // What the worker reports, in order, handed over in time slices so that a
    // flood of output never holds the event loop for long.
    struct Inbox {
        std::mutex mutex;
        std::deque<std::function<void()>> items;
        bool scheduled = false;
    };
    void drain();
    void setState(State state);
    void onOutput(const QByteArray &bytes, bool isStderr);

    std::unique_ptr<SshShellWorker> m_worker;
    Utf8StreamDecoder m_decoders[2];
    State m_state = State::idle;
    std::shared_ptr<Inbox> m_inbox;
    QTimer m_drainTimer;
};

} // namespace varnok
