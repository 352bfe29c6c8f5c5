#pragma once

namespace devstack {

class Devstack;

// The built-in routes of "/__control/": logs, mail, requests, faults, reset, info.
class ControlApi {
public:
    explicit ControlApi(Devstack &devstack);

private:
    Devstack &m_devstack;
};

} // namespace devstack
