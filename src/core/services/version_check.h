#pragma once

#include "package_info.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace varnok {

class SupabaseClient;

// The newest Windows client the backend lists ("desktop" rows), against the
// running version and build.
class VersionCheck {
public:
    VersionCheck(SupabaseClient &backend, PackageInfo running) : m_backend(backend), m_running(std::move(running)) {}

    struct Latest {
        QString version; // version "+" build, as compared
        QString downloadUrl;
    };
    // The newest row when its version text differs in any way from the
    // running one (an older one counts too); none when equal or no row.
    // Throws on failure.
    QCoro::Task<std::optional<Latest>> newerVersion();
    QString runningVersion() const;

private:
    SupabaseClient &m_backend;
    PackageInfo m_running;
};

} // namespace varnok
