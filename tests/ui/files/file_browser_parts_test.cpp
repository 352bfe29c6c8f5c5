// The naming, sorting and path rules of the file pages, without a server.
#include "file_browser_fixture.h"

#include "app/localizations.h"
#include "components/bread_crumb_bar.h"
#include "components/folder_select.h"
#include "components/path_item_delegate.h"
#include "components/path_item_list_view.h"
#include "components/thumbnail_loader.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "components/search.h"
#include "pages/file_sys_page.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"

#include <QFile>
#include "fixtures/test_namespaces.h"

TEST(FileBrowserParts, UploadNamesAreNumberedBeforeTheLastPart)
{
    // The number goes in front of the last dot. "x.tar.gz" splits into "x.tar" and "gz" and gives
    // "x.tar.1.gz". Without a dot the number goes at the end, and a leading dot counts like any
    // other, so ".bashrc" has an empty stem and becomes ".1.bashrc".
    const QList<std::tuple<QString, int, QString>> cases{
        {"a.txt", 1, "a.1.txt"}, {"a.txt", 2, "a.2.txt"}, {"README", 1, "README.1"}, {"x.tar.gz", 1, "x.tar.1.gz"}, {".bashrc", 1, ".1.bashrc"},
    };
    for (const auto &[picked, n, expected] : cases)
        EXPECT_EQ(FileSysPage::numberedName(picked, n), expected) << picked.toStdString();
}

TEST(FileBrowserParts, NewFolderNameSkipsTakenOnes)
{
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {}), QStringLiteral("new"));
    // The bare name is tried first, then 1, 2 and so on: "new" and "new1" are taken, so "new2" is
    // the answer.
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {QStringLiteral("new"), QStringLiteral("new1")}), QStringLiteral("new2"));
    // A taken "new1" does not matter while the bare name is free.
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {QStringLiteral("new1")}), QStringLiteral("new"));
}

TEST(FileBrowserParts, CrumbsAndTheirPaths)
{
    const QStringList crumbs = BreadCrumbBar::crumbsFor(QStringLiteral("/home/public"), QStringLiteral("/home/public/a/b"));
    // The root stays whole as crumb 0 and only the rest is split at the slashes. This is what lets
    // pathOf rebuild a path by joining the crumbs up to an index.
    EXPECT_EQ(crumbs, (QStringList{QStringLiteral("/home/public"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(BreadCrumbBar::pathOf(crumbs, 0), QStringLiteral("/home/public"));
    EXPECT_EQ(BreadCrumbBar::pathOf(crumbs, 1), QStringLiteral("/home/public/a"));
    EXPECT_EQ(BreadCrumbBar::crumbsFor(QStringLiteral("/home/u"), QStringLiteral("/home/u")), QStringList{QStringLiteral("/home/u")});
    // With "/" as root the crumbs already begin with a slash, so a plain join would give
    // "//media/x". The expected path has one.
    const QStringList fromSlash = BreadCrumbBar::crumbsFor(QStringLiteral("/"), QStringLiteral("/media/x"));
    EXPECT_EQ(BreadCrumbBar::pathOf(fromSlash, 2), QStringLiteral("/media/x"));
}

TEST(FileBrowserParts, RootDisplayNames)
{
    const QString id = QStringLiteral("0a1b2c3d");
    // The backup and trash folders lie inside the user's own home, so they must be told apart from
    // it by the full path and not by a shared beginning.
    const QList<std::pair<QString, QString>> cases{
        {"/home/public", "shared-documents"}, {"/home/0a1b2c3d/.backup", "backup-documents"}, {"/home/0a1b2c3d/.trash", "trash-bin"},
        {"/home/0a1b2c3d", "my-documents"},   {"/media/stick", "/"},
    };
    // The key "/" stands for itself and is expected unchanged; the other keys are compared through
    // localized(), so the test holds in whichever language is active.
    for (const auto &[root, key] : cases)
        EXPECT_EQ(BreadCrumbBar::rootDisplayName(root, id), key == QLatin1String("/") ? key : localized(key)) << root.toStdString();
}

TEST(FileBrowserParts, ChooserRootsIncludeEachStick)
{
    // The path may sit beside disk_info, be absent, or sit inside disk_info. The three sticks
    // cover one form each.
    const QList<QVariantMap> sticks = {
        QVariantMap{{"dbus_path", "/s/1"}, {"disk_info", QVariantMap{{"lable", "KINGSTON"}}}, {"fs_path", "/media/KINGSTON"}},
        QVariantMap{{"dbus_path", "/s/2"}},
        QVariantMap{{"dbus_path", "/s/3"}, {"disk_info", QVariantMap{{"lable", "SD"}, {"fs_path", "/media/SD"}}}},
    };
    const QList<PathEntity> roots = FolderSelect::rootsFor(sticks, QStringLiteral("u1"));
    // Two fixed roots and three sticks make five. It has to be an ASSERT, because the at() calls
    // below need indexes up to 4.
    ASSERT_EQ(roots.size(), 5);
    EXPECT_EQ(roots.at(4).fsPath, QStringLiteral("/media/SD"));
    EXPECT_EQ(roots.at(0).fsPath, QStringLiteral("/home/u1"));
    EXPECT_EQ(roots.at(1).fsPath, QStringLiteral("/home/public"));
    EXPECT_EQ(roots.at(2).label, QStringLiteral("KINGSTON"));
    EXPECT_EQ(roots.at(3).label, QStringLiteral("移动设备"));
    // A stick without a path keeps its place in the list, with a general label and an empty path,
    // so the indexes of the sticks after it do not shift.
    EXPECT_EQ(roots.at(3).fsPath, QString());
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/home/public/x")), 1);
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/media/KINGSTON/DCIM")), 2);
    // A sibling with a longer name, or a stick without a path, does not match.
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/home/public2")), 0);
    // Index 0 is also the answer when no root contains the path, so a caller gets a valid index
    // for this list either way.
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/srv/other")), 0);
}

TEST(FileBrowserParts, SearchQueryAnchorsEachExtension)
{
    // Each extension ends in "$" and they are joined with " | ". The space after the typed text is
    // there even with no extensions, as the next check shows.
    EXPECT_EQ(Search::queryFor(QStringLiteral("report"), {".doc", ".docx", ".pdf"}), QStringLiteral("report .doc$ | .docx$ | .pdf$"));
    EXPECT_EQ(Search::queryFor(QStringLiteral("report"), {}), QStringLiteral("report "));
    EXPECT_EQ(Search::defaultFilters().at(1).extensions, (QStringList{QStringLiteral(".xls"), QStringLiteral("xlsx")}));
}

TEST(FileBrowserParts, SizeTextOfFoldersAndFiles)
{
    PathItem folder(true);
    folder.containsNum = 7;
    EXPECT_EQ(PathItemDelegate::sizeText(folder), QStringLiteral("7个子项"));
    PathItem file(false);
    EXPECT_EQ(PathItemDelegate::sizeText(file), PathItemDelegate::sizeText(PathItem(false))); // absent counts as 0
}

TEST_F(FileBrowserTest, DateSortKeepsTheComparatorsOrderForEveryForm)
{
    // Plain server dates are read by hand; any other form goes through the
    // ISO reader. Both must order as the manager's comparator does.
    const QList<QList<std::optional<QString>>> folders{
        {QStringLiteral("2026-01-02 10:00"), std::nullopt, QStringLiteral("2025-12-31 23:59"), QStringLiteral("2026-01-02 09:59")},
        {QStringLiteral("2026-01-02T10:00:30"), QStringLiteral("2026-01-02 10:00"), std::nullopt, QStringLiteral("not a date")},
    };
    for (const auto &dates : folders) {
        for (const bool ascending : {true, false}) {
            PathItemList items;
            for (const auto &date : dates) {
                auto item = std::make_shared<PathItem>(false);
                item->modAt = date;
                // The date doubles as the name, so a failed comparison prints readable rows. A
                // missing date gets "(none)", because the names are dereferenced below.
                item->name = date.value_or(QStringLiteral("(none)"));
                items.append(item);
            }
            // Copied before either sort runs, so both start from the same order.
            PathItemList expected = items;
            // The reference order comes straight from the manager's comparator. A stable sort
            // leaves rows that compare equal in their input order, so sortItems has to keep that
            // order too.
            std::stable_sort(expected.begin(), expected.end(), [&](const auto &a, const auto &b) {
                return dbFileManager->comparator(*a, *b, ascending, SortByProp::date) < 0;
            });
            FileSysPage::sortItems(items, SortByProp::date, ascending);
            QStringList got, want;
            for (int i = 0; i < items.size(); ++i) {
                got.append(*items.at(i)->name);
                want.append(*expected.at(i)->name);
            }
            EXPECT_EQ(got, want) << ascending;
        }
    }
}

TEST_F(FileBrowserTest, ThumbnailsComeOnlyForRowsOnScreenAFewAtATime)
{
    // Two-digit padding makes the name order equal the number order, pic00 to pic59. The hue ends
    // at 59 * 6 = 354, inside the 0 to 359 that fromHsv accepts.
    for (int i = 0; i < 60; ++i)
        makePicture(home() + QStringLiteral("/pic%1.png").arg(i, 2, 10, QLatin1Char('0')), QColor::fromHsv(i * 6, 200, 220));
    dbFileManager->setSortBy(SortByProp::name);
    // The first three thumbnails answer late, so the rest of the screen waits its turn.
    addPeerFault(QStringLiteral("/dir/file"), 0, 3, 600);
    FileSysPage *p = openPage(home());
    ASSERT_NE(p, nullptr);
    ThumbnailLoader *thumbs = list()->thumbnails();
    // Scrolling before the queue has filled would leave nothing to drop, so the test first waits
    // for a full set of running requests with others behind them.
    ASSERT_TRUE(waitUntil([&] { return thumbs->runningCount() == ThumbnailLoader::maxRunning && thumbs->queuedCount() > 0; }));
    const auto top = list()->visibleRows();
    // Paths are already in fetched() while their requests run, and queued ones are not. The checks
    // below rely on this to tell asked rows from dropped ones.
    EXPECT_EQ(thumbs->fetched().size(), ThumbnailLoader::maxRunning);
    // Far down at once: what waited for the top rows is dropped, the bottom rows come.
    list()->scrollToBottom();
    int mostRunning = 0;
    // The peak is sampled on each poll while the condition waits. The wait ends when the last
    // picture has been asked for and nothing runs or queues.
    ASSERT_TRUE(waitUntil([&] {
        mostRunning = std::max(mostRunning, thumbs->runningCount());
        return thumbs->fetched().contains(home() + QStringLiteral("/pic59.png")) && thumbs->runningCount() == 0 && thumbs->queuedCount() == 0;
    }));
    EXPECT_LE(mostRunning, ThumbnailLoader::maxRunning);
    // The last row of the first screen was still queued at the time of the scroll, so its path
    // must not turn up among the fetched ones.
    const QString lastTopRow = home() + QStringLiteral("/pic%1.png").arg(top.second, 2, 10, QLatin1Char('0'));
    EXPECT_FALSE(thumbs->fetched().contains(lastTopRow)) << thumbs->fetched().join(' ').toStdString();
    const auto bottom = list()->visibleRows();
    // The upper bound is the requests already begun at the top plus one for each row on the bottom
    // screen.
    EXPECT_LE(thumbs->fetched().size(), ThumbnailLoader::maxRunning + (bottom.second - bottom.first + 1));
    // Back up and down again: the cache answers, nothing is asked twice.
    const qsizetype asked = thumbs->fetched().size();
    list()->scrollToTop();
    QTest::qWait(300);
    list()->scrollToBottom();
    QTest::qWait(100);
    EXPECT_TRUE(waitUntil([&] { return thumbs->runningCount() == 0; }));
    const QStringList all = thumbs->fetched();
    // A set drops duplicates, so equal sizes mean that no path was asked for twice.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
    // The number may grow, since top rows dropped earlier can be fetched on the way back.
    EXPECT_GE(all.size(), asked);
}
