/*
 * Supplies default client settings and writes a settings object to an INI file. The defaults leave
 * all the URLs empty, so a caller has to fill them in before saving, or they are written as empty
 * strings.
 */
#include "client_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace devstack {

// The adjacent literals join into one string; the dots ending the first two separate the token's
// three parts.
const char *const builtInAnonKey =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJ2YXJub2stZGV2c3RhY2siLCJyZWYiOiJsb2NhbGRldnMiLCJyb2xlIjoiYW5vbiIsImlhdCI6MTcwMDAwMDAwMCwiZXhwIjo0ODU1NjczNjAwfQ."
    "cEUX8Tc_vaGX0lnBVCFLcUwoVE1FMyUvn6tBc-B0zsk";

ClientSettings ClientSettings::defaults()
{
    ClientSettings s;
    s.backendAnonKey = QString::fromLatin1(builtInAnonKey);
    s.logStoreUser = QStringLiteral("varnok");
    s.logStorePassword = QStringLiteral("devstack-log-secret");
    s.serverAccountMailDomain = QStringLiteral("varnok.test");
    s.assetBundleDir = QStringLiteral("varnok_assets");
    return s;
}

bool ClientSettings::save(const QString &path) const
{
    // Creates missing parent directories; a relative path is resolved against the current
    // directory.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    // Keys that are already in the file but not set here survive, since QSettings merges its
    // changes into it.
    ini.setValue(QStringLiteral("backendBaseUrl"), backendBaseUrl.toString());
    ini.setValue(QStringLiteral("backendAnonKey"), backendAnonKey);
    ini.setValue(QStringLiteral("logStoreBaseUrl"), logStoreBaseUrl.toString());
    ini.setValue(QStringLiteral("logStoreUser"), logStoreUser);
    ini.setValue(QStringLiteral("logStorePassword"), logStorePassword);
    ini.setValue(QStringLiteral("coordinationApiUrl"), coordinationApiUrl.toString());
    ini.setValue(QStringLiteral("coordinationControlUrl"), coordinationControlUrl.toString());
    ini.setValue(QStringLiteral("serverAccountMailDomain"), serverAccountMailDomain);
    ini.setValue(QStringLiteral("internetProbeUrl"), internetProbeUrl.toString());
    ini.setValue(QStringLiteral("homepageUrl"), homepageUrl.toString());
    ini.setValue(QStringLiteral("feedbackForumUrl"), feedbackForumUrl.toString());
    ini.setValue(QStringLiteral("clientDownloadUrl"), clientDownloadUrl.toString());
    ini.setValue(QStringLiteral("assetBundleDir"), assetBundleDir);
    // Writes now, so that the status below covers the write itself and not just the calls above.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace devstack
