// The context menu of PathItemListView and the flows it starts.
#include "components/path_item_list_view.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "components/folder_select.h"
#include "components/path_item_model.h"
#include "globals.h"
#include "models/remote_files.h"
#include "services/transfer_service.h"
#include "platform/file_opener.h"
#include "platform/platform.h"
#include "platform/zone_mark.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/display_name.h"
#include "utilities/logger.h"
#include "utilities/own_files.h"
#include "utilities/path_ops.h"
#include "widgets/buttons.h"
#include "widgets/modal_layer.h"
#include "widgets/snack_bar.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QTimer>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

QString parentOf(const QString &path)
{
    // "/docs/a.txt" gives "/docs" and "/a.txt" gives an empty string; without a slash, left(-1)
    // hands back the whole path.
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// A name the server would take as a different place, not a new last segment.
bool isPlainName(const QString &name)
{
    // The dot names are matched whole, so "..old" still passes, while "../x" fails on its slash.
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) && name != QLatin1String(".")
        && name != QLatin1String("..") && !name.contains(QChar(0));
}

// Reports a failure through the view if it still exists; the request itself goes on without it.
// remote is held by reference across the await, so it must outlive the request. Success is silent,
// since renameFlow() has already changed the row.
QCoro::Task<> submitRename(QPointer<PathItemListView> view, const RemoteFiles &remote, std::shared_ptr<Server> server, QString path,
                           QString newName)
{
    try {
        QCoro::Task<> renamed = remote.rename(server, path, newName);
        co_await std::move(renamed);
    } catch (const std::exception &e) {
        if (view)
            view->refuse(QStringLiteral("rename"), e);
    }
}

// Same scheme as submitRename() for a whole list of paths, sent as one call; move chooses between
// the two requests.
QCoro::Task<> submitCopy(QPointer<PathItemListView> view, const RemoteFiles &remote, std::shared_ptr<Server> server, QStringList paths,
                         QString destination, bool move)
{
    try {
        QCoro::Task<> copied = move ? remote.move(server, paths, destination) : remote.copy(server, paths, destination);
        co_await std::move(copied);
    } catch (const std::exception &e) {
        if (view)
            view->refuse(QStringLiteral("copyFiles"), e);
    }
}

} // namespace

void PathItemListView::refuse(const QString &what, const std::exception &failure)
{
    logger->e(QStringLiteral("err on ") + what, failure);
    // No answer is not a refusal: the change may have been made. It is not
    // sent again; the listing tells what the server did.
    const auto *network = dynamic_cast<const NetworkError *>(&failure);
    // Failing before anything was sent counts as refused, because the server cannot have changed
    // anything then.
    const bool unknown = network && !network->beforeSending();
    SnackBar::show(this, (unknown ? localized("change-unconfirmed") : localized("change-refused")) + QStringLiteral(": ")
                             + QString::fromUtf8(failure.what()));
    // renameFlow() and copyToDir() change the rows before the server answers, so after a failure
    // the list must be read again to bring it back in line.
    emit refreshRequested();
}

// Builds a new menu for each call and starts a flow from the chosen entry. The clicked item is
// added to the selection first, because copy, move and delete work on selectedItems() and not on
// the item alone.
void PathItemListView::showContextMenu(std::shared_ptr<PathItem> item, const QPoint &globalPos)
{
    if (m_menu)
        m_menu->close();
    setSelected(*item, true);
    redraw();
    const AsTheme &t = AsTheme::light();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("pathItemMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border-radius: 8px; padding: 4px 0; }"
                                       "QMenu::item { color: white; padding: 14px 28px 14px 14px; }"
                                       "QMenu::item:selected { background: rgba(255,255,255,40); }"
                                       "QMenu::icon { padding-left: 10px; }"
                                       "QMenu::separator { height: 1px; background: rgba(255,255,255,90); margin: 8px 0; }")
                            .arg(t.fileMenu.name(QColor::HexArgb).replace(0, 1, QStringLiteral("#"))));
    QPointer self(this);
    // Called only before this method returns, so capturing by reference holds; the handler is
    // bound to the view and is dropped with it.
    auto add = [&](const QString &name, const QString &icon, const QString &label, std::function<void()> run) {
        QAction *action = menu->addAction(Assets::icon(icon, Qt::white, 22), label);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, std::move(run));
    };
    // Renaming takes a single entry, so multi-select mode offers select-all in its place.
    if (isMultiSelect()) {
        const bool all = allSelected();
        add(QStringLiteral("menuSelectAll"), all ? QStringLiteral("cancel") : QStringLiteral("check_box"),
            all ? QStringLiteral("全部取消") : QStringLiteral("全部选中"), [this] { toggleSelectAll(); });
    } else {
        add(QStringLiteral("menuRename"), QStringLiteral("edit"), QStringLiteral("重命名"), [this, item] { startDetached(renameFlow(item)); });
    }
    add(QStringLiteral("menuCopy"), QStringLiteral("content_copy"), QStringLiteral("复制到..."),
        [this, item] { startDetached(copyOrMoveFlow(item, false)); });
    add(QStringLiteral("menuMove"), QStringLiteral("forward"), QStringLiteral("移动到 ..."),
        [this, item] { startDetached(copyOrMoveFlow(item, true)); });
    if (!item->isFolder)
        add(QStringLiteral("menuDownload"), QStringLiteral("download"), QStringLiteral("下载"),
            [this, item] { startDetached(saveToDownloadsFlow(item)); });
    add(QStringLiteral("menuDelete"), QStringLiteral("delete"), QStringLiteral("删除"), [this] { startDetached(deleteFlow()); });
    menu->addSeparator();
    const bool multi = isMultiSelect();
    add(QStringLiteral("menuMultiSelect"), multi ? QStringLiteral("exit") : QStringLiteral("check_box"),
        multi ? QStringLiteral("退出多选") : QStringLiteral("多选..."), [this, multi] {
            // The mode is switched first because clearSelected() does nothing in multi-select
            // mode. Leaving the mode therefore empties the selection, while entering it keeps the
            // clicked row selected.
            setMultiSelect(!multi);
            clearSelected();
        });
    // The selection outlives the menu by half a second, so a flow started from an entry can still
    // read it; the view may be gone by then, hence the pointer check.
    connect(menu, &QMenu::aboutToHide, this, [self] {
        QTimer::singleShot(500, self, [self] {
            if (self)
                self->clearSelected();
        });
    });
    m_menu = menu;
    menu->popup(globalPos);
}

QCoro::Task<> PathItemListView::renameFlow(std::shared_ptr<PathItem> item)
{
    // The view can be destroyed while the dialog is open, so its members are left alone after the
    // await until this pointer has been checked.
    QPointer self(this);
    const QString oldPath = item->path.value_or(QString());
    const QString oldName = item->name.value_or(QString());
    logger->t(QStringLiteral("rename ") + oldPath);

    auto *card = new QWidget;
    card->setObjectName(QStringLiteral("renameDialog"));
    card->setMinimumWidth(340);
    card->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 16, 20, 12);
    auto *title = new QLabel(QStringLiteral("新文件名"));
    title->setFont(AsTheme::light().font(16, 600));
    auto *field = new QLineEdit(oldName);
    field->setObjectName(QStringLiteral("renameField"));
    auto *buttons = new QHBoxLayout;
    auto *cancel = Buttons::icon(QStringLiteral("cancel"), AsTheme::light().grey, 24);
    cancel->setObjectName(QStringLiteral("renameCancel"));
    auto *confirm = Buttons::icon(QStringLiteral("check"), AsTheme::light().fileFolder, 24);
    confirm->setObjectName(QStringLiteral("renameConfirm"));
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addWidget(title);
    layout->addWidget(field);
    layout->addLayout(buttons);
    card->setFocusProxy(field);
    // Shared with the accept handler, so the typed text can be read after the layer has finished
    // without touching the field.
    auto answer = std::make_shared<QString>();
    auto *layer = new ModalLayer(this, card, true);
    layer->setObjectName(QStringLiteral("renameLayer"));
    field->selectAll();
    connect(cancel, &QToolButton::clicked, layer, [layer] { layer->finish(false); });
    auto accept = [layer, field, answer] {
        *answer = field->text().trimmed();
        layer->finish(true);
    };
    connect(confirm, &QToolButton::clicked, layer, accept);
    connect(field, &QLineEdit::returnPressed, layer, accept);
    QCoro::Task<std::optional<bool>> closed = layer->result();
    const std::optional<bool> ok = co_await std::move(closed);
    // Cancelling gives an empty name, which the test below treats like no change.
    const QString newName = ok.value_or(false) ? *answer : QString();
    logger->t(QStringLiteral("Get new name: ") + newName);
    if (!self)
        co_return;
    if (!newName.isEmpty() && newName != oldName) {
        if (!isPlainName(newName)) {
            SnackBar::show(this, localized("invalid-name") + QStringLiteral(": ") + newName);
        } else {
            // Not awaited: the row takes the new name right away, and if the request fails
            // refuse() asks for a new listing.
            startDetached(submitRename(self, m_remote, m_server, oldPath, newName));
            // Only the last segment changes, even under a folder of the same name.
            const qsizetype at = oldPath.lastIndexOf(oldName);
            // For "/a/a" renamed to "b", the last match is at index 3, giving "/a/b"; a path that
            // does not contain the name stays unchanged.
            item->path = at < 0 ? oldPath : oldPath.left(at) + newName + oldPath.mid(at + oldName.size());
            item->name = newName;
        }
    }
    clearSelected();
}

QCoro::Task<> PathItemListView::copyOrMoveFlow(std::shared_ptr<PathItem> item, bool move)
{
    QPointer self(this);
    // backBtnInterceptor() takes back presses while this is set, so each way out with a living
    // view must reset it, the failure path included.
    m_isChoosingFolder = true;
    // Taken before clearing and before the await, since the selection can change while the folder
    // dialog is open.
    const PathItemList selection = selectedItems();
    clearSelected();
    try {
        QCoro::Task<std::optional<QString>> chosen = FolderSelect::choose(this, parentOf(item->path.value_or(QString())), m_server, m_remote);
        const std::optional<QString> folder = co_await std::move(chosen);
        if (!self)
            co_return;
        m_isChoosingFolder = false;
        if (folder && !folder->isEmpty())
            copyToDir(selection, *folder, move);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on copy or move"), e);
        if (self)
            m_isChoosingFolder = false;
    }
}

// Submits the request without waiting for its result, so the message speaks of submission. Entries
// without a path are left out of the request but still count in the label.
void PathItemListView::copyToDir(PathItemList items, QString destination, bool move)
{
    setDownloading(true);
    QStringList paths;
    for (const auto &item : items)
        if (item->path)
            paths.append(*item->path);
    startDetached(submitCopy(QPointer(this), m_remote, m_server, paths, destination, move));
    setDownloading(false);
    // One item shows its last segment, "/docs/a.txt" as "a.txt"; three items show as "3项文档".
    const QString label = items.size() == 1 ? items.first()->path.value_or(QString()).section(QLatin1Char('/'), -1)
                                            : QString::number(items.size()) + QStringLiteral("项文档");
    SnackBar::show(this, QStringLiteral("已提交: ") + (move ? QStringLiteral("移动") : QStringLiteral("复制")) + QStringLiteral(" ") + label);
    // A copy leaves its sources where they are; only a move takes them away.
    if (move) {
        // The moved rows go before the server has answered; a failure brings a new listing through
        // refuse().
        const QSet<QString> gone(paths.begin(), paths.end());
        m_model->removeWhere([&](const PathItem &i) { return gone.contains(i.path.value_or(QString())); });
    }
    redraw();
}

// Turns both kinds of failure, a thrown error and a false result, into a message and a false
// return, so callers need no error handling of their own. It also switches off the progress bar
// that the caller switched on. If the view is gone the result is false, even when the file
// arrived.
QCoro::Task<bool> PathItemListView::downloadShowingErrors(std::shared_ptr<PathItem> item, std::function<void()> onProgress)
{
    QPointer self(this);
    bool arrived = false;
    try {
        QCoro::Task<bool> downloaded = m_transfers.downloadFileByHttp(item, m_server, std::move(onProgress));
        arrived = co_await std::move(downloaded);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on downloadFileByHttp"), e);
        if (self) {
            self->setDownloading(false);
            SnackBar::show(self, localized("download-failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
        co_return false;
    }
    if (!self)
        co_return false;
    setDownloading(false);
    if (!arrived) {
        // A refused answer left no file worth keeping or opening.
        SnackBar::show(this, localized("download-failed") + QStringLiteral(": ") + item->name.value_or(QString()));
        co_return false;
    }
    co_return true;
}

// Downloads to the item's local path first, then claims a free name in the downloads folder and
// moves the file there in a detached task.
QCoro::Task<> PathItemListView::saveToDownloadsFlow(std::shared_ptr<PathItem> item)
{
    QPointer self(this);
    const QString downloads = platform->files().downloadsFolder();
    logger->d(QStringLiteral("downloads folder: ") + downloads);
    setDownloading(true);
    clearSelected();
    // The progress is read from the item at each call, and self guards calls that come after the
    // view is gone.
    QCoro::Task<bool> fetched = downloadShowingErrors(item, [self, item] {
        if (self)
            self->setDownloading(true, item->progress);
    });
    const bool arrived = co_await std::move(fetched);
    if (!self || !arrived)
        co_return;
    QDir().mkpath(downloads);
    // A name of its own, claimed at once: an existing file is never overwritten.
    const QString local = item->localPath.value_or(QString());
    QString why;
    const QString target = createNumberedFile(downloads, QFileInfo(local).fileName(), &why);
    if (target.isEmpty()) {
        logger->e(QStringLiteral("err on save to downloads: ") + why);
        SnackBar::show(this, localized("download-failed") + QStringLiteral(": ") + why);
        co_return;
    }
    // The values come in as parameters, not captures: the lambda object is gone after this
    // statement, while parameters are copied into the coroutine and live as long as it runs.
    startDetached([](QString from, QString to, QUrl source) -> QCoro::Task<> {
        try {
            QCoro::Task<QString> moved = moveFile(from, to);
            const QString landed = co_await std::move(moved);
            // Windows' own warning comes up when the saved file is opened from there.
            markAsDownloaded(landed, source);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on moveFile"), e);
            QFile::remove(to); // the empty place claimed for it
        }
    }(local, target, m_remote.fileUrl(m_server, item->path.value_or(QString()))));
    if (item->isSucceeded.value_or(false))
        SnackBar::show(this, QStringLiteral("保存到【下载】文件夹: ") + displayName(item->name.value_or(QString())));
}

// Deletes what is selected, not a given item, and removes the rows only after the request has
// succeeded; a failure leaves them in place and goes through refuse().
QCoro::Task<> PathItemListView::deleteFlow()
{
    QPointer self(this);
    // Collected before the await, because the menu's timer can clear the selection while the
    // request runs.
    QStringList paths;
    for (const auto &item : selectedItems())
        if (item->path)
            paths.append(*item->path);
    logger->t(QStringLiteral("delete ") + paths.join(QStringLiteral(", ")));
    if (paths.isEmpty())
        co_return;
    try {
        QCoro::Task<> removed = m_remote.remove(m_server, paths);
        co_await std::move(removed);
    } catch (const std::exception &e) {
        if (self)
            self->refuse(QStringLiteral("remove"), e);
        co_return;
    }
    if (!self)
        co_return;
    const QSet<QString> gone(paths.begin(), paths.end());
    m_model->removeWhere([&](const PathItem &i) { return gone.contains(i.path.value_or(QString())); });
    // Multi-select mode must end first, or clearSelected() would return without doing anything.
    setMultiSelect(false);
    clearSelected();
}

} // namespace varnok::ui
