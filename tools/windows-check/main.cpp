// varnok-windows-check: runs the Windows forms of the parts of the OS layer
// that need no peer, on the system it is started on (Windows, or Wine), and
// prints one line per check: "PASS <what>" or "FAIL <what>: <why>". Exit code:
// the number of failed checks. Placed beside varnok_desk.exe, it finds the
// same DLLs the client opens.
#include "platform/console_text.h"
#include "platform/key_protector.h"
#include "services/ssh/socket_wake.h"
#include "utilities/library_loader.h"
#include "utilities/stack_trace.h"
#include "utilities/stack_trace_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

using namespace varnok;

namespace {

int failures = 0;

void report(bool ok, const QString &what, const QString &why = {})
{
    if (!ok)
        ++failures;
    // UTF-8, whatever the code pages: the lines are read by the smoke test.
    const QByteArray detail = ok || why.isEmpty() ? QByteArray() : (QStringLiteral(": ") + why).toUtf8();
    std::printf("%s %s%s\n", ok ? "PASS" : "FAIL", what.toUtf8().constData(), detail.constData());
    std::fflush(stdout);
}

void checkKeyProtector()
{
    const std::unique_ptr<KeyProtector> protector = makeNativeKeyProtector();
    if (!protector || protector->name() != QLatin1String("dpapi")) {
        report(false, QStringLiteral("DPAPI key protector"), QStringLiteral("not the native protector"));
        return;
    }
    QByteArray key(32, '\0');
    QRandomGenerator::system()->generate(key.begin(), key.end());
    const std::optional<QByteArray> blob = protector->protect(key);
    const KeyProtector::Unprotected back = blob ? protector->unprotect(*blob) : KeyProtector::Unprotected{};
    const bool sealed = blob && !blob->contains(key);
    report(sealed && back.outcome == KeyProtector::Unprotected::Outcome::opened && back.key == key,
           QStringLiteral("DPAPI seals a key (%1 bytes of blob) and opens it again").arg(blob ? blob->size() : 0));
    QByteArray damaged = blob.value_or(QByteArray("x"));
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x5a);
    report(protector->unprotect(damaged).outcome == KeyProtector::Unprotected::Outcome::missing,
           QStringLiteral("DPAPI refuses a damaged blob"));
}

Q_NEVER_INLINE QString traceHere()
{
    return describeStack(captureStack(), 8);
}

void checkStackTrace()
{
    const QString trace = traceHere();
    const QStringList lines = trace.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    report(lines.size() >= 2 && trace.contains(QLatin1String("varnok-windows-check.exe")) && stackSessionOpen(),
           QStringLiteral("error stack through DbgHelp: %1 frames, first \"%2\"").arg(lines.size()).arg(lines.value(0).simplified()),
           trace);
}

void checkLibraries()
{
    for (const auto &[name, version, function] : {std::tuple{"ssh", 4, "ssh_version"}, std::tuple{"vterm", 0, "vterm_new"}}) {
        LibraryLoader loader(QString::fromLatin1(name), version);
        void (*resolved)() = nullptr;
        loader.resolve(function, resolved);
        report(loader.ok() && resolved, QStringLiteral("lib%1 opened from the program's folder").arg(QLatin1String(name)), loader.errorString());
    }
    // A DLL of that name in the current folder, but not beside the program, is not taken.
    QTemporaryDir elsewhere;
    const QString planted = QDir(elsewhere.path()).filePath(QStringLiteral("libvterm-1.dll"));
    QFile::copy(LibraryLoader::windowsFile(QStringLiteral("vterm"), 0), planted);
    const QString before = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    LibraryLoader loader(QStringLiteral("vterm"), 1);
    QDir::setCurrent(before);
    report(QFile::exists(planted) && !loader.ok(), QStringLiteral("a DLL in the current folder is not opened"));
}

void checkSocketWake()
{
    SocketWake wake;
    QElapsedTimer clock;
    clock.start();
    std::thread raiser([&wake] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        wake.raise();
    });
    wake.wait(-1, 5000);
    const qint64 woke = clock.elapsed();
    raiser.join();
    clock.restart();
    wake.wait(-1, 200); // taken: the next wait runs its time
    const qint64 waited = clock.elapsed();
    report(woke < 2000 && waited >= 150, QStringLiteral("a wake from another thread ends a wait (%1 ms; an unraised wait %2 ms)").arg(woke).arg(waited));
}

// A console program's redirected output is in the OEM code page: a name
// beyond ASCII comes back as it was given.
void checkConsoleText()
{
    const QString name = QStringLiteral("caf\u00e9 \u00c5");
    QProcess cmd;
    cmd.start(QStringLiteral("cmd"), {QStringLiteral("/c"), QStringLiteral("echo ") + name});
    const bool ran = cmd.waitForFinished(20000);
    const QByteArray bytes = cmd.readAllStandardOutput();
    const QString text = consoleText(bytes).trimmed();
    report(ran && text == name,
           QStringLiteral("console output read in the OEM code page (\"%1\"; as the ANSI code page it would read \"%2\")")
               .arg(text, QString::fromLocal8Bit(bytes).trimmed()),
           QStringLiteral("read \"%1\" (as the ANSI code page: \"%2\")").arg(text, QString::fromLocal8Bit(bytes).trimmed()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    stackTraceSessionKeep = std::chrono::milliseconds(60000);
    checkKeyProtector();
    checkStackTrace();
    checkLibraries();
    checkSocketWake();
    checkConsoleText();
    return failures;
}
