// The folder page: browsing, sorting, new folders, uploads, keyboard and drops.
#include "file_browser_fixture.h"

#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "components/path_item_list_view.h"
#include "components/path_item_model.h"
#include "components/search.h"
#include "components/thumbnail_loader.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "pages/file_sys_page.h"
#include "services/local_db/path_item.h"

#include <QFile>
#include <QLineEdit>
#include <utime.h>
#include <QMenu>
#include <QMimeData>
#include <QTreeWidget>
#include <QProgressBar>
#include <QUrl>
#include "fixtures/test_namespaces.h"

TEST_F(FileBrowserTest, BrowsesDownAndBackToTheHomeRootThenLeaves)
{
    makeFile(home() + QStringLiteral("/docs/inner/deep.txt"));
    makeFile(home() + QStringLiteral("/top.txt"));
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->homePath(), home());
    EXPECT_TRUE(rowNames().contains(QStringLiteral("docs")));

    clickRow(QStringLiteral("docs"));
    // Both the path and the rows are awaited, because the path alone does not show that the new
    // folder's list has arrived.
    ASSERT_TRUE(waitUntil([&] { return p->curentPath() == home() + QStringLiteral("/docs") && rowNames() == QStringList{QStringLiteral("inner")}; }));
    clickRow(QStringLiteral("inner"));
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{QStringLiteral("deep.txt")}; }));
    // The counter is read through its "text" property, so the test does not depend on the widget's
    // class.
    EXPECT_EQ(find<QWidget>(QStringLiteral("fileSysCount"))->property("text").toString(), QStringLiteral("1"));

    pressBack();
    ASSERT_TRUE(waitUntil([&] { return p->curentPath() == home() + QStringLiteral("/docs") && rowNames() == QStringList{QStringLiteral("inner")}; }));
    pressBack();
    ASSERT_TRUE(waitUntil([&] { return p->curentPath() == home() && rowNames().contains(QStringLiteral("top.txt")); }));
    // Back at the root leaves the page, even in search mode.
    pickFromPageMenu(QStringLiteral("fileSysSearch"));
    // Search mode must be on before going back, or the last step would only repeat the ordinary
    // way out of the root.
    ASSERT_TRUE(waitUntil([&] { return p->isSearchMode(); }));
    pressBack();
    EXPECT_TRUE(waitForLocation(QStringLiteral("/home")));
}

TEST_F(FileBrowserTest, BreadcrumbTapShowsThatFolder)
{
    makeFile(home() + QStringLiteral("/a/b/c.txt"));
    FileSysPage *p = openPage(home() + QStringLiteral("/a/b"));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("c.txt")});
    // Crumb 0 is the root the page was opened under, so crumb 1 is "a" and the tap goes up one
    // level from "a/b".
    click(waitFor<QWidget>(QStringLiteral("crumb1")));
    ASSERT_TRUE(waitUntil([&] { return p->curentPath() == home() + QStringLiteral("/a") && rowNames() == QStringList{QStringLiteral("b")}; }));
}

TEST_F(FileBrowserTest, EachSortTwice)
{
    makeFolder(home() + QStringLiteral("/few"));
    makeFile(home() + QStringLiteral("/few/one"));
    makeFolder(home() + QStringLiteral("/many"));
    // Three children against one in "few": under size, folders are ordered by how many entries
    // they hold.
    for (const char *n : {"1", "2", "3"})
        makeFile(home() + QStringLiteral("/many/") + QLatin1String(n));
    makeFile(home() + QStringLiteral("/b-small.txt"), 10);
    makeFile(home() + QStringLiteral("/a-big.txt"), 5000);
    makeFile(home() + QStringLiteral("/C-mid.txt"), 300);
    // Sets the modification time directly on the file behind the peer's tree, so the date order
    // does not depend on how fast the test creates files. The ASSERT ends only this lambda, not
    // the test around it.
    const auto stamp = [&](const QString &name, int minutes) {
        const QByteArray local = peer->tree().resolve(home() + QStringLiteral("/") + name)->toLocal8Bit();
        utimbuf times{};
        times.actime = times.modtime = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(minutes * 60).toSecsSinceEpoch();
        ASSERT_EQ(utime(local.constData(), &times), 0);
    };
    stamp(QStringLiteral("b-small.txt"), 10);
    stamp(QStringLiteral("a-big.txt"), 20);
    stamp(QStringLiteral("C-mid.txt"), 30);
    // The folders are stamped after their children exist, because creating an entry in a folder
    // changes the folder's own modification time.
    stamp(QStringLiteral("few"), 1);
    stamp(QStringLiteral("many"), 2);
    dbFileManager->setSortBy(SortByProp::date);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    // Times run from 08:30 for C-mid.txt down to 08:01 for few. Folders get no special place under
    // date; they come last here only because they have the oldest stamps.
    const QStringList byDateDesc{QStringLiteral("C-mid.txt"), QStringLiteral("a-big.txt"), QStringLiteral("b-small.txt"), QStringLiteral("many"), QStringLiteral("few")};
    EXPECT_EQ(rowNames(), byDateDesc);

    // One menu choice and the state expected after it. The steps form a chain: each begins with
    // the key and direction the previous one left, so they cannot be reordered or run alone.
    struct Step {
        const char *entry;
        SortByProp key;
        bool ascending;
        QStringList rows;
    };
    // From date descending, name keeps descending and then inverts to ascending. Size takes over
    // ascending and inverts, and date takes over descending and inverts. Names compare by
    // character code, so the capital C comes before a. Size ascending gives few (1), many (3),
    // then the files of 10, 300 and 5000 bytes.
    const QList<Step> steps{
        // Another key keeps the direction; the same key again inverts it.
        {"fileSysSortName", SortByProp::name, false, {"many", "few", "b-small.txt", "a-big.txt", "C-mid.txt"}},
        {"fileSysSortName", SortByProp::name, true, {"C-mid.txt", "a-big.txt", "b-small.txt", "few", "many"}},
        // Folders first under size, whatever the direction.
        {"fileSysSortSize", SortByProp::size, true, {"few", "many", "b-small.txt", "C-mid.txt", "a-big.txt"}},
        {"fileSysSortSize", SortByProp::size, false, {"many", "few", "a-big.txt", "C-mid.txt", "b-small.txt"}},
        {"fileSysSortDate", SortByProp::date, false, byDateDesc},
        {"fileSysSortDate", SortByProp::date, true, {"few", "many", "b-small.txt", "a-big.txt", "C-mid.txt"}},
    };
    for (const Step &step : steps) {
        pickFromPageMenu(QString::fromLatin1(step.entry));
        // The whole row list is awaited, so the checks below run only once the new order is in
        // place.
        ASSERT_TRUE(waitUntil([&] { return rowNames() == step.rows; })) << step.entry << " " << rowNames().join(',').toStdString();
        EXPECT_EQ(p->lastSortBy(), step.key);
        EXPECT_EQ(p->lastSortAscending(), step.ascending);
        // The key is also kept in the manager, outside the page.
        EXPECT_EQ(dbFileManager->sortBy(), step.key);
        // The view shows the list's order.
        EXPECT_EQ(list()->pathModel()->data(list()->pathModel()->index(0), Qt::DisplayRole).toString(), step.rows.first());
    }
}

TEST_F(FileBrowserTest, NewFolderTakesTheFirstFreeNumberedName)
{
    const QString base = localized("new-folder");
    // The bare name and the name with 1 are both taken by folders, which makes 2 the first free
    // number.
    makeFolder(home() + QStringLiteral("/") + base);
    makeFolder(home() + QStringLiteral("/") + base + QStringLiteral("1"));
    makeFile(home() + QStringLiteral("/") + base + QStringLiteral("2.txt")); // a file does not count
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    pickFromPageMenu(QStringLiteral("fileSysNewFolder"));
    ASSERT_TRUE(waitUntil([&] { return rowNames().contains(base + QStringLiteral("2")); }));
    // The row alone could be a local entry, so the folder is also looked for on the server.
    EXPECT_TRUE(existsOnServer(home() + QStringLiteral("/") + base + QStringLiteral("2")));
    EXPECT_TRUE(waitUntil([&] { return !p->isLoading(); }));
}

TEST_F(FileBrowserTest, RefusedNewFolderClearsTheBarAndTellsIt)
{
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    // Set after the page has opened, and only for mkdir, so that listing the folder still works.
    addPeerFault(QStringLiteral("/dir/mkdir"), 500);
    pickFromPageMenu(QStringLiteral("fileSysNewFolder"));
    EXPECT_TRUE(waitUntil([&] { return snackText().startsWith(localized("new-folder-failed")); }));
    // The loading flag and the visible bar are checked together, because clearing one does not
    // prove that the other is gone.
    EXPECT_TRUE(waitUntil([&] { return !p->isLoading() && !find<QProgressBar>(QStringLiteral("fileSysLoading"))->isVisible(); }));
    EXPECT_FALSE(existsOnServer(home() + QStringLiteral("/") + localized("new-folder")));
    // The page has to handle the refusal itself; nothing may end up in the uncaught list.
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

TEST_F(FileBrowserTest, TwoSameNamedUploadsGetDistinctNames)
{
    // With a.txt already on the server, the first pick becomes a.1.txt. The second finds both
    // names taken and becomes a.2.txt, although a.1.txt may not be stored on the server yet.
    makeFile(home() + QStringLiteral("/a.txt"), 4);
    QDir(localDir.path()).mkpath(QStringLiteral("one"));
    QDir(localDir.path()).mkpath(QStringLiteral("two"));
    const QString first = localDir.filePath(QStringLiteral("one/a.txt"));
    const QString second = localDir.filePath(QStringLiteral("two/a.txt"));
    // Two folders allow two local files of the same name, and the different contents show later
    // which one was sent under which name. Each QFile closes at the end of its turn, so the text
    // is on disk before the upload reads it.
    for (const auto &[path, text] : {std::pair{first, QByteArray("first")}, std::pair{second, QByteArray("second!")}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    // Stands in for the file dialog, which would otherwise wait for a user. The lambda refers to
    // the local paths, so they must outlive the click.
    p->setFilePicker([&](QWidget *) { return QStringList{first, second}; });
    click(find<QWidget>(QStringLiteral("fileSysUpload")));
    // Both go in at the front, in picker order, checked against each other too.
    ASSERT_TRUE(waitUntil([&] { return rowNames().mid(0, 2) == QStringList{QStringLiteral("a.1.txt"), QStringLiteral("a.2.txt")}; }));
    EXPECT_EQ(row(QStringLiteral("a.1.txt"))->path, home() + QStringLiteral("/a.1.txt"));
    EXPECT_EQ(row(QStringLiteral("a.1.txt"))->type, QStringLiteral("text/plain"));
    // A missing flag counts as still running here, so the wait cannot end on a row whose state is
    // unknown.
    ASSERT_TRUE(waitUntil([&] { return !row(QStringLiteral("a.2.txt"))->isOngoing.value_or(true); }, std::chrono::seconds(10)));
    ASSERT_TRUE(waitUntil([&] { return existsOnServer(home() + QStringLiteral("/a.2.txt")); }));
    QFile sent(*peer->tree().resolve(home() + QStringLiteral("/a.2.txt")));
    ASSERT_TRUE(sent.open(QIODevice::ReadOnly));
    // The content proves that the second pick went to the second name and that the two were not
    // swapped.
    EXPECT_EQ(sent.readAll(), QByteArray("second!"));
    EXPECT_TRUE(existsOnServer(home() + QStringLiteral("/a.1.txt")));
    // Stored as transfers of the server.
    EXPECT_TRUE(waitUntil([&] { return dbFileManager->state().size() >= 2; }));
    EXPECT_TRUE(waitUntil([&] { return p->showUploadButton(); }));
}

TEST_F(FileBrowserTest, RunningUploadOfThisFolderShowsAfterARefresh)
{
    // The server holds 50 of the 200 bytes the transfer record below announces.
    makeFile(home() + QStringLiteral("/half.bin"), 50);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    // A transfer the server lists only partly, and one it does not list yet.
    auto partial = std::make_shared<PathItem>(false);
    partial->name = QStringLiteral("half.bin");
    partial->path = home() + QStringLiteral("/half.bin");
    partial->sizeInt = 200;
    partial->isOngoing = true;
    partial->isUpload = true;
    // This one has no file on the server at all, so a row for it can come only from the stored
    // transfer.
    auto unseen = std::make_shared<PathItem>(false);
    unseen->name = QStringLiteral("new.bin");
    unseen->path = home() + QStringLiteral("/new.bin");
    unseen->sizeInt = 10;
    unseen->isOngoing = true;
    unseen->isUpload = true;
    dbFileManager->reloadState(server);
    dbFileManager->persistPathItems(server, {partial, unseen});
    // The refresh is a coroutine, and waitFor runs it to its end before the next line. By then
    // both stored transfers are merged with the server's list.
    QCoro::waitFor(p->refreshPathItems(home()));
    // A transfer the server does not list yet is put in front of the listed entries.
    EXPECT_EQ(rowNames().first(), QStringLiteral("new.bin"));
    ASSERT_NE(row(QStringLiteral("half.bin")), nullptr);
    // 50 / 200 = 0.25, worked out from the size the server lists. The fallback of -1 makes a
    // missing progress fail.
    EXPECT_DOUBLE_EQ(row(QStringLiteral("half.bin"))->progress.value_or(-1), 0.25);
    EXPECT_TRUE(p->isTransferTimerActive());
    for (const QString &locale : {QStringLiteral("en"), QStringLiteral("zh")}) {
        localizations->setLocale(locale);
        QTest::qWait(50);
        screenshot(QStringLiteral("file_sys_upload_ring_") + locale);
    }
    // The server now has the whole file: finished, and the timer stops.
    makeFile(home() + QStringLiteral("/half.bin"), 200);
    // Looks the record up in the manager's state at each call instead of using the pointers made
    // above, so the checks see what the manager holds now. An empty pointer means there is no such
    // record.
    const auto stateRecord = [&](const QString &name) {
        for (const auto &item : dbFileManager->state())
            if (item->name == name)
                return item;
        return std::shared_ptr<PathItem>();
    };
    ASSERT_TRUE(stateRecord(QStringLiteral("new.bin")));
    // This transfer will never get a file, so it is ended by hand. Left running, it would keep the
    // timer active and hide whether half.bin stopped it.
    stateRecord(QStringLiteral("new.bin"))->isOngoing = false;
    QCoro::waitFor(p->refreshPathItems(home()));
    ASSERT_TRUE(stateRecord(QStringLiteral("half.bin")));
    EXPECT_FALSE(stateRecord(QStringLiteral("half.bin"))->isOngoing.value_or(true));
    // The timer is given time to stop, as it need not be off the moment the refresh returns.
    EXPECT_TRUE(waitUntil([&] { return !p->isTransferTimerActive(); }));
}

TEST_F(FileBrowserTest, KeyboardOpensGoesUpRenamesAndTypesAhead)
{
    makeFile(home() + QStringLiteral("/alpha/inside.txt"));
    makeFile(home() + QStringLiteral("/beta.txt"));
    makeFile(home() + QStringLiteral("/gamma.txt"));
    // The keys below count on the rows standing as alpha, beta.txt, gamma.txt.
    dbFileManager->setSortBy(SortByProp::name);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    PathItemListView *view = list();
    view->setFocus();
    // Two letters typed in quick succession work as one prefix and move the current row to
    // gamma.txt.
    QTest::keyClicks(view, QStringLiteral("ga"));
    EXPECT_EQ(view->pathModel()->itemAt(view->currentIndex().row())->name, QStringLiteral("gamma.txt"));
    // Home goes to the first row, alpha, and Return opens it like a click would.
    QTest::keyClick(view, Qt::Key_Home);
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return rowNames() == QStringList{QStringLiteral("inside.txt")}; }));
    // The list is asked for again here, since view was taken before the folder changed.
    QTest::keyClick(list(), Qt::Key_Backspace);
    ASSERT_TRUE(waitUntil([&] { return p->curentPath() == home() && rowNames().size() == 3; }));
    // Coming back to the parent puts the opened folder in view.
    EXPECT_EQ(list()->currentIndex().row(), 0);
    // F2 renames the current row.
    QTest::keyClick(list(), Qt::Key_Down);
    QTest::keyClick(list(), Qt::Key_F2);
    auto *field = waitFor<QLineEdit>(QStringLiteral("renameField"));
    ASSERT_NE(field, nullptr);
    // The field starts with the full name, extension included.
    EXPECT_EQ(field->text(), QStringLiteral("beta.txt"));
    field->setText(QStringLiteral("delta.txt"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return existsOnServer(home() + QStringLiteral("/delta.txt")); }));
    // The row's path has to follow the new name, since later actions on the row go by its path.
    EXPECT_EQ(row(QStringLiteral("delta.txt"))->path, home() + QStringLiteral("/delta.txt"));
    // Delete deletes the current row, without asking.
    list()->setFocus();
    // The row is found by path, because the rename may have moved the rows.
    list()->setCurrentIndex(list()->pathModel()->index(list()->pathModel()->rowOfPath(home() + QStringLiteral("/gamma.txt"))));
    QTest::keyClick(list(), Qt::Key_Delete);
    EXPECT_TRUE(waitUntil([&] { return !existsOnServer(home() + QStringLiteral("/gamma.txt")) && !row(QStringLiteral("gamma.txt")); }));
}

TEST_F(FileBrowserTest, DroppedLocalFilesUploadIntoTheShownFolder)
{
    makeFolder(home() + QStringLiteral("/inbox"));
    const QString local = localDir.filePath(QStringLiteral("dropped.txt"));
    QFile f(local);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dropped");
    // Closed before the drop, so the buffered text is on disk when the upload reads the file.
    f.close();
    FileSysPage *p = openPage(home() + QStringLiteral("/inbox"));
    ASSERT_NE(p, nullptr);
    // The drag events hold only a pointer to this object, so it has to live until both have been
    // delivered.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(local)});
    // An item view receives its drag events on the viewport, not on the view itself.
    QWidget *target = list()->viewport();
    // In a real drag a drop follows only an accepted enter, so the enter event is sent and checked
    // first.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(waitUntil([&] { return existsOnServer(home() + QStringLiteral("/inbox/dropped.txt")); }, std::chrono::seconds(10)));
    EXPECT_EQ(rowNames().first(), QStringLiteral("dropped.txt"));
    // Folders are not taken.
    QMimeData folder;
    // The temporary folder itself serves as the dragged folder.
    folder.setUrls({QUrl::fromLocalFile(localDir.path())});
    QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &folder, Qt::LeftButton, {});
    QApplication::sendEvent(target, &refused);
    EXPECT_FALSE(refused.isAccepted());
}

TEST_F(FileBrowserTest, CommandLineRouteOpensThePageAfterSignIn)
{
    makeFile(home() + QStringLiteral("/docs/x.txt"));
    openApp(QStringLiteral("/login"));
    // The target is handed over while the app is still on the login page, and going to /home is
    // what brings it up. Set afterwards, it would miss that moment.
    app->openAfterSignIn(QStringLiteral("/home/file_sys"), home() + QStringLiteral("/docs"));
    app->router()->go(QStringLiteral("/home"));
    FileSysPage *p = waitFor<FileSysPage>(QStringLiteral("fileSysPage"));
    ASSERT_NE(p, nullptr);
    // The page starts in the given folder, not in the home root it would otherwise show.
    EXPECT_EQ(p->startPath(), home() + QStringLiteral("/docs"));
    EXPECT_TRUE(waitUntil([&] { return rowNames() == QStringList{QStringLiteral("x.txt")}; }));
}

TEST_F(FileBrowserTest, ScreenshotsInBothLanguagesAndSizes)
{
    makeFolder(home() + QStringLiteral("/Photos"));
    // A file inside a folder, so Photos is not empty in the pictures.
    makeFile(home() + QStringLiteral("/Photos/a.txt"));
    makePicture(home() + QStringLiteral("/beach.png"), QColor(0x3a, 0x9b, 0xd9));
    makePicture(home() + QStringLiteral("/forest.png"), QColor(0x2e, 0x7d, 0x32));
    makePicture(home() + QStringLiteral("/sunset.png"), QColor(0xef, 0x6c, 0x00));
    makeFile(home() + QStringLiteral("/budget.xlsx"), 2048);
    makeFile(home() + QStringLiteral("/notes.md"), 300);
    for (const QString &locale : {QStringLiteral("zh"), QStringLiteral("en")}) {
        // Each language and size pair opens the app anew and closes it at the end of the round, so
        // four rounds run without sharing any page state.
        for (const QSize size : {QSize(900, 650), QSize(1600, 1000)}) {
            const QString tag = QStringLiteral("%1_%2x%3").arg(locale).arg(size.width()).arg(size.height());
            FileSysPage *p = openPage(home(), size);
            ASSERT_NE(p, nullptr);
            // The language changes with the page already open, so the screenshots also show that
            // visible texts follow the switch.
            localizations->setLocale(locale);
            // Every picture row on screen gets its thumbnail.
            ASSERT_TRUE(waitUntil([&] { return list()->thumbnails()->fetched().size() == 3 && list()->thumbnails()->runningCount() == 0; }));
            QTest::qWait(50);
            screenshot(QStringLiteral("file_sys_thumbnails_") + tag);
            PathItemListView *view = list();
            const QModelIndex index = view->pathModel()->index(view->pathModel()->rowOfPath(home() + QStringLiteral("/notes.md")));
            // The row rectangle is in viewport coordinates, which is why the event goes to the
            // viewport and the global point is mapped from it.
            const QPoint at = view->visualRect(index).center();
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
            QApplication::sendEvent(view->viewport(), &event);
            QMenu *menu = openMenu(QStringLiteral("pathItemMenu"));
            ASSERT_NE(menu, nullptr);
            screenshotWithPopup(QStringLiteral("file_sys_context_menu_") + tag, menu);
            menu->hide();
            // The action is triggered directly, since the menu was hidden after its picture was
            // taken.
            menu->findChild<QAction *>(QStringLiteral("menuMultiSelect"))->trigger();
            clickRow(QStringLiteral("beach.png"));
            // Starting multi-select from the notes.md menu already selects that row, so one click
            // on beach.png makes two.
            ASSERT_TRUE(waitUntil([&] { return list()->selectedItems().size() == 2; }));
            screenshot(QStringLiteral("file_sys_multi_select_") + tag);
            pickFromRowMenu(QStringLiteral("notes.md"), QStringLiteral("menuCopy"));
            ASSERT_TRUE(waitUntil([&] {
                // The chooser may not exist on the first polls, hence the null check. One
                // top-level row means its folder list has loaded.
                auto *rows = find<QTreeWidget>(QStringLiteral("folderSelectList"));
                return rows && rows->isVisible() && rows->topLevelItemCount() == 1;
            }));
            screenshot(QStringLiteral("file_sys_chooser_") + tag);
            pressBack();
            // The sheet must be gone before the next back, or that press could still go to the
            // sheet and leave multi-select on.
            ASSERT_TRUE(waitUntil([&] { return !find<QWidget>(QStringLiteral("folderSelectSheet")); }));
            pressBack(); // out of multi-select
            pickFromPageMenu(QStringLiteral("fileSysSearch"));
            auto *panel = waitFor<Search>(QStringLiteral("searchPanel"));
            ASSERT_NE(panel, nullptr);
            QTest::keyClicks(panel->field(), QStringLiteral("s"));
            // There may be no results object before the first answer, so it is tested before its
            // contents. The search must also have ended, or the picture would show a half-filled
            // list.
            ASSERT_TRUE(waitUntil([&] { return panel->results() && !panel->results()->isEmpty() && !panel->isSearching(); }));
            QTest::qWait(50);
            screenshot(QStringLiteral("file_sys_search_") + tag);
            closeApp();
        }
    }
}
