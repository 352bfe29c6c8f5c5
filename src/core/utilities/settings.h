#pragma once

#include <QString>
#include <QUrl>

namespace varnok {

// Every setting the program names, read from one INI file: the path in
// VARNOK_CONFIG, else "settings.ini" in the app's config folder. Built-in
// defaults point at the local devstack on loopback.
struct Settings {
    QUrl backendBaseUrl;
    QString backendAnonKey;
    QUrl logStoreBaseUrl;
    QString logStoreUser;
    QString logStorePassword;
    QUrl coordinationApiUrl;
    QUrl coordinationControlUrl;
    QString serverAccountMailDomain;
    QUrl internetProbeUrl;
    QUrl homepageUrl;
    QUrl feedbackForumUrl;
    QUrl clientDownloadUrl;
    QString assetBundleDir; // the asset bundle folder under "data" beside the executable

    static Settings defaults();
    // Reads the file over the defaults; a missing file gives the defaults.
    static Settings load(const QString &path);
    static QString defaultPath();
    static Settings loadDefault() { return load(defaultPath()); }
    bool save(const QString &path) const;
};

// The anonymous key of the local devstack's backend (a JWT of 203 characters).
extern const char *const devstackAnonKey;

} // namespace varnok
