/*
 * Lists the entries of one remote folder and turns clicks, keys, drops and back presses into
 * actions. Rows come from a PathItemModel and are painted by a PathItemDelegate; selection is set
 * in code, since the built-in selection by mouse is switched off. A tap goes to tapOnItem(), while
 * rename, copy, move, delete and save run as the flows of path_item_list_flows.cpp. Multi-select
 * mode is shared state that changes what taps, keys and clearSelected() do. Work that waits runs
 * in detached coroutines, which check a QPointer before using the view again.
 */
#include "components/path_item_list_view.h"

#include "app/as_theme.h"
#include "app/back_action_chain.h"
#include "app/localizations.h"
#include "app/route_values.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "components/path_item_delegate.h"
#include "components/path_item_model.h"
#include "components/thumbnail_loader.h"
#include "globals.h"
#include "models/db_file_manager.h"
#include "models/remote_files.h"
#include "platform/file_opener.h"
#include "platform/platform.h"
#include "services/media/media_entry.h"
#include "platform/zone_mark.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "utilities/display_name.h"
#include "utilities/file_type.h"
#include "utilities/logger.h"
#include "utilities/runs_code.h"
#include "widgets/confirm_dialog.h"
#include "widgets/snack_bar.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QTimer>

namespace varnok::ui {

PathItemListView::PathItemListView(std::shared_ptr<PathItemList> items, std::shared_ptr<Server> server, RemoteFiles &remote,
                                   TransferService &transfers, OpenFolder openFolder, QWidget *parent)
    : QListView(parent), m_server(std::move(server)), m_remote(remote), m_transfers(transfers), m_openFolder(std::move(openFolder))
{
    setObjectName(QStringLiteral("pathItemList"));
    m_model = new PathItemModel(std::move(items), this);
    m_thumbnails = new ThumbnailLoader(m_remote, m_server, this);
    m_delegate = new PathItemDelegate(m_thumbnails, this);
    setModel(m_model);
    setItemDelegate(m_delegate);
    // The delegate gives each row the same height, so the view need not measure them one by one.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
    QPalette p = palette();
    p.setColor(QPalette::Base, AsTheme::light().fileListSurface);
    setPalette(p);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("pathItemProgress"));
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->hide();

    m_animation = new QTimer(this);
    // One ring turn takes 1200 ms in the delegate, so 50 ms makes 24 steps of 15 degrees.
    m_animation->setInterval(50);
    connect(m_animation, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));

    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        if (auto item = m_model->itemAt(index.row()))
            startDetached(tapOnItem(item));
    });
    connect(m_thumbnails, &ThumbnailLoader::ready, viewport(), qOverload<>(&QWidget::update));
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { syncAnimation(); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, viewport(), qOverload<>(&QWidget::update));
    // m_chosen mirrors the selection as item pointers, not rows, so it can be restored after a
    // model reset. The flag keeps the reset itself from overwriting it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!m_resetting)
            m_chosen = selectedItems();
    });
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { m_resetting = true; });
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        selectionModel()->clearSelection();
        m_resetting = false;
        // Loops over a copy, because setSelected() can fire selectionChanged, which reassigns
        // m_chosen now that the flag is down. Items no longer in the list are skipped, as rowOf()
        // does not find them.
        for (const auto &item : PathItemList(m_chosen))
            setSelected(*item, true);
    });

    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    // Put off until the event loop runs, after the caller has had its chance to place the view;
    // scrolling and visibleRows() depend on its geometry.
    QTimer::singleShot(0, this, [this] {
        restorePosition();
        syncAnimation();
    });
}

PathItemListView::~PathItemListView() = default;

bool PathItemListView::isMultiSelect() const
{
    return m_model->isMultiSelect();
}

void PathItemListView::setMultiSelect(bool on)
{
    if (m_model->isMultiSelect() == on)
        return;
    m_model->setMultiSelect(on);
    emit multiSelectChanged(on);
}

// Keeps the picks of multi-select mode: to drop them, leave the mode first or call
// selectAll(false).
void PathItemListView::clearSelected()
{
    if (isMultiSelect())
        return;
    selectionModel()->clearSelection();
    redraw();
}

void PathItemListView::toggleSelectAll()
{
    selectAll(!allSelected());
    redraw();
}

void PathItemListView::selectAll(bool on)
{
    const int rows = m_model->rowCount();
    // With no rows, index(rows - 1) would be invalid, so an empty list takes the clearing path.
    if (!on || rows == 0) {
        selectionModel()->clearSelection();
        return;
    }
    selectionModel()->select(QItemSelection(m_model->index(0), m_model->index(rows - 1)), QItemSelectionModel::Select);
}

// An empty list counts as fully selected, so toggleSelectAll() then clears.
bool PathItemListView::allSelected() const
{
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row)
        if (!selectionModel()->isRowSelected(row, {}))
            return false;
    return true;
}

// Goes row by row, so the result is in list order, not in the order of picking.
PathItemList PathItemListView::selectedItems() const
{
    PathItemList selected;
    const int rows = m_model->rowCount();
    for (int row = 0; row < rows; ++row)
        if (selectionModel()->isRowSelected(row, {}))
            if (auto item = m_model->itemAt(row))
                selected.append(item);
    return selected;
}

// Compares addresses, not paths: an equal entry from another listing is not found and gives -1.
int PathItemListView::rowOf(const PathItem &item) const
{
    const auto &items = *m_model->items();
    for (qsizetype row = 0; row < items.size(); ++row)
        if (items.at(row).get() == &item)
            return int(row);
    return -1;
}

bool PathItemListView::isSelected(const PathItem &item) const
{
    const int row = rowOf(item);
    return row >= 0 && selectionModel()->isRowSelected(row, {});
}

// Leaves the other rows' selection as it is; an item not in the list is ignored.
void PathItemListView::setSelected(const PathItem &item, bool on)
{
    const int row = rowOf(item);
    if (row < 0)
        return;
    selectionModel()->select(m_model->index(row), on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
}

void PathItemListView::toggleSelected(const PathItem &item)
{
    setSelected(item, !isSelected(item));
}

void PathItemListView::redraw()
{
    m_model->redraw();
    viewport()->update();
}

// First and last row on screen, both included. An empty list gives {-1, -1}, so loops from
// max(first, 0) to last do not run. With unscrolled rows of 64 in a viewport 640 high, the probe
// at y 638 finds row 9; below a short list it finds nothing and the last row is taken.
QPair<int, int> PathItemListView::visibleRows() const
{
    if (m_model->rowCount() == 0)
        return {-1, -1};
    const QModelIndex first = indexAt(QPoint(1, 1));
    QModelIndex last = indexAt(QPoint(1, viewport()->height() - 2));
    if (!last.isValid())
        last = m_model->index(m_model->rowCount() - 1);
    return {first.isValid() ? first.row() : 0, last.row()};
}

std::shared_ptr<PathItem> PathItemListView::currentItem() const
{
    return m_model->itemAt(currentIndex().row());
}

void PathItemListView::setDownloading(bool on, std::optional<double> progress)
{
    m_isDownloading = on;
    m_downloadProgress = progress;
    if (on) {
        if (progress) {
            // Progress from 0 to 1 is scaled to thousandths, 0.25 becoming 250; the range 0 to 0
            // in the other branch makes QProgressBar show a busy bar.
            m_bar->setRange(0, 1000);
            m_bar->setValue(int(*progress * 1000));
        } else {
            m_bar->setRange(0, 0);
        }
    }
    m_bar->setVisible(on);
    // Moves the rows down by the height of the bar, so it does not cover the first one.
    setViewportMargins(0, on ? m_bar->height() : 0, 0, 0);
    viewport()->update();
}

void PathItemListView::syncAnimation()
{
    // Only rings without a value move by themselves; the rest redraw on progress.
    bool moving = false;
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last && !moving; ++row) {
        const auto item = m_model->itemAt(row);
        moving = item && item->isOngoing.value_or(false) && !item->progress;
    }
    // A hidden view, or one without such a ring on screen, stops the timer, so it does not repaint
    // for nothing.
    if (moving && isVisible())
        m_animation->start();
    else
        m_animation->stop();
}

void PathItemListView::pruneThumbnails()
{
    QSet<QString> onScreen;
    const auto [first, last] = visibleRows();
    for (int row = std::max(first, 0); row <= last; ++row)
        if (const auto item = m_model->itemAt(row))
            onScreen.insert(item->path.value_or(QString()));
    m_thumbnails->keepOnly(onScreen);
}

void PathItemListView::scrollContentsBy(int dx, int dy)
{
    // The base class must scroll first, so that visibleRows() sees the new position.
    QListView::scrollContentsBy(dx, dy);
    pruneThumbnails();
}

void PathItemListView::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    // The bar is a child of the view and in no layout, so its place at the top edge is set by
    // hand.
    m_bar->setGeometry(frameWidth(), frameWidth(), width() - 2 * frameWidth(), m_bar->height());
}

void PathItemListView::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    // An empty list with no download running gets a white veil of about 70 percent and a ring,
    // drawn on the viewport after the base class has finished.
    if (m_model->rowCount() > 0 || m_isDownloading)
        return;
    const AsTheme &t = AsTheme::light();
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(viewport()->rect(), AsTheme::withAlpha(Qt::white, 178));
    painter.setPen(QPen(t.fileEmptyGlyph, 3));
    const QPoint c = viewport()->rect().center();
    painter.drawEllipse(QRect(c.x() - 18, c.y() - 18, 36, 36));
}

// Finds a remembered entry that is in this listing, scrolls it to the top and takes it off the
// manager's list. Files are selected as well; folders just become current.
void PathItemListView::restorePosition()
{
    const auto &items = *m_model->items();
    if (items.isEmpty() || !dbFileManager.exists() || dbFileManager->positionedItems().isEmpty())
        return;
    const QString first = items.first()->path.value_or(QString());
    const QString folder = first.left(first.lastIndexOf(QLatin1Char('/')));
    // A local copy keeps the candidate alive while popPositionedPathItems() works on the manager's
    // list.
    const PathItemList positioned = dbFileManager->positionedItems();
    for (auto it = positioned.crbegin(); it != positioned.crend(); ++it) {
        const auto &candidate = *it;
        // A cheap first filter: for the folder "/docs" it also lets "/docs2/x" through, and the
        // row lookup below decides.
        if (!candidate->path.value_or(QString()).startsWith(folder))
            continue;
        const int row = m_model->rowOfPath(candidate->path.value_or(QString()));
        if (row < 0)
            continue;
        const QModelIndex index = m_model->index(row);
        setCurrentIndex(index);
        scrollTo(index, QAbstractItemView::PositionAtTop);
        if (!candidate->isFolder) {
            setSelected(*items.at(row), true);
            redraw();
        }
        dbFileManager->popPositionedPathItems(*candidate);
        return;
    }
}

// True means the press is used up here. That is so while a folder is being chosen, and in
// multi-select mode, which the press ends; otherwise it passes on.
QCoro::Task<bool> PathItemListView::backBtnInterceptor(bool alreadyTaken)
{
    if (alreadyTaken)
        co_return false;
    if (m_isChoosingFolder)
        co_return true;
    if (!isMultiSelect())
        co_return false;
    setMultiSelect(false);
    clearSelected();
    co_return true;
}

// The order of checks matters: toggling wins over opening, folders and media leave early, and what
// remains is downloaded, marked and opened. The view may close during each wait, and a no to a
// question ends the tap.
QCoro::Task<> PathItemListView::tapOnItem(std::shared_ptr<PathItem> item)
{
    QPointer self(this);
    const QString path = item->path.value_or(QString());
    logger->t(QStringLiteral("Tap on file: ") + path + QStringLiteral(" with type: ") + item->type.value_or(QStringLiteral("null")));
    if (isMultiSelect()) {
        toggleSelected(*item);
        redraw();
        co_return;
    }
    if (item->isFolder && m_openFolder) {
        // Remembered so that restorePosition() can return to this folder when its parent is listed
        // again.
        dbFileManager->pushPositionedPathItem(item);
        m_openFolder(path);
        co_return;
    }
    const FileType type = getFileType(item->type);
    if (type == FileType::picture || type == FileType::video) {
        // Pictures are shown from the file address, videos from the streaming one; neither goes
        // through the download below.
        const QUrl url = type == FileType::picture ? m_remote.fileUrl(m_server, path) : m_remote.streamUrl(m_server, path);
        if (Router *router = Router::of(this))
            router->pushNamed(type == FileType::picture ? QStringLiteral("image") : QStringLiteral("video"),
                              {{QStringLiteral("url"), url.toString()}}, QVariant::fromValue(MediaEntry{item, m_server}));
        co_return;
    }
    if (item->sizeInt && *item->sizeInt > confirmAbove) {
        const QString question = localized("download-and-open") + QStringLiteral(":\n\n") + displayName(item->name.value_or(QString()))
            + QStringLiteral("\n\n") + item->size.value_or(QString()) + QStringLiteral(" ?");
        QCoro::Task<bool> asked = confirmDialog(this, question);
        const bool yes = co_await std::move(asked);
        if (!self || !yes)
            co_return;
    }
    setDownloading(true);
    QCoro::Task<bool> fetched = downloadShowingErrors(item, [self] {
        if (self)
            self->redraw();
    });
    const bool arrived = co_await std::move(fetched);
    if (!self || !arrived)
        co_return;
    const QString local = item->localPath.value_or(QString());
    // Windows' own warning comes up for a program from another computer.
    markAsDownloaded(local, m_remote.fileUrl(m_server, path));
    const QString name = item->name.value_or(QString());
    const QByteArray head = firstBytesOf(local);
    // The local name can differ from the entry's name, so both are tested together with the first
    // bytes; one match is enough to ask.
    if (runsCode(QFileInfo(local).fileName(), head) || runsCode(name, head)) {
        const QString question = localized("open-runs-code").arg(displayName(name), displayName(m_server->name.value_or(QString())));
        QCoro::Task<bool> asked = confirmDialog(this, question, AsTheme::light().danger);
        const bool yes = co_await std::move(asked);
        // A no leaves the downloaded file where it is, unopened.
        if (!self || !yes)
            co_return;
    }
    QCoro::Task<OpenOutcome> opening = platform->files().open(local);
    const OpenOutcome outcome = co_await std::move(opening);
    logger->i(outcome.type + QStringLiteral(" -- ") + outcome.message);
    // The outcome is logged even if the view has gone; the message needs it alive.
    if (!outcome.done && self)
        SnackBar::show(self, outcome.message);
}

void PathItemListView::keyPressEvent(QKeyEvent *event)
{
    const auto item = currentItem();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (item)
            startDetached(tapOnItem(item));
        return;
    case Qt::Key_Backspace:
        emit upRequested();
        return;
    case Qt::Key_F2:
        if (item && !isMultiSelect()) {
            setSelected(*item, true);
            startDetached(renameFlow(item));
        }
        return;
    case Qt::Key_Delete:
        // Outside multi-select mode Delete applies to the current row alone, so an older selection
        // is replaced; in multi-select mode the picks stand.
        if (!isMultiSelect() && item) {
            clearSelected();
            setSelected(*item, true);
        }
        if (!selectedItems().isEmpty())
            startDetached(deleteFlow());
        return;
    case Qt::Key_Space:
        // Outside multi-select mode Space goes on to the base class.
        if (isMultiSelect() && item) {
            toggleSelected(*item);
            redraw();
            return;
        }
        break;
    case Qt::Key_Menu:
        if (item)
            showContextMenu(item, viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        return;
    default:
        break;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        // Select-all is swallowed outside multi-select mode, so the base class does not get to
        // handle it.
        if (isMultiSelect()) {
            selectAll(true);
            redraw();
        }
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier && item) {
        showContextMenu(item, viewport()->mapToGlobal(visualRect(currentIndex()).center()));
        return;
    }
    QListView::keyPressEvent(event);
}

void PathItemListView::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    // Empty space has no item and so no menu. The row becomes current too, so keys pressed later
    // act on the same entry.
    if (const auto item = m_model->itemAt(index.row())) {
        setCurrentIndex(index);
        showContextMenu(item, event->globalPos());
    }
}

namespace {

// All or nothing: one folder, missing file or remote URL among the URLs empties the result, so the
// whole drag is refused.
QStringList localFiles(const QMimeData *mime)
{
    QStringList files;
    if (!mime || !mime->hasUrls())
        return files;
    for (const QUrl &url : mime->urls()) {
        const QFileInfo info(url.toLocalFile());
        if (!url.isLocalFile() || !info.isFile())
            return {};
        files.append(info.absoluteFilePath());
    }
    return files;
}

} // namespace

void PathItemListView::dragEnterEvent(QDragEnterEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

// Decides like dragEnterEvent(), because the base class would otherwise apply its own drop rules
// on each move.
void PathItemListView::dragMoveEvent(QDragMoveEvent *event)
{
    if (localFiles(event->mimeData()).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void PathItemListView::dropEvent(QDropEvent *event)
{
    // Checked again, as a file can vanish during the drag. Uploading is left to whoever handles
    // filesDropped.
    const QStringList files = localFiles(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    emit filesDropped(files);
}

} // namespace varnok::ui
