// SSH on a simulated server, driven by a libssh client: sign-in, a shell in a
// pty, commands, and sftp confined to the server's tree.

#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <functional>
#include <string>
#include <thread>
#include "fixtures/test_namespaces.h"

namespace {
// libssh blocks; the server accepts on the Qt thread, so the client runs beside it.
template <typename F>
auto offThread(F &&work)
{
    using R = decltype(work());
    // Filled by the worker and read only after join(), so it needs no lock. The result type must
    // be default-constructible.
    R result{};
    std::atomic<bool> done{false};
    std::thread thread([&] {
        result = work();
        done = true;
    });
    // Spins this thread's event loop so that the server can accept the client meanwhile. After 60
    // seconds the code goes on to join(), which still waits for the work to end, as the worker
    // refers to locals of this function.
    waitUntil([&] { return done.load(); }, std::chrono::seconds(60));
    thread.join();
    return result;
}

// A tweak for ServerFixture, which leaves SSH off by default. Port 0 asks for a free one, so tests
// read the real port from server().sshPort().
void sshEnabled(HomeServerConfig &c)
{
    c.sshEnabled = true;
    c.sshPort = 0;
}

// Owns one libssh session for its lifetime. Its calls block, so a Client is created, used and
// destroyed on a worker thread, never on the Qt thread that has to accept the connection.
struct Client {
    ssh_session session = ssh_new();
    ~Client()
    {
        ssh_disconnect(session);
        ssh_free(session);
    }
    // True when signed in.
    bool connect(quint16 port, const QString &user, const QString &password)
    {
        const std::string u = user.toStdString();
        const std::string p = password.toStdString();
        // libssh reads these options through untyped pointers, the port as an unsigned int and the
        // timeout as a long in seconds. Passing the address of the quint16 would make it read
        // beyond the variable.
        unsigned int portValue = port;
        long timeout = 10;
        ssh_options_set(session, SSH_OPTIONS_HOST, "127.0.0.1");
        ssh_options_set(session, SSH_OPTIONS_PORT, &portValue);
        ssh_options_set(session, SSH_OPTIONS_USER, u.c_str());
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
        // False stands both for a failed connection and for a refused password; callers cannot
        // tell them apart.
        if (ssh_connect(session) != SSH_OK)
            return false;
        return ssh_userauth_password(session, nullptr, p.c_str()) == SSH_AUTH_SUCCESS;
    }
    // Needs a finished key exchange but no sign-in, so it also works after a refused password.
    // Without a connection it returns an empty string.
    std::string hostKeyHash()
    {
        ssh_key key = nullptr;
        if (ssh_get_server_publickey(session, &key) != SSH_OK)
            return {};
        unsigned char *hash = nullptr;
        size_t length = 0;
        ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length);
        // Copied with its length, because the hash is raw bytes and may contain zeros. libssh
        // allocated the buffer, so it is released by libssh's own function once copied.
        std::string out(reinterpret_cast<char *>(hash), length);
        ssh_clean_pubkey_hash(&hash);
        ssh_key_free(key);
        return out;
    }
};

// Reads what the channel sends until `needle` appears (or the time is up).
std::string readUntil(ssh_channel channel, const std::string &needle, int timeoutMs = 10000)
{
    std::string out;
    char buffer[4096];
    // The time is counted as 50 ms for each read, however quickly it returns, so the default
    // allows at most 200 reads. The search covers the whole text so far, which finds a needle
    // split between two reads.
    for (int waited = 0; waited < timeoutMs && out.find(needle) == std::string::npos; waited += 50) {
        const int n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 50);
        if (n > 0)
            out.append(buffer, size_t(n));
        else if (n < 0 || ssh_channel_is_eof(channel))
            break;
    }
    return out;
}

struct ExecResult {
    std::string out;
    std::string err;
    // Stays -1 when the sign-in, the channel or the command request fails, so it cannot be
    // mistaken for an exit status a test expects.
    int status = -1;
};

ExecResult exec(Client &c, const char *command)
{
    ExecResult r;
    ssh_channel channel = ssh_channel_new(c.session);
    if (ssh_channel_open_session(channel) != SSH_OK || ssh_channel_request_exec(channel, command) != SSH_OK) {
        ssh_channel_free(channel);
        return r;
    }
    char buffer[4096];
    // Stream 0 is standard output and 1 is standard error. The first is read to its end before the
    // second; libssh keeps error data that arrives in the meantime until it is asked for.
    for (int stream : {0, 1}) {
        int n;
        while ((n = ssh_channel_read_timeout(channel, buffer, sizeof buffer, stream, 10000)) > 0)
            (stream ? r.err : r.out).append(buffer, size_t(n));
    }
    // Asked for after both streams have been read and before the channel is closed and freed.
    r.status = ssh_channel_get_exit_status(channel);
    ssh_channel_close(channel);
    ssh_channel_free(channel);
    return r;
}

// Sets *ok to false when the folder cannot be opened, which an empty list alone would not tell
// from an empty folder.
std::vector<std::string> listDir(sftp_session sftp, const char *path, bool *ok)
{
    std::vector<std::string> names;
    sftp_dir dir = sftp_opendir(sftp, path);
    *ok = dir != nullptr;
    if (!dir)
        return names;
    // Each entry belongs to the caller and is freed here once its name is copied; null ends the
    // loop.
    while (sftp_attributes a = sftp_readdir(sftp, dir)) {
        names.emplace_back(a->name);
        sftp_attributes_free(a);
    }
    sftp_closedir(dir);
    return names;
}

// Compares whole names, so "etc-link" does not count as "etc".
bool contains(const std::vector<std::string> &names, const char *name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}
} // namespace

TEST(Ssh, PasswordSignInForTheServersAccounts)
{
    ServerFixture f(sshEnabled);
    const quint16 port = f.server().sshPort();
    // sshPort() is 0 when the SSH listener could not start, so this stops the test before it tries
    // to connect to nothing.
    ASSERT_NE(port, 0);
    struct Case {
        QString user;
        QString password;
        bool ok;
    } cases[] = {
        {testAdmin.username, testAdmin.password, true},
        {testUser.username, testUser.password, true},
        {testHomeName, testAdmin.password, true}, // the home folder's name works as a login too
        {testAdmin.username, testUser.password, false},
        {QStringLiteral("root"), testAdmin.password, false},
    };
    for (const Case &c : cases) {
        // A fresh session for each case keeps one sign-in from affecting the next. It also ends
        // inside the worker, as disconnecting is libssh work too.
        const bool signedIn = offThread([&] {
            Client client;
            return client.connect(port, c.user, c.password);
        });
        EXPECT_EQ(signedIn, c.ok) << c.user.toStdString();
    }
}

TEST(Ssh, ShellInAPtyRunsInTheHome)
{
    ServerFixture f(sshEnabled);
    const quint16 port = f.server().sshPort();
    const std::string output = offThread([&] {
        Client client;
        if (!client.connect(port, testAdmin.username, testAdmin.password))
            return std::string("no sign-in");
        ssh_channel channel = ssh_channel_new(client.session);
        if (ssh_channel_open_session(channel) != SSH_OK
            || ssh_channel_request_pty_size(channel, "xterm-256color", 100, 30) != SSH_OK
            || ssh_channel_request_shell(channel) != SSH_OK)
            return std::string("no shell");
        // The terminal echoes the typed line, so the expected text must differ from it: the echo
        // shows "$((6*7))" and only a running shell turns that into 42. In the same way "cols=100"
        // can only come from the size asked for with the pty.
        const std::string command = "echo \"term=$TERM cols=$(tput cols) answer=$((6*7))\"; pwd; tty\n";
        ssh_channel_write(channel, command.data(), uint32_t(command.size()));
        // Safe to wait for because the typed command does not contain this text; it first appears
        // in what tty prints.
        std::string out = readUntil(channel, "/dev/pts/");
        // Collects the rest of the line after the device path, for at most 20 further short reads.
        out += readUntil(channel, "\n", 1000);
        ssh_channel_write(channel, "exit\n", 5);
        ssh_channel_close(channel);
        ssh_channel_free(channel);
        return out;
    });
    EXPECT_NE(output.find("term=xterm-256color cols=100 answer=42"), std::string::npos) << output;
    const std::string home = f.local(QStringLiteral("/home/") + testHomeName).toStdString();
    // The canonical path is compared because the temporary folder may be reached through a
    // symbolic link, which the shell's pwd can show resolved.
    EXPECT_NE(output.find(QDir(QString::fromStdString(home)).canonicalPath().toStdString()), std::string::npos) << output;
    EXPECT_NE(output.find("/dev/pts/"), std::string::npos) << output;
}

TEST(Ssh, ExecGivesOutputErrorsAndExitStatus)
{
    ServerFixture f(sshEnabled);
    const quint16 port = f.server().sshPort();
    const ExecResult r = offThread([&] {
        Client client;
        if (!client.connect(port, testAdmin.username, testAdmin.password))
            return ExecResult{};
        // One text for each stream shows that they are kept apart, and 3 differs both from success
        // and from the -1 of a command that never ran.
        return exec(client, "printf 'to out'; printf 'to err' >&2; exit 3");
    });
    EXPECT_EQ(r.out, "to out");
    EXPECT_EQ(r.err, "to err");
    EXPECT_EQ(r.status, 3);
}

TEST(Ssh, SftpIsConfinedToTheTree)
{
    ServerFixture f(sshEnabled);
    const quint16 port = f.server().sshPort();
    // Made directly on disk and not over sftp: a link inside the served tree that points out of
    // it.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), f.local(QStringLiteral("/home/public/etc-link"))));
    struct Outcome {
        bool ok = false;
        std::string realPath;
        std::vector<std::string> root, aboveRoot, home;
        // The two escape flags start as true, the failing value, so a step that never ran cannot
        // pass for a refusal. The worker only records results here; the checks follow on the
        // test's thread.
        bool linkOut = true, etcPasswd = true, written = false;
        std::string readBack;
        bool renamed = false;
    };
    const Outcome o = offThread([&] {
        Outcome out;
        Client client;
        if (!client.connect(port, testHomeName, testAdmin.password))
            return out;
        sftp_session sftp = sftp_new(client.session);
        if (!sftp || sftp_init(sftp) != SSH_OK)
            return out;
        out.ok = true;
        // The canonical form of "." is the folder a session starts in. It is expected as a path
        // within the tree, "/home/" plus the login, not as the local path on disk.
        char *real = sftp_canonicalize_path(sftp, ".");
        out.realPath = real ? real : "";
        ssh_string_free_char(real);
        bool listed = false;
        out.root = listDir(sftp, "/", &listed);
        out.aboveRoot = listDir(sftp, "/../../..", &listed);
        out.home = listDir(sftp, "Pictures", &listed); // relative: below the home
        sftp_attributes a = sftp_stat(sftp, "/home/public/etc-link/passwd");
        out.linkOut = a != nullptr;
        sftp_attributes_free(a);
        // The tree has no "etc" folder, so a successful open would mean that the path was resolved
        // against the machine's own root.
        sftp_file etc = sftp_open(sftp, "/etc/passwd", O_RDONLY, 0);
        out.etcPasswd = etc != nullptr;
        if (etc)
            sftp_close(etc);
        sftp_file file = sftp_open(sftp, "/home/public/from-sftp.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file) {
            // 15 is the full length of "hello over sftp", so a partial write counts as a failure.
            out.written = sftp_write(file, "hello over sftp", 15) == 15;
            sftp_close(file);
        }
        // Opened anew for reading, so the text comes from the stored file. The 64-byte buffer
        // holds the 15 bytes in one read.
        file = sftp_open(sftp, "/home/public/from-sftp.txt", O_RDONLY, 0);
        if (file) {
            char buffer[64] = {};
            const ssize_t n = sftp_read(file, buffer, sizeof buffer);
            out.readBack.assign(buffer, n > 0 ? size_t(n) : 0);
            sftp_close(file);
        }
        // The target is relative to the home, two levels below the root. Two of the four ".."
        // reach the root and the other two must have no effect, which leaves "/renamed.txt".
        out.renamed = sftp_rename(sftp, "/home/public/from-sftp.txt", "../../../../renamed.txt") == 0;
        sftp_free(sftp);
        return out;
    });
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.realPath, "/home/" + testHomeName.toStdString());
    EXPECT_TRUE(contains(o.root, "home"));
    EXPECT_TRUE(contains(o.root, "media"));
    EXPECT_FALSE(contains(o.root, "etc"));
    EXPECT_EQ(o.aboveRoot, o.root); // ".." stops at the tree's root
    EXPECT_TRUE(contains(o.home, "sunrise.jpg"));
    EXPECT_FALSE(o.linkOut);
    EXPECT_FALSE(o.etcPasswd);
    EXPECT_TRUE(o.written);
    EXPECT_EQ(o.readBack, "hello over sftp");
    // The relative target climbs to the tree's root and no further.
    EXPECT_TRUE(o.renamed);
    EXPECT_TRUE(QFileInfo::exists(f.local(QStringLiteral("/renamed.txt"))));
    EXPECT_FALSE(QFileInfo::exists(f.stateDir() + QStringLiteral("/renamed.txt")));
}

TEST(Ssh, SshfsMountsTheHomeAndTheSharedFolder)
{
    // The device is checked as well as the programs, since they can be installed where FUSE itself
    // is not available.
    if (QStandardPaths::findExecutable(QStringLiteral("sshfs")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("fusermount3")).isEmpty() || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "sshfs or FUSE is not available";
    ServerFixture f(sshEnabled);
    QTemporaryDir mountPoint;
    // Reads the mount table afresh on each call. A started sshfs process does not yet mean a
    // usable mount, so the test waits for the entry to appear and later checks that it is gone.
    auto mounted = [&] {
        QFile mounts(QStringLiteral("/proc/mounts"));
        mounts.open(QIODevice::ReadOnly);
        return mounts.readAll().contains(QFile::encodeName(mountPoint.path()));
    };
    // The drive paths of the client: the home by the user id's login, and "/home/public" from the root.
    for (const QString &remote : {QString(), QStringLiteral("/home/public")}) {
        QProcess sshfs;
        // "-f" keeps sshfs in the foreground, so this QProcess stays the mount's own process and
        // its end can be awaited below. An empty remote leaves nothing after the colon, which
        // means the login's home.
        sshfs.start(QStringLiteral("sshfs"), {QStringLiteral("-f"), QStringLiteral("-p"), QString::number(f.server().sshPort()),
                                              QStringLiteral("-o"), QStringLiteral("password_stdin,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null"),
                                              testHomeName + QStringLiteral("@127.0.0.1:") + remote, mountPoint.path()});
        // password_stdin reads one line, hence the newline.
        sshfs.write(testAdmin.password.toUtf8() + '\n');
        ASSERT_TRUE(waitUntil(mounted, std::chrono::seconds(15))) << sshfs.readAllStandardError().toStdString();
        // File calls on the mount wait for the server, whose SSH is accepted on this thread: make them beside it.
        const QString serverFolder = remote.isEmpty() ? QStringLiteral("/home/") + testHomeName : remote;
        const QString expectedName = remote.isEmpty() ? QStringLiteral("Pictures") : QStringLiteral("Readme.txt");
        // The same file by two routes: straight from the server's disk and through the mount.
        // Equal bytes show that reading over sshfs changes nothing.
        const QString original = f.local(serverFolder + (remote.isEmpty() ? QStringLiteral("/Pictures/sunrise.jpg") : QStringLiteral("/Readme.txt")));
        const QString viaMount = mountPoint.path() + (remote.isEmpty() ? QStringLiteral("/Pictures/sunrise.jpg") : QStringLiteral("/Readme.txt"));
        struct Seen {
            bool listed = false, sameBytes = false, written = false, renamed = false, removed = false;
        };
        const Seen seen = offThread([&] {
            Seen out;
            const QDir dir(mountPoint.path());
            out.listed = dir.entryList().contains(expectedName);
            QFile a(original), b(viaMount);
            out.sameBytes = a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
            QFile written(dir.filePath(QStringLiteral("written.txt")));
            // 9 is the length of "via sshfs". The file is closed before the rename so that its
            // content has been handed over by then.
            out.written = written.open(QIODevice::WriteOnly) && written.write("via sshfs") == 9;
            written.close();
            // Renames go through the posix-rename extension.
            out.renamed = QFile::rename(dir.filePath(QStringLiteral("written.txt")), dir.filePath(QStringLiteral("renamed.txt")));
            // Looks on the server's disk and not through the mount, so neither the rename nor the
            // content can be vouched for by something sshfs has cached.
            QFile check(f.local(serverFolder + QStringLiteral("/renamed.txt")));
            out.renamed = out.renamed && check.open(QIODevice::ReadOnly) && check.readAll() == "via sshfs";
            out.removed = QFile::remove(dir.filePath(QStringLiteral("renamed.txt")));
            return out;
        });
        EXPECT_TRUE(seen.listed) << remote.toStdString();
        EXPECT_TRUE(seen.sameBytes) << remote.toStdString();
        EXPECT_TRUE(seen.written) << remote.toStdString();
        EXPECT_TRUE(seen.renamed) << remote.toStdString();
        EXPECT_TRUE(seen.removed) << remote.toStdString();
        EXPECT_FALSE(QFileInfo::exists(f.local(serverFolder + QStringLiteral("/renamed.txt"))));
        // Both rounds share one mount point, so it has to be free again before the next. It must
        // also be unmounted before QTemporaryDir removes the folder with its contents, which would
        // otherwise reach into the served files.
        QProcess::execute(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mountPoint.path()});
        EXPECT_TRUE(waitUntil([&] { return sshfs.state() == QProcess::NotRunning; }, std::chrono::seconds(10)));
        EXPECT_FALSE(mounted());
    }
}

TEST(Ssh, APortItCannotBindLeavesTheRestRunning)
{
    // Holds the port for the whole test, so the SSH listener is certain to find it in use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    ServerFixture f([&](HomeServerConfig &c) {
        c.sshEnabled = true;
        c.sshPort = taken.serverPort();
    });
    EXPECT_TRUE(f.server().isRunning());
    // Port 0 is how the server reports that SSH is not listening, while isRunning() and the portal
    // are unaffected.
    EXPECT_EQ(f.server().sshPort(), 0);
    EXPECT_EQ(getUrl(f.url(QStringLiteral("/echo"))).status, 200);
}

TEST(Ssh, HostKeyIsKeptAcrossRestarts)
{
    ServerFixture f(sshEnabled);
    const auto hashOf = [&] {
        const quint16 port = f.server().sshPort();
        return offThread([&] {
            Client client;
            // The result is not needed: the key is known once the key exchange is done. A failed
            // connection gives an empty hash, which the check on the first one catches.
            client.connect(port, testAdmin.username, testAdmin.password);
            return client.hostKeyHash();
        });
    };
    const std::string first = hashOf();
    ASSERT_FALSE(first.empty());
    // Replaces the whole server object, so an equal hash can only come from a key kept in the
    // state folder.
    f.restart();
    EXPECT_EQ(hashOf(), first);
    EXPECT_TRUE(QFileInfo::exists(f.stateDir() + QStringLiteral("/ssh_host_ed25519_key")));
}

TEST(Ssh, StoppingTheServerEndsItsSessions)
{
    ServerFixture f(sshEnabled);
    const quint16 port = f.server().sshPort();
    std::atomic<bool> ended{false};
    std::atomic<bool> signedIn{false};
    // A thread of its own instead of offThread(), because this thread has to stop the server while
    // the client is still blocked in its read.
    std::thread client([&] {
        Client c;
        if (!c.connect(port, testAdmin.username, testAdmin.password))
            return;
        signedIn = true;
        ssh_channel channel = ssh_channel_new(c.session);
        ssh_channel_open_session(channel);
        ssh_channel_request_exec(channel, "sleep 60");
        char buffer[64];
        // "sleep 60" prints nothing, so the read can return early only if the session is cut. Its
        // own limit is 30 seconds and the wait below is 10, so neither that limit nor the end of
        // the command can set the flag in time.
        ssh_channel_read_timeout(channel, buffer, sizeof buffer, 0, 30000);
        ended = true;
        ssh_channel_free(channel);
    });
    ASSERT_TRUE(waitUntil([&] { return signedIn.load(); }, std::chrono::seconds(10)));
    // The flag is set right after sign-in; this pause lets the channel open and the command start,
    // so that stop() meets a busy session.
    spinFor(std::chrono::milliseconds(200));
    f.server().stop();
    EXPECT_TRUE(waitUntil([&] { return ended.load(); }, std::chrono::seconds(10)));
    client.join();
}
