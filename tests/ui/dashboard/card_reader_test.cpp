// The USB stick page: sticks pushed by the server appear, open as drives,
// disappear when removed; the home page stays underneath.

#include "dashboard_fixture.h"

#include "app/assets.h"
#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/card_reader_page.h"
#include "pages/home_page.h"
#include "platform/windows_platform.h"
#include "services/boxes/preferences.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"
#include "services/windows_service.h"
#include "widgets/modal_layer.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include "fixtures/test_namespaces.h"

namespace {

// Drives the page through a simulated server: liveServer puts one on the dashboard and opens its
// event websocket, the tests push sticks from the peer, and page and shownLabels read back what
// the user would see. Pushes arrive asynchronously, so the tests wait for a label or a location
// before checking details.
class CardReaderTest : public DashboardTest {
protected:
    // A live server on the dashboard with its event websocket open.
    std::shared_ptr<Server> liveServer(HomeServer *peer)
    {
        auto server = showLiveServerOf(peer);
        dbServerManager->setupWebsocket(ServerList{server});
        // The tests push a stick right after this and expect 1 back from the peer, so the client
        // must already be connected.
        EXPECT_TRUE(waitUntil([&] { return peer->events().clientCount() == 1; }));
        return server;
    }
    CardReaderPage *page() const { return find<CardReaderPage>(QStringLiteral("cardReaderPage")); }
    QStringList shownLabels() const
    {
        // Stays empty when the page is not open, so waiting for an empty list does not by itself
        // prove that the page is showing.
        QStringList labels;
        if (CardReaderPage *p = page())
            for (QLabel *label : p->findChildren<QLabel *>(QStringLiteral("usbStickLabel")))
                if (label->isVisibleTo(p))
                    labels << label->text();
        return labels;
    }
    void useLanguage(const QString &lang)
    {
        // The preference is stored before the new Localizations is built. The caller closes the
        // app first and opens it afterwards, so the widgets on screen are created after the swap.
        preferences->setLanguage(lang);
        localizations.resetForTests();
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    }
};

TEST_F(CardReaderTest, SticksComeAndGoWhileThePageShowsAndHomeStaysUnderneath)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    liveServer(peer);
    Home *home = find<Home>(QStringLiteral("homePage"));
    ASSERT_TRUE(home);
    // Counts sign-in announcements from here on. The dashboard is already up, so a nonzero count
    // at the end would mean that coming back ran the start-up chain again.
    int announcements = 0;
    eventBus->on<LoginSucceededEvent>(app.get(), [&](const LoginSucceededEvent &) { ++announcements; });

    // The server reports a stick: the page opens over the home page and lists it.
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("KINGSTON"), QString()), 1);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home/cardReader")));
    ASSERT_TRUE(waitUntil([&] { return shownLabels() == QStringList{QStringLiteral("KINGSTON")}; })) << shownLabels().join(',').toStdString();
    // The stick was mounted without a folder, and the peer is expected to derive /media/KINGSTON
    // from the label.
    EXPECT_EQ(page()->findChild<QLabel *>(QStringLiteral("usbStickFolder"))->text(), QStringLiteral("/media/KINGSTON"));
    EXPECT_FALSE(page()->findChild<QLabel *>(QStringLiteral("usbStickSize"))->text().isEmpty());

    // A second one, without a label, shows under the fixed name; the page stays.
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdc1"), QString(), QStringLiteral("/media/sdc1")), 1);
    ASSERT_TRUE(waitUntil([&] { return shownLabels().size() == 2; }));
    // The newer stick is expected at the end of the list.
    EXPECT_EQ(shownLabels().last(), QStringLiteral("移动设备"));
    EXPECT_EQ(location(), QStringLiteral("/home/cardReader"));
    spinFor(std::chrono::milliseconds(100));
    screenshot(QStringLiteral("card_reader_two_sticks_zh_900x650"));

    // Removed while shown: it goes; with none left the page says so.
    ASSERT_EQ(peer->removeUsbStick(QStringLiteral("/org/disks/sdb1")), 1);
    ASSERT_TRUE(waitUntil([&] { return shownLabels() == QStringList{QStringLiteral("移动设备")}; }));
    ASSERT_EQ(peer->removeUsbStick(QStringLiteral("/org/disks/sdc1")), 1);
    ASSERT_TRUE(waitUntil([&] { return shownLabels().isEmpty(); }));
    QWidget *empty = find(QStringLiteral("noUsbStick"));
    // An empty label list would also result from a closed page, so the notice itself has to be
    // visible.
    ASSERT_TRUE(empty && empty->isVisible());
    screenshot(QStringLiteral("card_reader_empty_zh_900x650"));

    // Back to the dashboard: the same home page, no second start-up chain.
    click(find(QStringLiteral("cardReaderBack")));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
    // Compares pointers: a new home page at the same route would fail here.
    EXPECT_EQ(find<Home>(QStringLiteral("homePage")), home);
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(announcements, 0);
}

TEST_F(CardReaderTest, TheServerNavigatesOnlyWhileTheHomePageIsShown)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    liveServer(peer);
    // Another page on top of the home page: a stick does not take the user away from it.
    app->router()->go(QStringLiteral("/home/file_sys"), QStringLiteral("/home/public"));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home/file_sys")));
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("KINGSTON"), QString()), 1);
    // Waits until the stick is in the server's figures, which proves the message was handled.
    // Checking the location earlier could pass just because nothing had arrived yet.
    ASSERT_TRUE(waitUntil([&] { return dbServerManager->figuresOf(*dbServerManager->state().value(0)).usbSticks.size() == 1; }));
    // Leaves time for a late navigation to happen before the location is checked.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(location(), QStringLiteral("/home/file_sys"));
}

TEST_F(CardReaderTest, MarkupInAStickLabelIsShownAsTyped)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    liveServer(peer);
    const QString label = QStringLiteral("<b>USB</b><img src=\"x\">");
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), label, QStringLiteral("/media/<i>usb</i>")), 1);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home/cardReader")));
    ASSERT_TRUE(waitUntil([&] { return shownLabels().size() == 1; }));
    // QLabel::text() returns the string as it was set even when it is rendered as HTML, so the
    // comparison goes through shownText.
    EXPECT_EQ(shownText(page()->findChild<QLabel *>(QStringLiteral("usbStickLabel"))), label);
    EXPECT_EQ(shownText(page()->findChild<QLabel *>(QStringLiteral("usbStickFolder"))), QStringLiteral("/media/<i>usb</i>"));
}

TEST_F(CardReaderTest, AStickOpensAsADriveThroughTheFolderPath)
{
    FakeProgramDir bin;
    bin.addProgram(QStringLiteral("net"), QStringLiteral("New connections will be remembered.\r\n\r\nThere are no entries in the list.\r\n"));
    // C:, D: and Z: are reported as taken, so the drive letter expected further down is Y:.
    bin.addProgram(QStringLiteral("fsutil"), QStringLiteral("\r\nDrives: C:\\ D:\\ Z:\\ \r\n"));
    bin.addProgram(QStringLiteral("reg"), QString());
    bin.addProgram(QStringLiteral("explorer"), QString(), 1);
    // The old platform object is dropped and the Windows one set before the server is shown, so
    // the whole flow runs the fake programs.
    platform.resetForTests();
    platform.set(std::make_unique<WindowsPlatform>());
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    auto server = liveServer(peer);
    server->lanAddress = QStringLiteral("192.168.1.5");
    server->portalHttp = QStringLiteral("192.168.1.5:8000");
    ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("KINGSTON"), QString()), 1);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home/cardReader")));
    ASSERT_TRUE(waitUntil([&] { return shownLabels().size() == 1; }));

    click(page()->findChild<QPushButton *>(QStringLiteral("usbStickOpen")));
    // The drive is opened in explorer after it is mapped, so once this call is seen the net calls
    // are complete.
    ASSERT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("explorer")).size() == 1; }));
    const auto net = bin.calls(QStringLiteral("net"));
    ASSERT_EQ(net.size(), 2);
    // The second net call does the mapping. In the path the user id 0a1b-2c3d has lost its dash,
    // the port 8000 is gone from the address, and /media/KINGSTON is written with backslashes.
    EXPECT_EQ(net[1], (QStringList{"use", "Y:", QStringLiteral(R"(\\sshfs.r\0a1b2c3d@192.168.1.5\media\KINGSTON)"), "/user:demo",
                                   "demo-pass", "/Y"}));
    EXPECT_EQ(WindowsService::ephemeralMountPoint(), QStringList{QStringLiteral("Y:")});
}

TEST_F(CardReaderTest, PageInBothLanguages)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    liveServer(peer);
    // The first pass uses the app that liveServer opened. The second closes it, switches the
    // language and opens a new one against the same peer.
    for (const QString lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        if (lang == QLatin1String("en")) {
            closeApp();
            useLanguage(lang);
            openDashboard();
        }
        ASSERT_EQ(peer->mountUsbStick(QStringLiteral("/org/disks/sdb1"), QStringLiteral("SanDisk Ultra"), QString()), 1);
        ASSERT_TRUE(waitForLocation(QStringLiteral("/home/cardReader")));
        ASSERT_TRUE(waitUntil([&] { return shownLabels().size() == 1; }));
        spinFor(std::chrono::milliseconds(100));
        screenshot(QStringLiteral("card_reader_%1_900x650").arg(lang));
        app->resize(1600, 1000);
        spinFor(std::chrono::milliseconds(100));
        screenshot(QStringLiteral("card_reader_%1_1600x1000").arg(lang));
        peer->removeUsbStick(QStringLiteral("/org/disks/sdb1"));
        // The same stick path is mounted again in the next pass, so the page has to be seen empty
        // first.
        ASSERT_TRUE(waitUntil([&] { return shownLabels().isEmpty(); }));
        app->resize(900, 650);
        // A stick opens its page only while the home page is shown, so the next pass has to start
        // from there.
        app->router()->go(QStringLiteral("/home"));
    }
}

} // namespace
