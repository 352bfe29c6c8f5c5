#include "services/ssh/ssh_shell.h"

#include <QMetaObject>
#include <QPointer>

namespace varnok {

SshShell::SshShell(QObject *parent) : QObject(parent)
{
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
    m_state = state;
    emit stateChanged(state);
}

void SshShell::open(SshShellRequest request)
{
    close();
    const quint64 generation = ++m_generation;
    m_decoders[0] = {};
    m_decoders[1] = {};
    // Events come on the worker's thread and are posted here; those of an
    // earlier connection are dropped by their generation.
    const auto post = [this, generation](auto call) {
        QMetaObject::invokeMethod(this, [this, generation, call = std::move(call)] {
            if (generation == m_generation)
                call();
        }, Qt::QueuedConnection);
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

void SshShell::close()
{
    ++m_generation;
    m_worker.reset();
    if (m_state != State::idle && m_state != State::failed && m_state != State::ended)
        setState(State::idle);
}

void SshShell::onOutput(const QByteArray &bytes, bool isStderr)
{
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
    if (m_worker && m_state == State::open && !bytes.isEmpty())
        m_worker->write(bytes);
}

void SshShell::resize(int columns, int rows)
{
    if (m_worker)
        m_worker->resize(columns, rows);
}

} // namespace varnok
