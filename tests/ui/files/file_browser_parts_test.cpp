// The naming, sorting and path rules of the file pages, without a server.
#include "file_browser_fixture.h"

#include "app/localizations.h"
#include "components/bread_crumb_bar.h"
#include "components/folder_select.h"
#include "components/path_item_delegate.h"
#include "components/path_item_list_view.h"
#include "components/search.h"
#include "pages/file_sys_page.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"

#include <QFile>
#include "fixtures/test_namespaces.h"

TEST(FileBrowserParts, UploadNamesAreNumberedBeforeTheLastPart)
{
    const QList<std::tuple<QString, int, QString>> cases{
        {"a.txt", 1, "a.1.txt"}, {"a.txt", 2, "a.2.txt"}, {"README", 1, "README.1"}, {"x.tar.gz", 1, "x.tar.1.gz"}, {".bashrc", 1, ".1.bashrc"},
    };
    for (const auto &[picked, n, expected] : cases)
        EXPECT_EQ(FileSysPage::numberedName(picked, n), expected) << picked.toStdString();
}

TEST(FileBrowserParts, NewFolderNameSkipsTakenOnes)
{
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {}), QStringLiteral("new"));
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {QStringLiteral("new"), QStringLiteral("new1")}), QStringLiteral("new2"));
    EXPECT_EQ(FileSysPage::newFolderName(QStringLiteral("new"), {QStringLiteral("new1")}), QStringLiteral("new"));
}

TEST(FileBrowserParts, CrumbsAndTheirPaths)
{
    const QStringList crumbs = BreadCrumbBar::crumbsFor(QStringLiteral("/home/public"), QStringLiteral("/home/public/a/b"));
    EXPECT_EQ(crumbs, (QStringList{QStringLiteral("/home/public"), QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(BreadCrumbBar::pathOf(crumbs, 0), QStringLiteral("/home/public"));
    EXPECT_EQ(BreadCrumbBar::pathOf(crumbs, 1), QStringLiteral("/home/public/a"));
    EXPECT_EQ(BreadCrumbBar::crumbsFor(QStringLiteral("/home/u"), QStringLiteral("/home/u")), QStringList{QStringLiteral("/home/u")});
    const QStringList fromSlash = BreadCrumbBar::crumbsFor(QStringLiteral("/"), QStringLiteral("/media/x"));
    EXPECT_EQ(BreadCrumbBar::pathOf(fromSlash, 2), QStringLiteral("/media/x"));
}

TEST(FileBrowserParts, RootDisplayNames)
{
    const QString id = QStringLiteral("0a1b2c3d");
    const QList<std::pair<QString, QString>> cases{
        {"/home/public", "shared-documents"}, {"/home/0a1b2c3d/.backup", "backup-documents"}, {"/home/0a1b2c3d/.trash", "trash-bin"},
        {"/home/0a1b2c3d", "my-documents"},   {"/media/stick", "/"},
    };
    for (const auto &[root, key] : cases)
        EXPECT_EQ(BreadCrumbBar::rootDisplayName(root, id), key == QLatin1String("/") ? key : localized(key)) << root.toStdString();
}

TEST(FileBrowserParts, ChooserRootsIncludeEachStick)
{
    Server server;
    server.usbSticks = {
        QVariantMap{{"dbus_path", "/s/1"}, {"disk_info", QVariantMap{{"lable", "KINGSTON"}}}, {"fs_path", "/media/KINGSTON"}},
        QVariantMap{{"dbus_path", "/s/2"}},
        QVariantMap{{"dbus_path", "/s/3"}, {"disk_info", QVariantMap{{"lable", "SD"}, {"fs_path", "/media/SD"}}}},
    };
    const QList<PathEntity> roots = FolderSelect::rootsFor(server, QStringLiteral("u1"));
    ASSERT_EQ(roots.size(), 5);
    EXPECT_EQ(roots.at(4).fsPath, QStringLiteral("/media/SD"));
    EXPECT_EQ(roots.at(0).fsPath, QStringLiteral("/home/u1"));
    EXPECT_EQ(roots.at(1).fsPath, QStringLiteral("/home/public"));
    EXPECT_EQ(roots.at(2).label, QStringLiteral("KINGSTON"));
    EXPECT_EQ(roots.at(3).label, QStringLiteral("移动设备"));
    EXPECT_EQ(roots.at(3).fsPath, QString());
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/home/public/x")), 1);
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/media/KINGSTON/DCIM")), 2);
    // A sibling with a longer name, or a stick without a path, does not match.
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/home/public2")), 0);
    EXPECT_EQ(FolderSelect::rootIndexFor(roots, QStringLiteral("/srv/other")), 0);
}

TEST(FileBrowserParts, SearchQueryAnchorsEachExtension)
{
    EXPECT_EQ(Search::queryFor(QStringLiteral("report"), {".doc", ".docx", ".pdf"}), QStringLiteral("report .doc$ | .docx$ | .pdf$"));
    EXPECT_EQ(Search::queryFor(QStringLiteral("report"), {}), QStringLiteral("report "));
    EXPECT_EQ(Search::defaultFilters().at(1).extensions, (QStringList{QStringLiteral(".xls"), QStringLiteral("xlsx")}));
}

TEST(FileBrowserParts, DownloadTargetsAreNumberedBeforeTheExtension)
{
    QTemporaryDir dir;
    EXPECT_EQ(PathItemListView::freeTarget(dir.path(), QStringLiteral("sub/report.pdf")), dir.filePath(QStringLiteral("report.pdf")));
    for (const char *taken : {"report.pdf", "report_1.pdf", "notes"}) {
        QFile f(dir.filePath(QLatin1String(taken)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(PathItemListView::freeTarget(dir.path(), QStringLiteral("report.pdf")), dir.filePath(QStringLiteral("report_2.pdf")));
    EXPECT_EQ(PathItemListView::freeTarget(dir.path(), QStringLiteral("notes")), dir.filePath(QStringLiteral("notes_1")));
}

TEST(FileBrowserParts, SizeTextOfFoldersAndFiles)
{
    PathItem folder(true);
    folder.containsNum = 7;
    EXPECT_EQ(PathItemDelegate::sizeText(folder), QStringLiteral("7个子项"));
    PathItem file(false);
    EXPECT_EQ(PathItemDelegate::sizeText(file), PathItemDelegate::sizeText(PathItem(false))); // absent counts as 0
}
