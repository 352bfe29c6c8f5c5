/*
 * Sets up a simulated home server on loopback, stores a user, account and server record that match
 * it, and drives the real file page against it. SetUp starts the server, openPage then brings up
 * the app at a folder, and the row and menu helpers work on the listing that page shows. Test
 * files are put straight into the server's tree on disk and checked there, so what the page claims
 * can be compared with what really happened.
 */
#include "file_browser_fixture.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "components/path_item_list_view.h"
#include "components/path_item_model.h"
#include "durations.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "services/backend/auth_user.h"
#include "pages/file_sys_page.h"
#include "platform/platform.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include "fixtures/test_namespaces.h"

void FileBrowserTest::SetUp()
{
    UiTest::SetUp();
    // The search test pauses 150 ms between keys and counts on that being shorter than this wait;
    // keep the two in step.
    durations.searchDebounce = std::chrono::milliseconds(300);
    durations.searchEmptyExit = std::chrono::milliseconds(600);
    durations.transferRedraw = std::chrono::milliseconds(100);
    durations.uploadButtonBack = std::chrono::milliseconds(100);
    auto files = std::make_unique<RecordingOpener>();
    files->downloads = localDir.path() + QStringLiteral("/Downloads");
    // The platform takes ownership on the next line; this plain pointer just lets tests read what
    // was opened.
    opener = files.get();
    platform->setFiles(std::move(files));
    startServer();
}

void FileBrowserTest::TearDown()
{
    // The app side is taken down while the peer still exists, and the opener pointer is cleared
    // afterwards because its owner may be gone.
    UiTest::TearDown();
    opener = nullptr;
    server.reset();
    peer.reset();
}

// Returns the server record the manager selected, or null if the peer did not start. Failures are
// recorded with ADD_FAILURE and EXPECT, since gtest's fatal macros work only in functions
// returning void.
std::shared_ptr<Server> FileBrowserTest::startServer()
{
    HomeServerConfig config;
    config.id = QStringLiteral("peer-1");
    config.hostname = QStringLiteral("varnok-home");
    // Port 0 lets the system pick a free one, so the real numbers can be read from the peer only
    // after start().
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshEnabled = false;
    config.seedDemoContent = false;
    // The last value is the folder name that home() returns under /home; change both together.
    config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), QStringLiteral("admin"), QStringLiteral("0a1b2c3d")}};
    config.stateDir = peerDir.path();
    config.statusIntervalMs = 60'000;
    peer = std::make_unique<HomeServer>(config);
    Devstack *d = devstack.get();
    // Set before start() so that the first request already passes through the devstack, which
    // addPeerFault relies on.
    peer->setInstrument([d](MiniHttpServer::Handler handler) { return d->instrument(std::move(handler)); });
    if (!peer->start()) {
        ADD_FAILURE() << peer->errorString().toStdString();
        return nullptr;
    }
    // The same id is used for the AuthUser below; the two must agree for this stored user to be
    // the one loaded.
    auto user = std::make_shared<User>(QStringLiteral("0a1b-2c3d"));
    user->displayName = QStringLiteral("demo");
    auto record = std::make_shared<Server>();
    record->supabaseId = QStringLiteral("0b6f-0011");
    record->name = QStringLiteral("varnok-home");
    auto acct = std::make_shared<LocalAcct>();
    acct->username = QStringLiteral("demo");
    acct->password = QStringLiteral("demo-pass");
    acct->role = LocalRole::admin;
    acct->server.set(record);
    user->localAccts.add(acct);
    localStore->writeTxn([&] { localStore->put(user); });
    dbServerManager.get();
    dbUserManager->userLocallyLoad(AuthUser{QStringLiteral("0a1b-2c3d"), demoEmail, QStringLiteral("2024-01-01T00:00:00Z")});
    eventBus->fire(UserLocallyLoadedEvent{user});
    EXPECT_TRUE(waitUntil([] { return dbServerManager->serversLoaded(); }));
    // Taken from the manager instead of using the record built above, so the address and token set
    // below land on the object the app works with.
    server = dbServerManager->selectedServer();
    if (server) {
        server->online = true;
        server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
        server->portalWs = QStringLiteral("127.0.0.1:%1").arg(peer->wsPort());
        server->portalHttpToken = peer->tokens().issue(QStringLiteral("demo"));
    }
    return server;
}

// Call after startServer has succeeded. The address and a fresh token are set before the app
// opens, because the page lists the folder right away. The result can be null, so tests check it
// before going on.
FileSysPage *FileBrowserTest::openPage(const QString &folder, QSize size)
{
    // The background chain may have replaced the record or its address meanwhile.
    if (dbServerManager->selectedServer())
        server = dbServerManager->selectedServer();
    server->online = true;
    server->portalHttpToken = peer->tokens().issue(QStringLiteral("demo"));
    server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
    server->portalWs = QStringLiteral("127.0.0.1:%1").arg(peer->wsPort());
    openApp(QStringLiteral("/home"), size);
    app->router()->go(QStringLiteral("/home/file_sys"), folder);
    FileSysPage *shown = waitFor<FileSysPage>(QStringLiteral("fileSysPage"));
    EXPECT_NE(shown, nullptr);
    EXPECT_TRUE(waitListed()) << "page " << (page() != nullptr) << " items " << (page() && page()->dirItems() != nullptr)
                              << " loading " << (page() && page()->isLoading()) << " at " << location().toStdString();
    return shown;
}

// Looked up anew on each call, so a page that was closed or replaced gives null or the new one,
// not a stale pointer.
FileSysPage *FileBrowserTest::page() const
{
    return find<FileSysPage>(QStringLiteral("fileSysPage"));
}

PathItemListView *FileBrowserTest::list() const
{
    return page() ? page()->listView() : nullptr;
}

bool FileBrowserTest::waitListed(std::chrono::milliseconds timeout) const
{
    // The conditions are tested in this order on each poll, as the page, its items and its list
    // view may each not be there yet.
    return waitUntil([this] { return page() && page()->dirItems() && !page()->isLoading() && page()->listView(); }, timeout);
}

QStringList FileBrowserTest::rowNames() const
{
    QStringList names;
    if (page() && page()->dirItems())
        for (const auto &item : *page()->dirItems())
            names.append(item->name.value_or(QString()));
    return names;
}

// Null when the name is not listed, and also when there is no page or listing. With duplicate
// names the first row wins.
std::shared_ptr<PathItem> FileBrowserTest::row(const QString &name) const
{
    if (page() && page()->dirItems())
        for (const auto &item : *page()->dirItems())
            if (item->name == name)
                return item;
    return nullptr;
}

void FileBrowserTest::clickRow(const QString &name)
{
    PathItemListView *view = list();
    ASSERT_NE(view, nullptr);
    // An unlisted name becomes an empty path, which the next line reports as a failure. The ASSERT
    // leaves just this helper; the calling test runs on.
    const int r = view->pathModel()->rowOfPath(row(name) ? row(name)->path.value_or(QString()) : QString());
    ASSERT_GE(r, 0) << name.toStdString();
    const QModelIndex index = view->pathModel()->index(r);
    // A row outside the visible part would have its centre outside the viewport, and the click
    // would miss it.
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
}

QMenu *FileBrowserTest::openMenu(const QString &objectName) const
{
    QMenu *menu = nullptr;
    // Menus are top-level windows, so they are searched for there. The visibility test skips an
    // earlier, hidden menu of the same name; on timeout the result stays null.
    waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *m = qobject_cast<QMenu *>(w); m && m->objectName() == objectName && m->isVisible())
                menu = m;
        return menu != nullptr;
    });
    return menu;
}

void FileBrowserTest::pickFromRowMenu(const QString &name, const QString &entry)
{
    PathItemListView *view = list();
    ASSERT_NE(view, nullptr);
    const auto item = row(name);
    ASSERT_NE(item, nullptr) << name.toStdString();
    const QModelIndex index = view->pathModel()->index(view->pathModel()->rowOfPath(item->path.value_or(QString())));
    view->scrollTo(index);
    const QPoint at = view->visualRect(index).center();
    // Sent to the viewport directly, with the point in both local and global coordinates, as a
    // simulated mouse click would not bring a context-menu event by itself.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &event);
    QMenu *menu = openMenu(QStringLiteral("pathItemMenu"));
    ASSERT_NE(menu, nullptr);
    QAction *action = menu->findChild<QAction *>(entry);
    ASSERT_NE(action, nullptr) << entry.toStdString();
    // Closed before the action runs, as with a real pick, so a sheet or field it opens does not
    // meet an open popup.
    menu->hide();
    action->trigger();
}

void FileBrowserTest::pickFromPageMenu(const QString &entry)
{
    click(find<QWidget>(QStringLiteral("fileSysMenu")));
    QMenu *menu = openMenu(QStringLiteral("fileSysDropdown"));
    ASSERT_NE(menu, nullptr);
    QAction *action = menu->findChild<QAction *>(entry);
    ASSERT_NE(action, nullptr) << entry.toStdString();
    menu->hide();
    action->trigger();
}

void FileBrowserTest::makeFolder(const QString &path)
{
    QDir().mkpath(*peer->tree().resolve(path));
}

// Writes past the HTTP side, so nothing shows up in the request log. The fill is repeated and cut:
// 11 bytes of "just words\n" for size 64 give 66 after six rounds, then 64. It must not be empty
// unless size is 0, or the loop would not end.
void FileBrowserTest::makeFile(const QString &path, qint64 size, const QByteArray &fill)
{
    const QString local = *peer->tree().resolve(path);
    QDir().mkpath(QFileInfo(local).absolutePath());
    QFile file(local);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Exactly 1'000'000 bytes are still written out; above that the fill is not used.
    if (size > 1'000'000) {
        file.resize(size); // sparse: a big file without the bytes
        return;
    }
    QByteArray bytes;
    while (bytes.size() < size)
        bytes += fill;
    file.write(bytes.left(size));
}

void FileBrowserTest::makePicture(const QString &path, QColor color)
{
    const QString local = *peer->tree().resolve(path);
    QDir().mkpath(QFileInfo(local).absolutePath());
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(local, "PNG"));
}

// Asks the disk, not the page, and treats a path the tree cannot resolve as absent.
bool FileBrowserTest::existsOnServer(const QString &path) const
{
    const auto local = peer->tree().resolve(path);
    return local && QFileInfo::exists(*local);
}

void FileBrowserTest::addPeerFault(const QString &prefix, int status, int count, int lateAnswerMs, bool drop)
{
    Fault fault;
    fault.prefix = prefix;
    // Naming the peer's port keeps the fault off other hosts that answer under the same prefix.
    fault.host = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
    fault.status = status;
    fault.lateAnswerMs = lateAnswerMs;
    fault.drop = drop;
    fault.remaining = count;
    devstack->faults().add(fault);
}

void FileBrowserTest::screenshotWithPopup(const QString &name, QWidget *popup) const
{
    if (!app || !popup)
        return;
    // A popup is a window of its own and is not part of the app's grab, so it is painted in. With
    // the app at (100, 100) and the popup at (150, 120) on screen, it lands at (50, 20).
    QPixmap frame = grabSettled(app.get());
    {
        // The inner block ends the painter before the pixmap is saved.
        QPainter painter(&frame);
        painter.drawPixmap(app->mapFromGlobal(popup->mapToGlobal(QPoint(0, 0))), popup->grab());
    }
    const QString folder = QDir(buildDir()).filePath(QStringLiteral("screenshots"));
    QDir().mkpath(folder);
    frame.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}
