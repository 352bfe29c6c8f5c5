/*
 * Runs a child on a pseudo-terminal or on three pipes and gives its owner the parent's ends as
 * non-blocking descriptors. start() forks and fills in the pid and descriptors; the owner then
 * reads and writes them itself and calls poll() to collect the exit status. On a pty m_inFd and
 * m_outFd hold the same number, so the close functions compare the two to close it only once. The
 * destructor ends the child before it lets go of the descriptors.
 */
#include "shell_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace devstack {

namespace {
void setNonBlocking(int fd)
{
    // Adds to the flags already set, where a plain F_SETFL would replace them.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void execChild(const char *workingDir, char *const *argv, char *const *envp)
{
    // Nothing of the server (listeners, other sessions) leaks into the shell.
    syscall(SYS_close_range, 3U, ~0U, 0U);
    // Ignored signals stay ignored across exec and the blocked mask is inherited, so both are
    // reset; otherwise the shell could start deaf to SIGHUP.
    for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failure in the child can only show as an exit code: 126 when no directory can be entered,
    // 127 when exec fails.
    if (chdir(workingDir) != 0 && chdir("/") != 0)
        _exit(126);
    execve(argv[0], argv, envp);
    _exit(127);
}
} // namespace

ShellProcess::~ShellProcess()
{
    terminate();
    closeInput();
    closeOutput();
    closeError();
}

bool ShellProcess::start(const Launch &launch)
{
    // Built before the fork, since allocating memory is not async-signal-safe. The pointers borrow
    // the strings of launch, which outlive the call.
    std::vector<char *> argv;
    for (const auto &a : launch.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const auto &e : launch.env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    const char *dir = launch.workingDir.c_str();

    m_pty = launch.pty;
    if (launch.pty) {
        struct winsize size {};
        size.ws_col = static_cast<unsigned short>(launch.columns > 0 ? launch.columns : 80);
        size.ws_row = static_cast<unsigned short>(launch.rows > 0 ? launch.rows : 24);
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
        if (pid < 0)
            return false;
        if (pid == 0)
            execChild(dir, argv.data(), envp.data());
        m_pid = pid;
        setNonBlocking(master);
        m_inFd = master;
        m_outFd = master;
        return true;
    }

    int in[2], out[2], err[2];
    if (pipe(in) != 0)
        return false;
    if (pipe(out) != 0) {
        close(in[0]), close(in[1]);
        return false;
    }
    if (pipe(err) != 0) {
        close(in[0]), close(in[1]), close(out[0]), close(out[1]);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        return false;
    }
    if (pid == 0) {
        // Makes the child leader of a new group whose id is its pid, which terminate() relies on
        // when it signals -m_pid. forkpty() does the same for the pty case.
        setsid();
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execChild(dir, argv.data(), envp.data());
    }
    // The child's ends must go: while the parent held out[1] open, reading out[0] would never
    // report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_pid = pid;
    m_inFd = in[1];
    m_outFd = out[0];
    m_errFd = err[0];
    setNonBlocking(m_inFd);
    setNonBlocking(m_outFd);
    setNonBlocking(m_errFd);
    return true;
}

void ShellProcess::closeInput()
{
    if (m_inFd < 0)
        return;
    if (m_inFd != m_outFd)
        close(m_inFd);
    m_inFd = -1;
}

void ShellProcess::closeOutput()
{
    if (m_outFd < 0)
        return;
    // The shared pty descriptor ends for input too, or inputFd() would go on naming a closed
    // number.
    if (m_inFd == m_outFd)
        m_inFd = -1;
    close(m_outFd);
    m_outFd = -1;
}

void ShellProcess::closeError()
{
    if (m_errFd >= 0)
        close(m_errFd);
    m_errFd = -1;
}

void ShellProcess::resize(int columns, int rows)
{
    if (!m_pty || m_outFd < 0)
        return;
    struct winsize size {};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ioctl(m_outFd, TIOCSWINSZ, &size);
}

bool ShellProcess::poll()
{
    if (m_pid <= 0 || m_exited)
        return m_exited;
    int status = 0;
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid) {
        m_exited = true;
        // Follows the shell's convention: exit(3) gives 3, death by SIGKILL (9) gives 128 + 9 =
        // 137.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } else if (r < 0 && errno == ECHILD) {
        m_exited = true; // reaped elsewhere
    }
    return m_exited;
}

void ShellProcess::terminate()
{
    if (m_pid <= 0 || poll())
        return;
    // The group may not exist yet if the child has not reached setsid(), so the pid is signalled
    // as well.
    kill(-m_pid, SIGHUP);
    kill(m_pid, SIGHUP);
    // Waits up to 20 × 10 ms = 200 ms, blocking the caller, before SIGKILL.
    for (int i = 0; i < 20 && !poll(); ++i)
        usleep(10000);
    if (!poll()) {
        kill(-m_pid, SIGKILL);
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_exited = true;
    }
}

} // namespace devstack
