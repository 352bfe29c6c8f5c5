// The download tasks tab against a simulated server: the list, the polling
// that follows the tab, the context menu, the add dialog, the keyboard and
// the desktop notification.

#include "downloader_fixture.h"

#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "components/download_task_delegate.h"
#include "components/download_task_list.h"
#include "components/download_task_model.h"
#include "durations.h"
#include "globals.h"
#include "home_server.h"
#include "models/downloader_state.h"
#include "pages/downloader_page.h"
#include "services/boxes/preferences.h"
#include "widgets/modal_layer.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QToolButton>
#include "fixtures/test_namespaces.h"

namespace {

// Forty hex digits, the length of a BitTorrent info-hash. "0000" + hash40.mid(4) is again 4 + 36 =
// 40 digits, which makes a second, different hash of the right length.
const QString hash40 = QStringLiteral("08ada5a7a6183aae1e09d831df6748d566095a10");

QString badge(DownloaderPage *page)
{
    auto *label = page->findChild<QLabel *>(QStringLiteral("taskCountBadge"));
    return label ? label->text() : QString();
}

// Right click on a row, as the window system sends it.
QMenu *rightClick(DownloadTaskList *list, int row)
{
    // The event takes the position twice: in viewport coordinates, which find the row, and in
    // global ones, which place the menu. sendEvent delivers it before returning, so the menu can
    // be looked up at once. The lookup goes by object name and takes the first match, so an old
    // menu not yet deleted could be found instead.
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &event);
    return list->window()->findChild<QMenu *>(QStringLiteral("taskMenu"));
}

// Object names rather than texts, so that the expected lists hold in any language and also fix the
// order of the entries.
QStringList entries(QMenu *menu)
{
    QStringList names;
    for (QAction *action : menu->actions())
        names << action->objectName();
    return names;
}

// Gives nullptr for an entry the menu does not offer. Callers that trigger the result directly
// must know that the task's state allows it.
QAction *entry(QMenu *menu, const QString &name)
{
    for (QAction *action : menu->actions())
        if (action->objectName() == name)
            return action;
    return nullptr;
}

TEST_F(DownloaderTest, ShowsALoadingBadgeThenEveryTaskWithItsStateIcon)
{
    // The demo's six tasks and the two added below make the 8 that the badge shows later.
    startPeer(true);
    // This magnet link carries no name and no size, which gives the test a task of unknown size.
    const QString unknownSize = addOnServer(QStringLiteral("magnet:?xt=urn:btih:0000") + hash40.mid(4));
    const QString waiting = addOnServer(QStringLiteral("http://127.0.0.1:9/files/queued.iso"));
    // Checked first, because the snooze icon expected below belongs to a waiting task.
    ASSERT_EQ(statusOnServer(waiting), QStringLiteral("waiting"));
    showServer();
    // The first answer comes late: the loading animation and "-" meanwhile.
    addPeerFault(QStringLiteral("/dl/list"), 0, 700);
    // Does not wait for the list, since the state before the first answer is what is looked at
    // here.
    DownloaderPage *shown = openTasksTab({900, 650}, false);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(badge(shown), QStringLiteral("-"));
    EXPECT_TRUE(find(QStringLiteral("downloadsLoading"))->isVisible());
    ASSERT_TRUE(waitUntil([&] { return shown->state().hasAnswer(); }));
    EXPECT_EQ(badge(shown), QStringLiteral("8"));
    EXPECT_TRUE(list()->isVisible());

    // Icons by state, first match wins.
    QMap<QString, QString> icons;
    const DownloadTaskModel *model = list()->taskModel();
    // The icons are keyed by task name, so the checks do not depend on the order of the rows. Two
    // tasks of the same name would overwrite each other.
    for (int row = 0; row < model->rowCount(); ++row)
        icons.insert(model->taskAt(row).name, DownloadTaskDelegate::stateIcon(model->taskAt(row)));
    EXPECT_EQ(icons.value("debian-12.5.0-amd64-netinst.iso"), "check_circle");
    EXPECT_EQ(icons.value("holiday-2023-highlights.mp4"), "download");
    EXPECT_EQ(icons.value("family-photos-2019.zip"), "pause");
    EXPECT_EQ(icons.value("sample-dataset.tar.gz"), "error");
    EXPECT_EQ(icons.value("Big Buck Bunny 1080p"), "check_circle"); // seeding, still "active"
    EXPECT_EQ(icons.value("queued.iso"), "snooze");
    // Size 0 stands for a size not known yet; such a task still has to get the download icon.
    EXPECT_EQ(model->taskAt(rowOf(unknownSize)).size, 0);
    EXPECT_EQ(icons.value(model->taskAt(rowOf(unknownSize)).name), "download");
}

TEST_F(DownloaderTest, PollsOnlyWhileTheTabIsOnScreen)
{
    startPeer(false);
    addOnServer(QStringLiteral("http://127.0.0.1:9/files/one.iso"));
    showServer();
    openTasksTab();
    // Three requests show that the list is polled, not just fetched once on opening.
    ASSERT_TRUE(waitUntil([&] { return listRequests() >= 3; }));

    // Another tab: at most the request under way, then quiet for several periods.
    tabIndexOnHomePage->setValue(0);
    // Waiting one period and 100 ms more lets a request already under way be logged, hence the
    // allowance of one. After that the count must stand still for 600 ms, in which a poll every
    // 200 ms would show up about three times.
    const int atSwitch = listRequests();
    spinFor(durations.downloadList + std::chrono::milliseconds(100));
    EXPECT_LE(listRequests(), atSwitch + 1);
    const int quiet = listRequests();
    spinFor(durations.downloadList * 3);
    EXPECT_EQ(listRequests(), quiet);
    EXPECT_FALSE(page()->isOnScreen());

    // Back: asked at once and every period again.
    tabIndexOnHomePage->setValue(1);
    // The count goes on from the quiet value, so only requests made after the return can meet it.
    EXPECT_TRUE(waitUntil([&] { return listRequests() >= quiet + 3; }));

    // A minimised window polls no more; shown again, it does.
    app->showMinimized();
    spinFor(std::chrono::milliseconds(50));
    // Read after a short spin, so that the window has had time to learn that it is minimised.
    const int minimised = listRequests();
    spinFor(durations.downloadList * 3);
    EXPECT_LE(listRequests(), minimised + 1);
    app->showNormal();
    EXPECT_TRUE(waitUntil([&] { return listRequests() >= minimised + 3; }));
}

TEST_F(DownloaderTest, ContextMenuOffersWhatTheTaskAllows)
{
    startPeer(true);
    showServer();
    DownloaderPage *shown = openTasksTab();
    // Gives -1 when no task has that name, which the removal check further down waits for.
    auto rowNamed = [&](const char *name) {
        const DownloadTaskModel *model = list()->taskModel();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->taskAt(row).name == QLatin1String(name))
                return row;
        return -1;
    };
    const QString all = QStringLiteral("taskDeleteFinished");
    struct Case {
        const char *task;
        QStringList expected;
    };
    // Pause is offered for running tasks and start for the paused one. The failed task and the
    // seeding one get neither, although seeding still counts as "active". The last entry concerns
    // finished tasks, so it is in the menu of every row here.
    const Case cases[] = {
        {"holiday-2023-highlights.mp4", {"taskPause", "taskDelete", all}},
        {"family-photos-2019.zip", {"taskStart", "taskDelete", all}},
        {"sample-dataset.tar.gz", {"taskDelete", all}},
        {"Big Buck Bunny 1080p", {"taskDelete", all}},
        {"Sintel (2010)", {"taskPause", "taskDelete", all}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.task);
        QMenu *menu = rightClick(list(), rowNamed(c.task));
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(entries(menu), c.expected);
        menu->close();
        // Posted deletions are carried out now. A closed menu still waiting for its deletion has
        // the same object name, and the next rightClick could return it in place of the new one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QMenu *menu = rightClick(list(), rowNamed("holiday-2023-highlights.mp4"));
    EXPECT_EQ(entry(menu, "taskPause")->text(), QStringLiteral("暂停"));
    EXPECT_EQ(entry(menu, "taskDelete")->text(), localized("delete-task"));
    EXPECT_EQ(entry(menu, all)->text(), localized("delete-all-complete-task"));
    // The page keeps the click in its own coordinates, and the menu has to open at that very
    // point.
    EXPECT_EQ(shown->tapPosition(), shown->mapFromGlobal(menu->pos()));
    menu->close();

    // With exactly one finished task there is nothing to delete "all" of.
    const QString seeding = list()->taskModel()->taskAt(rowNamed("Big Buck Bunny 1080p")).gid;
    // Removed on the server and not through the page, so the row goes only when a later poll
    // brings the new list. That leaves one finished task of the two.
    peer->downloads().remove(seeding);
    ASSERT_TRUE(waitUntil([&] { return rowNamed("Big Buck Bunny 1080p") < 0; }));
    ASSERT_EQ(shown->state().finishedCount(), 1);
    menu = rightClick(list(), rowNamed("holiday-2023-highlights.mp4"));
    EXPECT_EQ(entries(menu), (QStringList{"taskPause", "taskDelete"}));
    menu->close();
}

TEST_F(DownloaderTest, MenuActionsReachTheServerAndTheHighlightLingers)
{
    startPeer(false);
    const QString gid = addOnServer(QStringLiteral("http://127.0.0.1:9/files/slow.iso"));
    const QString other = addOnServer(QStringLiteral("http://127.0.0.1:9/files/other.iso"));
    showServer();
    openTasksTab();
    // The model is fetched once and used to the end of the test, so the list has to keep the same
    // model through its updates.
    const DownloadTaskModel *model = list()->taskModel();

    QMenu *menu = rightClick(list(), rowOf(gid));
    EXPECT_EQ(model->highlightedRow(), rowOf(gid));
    entry(menu, "taskPause")->trigger();
    menu->close();
    QElapsedTimer closed;
    // Started after close(), so it can measure slightly less than the real delay. That is why 450
    // ms are asked for and not the full 500.
    closed.start();
    ASSERT_TRUE(waitUntil([&] { return statusOnServer(gid) == QLatin1String("paused"); }));
    // The highlight stays for half a second after the menu closed.
    ASSERT_TRUE(waitUntil([&] { return model->highlightedRow() == -1; }, std::chrono::seconds(2)));
    EXPECT_GE(closed.elapsed(), 450);
    // The server pauses first and the list learns of it with a later answer. The next menu needs
    // the list's view: while the row still counts as active there is no "taskStart", and entry
    // would give nullptr.
    ASSERT_TRUE(waitUntil([&] { return model->taskAt(rowOf(gid)).status == QLatin1String("paused"); }));

    menu = rightClick(list(), rowOf(gid));
    entry(menu, "taskStart")->trigger();
    menu->close();
    ASSERT_TRUE(waitUntil([&] { return statusOnServer(gid) == QLatin1String("active"); }));

    menu = rightClick(list(), rowOf(gid));
    entry(menu, "taskDelete")->trigger();
    menu->close();
    // Checked without waiting: the row has to go at once, before the server has confirmed. The
    // task's end on the server is waited for separately below.
    EXPECT_EQ(rowOf(gid), -1);
    EXPECT_EQ(model->rowCount(), 1);
    ASSERT_TRUE(waitUntil([&] { return !onServer(gid); }));
    EXPECT_TRUE(onServer(other));
    // The badge has to follow the shortened list too.
    EXPECT_EQ(badge(page()), QStringLiteral("1"));
}

TEST_F(DownloaderTest, KeyboardDeleteRemovesTheCurrentTask)
{
    startPeer(false);
    // Two tasks, so that the test can tell deleting the current one from deleting the wrong one or
    // both.
    const QString first = addOnServer(QStringLiteral("http://127.0.0.1:9/files/first.iso"));
    const QString second = addOnServer(QStringLiteral("http://127.0.0.1:9/files/second.iso"));
    showServer();
    openTasksTab();
    list()->setFocus();
    // The row is looked up by gid, as the list's order need not be the order of adding.
    list()->setCurrentIndex(list()->model()->index(rowOf(second), 0));
    QTest::keyClick(list(), Qt::Key_Delete);
    // As with the menu, the row disappears straight away and the server follows.
    EXPECT_EQ(rowOf(second), -1);
    ASSERT_TRUE(waitUntil([&] { return !onServer(second); }));
    EXPECT_TRUE(onServer(first));
    // Ctrl+C takes the current task's name.
    list()->setCurrentIndex(list()->model()->index(rowOf(first), 0));
    QTest::keyClick(list(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("first.iso"));
}

// Both the download chip and Enter send what is in the field. Dismissing the dialog sends nothing,
// even with a complete link typed in.
TEST_F(DownloaderTest, TheAddDialogPastesAndSendsOnlyWithItsDownloadChip)
{
    startPeer(false);
    showServer();
    DownloaderPage *shown = openTasksTab();
    // openTasksTab has waited for the first answer, so this is the hint for an empty list and not
    // the loading state.
    EXPECT_EQ(shown->findChild<QWidget *>(QStringLiteral("noDownloadTask"))->isVisible(), true);

    // Paste, then download.
    QApplication::clipboard()->setText(QStringLiteral("http://127.0.0.1:9/mirror/pasted.iso"));
    click(find(QStringLiteral("addTaskButton")));
    auto *field = waitFor<QPlainTextEdit>(QStringLiteral("addTaskField"));
    ASSERT_NE(field, nullptr);
    // The field has to take the focus by itself, since the user types without clicking into it.
    EXPECT_TRUE(field->hasFocus());
    click(find(QStringLiteral("addTaskPaste")));
    EXPECT_EQ(field->toPlainText(), QStringLiteral("http://127.0.0.1:9/mirror/pasted.iso"));
    click(find(QStringLiteral("addTaskDownload")));
    ASSERT_TRUE(waitUntil([&] { return peer->downloads().tasks().size() == 1; }));
    // The link has to arrive exactly as pasted.
    EXPECT_EQ(peer->downloads().tasks().first().link, QStringLiteral("http://127.0.0.1:9/mirror/pasted.iso"));
    ASSERT_TRUE(waitUntil([&] { return list()->taskModel()->rowCount() == 1; }));

    // An info-hash typed and sent with Enter becomes a magnet link.
    click(find(QStringLiteral("addTaskButton")));
    field = waitFor<QPlainTextEdit>(QStringLiteral("addTaskField"));
    // Only the bare 40 digits are typed; the server has to end up with the same digits behind the
    // magnet prefix.
    QTest::keyClicks(field, hash40);
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return peer->downloads().tasks().size() == 2; }));
    EXPECT_EQ(peer->downloads().tasks().last().link, QStringLiteral("magnet:?xt=urn:btih:") + hash40);

    // Closed any other way: nothing is sent.
    clearRequests();
    click(find(QStringLiteral("addTaskButton")));
    field = waitFor<QPlainTextEdit>(QStringLiteral("addTaskField"));
    QTest::keyClicks(field, QStringLiteral("http://127.0.0.1:9/never.iso"));
    ModalLayer::topmost()->dismiss();
    // Gives a request sent by mistake time to reach the log. The log was cleared before, as the
    // two earlier additions would be counted otherwise.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(requestCount(QStringLiteral("/dl/add_link")), 0);

    // A link the server refuses: "task-fail" with the link.
    click(find(QStringLiteral("addTaskButton")));
    field = waitFor<QPlainTextEdit>(QStringLiteral("addTaskField"));
    QTest::keyClicks(field, QStringLiteral("not a link"));
    click(find(QStringLiteral("addTaskDownload")));
    // The refusal comes from the server, so the message appears only after the round trip and is
    // waited for.
    EXPECT_TRUE(waitForSnack(localized("task-fail") + QStringLiteral(": not a link")));
}

TEST_F(DownloaderTest, TellsTheDesktopWhenATaskFinishesWhileTheWindowIsInactive)
{
    // At 60 MiB a second, against the fixture's usual 256 KiB, a task can finish within the 15
    // seconds allowed below.
    startPeer(false, 60LL * 1024 * 1024);
    showServer();
    openTasksTab();
    QSignalSpy told(&*trayNotifier, &TrayNotifier::notified);

    // The window in front: the list shows it, nothing else.
    app->activateWindow();
    QApplication::setActiveWindow(app.get());
    // The test is about which window is active, so neither half adds its task before the change of
    // window has really happened.
    ASSERT_TRUE(waitUntil([&] { return app->isActiveWindow(); }));
    const QString seen = addOnServer(QStringLiteral("http://127.0.0.1:9/files/seen.zip"));
    // Waits until the list itself shows the task as finished. Zero notices then means that the end
    // was seen and not announced, not that it had yet to come.
    ASSERT_TRUE(waitUntil([&] { return rowOf(seen) >= 0 && list()->taskModel()->taskAt(rowOf(seen)).finished(); }, std::chrono::seconds(15)));
    EXPECT_EQ(told.count(), 0);

    // Another window in front.
    QWidget other;
    other.resize(200, 100);
    other.show();
    // The app's window stays open and the tasks tab stays selected. Only the activation moves,
    // which shows that an inactive window is enough for a notice.
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(waitUntil([&] { return !app->isActiveWindow(); }));
    const QString missed = addOnServer(QStringLiteral("http://127.0.0.1:9/files/missed.zip"));
    ASSERT_TRUE(waitUntil([&] { return told.count() == 1; }, std::chrono::seconds(15)));
    EXPECT_EQ(told.first().at(0).toString(), localized("download-finished"));
    // The first argument of the signal is the title, the second the text, here the name of the
    // task.
    EXPECT_EQ(told.first().at(1).toString(), QStringLiteral("missed.zip"));
    Q_UNUSED(missed);
}

// The tab in both languages at both sizes, for people to look at.
class DownloaderScreenshots : public DownloaderTest, public ::testing::WithParamInterface<std::tuple<QString, QSize>> {
protected:
    // Language and size are part of the name, so the four runs do not overwrite each other's
    // pictures: "downloads_menu" becomes "downloads_menu_zh_900x650".
    QString nameOf(const QString &name) const
    {
        const auto &[lang, size] = GetParam();
        return name + QStringLiteral("_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height());
    }
    void shoot(const QString &name)
    {
        spinFor(std::chrono::milliseconds(80));
        screenshot(nameOf(name));
    }
    // A menu is a window of its own: drawn over the page where it opened.
    void shootWithMenu(const QString &name, QMenu *menu)
    {
        spinFor(std::chrono::milliseconds(80));
        QPixmap shot = grabSettled(app.get());
        QPainter painter(&shot);
        // The menu's position is global and the picture starts at the window's corner, so it is
        // converted first. The menu has to be open still when this runs.
        painter.drawPixmap(app->mapFromGlobal(menu->pos()), menu->grab());
        // The painter has to let go of the pixmap before it is saved.
        painter.end();
        const QString folder = QDir(buildDir()).filePath(QStringLiteral("screenshots"));
        // save() does not create folders, so the path is made first; mkpath does no harm when it
        // is there already.
        QDir().mkpath(folder);
        shot.save(QDir(folder).filePath(nameOf(name) + QStringLiteral(".png")));
    }
};

TEST_P(DownloaderScreenshots, TasksMenuDialogAndEmptyList)
{
    const auto &[lang, size] = GetParam();
    // The language is stored before a new Localizations takes the old one's place. Nothing else
    // hands lang to that object, and the app opens later still, so its first texts are in the
    // right language.
    preferences->setLanguage(lang);
    localizations.resetForTests();
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    startPeer(true);
    // Joins the demo tasks with a long, percent-encoded name, so that the pictures also show how
    // such a row is laid out.
    addOnServer(QStringLiteral("magnet:?xt=urn:btih:0000") + hash40.mid(4) + QStringLiteral("&dn=Archive%20of%20home%20videos%201998-2004"));
    addOnServer(QStringLiteral("http://127.0.0.1:9/files/ubuntu-24.04-desktop-amd64.iso"));
    showServer();
    openTasksTab(size);
    shoot(QStringLiteral("downloads_tasks"));

    QMenu *menu = rightClick(list(), 1);
    ASSERT_NE(menu, nullptr);
    shootWithMenu(QStringLiteral("downloads_menu"), menu);
    menu->close();

    QApplication::clipboard()->setText(QStringLiteral("magnet:?xt=urn:btih:") + hash40 + QStringLiteral("&dn=Sintel"));
    click(find(QStringLiteral("addTaskButton")));
    // The paste button belongs to the dialog and is waited for, as the dialog has only just been
    // asked for.
    click(waitFor(QStringLiteral("addTaskPaste")));
    shoot(QStringLiteral("downloads_add_dialog"));
    ModalLayer::topmost()->dismiss();

    // The loop runs over its own list of tasks, because each remove changes the one on the server.
    const QList<DownloadTask> tasks = peer->downloads().tasks();
    for (const DownloadTask &t : tasks)
        peer->downloads().remove(t.gid);
    // The tasks were removed behind the page's back, so the hint for an empty list appears only
    // with the next poll.
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("noDownloadTask"))->isVisible(); }));
    shoot(QStringLiteral("downloads_empty"));
}

// Two languages times two sizes make four runs.
INSTANTIATE_TEST_SUITE_P(Languages, DownloaderScreenshots,
                         ::testing::Combine(::testing::Values(QStringLiteral("zh"), QStringLiteral("en")),
                                            ::testing::Values(QSize(900, 650), QSize(1600, 1000))),
                         [](const auto &info) {
                             // Gives names such as "zh_900x650". GoogleTest accepts only letters,
                             // digits and underscores in them, and each must be unique.
                             return (std::get<0>(info.param) + QStringLiteral("_%1x%2")
                                                                   .arg(std::get<1>(info.param).width())
                                                                   .arg(std::get<1>(info.param).height()))
                                 .toStdString();
                         });

} // namespace
