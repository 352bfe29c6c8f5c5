/*
 * Builds the program's settings in layers and writes them back to an INI file. Loading starts from
 * the built-in defaults and lets the file replace single values, so a partial file is enough.
 * Saving writes every field under the same key that loading reads. A new setting therefore needs a
 * default, a line in load and a line in save, with the key spelled alike in both.
 */
#include "utilities/settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace varnok {

// The devstack's anonymous key (HS256 with the devstack's default JWT secret):
// it grants nothing but the anonymous role there.
const char *const devstackAnonKey =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9."
    "eyJpc3MiOiJ2YXJub2stZGV2c3RhY2siLCJyZWYiOiJsb2NhbGRldnMiLCJyb2xlIjoiYW5vbiIsImlhdCI6MTcwMDAwMDAwMCwiZXhwIjo0ODU1NjczNjAwfQ."
    "cEUX8Tc_vaGX0lnBVCFLcUwoVE1FMyUvn6tBc-B0zsk";

Settings Settings::defaults()
{
    Settings s;
    s.backendBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:54321"));
    s.backendAnonKey = QString::fromLatin1(devstackAnonKey);
    s.logStoreBaseUrl = QUrl(QStringLiteral("http://127.0.0.1:54321"));
    s.logStoreUser = QStringLiteral("varnok");
    s.logStorePassword = QStringLiteral("devstack-log-secret");
    s.coordinationApiUrl = QUrl(QStringLiteral("http://127.0.0.2:8000"));
    s.coordinationControlUrl = QUrl(QStringLiteral("http://127.0.0.2:8080"));
    s.serverAccountMailDomain = QStringLiteral("varnok.test");
    s.internetProbeUrl = QUrl(QStringLiteral("http://127.0.0.1:54321/favicon.ico"));
    s.homepageUrl = QUrl(QStringLiteral("http://127.0.0.1:54321/"));
    s.feedbackForumUrl = QUrl(QStringLiteral("http://127.0.0.1:54321/forum"));
    s.clientDownloadUrl = QUrl(QStringLiteral("http://127.0.0.1:54321/download"));
    s.assetBundleDir = QStringLiteral("varnok_assets");
    return s;
}

// A variable that is set but empty counts as unset, so the path falls back to the config folder.
QString Settings::defaultPath()
{
    const QString fromEnv = qEnvironmentVariable("VARNOK_CONFIG");
    if (!fromEnv.isEmpty())
        return fromEnv;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("settings.ini"));
}

Settings Settings::load(const QString &path)
{
    Settings s = defaults();
    if (!QFileInfo::exists(path))
        return s;
    QSettings ini(path, QSettings::IniFormat);
    // An empty or absent address keeps the default: "homepageUrl=" in the file changes nothing.
    auto url = [&](const char *key, QUrl &target) {
        const QString v = ini.value(QLatin1String(key)).toString();
        if (!v.isEmpty())
            target = QUrl(v);
    };
    // Unlike an address, a text may be emptied on purpose. Presence of the key decides, so
    // "logStoreUser=" replaces the default with an empty string, while leaving the line out keeps
    // it.
    auto text = [&](const char *key, QString &target) {
        if (ini.contains(QLatin1String(key)))
            target = ini.value(QLatin1String(key)).toString();
    };
    url("backendBaseUrl", s.backendBaseUrl);
    text("backendAnonKey", s.backendAnonKey);
    url("logStoreBaseUrl", s.logStoreBaseUrl);
    text("logStoreUser", s.logStoreUser);
    text("logStorePassword", s.logStorePassword);
    url("coordinationApiUrl", s.coordinationApiUrl);
    url("coordinationControlUrl", s.coordinationControlUrl);
    text("serverAccountMailDomain", s.serverAccountMailDomain);
    url("internetProbeUrl", s.internetProbeUrl);
    url("homepageUrl", s.homepageUrl);
    url("feedbackForumUrl", s.feedbackForumUrl);
    url("clientDownloadUrl", s.clientDownloadUrl);
    text("assetBundleDir", s.assetBundleDir);
    return s;
}

// Stores the defaults along with changed values, so after a save the file's texts and non-empty
// addresses take precedence over built-in defaults that change later. Keys in the file that are
// not listed here stay as they are.
bool Settings::save(const QString &path) const
{
    // QSettings needs a folder it can write to, and on a first run the config folder may not exist
    // yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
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
    // QSettings holds changes in memory and would otherwise write them later. Forcing the write
    // here lets the status below tell whether the file was really written.
    ini.sync();
    return ini.status() == QSettings::NoError;
}

} // namespace varnok
