/*
 * Accepts TCP connections through Qt's event loop and gives each admitted one to a
 * SshSessionWorker with its own thread. listen() prepares the host key and the libssh bind, then
 * opens the listener, whose callback leads to accept(). A timer runs reap() to drop workers that
 * have finished. close() ends the listener and the sessions but keeps m_bind, so a later listen()
 * can reuse it.
 */
#include "ssh_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

namespace devstack {

// Hands the raw descriptor of each accepted connection to libssh.
class SshListener : public QTcpServer {
public:
    // Called without a check, so it must be set before listen(). Whoever receives the descriptor
    // has to close it or pass it on.
    std::function<void(qintptr)> onConnection;

protected:
    void incomingConnection(qintptr fd) override { onConnection(fd); }
};

namespace {
void initLibssh()
{
    // Several servers may live in one process, but the library is initialised once.
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}
} // namespace

SshServer::SshServer(QString hostKeyPath, std::shared_ptr<const SshContext> context, QObject *parent)
    : QObject(parent), m_hostKeyPath(std::move(hostKeyPath)), m_context(std::move(context))
{
    initLibssh();
    m_reaper.setInterval(1000);
    connect(&m_reaper, &QTimer::timeout, this, &SshServer::reap);
}

SshServer::~SshServer()
{
    // Workers are joined before the bind goes.
    close();
    if (m_bind)
        ssh_bind_free(m_bind);
}

bool SshServer::ensureHostKey(const QString &path, QString *error)
{
    // An existing file is taken as it is, so clients see the same host key after a restart.
    if (QFileInfo::exists(path))
        return true;
    QDir().mkpath(QFileInfo(path).path());
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        *error = QStringLiteral("cannot generate a host key");
        return false;
    }
    const int rc = ssh_pki_export_privkey_file(key, nullptr, nullptr, nullptr, QFile::encodeName(path).constData());
    ssh_key_free(key);
    if (rc != SSH_OK) {
        *error = QStringLiteral("cannot write the host key to ") + path;
        return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

bool SshServer::listen(const QHostAddress &address, quint16 port)
{
    // Listening again first ends the sessions of the previous round.
    close();
    if (!m_bind) {
        if (!ensureHostKey(m_hostKeyPath, &m_error))
            return false;
        m_bind = ssh_bind_new();
        const QByteArray keyPath = QFile::encodeName(m_hostKeyPath);
        if (ssh_bind_options_set(m_bind, SSH_BIND_OPTIONS_HOSTKEY, keyPath.constData()) != SSH_OK) {
            m_error = QStringLiteral("cannot load the host key: ") + QString::fromUtf8(ssh_get_error(m_bind));
            ssh_bind_free(m_bind);
            // Left null so that the next listen() tries to load the key again.
            m_bind = nullptr;
            return false;
        }
    }
    m_listener = new SshListener;
    m_listener->setParent(this);
    m_listener->onConnection = [this](qintptr fd) { accept(fd); };
    if (!m_listener->listen(address, port)) {
        m_error = m_listener->errorString();
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    m_reaper.start();
    return true;
}

bool SshServer::isListening() const
{
    return m_listener && m_listener->isListening();
}

quint16 SshServer::port() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

int SshServer::sessionCount() const
{
    int n = 0;
    // Finished workers may stay in the list until the next reap(), so the size of m_workers would
    // count too many.
    for (const auto &w : m_workers)
        n += w->finished() ? 0 : 1;
    return n;
}

void SshServer::setStallAfterBanner(bool stall)
{
    m_stall = stall;
    if (!stall) {
        // Emptying the list in the same step keeps close() from closing these numbers a second
        // time, when they may belong to other connections.
        for (int fd : std::exchange(m_stalled, {}))
            ::close(fd);
    }
}

// Takes charge of fd. The filter comes first, so a refused peer sees neither the banner nor a key
// exchange.
void SshServer::accept(qintptr fd)
{
    if (m_peerFilter) {
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        QHostAddress address;
        // If the peer is already gone the address stays null, and the filter decides on that.
        if (::getpeername(int(fd), reinterpret_cast<sockaddr *>(&peer), &length) == 0)
            address.setAddress(reinterpret_cast<const sockaddr *>(&peer));
        if (!m_peerFilter(address)) {
            ::close(int(fd));
            return;
        }
    }
    if (m_stall) {
        static const char banner[] = "SSH-2.0-varnok_stall\r\n";
        // The - 1 leaves out the string's terminating NUL.
        if (::write(int(fd), banner, sizeof banner - 1) < 0) {
            ::close(int(fd));
            return;
        }
        m_stalled.push_back(int(fd));
        return;
    }
    ssh_session session = ssh_new();
    if (!session || ssh_bind_accept_fd(m_bind, session, socket_t(fd)) != SSH_OK) {
        if (session)
            ssh_free(session);
        ::close(int(fd));
        return;
    }
    auto worker = std::make_unique<SshSessionWorker>(session, int(fd), m_context);
    worker->start();
    m_workers.push_back(std::move(worker));
}

void SshServer::reap()
{
    // Erasing a worker joins its thread. Only finished ones are chosen, so the event loop is not
    // held up by a live session.
    std::erase_if(m_workers, [](const auto &w) { return w->finished(); });
}

void SshServer::close()
{
    m_reaper.stop();
    if (m_listener) {
        m_listener->close();
        delete m_listener;
        m_listener = nullptr;
    }
    for (int fd : std::exchange(m_stalled, {}))
        ::close(fd);
    // Stop is requested of all workers before the first join, so they wind down side by side and
    // not one after another.
    for (auto &w : m_workers)
        w->requestStop();
    m_workers.clear(); // joins
}

} // namespace devstack
