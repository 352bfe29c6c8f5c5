#pragma once

#include "control/fault_injector.h"
#include "control/request_log.h"
#include "devstack_component.h"
#include "devstack_options.h"
#include "http/mini_http_server.h"
#include "client_settings.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

namespace devstack {

class Backend;
class ControlApi;
class LogStore;

// The local stand-in for every outside peer of the client, on loopback: one
// listener serves the backend ("/auth/v1", "/rest/v1", "/storage/v1"), the log
// store, the internet probe and the control API ("/__control/"). Simulated
// home servers and the coordination server plug in as components.
class Devstack : public QObject {
    Q_OBJECT
public:
    using RouteHandler = std::function<void(const HttpServerRequest &, HttpResponder)>;
    using CredentialsClassifier = std::function<PresentedCredentials(const HttpServerRequest &)>;

    explicit Devstack(DevstackOptions options, QObject *parent = nullptr);
    ~Devstack() override;

    // --- Extension, before start() ---
    void addComponent(std::unique_ptr<DevstackComponent> component);
    template <typename T>
    T *component() const
    {
        for (const auto &c : m_components)
            if (auto *typed = dynamic_cast<T *>(c.get()))
                return typed;
        return nullptr;
    }
    // Serves "/__control/<prefix>..." (loopback peers only); the longest prefix wins.
    void addControlRoute(const QString &prefix, RouteHandler handler);
    // Serves "<prefix>..." on the main listener, after the built-in routes.
    void addRoute(const QString &prefix, RouteHandler handler);
    // Wraps a component listener's handler so its requests show in the request
    // log and obey injected faults; `classify` says which credentials came
    // (default: the backend's view of apikey and bearer).
    MiniHttpServer::Handler instrument(RouteHandler handler, CredentialsClassifier classify = {});

    // --- Life ---
    bool start(QString *error = nullptr);
    void stop();
    bool isRunning() const { return m_running; }
    // Demo data back, faults, logs, mail and request log cleared, then every
    // component's reset() and resetDone().
    void reset();

    // --- What it runs ---
    const DevstackOptions &options() const { return m_options; }
    QHostAddress address() const;
    quint16 port() const;
    QUrl baseUrl() const;
    QString stateDir() const { return m_options.stateDir; }
    QString settingsPath() const { return m_options.settingsPath(); }
    // The client settings it wrote: every address points at the devstack.
    const ClientSettings &clientSettings() const { return m_clientSettings; }
    QString anonKey() const;
    // Bypasses row security, as the real service role key does; for tests only.
    QString serviceRoleKey() const;

    Backend &backend() { return *m_backend; }
    LogStore &logStore() { return *m_logStore; }
    RequestLog &requestLog() { return m_requestLog; }
    FaultInjector &faults() { return m_faults; }
    QJsonObject describe() const;

signals:
    void started();
    void resetDone();
    void stopped();

private:
    void route(const HttpServerRequest &request, HttpResponder responder);
    void routeControl(const HttpServerRequest &request, HttpResponder responder);
    void applyFault(const Fault &fault, const HttpServerRequest &request, HttpResponder responder, const RouteHandler &handler);
    bool writeClientSettings(QString *error);

    DevstackOptions m_options;
    bool m_running = false;
    std::unique_ptr<MiniHttpServer> m_server;
    std::unique_ptr<Backend> m_backend;
    std::unique_ptr<LogStore> m_logStore;
    std::unique_ptr<ControlApi> m_controlApi;
    std::vector<std::unique_ptr<DevstackComponent>> m_components;
    size_t m_startedComponents = 0;
    QList<QPair<QString, RouteHandler>> m_controlRoutes;
    QList<QPair<QString, RouteHandler>> m_routes;
    RequestLog m_requestLog;
    FaultInjector m_faults;
    ClientSettings m_clientSettings;
};

} // namespace devstack
