#pragma once

#include "home_server_config.h"
#include "tree_paths.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace devstack {

// What every session of one SSH server shares; read-only once made.
struct SshContext {
    QList<ServerAccount> accounts;
    std::shared_ptr<const TreePaths> tree;
    std::string hostname;
    std::string shell; // absolute path
    // Every password sign-in attempt, for tests that must see none was made.
    std::shared_ptr<std::atomic<int>> passwordAttempts = std::make_shared<std::atomic<int>>(0);
};

// One SSH connection on its own thread: the key exchange, password sign-in
// against the server's accounts, and its channels (shell or command in a pty
// or on pipes, the "sftp" subsystem). libssh blocks, the Qt thread must not.
class SshSessionWorker {
public:
    SshSessionWorker(ssh_session session, int fd, std::shared_ptr<const SshContext> context);
    ~SshSessionWorker(); // stops and joins
    SshSessionWorker(const SshSessionWorker &) = delete;
    SshSessionWorker &operator=(const SshSessionWorker &) = delete;

    void start();
    void requestStop();
    bool finished() const { return m_finished.load(); }

private:
    struct Channel;

    void run();
    void serve(ssh_event event);
    bool pump(); // moves bytes between channels and processes; true when it did something
    bool pumpProcess(Channel &c);
    bool pumpSftp(Channel &c);
    void startProcess(Channel &c, const std::string *command);
    void finishChannel(Channel &c);
    Channel *channelOf(ssh_channel channel);

    // libssh callbacks (userdata is the worker, or the channel).
    static int onAuthPassword(ssh_session, const char *user, const char *password, void *userdata);
    static ssh_channel onChannelOpen(ssh_session, void *userdata);
    static int onPtyRequest(ssh_session, ssh_channel, const char *term, int cols, int rows, int, int, void *userdata);
    static int onShellRequest(ssh_session, ssh_channel, void *userdata);
    static int onExecRequest(ssh_session, ssh_channel, const char *command, void *userdata);
    static int onSubsystemRequest(ssh_session, ssh_channel, const char *subsystem, void *userdata);
    static int onWindowChange(ssh_session, ssh_channel, int cols, int rows, int, int, void *userdata);
    static int onEnvRequest(ssh_session, ssh_channel, const char *name, const char *value, void *userdata);
    static int onData(ssh_session, ssh_channel, void *data, uint32_t len, int isStderr, void *userdata);
    static void onEof(ssh_session, ssh_channel, void *userdata);
    static void onClose(ssh_session, ssh_channel, void *userdata);

    ssh_session m_session;
    int m_fd;
    std::shared_ptr<const SshContext> m_context;
    const ServerAccount *m_account = nullptr;
    int m_failedLogins = 0;
    ssh_server_callbacks_struct m_serverCallbacks {};
    std::vector<std::unique_ptr<Channel>> m_channels;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_finished{false};
    std::mutex m_fdMutex; // the descriptor is closed by ssh_free; never shut down a reused one
};

} // namespace devstack
