#pragma once

#include "services/local_db/core_enums.h"
#include "services/local_db/path_item.h"
#include "components/path_item_list_view.h"
#include "components/search.h"
#include "widgets/menu_items.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QToolButton;
class QHBoxLayout;
class QVBoxLayout;
class QTimer;

namespace varnok {
class RemoteFiles;
class Server;
class TransferService;
}

namespace varnok::ui {


// The remote file browser of the selected server, one folder at a time:
// back, breadcrumbs, entry count and menu (sorts, search, new folder), the
// listing or the search panel, and the floating upload button. Running
// uploads of this folder show in the listing until the server lists them
// whole.
class FileSysPage : public QWidget {
    Q_OBJECT
public:
    static const MenuItem sortByName;
    static const MenuItem sortByDate;
    static const MenuItem sortBySize;
    static const MenuItem searchItem;
    static const MenuItem newFolderItem;

    FileSysPage(const QString &path, RemoteFiles &remote, TransferService &transfers, QWidget *parent = nullptr);
    ~FileSysPage() override;

    QString startPath() const { return m_startPath; }
    QString curentPath() const { return m_curentPath; }
    QString homePath() const { return m_homePath; }
    std::shared_ptr<PathItemList> dirItems() const { return m_dirItems; }
    SortByProp lastSortBy() const { return m_lastSortBy; }
    bool lastSortAscending() const { return m_lastSortAscending; }
    bool isLoading() const { return m_isLoading; }
    bool isSearchMode() const { return m_isSearchMode; }
    bool showUploadButton() const { return m_showUploadButton; }
    PathItemListView *listView() const { return m_list; }
    Search *searchPanel() const { return m_search; }
    const PathItemList &localTransfers() const { return m_localTransfers; }
    bool isTransferTimerActive() const;

    QCoro::Task<> refreshPathItems(QString path);
    QCoro::Task<> readDirItemsFromServer(QString path);
    QCoro::Task<> actionsOnDropdownMenuItem(const MenuItem &item);
    QCoro::Task<> createNewFolder();
    QCoro::Task<> uploadSelectedItems();
    // Uploads local files into the shown folder (picked or dropped).
    void uploadFiles(const QStringList &localPaths);
    void setMultiSelect();
    void openFolder(const QString &path);

    // Sorts as the page does: folders first under `size`, else all mixed.
    static void sortItems(PathItemList &items, SortByProp key, bool ascending);
    // The first of base, base1, base2 ... not among the names.
    static QString newFolderName(const QString &base, const QSet<QString> &taken);
    // a.txt → a.1.txt → a.2.txt; README → README.1; x.tar.gz → x.tar.1.gz.
    static QString numberedName(const QString &picked, int n);

    // Tests pick files without a dialog.
    using FilePicker = std::function<QStringList(QWidget *parent)>;
    void setFilePicker(FilePicker picker) { m_pickFiles = std::move(picker); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void start();
    void redraw();
    void rebuildList();
    void rebuildCrumbs();
    void setSearchMode(bool on);
    void showMenu();
    void goUp();
    void recomputeLocalTransfers();
    void startTransferTimer(PathItemList transfers);
    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);

    QString m_startPath;
    QString m_curentPath;
    QString m_homePath;
    SortByProp m_lastSortBy = SortByProp::date;
    bool m_lastSortAscending = false;
    RemoteFiles &m_remote;
    TransferService &m_transfers;
    std::shared_ptr<Server> m_server;
    std::shared_ptr<PathItemList> m_dirItems;
    PathItemList m_localTransfers;
    bool m_isLoading = false;
    bool m_isSearchMode = false;
    bool m_showUploadButton = true;
    bool m_started = false;
    FilePicker m_pickFiles;

    QHBoxLayout *m_crumbHolder;
    QWidget *m_crumbs = nullptr;
    QLabel *m_count;
    QToolButton *m_menuButton;
    QProgressBar *m_loading;
    QVBoxLayout *m_body;
    QPointer<PathItemListView> m_list;
    QPointer<Search> m_search;
    QToolButton *m_upload;
    QLabel *m_notice;
    QPointer<QTimer> m_transferTimer;
};

} // namespace varnok::ui
