// The list's flows: rename, copy and move through the chooser, delete,
// multi-select, download and open, search, and the server refusing them.
#include "file_browser_fixture.h"

#include "app/localizations.h"
#include "components/folder_select.h"
#include "components/path_item_list_view.h"
#include "components/path_item_model.h"
#include "components/search.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/file_sys_page.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"
#include "services/portal/portal_session.h"
#include "widgets/modal_layer.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QImage>
#include <QTreeWidget>
#include "fixtures/test_namespaces.h"

namespace {

// Picks a folder row of the open chooser, then "选择当前".
void chooseInSheet(FileBrowserTest *, QWidget *app, const QString &folderName)
{
    QTreeWidget *rows = nullptr;
    // The sheet lists folders some time after it opens, so both the list and the wanted row are
    // polled for. An ASSERT that fails here ends this helper, not the calling test.
    ASSERT_TRUE(waitUntil([&] {
        rows = app->window()->findChild<QTreeWidget *>(QStringLiteral("folderSelectList"));
        return rows && !rows->findItems(folderName, Qt::MatchExactly).isEmpty();
    }));
    QTreeWidgetItem *item = rows->findItems(folderName, Qt::MatchExactly).first();
    // Emits the signal a click would cause, so the row need not be scrolled into view; the tree's
    // own current row is not changed by it.
    emit rows->itemClicked(item, 0);
    QPushButton *choose = nullptr;
    // The button stays hidden while the chooser is at its start folder, so it becoming visible
    // shows that the step into the chosen folder has taken effect.
    ASSERT_TRUE(waitUntil([&] {
        choose = app->window()->findChild<QPushButton *>(QStringLiteral("folderSelectChoose"));
        return choose && choose->isVisible();
    }));
    choose->click();
}

} // namespace

// The folder and the file share a name, so replacing "report" throughout the path would give
// /summary/summary. Only /report/summary is right.
TEST_F(FileBrowserTest, RenameInsideASameNamedFolderChangesOnlyTheLastSegment)
{
    makeFile(home() + QStringLiteral("/report/report"));
    FileSysPage *p = openPage(home() + QStringLiteral("/report"));
    ASSERT_NE(p, nullptr);
    pickFromRowMenu(QStringLiteral("report"), QStringLiteral("menuRename"));
    auto *field = waitFor<QLineEdit>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("summary"));
    click(find<QWidget>(QStringLiteral("renameConfirm")));
    // The page and the disk are waited for separately, because the new name may show in the list
    // before the server has done the rename.
    ASSERT_TRUE(waitUntil([&] { return row(QStringLiteral("summary")) != nullptr; }));
    EXPECT_EQ(row(QStringLiteral("summary"))->path, home() + QStringLiteral("/report/summary"));
    EXPECT_TRUE(waitUntil([&] { return existsOnServer(home() + QStringLiteral("/report/summary")); }));
    // The old path has to be gone as well, or the file would have been copied instead of renamed.
    EXPECT_FALSE(existsOnServer(home() + QStringLiteral("/report/report")));
}

// Covers two ways a rename can fail: the server answers 403, and the page itself turns a name
// down. In both cases the user gets a message.
TEST_F(FileBrowserTest, RefusedRenameIsToldAndTheListingShowsTheTruth)
{
    makeFile(home() + QStringLiteral("/keep.txt"));
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    addPeerFault(QStringLiteral("/dir/rename"), 403, 3);
    pickFromRowMenu(QStringLiteral("keep.txt"), QStringLiteral("menuRename"));
    auto *field = waitFor<QLineEdit>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("other.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    // Compares just the start, as the message may go on with details after the localized text.
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith(localized("change-refused")); }, std::chrono::seconds(10)));
    // Waits for the old name, since the new one may be on show until the refusal has been handled.
    EXPECT_TRUE(waitUntil([&] { return rowNames() == QStringList{QStringLiteral("keep.txt")}; }));
    // A name that would leave the folder is not sent at all.
    clearRequests();
    // From the home folder, "../escape.txt" would end up beside it, under /home. The request log
    // was emptied just before, so the count of 0 below speaks for this second try alone.
    pickFromRowMenu(QStringLiteral("keep.txt"), QStringLiteral("menuRename"));
    field = waitFor<QLineEdit>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("../escape.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith(localized("invalid-name")); }, std::chrono::seconds(10)));
    // Checked after the message has appeared, when a request would already have been logged.
    EXPECT_EQ(requestCount(QStringLiteral("/dir/rename")), 0);
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

// Runs one selection through both operations. The copy has to leave rows and selection in place,
// because the move that follows uses the same two checked rows.
TEST_F(FileBrowserTest, CopyKeepsTheRowsAndMoveTakesThemAway)
{
    makeFile(home() + QStringLiteral("/work/one.txt"));
    makeFile(home() + QStringLiteral("/work/two.txt"));
    makeFolder(home() + QStringLiteral("/work/target"));
    FileSysPage *p = openPage(home() + QStringLiteral("/work"));
    ASSERT_NE(p, nullptr);
    // Multi-select from the menu keeps the right-clicked row checked.
    pickFromRowMenu(QStringLiteral("one.txt"), QStringLiteral("menuMultiSelect"));
    ASSERT_TRUE(waitUntil([&] { return list()->isMultiSelect(); }));
    // Asked of the view, which keeps the selection; the isSelected field of the records is checked
    // further down to stay false.
    EXPECT_TRUE(list()->isSelected(*row(QStringLiteral("one.txt"))));
    clickRow(QStringLiteral("two.txt"));
    ASSERT_TRUE(waitUntil([&] { return list()->isSelected(*row(QStringLiteral("two.txt"))); }));
    screenshot(QStringLiteral("file_sys_multi_select"));
    // The choice is the view's own: no record is written, and a sort keeps it.
    EXPECT_FALSE(row(QStringLiteral("one.txt"))->isSelected);
    EXPECT_FALSE(row(QStringLiteral("two.txt"))->isSelected);
    // Sorting may reorder the rows, so the selection has to follow the items and not their row
    // numbers.
    pickFromPageMenu(QStringLiteral("fileSysSortName"));
    EXPECT_TRUE(list()->isSelected(*row(QStringLiteral("one.txt"))));
    EXPECT_TRUE(list()->isSelected(*row(QStringLiteral("two.txt"))));
    EXPECT_FALSE(list()->isSelected(*row(QStringLiteral("target"))));
    // and the chosen rows are painted as chosen (no row current or under the pointer).
    list()->setCurrentIndex(QModelIndex());
    // Without this a row still marked as hovered could be painted differently and spoil the
    // comparison of colours.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list()->viewport(), &leave);
    // One picture serves every colour read below, so the samples come from the same painted state.
    const QImage shot = list()->viewport()->grab().toImage();
    const auto backgroundOf = [&](const QString &name) {
        const QRect r = list()->visualRect(list()->pathModel()->index(list()->pathModel()->rowOfPath(*row(name)->path)));
        // Four pixels in from the corner is meant to hit plain background; a row style with a
        // wider border or an icon there would need another spot.
        return shot.pixelColor(r.left() + 4, r.top() + 4);
    };
    // Rows are compared with each other, not with a fixed colour, so a new theme does not break
    // the test.
    EXPECT_EQ(backgroundOf(QStringLiteral("one.txt")), backgroundOf(QStringLiteral("two.txt")));
    EXPECT_NE(backgroundOf(QStringLiteral("one.txt")), backgroundOf(QStringLiteral("target")));

    // Opened on one checked row, the entry acts on the whole selection, which is why the message
    // below speaks of 2 items.
    pickFromRowMenu(QStringLiteral("two.txt"), QStringLiteral("menuCopy"));
    ASSERT_TRUE(waitFor<QWidget>(QStringLiteral("folderSelectSheet")) != nullptr);
    EXPECT_TRUE(list()->isChoosingFolder());
    ASSERT_TRUE(waitUntil([&] {
        auto *rows = find<QTreeWidget>(QStringLiteral("folderSelectList"));
        // The folder holds two files and one folder, and the chooser lists folders alone: 1 row.
        return rows && rows->topLevelItemCount() == 1;
    }));
    screenshot(QStringLiteral("file_sys_chooser"));
    chooseInSheet(this, app.get(), QStringLiteral("target"));
    // The message tells of the request being submitted, so the copies are waited for on disk
    // afterwards.
    EXPECT_TRUE(waitForSnack(QStringLiteral("已提交: 复制 2项文档")));
    EXPECT_TRUE(waitUntil([&] { return existsOnServer(home() + QStringLiteral("/work/target/one.txt")) && existsOnServer(home() + QStringLiteral("/work/target/two.txt")); }));
    // A copy must not take the originals out of the list.
    EXPECT_TRUE(row(QStringLiteral("one.txt")) && row(QStringLiteral("two.txt")));

    // Still in multi-select with both checked: move them.
    ASSERT_TRUE(list()->isMultiSelect());
    // The copy has already put both names into the target, so files found there would prove
    // nothing; the checks below look at the source instead.
    pickFromRowMenu(QStringLiteral("one.txt"), QStringLiteral("menuMove"));
    ASSERT_TRUE(waitFor<QWidget>(QStringLiteral("folderSelectSheet")) != nullptr);
    makeFolder(home() + QStringLiteral("/work/target/deeper"));
    chooseInSheet(this, app.get(), QStringLiteral("target"));
    EXPECT_TRUE(waitForSnack(QStringLiteral("已提交: 移动 2项文档")));
    // No wait here: by the time the message shows, the rows have to be gone from the page, while
    // the disk may follow later.
    EXPECT_FALSE(row(QStringLiteral("one.txt")));
    EXPECT_FALSE(row(QStringLiteral("two.txt")));
    EXPECT_TRUE(waitUntil([&] { return !existsOnServer(home() + QStringLiteral("/work/one.txt")); }));
}

// The chooser starts in /a/b under home. Two steps back climb to /a and to home; the third finds
// nowhere higher to go and closes the sheet without moving anything.
TEST_F(FileBrowserTest, ChooserBackClimbsThenClosesWithNothing)
{
    makeFile(home() + QStringLiteral("/a/b/f.txt"));
    FileSysPage *p = openPage(home() + QStringLiteral("/a/b"));
    ASSERT_NE(p, nullptr);
    pickFromRowMenu(QStringLiteral("f.txt"), QStringLiteral("menuMove"));
    auto *chooser = waitFor<FolderSelect>(QStringLiteral("folderSelect"));
    ASSERT_NE(chooser, nullptr);
    // At the start folder "选择当前" is hidden.
    ASSERT_TRUE(waitUntil([&] { return chooser->roots().value(0).currentPath == home() + QStringLiteral("/a/b"); }));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("folderSelectChoose"))->isVisible());
    pressBack();
    ASSERT_TRUE(waitUntil([&] { return chooser->roots().value(0).currentPath == home() + QStringLiteral("/a"); }));
    // One level up the target differs from where the file lies, so choosing makes sense again.
    EXPECT_TRUE(find<QWidget>(QStringLiteral("folderSelectChoose"))->isVisible());
    pressBack();
    ASSERT_TRUE(waitUntil([&] { return chooser->roots().value(0).currentPath == home(); }));
    pressBack();
    EXPECT_TRUE(waitUntil([&] { return !find<QWidget>(QStringLiteral("folderSelectSheet")); }));
    // The list has its own flag for an open chooser. Left set after a cancel, it would keep the
    // page in choosing mode.
    EXPECT_TRUE(waitUntil([&] { return !list()->isChoosingFolder(); }));
    EXPECT_TRUE(row(QStringLiteral("f.txt")) != nullptr);
    EXPECT_TRUE(existsOnServer(home() + QStringLiteral("/a/b/f.txt")));
}

// Follows a stick from the server's push over the websocket, through the session's figures, to a
// tab in the chooser and a finished copy onto it.
TEST_F(FileBrowserTest, UsbStickPushedByTheServerBecomesAChooserRoot)
{
    makeFile(home() + QStringLiteral("/f.txt"));
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    PortalSession *session = dbServerManager->sessionOf(*server);
    ASSERT_NE(session, nullptr);
    session->openWebsocket(QStringLiteral("demo"), QStringLiteral("demo-pass"));
    // The stick is mounted only once a client is connected, as an event sent earlier would have
    // nobody to receive it.
    ASSERT_TRUE(waitUntil([&] { return peer->events().clientCount() > 0; }));
    peer->mountUsbStick(QStringLiteral("/org/stick/1"), QStringLiteral("KINGSTON"), QString());
    // Waits until the session knows the stick, so that the chooser opened next already has it
    // among its roots.
    ASSERT_TRUE(waitUntil([&] { return !session->figures().usbSticks.isEmpty(); }));

    pickFromRowMenu(QStringLiteral("f.txt"), QStringLiteral("menuCopy"));
    auto *chooser = waitFor<FolderSelect>(QStringLiteral("folderSelect"));
    ASSERT_NE(chooser, nullptr);
    auto *tabs = find<QTabBar>(QStringLiteral("folderSelectTabs"));
    // Two roots are there without the stick, which comes last, at index 2.
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabText(2), QStringLiteral("KINGSTON"));
    tabs->setCurrentIndex(2);
    QTreeWidget *rows = find<QTreeWidget>(QStringLiteral("folderSelectList"));
    // The test creates no DCIM folder; it belongs to the simulated stick, so seeing it means the
    // tab now lists the stick and not the former root.
    ASSERT_TRUE(waitUntil([&] { return !rows->findItems(QStringLiteral("DCIM"), Qt::MatchExactly).isEmpty(); }));
    // Another root than the start folder's: the current folder can be chosen.
    EXPECT_TRUE(find<QWidget>(QStringLiteral("folderSelectChoose"))->isVisible());
    screenshot(QStringLiteral("file_sys_chooser_usb"));
    find<QPushButton>(QStringLiteral("folderSelectChoose"))->click();
    EXPECT_TRUE(waitForSnack(QStringLiteral("已提交: 复制 f.txt")));
    // The tab label is also the folder name under /media on the server.
    EXPECT_TRUE(waitUntil([&] { return existsOnServer(QStringLiteral("/media/KINGSTON/f.txt")); }));
}

// Deletes one file for real and has the server refuse the other with 500, which must lead to the
// same message as the 403 in the rename test.
TEST_F(FileBrowserTest, DeleteTakesTheRowAwayAndARefusalKeepsIt)
{
    makeFile(home() + QStringLiteral("/gone.txt"));
    makeFile(home() + QStringLiteral("/stays.txt"));
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    pickFromRowMenu(QStringLiteral("gone.txt"), QStringLiteral("menuDelete"));
    // Row and file are awaited together, since either may disappear first.
    EXPECT_TRUE(waitUntil([&] { return !row(QStringLiteral("gone.txt")) && !existsOnServer(home() + QStringLiteral("/gone.txt")); }));
    // Two files less the deleted one; the label has to follow the list.
    EXPECT_EQ(find<QLabel>(QStringLiteral("fileSysCount"))->text(), QStringLiteral("1"));

    addPeerFault(QStringLiteral("/dir/remove"), 500, 3);
    pickFromRowMenu(QStringLiteral("stays.txt"), QStringLiteral("menuDelete"));
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith(localized("change-refused")); }, std::chrono::seconds(10)));
    // The refused row must be there once the message shows, with the file untouched on the server.
    EXPECT_TRUE(row(QStringLiteral("stays.txt")) != nullptr);
    EXPECT_TRUE(existsOnServer(home() + QStringLiteral("/stays.txt")));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

// Select-all works as a switch: with 1 of 3 rows checked it checks all 3, with 3 of 3 it clears
// them.
TEST_F(FileBrowserTest, SelectAllTwiceChecksThenClearsAndCtrlAChecksAll)
{
    for (const char *n : {"a.txt", "b.txt", "c.txt"})
        makeFile(home() + QStringLiteral("/") + QLatin1String(n));
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    pickFromRowMenu(QStringLiteral("a.txt"), QStringLiteral("menuMultiSelect"));
    ASSERT_TRUE(waitUntil([&] { return list()->isMultiSelect(); }));
    const auto selectedCount = [&] { return list()->selectedItems().size(); };
    pickFromRowMenu(QStringLiteral("b.txt"), QStringLiteral("menuSelectAll"));
    EXPECT_TRUE(waitUntil([&] { return selectedCount() == 3; }));
    pickFromRowMenu(QStringLiteral("b.txt"), QStringLiteral("menuSelectAll"));
    EXPECT_TRUE(waitUntil([&] { return selectedCount() == 0; }));
    // The shortcut is sent to the list itself, which has to hold the focus for it.
    list()->setFocus();
    QTest::keyClick(list(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(selectedCount(), 3);
    // Back leaves multi-select and unchecks every row.
    pressBack();
    EXPECT_TRUE(waitUntil([&] { return !list()->isMultiSelect() && selectedCount() == 0; }));
    // Back was used up by leaving multi-select, so the very same page is still there and not the
    // one before it.
    EXPECT_EQ(find<QWidget>(QStringLiteral("fileSysPage")), p);
}

// The limit itself is still allowed: 10'000'000 bytes open at once, 10'000'001 bring up the
// question. Both files are sparse, so creating them costs little.
TEST_F(FileBrowserTest, DownloadAndOpenAsksAboveTenMillionBytes)
{
    makeFile(home() + QStringLiteral("/exact.bin"), 10'000'000);
    makeFile(home() + QStringLiteral("/over.bin"), 10'000'001);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    clickRow(QStringLiteral("exact.bin"));
    // Ten megabytes go through the local server, hence the longer wait.
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(ModalLayer::openCount(), 0);
    EXPECT_TRUE(opener->opened.first().endsWith(QStringLiteral("exact.bin")));
    // Checks that the download was complete when the opener was called, not merely started.
    EXPECT_EQ(QFileInfo(opener->opened.first()).size(), 10'000'000);

    clickRow(QStringLiteral("over.bin"));
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }));
    ModalLayer::topmost()->finish(false);
    // That nothing opens cannot be waited for, so this gives a wrong call time to arrive before
    // the count is checked.
    QTest::qWait(200);
    EXPECT_EQ(opener->opened.size(), 1);
    // Answering no is not remembered; the same file has to ask again.
    clickRow(QStringLiteral("over.bin"));
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }));
    ModalLayer::topmost()->finish(true);
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(opener->opened.last().endsWith(QStringLiteral("over.bin")));
    EXPECT_FALSE(list()->isDownloading());
}

TEST_F(FileBrowserTest, FilesThatRunCodeAskFirstNamingTheFileAndTheServer)
{
    // The name pretends to be a picture: the override control turns "hs.gpj" around on screen.
    const QString spoofed = QStringLiteral("<b>holiday\u202Egpj.sh");
    // The name also carries a "<b>", to show that the question prints it as plain characters and
    // not as markup. Its real ending is .sh, whatever order the screen gives it.
    makeFile(home() + QStringLiteral("/") + spoofed, 64, "echo hi\n");
    // The ending says text, but the content begins with "#!". The fill is repeated up to 64 bytes
    // and still starts with that line.
    makeFile(home() + QStringLiteral("/notes.txt"), 64, "#!/bin/sh\necho hi\n");
    makeFile(home() + QStringLiteral("/plain.txt"), 64, "just words\n");
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);

    // Text opens at once.
    clickRow(QStringLiteral("plain.txt"));
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(ModalLayer::openCount(), 0);

    // A shell script by its name: asked, answered no, nothing opens.
    clickRow(spoofed);
    // The question is about running the file, not its size: at 64 bytes it is far below the limit
    // for large downloads.
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }, std::chrono::seconds(20)));
    const QString question = shownText(find<QLabel>(QStringLiteral("confirmDialogTitle")));
    // The control character is replaced one for one by U+FFFD, so the rest of the name stays in
    // its true order and the .sh is readable at the end.
    EXPECT_TRUE(question.contains(QStringLiteral("<b>holiday\uFFFDgpj.sh"))) << question.toStdString();
    EXPECT_FALSE(question.contains(QChar(0x202E)));
    // This is the name given to the server record in startServer.
    EXPECT_TRUE(question.contains(QStringLiteral("varnok-home"))) << question.toStdString();
    screenshot(QStringLiteral("file_sys_runs_code_question_900x650"));
    click(find(QStringLiteral("cancelChip")));
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    QTest::qWait(200);
    EXPECT_EQ(opener->opened.size(), 1);

    // A script by its first line, whatever its name: asked, answered yes, opened.
    clickRow(QStringLiteral("notes.txt"));
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 1; }, std::chrono::seconds(20)));
    click(find(QStringLiteral("confirmChip")));
    ASSERT_TRUE(waitUntil([&] { return opener->opened.size() == 2; }, std::chrono::seconds(20)));
    EXPECT_TRUE(opener->opened.last().endsWith(QStringLiteral("notes.txt")));
}

// Sets a clear refusal against broken connections. Either way no file may reach the opener, and
// the download state has to be cleared so that the next click works.
TEST_F(FileBrowserTest, FailedDownloadsOpenNothingAndClearTheBar)
{
    makeFile(home() + QStringLiteral("/doc.txt"), 100);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    // A refused answer: nothing opens, the error shows.
    addPeerFault(QStringLiteral("/dir/file"), 404);
    // A single 404 is set up, so the download has to fail on that one answer; another request
    // would have succeeded and opened the file.
    clickRow(QStringLiteral("doc.txt"));
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith(localized("download-failed")); }, std::chrono::seconds(10)));
    EXPECT_TRUE(waitUntil([&] { return !list()->isDownloading(); }));
    EXPECT_TRUE(opener->opened.isEmpty());
    // Every attempt broken: the bar goes and the error shows.
    addPeerFault(QStringLiteral("/dir/file"), 0, 8, 0, true);
    // Eight broken answers are there to outlast the retries. With fewer faults than attempts, a
    // later one would get through and open the file.
    clickRow(QStringLiteral("doc.txt"));
    EXPECT_TRUE(waitUntil([&] { return !list()->isDownloading() && snackText().startsWith(localized("download-failed")); }, std::chrono::seconds(20)));
    EXPECT_TRUE(opener->opened.isEmpty());
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

TEST_F(FileBrowserTest, SaveToDownloadsNumbersATakenName)
{
    makeFile(home() + QStringLiteral("/report.pdf"), 64);
    // The opener only holds this path and creates nothing, so the folder has to exist before the
    // taken file can be placed in it.
    QDir().mkpath(opener->downloads);
    QFile taken(opener->downloads + QStringLiteral("/report.pdf"));
    // Opening for writing creates an empty file. Its 0 bytes tell it apart from the 64-byte
    // download.
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.close();
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    pickFromRowMenu(QStringLiteral("report.pdf"), QStringLiteral("menuDownload"));
    EXPECT_TRUE(waitForSnack(QStringLiteral("保存到【下载】文件夹: report.pdf")));
    // Waits for the full size, not just for the name, as the file may exist before all of it is
    // written.
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(opener->downloads + QStringLiteral("/report (1).pdf")).size() == 64; }));
    EXPECT_EQ(QFileInfo(opener->downloads + QStringLiteral("/report.pdf")).size(), 0); // never overwritten
}

TEST_F(FileBrowserTest, SearchWaitsForTypingFiltersAndDropsStaleAnswers)
{
    // Lies one folder down, so it is found only if the search goes into subfolders.
    makeFile(home() + QStringLiteral("/plans/report.pdf"));
    makeFile(home() + QStringLiteral("/report.doc"));
    makeFile(home() + QStringLiteral("/report.txt"));
    makePicture(home() + QStringLiteral("/report.png"), Qt::darkCyan);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    pickFromPageMenu(QStringLiteral("fileSysSearch"));
    auto *panel = waitFor<Search>(QStringLiteral("searchPanel"));
    ASSERT_NE(panel, nullptr);
    clearRequests();
    // Typing that pauses shorter than the wait searches once, for all of it.
    QTest::keyClicks(panel->field(), QStringLiteral("re"));
    // Half of the 300 ms set in SetUp, so "re" is not searched by itself and the single request is
    // for "rep".
    QTest::qWait(150);
    QTest::keyClicks(panel->field(), QStringLiteral("p"));
    // Four files match: one in the subfolder and three in the home folder.
    ASSERT_TRUE(waitUntil([&] { return panel->results() && panel->results()->size() == 4; }));
    EXPECT_EQ(requestCount(QStringLiteral("/dir/s")), 1);
    EXPECT_EQ(find<QLabel>(QStringLiteral("searchCount"))->text(), QStringLiteral("4"));

    // Filters narrow by ending: word documents and PDF.
    find<QAbstractButton>(QStringLiteral("searchFilter0"))->click();
    // Two filters add up instead of narrowing each other: .doc from one and .pdf from the other
    // leave 2 of the 4.
    find<QAbstractButton>(QStringLiteral("searchFilter3"))->click();
    ASSERT_TRUE(waitUntil([&] { return panel->results() && panel->results()->size() == 2 && !panel->isSearching(); }));
    QStringList names;
    for (const auto &item : *panel->results())
        names.append(item->name.value_or(QString()));
    // Sorted because the order of the answers is not what is tested here.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("report.doc"), QStringLiteral("report.pdf")}));
    screenshot(QStringLiteral("file_sys_search"));

    // An answer for filters changed meanwhile is dropped as well: the text is the same.
    addPeerFault(QStringLiteral("/dir/s"), 0, 1, 1500);
    find<QAbstractButton>(QStringLiteral("searchFilter3"))->click(); // PDF off: this answer is held
    // The first request has to be under way before the next click, or the one delay would fall on
    // the wrong answer.
    ASSERT_TRUE(waitUntil([&] { return panel->isSearching(); }));
    find<QAbstractButton>(QStringLiteral("searchFilter3"))->click(); // and on again: answered at once
    ASSERT_TRUE(waitUntil([&] { return !panel->isSearching() && panel->results() && panel->results()->size() == 2; }));
    // Longer than the 1500 ms delay. If the late answer were accepted, the list would drop from 2
    // results to 1.
    QTest::qWait(1700); // the held answer (word documents only) has come by now
    ASSERT_TRUE(panel->results());
    EXPECT_EQ(panel->results()->size(), 2);

    // An answer for text the field no longer holds is dropped; the spinner stays.
    addPeerFault(QStringLiteral("/dir/s"), 0, 1, 1500);
    // Leaves "re", which still matches the two filtered files, so a late answer taken by mistake
    // would show up as results where none belong.
    QTest::keyClick(panel->field(), Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return panel->isSearching(); }));
    QTest::keyClicks(panel->field(), QStringLiteral("x"));
    QTest::qWait(1700); // the held answer has come by now
    EXPECT_TRUE(panel->results() && panel->results()->isEmpty());
    ASSERT_TRUE(waitUntil([&] { return !panel->isSearching(); }));
    EXPECT_TRUE(panel->results() && panel->results()->isEmpty()); // "repx" matches nothing

    // An emptied field leaves search mode after a while.
    panel->field()->clear();
    // The field has to stay empty for the 600 ms set in SetUp before the page drops search mode,
    // hence the wait.
    EXPECT_TRUE(waitUntil([&] { return !p->isSearchMode(); }));
}
