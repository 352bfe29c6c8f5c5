/*
 * Checks where a program looks for its assets and for the agent, using small folder trees built
 * for each case. `touch` puts files at the places that matter, then Assets::locate or
 * agentProgramPath is called with the program's folder and the resulting path is compared as text.
 * The test for programs inside the build folder uses the real one instead, so the assets must have
 * been built before it runs.
 */
#include "app/assets.h"
#include "fixtures/test_support.h"
#include "services/agent_location.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "fixtures/test_namespaces.h"

using namespace varnok::ui;

namespace {

// Creates the missing folders and then an empty file. A failing ASSERT leaves only this helper:
// the test is marked as failed, but the caller goes on.
void touch(const QString &file)
{
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// The folders of a program in <root>/bin: "beside" (a deploy folder), "share" (an install).
struct Layout {
    bool beside = false;
    bool share = false;
};

TEST(InstallLayout, AProgramFindsItsAssetsBesideItOrInstalledButNeverInTheBuildFolder)
{
    struct Case {
        const char *name;
        Layout layout;
        const char *expected; // below the root
    } cases[] = {
        {"installed", {false, true}, "share/varnok_desk/assets"},
        {"deploy folder", {true, false}, "bin/assets"},
        {"both: beside wins", {true, true}, "bin/assets"},
        // Nothing here: the missing bundle is reported beside the program, the
        // build folder's bundle (perhaps another version, perhaps deleted) is not taken.
        {"nothing", {false, false}, "bin/assets"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        // Temporary folders may be reached through a link. The path is resolved once here, so that
        // the text comparisons below do not fail over two spellings of the same folder.
        const QString rootPath = QDir(root.path()).canonicalPath();
        const QString bin = rootPath + QStringLiteral("/bin");
        QDir().mkpath(bin);
        if (c.layout.beside)
            touch(bin + QStringLiteral("/assets/locales/zh.json"));
        if (c.layout.share)
            touch(rootPath + QStringLiteral("/share/varnok_desk/assets/locales/zh.json"));
        EXPECT_EQ(Assets::locate(bin), rootPath + QLatin1Char('/') + QLatin1String(c.expected));
        // The slash at the end matters: without it a folder such as /tmp/abc would pass as being
        // inside /tmp/ab.
        for (const QString &folder : Assets::searchOrder(bin))
            EXPECT_TRUE(folder.startsWith(rootPath + QLatin1Char('/'))) << folder.toStdString();
    }
}

TEST(InstallLayout, ProgramsInsideTheBuildFolderFallBackToItsBundle)
{
    // canonicalPath gives an empty string for a folder that does not exist, which is how a missing
    // bundle is noticed in the next line.
    const QString built = QDir(buildDir() + QStringLiteral("/bin/assets")).canonicalPath();
    ASSERT_FALSE(built.isEmpty()) << "build the varnok_assets target first";
    // build/tests through "../bin/assets"; build/bench/<name> only through the build folder.
    for (const QString &program : {buildDir() + QStringLiteral("/tests"), buildDir() + QStringLiteral("/bench")}) {
        SCOPED_TRACE(program.toStdString());
        EXPECT_EQ(Assets::locate(program), built);
    }
}

TEST(InstallLayout, TheAgentIsTakenFromTheBundleBesideTheClientElseFromTheInstall)
{
    const QString bundle = QStringLiteral("varnok_assets");
    struct Case {
        const char *name;
        bool beside, installed;
        const char *expected;
    } cases[] = {
        {"build folder or Windows folder", true, false, "bin/data/varnok_assets/assets/exe/varnok-net"},
        {"installed", false, true, "libexec/varnok_desk/varnok-net"},
        {"both: the bundle wins", true, true, "bin/data/varnok_assets/assets/exe/varnok-net"},
        {"neither: the usual place is named", false, false, "bin/data/varnok_assets/assets/exe/varnok-net"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each case, deleted at the end of the pass, so no file of one layout is
        // found in the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QString bin = root.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        if (c.beside)
            touch(bin + QStringLiteral("/data/varnok_assets/assets/exe/varnok-net"));
        if (c.installed)
            touch(root.filePath(QStringLiteral("libexec/varnok_desk/varnok-net")));
        // With neither file present the path beside the client still comes back, so the result
        // alone does not show that the agent exists.
        EXPECT_EQ(varnok::agentProgramPath(bin, bundle), root.filePath(QString::fromLatin1(c.expected)));
    }
}

} // namespace
