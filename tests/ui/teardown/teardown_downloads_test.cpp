// The download tasks tab goes away (the window closes, another tab hides
// it, the account signs out), and so does the page of its own the router
// shows over the frame, while one of its flows waits on the portal or on
// its add dialog: nothing of it runs on, no request is left under way,
// and the sanitizers see no use after free.

#include "downloader_fixture.h"
#include "teardown_endings.h"

#include "control/fault_injector.h"
#include "home_server.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "components/download_task_list.h"
#include "components/download_task_model.h"
#include "globals.h"
#include "models/downloader_state.h"
#include "pages/downloader_page.h"
#include "session_lifecycle.h"
#include "utilities/http_in_flight.h"
#include "widgets/modal_layer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>

#include "fixtures/test_namespaces.h"

namespace {

// The dialog needs no name here: without a held prefix the test expects exactly one open modal
// layer.
struct AwaitCase {
    const char *name;
    const char *heldPrefix; // the portal call the flow waits on; none: it waits on its dialog
    std::function<void(class TeardownDownloadsTest &)> start;
};

class TeardownDownloadsTest : public WithEndings<DownloaderTest>, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    void SetUp() override
    {
        WithEndings::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(startPeer(false));
        active = addOnServer(QStringLiteral("http://127.0.0.1:9/files/slow.iso"));
        paused = addOnServer(QStringLiteral("http://127.0.0.1:9/files/paused.iso"));
        // The table needs both kinds of task: the start case picks the paused one, the pause and
        // remove cases the other.
        ASSERT_TRUE(peer->downloads().pause(paused));
        ASSERT_TRUE(showServer());
        ASSERT_NE(openTasksTab(), nullptr);
        // Both rows must be listed before a case starts, because pickFromMenu finds a task by its
        // row.
        ASSERT_TRUE(waitUntil([&] { return rowOf(active) >= 0 && rowOf(paused) >= 0; }));
    }

    QString portal() const { return QStringLiteral("127.0.0.1:%1").arg(peer->httpPort()); }

    // Limited to the peer's address, so the same path on another host is not delayed. It applies
    // to calls made from now on, so it has to come before the step that sends the call.
    void hold(const QString &prefix)
    {
        Fault fault;
        fault.prefix = prefix;
        fault.host = portal();
        fault.delayMs = holdMs;
        fault.remaining = 3;
        devstack->faults().add(fault);
    }

    // The tab's page, or the standalone one over it once the router shows it.
    DownloaderPage *shown() const
    {
        // Only a visible page counts, so the result is null when there is no app or when another
        // tab hides the page. Callers have to check it.
        if (app)
            for (DownloaderPage *candidate : app->findChildren<DownloaderPage *>())
                if (candidate->isVisible())
                    return candidate;
        return nullptr;
    }

    void pickFromMenu(const QString &gid, const QString &entry)
    {
        DownloadTaskList *tasks = shown() ? shown()->taskList() : nullptr;
        ASSERT_NE(tasks, nullptr);
        // The event needs the position twice: in the viewport's own coordinates, to hit the row,
        // and in screen coordinates. The task must be listed, or there is no row to aim at.
        const QPoint at = tasks->visualRect(tasks->model()->index(tasks->taskModel()->rowOf(gid), 0)).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tasks->viewport()->mapToGlobal(at));
        // sendEvent returns after the event is handled, so the menu can be looked up right away.
        QApplication::sendEvent(tasks->viewport(), &event);
        auto *menu = tasks->window()->findChild<QMenu *>(QStringLiteral("taskMenu"));
        ASSERT_NE(menu, nullptr);
        QAction *picked = nullptr;
        for (QAction *action : menu->actions())
            if (action->objectName() == entry)
                picked = action;
        ASSERT_NE(picked, nullptr) << entry.toStdString();
        // trigger() runs the action without a click on the menu, so the menu is closed separately.
        picked->trigger();
        menu->close();
    }

    // Types the link but does not confirm it. The addDialog case stops here with the dialog open;
    // addLink goes on to click the download button.
    void openAddDialog(const QString &link)
    {
        ASSERT_NE(shown(), nullptr);
        click(shown()->findChild<QWidget *>(QStringLiteral("addTaskButton")));
        auto *field = waitFor<QPlainTextEdit>(QStringLiteral("addTaskField"));
        ASSERT_NE(field, nullptr);
        QTest::keyClicks(field, link);
    }

    static constexpr int holdMs = 1500;
    // Task ids as addOnServer returned them; rows are looked up from them afresh, since a row
    // number can change as the list does.
    QString active;
    QString paused;
};

const QList<AwaitCase> &TeardownDownloadsTest::cases()
{
    static const QList<AwaitCase> all{
        // The polling's list call.
        {"list", "/dl/list", [](TeardownDownloadsTest &) {}},
        {"addDialog", nullptr, [](TeardownDownloadsTest &t) { t.openAddDialog(QStringLiteral("http://127.0.0.1:9/files/never.iso")); }},
        {"addLink", "/dl/add_link", [](TeardownDownloadsTest &t) {
             t.openAddDialog(QStringLiteral("http://127.0.0.1:9/files/new.iso"));
             t.click(t.find(QStringLiteral("addTaskDownload")));
         }},
        {"pause", "/dl/pause", [](TeardownDownloadsTest &t) { t.pickFromMenu(t.active, QStringLiteral("taskPause")); }},
        {"start", "/dl/start", [](TeardownDownloadsTest &t) { t.pickFromMenu(t.paused, QStringLiteral("taskStart")); }},
        {"remove", "/dl/remove", [](TeardownDownloadsTest &t) { t.pickFromMenu(t.active, QStringLiteral("taskDelete")); }},
        // Two finished tasks, removed one after the other.
        {"deleteAllFinished", "/dl/remove", [](TeardownDownloadsTest &t) {
             // The tasks are finished on the peer, so the page learns of it only through its
             // polling; the wait ensures that both count as finished before the menu entry is
             // picked. With each removal held for 1500 ms in turn, the flow takes at least 3000 ms
             // and the page goes during the first.
             QStringList done;
             for (const char *link : {"http://127.0.0.1:9/files/one.iso", "http://127.0.0.1:9/files/two.iso"}) {
                 done << t.addOnServer(QString::fromLatin1(link));
                 ASSERT_TRUE(t.peer->downloads().finish(done.last()));
             }
             ASSERT_TRUE(waitUntil([&] { return t.shown() && t.shown()->state().finishedCount() >= 2; }, std::chrono::seconds(5)))
                 << "the finished tasks are not listed";
             t.pickFromMenu(done.first(), QStringLiteral("taskDeleteFinished"));
         }},
    };
    return all;
}

TEST_P(TeardownDownloadsTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    // Stays null except for routeLeft, the one ending whose check reads it.
    QPointer<DownloaderPage> standalone;
    if (ending == Ending::routeLeft) {
        app->router()->go(QStringLiteral("/home/downloader"));
        // The router's page is a second DownloaderPage beside the tab's. It must be the visible
        // one, have its first answer and list the active task, since the flow's steps then work on
        // it through shown().
        ASSERT_TRUE(waitUntil([&] {
            standalone = shown();
            return standalone && standalone != page() && standalone->state().hasAnswer()
                && standalone->taskList()->taskModel()->rowOf(active) >= 0;
        }));
    }
    const QString held = c.heldPrefix ? QString::fromLatin1(c.heldPrefix) : QString();
    // Counted before the flow starts, so that only a further request passes the wait below. Calls
    // in flight would prove nothing here, as the polling makes its own.
    const int before = held.isEmpty() ? 0 : requestCount(held);
    if (!held.isEmpty())
        hold(held);
    // For the list case this does nothing: the next poll is the call that gets held.
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    if (held.isEmpty())
        ASSERT_EQ(ModalLayer::openCount(), 1) << "the dialog is not open";
    else
        ASSERT_TRUE(waitUntil([&] { return requestCount(held) > before; }, std::chrono::seconds(5))) << "the flow never asked the portal";
    spinFor(std::chrono::milliseconds(100));

    // Tab 0 covers the downloads tab. The standalone page has its own check, because page() still
    // stands for the tab when the router leaves the other one.
    endPage(ending, {.otherTab = 0,
                     .hidden = [&] { return page() && !page()->isVisible(); },
                     .gone = [&] { return page() == nullptr; },
                     .routeGone = [&] { return standalone.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    // That is 11000 ms, which also covers the two removals of deleteAllFinished held one after the
    // other.
    expectNothingLeft(std::chrono::milliseconds(holdMs * 4 + 5000));
    if (ending != Ending::pageLeft) {
        EXPECT_EQ(ModalLayer::openCount(), 0);
    }
    // Hidden, the tab no longer polls.
    if (ending == Ending::pageLeft) {
        // Read after the held polls have ended, so the count should stand still; a single poll
        // within the 600 ms fails the test.
        const int polls = listRequests();
        spinFor(std::chrono::milliseconds(600));
        EXPECT_EQ(listRequests(), polls);
    }
}

// Seven cases with four endings make 28 tests. Unlike the dashboard's, this table includes
// routeLeft, because the router can also show this page on its own.
INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownDownloadsTest,
                         testing::Combine(testing::Range(0, int(TeardownDownloadsTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::pageLeft, Ending::signedOut,
                                                          Ending::routeLeft)),
                         teardownCaseName<TeardownDownloadsTest>);

} // namespace
