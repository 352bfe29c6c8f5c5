/*
 * Builds, loads and saves the settings that outlive one run: the secret, the logins and the mail
 * domain. Address, port, folders and flags never reach the file. Call defaults() before readIni(),
 * which only overlays what it finds.
 */
#include "devstack_options.h"

#include "demo_data.h"
#include "client_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace devstack {

DevstackOptions DevstackOptions::defaults()
{
    // The log store login and mail domain come from the client's own defaults, so both sides agree
    // without any file.
    const ClientSettings client = ClientSettings::defaults();
    DevstackOptions o;
    o.jwtSecret = QString::fromLatin1(defaultDevstackJwtSecret);
    o.demoPassword = QString::fromLatin1(demo::defaultUserPassword);
    o.logStoreUser = client.logStoreUser;
    o.logStorePassword = client.logStorePassword;
    o.mailDomain = client.serverAccountMailDomain;
    return o;
}

void DevstackOptions::readIni(const QString &path)
{
    QSettings ini(path, QSettings::IniFormat);
    // An empty value counts as missing: "mailDomain=" in the file leaves the earlier value in
    // place.
    auto text = [&](const char *key, QString &target) {
        const QString value = ini.value(QLatin1String(key)).toString();
        if (!value.isEmpty())
            target = value;
    };
    text("jwtSecret", jwtSecret);
    text("demoPassword", demoPassword);
    text("logStoreUser", logStoreUser);
    text("logStorePassword", logStorePassword);
    text("mailDomain", mailDomain);
}

bool DevstackOptions::writeIni(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("jwtSecret"), jwtSecret);
    ini.setValue(QStringLiteral("demoPassword"), demoPassword);
    ini.setValue(QStringLiteral("logStoreUser"), logStoreUser);
    ini.setValue(QStringLiteral("logStorePassword"), logStorePassword);
    ini.setValue(QStringLiteral("mailDomain"), mailDomain);
    // setValue() only buffers, so status() could not report a failed write before sync().
    ini.sync();
    return ini.status() == QSettings::NoError;
}

QString DevstackOptions::settingsPath() const
{
    if (!configOut.isEmpty())
        return configOut;
    return QDir(stateDir).filePath(QStringLiteral("client-settings.ini"));
}

} // namespace devstack
