/*
 * Builds a row of folder shortcuts for one server, fills in their sizes and opens a folder on a
 * click. A StartupDoneEvent or the refresh timer starts the size reads, and each answer is written
 * to its item by index. Reads and openings are detached coroutines that can outlast the panel, so
 * they hold a QPointer to it and test that before touching it after a wait. The item index ties
 * everything together: the shortcut list, the size reads and openFolder() must agree on its order.
 */
#include "dashboard/folder_panel.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "components/mounted_folder_notice.h"
#include "dashboard/folder_item.h"
#include "durations.h"
#include "app_services.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "services/events.h"
#include "services/folder_sizes.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "utilities/async.h"
#include "services/folder_opener.h"
#include "services/folder_shortcuts.h"
#include "utilities/logger.h"

#include <QHBoxLayout>
#include <QJsonObject>
#include <QPainter>
#include <QPointer>

namespace varnok::ui {

namespace {

// The signed-in user's backend id: the server manager's user, else the user manager's.
QString signedInUserId()
{
    // A throw from the server manager is not an error here, just the cue to ask the user manager.
    // Only when that has no user either does this function throw.
    try {
        return dbServerManager->user()->supabaseId;
    } catch (const std::exception &) {
    }
    const std::shared_ptr<User> user = dbUserManager->state();
    if (!user)
        throw StateError(QStringLiteral("folder panel without a signed-in user"));
    return user->supabaseId;
}

} // namespace

FolderPanel::FolderPanel(std::shared_ptr<Server> server, QWidget *parent) : QWidget(parent), m_server(std::move(server))
{
    setObjectName(QStringLiteral("folderPanel"));
    // A missing user id must not stop the panel from being built: the failure is logged,
    // m_userInPath stays empty, and the paths below are made from it as it is.
    try {
        m_userInPath = FolderShortcuts::userInPath(signedInUserId());
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on FolderPanel"), e);
    }
    m_myFolderPath = FolderShortcuts::myFolderPath(m_userInPath);
    m_backupFolderPath = FolderShortcuts::backupFolderPath(m_userInPath);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(4);
    const auto shortcuts = FolderShortcuts::forServer(*m_server, m_userInPath, FolderShortcuts::nativeHostSource());
    for (int i = 0; i < shortcuts.size(); ++i) {
        // The callback may run after the panel has gone, so it holds a guarded pointer. The index
        // is copied, giving each item its own number.
        QPointer<FolderPanel> self(this);
        auto *item = new FolderItem(shortcuts[i].icon, QString(), QString(), [self, i] {
            if (self)
                startDetached(self->openFolder(i));
        });
        item->setObjectName(QStringLiteral("folderItem%1").arg(i));
        m_items << item;
        row->addWidget(item, 1);
    }
    // The shortcuts are captured by copy because the local list ends with the constructor, while
    // titles are set again on later locale changes.
    onLocaleChange(this, [this, shortcuts] {
        for (int i = 0; i < m_items.size(); ++i)
            m_items[i]->setTitle(localized(shortcuts[i].labelKey));
    });

    // One timer per panel; every StartupDoneEvent reads the sizes and starts the minute anew.
    m_refresh.setInterval(durations.folderSizes);
    // Only connected here: the timer first starts in the event handler below, so the panel itself
    // asks for no sizes before that event.
    connect(&m_refresh, &QTimer::timeout, this, &FolderPanel::retrieveAllFoldersSize);
    eventBus->on<StartupDoneEvent>(this, [this](const StartupDoneEvent &) {
        retrieveAllFoldersSize();
        // Starting a running timer restarts its interval, so a timed read doesn't follow right
        // behind this one.
        m_refresh.start(durations.folderSizes);
    });
}

void FolderPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(AsTheme::light().panelEdge, 1));
    p.setBrush(Qt::white);
    // The half-pixel inset centres the one-pixel outline on whole pixels, keeping it sharp and
    // inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

QString FolderPanel::publicFolderPath()
{
    return FolderShortcuts::publicFolderPath();
}

// An index out of range gives a null string, so callers need not check how many items exist.
QString FolderPanel::sizeText(int item) const
{
    return item >= 0 && item < m_items.size() ? m_items[item]->subtitle() : QString();
}

void FolderPanel::retrieveAllFoldersSize()
{
    // Asked in this order: mine, shared, backups.
    startDetached(fillSize(0, m_myFolderPath));
    // Shared is item 2 and backups item 1, so the asking order differs from the display order;
    // number and path must stay paired.
    startDetached(fillSize(2, publicFolderPath()));
    startDetached(fillSize(1, m_backupFolderPath));
}

// The path is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<> FolderPanel::fillSize(int item, QString path)
{
    QPointer<FolderPanel> self(this);
    QCoro::Task<QString> asked = retrieveSingleFolderSize(path);
    QString text;
    try {
        text = co_await std::move(asked);
    } catch (const std::exception &e) {
        // An unreachable portal or a sign-out under way: the size shown stays.
        logger->d(QStringLiteral("err on a folder size"), e);
        co_return;
    }
    // The panel may have been deleted during the wait, so the guard comes before any use of its
    // items.
    if (self && item < self->m_items.size())
        self->m_items[item]->setSubtitle(text);
}

QCoro::Task<QString> FolderPanel::retrieveSingleFolderSize(QString path)
{
    return appServices->folderSizes().sizeText(m_server, std::move(path));
}

QCoro::Task<> FolderPanel::openFolder(int item)
{
    // The account loader gets its own share of the server, so it doesn't depend on the panel still
    // existing.
    const std::shared_ptr<Server> server = m_server;
    FolderOpener::AccountLoader account = [server]() { return localStore->load(server->localAcct); };
    QPointer<FolderPanel> self(this);
    FolderOpener::OutcomeHandler onOutcome = [self](const FolderOpener::Outcome &outcome) {
        // Mounted, but nothing could show it: say where it is.
        if (self && outcome.kind == FolderOpener::Outcome::Kind::openerMissing)
            MountedFolderNotice::show(self->window(), outcome.point);
    };
    QCoro::Task<bool> opened = FolderOpener::openShortcut(server, m_userInPath, item, account, onOutcome);
    // No member is used after this wait, so the panel may go away while the folder is being
    // opened.
    co_await std::move(opened);
}

} // namespace varnok::ui
