/*
 * Shows one remote folder of the selected server and lets the user browse, sort, search, make
 * folders and upload. Navigation sets m_curentPath, rebuilds the crumbs and starts
 * refreshPathItems, which reads the listing into m_dirItems, rebuilds the list view and lays
 * running transfers over it. Nothing is read until start() has found a selected server. Coroutines
 * hold a QPointer to the page and test it after a wait before touching the page again, since it
 * may be destroyed meanwhile. Code that changes a flag or an item calls redraw() to bring the
 * widgets in line.
 */
#include "pages/file_sys_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/back_action_chain.h"
#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "components/bread_crumb_bar.h"
#include "components/path_item_list_view.h"
#include "components/path_item_model.h"
#include "components/search.h"
#include "durations.h"
#include "globals.h"
#include "models/db_file_manager.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "models/remote_files.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "services/transfer_service.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/snack_bar.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeDatabase>
#include <QProgressBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

// The entries are told apart by address, not by label: actionsOnDropdownMenuItem compares &item
// with these objects, so a copy of one would match no branch.
const MenuItem FileSysPage::sortByName{QStringLiteral("名称排序"), QStringLiteral("sort_alpha")};
const MenuItem FileSysPage::sortByDate{QStringLiteral("日期排序"), QStringLiteral("schedule")};
const MenuItem FileSysPage::sortBySize{QStringLiteral("大小排序"), QStringLiteral("sort")};
const MenuItem FileSysPage::searchItem{QStringLiteral("搜索"), QStringLiteral("search")};
const MenuItem FileSysPage::newFolderItem{QStringLiteral("新文件夹"), QStringLiteral("create_new_folder")};

namespace {

// Cuts at the last slash: "/a/b/c" gives "/a/b" and "/a" gives an empty string. Without a slash
// lastIndexOf returns -1, for which left() returns the whole path.
QString parentOf(const QString &path)
{
    return path.left(path.lastIndexOf(QLatin1Char('/')));
}

// Child paths are built as folder + "/" + name and compared as text, so a trailing slash would
// spoil both. "/a/b//" becomes "/a/b"; the size test keeps a lone "/" from becoming empty.
QString withoutTrailingSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

FileSysPage::FileSysPage(const QString &path, RemoteFiles &remote, TransferService &transfers, QWidget *parent)
    : QWidget(parent), m_startPath(path), m_curentPath(withoutTrailingSlash(path)), m_remote(remote), m_transfers(transfers)
{
    setObjectName(QStringLiteral("fileSysPage"));
    setAutoFillBackground(true);
    const AsTheme &t = AsTheme::light();
    QPalette p = palette();
    p.setColor(QPalette::Window, t.fileSysBackground);
    setPalette(p);
    // uploadSelectedItems calls this with the page as parent, and treats an unset function like an
    // empty choice.
    m_pickFiles = [](QWidget *parent) { return QFileDialog::getOpenFileNames(parent); };

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 8, 8);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), Qt::white, 24, localized("back"));
    back->setObjectName(QStringLiteral("fileSysBack"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        // When pop() reports false the page was not left that way, so the button goes to /home
        // instead.
        if (Router *router = Router::of(this); router && !router->pop())
            router->go(QStringLiteral("/home"));
    });
    header->addWidget(back);
    m_crumbHolder = new QHBoxLayout;
    header->addLayout(m_crumbHolder, 1);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("fileSysCount"));
    m_count->setAlignment(Qt::AlignCenter);
    m_count->setMinimumWidth(28);
    m_count->setStyleSheet(QStringLiteral("background: rgba(255,255,255,40); color: white; border-radius: 11px; padding: 2px 8px;"));
    header->addWidget(m_count);
    m_menuButton = Buttons::icon(QStringLiteral("sort"), Qt::white, 24);
    m_menuButton->setObjectName(QStringLiteral("fileSysMenu"));
    connect(m_menuButton, &QToolButton::clicked, this, &FileSysPage::showMenu);
    header->addWidget(m_menuButton);
    layout->addLayout(header);
    auto *divider = new QFrame;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,50);"));
    layout->addWidget(divider);
    m_loading = new QProgressBar;
    m_loading->setObjectName(QStringLiteral("fileSysLoading"));
    // A range of 0 to 0 turns the bar into a busy indicator, as the length of a read is not known.
    m_loading->setRange(0, 0);
    m_loading->setTextVisible(false);
    m_loading->setFixedHeight(4);
    m_loading->hide();
    layout->addWidget(m_loading);
    m_body = new QVBoxLayout;
    layout->addLayout(m_body, 1);
    m_notice = new QLabel(localized("no-server-selected"));
    m_notice->setObjectName(QStringLiteral("fileSysNotice"));
    m_notice->setAlignment(Qt::AlignCenter);
    m_notice->setStyleSheet(QStringLiteral("color: rgba(255,255,255,180);"));
    m_notice->hide();
    m_body->addWidget(m_notice);

    // The button is a direct child of the page and in no layout, so it can float over the list:
    // resizeEvent places it and redraw raises it.
    m_upload = new QToolButton(this);
    m_upload->setObjectName(QStringLiteral("fileSysUpload"));
    m_upload->setIcon(Assets::icon(QStringLiteral("upload"), Qt::white, 26));
    m_upload->setIconSize(QSize(26, 26));
    m_upload->setFixedSize(56, 56);
    m_upload->setToolTip(localized("upload"));
    m_upload->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 28px; } QToolButton:hover { background: %2; }")
                                .arg(AsTheme::withAlpha(t.fileSysBackground, 128).name(QColor::HexArgb).replace(0, 1, QStringLiteral("#")),
                                     t.fileSysBackground.name()));
    connect(m_upload, &QToolButton::clicked, this, [this] { startDetached(uploadSelectedItems()); });

    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    // The sort key is read from dbFileManager and written back there on a choice, while the
    // direction lives in the page and starts at that key's default.
    m_lastSortBy = dbFileManager->sortBy();
    m_lastSortAscending = DbFileManager::defaultAscending(m_lastSortBy);
    // Needed before rebuildCrumbs, which hands it to the crumb bar; goUp and the back action also
    // use it as the upper limit.
    m_homePath = dbUserManager->getUserPathRoot(m_curentPath);
    rebuildCrumbs();
    start();
    if (!m_started) {
        // Opened before a server was selected (a route given at start): begin once one is.
        m_notice->show();
        // The connection stays after the start. The m_started test keeps later state changes from
        // starting again, so the page stays with the server it began with.
        connect(&*dbServerManager, &DbServerManager::stateChanged, this, [this] {
            if (!m_started)
                start();
        });
    }
    redraw();
}

FileSysPage::~FileSysPage() = default;

// Takes the selected server and schedules the first read. Without a server it returns with
// m_started still false, so it can be called again later.
void FileSysPage::start()
{
    m_server = dbServerManager->selectedServer();
    if (!m_server)
        return;
    m_started = true;
    m_notice->hide();
    recomputeLocalTransfers();
    // Runs from the event loop, after the constructor has finished. With the page as context the
    // call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(refreshPathItems(m_curentPath)); });
}

void FileSysPage::recomputeLocalTransfers()
{
    m_localTransfers.clear();
    if (!m_server || !dbFileManager.exists())
        return;
    for (const auto &item : dbFileManager->state()) {
        // The state holds the current server's records; a record read back
        // from the store may come without its link filled in.
        const auto owner = item->server.value() ? item->server.value() : dbFileManager->currentServer();
        // Compared by id rather than by pointer, so two Server objects for the same server still
        // match.
        if (owner && owner->supabaseId == m_server->supabaseId)
            m_localTransfers.append(item);
    }
}

bool FileSysPage::isTransferTimerActive() const
{
    return m_transferTimer && m_transferTimer->isActive();
}

void FileSysPage::redraw()
{
    recomputeLocalTransfers();
    m_loading->setVisible(m_isLoading);
    // An unread folder (null list) and an empty one both hide the count.
    const bool counted = m_dirItems && !m_dirItems->isEmpty();
    m_count->setVisible(counted);
    if (counted)
        m_count->setText(QString::number(m_dirItems->size()));
    // Before the start there is no server to upload to, so the button stays hidden whatever
    // m_showUploadButton says.
    m_upload->setVisible(m_showUploadButton && m_started);
    // A list or search panel created later is stacked above its older siblings and would cover the
    // button.
    m_upload->raise();
    if (m_list) {
        m_list->setVisible(!m_isSearchMode);
        m_list->redraw();
    }
    if (m_search)
        m_search->setVisible(m_isSearchMode);
}

// Both may be rebuilt from inside their own handlers (a crumb or a result
// tapped): the old ones go once the handler has returned.
void FileSysPage::rebuildCrumbs()
{
    if (m_crumbs) {
        m_crumbs->hide();
        m_crumbs->deleteLater();
    }
    m_crumbs = new BreadCrumbBar(m_homePath, m_curentPath, [this](const QString &path) {
        // A tap on the crumb of the folder already shown does nothing; there is no new read.
        if (path == m_curentPath)
            return;
        m_curentPath = path;
        rebuildCrumbs();
        startDetached(refreshPathItems(m_curentPath));
    });
    m_crumbHolder->addWidget(m_crumbs);
    if (m_search) {
        // The panel searches below the shown folder.
        Search *old = m_search;
        // Cleared first because setSearchMode(true) builds a panel only while m_search is null.
        // The new panel is given the m_curentPath of this moment.
        m_search = nullptr;
        old->hide();
        old->deleteLater();
        if (m_isSearchMode)
            setSearchMode(true);
    }
}

// The view is handed m_dirItems when it is built, so a newly read list needs a new view. Sorting
// and uploading change the same list in place and only reset the model's rows.
void FileSysPage::rebuildList()
{
    if (m_list) {
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
    }
    if (!m_dirItems)
        return;
    QPointer self(this);
    m_list = new PathItemListView(m_dirItems, m_server, m_remote, m_transfers, [self](const QString &path) {
        if (self)
            self->openFolder(path);
    });
    connect(m_list, &PathItemListView::refreshRequested, this, [this] { startDetached(refreshPathItems(m_curentPath)); });
    connect(m_list, &PathItemListView::upRequested, this, &FileSysPage::goUp);
    connect(m_list, &PathItemListView::filesDropped, this, &FileSysPage::uploadFiles);
    // Rows removed through the view change the number in the header.
    connect(m_list->pathModel(), &QAbstractItemModel::rowsRemoved, this, &FileSysPage::redraw);
    m_body->addWidget(m_list, 1);
    m_list->setVisible(!m_isSearchMode);
    if (!m_isSearchMode)
        m_list->setFocus(Qt::OtherFocusReason);
    // An empty folder has no row 0 to make current.
    if (m_list->pathModel()->rowCount() > 0 && !m_list->currentIndex().isValid())
        m_list->setCurrentIndex(m_list->pathModel()->index(0));
}

void FileSysPage::openFolder(const QString &path)
{
    m_curentPath = path;
    rebuildCrumbs();
    redraw();
    startDetached(refreshPathItems(path));
}

// Builds the panel on entering and drops it on leaving, so each search begins with a fresh panel
// for the current folder. A call that changes nothing just redraws.
void FileSysPage::setSearchMode(bool on)
{
    m_isSearchMode = on;
    if (on && !m_search) {
        QPointer self(this);
        m_search = new Search(m_curentPath, m_server, m_remote, m_transfers, [self](bool flag) {
            // The comparison ignores a report of the mode the page is already in.
            if (self && self->m_isSearchMode != flag)
                self->setSearchMode(flag);
        });
        m_body->addWidget(m_search, 1);
        m_search->field()->setFocus(Qt::OtherFocusReason);
    } else if (!on && m_search) {
        // Deferred because the panel's own callback can lead here; deleting it at once would
        // destroy it while its code is still running.
        m_search->deleteLater();
        m_search = nullptr;
        if (m_list)
            m_list->setFocus(Qt::OtherFocusReason);
    }
    redraw();
}

// Just brings the upload button back. refreshPathItems calls it, so a refresh also ends the hiding
// that uploadFiles began.
void FileSysPage::setMultiSelect()
{
    m_showUploadButton = true;
    redraw();
}

// Reads a folder into m_dirItems, sorted by the saved key and the page's direction. An empty
// result or a std::exception leaves the former list in place, and the loading bar goes in both
// cases. The path is taken by value so that the coroutine owns it across the wait.
QCoro::Task<> FileSysPage::readDirItemsFromServer(QString path)
{
    QPointer self(this);
    m_isLoading = true;
    redraw();
    try {
        QCoro::Task<std::optional<PathItemList>> read = m_remote.list(m_server, path);
        std::optional<PathItemList> items = co_await std::move(read);
        if (!self)
            co_return;
        if (items) {
            sortItems(*items, dbFileManager->sortBy(), m_lastSortAscending);
            // The result goes into a new list object; the old one is left untouched for the view
            // that still awaits its deferred deletion.
            m_dirItems = std::make_shared<PathItemList>(std::move(*items));
            rebuildList();
        }
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on readDirItemsFromServer"), e);
        if (!self)
            co_return;
    }
    m_isLoading = false;
    redraw();
}

// Reads the folder, then matches running local transfers with the listing by path. One the server
// does not list goes on top, one of equal size is marked finished, and otherwise progress is
// worked out from the two sizes.
QCoro::Task<> FileSysPage::refreshPathItems(QString path)
{
    QPointer self(this);
    setMultiSelect();
    QCoro::Task<> read = readDirItemsFromServer(path);
    co_await std::move(read);
    // The list is still null when no read has succeeded yet.
    if (!self || !m_dirItems)
        co_return;
    recomputeLocalTransfers();
    PathItemList running;
    // Takes transfers directly in this folder: in "/u/docs" a record a.txt with path
    // "/u/docs/a.txt" matches, one with "/u/docs/old/a.txt" does not.
    for (const auto &transfer : m_localTransfers)
        if (transfer->path == m_curentPath + QStringLiteral("/") + transfer->name.value_or(QString()) && transfer->isOngoing.value_or(false))
            running.append(transfer);
    if (running.isEmpty())
        co_return;
    bool inserted = false;
    for (const auto &transfer : running) {
        const auto found = std::find_if(m_dirItems->begin(), m_dirItems->end(), [&](const auto &i) { return i->path == transfer->path; });
        if (found == m_dirItems->end()) {
            m_dirItems->prepend(transfer);
            inserted = true;
            logger->d(QStringLiteral("Insert local item: ") + transfer->toJsonText());
        } else if ((*found)->sizeInt == transfer->sizeInt) {
            // The server has it whole.
            transfer->isOngoing = false;
            // The records are shared pointers, so the cleared isOngoing is also what the redraw
            // timer sees at its next tick.
            transfer->type = (*found)->type;
            dbFileManager->persistPathItems(m_server, {transfer});
        } else if (transfer->sizeInt.value_or(0) > 0) {
            // With 3 MB on the server of a 12 MB file this gives 0.25. The test above rules out a
            // division by zero, and both objects get the value because the list shows the server's
            // entry, not the transfer.
            const double progress = double((*found)->sizeInt.value_or(0)) / double(*transfer->sizeInt);
            transfer->progress = progress;
            (*found)->progress = progress;
        }
    }
    if (inserted)
        rebuildList();
    startTransferTimer(running);
    redraw();
}

// Redraws at an interval while one of the given transfers is ongoing, then stops and deletes
// itself. The captured list holds shared pointers, so a flag changed elsewhere is seen here
// without asking the server.
void FileSysPage::startTransferTimer(PathItemList transfers)
{
    // A refresh during a transfer replaces the former timer, so timers do not pile up.
    if (m_transferTimer)
        m_transferTimer->deleteLater();
    auto *timer = new QTimer(this);
    timer->setInterval(durations.transferRedraw);
    connect(timer, &QTimer::timeout, this, [this, timer, transfers] {
        // Drawn before the test, so the finished state is shown once more before the timer ends.
        redraw();
        const bool any = std::any_of(transfers.begin(), transfers.end(), [](const auto &t) { return t->isOngoing.value_or(false); });
        if (!any) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
    m_transferTimer = timer;
}

void FileSysPage::showMenu()
{
    const AsTheme &t = AsTheme::light();
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("fileSysDropdown"));
    // A new menu is built for each opening; without this the closed ones would gather as children
    // of the page.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFixedWidth(160);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border-radius: 10px; padding: 4px 0; }"
                                       "QMenu::item { color: white; padding: 13px 16px; }"
                                       "QMenu::item:selected { background: rgba(255,255,255,40); }"
                                       "QMenu::separator { height: 1px; background: rgba(255,255,255,90); margin: 4px 0; }")
                            .arg(t.fileMenuPage.name(QColor::HexArgb).replace(0, 1, QStringLiteral("#"))));
    // A null item stands for a separator.
    const QList<std::pair<const MenuItem *, QString>> entries{
        {&sortByName, QStringLiteral("fileSysSortName")}, {&sortByDate, QStringLiteral("fileSysSortDate")},
        {&sortBySize, QStringLiteral("fileSysSortSize")}, {nullptr, QString()},
        {&searchItem, QStringLiteral("fileSysSearch")},   {&newFolderItem, QStringLiteral("fileSysNewFolder")},
    };
    for (const auto &[item, name] : entries) {
        if (!item) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(Assets::icon(item->icon, Qt::white, 22), item->label);
        action->setObjectName(name);
        // Points to one of the static items, so it stays valid after this function returns and
        // keeps the address that the handler compares.
        const MenuItem *chosen = item;
        connect(action, &QAction::triggered, this, [this, chosen] { startDetached(actionsOnDropdownMenuItem(*chosen)); });
    }
    // Lines up the right edges, 8 pixels below the button: for a button 40 wide, x is -120, and
    // the 160 wide menu ends at 40.
    menu->popup(m_menuButton->mapToGlobal(QPoint(m_menuButton->width() - 160, m_menuButton->height() + 8)));
}

// Carries out a menu entry. Before a first successful read there is no list, and no entry has an
// effect, search and new folder included.
QCoro::Task<> FileSysPage::actionsOnDropdownMenuItem(const MenuItem &item)
{
    QPointer self(this);
    if (!m_dirItems)
        co_return;
    // Choosing the current key again flips the direction; another key keeps it. From name
    // ascending, date gives date ascending, and date once more gives date descending.
    auto sortBy = [this](SortByProp key) {
        if (m_lastSortBy == key)
            m_lastSortAscending = !m_lastSortAscending;
        sortItems(*m_dirItems, key, m_lastSortAscending);
        m_lastSortBy = key;
        dbFileManager->setSortBy(key);
        if (m_list)
            m_list->pathModel()->resetRows();
    };
    if (&item == &sortByName) {
        sortBy(SortByProp::name);
    } else if (&item == &sortByDate) {
        sortBy(SortByProp::date);
    } else if (&item == &sortBySize) {
        sortBy(SortByProp::size);
    } else if (&item == &newFolderItem) {
        m_isLoading = true;
        redraw();
        QCoro::Task<> made = createNewFolder();
        co_await std::move(made);
        if (!self)
            co_return;
        m_isLoading = false;
    } else if (&item == &searchItem) {
        setSearchMode(!m_isSearchMode);
    }
    redraw();
}

// Expects m_dirItems to be set, which actionsOnDropdownMenuItem has checked. A failed mkdir is
// handled here and does not reach the caller.
QCoro::Task<> FileSysPage::createNewFolder()
{
    QPointer self(this);
    logger->i(m_curentPath);
    QSet<QString> folders;
    for (const auto &item : *m_dirItems)
        if (item->isFolder)
            folders.insert(item->name.value_or(QString()));
    logger->i(QStringList(folders.begin(), folders.end()).join(QStringLiteral(", ")));
    const QString name = newFolderName(localized("new-folder"), folders);
    logger->i(name);
    const QString folder = m_curentPath;
    try {
        QCoro::Task<> made = m_remote.mkdir(m_server, folder + QStringLiteral("/") + name);
        co_await std::move(made);
    } catch (const std::exception &e) {
        // Told, and the bar goes: nothing was made.
        logger->e(QStringLiteral("err on mkdir"), e);
        if (self)
            SnackBar::show(self, localized("new-folder-failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (self)
        startDetached(refreshPathItems(folder));
}

QCoro::Task<> FileSysPage::uploadSelectedItems()
{
    const QStringList picked = m_pickFiles ? m_pickFiles(this) : QStringList();
    // A cancelled dialog returns an empty list and ends here.
    if (picked.isEmpty())
        co_return;
    uploadFiles(picked);
}

// Serves both the picker and files dropped on the list. The files appear at the top at once,
// before anything is sent; without a read folder it does nothing, as names must be checked against
// the listing.
void FileSysPage::uploadFiles(const QStringList &localPaths)
{
    if (!m_dirItems || !m_server || localPaths.isEmpty())
        return;
    m_showUploadButton = false;
    redraw();
    QSet<QString> taken;
    for (const auto &item : *m_dirItems)
        taken.insert(item->name.value_or(QString()));
    const QMimeDatabase mimes;
    const QString modAt = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    PathItemList items;
    for (const QString &local : localPaths) {
        const QFileInfo info(local);
        const QString pickedName = info.fileName();
        QString name = pickedName;
        // Each attempt numbers the picked name, not the previous attempt, so numbers do not stack
        // up.
        for (int n = 1; taken.contains(name); ++n)
            name = numberedName(pickedName, n);
        // Files picked together are checked against each other too.
        taken.insert(name);
        auto item = std::make_shared<PathItem>(false);
        item->name = name;
        item->path = m_curentPath + QStringLiteral("/") + name;
        item->localPath = info.absoluteFilePath();
        // MatchExtension goes by the file name alone, without opening the file. An unknown
        // extension yields the default type, and then type stays unset.
        const QMimeType mime = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        if (!mime.isDefault())
            item->type = mime.name();
        item->isUpload = true;
        item->isOngoing = true;
        item->modAt = modAt;
        item->sizeInt = info.size();
        item->size = Formatter::formatBytes(info.size(), 1);
        // This link lets recomputeLocalTransfers recognise the item as one of this server's.
        item->server.set(m_server);
        items.append(item);
    }
    // Prepending in reverse keeps the picked order: for A and B, B goes in first and A before it,
    // giving A, B and then the old items.
    for (auto it = items.crbegin(); it != items.crend(); ++it)
        m_dirItems->prepend(*it);
    if (m_list)
        m_list->pathModel()->resetRows();
    redraw();
    eventBus->fire(PersistPathItemEvent{m_server, items});
    QPointer self(this);
    // The lambda captures nothing and takes its data as parameters: those are copied into the
    // coroutine, while captures would be lost with the temporary lambda at the end of this
    // statement.
    startDetached([](QPointer<FileSysPage> page, TransferService *transfers, PathItemList items,
                     std::shared_ptr<Server> server) -> QCoro::Task<> {
        try {
            QCoro::Task<> sent = transfers->uploadFilesByHttp(items, server, [page] {
                if (page)
                    page->redraw();
            });
            co_await std::move(sent);
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on uploadFilesByHttp"), e);
            // The failure is logged in any case, but shown only while the page still exists.
            if (page) {
                SnackBar::show(page, localized("upload-failed") + QStringLiteral(": ") + QString::fromUtf8(e.what()));
                page->redraw();
            }
        }
    }(self, &m_transfers, items, m_server));
    // The button returns after a fixed delay, whether or not the upload has finished; a refresh
    // can bring it back sooner.
    QTimer::singleShot(durations.uploadButtonBack, this, [this] {
        m_showUploadButton = true;
        redraw();
    });
}

// Moves one folder up and leaves search mode. With home "/u/me", "/u/me/docs/old" becomes
// "/u/me/docs"; at home itself it does nothing.
void FileSysPage::goUp()
{
    if (m_curentPath == m_homePath || !m_curentPath.startsWith(m_homePath))
        return;
    m_curentPath = parentOf(m_curentPath);
    rebuildCrumbs();
    setSearchMode(false);
    startDetached(refreshPathItems(m_curentPath));
}

// Answers a back action: false if another handler has already taken it, otherwise true. Below home
// it goes up one folder, elsewhere it leaves the page.
QCoro::Task<bool> FileSysPage::backBtnInterceptor(bool alreadyTaken)
{
    if (alreadyTaken)
        co_return false;
    // The added slash keeps a sibling such as "/u/me2" from counting as a folder below "/u/me".
    if (m_curentPath == m_homePath || !m_curentPath.startsWith(m_homePath + QStringLiteral("/"))) {
        if (Router *router = Router::of(this); router && !router->pop())
            router->go(QStringLiteral("/home"));
        co_return true;
    }
    goUp();
    co_return true;
}

void FileSysPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the button 24 pixels from the right and bottom edges: on an 800 by 600 page the 56
    // pixel button lands at 720, 520.
    m_upload->move(width() - m_upload->width() - 24, height() - m_upload->height() - 24);
    m_upload->raise();
}

} // namespace varnok::ui
