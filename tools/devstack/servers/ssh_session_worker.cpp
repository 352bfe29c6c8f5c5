/*
 * Runs one SSH session on its own thread: key exchange, password sign-in, then channels that carry
 * a shell, a command or sftp. The libssh callbacks record what the client asks for, start
 * processes and queue input; pump(), called after them in the same loop, moves the data and frees
 * channels. A Channel record lives from onChannelOpen() until pump() or the end of run() drops it.
 * requestStop() may come from another thread and shares m_stop, m_finished and the descriptor with
 * this one.
 */
#include "secret_compare.h"
#include "ssh_session_worker.h"

#include "shell_process.h"
#include "sftp_responder.h"

#include <QDir>

#include <libssh/sftp.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace devstack {

namespace {
// Limits of one session: serve() ends it at the sixth failed password, or after 60 seconds without
// a sign-in. The input backlog is counted per channel.
constexpr int maxFailedLogins = 6;
constexpr auto signInLimit = std::chrono::seconds(60);
constexpr size_t maxPendingInput = 1024 * 1024;
constexpr size_t readChunk = 32 * 1024;
} // namespace

// State of one channel. libssh holds the address of this record and of its callbacks member, so it
// lives behind a unique_ptr and must not move while the callbacks are registered.
struct SshSessionWorker::Channel {
    SshSessionWorker *worker = nullptr;
    ssh_channel channel = nullptr;
    ssh_channel_callbacks_struct callbacks {};
    bool pty = false;
    std::string term = "xterm";
    int columns = 80;
    int rows = 24;
    std::vector<std::string> env;
    std::unique_ptr<ShellProcess> process;
    std::string pendingInput; // from the client, not yet taken by the process
    bool eofFromClient = false;
    bool closedByClient = false;
    bool sftpWanted = false;
    // Created by pumpSftp() at the client's first bytes. The responder works on this session, so
    // it is destroyed before the session is freed.
    sftp_session sftp = nullptr;
    std::unique_ptr<SftpResponder> sftpResponder;
    bool done = false; // nothing more to do but free it
};

SshSessionWorker::SshSessionWorker(ssh_session session, int fd, std::shared_ptr<const SshContext> context)
    : m_session(session), m_fd(fd), m_context(std::move(context))
{
}

// The thread uses this object until run() returns, so it has to be joined here.
SshSessionWorker::~SshSessionWorker()
{
    requestStop();
    if (m_thread.joinable())
        m_thread.join();
}

void SshSessionWorker::start()
{
    m_thread = std::thread([this] { run(); });
}

void SshSessionWorker::requestStop()
{
    // Set before the shutdown, so that a thread woken by it finds the flag already raised.
    m_stop = true;
    // Wakes a thread that blocks inside libssh (key exchange, a long read).
    std::lock_guard lock(m_fdMutex);
    // ssh_free() closes the socket, and the system may hand its number to another connection.
    // run() frees the session and sets m_finished under the same mutex, so the shutdown cannot hit
    // a stranger's descriptor.
    if (!m_finished.load())
        ::shutdown(m_fd, SHUT_RDWR);
}

// The whole life of the thread: callbacks and options first, then the key exchange, then serve(),
// and last the teardown, which is reached on failure as well.
void SshSessionWorker::run()
{
    m_serverCallbacks.userdata = this;
    m_serverCallbacks.auth_password_function = &SshSessionWorker::onAuthPassword;
    m_serverCallbacks.channel_open_request_session_function = &SshSessionWorker::onChannelOpen;
    ssh_callbacks_init(&m_serverCallbacks);
    ssh_set_server_callbacks(m_session, &m_serverCallbacks);
    ssh_set_auth_methods(m_session, SSH_AUTH_METHOD_PASSWORD);
    // The option takes a pointer to a long, in seconds. It bounds how long a blocking libssh call
    // waits for a silent peer.
    long timeoutSeconds = 20;
    ssh_options_set(m_session, SSH_OPTIONS_TIMEOUT, &timeoutSeconds);

    if (!m_stop && ssh_handle_key_exchange(m_session) == SSH_OK) {
        ssh_event event = ssh_event_new();
        if (event && ssh_event_add_session(event, m_session) == SSH_OK) {
            serve(event);
            ssh_event_remove_session(event, m_session);
        }
        if (event)
            ssh_event_free(event);
    }
    // Order matters: the process ends first, the responder goes before its sftp session, and the
    // callbacks are removed before the records they point to are destroyed, since libssh still
    // handles the channels during disconnect.
    for (auto &c : m_channels) {
        if (c->process)
            c->process->terminate();
        c->sftpResponder.reset();
        if (c->sftp)
            sftp_server_free(c->sftp);
        c->sftp = nullptr;
        if (c->channel)
            ssh_remove_channel_callbacks(c->channel, &c->callbacks);
    }
    m_channels.clear(); // the channels go with the session
    ssh_disconnect(m_session);
    std::lock_guard lock(m_fdMutex);
    ssh_free(m_session);
    m_session = nullptr;
    // Comes last: once this is true the owner may destroy the worker, and requestStop() leaves the
    // descriptor alone.
    m_finished = true;
}

// Each turn waits for activity, lets libssh run its callbacks, checks the limits and then pumps
// the channels. It returns on a stop request, a lost connection or a limit.
void SshSessionWorker::serve(ssh_event event)
{
    const auto began = std::chrono::steady_clock::now();
    // True when the last turn moved data. The next wait is then 0 ms, as more may be ready that no
    // descriptor announces; otherwise it is 100 ms, so stop requests, time limits and ended
    // children are still noticed.
    bool busy = false;
    while (!m_stop) {
        // Rebuilt every turn because descriptors come and go. The list only serves to wake the
        // loop: the results are not read, and pump() simply tries the non-blocking descriptors.
        std::vector<pollfd> fds;
        fds.push_back({ssh_get_fd(m_session), POLLIN, 0});
        for (auto &c : m_channels) {
            if (!c->process)
                continue;
            // Read from the process only while the client can take it.
            const bool room = ssh_channel_window_size(c->channel) > 0;
            if (room && c->process->outputFd() >= 0)
                fds.push_back({c->process->outputFd(), POLLIN, 0});
            if (room && c->process->errorFd() >= 0)
                fds.push_back({c->process->errorFd(), POLLIN, 0});
            // Asked for only with input waiting. An idle pipe is nearly always writable and would
            // turn the wait into a busy loop.
            if (!c->pendingInput.empty() && c->process->inputFd() >= 0)
                fds.push_back({c->process->inputFd(), POLLOUT, 0});
        }
        ::poll(fds.data(), fds.size(), busy ? 0 : 100);
        // The waiting was done above, so this only handles what has arrived, and the callbacks run
        // in here. An error alone does not end the session; the connection must be gone too.
        if (ssh_event_dopoll(event, 0) == SSH_ERROR && !ssh_is_connected(m_session))
            break;
        if (!ssh_is_connected(m_session))
            break;
        // Signing in sets m_account and lifts this limit for good.
        if (!m_account && std::chrono::steady_clock::now() - began > signInLimit)
            break;
        if (m_failedLogins >= maxFailedLogins)
            break;
        busy = pump();
    }
}

SshSessionWorker::Channel *SshSessionWorker::channelOf(ssh_channel channel)
{
    for (auto &c : m_channels)
        if (c->channel == channel)
            return c.get();
    return nullptr;
}

// Serves the channels in one pass and frees the finished ones in a second, so that no record
// vanishes while the first is using it. Returns true if data moved.
bool SshSessionWorker::pump()
{
    bool busy = false;
    for (auto &c : m_channels) {
        if (c->done)
            continue;
        // The call stands to the left of the ||. The other way round, one busy channel would keep
        // those after it from being served.
        if (c->process)
            busy = pumpProcess(*c) || busy;
        else if (c->sftpWanted)
            busy = pumpSftp(*c) || busy;
        // With the client gone nobody can take more output, so the process is ended even if it is
        // still running.
        if (c->closedByClient && !c->done)
            finishChannel(*c);
    }
    // Channels closed on both sides are freed here, never inside a callback.
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        Channel &c = **it;
        // Being done is not enough: our close has been sent, but the record waits until the
        // client's close has come or libssh reports the channel closed.
        if (c.done && (c.closedByClient || ssh_channel_is_closed(c.channel))) {
            c.sftpResponder.reset();
            if (c.sftp)
                sftp_server_free(c.sftp);
            c.sftp = nullptr;
            // libssh may keep a freed channel until the peer's close comes; its
            // callbacks must not reach the record erased here.
            ssh_remove_channel_callbacks(c.channel, &c.callbacks);
            ssh_channel_free(c.channel);
            it = m_channels.erase(it);
        } else {
            ++it;
        }
    }
    return busy;
}

// Moves what is possible in both directions without waiting, then checks for the end. The exit
// status goes out only after both output descriptors are closed, so no output is cut off by the
// channel's close.
bool SshSessionWorker::pumpProcess(Channel &c)
{
    ShellProcess &p = *c.process;
    bool busy = false;
    // Client → process.
    if (!c.pendingInput.empty() && p.inputFd() >= 0) {
        // A full pipe takes only part: with 1000 bytes queued and 600 written, the last 400 stay
        // for a later turn.
        const ssize_t n = ::write(p.inputFd(), c.pendingInput.data(), c.pendingInput.size());
        if (n > 0) {
            c.pendingInput.erase(0, size_t(n));
            busy = true;
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // The process no longer reads, so the backlog is dropped; otherwise it would be
            // retried without end.
            c.pendingInput.clear();
        }
    }
    // Closed only once the backlog is written, so a command like cat sees its whole input and then
    // end of file. A pty is left out because its input descriptor also carries the output.
    if (c.pendingInput.empty() && c.eofFromClient && !c.pty && p.inputFd() >= 0)
        p.closeInput();
    // Process → client, within the client's window.
    auto forward = [&](int fd, bool isStderr) {
        if (fd < 0)
            return false;
        const uint32_t window = ssh_channel_window_size(c.channel);
        if (window == 0)
            return false;
        // A pty hands out a few KiB per read: gather what is ready into one
        // packet, or each read costs a packet, a MAC and a turn of the loop.
        char buffer[readChunk];
        // Never reads more than the client can accept: with a window of 10000, at most 10000 bytes
        // are taken and the rest stays in the pipe, which slows the process down.
        const size_t limit = std::min<size_t>(readChunk, window);
        size_t filled = 0;
        ssize_t n = 0;
        while (filled < limit) {
            n = ::read(fd, buffer + filled, limit - filled);
            if (n <= 0)
                break;
            filled += size_t(n);
        }
        // Data is sent before any end of output is looked at. If the last read hit the end, the
        // next turn finds it again with nothing gathered.
        if (filled > 0) {
            if (isStderr)
                ssh_channel_write_stderr(c.channel, buffer, uint32_t(filled));
            else
                ssh_channel_write(c.channel, buffer, uint32_t(filled));
            return true;
        }
        // n is tested first because errno means something only after a failed read.
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            // End of output (EIO on a pty whose shell is gone).
            if (isStderr)
                p.closeError();
            else
                p.closeOutput();
        }
        return false;
    };
    busy = forward(p.outputFd(), false) || busy;
    busy = forward(p.errorFd(), true) || busy;
    // Done when the process has ended and its output is drained.
    if (p.poll() && p.outputFd() < 0 && p.errorFd() < 0) {
        // Must precede finishChannel(), which sends EOF and the close; nothing may follow those on
        // the channel.
        ssh_channel_request_send_exit_status(c.channel, p.exitCode());
        finishChannel(c);
    } else if (p.poll() && c.pty && !busy) {
        // A pty may stay open through a background child; the shell is what counts.
        p.closeOutput();
    }
    return busy;
}

// Answers requests as long as bytes are waiting. It polls before each read because
// sftp_get_client_message() would otherwise block the thread and with it the session's other
// channels.
bool SshSessionWorker::pumpSftp(Channel &c)
{
    bool busy = false;
    while (!c.done) {
        const int available = ssh_channel_poll(c.channel, 0);
        // Tested before the <= 0 check below, since both codes are negative and would pass for no
        // data yet.
        if (available == SSH_EOF || available == SSH_ERROR) {
            finishChannel(c);
            break;
        }
        if (available <= 0)
            break;
        busy = true;
        if (!c.sftp) {
            // The client speaks only after the subsystem was granted, so set up here.
            c.sftp = sftp_server_new(m_session, c.channel);
            if (!c.sftp || sftp_server_init(c.sftp) < 0) {
                finishChannel(c);
                break;
            }
            c.sftpResponder = std::make_unique<SftpResponder>(c.sftp, *m_context->tree, m_account->homePath());
            // The handshake has used up the bytes seen above, so poll again before asking for a
            // request.
            continue;
        }
        sftp_client_message message = sftp_get_client_message(c.sftp);
        if (!message) {
            finishChannel(c);
            break;
        }
        c.sftpResponder->handle(message);
        sftp_client_message_free(message);
    }
    return busy;
}

// Ends our side of the channel, and does nothing on a second call. The record stays valid
// afterwards; freeing it is left to pump(), so callers may go on using c.
void SshSessionWorker::finishChannel(Channel &c)
{
    if (c.done)
        return;
    c.done = true;
    if (c.process)
        c.process->terminate();
    if (!ssh_channel_is_closed(c.channel)) {
        ssh_channel_send_eof(c.channel);
        ssh_channel_close(c.channel);
    }
}

// Starts the account's shell, or the command through it, with what the pty and env requests stored
// earlier. On failure c.process stays empty, which the callers report as a refusal. Needs a
// signed-in account, which onChannelOpen() ensures.
void SshSessionWorker::startProcess(Channel &c, const std::string *command)
{
    const ServerAccount &account = *m_account;
    const auto homeLocal = m_context->tree->resolve(account.homePath());
    // A home that does not resolve inside the tree falls back to the tree's root.
    const std::string home = homeLocal ? homeLocal->toStdString() : m_context->tree->root().toStdString();
    QDir().mkpath(QString::fromStdString(home));

    ShellProcess::Launch launch;
    launch.argv.push_back(m_context->shell);
    // Compares the last four characters: /bin/bash is 9 long, so from index 5. The size check
    // comes first because the unsigned subtraction would wrap for a shorter path.
    const bool bash = m_context->shell.size() >= 4 && m_context->shell.compare(m_context->shell.size() - 4, 4, "bash") == 0;
    if (bash) {
        launch.argv.push_back("--noprofile");
        launch.argv.push_back("--norc");
    }
    // The command is passed as one string for the shell to parse, and takes precedence over -i
    // even on a pty. With neither, the shell reads its commands from the input pipe.
    if (command) {
        launch.argv.push_back("-c");
        launch.argv.push_back(*command);
    } else if (c.pty) {
        launch.argv.push_back("-i");
    }
    const std::string user = account.username.toStdString();
    // This is the child's entire environment, as execve() passes on nothing of the server's own.
    launch.env = {"HOME=" + home,
                "USER=" + user,
                "LOGNAME=" + user,
                "SHELL=" + m_context->shell,
                "PATH=/usr/local/bin:/usr/bin:/bin",
                "LANG=C.UTF-8",
                "PS1=" + user + "@" + m_context->hostname + ":\\w\\$ "};
    if (c.pty)
        launch.env.push_back("TERM=" + c.term);
    for (const auto &e : c.env)
        launch.env.push_back(e);
    launch.workingDir = home;
    launch.pty = c.pty;
    launch.columns = c.columns;
    launch.rows = c.rows;
    auto process = std::make_unique<ShellProcess>();
    if (process->start(launch))
        c.process = std::move(process);
}

int SshSessionWorker::onAuthPassword(ssh_session, const char *user, const char *password, void *userdata)
{
    auto *self = static_cast<SshSessionWorker *>(userdata);
    // Counts successful attempts too, whereas m_failedLogins counts only refusals of this session.
    ++*self->m_context->passwordAttempts;
    const QString login = QString::fromUtf8(user);
    const QString secret = QString::fromUtf8(password);
    for (const ServerAccount &account : self->m_context->accounts) {
        // An account may sign in under either name. The isEmpty() test keeps an empty login from
        // matching accounts without a homeName.
        const bool nameMatches = account.username == login || (!account.homeName.isEmpty() && account.homeName == login);
        if (nameMatches && sameSecret(account.password, secret)) {
            // Points into the context's account list, which m_context keeps alive as long as this
            // worker.
            self->m_account = &account;
            return SSH_AUTH_SUCCESS;
        }
    }
    ++self->m_failedLogins;
    return SSH_AUTH_DENIED;
}

// A null return refuses the channel: before sign-in, or while 16 records exist, including finished
// ones that pump() has not freed yet.
ssh_channel SshSessionWorker::onChannelOpen(ssh_session session, void *userdata)
{
    auto *self = static_cast<SshSessionWorker *>(userdata);
    if (!self->m_account || self->m_channels.size() >= 16)
        return nullptr;
    auto c = std::make_unique<Channel>();
    c->worker = self;
    c->channel = ssh_channel_new(session);
    if (!c->channel)
        return nullptr;
    // Stays correct after the push_back below, which moves the unique_ptr but not the record.
    c->callbacks.userdata = c.get();
    c->callbacks.channel_pty_request_function = &SshSessionWorker::onPtyRequest;
    c->callbacks.channel_shell_request_function = &SshSessionWorker::onShellRequest;
    c->callbacks.channel_exec_request_function = &SshSessionWorker::onExecRequest;
    c->callbacks.channel_subsystem_request_function = &SshSessionWorker::onSubsystemRequest;
    c->callbacks.channel_pty_window_change_function = &SshSessionWorker::onWindowChange;
    c->callbacks.channel_env_request_function = &SshSessionWorker::onEnvRequest;
    c->callbacks.channel_data_function = &SshSessionWorker::onData;
    c->callbacks.channel_eof_function = &SshSessionWorker::onEof;
    c->callbacks.channel_close_function = &SshSessionWorker::onClose;
    ssh_callbacks_init(&c->callbacks);
    ssh_set_channel_callbacks(c->channel, &c->callbacks);
    // Copied out because c is empty after the move.
    ssh_channel channel = c->channel;
    self->m_channels.push_back(std::move(c));
    return channel;
}

// Only stores the terminal's settings for startProcess(), so it must come before the shell or exec
// request; afterwards it is refused.
int SshSessionWorker::onPtyRequest(ssh_session, ssh_channel, const char *term, int cols, int rows, int, int, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    if (c->process || c->sftpWanted)
        return -1;
    c->pty = true;
    c->term = term && *term ? term : "xterm";
    // Zero or negative sizes are stored as they come; ShellProcess::start() replaces them with 80
    // × 24.
    c->columns = cols;
    c->rows = rows;
    return 0;
}

int SshSessionWorker::onShellRequest(ssh_session, ssh_channel, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    // A channel carries one shell, command or sftp session; a second request is refused.
    if (c->process || c->sftpWanted)
        return 1;
    c->worker->startProcess(*c, nullptr);
    return c->process ? 0 : 1;
}

int SshSessionWorker::onExecRequest(ssh_session, ssh_channel, const char *command, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    if (c->process || c->sftpWanted || !command)
        return 1;
    const std::string text = command;
    c->worker->startProcess(*c, &text);
    return c->process ? 0 : 1;
}

int SshSessionWorker::onSubsystemRequest(ssh_session, ssh_channel, const char *subsystem, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    if (c->process || c->sftpWanted || !subsystem || strcmp(subsystem, "sftp") != 0)
        return 1;
    // Just a mark. The reply to this request has to reach the client first, so pumpSftp() does the
    // setup.
    c->sftpWanted = true;
    return 0;
}

int SshSessionWorker::onWindowChange(ssh_session, ssh_channel, int cols, int rows, int, int, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    // Kept even without a process, so a change that arrives before the start still counts.
    c->columns = cols;
    c->rows = rows;
    if (c->process)
        c->process->resize(cols, rows);
    return 0;
}

int SshSessionWorker::onEnvRequest(ssh_session, ssh_channel, const char *name, const char *value, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    if (!name || !value)
        return 1;
    const std::string n = name;
    // Only the locale may come from the client, as sshd's usual AcceptEnv.
    if (n != "LANG" && n.rfind("LC_", 0) != 0)
        return 1;
    // The test above looks for LC_ at position 0 only: LC_ALL passes, PATH and XLC_ALL do not.
    c->env.push_back(n + "=" + value);
    return 0;
}

// The return value tells libssh how many bytes were consumed; the others stay in its buffer and
// keep the client's window from growing.
int SshSessionWorker::onData(ssh_session, ssh_channel, void *data, uint32_t len, int, void *userdata)
{
    auto *c = static_cast<Channel *>(userdata);
    if (c->sftpWanted)
        return 0; // left in the channel's buffer for the sftp reader
    if (!c->process)
        return int(len); // nothing to feed: dropped
    // Keep at most a bounded backlog; the rest stays with libssh (flow control).
    const size_t room = maxPendingInput > c->pendingInput.size() ? maxPendingInput - c->pendingInput.size() : 0;
    // With 1048000 bytes queued there is room for 576, so of 1000 new bytes 576 are taken and 424
    // stay behind.
    const size_t taken = std::min<size_t>(room, len);
    c->pendingInput.append(static_cast<const char *>(data), taken);
    return int(taken);
}

void SshSessionWorker::onEof(ssh_session, ssh_channel, void *userdata)
{
    // Input may still be queued, so pumpProcess() closes the process's input later, once that is
    // written.
    static_cast<Channel *>(userdata)->eofFromClient = true;
}

void SshSessionWorker::onClose(ssh_session, ssh_channel, void *userdata)
{
    // pump() acts on this in the same turn of the loop, after the callbacks have returned.
    static_cast<Channel *>(userdata)->closedByClient = true;
}

} // namespace devstack
