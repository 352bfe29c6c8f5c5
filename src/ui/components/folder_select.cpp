/*
 * Lets the user walk through the folders of a server and pick one as a target. choose puts the
 * widget in a modal layer and waits; rows, crumbs and the back action go through tapOnItem to
 * load, which reads a folder, stores it in the selected root and has buildViewContent redraw. Each
 * root keeps its own path and folders, so a tab returns to where it was left. Every ending passes
 * through close, which emits finished once.
 */
#include "components/folder_select.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/back_action_chain.h"
#include "app/localizations.h"
#include "app/ui_globals.h"
#include "components/bread_crumb_bar.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "models/remote_files.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/host_figures.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/modal_layer.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// The character after the root must be a slash, so that a mere common beginning does not count:
// "/home/public2" starts with "/home/public", but has "2" at position 12 and lies outside. An
// empty root is refused, since every path starts with an empty string.
bool liesIn(const QString &path, const QString &root)
{
    return !root.isEmpty() && path.startsWith(root) && (path.size() == root.size() || path.at(root.size()) == QLatin1Char('/'));
}

} // namespace

// The order of the roots is the order of the tabs, and both share their indexes. Each root starts
// with currentPath equal to fsPath; for the user id "ab12" the first one is "/home/ab12".
QList<PathEntity> FolderSelect::rootsFor(const QList<QVariantMap> &usbSticks, const QString &userId)
{
    QList<PathEntity> roots;
    const QString mine = QStringLiteral("/home/") + userId;
    roots.append(PathEntity{QStringLiteral("我的文档"), mine, {}, mine});
    roots.append(PathEntity{QStringLiteral("共享文档"), QStringLiteral("/home/public"), {}, QStringLiteral("/home/public")});
    for (const QVariantMap &stick : usbSticks) {
        const QVariantMap info = stick.value(QStringLiteral("disk_info")).toMap();
        // A stick without "disk_info" yields an empty map here and so gets the general label. If
        // no path is found either, fsPath stays empty and liesIn matches nothing to that root.
        const QString label = info.contains(QStringLiteral("lable")) ? info.value(QStringLiteral("lable")).toString() : QStringLiteral("移动设备");
        // Servers put the folder beside "lable" in "disk_info"; a top-level one is taken first.
        const QString fsPath = stick.contains(QStringLiteral("fs_path")) ? stick.value(QStringLiteral("fs_path")).toString()
                                                                         : info.value(QStringLiteral("fs_path")).toString();
        roots.append(PathEntity{label, fsPath, {}, fsPath});
    }
    return roots;
}

int FolderSelect::rootIndexFor(const QList<PathEntity> &roots, const QString &path)
{
    for (int i = 0; i < roots.size(); ++i)
        if (liesIn(path, roots.at(i).fsPath))
            return i;
    return 0;
}

FolderSelect::FolderSelect(QString startPath, std::shared_ptr<Server> server, RemoteFiles &remote, QWidget *parent)
    : QWidget(parent), m_startPath(std::move(startPath)), m_server(std::move(server)), m_remote(remote)
{
    setObjectName(QStringLiteral("folderSelect"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#folderSelect { background: white; border-top-left-radius: 10px; border-top-right-radius: 10px; }"));
    const AsTheme &t = AsTheme::light();
    QString userId;
    if (dbUserManager.exists() && dbUserManager->state())
        userId = QString(dbUserManager->state()->supabaseId).remove(QLatin1Char('-'));
    // Without a server there are no roots. The rest of the class has to cope with that, as index 0
    // is then out of range.
    if (m_server)
        m_roots = rootsFor(dbServerManager.exists() ? dbServerManager->figuresOf(*m_server).usbSticks : QList<QVariantMap>{}, userId);
    const int matched = rootIndexFor(m_roots, m_startPath);
    // rootIndexFor answers 0 both for a match in the first root and for no match, so the path is
    // tested again to tell the two apart.
    const bool inARoot = !m_roots.isEmpty() && liesIn(m_startPath, m_roots.at(matched).fsPath);
    m_selected = matched;
    if (inARoot)
        m_roots[m_selected].currentPath = m_startPath;

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("folderSelectHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#folderSelectHeader { background: %1; border-top-left-radius: 10px; border-top-right-radius: 10px; }")
                              .arg(t.fileSysBackground.name()));
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 16, 0);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("选择目标文件夹"));
    title->setFont(t.font(14, 600));
    title->setStyleSheet(QStringLiteral("color: white;"));
    m_chooseCurrent = Buttons::text(QStringLiteral("选择当前"), Qt::white, 14, QStringLiteral("check"));
    m_chooseCurrent->setObjectName(QStringLiteral("folderSelectChoose"));
    connect(m_chooseCurrent, &QPushButton::clicked, this, [this] {
        // The index is in range because buildViewContent hides this button when there are no
        // roots.
        const QString chosen = m_roots.at(m_selected).currentPath;
        logger->t(QStringLiteral("Selected target path: ") + chosen);
        close(chosen);
    });
    auto *closeButton = Buttons::icon(QStringLiteral("close"), Qt::white, 22, localized("cancel"));
    closeButton->setObjectName(QStringLiteral("folderSelectClose"));
    connect(closeButton, &QToolButton::clicked, this, [this] { close(std::nullopt); });
    titleRow->addWidget(closeButton);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    titleRow->addWidget(m_chooseCurrent);
    headerLayout->addLayout(titleRow);
    m_tabs = new QTabBar;
    m_tabs->setObjectName(QStringLiteral("folderSelectTabs"));
    m_tabs->setFont(t.font(16));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(false);
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { color: rgba(255,255,255,170); padding: 8px 16px; background: transparent; }"
                                         "QTabBar::tab:selected { color: white; border-bottom: 2px solid white; }"));
    for (const PathEntity &root : m_roots)
        m_tabs->addTab(root.label);
    m_tabs->setCurrentIndex(m_selected);
    headerLayout->addWidget(m_tabs);
    m_crumbHolder = new QVBoxLayout;
    headerLayout->addLayout(m_crumbHolder);
    layout->addWidget(header);

    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("folderSelectList"));
    m_list->setColumnCount(2);
    m_list->header()->hide();
    m_list->header()->setStretchLastSection(false);
    m_list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_list->setRootIsDecorated(false);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setIconSize(QSize(26, 26));
    m_list->setStyleSheet(QStringLiteral("QTreeWidget::item { border-bottom: 1px solid %1; padding: 8px 4px; }").arg(t.fileDivider.name()));
    connect(m_list, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem *row) {
        const int index = m_list->indexOfTopLevelItem(row);
        // Row i stands for data[i], since buildViewContent adds the rows in that order. Sorting or
        // filtering the widget alone would open the wrong folder.
        const PathItemList &data = m_roots.at(m_selected).data;
        if (index >= 0 && index < data.size())
            startDetached(tapOnItem(data.at(index)));
    });
    // A single click is passed on as an activation, so mouse and keyboard open a folder by the
    // same handler.
    connect(m_list, &QTreeWidget::itemClicked, m_list, &QTreeWidget::itemActivated);
    layout->addWidget(m_list, 1);
    m_empty = new QLabel(QStringLiteral("- ") + localized("empty") + QStringLiteral(" -"));
    m_empty->setObjectName(QStringLiteral("folderSelectEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(t.muted.name()));
    layout->addWidget(m_empty, 1);

    // Connected only after the tabs are filled and the first one is chosen; earlier, those steps
    // would already call selectTab and start reads.
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { selectTab(index); });
    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    // The widgets used there have no initial value, so this call must follow their creation. No
    // folders are read yet, so the empty label shows until load is done.
    buildViewContent();
    if (!m_roots.isEmpty()) {
        if (inARoot)
            startDetached(load(m_selected, m_startPath));
        else
            startDetached(load(m_selected, m_roots.at(m_selected).fsPath));
    }
}

// A sheet closed from outside ends its wait by itself (ModalLayer::result).
FolderSelect::~FolderSelect() = default;

// The chooser keeps `remote` as a reference, so the object must outlive the sheet.
QCoro::Task<std::optional<QString>> FolderSelect::choose(QWidget *context, QString startPath, std::shared_ptr<Server> server,
                                                         RemoteFiles &remote)
{
    auto *chooser = new FolderSelect(startPath, server, remote);
    // Shared by the lambda and this coroutine, so it lives until the last of them is gone. It
    // stays empty when the layer ends without a finished signal, and the caller then gets nothing.
    auto result = std::make_shared<std::optional<QString>>();
    auto *layer = new ModalLayer(context, chooser, true);
    layer->setObjectName(QStringLiteral("folderSelectSheet"));
    layer->setBackGoesToChain(true);
    // A bottom sheet: full width, 80 % of the window high.
    if (auto *box = qobject_cast<QVBoxLayout *>(layer->layout())) {
        box->setContentsMargins(0, 0, 0, 0);
        box->setAlignment(chooser, Qt::AlignBottom);
    }
    // The cast drops the fraction: a layer 1200 wide and 901 high gives a sheet of 1200 by 720.
    // eventFilter repeats this sum at each resize of the layer, so the two must agree.
    chooser->setFixedSize(layer->width(), int(layer->height() * 0.8));
    layer->installEventFilter(chooser);
    connect(chooser, &FolderSelect::finished, layer, [layer, result](std::optional<QString> folder) {
        *result = folder;
        layer->finish(folder.has_value());
    });
    QCoro::Task<std::optional<bool>> closed = layer->result();
    co_await std::move(closed);
    co_return *result;
}

bool FolderSelect::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize && watched->isWidgetType())
        setFixedSize(static_cast<QWidget *>(watched)->width(), int(static_cast<QWidget *>(watched)->height() * 0.8));
    return QWidget::eventFilter(watched, event);
}

void FolderSelect::close(std::optional<QString> folder)
{
    // The buttons and the back action can each end the chooser; a second call must not emit again.
    if (m_done)
        return;
    m_done = true;
    emit finished(std::move(folder));
}

// A read that gives no answer ends as an empty list, so it looks the same as a folder without
// subfolders. The order of the answer is kept.
QCoro::Task<PathItemList> FolderSelect::getData(QString path)
{
    QCoro::Task<std::optional<PathItemList>> read = m_remote.list(m_server, path, true);
    const std::optional<PathItemList> items = co_await std::move(read);
    PathItemList folders;
    for (const auto &item : items.value_or(PathItemList()))
        if (item->isFolder)
            folders.append(item);
    co_return folders;
}

QCoro::Task<> FolderSelect::load(int rootIndex, QString path)
{
    QPointer self(this);
    // The counter is shared by all tabs. If folder A is tapped (ticket 1) and then B (ticket 2), a
    // late answer for A finds 1 against 2 and is dropped; switching tabs outdates a running read
    // in the same way.
    const int ticket = ++m_loads;
    QCoro::Task<PathItemList> read = getData(path);
    PathItemList data = co_await std::move(read);
    // The widget may be destroyed during the wait, so self is tested before any member is read.
    if (!self || ticket != m_loads || rootIndex >= m_roots.size())
        co_return;
    m_roots[rootIndex].data = std::move(data);
    // The path changes together with the data, after the answer. Until then the crumbs and the
    // choose button still refer to the old folder.
    m_roots[rootIndex].currentPath = path;
    buildViewContent();
}

QCoro::Task<> FolderSelect::tapOnItem(std::shared_ptr<PathItem> item)
{
    logger->t(QStringLiteral("Tap on file: ") + item->path.value_or(QString()) + QStringLiteral(" with type: ")
              + item->type.value_or(QStringLiteral("null")));
    if (!item->isFolder || m_roots.isEmpty())
        co_return;
    // The folder is loaded into the tab selected at the time of the tap, so `item` has to belong
    // to that root.
    QCoro::Task<> loaded = load(m_selected, item->path.value_or(QString()));
    co_await std::move(loaded);
}

void FolderSelect::selectTab(int index)
{
    if (index < 0 || index >= m_roots.size())
        return;
    m_selected = index;
    // When called from code, this moves the tab bar, whose signal enters selectTab again with the
    // same index; that inner call finds the index equal and goes no deeper.
    if (m_tabs->currentIndex() != index)
        m_tabs->setCurrentIndex(index);
    // Shows what the tab held last at once, then reads the same folder again for fresh content.
    buildViewContent();
    startDetached(load(index, m_roots.at(index).currentPath));
}

QCoro::Task<bool> FolderSelect::backBtnInterceptor(bool alreadyTaken)
{
    // A back action that was already taken, or one that comes after the chooser has ended, is left
    // alone.
    if (alreadyTaken || m_done)
        co_return false;
    if (m_roots.isEmpty()) {
        close(std::nullopt);
        co_return true;
    }
    const PathEntity &root = m_roots.at(m_selected);
    // At the root, or on a path outside it, back ends the chooser with nothing instead of climbing
    // higher.
    if (root.currentPath == root.fsPath || !root.currentPath.startsWith(root.fsPath)) {
        close(std::nullopt);
        co_return true;
    }
    auto parent = std::make_shared<PathItem>(true);
    // Cuts the last part of the path: "/home/public/a/b" becomes "/home/public/a", then
    // "/home/public", and the next back closes the chooser.
    parent->path = root.currentPath.left(root.currentPath.lastIndexOf(QLatin1Char('/')));
    startDetached(tapOnItem(parent));
    co_return true;
}

void FolderSelect::buildViewContent()
{
    if (m_roots.isEmpty()) {
        m_chooseCurrent->hide();
        m_list->hide();
        m_empty->show();
        return;
    }
    const PathEntity &root = m_roots.at(m_selected);
    // Hidden in the start folder, so the button cannot hand back the path the chooser was opened
    // with.
    m_chooseCurrent->setVisible(root.currentPath != m_startPath);
    // A crumb's own tap leads here: the old bar goes once it has returned.
    if (m_crumbs) {
        // deleteLater waits for the event loop, so without hiding it the old bar would stay in
        // view beside the new one for a moment.
        m_crumbs->hide();
        m_crumbs->deleteLater();
    }
    m_crumbs = new BreadCrumbBar(root.fsPath, root.currentPath, [this](const QString &path) {
        auto folder = std::make_shared<PathItem>(true);
        folder->path = path;
        startDetached(tapOnItem(folder));
    });
    m_crumbHolder->addWidget(m_crumbs);
    m_list->clear();
    const AsTheme &t = AsTheme::light();
    const QIcon folderIcon = Assets::icon(QStringLiteral("folder_open"), t.fileRingTrack, 26);
    for (const auto &item : root.data) {
        auto *row = new QTreeWidgetItem(m_list);
        row->setIcon(0, folderIcon);
        row->setText(0, item->name.value_or(QString()));
        row->setText(1, item->isFolder ? QString::number(item->containsNum.value_or(0)) + QStringLiteral(" ") + localized("sub-item")
                                       : Formatter::formatBytes(item->sizeInt.value_or(0), 1));
        row->setForeground(1, t.grey);
        row->setFont(1, t.font(12));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    }
    // The list and the empty label share the same space, and exactly one of them is visible.
    m_list->setVisible(!root.data.isEmpty());
    m_empty->setVisible(root.data.isEmpty());
}

} // namespace varnok::ui
