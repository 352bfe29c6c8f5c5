#pragma once

namespace devstack {

// The demo world the devstack seeds: one account, four servers (three usable,
// one the user unbound), all in one overlay namespace. The backend records and
// the simulated servers are made from these same values.

namespace demo {

inline constexpr auto userEmail = "demo@varnok.test";
inline constexpr auto userId = "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01";
inline constexpr auto userName = "demo";
// The demo password is a devstack setting with this default; it is printed at start.
inline constexpr auto defaultUserPassword = "varnok-demo-2026";

inline constexpr auto overlayNamespace = "demo-ns";
inline constexpr auto coordinationHost = "127.0.0.2";
inline constexpr int coordinationApiPort = 8000;
inline constexpr int coordinationControlPort = 8080;

struct DemoServer {
    const char *id;           // backend id of the server
    const char *hostname;
    const char *bleMac;
    const char *lanAddress;   // the address in the profile's "lan_info" (eth0), with prefix
    const char *portalHost;   // where the simulated portal really listens; "" = nowhere
    const char *overlayIp;    // "ts_ip4"
    const char *role;         // the account's role
    const char *username;     // the account on the server (portal, websocket, SSH)
    const char *password;
};

// 1: on the LAN, admin. 2: on the LAN, role user. 3: only through the overlay
// (its LAN address answers nothing). 4: unbound by the user; nothing listens.
inline constexpr DemoServer servers[] = {
    {"0b6f1d3e-2a4c-4f7e-9d1b-000000000011", "varnok-home", "02:56:41:00:00:11", "127.0.0.11/8", "127.0.0.11",
     "127.0.0.11", "admin", "demo", "home-pass-11"},
    {"0b6f1d3e-2a4c-4f7e-9d1b-000000000012", "varnok-studio", "02:56:41:00:00:12", "127.0.0.12/8", "127.0.0.12",
     "127.0.0.12", "user", "guest", "studio-pass-12"},
    {"0b6f1d3e-2a4c-4f7e-9d1b-000000000021", "varnok-cabin", "02:56:41:00:00:21", "127.0.0.31/8", "127.0.0.21",
     "127.0.0.21", "admin", "demo", "cabin-pass-21"},
    {"0b6f1d3e-2a4c-4f7e-9d1b-000000000041", "varnok-old", "02:56:41:00:00:41", "127.0.0.41/8", "", "127.0.0.41",
     "admin", "demo", "old-pass-41"},
};

inline constexpr int portalHttpPort = 8000;
inline constexpr int portalWsPort = 8001;
inline constexpr int sshPort = 22;

} // namespace demo

} // namespace devstack
