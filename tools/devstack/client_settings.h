#pragma once

#include <QString>
#include <QUrl>

namespace devstack {

// The settings file a client reads to talk to this devstack. Written by the
// devstack in the client's INI format; the devstack never reads the client's
// own code for it, so a key the client misnames shows up as a failing test.
struct ClientSettings {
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
    QString assetBundleDir;

    // The devstack's own defaults: log-store account, mail domain, asset folder.
    static ClientSettings defaults();
    bool save(const QString &path) const;
};

// The backend's anonymous key with the default JWT secret (HS256): it grants
// nothing but the anonymous role. Clients built for the devstack carry the
// same text as their default setting.
extern const char *const builtInAnonKey;

} // namespace devstack
