/*
 * Checks the command line at two levels. The first test feeds argument lists straight to
 * CommandLine::parse() and compares the fields it fills in. The second runs the built program with
 * one option in a bare environment and looks at its output, its exit code and the home folder it
 * leaves behind. Both walk a table of cases, and SCOPED_TRACE names the case in a failure.
 */
#include "fixtures/test_support.h"
#include "package_info.h"
#include "startup/command_line.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "fixtures/test_namespaces.h"

namespace {

TEST(CommandLine, ReadsTheClientsOptionsAndLeavesTheRestToTheToolkit)
{
    // Arguments leave out the program name, which the loop puts in front. An expected {} is a null
    // string, and QString compares null and empty as equal, so "--open-route=" with nothing after
    // it matches it too. A value runs from the first '=' to the end: "--route-extra=/home/a=b=c"
    // gives "/home/a=b=c", not "c".
    struct Case {
        QStringList arguments;
        bool version, help;
        QString route, extra;
    } cases[] = {
        {{}, false, false, {}, {}},
        {{QStringLiteral("--version")}, true, false, {}, {}},
        {{QStringLiteral("-h")}, false, true, {}, {}},
        {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--help")}, false, true, {}, {}},
        {{QStringLiteral("--open-route=/home/file_sys"), QStringLiteral("--route-extra=/home/public")},
         false, false, QStringLiteral("/home/file_sys"), QStringLiteral("/home/public")},
        // A folder name may hold '=' itself.
        {{QStringLiteral("--route-extra=/home/a=b=c")}, false, false, {}, QStringLiteral("/home/a=b=c")},
        {{QStringLiteral("--open-route=")}, false, false, {}, {}},
        // Only exact options count; a look-alike is the toolkit's business.
        {{QStringLiteral("--versions"), QStringLiteral("--open-route"), QStringLiteral("--helpme")}, false, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const CommandLine line = CommandLine::parse(QStringList{QStringLiteral("varnok_desk")} + c.arguments);
        EXPECT_EQ(line.version, c.version);
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.openRoute, c.route);
        EXPECT_EQ(line.routeExtra, c.extra);
    }
    // The program's own name is never an option.
    EXPECT_TRUE(CommandLine::parse(QStringList{QStringLiteral("--version")}).earlyAnswer().isEmpty());
}

// The built program, with a fresh empty home and no display: the toolkit would
// abort without one (xcb asked for), so an answer proves it never started, and
// an empty home proves no file was touched.
TEST(CommandLine, VersionAndHelpPrintAndExitWithoutADisplayOrAnyFile)
{
    // Read from the package info so that a new version needs no edit here. The expected text stops
    // at "(build ", which leaves the build value itself unchecked.
    const QString version = PackageInfo::current().version;
    struct Case {
        QString option;
        QStringList expected;
    } cases[] = {
        {QStringLiteral("--version"), {QStringLiteral("varnok_desk ") + version + QStringLiteral(" (build ")}},
        {QStringLiteral("--help"), {QStringLiteral("Usage: varnok_desk"), QStringLiteral("--open-route=<route>"),
                                    QStringLiteral("--route-extra=<value>"), QStringLiteral("--version")}},
        {QStringLiteral("-h"), {QStringLiteral("Usage: varnok_desk")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option.toStdString());
        // A new home per case, so a file left by one option cannot be blamed on the next.
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The inherited settings and documents paths go as well, since they could lead the program
        // to files outside the temporary home.
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "VARNOK_CONFIG", "VARNOK_DOCUMENTS_DIR"})
            env.remove(QString::fromLatin1(name));
        // Set outright, because an inherited value such as "offscreen" would let the toolkit start
        // without a display and the proof would be lost.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.path());
        // Each folder lies below the home but is not created, so anything written to one of them
        // shows up as a new entry there.
        for (const char *name : {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            env.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(buildDir() + QStringLiteral("/bin/varnok_desk"), {c.option});
        ASSERT_TRUE(app.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(app.readAllStandardOutput());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0) << app.readAllStandardError().toStdString();
        for (const QString &text : c.expected)
            EXPECT_TRUE(out.contains(text)) << out.toStdString();
        EXPECT_TRUE(out.endsWith(QLatin1Char('\n')));
        // Hidden is needed to see names such as .config, and without NoDotAndDotDot the folder
        // would never look empty. There is no need to descend: a nested file implies an entry at
        // the top.
        QDirIterator left(home.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        // The streamed text is evaluated only when the check fails, so next() is called only when
        // there is an entry.
        EXPECT_FALSE(left.hasNext()) << "left in the home folder: " << left.next().toStdString();
    }
}

} // namespace
