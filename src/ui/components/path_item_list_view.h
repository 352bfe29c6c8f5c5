#pragma once

#include "services/local_db/path_item.h"

#include <QCoroTask>
#include <QListView>
#include <QPointer>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <QMenu>
class QProgressBar;
class QTimer;

namespace varnok {
class RemoteFiles;
class Server;
class TransferService;
}

namespace varnok::ui {

class PathItemDelegate;
class PathItemModel;
class ThumbnailLoader;

// A remote listing (a folder of the file page, or search results): the rows
// over the owner's very list, taps by type, the context menu and its flows
// (rename, copy or move through the folder chooser, save to the downloads
// folder, delete), multi-select, keyboard and dropped local files. The rows
// chosen are the view's own (its QItemSelectionModel), never written into the
// records: the same record may show in another list. Changes the
// server refuses are told and the owner asked to list again, so the rows
// never keep showing what did not happen.
class PathItemListView : public QListView {
    Q_OBJECT
public:
    using OpenFolder = std::function<void(const QString &path)>;
    static constexpr qint64 confirmAbove = 10'000'000;

    PathItemListView(std::shared_ptr<PathItemList> items, std::shared_ptr<Server> server, RemoteFiles &remote, TransferService &transfers,
                     OpenFolder openFolder, QWidget *parent = nullptr);
    ~PathItemListView() override;

    PathItemModel *pathModel() const { return m_model; }
    ThumbnailLoader *thumbnails() const { return m_thumbnails; }
    std::shared_ptr<Server> server() const { return m_server; }

    bool isMultiSelect() const;
    void setMultiSelect(bool on);
    // Outside multi-select mode, unselects every entry.
    void clearSelected();
    // Checks all, or clears all when all were checked.
    void toggleSelectAll();
    // The chosen rows' items, in the list's order.
    PathItemList selectedItems() const;
    bool isSelected(const PathItem &item) const;
    bool allSelected() const;
    void setSelected(const PathItem &item, bool on);
    void toggleSelected(const PathItem &item);

    bool isDownloading() const { return m_isDownloading; }
    std::optional<double> downloadProgress() const { return m_downloadProgress; }
    bool isChoosingFolder() const { return m_isChoosingFolder; }
    // The open context menu, if any.
    QMenu *contextMenu() const { return m_menu; }

    // The primary action of a row.
    QCoro::Task<> tapOnItem(std::shared_ptr<PathItem> item);
    // The context menu of a row at a point of the screen.
    void showContextMenu(std::shared_ptr<PathItem> item, const QPoint &globalPos);
    // Submits a copy or move; a move takes the rows out.
    void copyToDir(PathItemList items, QString destination, bool move);

    QCoro::Task<> renameFlow(std::shared_ptr<PathItem> item);
    QCoro::Task<> copyOrMoveFlow(std::shared_ptr<PathItem> item, bool move);
    QCoro::Task<> saveToDownloadsFlow(std::shared_ptr<PathItem> item);
    // Downloads `item`; on a failure clears the bar and says why. True when
    // the file arrived and this view is still there.
    QCoro::Task<bool> downloadShowingErrors(std::shared_ptr<PathItem> item, std::function<void()> onProgress);
    QCoro::Task<> deleteFlow();

    void redraw();
    // The rows on screen (first, last), -1 when none.
    QPair<int, int> visibleRows() const;

public slots:
    // A change the server refused: told, and the owner lists again.
    void refuse(const QString &what, const std::exception &failure);

signals:
    // The server refused a change shown here: the owner lists again.
    void refreshRequested();
    // Backspace: the owner shows the parent folder.
    void upRequested();
    // Local files dropped on the list.
    void filesDropped(const QStringList &localPaths);
    void multiSelectChanged(bool on);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void setDownloading(bool on, std::optional<double> progress = std::nullopt);
    void restorePosition();
    void pruneThumbnails();
    void syncAnimation();
    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);
    std::shared_ptr<PathItem> currentItem() const;
    // The row of this very item (not of another with its path), or -1.
    int rowOf(const PathItem &item) const;
    void selectAll(bool on);

    std::shared_ptr<Server> m_server;
    RemoteFiles &m_remote;
    TransferService &m_transfers;
    OpenFolder m_openFolder;
    PathItemModel *m_model;
    ThumbnailLoader *m_thumbnails;
    PathItemDelegate *m_delegate;
    QProgressBar *m_bar;
    QTimer *m_animation;
    QPointer<QMenu> m_menu;
    bool m_isDownloading = false;
    std::optional<double> m_downloadProgress;
    bool m_isChoosingFolder = false;
    // The chosen items, kept through a model reset: the owner sorts or adds
    // rows in place before it resets, so the rows no longer say which they were.
    PathItemList m_chosen;
    bool m_resetting = false;
};

} // namespace varnok::ui
