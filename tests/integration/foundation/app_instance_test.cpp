/*
 * Starts the built varnok_desk program as a child process and judges it from outside: by its exit
 * code, its error output, its lock file and the lines it sends to a log store that the test itself
 * serves. A test calls launch(), which returns at once, then waits for a log line or a process
 * state before it looks at the lock file. Those waits go through waitUntil(), because the store
 * has to go on answering while the program starts or ends. GoogleTest builds a new fixture per
 * test, so folders, log entries and the process list are not shared.
 */
#include "fixtures/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

namespace {

// Runs the real executable against an in-process log store, with its own
// runtime, config and home folders.
class AppInstanceTest : public ::testing::Test {
protected:
    // Runs before any launch: the program finds the store only through the settings file saved
    // here, and that file needs the base URL of a store already listening. A failed ASSERT here
    // makes GoogleTest skip the test body.
    void SetUp() override
    {
        ASSERT_TRUE(store.listen());
        Settings s = Settings::defaults();
        s.logStoreBaseUrl = store.baseUrl();
        s.logStoreUser = QStringLiteral("u");
        s.logStorePassword = QStringLiteral("p");
        configPath = home.filePath(QStringLiteral("settings.ini"));
        ASSERT_TRUE(s.save(configPath));
        QDir().mkpath(runtime());
        // mkpath() follows the umask, while the XDG rules want a runtime folder that only its
        // owner can enter, so the rights are set to 0700 by hand.
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Also runs after a failed ASSERT, so a test that stops early leaves no program behind.
    // Processes end here, before the fixture's members are destroyed and the temporary home is
    // removed with them.
    void TearDown() override
    {
        for (QProcess *p : processes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
            delete p;
        }
    }

    QString runtime() const { return home.filePath(QStringLiteral("run")); }
    QString lockPath() const { return runtime() + QStringLiteral("/varnok_desk/varnok_desk.lock"); }

    // Starts the program without waiting for it; callers wait with logged() or on the process
    // state. The returned pointer stays owned by the processes list, and TearDown() deletes it, so
    // a test must not.
    QProcess *launch(const QList<QPair<QString, QString>> &extraEnvironment = {})
    {
        auto *p = new QProcess;
        processes << p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : extraEnvironment)
            env.insert(name, value);
        // These come after the extra variables, and a later insert replaces an earlier one, so a
        // test cannot point the program away from the fixture's own folders by accident.
        env.insert(QStringLiteral("VARNOK_CONFIG"), configPath);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p->setProcessEnvironment(env);
        p->setProgram(buildDir() + QStringLiteral("/bin/varnok_desk"));
        p->start();
        return p;
    }

    // Polls until an entry equals the line exactly, or gives false at the time limit. Entries of
    // every process launched in the test land in the same store, so a match does not tell which
    // process wrote it.
    bool logged(const QString &line, std::chrono::milliseconds timeout = 15s)
    {
        return waitUntil([&] {
            for (const auto &e : store.entries())
                if (e.line == line)
                    return true;
            return false;
        }, timeout);
    }

    // A missing lock file and an empty one both give an empty array, which fails a comparison with
    // a process ID.
    QByteArray lockContent() const
    {
        QFile f(lockPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir home;
    QString configPath;
    // The user and password must match the ones SetUp() writes into the settings.
    LogStore store{QStringLiteral("u"), QStringLiteral("p")};
    QList<QProcess *> processes;
};

} // namespace

TEST_F(AppInstanceTest, ASecondStartRaisesTheFirstWindowAndExitsZero)
{
    QProcess *first = launch();
    // The second launch has to wait for this line; otherwise both starts would race and either
    // could become the first.
    ASSERT_TRUE(logged(QStringLiteral("varnok_desk started")));
    EXPECT_EQ(lockContent(), QByteArray::number(first->processId()));

    QProcess *second = launch();
    ASSERT_TRUE(waitUntil([&] { return second->state() == QProcess::NotRunning; }, 15s));
    // An exit code means something only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(second->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(logged(QStringLiteral("window raised for a second start")));
    EXPECT_EQ(lockContent(), QByteArray::number(first->processId())) << "the lock belongs to the first";
    EXPECT_EQ(first->state(), QProcess::Running);

    // Terminate: the lock goes and the exit code is 0.
    ::kill(pid_t(first->processId()), SIGTERM);
    // Keep the log store serving while the process ends.
    ASSERT_TRUE(waitUntil([&] { return first->state() == QProcess::NotRunning; }, 15s));
    EXPECT_EQ(first->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first->exitCode(), 0);
    EXPECT_FALSE(QFile::exists(lockPath()));
    EXPECT_TRUE(logged(QStringLiteral("Cleaned up lock file")));
}

TEST_F(AppInstanceTest, AStartLoadsNeitherTheTerminalsNorTheVideosLibraries)
{
    QProcess *app = launch();
    ASSERT_TRUE(logged(QStringLiteral("varnok_desk started")));
    // The login page is up by the time the start is logged; give it its first frames too.
    spinFor(500ms);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(app->processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // A control for the loop below: an empty or wrong map would pass every "not loaded" check.
    ASSERT_TRUE(mapped.contains("libQt6Widgets.so")) << "the maps are read";
    // The leading slash ties each match to the start of a file name, and the open end accepts
    // version suffixes such as "/libssh.so.4".
    for (const char *library : {"/libssh.so", "/libvterm.so", "/libmpv.so"})
        EXPECT_FALSE(mapped.contains(library)) << library << " is loaded at start";
}

// Puts a lock file in place by hand before the only launch and expects the new process's own ID in
// it afterwards. It ends the program with SIGINT where the first test uses SIGTERM, so both
// signals are held to exit code 0.
TEST_F(AppInstanceTest, ALockLeftByADeadProcessIsReplaced)
{
    // Opening a file for writing does not create its folder, and no program has run yet that could
    // have.
    QDir().mkpath(runtime() + QStringLiteral("/varnok_desk"));
    QProcess dead;
    dead.start(QStringLiteral("true"));
    dead.waitForFinished();
    {
        // The inner block closes the file, and so flushes it, before the program starts and reads
        // it.
        QFile f(lockPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::number(dead.processId()));
    }
    QProcess *app = launch();
    ASSERT_TRUE(logged(QStringLiteral("varnok_desk started")));
    EXPECT_EQ(lockContent(), QByteArray::number(app->processId()));
    ::kill(pid_t(app->processId()), SIGINT);
    ASSERT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 15s));
    EXPECT_EQ(app->exitCode(), 0);
}

TEST_F(AppInstanceTest, AStartThatCannotGoOnSaysWhatAndWhereThenExitsNonZero)
{
    // A data folder below a file cannot exist; an asset folder without its files cannot serve.
    QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString badDocuments = blocker.fileName() + QStringLiteral("/documents");
    const QString emptyAssets = home.filePath(QStringLiteral("assets"));
    QDir().mkpath(emptyAssets);
    // The expected text names the path that failed. With a home of /tmp/h the first case expects
    // "the data folder (/tmp/h/not-a-folder/documents/varnok_desk)", the program's own folder name
    // added to the variable's value.
    struct Case {
        QList<QPair<QString, QString>> environment;
        QString expected;
    } cases[] = {
        {{{QStringLiteral("VARNOK_DOCUMENTS_DIR"), badDocuments}},
         QStringLiteral("varnok_desk could not start: the data folder (%1/varnok_desk)").arg(badDocuments)},
        {{{QStringLiteral("VARNOK_ASSETS_DIR"), emptyAssets}},
         QStringLiteral("varnok_desk could not start: the asset bundle (%1): locales/zh.json is missing").arg(emptyAssets)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        auto environment = c.environment;
        environment << QPair<QString, QString>{QStringLiteral("VARNOK_STARTUP_ERROR_TIMEOUT_MS"), QStringLiteral("300")};
        environment << QPair<QString, QString>{QStringLiteral("VARNOK_DOCUMENTS_DIR"), home.filePath(QStringLiteral("docs"))};
        // launch() inserts in order, so the good documents folder added last would replace the bad
        // one under test. The first case goes from bad, timeout, docs to bad, timeout; the second
        // keeps all three entries.
        if (c.environment.first().first == QLatin1String("VARNOK_DOCUMENTS_DIR"))
            environment.removeAt(environment.size() - 1);
        QProcess *app = launch(environment);
        ASSERT_TRUE(waitUntil([&] { return app->state() == QProcess::NotRunning; }, 20s));
        EXPECT_EQ(app->exitStatus(), QProcess::NormalExit);
        EXPECT_NE(app->exitCode(), 0);
        const QString errors = QString::fromLocal8Bit(app->readAllStandardError());
        EXPECT_TRUE(errors.contains(c.expected)) << errors.toStdString();
        EXPECT_FALSE(QFile::exists(lockPath())) << "the lock file stays behind";
    }
    // With a logger already running, the line reaches the log store too.
    EXPECT_TRUE(logged(cases[1].expected, 5s) || [&] {
        // logged() wants the whole line to be equal. When that finds nothing within 5 s, an entry
        // that merely begins with the expected text is enough, so further detail after it does not
        // fail the test.
        for (const auto &e : store.entries())
            if (e.line.startsWith(cases[1].expected))
                return true;
        return false;
    }());
}
