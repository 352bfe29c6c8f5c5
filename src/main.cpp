#include "app/as_theme.h"
#include "app/assets.h"
#include "app/startup_failure_box.h"
#include "app/main_window.h"
#include "app/my_app.h"
#include "app/server_notices.h"
#include "app/tray_menu.h"
#include "app/ui_globals.h"
#include "app/varnok_application.h"
#include "app/window_cleanup_listener.h"
#include "app_services.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "services/events.h"
#include "package_info.h"
#include "platform/linux_platform.h"
#include "platform/platform.h"
#include "services/media/mpv_library.h"
#include "session_lifecycle.h"
#include "startup/command_line.h"
#include "startup/global_init.h"
#include "startup/instance_channel.h"
#include "startup/signal_watcher.h"
#include "startup/single_instance_guard.h"
#include "startup/startup_failure.h"
#include "startup/uptime_logger.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"
#include "utilities/worker_pool.h"

#include <QCoroTask>
#include <QIcon>

#include <cstdio>
#include <memory>

using namespace varnok;
using namespace varnok::ui;


int main(int argc, char **argv)
{
    // --version and --help answer before the toolkit starts: no display, no file.
    const CommandLine commandLine = CommandLine::parse(argc, argv);
    if (const QString answer = commandLine.earlyAnswer(); !answer.isEmpty()) {
        std::fputs(answer.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    // 1. the toolkit
    VarnokApplication app(argc, argv);
    keepGlobalPoolForPainting();
    app.setOrganizationName(QStringLiteral("varnok"));
    const PackageInfo package = PackageInfo::current();
    app.setApplicationName(package.appName);
    app.setApplicationVersion(package.version);
    // Ties the windows to the installed desktop entry (its icon and name in the shell).
    app.setDesktopFileName(QStringLiteral("varnok_desk"));
    settings.set(Settings::loadDefault());
    platform.set(Platform::makeNative());

    // 2. one instance per user
    SingleInstanceGuard guard(*platform, platform->instanceDirectory());
    if (blockOn(guard.isAnotherInstanceRunning())) {
        blockOn(platform->bringExistingInstanceToFront(guard.runningPid()));
        return 0;
    }
    // 3.
    guard.createLockFile();
    AsTheme::startRegisteringFonts();
    InstanceChannel channel;
#ifdef Q_OS_UNIX
    // Windows raises the first window through its own path (bringExistingInstanceToFront).
    if (platform->name() == QLatin1String("linux"))
        channel.listen(LinuxPlatform::instanceSocketName(platform->instanceDirectory()));
#endif

    // 4. global services, 5. the state holders and their services in their
    // order, and the asset bundle; a failure here is told and ends the start.
    std::unique_ptr<AppServices> services;
    try {
        blockOn(globalInit());
        // the video player's one-time initialisation: the process side only,
        // libmpv itself is loaded when the first video opens
        MpvLibrary::prepareProcess();
        services = AppServices::fromGlobals();
        Assets::requireBundle();
        QIcon icon(Assets::path(QStringLiteral("app/app_icon.png")));
        icon.addFile(Assets::path(QStringLiteral("app/app_icon@2x.png")));
        app.setWindowIcon(icon);
    } catch (const StartupFailure &failure) {
        reportStartupFailure(failure.describe());
        guard.cleanupLockFile();
        return 1;
    } catch (const std::exception &e) {
        reportStartupFailure(QString::fromUtf8(e.what()));
        guard.cleanupLockFile();
        return 1;
    }

    // 6. the window
    MainWindow window;
    window.prepareAndShow();
    QObject::connect(&channel, &InstanceChannel::raiseRequested, &window, [&window] {
        window.bringToFront();
        logger->i(QStringLiteral("window raised for a second start"));
    });

    // 7. clean-up handlers
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&guard, &app, &services](int) {
        guard.cleanupLockFile();
        services->session().teardown();
        app.exit(0);
    });
    WindowCleanupListener cleanup(guard);
    QObject::connect(&window, &MainWindow::closing, &cleanup, &WindowCleanupListener::onWindowClose);
    // Whatever page shows: tunnels, drives and channels end with the window.
    QObject::connect(&window, &MainWindow::closing, &services->session(), &SessionLifecycle::teardown);
    QObject::connect(&window, &MainWindow::closing, &*windowEvents, &WindowEvents::closing);

    // 8. the locales (assets/locales beside the executable)
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));

    // The tray: its menu, and notices of the servers while the window is not looked at.
    TrayMenu trayMenu(*trayNotifier, TrayMenu::Actions{
        [&window] { window.bringToFront(); },
        [&window, &services] {
            window.bringToFront();
            // MyApp follows the session to the login page.
            services->session().signOut();
        },
        [&window] { window.close(); },
        [&services] { return services->session().currentUser().has_value(); }});
    ServerNotices serverNotices(services->servers(), *eventBus, *trayNotifier, [&window] { return window.isActiveWindow(); });

    // 9, 10.
    logger->i(QStringLiteral("varnok_desk started"));
    UptimeLogger uptime(*appStartAt);
    uptime.start();

    // 11. the running application, under the guard of VarnokApplication::notify
    auto *frame = new MyApp(QStringLiteral("/login"));
    frame->openAfterSignIn(commandLine.openRoute, commandLine.routeExtra);
    window.setCentralWidget(frame);
    const int code = app.exec();
    // The last lines (the clean-up among them) still reach the log store.
    logger->output()->drain(std::chrono::milliseconds(1500));
    return code;
}
