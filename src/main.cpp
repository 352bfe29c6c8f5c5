#include "app/assets.h"
#include "app/main_window.h"
#include "app/my_app.h"
#include "app/ui_globals.h"
#include "app/varnok_application.h"
#include "app/window_cleanup_listener.h"
#include "globals.h"
#include "package_info.h"
#include "platform/linux_platform.h"
#include "platform/platform.h"
#include "startup/global_init.h"
#include "startup/instance_channel.h"
#include "startup/signal_watcher.h"
#include "startup/single_instance_guard.h"
#include "startup/uptime_logger.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QCoroTask>

#include <cstdio>
#include <functional>
#include <utility>

using namespace varnok;
using namespace varnok::ui;

namespace {

// Platform facilities set up one by one; one that fails is reported and the next still runs.
void registerPlugins(QApplication &app)
{
    const std::pair<const char *, std::function<void()>> plugins[] = {
        {"device_info", [] {}},
        {"file_picker", [] {}},
        {"file_selector", [] {}},
        {"image_picker", [] {}},
        {"package_info", [&app] {
             const PackageInfo info = PackageInfo::current();
             app.setApplicationName(info.appName);
             app.setApplicationVersion(info.version);
         }},
        {"path_provider", [] {}},
        {"shared_preferences", [] {}},
        {"url_launcher", [] {}},
        {"wakelock", [] {}},
    };
    for (const auto &[name, init] : plugins) {
        try {
            init();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s plugin failed to register: %s\n", name, e.what());
        } catch (...) {
            std::fprintf(stderr, "%s plugin failed to register: unknown error\n", name);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // 1. the toolkit
    VarnokApplication app(argc, argv);
    app.setOrganizationName(QStringLiteral("varnok"));
    registerPlugins(app);
    settings.set(Settings::loadDefault());
    platform.set(Platform::makeNative());

    // 2. one instance per user
    SingleInstanceGuard guard(*platform, platform->instanceDirectory());
    if (blockOn(guard.isAnotherInstanceRunning())) {
        blockOn(platform->bringExistingInstanceToFront());
        return 0;
    }
    // 3.
    guard.createLockFile();
    InstanceChannel channel;
    if (platform->name() == QLatin1String("linux"))
        channel.listen(LinuxPlatform::instanceSocketName(platform->instanceDirectory()));

    // 4. global services; a failure here ends the start
    blockOn(globalInit());

    // 6. the window
    MainWindow window;
    window.prepareAndShow();
    QObject::connect(&channel, &InstanceChannel::raiseRequested, &window, [&window] {
        window.bringToFront();
        logger->i(QStringLiteral("window raised for a second start"));
    });

    // 7. clean-up handlers
    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::terminationRequested, &app, [&guard, &app](int) {
        guard.cleanupLockFile();
        app.exit(0);
    });
    WindowCleanupListener cleanup(guard);
    QObject::connect(&window, &MainWindow::closing, &cleanup, &WindowCleanupListener::onWindowClose);
    QObject::connect(&window, &MainWindow::closing, &*windowEvents, &WindowEvents::closing);

    // 8. the locales (assets/locales beside the executable)
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));

    // 9, 10.
    logger->i(QStringLiteral("varnok_desk started"));
    UptimeLogger uptime(*appStartAt);
    uptime.start();

    // 11. the running application, under the guard of VarnokApplication::notify
    window.setCentralWidget(new MyApp(QStringLiteral("/login")));
    const int code = app.exec();
    // The last lines (the clean-up among them) still reach the log store.
    logger->output()->drain(std::chrono::milliseconds(1500));
    return code;
}
