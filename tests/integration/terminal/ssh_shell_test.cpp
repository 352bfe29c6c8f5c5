// The SSH shell and the emulator against a simulated home server's real
// shell: sign-in, commands, pty size, failures and host keys.

#include "fixtures/test_support.h"
#include "home_server.h"
#include "services/ssh/host_keys.h"
#include "services/ssh/ssh_shell.h"
#include "tcp_relay.h"
#include "terminal/terminal_emulator.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTcpServer>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

const ServerAccount admin{QStringLiteral("arm"), QStringLiteral("pw arm&|1"), QStringLiteral("admin"),
                          QStringLiteral("0a1b2c3d4e5f40718293a4b5c6d7e8f9")};
// The host key is remembered under this id and not under host and port, so a server is recognised
// whichever port leads to it.
const QString serverId = QStringLiteral("7d1c2b3a-0000-4000-8000-00000000d71e");

class SshShellTest : public testing::Test {
protected:
    // A machine where the server cannot listen skips the tests instead of failing them; GTEST_SKIP
    // returns, so connect() does not run then.
    void SetUp() override
    {
        home = startServer(QHostAddress::LocalHost, serverDir.path());
        if (!home)
            GTEST_SKIP() << "the simulated server's SSH could not listen";
        connect();
    }

    // Port 0 lets the system choose free ports, so a test has to ask the server for its sshPort().
    // Gives null when the start fails or SSH has no port.
    std::unique_ptr<HomeServer> startServer(const QHostAddress &address, const QString &dir)
    {
        HomeServerConfig config;
        config.id = serverId;
        config.hostname = QStringLiteral("term-test");
        config.address = address;
        config.httpPort = 0;
        config.wsPort = 0;
        config.sshPort = 0;
        config.accounts = {admin};
        config.stateDir = dir;
        config.seedDemoContent = false;
        auto server = std::make_unique<HomeServer>(config);
        if (!server->start() || server->sshPort() == 0)
            return nullptr;
        return server;
    }

    // Closes the loop between the two objects: bytes from the shell go to the emulator, and typed
    // text, the emulator's replies and new sizes go back to the shell. Failures are collected in
    // lists, so tests can check how many came and in what order.
    void connect()
    {
        QObject::connect(&shell, &SshShell::received, &terminal, &TerminalEmulator::write);
        QObject::connect(&terminal, &TerminalEmulator::outputReady, &shell, &SshShell::writeBytes);
        QObject::connect(&terminal, &TerminalEmulator::sizeChanged, &shell, &SshShell::resize);
        QObject::connect(&shell, &SshShell::failed, [this](SshFailure f, const QString &detail) {
            failures << f;
            details << detail;
        });
    }

    SshShellRequest request(quint16 port = 0, const QString &password = admin.password, QString host = QStringLiteral("127.0.0.1"))
    {
        SshShellRequest r;
        r.host = std::move(host);
        // 0 means the fixture's own server; tests that go through a relay or a dead port pass that
        // port instead.
        r.port = port ? port : home->sshPort();
        r.user = admin.username;
        r.password = password;
        r.serverId = serverId;
        r.knownHostsFile = keysDir.filePath(QStringLiteral("known_hosts"));
        // The pty starts with the emulator's current size; later changes travel by sizeChanged.
        r.columns = terminal.columns();
        r.rows = terminal.rows();
        r.timeout = std::chrono::seconds(10);
        return r;
    }

    // The wait ends when the shell is open or at the first failure, and the last check tells the
    // two apart. It expects an empty list of failures, since an old entry would end the wait at
    // once.
    bool openShell(SshShellRequest r)
    {
        shell.open(std::move(r));
        return waitUntil([&] { return shell.state() == SshShell::State::open || !failures.isEmpty(); }, std::chrono::seconds(15))
               && shell.state() == SshShell::State::open;
    }

    // Types a line and waits until the screen shows the text.
    bool run(const QString &line, const QString &expect)
    {
        // Enter sends a carriage return, which the pty turns into the end of the line.
        terminal.sendText(line + QLatin1Char('\r'));
        return waitUntil([&] { return screenAndBack().contains(expect); }, std::chrono::seconds(10));
    }
    QString screenAndBack() const
    {
        QStringList lines;
        // Negative numbers reach into the scrollback: with 3 lines scrolled off a 24-row screen, l
        // runs from -3 to 23.
        for (int l = -terminal.scrollbackSize(); l < terminal.rows(); ++l)
            lines << terminal.lineText(l);
        return lines.join(QLatin1Char('\n'));
    }

    QTemporaryDir serverDir;
    QTemporaryDir keysDir;
    // Declared before the terminal and the shell and so destroyed after them: the server outlives
    // the client's connection. Its state folder above outlives the server in turn.
    std::unique_ptr<HomeServer> home;
    TerminalEmulator terminal{24, 80};
    SshShell shell;
    QList<SshFailure> failures;
    QStringList details;
};

TEST_F(SshShellTest, SignsInRunsACommandAndRemembersTheFirstHostKey)
{
    // The spies must exist before the shell opens, because both signals come during sign-in.
    QSignalSpy firstContact(&shell, &SshShell::firstContact);
    QSignalSpy authenticated(&shell, &SshShell::authenticated);
    ASSERT_TRUE(openShell(request())) << details.join(QLatin1Char(';')).toStdString();
    EXPECT_EQ(authenticated.count(), 1);
    ASSERT_EQ(firstContact.count(), 1);
    const QString fingerprint = firstContact.at(0).at(0).toString();
    EXPECT_TRUE(fingerprint.startsWith(QStringLiteral("SHA256:")));
    HostKeys keys(keysDir.filePath(QStringLiteral("known_hosts")));
    ASSERT_TRUE(keys.keyOf(serverId));
    // The fingerprint announced to the user must belong to the key that was saved, or later
    // comparisons would be made with a key the user had not seen.
    EXPECT_EQ(keys.keyOf(serverId)->fingerprint(), fingerprint);

    // The terminal also echoes the typed line, but that shows sum=$((6*7)); sum=42 can come only
    // from the shell's own arithmetic.
    EXPECT_TRUE(run(QStringLiteral("echo sum=$((6*7))"), QStringLiteral("sum=42")));
    EXPECT_TRUE(run(QStringLiteral("echo $TERM"), QStringLiteral("xterm-256color")));

    // A second connection knows the key: no first contact this time.
    shell.close();
    // Drops the signal of the first connection, so the count below concerns the second alone.
    firstContact.clear();
    ASSERT_TRUE(openShell(request()));
    EXPECT_EQ(firstContact.count(), 0);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(SshShellTest, ThePtyFollowsTheTerminalsSize)
{
    ASSERT_TRUE(openShell(request()));
    // stty prints rows before columns, the same order as in TerminalEmulator{24, 80}.
    EXPECT_TRUE(run(QStringLiteral("stty size"), QStringLiteral("24 80")));
    // resize() on the emulator is enough: its sizeChanged signal passes the new size to the shell,
    // and from there it reaches the pty.
    terminal.resize(30, 100);
    EXPECT_TRUE(run(QStringLiteral("stty size"), QStringLiteral("30 100")));
    terminal.resize(12, 52);
    EXPECT_TRUE(run(QStringLiteral("stty size"), QStringLiteral("12 52")));
}

TEST_F(SshShellTest, ACharacterSplitBetweenReadsIsJoined)
{
    ASSERT_TRUE(openShell(request()));
    // The two halves leave the server apart, with a pause between them.
    EXPECT_TRUE(run(QStringLiteral("printf 'split:\\344\\270'; sleep 0.4; printf '\\255:done\\n'"), QStringLiteral("split:中:done")));
    // 中 is E4 B8 AD in UTF-8, octal 344 270 255. If each read were decoded by itself, the first
    // two bytes would already have put U+FFFD on the screen.
    EXPECT_FALSE(screenAndBack().contains(QChar::ReplacementCharacter));
    // Malformed bytes show as U+FFFD and the session goes on.
    EXPECT_TRUE(run(QStringLiteral("printf 'bad:\\377:end\\n'"), QStringLiteral("bad:\uFFFD:end")));
    // The byte before, octal 377 or FF, occurs nowhere in valid UTF-8; a command that still works
    // shows that the decoder recovered from it.
    EXPECT_TRUE(run(QStringLiteral("echo still-here"), QStringLiteral("still-here")));
}

TEST_F(SshShellTest, AWrongPasswordFailsOnceAsAuthentication)
{
    QSignalSpy opened(&shell, &SshShell::shellOpened);
    EXPECT_FALSE(openShell(request(0, QStringLiteral("wrong"))));
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    // Leaves time for a second failure to arrive, so that the comparison with a list of one really
    // means once.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(failures, QList<SshFailure>{SshFailure::authFailed});
    EXPECT_EQ(opened.count(), 0);
    EXPECT_EQ(shell.state(), SshShell::State::failed);
}

TEST_F(SshShellTest, AChangedHostKeyIsRefusedBeforeAnyPasswordIsSent)
{
    HostKeys keys(keysDir.filePath(QStringLiteral("known_hosts")));
    // A key other than the server's is stored under its id beforehand, so the first connection
    // already meets a mismatch.
    keys.remember(serverId, HostKey{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIGJ1aWx0LWluLWZha2Uta2V5LWZvci10ZXN0cy0wMDA=")});
    QSignalSpy authenticated(&shell, &SshShell::authenticated);
    EXPECT_FALSE(openShell(request()));
    ASSERT_EQ(failures, QList<SshFailure>{SshFailure::hostKeyChanged});
    EXPECT_TRUE(details.value(0).startsWith(QStringLiteral("SHA256:")));
    EXPECT_EQ(authenticated.count(), 0);
    // Counted by the server itself: the host key is checked before sign-in, so no password may
    // have reached it.
    EXPECT_EQ(home->sshPasswordAttempts(), 0);
    // The kept key stays: it is the user's call to replace it.
    EXPECT_EQ(keys.keyOf(serverId)->base64.left(20), QStringLiteral("AAAAC3NzaC1lZDI1NTE5"));
}

TEST_F(SshShellTest, AServerThatStopsMidSessionEndsInConnectionLost)
{
    ASSERT_TRUE(openShell(request()));
    ASSERT_TRUE(run(QStringLiteral("echo before-stop"), QStringLiteral("before-stop")));
    home->stop();
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, std::chrono::seconds(10)));
    // The end of a connection can be noticed in more than one place; the pause would let a second
    // report show up in the list.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(failures, QList<SshFailure>{SshFailure::connectionLost});
}

TEST_F(SshShellTest, RefusedAndSilentPortsFailWithTheirReason)
{
    // Listening and closing again yields a port number that was free a moment ago, so a connection
    // to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    shell.open(request(port));
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures.value(0), SshFailure::refused);

    // A peer that accepts and never speaks: the time limit ends it.
    failures.clear();
    TcpRelay silent(QHostAddress::LocalHost, 0, true);
    SshShellRequest r = request(silent.port());
    r.timeout = std::chrono::milliseconds(600);
    QElapsedTimer timer;
    timer.start();
    shell.open(r);
    ASSERT_TRUE(waitUntil([&] { return !failures.isEmpty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(failures.value(0), SshFailure::timedOut);
    // The 600 ms limit must be what ended the attempt: 3000 ms leaves room for a slow machine but
    // is far below the 10 seconds that request() sets by default.
    EXPECT_LT(timer.elapsed(), 3000);
}

TEST_F(SshShellTest, TheOverlayServerIsReachedThroughTheForwardedPort)
{
    // Only on its own address, as a server outside the LAN; the relay plays the agent's forward.
    QTemporaryDir remoteDir;
    std::unique_ptr<HomeServer> remote = startServer(QHostAddress(QStringLiteral("127.0.0.23")), remoteDir.path());
    if (!remote)
        GTEST_SKIP() << "127.0.0.23 cannot be bound here";
    TcpRelay forward(QHostAddress(QStringLiteral("127.0.0.23")), remote->sshPort());
    ASSERT_TRUE(openShell(request(forward.port()))) << details.join(QLatin1Char(';')).toStdString();
    EXPECT_TRUE(run(QStringLiteral("hostname; echo via-$((1+1))"), QStringLiteral("via-2")));
}

TEST_F(SshShellTest, ClosingEndsTheConnectionAtOnce)
{
    ASSERT_TRUE(openShell(request()));
    QElapsedTimer timer;
    timer.start();
    shell.close();
    // close() must not wait for the server to say goodbye; the one second is only slack.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_NE(shell.state(), SshShell::State::open);
    // Nothing more arrives from the closed connection.
    QSignalSpy received(&shell, &SshShell::received);
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(received.count(), 0);
    EXPECT_TRUE(failures.isEmpty());
}

} // namespace
