// A folder opens as a drive, from the dashboard's folder panel or the USB
// stick page, and its page goes while the drive is being mapped; the notice of
// a mounted folder and the SSHFS prompt go with their page unanswered. Nothing
// runs on, and a session that ended leaves no drive mapped and opens nothing.

#include "dashboard_fixture.h"
#include "teardown_endings.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "components/mounted_folder_notice.h"
#include "components/sshfs_install_dialog.h"
#include "dashboard/arm_server_brief_card.h"
#include "dashboard/folder_item.h"
#include "dashboard/folder_panel.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/card_reader_page.h"
#include "pages/home_page.h"
#include "platform/linux_platform.h"
#include "platform/windows_platform.h"
#include "services/local_db/server.h"
#include "platform/linux_sshfs_probe.h"
#include "services/windows_service.h"
#include "widgets/modal_layer.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>

#include "fixtures/test_namespaces.h"

namespace {

enum class Source { folderPanel, usbStick };

class TeardownOpeningTest : public WithEndings<DashboardTest>, public testing::WithParamInterface<std::tuple<Source, Ending>> {
protected:
    // The Windows form with fake programs; mapping Y: takes a while.
    void slowDriveMapping()
    {
        bin.addScript(QStringLiteral("net"), QStringLiteral("if [ \"$2\" = \"Y:\" ]; then sleep %1; fi\n"
                                                            "echo 'New connections will be remembered.'\n"
                                                            "echo 'There are no entries in the list.'\n")
                                                 .arg(double(holdMs) / 1000.0));
        bin.addProgram(QStringLiteral("fsutil"), QStringLiteral("\r\nDrives: C:\\ Z:\\ \r\n"));
        bin.addProgram(QStringLiteral("reg"), QStringLiteral("HKEY_LOCAL_MACHINE\\...\\SSHFS-Win\r\n    DisplayName    REG_SZ    SSHFS-Win\r\n"));
        bin.addProgram(QStringLiteral("explorer"), QString());
        platform.resetForTests();
        platform.set(std::make_unique<WindowsPlatform>());
    }

    // The window's close as the frame runs it: the home page's handler, then the frame goes.
    void endWith(Ending ending, const PageWatch &watch)
    {
        if (ending == Ending::windowClosed) {
            if (Home *home = find<Home>(QStringLiteral("homePage")))
                home->onWindowClose();
        }
        endPage(ending, watch);
    }

    bool mapping() const { return bin.calls(QStringLiteral("net")).size() >= 2; }

    static constexpr int holdMs = 1500;
    FakeProgramDir bin;
};

TEST_P(TeardownOpeningTest, ADriveMappedWhileThePageWentIsOpenedOnlyForALiveSession)
{
    const auto [source, ending] = GetParam();
    slowDriveMapping();
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    auto server = showLiveServerOf(peer);
    QPointer<QWidget> page;
    if (source == Source::folderPanel) {
        server->portalHttp = QStringLiteral("192.168.1.5:8000");
        publish();
        FolderPanel *panel = cards().value(0)->folderPanel();
        page = panel;
        click(panel->item(2));
    } else {
        dbServerManager->setupWebsocket(ServerList{server});
        ASSERT_TRUE(waitUntil([&] { return peer->events().clientCount() == 1; }));
        server->lanAddress = QStringLiteral("192.168.1.5");
        server->portalHttp = QStringLiteral("192.168.1.5:8000");
        ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("KINGSTON"), QString()), 1);
        ASSERT_TRUE(waitForLocation(QStringLiteral("/home/cardReader")));
        page = waitFor<CardReaderPage>(QStringLiteral("cardReaderPage"));
        ASSERT_TRUE(page);
        auto *open = page->findChild<QPushButton *>(QStringLiteral("usbStickOpen"));
        ASSERT_TRUE(waitUntil([&] { return open && open->isVisible(); }));
        click(open);
    }
    ASSERT_TRUE(waitUntil([&] { return mapping(); })) << "the drive was never mapped";

    endWith(ending, {.otherTab = 1,
                     .hidden = [&] { return page && !page->isVisible(); },
                     .gone = [&] { return page.isNull(); },
                     .routeGone = [&] { return page.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    // The mapping ends on its own time, after the page.
    spinFor(std::chrono::milliseconds(holdMs + 800));
    expectNothingLeft(std::chrono::seconds(10));
    const bool sessionEnded = ending == Ending::windowClosed || ending == Ending::signedOut;
    if (sessionEnded) {
        EXPECT_TRUE(bin.calls(QStringLiteral("explorer")).isEmpty()) << "a folder opened for a session that ended";
        EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty()) << "a drive is left mapped";
    } else {
        // Another tab or page: the folder the user asked for still opens.
        EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("explorer")).size() == 1; }));
    }
}

std::string openingCaseName(const testing::TestParamInfo<std::tuple<Source, Ending>> &info)
{
    const auto [source, ending] = info.param;
    return std::string(source == Source::folderPanel ? "folderPanel_" : "usbStick_") + endingName(ending);
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, TeardownOpeningTest,
                         testing::Values(std::tuple{Source::folderPanel, Ending::windowClosed},
                                         std::tuple{Source::folderPanel, Ending::pageLeft},
                                         std::tuple{Source::folderPanel, Ending::signedOut},
                                         std::tuple{Source::usbStick, Ending::windowClosed},
                                         std::tuple{Source::usbStick, Ending::routeLeft},
                                         std::tuple{Source::usbStick, Ending::signedOut}),
                         openingCaseName);

// The notice of a folder mounted where nothing can show it, over the USB stick
// page, goes with the page: no answer, nothing copied.
class TeardownNoticeTest : public WithEndings<DashboardTest>, public testing::WithParamInterface<Ending> {};

TEST_P(TeardownNoticeTest, TheMountedFolderNoticeGoesWithItsPage)
{
    const Ending ending = GetParam();
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    auto server = showLiveServerOf(peer);
    dbServerManager->setupWebsocket(ServerList{server});
    ASSERT_TRUE(waitUntil([&] { return peer->events().clientCount() == 1; }));
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("KINGSTON"), QString()), 1);
    QPointer<CardReaderPage> page = waitFor<CardReaderPage>(QStringLiteral("cardReaderPage"));
    ASSERT_TRUE(page);
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    MountedFolderNotice::show(page, QStringLiteral("/run/user/1000/varnok/mounts/KINGSTON"));
    ASSERT_NE(waitFor(QStringLiteral("mountedFolderNotice")), nullptr);

    endPage(ending, {.gone = [&] { return page.isNull(); }, .routeGone = [&] { return page.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    expectNothingLeft(std::chrono::seconds(5));
    EXPECT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, TeardownNoticeTest, testing::Values(Ending::windowClosed, Ending::routeLeft, Ending::signedOut),
                         [](const testing::TestParamInfo<Ending> &info) { return std::string(endingName(info.param)); });

// The home page waits on the SSHFS prompt before it asks for a newer client;
// the window closes or the account signs out while the prompt shows.
class TeardownSshfsPromptTest : public WithEndings<DashboardTest>, public testing::WithParamInterface<Ending> {};

TEST_P(TeardownSshfsPromptTest, ThePromptGoesWithTheHomePageAndNothingFollowsIt)
{
    const Ending ending = GetParam();
    auto linuxForm = std::make_unique<LinuxPlatform>();
    auto probe = std::make_unique<LinuxSshfsProbe>();
    probe->fuseDevice = QStringLiteral("/nonexistent/fuse");
    linuxForm->setSshfs(std::move(probe));
    platform.resetForTests();
    platform.set(std::move(linuxForm));
    setDesktopRows({DesktopRow{QStringLiteral("9.9.9"), QStringLiteral("1")}});
    const int asked = requestCount(QStringLiteral("/rest/v1/desktop"));
    showServers(storeUser({{QStringLiteral("0b6f-0011"), QStringLiteral("varnok-home")}}));
    openDashboard();
    QPointer<Home> home = find<Home>(QStringLiteral("homePage"));
    ASSERT_TRUE(home);
    QPointer<SshfsInstallDialog> prompt = waitFor<SshfsInstallDialog>(QStringLiteral("sshfsInstallDialog"));
    ASSERT_TRUE(prompt) << "the prompt does not show";

    endPage(ending, {.gone = [&] { return home.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(waitUntil([&] { return gone([&] { return prompt.isNull() || !prompt->isVisible(); }); }));
    // The prompt's wait ends with its page; the version check that follows it is not asked.
    spinFor(std::chrono::milliseconds(600));
    expectNothingLeft(std::chrono::seconds(5));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/desktop")), asked);
}

INSTANTIATE_TEST_SUITE_P(BothEndings, TeardownSshfsPromptTest, testing::Values(Ending::windowClosed, Ending::signedOut),
                         [](const testing::TestParamInfo<Ending> &info) { return std::string(endingName(info.param)); });

} // namespace
