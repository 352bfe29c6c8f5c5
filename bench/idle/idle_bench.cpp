// What the client costs when nothing happens, measured from outside the way a
// user's machine sees it: the devstack and the real varnok_desk in their own
// processes on a virtual display, signed in to the demo account with its three
// servers sending status messages.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" bench/idle_bench [--window S] [--starts N] [--soak S] [--soak-interval-ms N]
//
// 1. start-up: a bare Qt window (bench/idle_bare_window) against the client's
//    first painted login page, and the first painted dashboard with live figures
//    with a kept session (times from fork to the frame being flushed), and the
//    times to the bare and the login window being mapped;
// 2. idle CPU (user + system time of the process, not wall time) over a window
//    on the dashboard, minimised (the window unmapped, as a window manager does)
//    and with another tab shown; wake-ups are the context switches of all threads;
// 3. memory from /proc/<pid>/smaps_rollup: resident, proportional and private (USS);
// 4. --soak S: S seconds at one status message every --soak-interval-ms per
//    server (default 10, so 360 s carry the messages of an hour at ten a second),
//    with USS sampled along the way.
// The machine is shared: every figure comes with how busy its cores were.

#include "globals.h"
#include "platform/platform.h"
#include "services/backend/supabase_client.h"
#include "startup/global_init.h"
#include "utilities/async.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace varnok;

namespace {

// ---- the process figures ----

struct CpuTicks {
    double process = 0; // seconds of user + system time
    QHash<QString, qint64> switches; // per thread
    double machineBusy = 0; // seconds of busy time over all cores
    double machineAll = 0;
};

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

CpuTicks sample(qint64 pid)
{
    CpuTicks out;
    const double tick = double(sysconf(_SC_CLK_TCK));
    const QByteArray stat = readAll(QStringLiteral("/proc/%1/stat").arg(pid));
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // utime and stime are fields 14 and 15; the list starts at field 3.
    out.process = (fields.value(11).toDouble() + fields.value(12).toDouble()) / tick;
    const QStringList tasks = QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        const QList<QByteArray> lines = readAll(QStringLiteral("/proc/%1/task/%2/status").arg(pid).arg(task)).split('\n');
        for (const QByteArray &line : lines)
            if (line.startsWith("voluntary_ctxt_switches") || line.startsWith("nonvoluntary_ctxt_switches"))
                out.switches[task] += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    const QList<QByteArray> cpu = readAll(QStringLiteral("/proc/stat")).split('\n').value(0).simplified().split(' ');
    double all = 0;
    for (int i = 1; i < cpu.size(); ++i)
        all += cpu[i].toDouble();
    const double idle = cpu.value(4).toDouble() + cpu.value(5).toDouble();
    out.machineAll = all / tick;
    out.machineBusy = (all - idle) / tick;
    return out;
}

struct Memory {
    double rss = 0, pss = 0, uss = 0; // MB
};

Memory memoryOf(qint64 pid)
{
    Memory m;
    double privateKb = 0;
    for (const QByteArray &line : readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid)).split('\n')) {
        const double kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toDouble();
        if (line.startsWith("Rss:"))
            m.rss = kb / 1024;
        else if (line.startsWith("Pss:"))
            m.pss = kb / 1024;
        else if (line.startsWith("Private_Clean:") || line.startsWith("Private_Dirty:"))
            privateKb += kb;
    }
    m.uss = privateKb / 1024;
    return m;
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(QList<double> values)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// ---- the window, through the X server as a window manager would ----

class Display11 {
public:
    Display11() : m_display(XOpenDisplay(nullptr))
    {
        // A window may be gone by the time its map event is read: not a reason to end the bench.
        XSetErrorHandler([](Display *, XErrorEvent *) { return 0; });
    }
    ~Display11()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    bool ok() const { return m_display; }

    // The top-level window of the process (Qt sets _NET_WM_PID), viewable or not.
    std::optional<Window> windowOf(qint64 pid)
    {
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
        if (pidAtom == None)
            return std::nullopt;
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        std::optional<Window> found;
        if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count))
            return std::nullopt;
        for (unsigned int i = 0; i < count && !found; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
                    == Success
                && data) {
                if (items == 1 && qint64(*reinterpret_cast<unsigned long *>(data)) == pid) {
                    XWindowAttributes attributes;
                    // Qt's own helper windows are 1 x 1.
                    if (XGetWindowAttributes(m_display, children[i], &attributes) && attributes.width > 100)
                        found = children[i];
                }
                XFree(data);
            }
        }
        if (children)
            XFree(children);
        return found;
    }

    // Map events of top-level windows, read as they come (they carry no time).
    int watchMaps()
    {
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XFlush(m_display);
        return ConnectionNumber(m_display);
    }
    // Whether a window wider than Qt's helper windows was mapped since the last call.
    bool drainMaps()
    {
        bool mapped = false;
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            XWindowAttributes attributes{};
            if (event.type == MapNotify && XGetWindowAttributes(m_display, event.xmap.window, &attributes) && attributes.width > 100)
                mapped = true;
        }
        return mapped;
    }

    void setMapped(Window window, bool mapped)
    {
        if (mapped)
            XMapWindow(m_display, window);
        else
            XUnmapWindow(m_display, window);
        XSync(m_display, False);
    }

    // The window's picture, for a look at where the bench clicks.
    QImage grab(Window window)
    {
        XWindowAttributes a;
        XGetWindowAttributes(m_display, window, &a);
        XImage *x = XGetImage(m_display, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (!x)
            return {};
        QImage out(a.width, a.height, QImage::Format_RGB32);
        for (int y = 0; y < a.height; ++y)
            for (int col = 0; col < a.width; ++col)
                out.setPixel(col, y, QRgb(XGetPixel(x, col, y)) | 0xff000000u);
        XDestroyImage(x);
        return out;
    }

    // A click at a point of the window (x, y from its top-left corner).
    void click(Window window, int x, int y)
    {
        XWindowAttributes attributes;
        XGetWindowAttributes(m_display, window, &attributes);
        XTestFakeMotionEvent(m_display, -1, attributes.x + x, attributes.y + y, 0);
        XSync(m_display, False);
        spin(100);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 20);
        XSync(m_display, False);
    }

private:
    Display *m_display;
};

// ---- the processes ----

class Child {
public:
    explicit Child(QString name) : m_name(std::move(name))
    {
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        auto take = [this](QByteArray bytes) {
            m_pending += bytes;
            int end;
            while ((end = m_pending.indexOf('\n')) >= 0) {
                const QString line = QString::fromUtf8(m_pending.left(end));
                m_pending.remove(0, end + 1);
                for (const QString &marker : std::as_const(m_markers))
                    if (!m_seen.contains(marker) && line.contains(marker))
                        m_seen.insert(marker, m_clock.nsecsElapsed() / 1e6);
                if (m_keepLines)
                    m_lines << line;
            }
        };
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this, take] { take(m_process.readAllStandardError()); });
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this, take] { take(m_process.readAllStandardOutput()); });
    }
    ~Child() { stop(); }

    void watchFor(const QStringList &markers) { m_markers = markers; }
    void keepLines(bool keep) { m_keepLines = keep; }
    const QStringList &lines() const { return m_lines; }

    void start(const QString &program, const QStringList &args, const QProcessEnvironment &env)
    {
        m_seen.clear();
        m_process.setProcessEnvironment(env);
        m_clock.start();
        m_process.start(program, args);
    }
    // Milliseconds from the start to the marker's line, or -1 after `timeoutMs`.
    double waitFor(const QString &marker, int timeoutMs)
    {
        QElapsedTimer waited;
        waited.start();
        while (!m_seen.contains(marker) && waited.elapsed() < timeoutMs && m_process.state() != QProcess::NotRunning)
            spin(2);
        return m_seen.value(marker, -1);
    }
    // Notes the marker now, unless it was seen already.
    void mark(const QString &marker)
    {
        if (!m_seen.contains(marker))
            m_seen.insert(marker, m_clock.nsecsElapsed() / 1e6);
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() == QProcess::Running; }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(8000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    const QString &name() const { return m_name; }

private:
    QString m_name;
    QProcess m_process;
    QElapsedTimer m_clock;
    QByteArray m_pending;
    QStringList m_markers;
    QHash<QString, double> m_seen;
    bool m_keepLines = false;
    QStringList m_lines;
};

const QString kFirstFrame = QStringLiteral("first frame");
const QString kLive = QStringLiteral("dashboard live");
const QString kMapped = QStringLiteral("window mapped");
const QString kPainted = QStringLiteral("painted");

struct Bench {
    QTemporaryDir dir;
    QString binDir;
    QString benchDir;
    QString clientSettings;
    Child devstack{QStringLiteral("devstack")};

    bool startDevstack(int statusIntervalMs)
    {
        devstack.stop();
        devstack.watchFor({QStringLiteral("devstack ready ")});
        devstack.keepLines(true);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("devstack-home")));
        devstack.start(binDir + QStringLiteral("/varnok-devstack"),
                       {QStringLiteral("--state"), dir.filePath(QStringLiteral("devstack")), QStringLiteral("--port"), QStringLiteral("0"),
                        QStringLiteral("--status-interval-ms"), QString::number(statusIntervalMs)},
                       env);
        if (devstack.waitFor(QStringLiteral("devstack ready "), 180'000) < 0)
            return false;
        for (const QString &line : devstack.lines())
            if (line.startsWith(QLatin1String("devstack ready ")))
                clientSettings = line.mid(15).trimmed();
        return !clientSettings.isEmpty();
    }

    // A user of our own: home, data, runtime folder, and the devstack's settings.
    QProcessEnvironment userEnv(const QString &user) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = dir.filePath(QStringLiteral("users/") + user);
        for (const char *sub : {"", "/run", "/config", "/data", "/cache", "/Documents"})
            QDir().mkpath(home + QLatin1String(sub));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
        env.insert(QStringLiteral("VARNOK_CONFIG"), clientSettings);
        env.insert(QStringLiteral("VARNOK_LOG_CONSOLE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        return env;
    }

    void startClient(Child &client, const QString &user)
    {
        client.watchFor({kFirstFrame, kLive});
        client.start(binDir + QStringLiteral("/varnok_desk"), {}, userEnv(user));
    }
};

int signInMode()
{
    // Signs the demo account in as the login page would, so the client starts with a kept session.
    settings.set(Settings::loadDefault());
    platform.set(Platform::makeNative());
    QSettings ini(qEnvironmentVariable("VARNOK_CONFIG"), QSettings::IniFormat);
    try {
        blockOn(globalInit());
        blockOn(supabase->signInWithPassword(ini.value(QStringLiteral("devstackDemoEmail")).toString(),
                                             ini.value(QStringLiteral("devstackDemoPassword")).toString()));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "sign-in failed: %s\n", e.what());
        return 1;
    }
    std::printf("signed in\n");
    return 0;
}

QString machineLoad()
{
    return QString::fromLatin1(readAll(QStringLiteral("/proc/loadavg"))).section(QLatin1Char(' '), 0, 2);
}

struct Window_ {
    double cpuPercent = 0;
    double wakeupsPerSecond = 0;
    double machinePercent = 0;
};

Window_ measure(qint64 pid, int seconds)
{
    const CpuTicks before = sample(pid);
    spin(seconds * 1000);
    const CpuTicks after = sample(pid);
    Window_ w;
    w.cpuPercent = 100 * (after.process - before.process) / seconds;
    // Threads that ended meanwhile are left out; new ones count from zero.
    qint64 switches = 0;
    for (auto it = after.switches.cbegin(); it != after.switches.cend(); ++it)
        switches += it.value() - before.switches.value(it.key(), 0);
    w.wakeupsPerSecond = double(switches) / seconds;
    const double all = after.machineAll - before.machineAll;
    w.machinePercent = all > 0 ? 100 * (after.machineBusy - before.machineBusy) / all : 0;
    return w;
}

void report(const char *what, const Window_ &w)
{
    std::printf("  %-34s %6.2f %% of a core, %6.1f wake-ups/s (machine busy %4.0f %% of its cores)\n", what, w.cpuPercent,
                w.wakeupsPerSecond, w.machinePercent);
}

void reportMemory(const char *what, const Memory &m)
{
    std::printf("  %-34s RSS %5.1f MB, PSS %5.1f MB, USS %5.1f MB\n", what, m.rss, m.pss, m.uss);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--sign-in")))
        return signInMode();
    auto option = [&](const char *name, int fallback) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 ? args.value(at + 1).toInt() : fallback;
    };
    const int window = option("--window", 60);
    const int starts = option("--starts", 5);
    const int soak = option("--soak", 0);
    const int soakInterval = option("--soak-interval-ms", 10);
    const int tabX = option("--tab-x", 78);
    const int tabY = option("--tab-y", 341);
    const bool showLog = args.contains(QStringLiteral("--show-log"));
    const QString screenshot = args.contains(QStringLiteral("--screenshot")) ? args.value(args.indexOf(QStringLiteral("--screenshot")) + 1) : QString();

    Display11 display;
    if (!display.ok()) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    Bench bench;
    bench.benchDir = QCoreApplication::applicationDirPath();
    bench.binDir = QDir(bench.benchDir).filePath(QStringLiteral("../bin"));
    std::printf("machine: %ld cores, load %s at the start\n", sysconf(_SC_NPROCESSORS_ONLN), qPrintable(machineLoad()));
    if (!bench.startDevstack(1000)) {
        std::fprintf(stderr, "the devstack did not start\n");
        return 1;
    }

    // The demo account signed in once; a first run of the client takes the user and servers in.
    {
        QProcess signIn;
        signIn.setProcessEnvironment(bench.userEnv(QStringLiteral("signed")));
        signIn.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--sign-in")});
        signIn.waitForFinished(60'000);
        if (signIn.exitCode() != 0) {
            std::fprintf(stderr, "%s", signIn.readAllStandardError().constData());
            return 1;
        }
        Child first(QStringLiteral("client"));
        bench.startClient(first, QStringLiteral("signed"));
        if (first.waitFor(kLive, 90'000) < 0) {
            std::fprintf(stderr, "the dashboard never showed live figures\n");
            return 1;
        }
        spin(3000);
        first.stop();
        // And a signed-out user's first start (its installation key, its folders).
        Child fresh(QStringLiteral("client"));
        bench.startClient(fresh, QStringLiteral("fresh"));
        fresh.waitFor(kFirstFrame, 60'000);
        spin(1000);
        fresh.stop();
    }

    // 1. start-up
    QList<double> bare, login, bareMapped, loginMapped, dashboardFrame, dashboardLive;
    Memory bareMemory, loginMemory;
    Child *starting = nullptr;
    QSocketNotifier maps(display.watchMaps(), QSocketNotifier::Read);
    QObject::connect(&maps, &QSocketNotifier::activated, [&] {
        if (display.drainMaps() && starting)
            starting->mark(kMapped);
    });
    for (int i = 0; i < starts; ++i) {
        Child b(QStringLiteral("bare"));
        b.watchFor({kPainted});
        QProcessEnvironment env = bench.userEnv(QStringLiteral("fresh"));
        starting = &b;
        b.start(bench.benchDir + QStringLiteral("/idle_bare_window"), {}, env);
        bare << b.waitFor(kPainted, 30'000);
        bareMapped << b.waitFor(kMapped, 1);
        spin(1500);
        bareMemory = memoryOf(b.pid());
        b.stop();

        Child l(QStringLiteral("client"));
        starting = &l;
        bench.startClient(l, QStringLiteral("fresh"));
        login << l.waitFor(kFirstFrame, 30'000);
        loginMapped << l.waitFor(kMapped, 1);
        // Settled: the backgrounds let their full-size pictures go 2 s after their last use.
        spin(3000);
        loginMemory = memoryOf(l.pid());
        l.stop();

        Child d(QStringLiteral("client"));
        starting = &d;
        bench.startClient(d, QStringLiteral("signed"));
        dashboardLive << d.waitFor(kLive, 30'000);
        dashboardFrame << d.waitFor(kFirstFrame, 1);
        d.stop();
        starting = nullptr;
        spin(500);
    }
    std::printf("start-up (median of %d, ms from fork to the frame flushed, or to the window mapped):\n", starts);
    std::printf("  bare Qt window painted            %6.0f\n", median(bare));
    std::printf("  login page painted                %6.0f  (%.2fx the bare window)\n", median(login), median(login) / median(bare));
    std::printf("  bare Qt window mapped             %6.0f\n", median(bareMapped));
    std::printf("  login window mapped               %6.0f  (%.2fx the bare window)\n", median(loginMapped), median(loginMapped) / median(bareMapped));
    std::printf("  kept session: first frame         %6.0f\n", median(dashboardFrame));
    std::printf("  kept session: dashboard live      %6.0f\n", median(dashboardLive));
    reportMemory("bare Qt window", bareMemory);
    reportMemory("login page", loginMemory);

    // 2., 3. idle
    {
        Child c(QStringLiteral("client"));
        c.keepLines(showLog);
        bench.startClient(c, QStringLiteral("signed"));
        if (c.waitFor(kLive, 30'000) < 0) {
            std::fprintf(stderr, "the dashboard never showed live figures\n");
            return 1;
        }
        spin(5000);
        const std::optional<Window> top = display.windowOf(c.pid());
        std::printf("idle, three servers at one status message a second each, %d s windows, load %s:\n", window,
                    qPrintable(machineLoad()));
        report("dashboard shown", measure(c.pid(), window));
        reportMemory("signed in, dashboard", memoryOf(c.pid()));
        if (top) {
            display.setMapped(*top, false);
            spin(2000);
            report("minimised (window unmapped)", measure(c.pid(), window));
            display.setMapped(*top, true);
            spin(2000);
            // The rail's fourth destination: the profile tab.
            if (tabY > 0)
                display.click(*top, tabX, tabY);
            spin(2000);
            if (!screenshot.isEmpty())
                display.grab(*top).save(screenshot);
            if (tabY > 0)
                report("another tab shown", measure(c.pid(), window));
        } else {
            std::printf("  (the client's window was not found: minimised and other tab not measured)\n");
        }
        reportMemory("signed in, after the windows", memoryOf(c.pid()));
        c.stop();
        if (showLog)
            for (const QString &line : c.lines())
                std::printf("    | %s\n", qPrintable(line));
    }

    // 4. soak
    if (soak > 0) {
        if (!bench.startDevstack(soakInterval)) {
            std::fprintf(stderr, "the devstack did not start again\n");
            return 1;
        }
        Child c(QStringLiteral("client"));
        bench.startClient(c, QStringLiteral("signed"));
        if (c.waitFor(kLive, 30'000) < 0) {
            std::fprintf(stderr, "the dashboard never showed live figures\n");
            return 1;
        }
        std::printf("soak: %d s at a status message every %d ms per server (%d messages per server):\n", soak, soakInterval,
                    soak * 1000 / soakInterval);
        const int steps = 12;
        const CpuTicks before = sample(c.pid());
        for (int i = 0; i <= steps; ++i) {
            const Memory m = memoryOf(c.pid());
            std::printf("  %5d s: USS %5.1f MB, RSS %5.1f MB\n", i * soak / steps, m.uss, m.rss);
            std::fflush(stdout);
            if (i < steps)
                spin(soak * 1000 / steps);
        }
        const CpuTicks after = sample(c.pid());
        std::printf("  CPU over the soak: %.1f %% of a core\n", 100 * (after.process - before.process) / soak);
        c.stop();
    }
    bench.devstack.stop();
    return 0;
}
