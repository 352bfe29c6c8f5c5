// The remote file page goes away (the window closes, or the page is left)
// while one of its flows waits on the portal: nothing of it runs on, no
// request is left under way, and the sanitizers see no use after free.

#include "file_browser_fixture.h"
#include "teardown_endings.h"

#include "control/fault_injector.h"
#include "home_server.h"

#include "app/router.h"
#include "components/path_item_list_view.h"
#include "components/search.h"
#include "pages/file_sys_page.h"
#include "utilities/http_in_flight.h"

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>

#include "fixtures/test_namespaces.h"

namespace {


struct AwaitCase {
    const char *name;
    const char *heldPrefix; // the portal call the flow waits on
    std::function<void(class TeardownFilesTest &)> start;
};

class TeardownFilesTest : public FileBrowserTest, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    void SetUp() override
    {
        FileBrowserTest::SetUp();
        if (HasFatalFailure())
            return;
        shortenRetries();
        makeFolder(home() + QStringLiteral("/sub"));
        makeFile(home() + QStringLiteral("/doc.txt"), 4096);
        makeFile(home() + QStringLiteral("/report.txt"), 64);
        makePicture(home() + QStringLiteral("/pic.png"), Qt::darkCyan);
    }

    void TearDown() override
    {
        closeApp();
        letRetriesEnd();
        FileBrowserTest::TearDown();
    }

    QString portal() const { return QStringLiteral("127.0.0.1:%1").arg(peer->httpPort()); }

    // Holds the next calls to the prefix back for a while, so the flow is caught at its await.
    void hold(const QString &prefix, int count = 3)
    {
        Fault fault;
        fault.prefix = prefix;
        fault.host = portal();
        fault.delayMs = holdMs;
        fault.remaining = count;
        devstack->faults().add(fault);
    }

    void dropLocalFile(const QString &name)
    {
        const QString local = localDir.filePath(name);
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'u'));
        f.close();
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(local)});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list()->viewport(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(list()->viewport(), &drop);
    }

    static constexpr int holdMs = 1500;
};

const QList<AwaitCase> &TeardownFilesTest::cases()
{
    static const QList<AwaitCase> all{
        {"listing", "/dir/", [](TeardownFilesTest &t) { t.clickRow(QStringLiteral("sub")); }},
        {"search", "/dir/s", [](TeardownFilesTest &t) {
             t.pickFromPageMenu(QStringLiteral("fileSysSearch"));
             auto *panel = t.waitFor<Search>(QStringLiteral("searchPanel"));
             ASSERT_NE(panel, nullptr);
             QTest::keyClicks(panel->field(), QStringLiteral("rep"));
         }},
        {"open", "/dir/file", [](TeardownFilesTest &t) { t.clickRow(QStringLiteral("doc.txt")); }},
        {"saveToDownloads", "/dir/file", [](TeardownFilesTest &t) { t.pickFromRowMenu(QStringLiteral("doc.txt"), QStringLiteral("menuDownload")); }},
        {"rename", "/dir/rename", [](TeardownFilesTest &t) {
             t.pickFromRowMenu(QStringLiteral("report.txt"), QStringLiteral("menuRename"));
             auto *field = t.waitFor<QLineEdit>(QStringLiteral("renameField"));
             ASSERT_NE(field, nullptr);
             field->setText(QStringLiteral("summary.txt"));
             t.click(t.find<QWidget>(QStringLiteral("renameConfirm")));
         }},
        {"remove", "/dir/remove", [](TeardownFilesTest &t) { t.pickFromRowMenu(QStringLiteral("report.txt"), QStringLiteral("menuDelete")); }},
        {"newFolder", "/dir/mkdir", [](TeardownFilesTest &t) { t.pickFromPageMenu(QStringLiteral("fileSysNewFolder")); }},
        {"upload", "/dir/upload", [](TeardownFilesTest &t) { t.dropLocalFile(QStringLiteral("dropped.txt")); }},
        // The picture viewer on top of the page reads the picture.
        {"picture", "/dir/file", [](TeardownFilesTest &t) { t.clickRow(QStringLiteral("pic.png")); }},
        // The folder chooser of a move lists its first folder.
        {"chooserListing", "/dir/", [](TeardownFilesTest &t) { t.pickFromRowMenu(QStringLiteral("report.txt"), QStringLiteral("menuMove")); }},
    };
    return all;
}

TEST_P(TeardownFilesTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    ASSERT_NE(openPage(home()), nullptr);
    // Thumbnails and the like done first: what is asked next is the flow's.
    ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlight(portal()) == 0; }, std::chrono::seconds(10)));
    hold(QString::fromLatin1(c.heldPrefix));
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlight(portal()) > 0; }, std::chrono::seconds(5)))
        << "the flow never asked the portal";
    spinFor(std::chrono::milliseconds(100));

    if (ending == Ending::windowClosed) {
        closeApp();
    } else {
        app->router()->go(QStringLiteral("/home"));
        ASSERT_TRUE(waitUntil([&] { return page() == nullptr; }));
    }
    // The held answers come to flows whose page is gone; then nothing is left under way.
    EXPECT_TRUE(waitUntil([&] { return httpExchangesInFlight() == 0; }, std::chrono::milliseconds(holdMs * 4 + 5000)))
        << httpExchangesInFlight() << " exchanges still under way";
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

std::string caseName(const testing::TestParamInfo<std::tuple<int, Ending>> &info)
{
    const auto [index, ending] = info.param;
    return std::string(TeardownFilesTest::cases()[index].name) + (ending == Ending::windowClosed ? "_windowClosed" : "_pageLeft");
}

INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownFilesTest,
                         testing::Combine(testing::Range(0, int(TeardownFilesTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::pageLeft)),
                         caseName);

} // namespace
