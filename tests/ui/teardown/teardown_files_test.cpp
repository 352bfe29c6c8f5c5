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
#include <QTreeWidget>

#include "fixtures/test_namespaces.h"

namespace {


// When the portal call is held: before the flow starts, by the flow's own steps
// (after the calls before it went through), or before the page opens (the page's
// own reads).
enum class Hold { beforeStart, inStart, beforeOpen };

struct AwaitCase {
    const char *name;
    const char *heldPrefix; // the portal call the flow waits on; none: it waits on a dialog
    std::function<void(class TeardownFilesTest &)> start;
    Hold when = Hold::beforeStart;
};

class TeardownFilesTest : public WithEndings<FileBrowserTest>, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    void SetUp() override
    {
        WithEndings::SetUp();
        if (HasFatalFailure())
            return;
        makeFolder(home() + QStringLiteral("/sub"));
        makeFile(home() + QStringLiteral("/doc.txt"), 4096);
        makeFile(home() + QStringLiteral("/report.txt"), 64);
        makePicture(home() + QStringLiteral("/pic.png"), Qt::darkCyan);
        makeFile(home() + QStringLiteral("/big.iso"), 12'000'000);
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

    // The move's folder chooser, once it lists its first folder.
    QTreeWidget *openChooser()
    {
        pickFromRowMenu(QStringLiteral("report.txt"), QStringLiteral("menuMove"));
        auto *rows = waitFor<QTreeWidget>(QStringLiteral("folderSelectList"));
        if (!rows || !waitUntil([&] { return !rows->findItems(QStringLiteral("sub"), Qt::MatchExactly).isEmpty(); }))
            return nullptr;
        return rows;
    }

    void chooserStepInto(QTreeWidget *rows, const QString &name)
    {
        const QList<QTreeWidgetItem *> found = rows->findItems(name, Qt::MatchExactly);
        ASSERT_FALSE(found.isEmpty()) << name.toStdString();
        emit rows->itemClicked(found.first(), 0);
    }

    int httpExchangesInFlightTo() const { return httpExchangesInFlight(portal()); }

    // Reads of the file's bytes the peer's portal received (thumbnails of other rows aside).
    int fetchesOf(const QString &name) const
    {
        int n = 0;
        for (const auto &entry : peer->requestLog().entries())
            n += entry.path.startsWith(QLatin1String("/dir/file")) && entry.query.contains(name);
        return n;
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
        // Stepping into a folder in the chooser lists that folder.
        {"chooserStepIn", "/dir/", [](TeardownFilesTest &t) {
             QTreeWidget *rows = t.openChooser();
             ASSERT_NE(rows, nullptr) << "the chooser lists nothing";
             t.hold(QStringLiteral("/dir/"));
             t.chooserStepInto(rows, QStringLiteral("sub"));
         }, Hold::inStart},
        // The move itself, once a folder is chosen and the chooser is gone.
        {"moveCall", "/dir/copy", [](TeardownFilesTest &t) {
             QTreeWidget *rows = t.openChooser();
             ASSERT_NE(rows, nullptr) << "the chooser lists nothing";
             t.chooserStepInto(rows, QStringLiteral("sub"));
             ASSERT_TRUE(waitUntil([&] {
                 return t.httpExchangesInFlightTo() == 0 && rows->findItems(QStringLiteral("sub"), Qt::MatchExactly).isEmpty();
             })) << "the chooser did not step into the folder";
             t.hold(QStringLiteral("/dir/copy"));
             t.click(t.find(QStringLiteral("folderSelectChoose")));
         }, Hold::inStart},
        // The rows' thumbnails, read as the page shows them.
        {"thumbnails", "/dir/file", [](TeardownFilesTest &) {}, Hold::beforeOpen},
        // The question before a large file is fetched, left unanswered.
        {"largeFileQuestion", nullptr, [](TeardownFilesTest &t) { t.clickRow(QStringLiteral("big.iso")); }},
    };
    return all;
}

TEST_P(TeardownFilesTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    const QString held = c.heldPrefix ? QString::fromLatin1(c.heldPrefix) : QString();
    if (c.when == Hold::beforeOpen)
        hold(held);
    ASSERT_NE(openPage(home()), nullptr);
    if (c.when != Hold::beforeOpen) {
        // Thumbnails and the like done first: what is asked next is the flow's.
        ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlightTo() == 0; }, std::chrono::seconds(10)));
        if (c.when == Hold::beforeStart && !held.isEmpty())
            hold(held);
    }
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    if (held.isEmpty())
        ASSERT_NE(waitFor(QStringLiteral("confirmDialogLayer")), nullptr) << "the question is not asked";
    else
        ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlightTo() > 0; }, std::chrono::seconds(5))) << "the flow never asked the portal";
    spinFor(std::chrono::milliseconds(100));

    endPage(ending, {.routeGone = [&] { return page() == nullptr; }});
    ASSERT_FALSE(HasFatalFailure());
    expectNothingLeft(std::chrono::milliseconds(holdMs * 4 + 5000));
    // A question that went unanswered with its page fetches nothing.
    if (held.isEmpty())
        EXPECT_EQ(fetchesOf(QStringLiteral("big.iso")), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownFilesTest,
                         testing::Combine(testing::Range(0, int(TeardownFilesTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::routeLeft)),
                         teardownCaseName<TeardownFilesTest>);

} // namespace
