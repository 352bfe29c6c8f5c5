// A client stand-in for the orphan test: starts an overlay agent and an sshfs
// mount the way the client does, says their pids and the mount folder, and
// then waits to be killed.
// orphan_probe <control url> <key> <ssh port> <user> <password> <data folder>

#include "globals.h"
#include "platform/linux_drive_mapper.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>

using namespace varnok;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 7) {
        std::fprintf(stderr, "usage: orphan_probe <control url> <key> <ssh port> <user> <password> <data folder>\n");
        return 2;
    }
    Settings s = Settings::defaults();
    s.coordinationControlUrl = QUrl(args[1]);
    s.assetBundleDir = QStringLiteral(VARNOK_ASSET_BUNDLE_DIR);
    settings.set(s);
    logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{},
                                        std::make_unique<AutoLoggerOutput>(QMap<QString, QString>{}, LogStoreConfig{})));

    TsService overlay(*settings);
    const QList<int> ports = blockOn(TsService::getXUnusedPorts(1));
    startDetached(overlay.startTs(args[2], QString::number(ports.value(0)), args[3], QStringLiteral("127.0.0.1")));
    QDeadlineTimer deadline(15000);
    while (overlay.runningAgents().isEmpty() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (overlay.runningAgents().isEmpty()) {
        std::fprintf(stderr, "the agent did not start\n");
        return 1;
    }
    std::printf("agent %lld\n", static_cast<long long>(overlay.runningAgents().first()));
    std::fflush(stdout);

    LinuxDriveMapper::Options options;
    options.dataDirectory = args[6];
    LinuxDriveMapper drives(options);
    const auto point = blockOn(drives.getAvailableMountPoint(QStringLiteral("probe")));
    try {
        blockOn(drives.mountPathAtPoint(QStringLiteral("\\\\sshfs\\%1@127.0.0.1!%2").arg(args[4], args[3]), point.value_or(QString()),
                                        args[5], args[4]));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mount failed: %s\n", e.what());
        return 1;
    }
    std::printf("mounted %s\n", qPrintable(point.value_or(QString())));
    std::fflush(stdout);
    return app.exec();
}
