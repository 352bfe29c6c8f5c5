/*
 * Runs a shell connection for objects on the event loop's thread while a worker does the blocking
 * work on its own. The worker's events become closures in an inbox, and drain() runs them here in
 * order, which changes the state and emits the signals. Each open() makes a new inbox, so
 * leftovers of an earlier connection are recognised by their inbox and dropped. Output is reported
 * back to the worker as consumed only after the slots have run, which limits how far it reads
 * ahead.
 */
#include "services/ssh/ssh_shell.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QPointer>

namespace varnok {

namespace {
// Work done for one turn of the event loop before paints and input get theirs.
constexpr qint64 sliceNs = 8'000'000;
} // namespace

SshShell::SshShell(QObject *parent) : QObject(parent)
{
    // A real zero timer: it runs after pending paints and timers, unlike a posted call.
    m_drainTimer.setSingleShot(true);
    m_drainTimer.setInterval(0);
    connect(&m_drainTimer, &QTimer::timeout, this, &SshShell::drain);
}

SshShell::~SshShell()
{
    // Joins the worker: nothing posts to this object afterwards.
    m_worker.reset();
}

void SshShell::setState(State state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so that a slot calling state() sees the new value.
    m_state = state;
    emit stateChanged(state);
}

void SshShell::open(SshShellRequest request)
{
    close();
    // Half a character left over from the last connection must not join the first bytes of this
    // one.
    m_decoders[0] = {};
    m_decoders[1] = {};
    // Events come on the worker's thread into this connection's inbox; an
    // earlier connection's inbox is no longer drained.
    auto inbox = std::make_shared<Inbox>();
    m_inbox = inbox;
    const auto post = [this, inbox](std::function<void()> call) {
        std::lock_guard lock(inbox->mutex);
        inbox->items.push_back(std::move(call));
        // While scheduled is true a drain is already due, so a burst of events costs one queued
        // call. The flag stays set while drain() pauses on its timer.
        if (!inbox->scheduled) {
            inbox->scheduled = true;
            QMetaObject::invokeMethod(this, [this, inbox] {
                if (inbox == m_inbox)
                    drain();
            }, Qt::QueuedConnection);
        }
    };
    SshShellWorker::Events events;
    events.stage = [post, this](SshShellWorker::Stage stage) {
        post([this, stage] {
            switch (stage) {
            case SshShellWorker::Stage::connected:
                setState(State::authenticating);
                emit connected();
                break;
            case SshShellWorker::Stage::authenticated:
                emit authenticated();
                break;
            case SshShellWorker::Stage::shellOpened:
                setState(State::open);
                emit shellOpened();
                break;
            }
        });
    };
    events.firstContact = [post, this](HostKey key) { post([this, key] { emit firstContact(key.fingerprint()); }); };
    events.hostKeyChanged = [post, this](HostKey key) { post([this, key] { emit hostKeyRefused(key); }); };
    events.output = [post, this](QByteArray bytes, bool isStderr) {
        post([this, bytes = std::move(bytes), isStderr] { onOutput(bytes, isStderr); });
    };
    events.failed = [post, this](SshFailure failure, QString detail) {
        post([this, failure, detail] {
            setState(State::failed);
            emit failed(failure, detail);
        });
    };
    events.ended = [post, this] {
        post([this] {
            setState(State::ended);
            emit ended();
        });
    };
    m_worker = std::make_unique<SshShellWorker>(std::move(request), std::move(events));
    setState(State::connecting);
    m_worker->start();
}

void SshShell::drain()
{
    // This copy keeps the inbox alive when an item calls close(), which resets m_inbox.
    const std::shared_ptr<Inbox> inbox = m_inbox;
    if (!inbox)
        return;
    QElapsedTimer slice;
    slice.start();
    for (;;) {
        std::function<void()> item;
        {
            std::lock_guard lock(inbox->mutex);
            if (inbox->items.empty()) {
                // Cleared under the same lock that found the inbox empty. Otherwise an event added
                // in between would see the flag still set and wait without a drain.
                inbox->scheduled = false;
                return;
            }
            item = std::move(inbox->items.front());
            inbox->items.pop_front();
        }
        // Runs without the lock: a slot may call close(), which joins the worker, and the worker
        // may need this mutex to finish posting.
        item();
        if (inbox != m_inbox)
            return; // closed or reopened by what the item started
        // The time is checked between items, so at least one runs per turn and a single slow one
        // can exceed the slice.
        if (slice.nsecsElapsed() >= sliceNs) {
            m_drainTimer.start();
            return;
        }
    }
}

void SshShell::close()
{
    // Letting go of the inbox first makes queued drains do nothing. Resetting the worker then
    // blocks until its thread has ended.
    m_inbox.reset();
    m_drainTimer.stop();
    m_worker.reset();
    // A failed or ended state is kept, so the outcome can still be read after closing.
    if (m_state != State::idle && m_state != State::failed && m_state != State::ended)
        setState(State::idle);
}

void SshShell::onOutput(const QByteArray &bytes, bool isStderr)
{
    // Each stream has its own decoder, since stdout and stderr may each stop in the middle of a
    // character. The size reported below is in raw bytes, as the worker counts them, and is
    // reported even when no full character came out.
    const QString text = m_decoders[isStderr ? 1 : 0].decode(bytes);
    if (!text.isEmpty())
        emit received(text);
    // The slots have drawn it into the screen: the worker may read on.
    if (m_worker)
        m_worker->consumed(bytes.size());
}

void SshShell::write(const QString &text)
{
    writeBytes(text.toUtf8());
}

void SshShell::writeBytes(const QByteArray &bytes)
{
    // Input is dropped, not queued, until the shell is open.
    if (m_worker && m_state == State::open && !bytes.isEmpty())
        m_worker->write(bytes);
}

void SshShell::resize(int columns, int rows)
{
    // Allowed before the shell is open: the worker keeps the latest size and applies it once its
    // transfer loop starts.
    if (m_worker)
        m_worker->resize(columns, rows);
}

} // namespace varnok
