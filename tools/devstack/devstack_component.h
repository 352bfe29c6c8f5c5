#pragma once

#include <QJsonObject>
#include <QString>

namespace devstack {

class Devstack;
struct ClientSettings;

// A peer the devstack runs besides its backend: simulated home servers, the
// coordination server. Components start in the order they were added, once
// the main listener is up and the backend data is ready, and stop in reverse.
class DevstackComponent {
public:
    virtual ~DevstackComponent() = default;

    virtual QString name() const = 0;
    // False with a reason ends the devstack's start.
    virtual bool start(Devstack &devstack, QString *error) = 0;
    virtual void stop() {}
    // Restores the component's demo state (control reset and --reset).
    virtual void reset() {}
    // Puts the component's addresses into the client settings before they are written.
    virtual void contributeSettings(ClientSettings &settings) const {}
    // Shown by GET /__control/info under the component's name.
    virtual QJsonObject describe() const { return {}; }
};

} // namespace devstack
