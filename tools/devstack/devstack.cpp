/*
 * Joins the backend, the log store, the control API and the added components behind one HTTP
 * server. Each request passes through instrument, which logs it and may apply an injected fault,
 * and then through route, which offers it to the parts in a fixed order. start() brings the parts
 * up one after another and ends by writing the client's settings file; stop() takes them down in
 * reverse. m_running and m_startedComponents record how far a start got, so a failed start can be
 * undone by the same stop().
 */
#include "devstack.h"

#include "assets/demo_images.h"
#include "backend/backend.h"
#include "control/control_api.h"
#include "demo_data.h"
#include "log_store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTimer>

namespace devstack {

// Empty texts and a lifetime of zero or less mean "not set" and take the defaults. This has to
// happen first, because the backend and the log store are built from the completed options.
Devstack::Devstack(DevstackOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    const DevstackOptions defaults = DevstackOptions::defaults();
    auto fill = [](QString &value, const QString &fallback) {
        if (value.isEmpty())
            value = fallback;
    };
    fill(m_options.jwtSecret, defaults.jwtSecret);
    fill(m_options.demoPassword, defaults.demoPassword);
    fill(m_options.logStoreUser, defaults.logStoreUser);
    fill(m_options.logStorePassword, defaults.logStorePassword);
    fill(m_options.mailDomain, defaults.mailDomain);
    if (m_options.tokenLifetimeSeconds <= 0)
        m_options.tokenLifetimeSeconds = defaults.tokenLifetimeSeconds;

    m_backend = std::make_unique<Backend>(m_options);
    m_logStore = std::make_unique<LogStore>(m_options.logStoreUser, m_options.logStorePassword);
    m_controlApi = std::make_unique<ControlApi>(*this);
}

Devstack::~Devstack()
{
    stop();
}

// The order of adding is the order of starting. Only start() starts components, so one added while
// the devstack runs waits for the next start.
void Devstack::addComponent(std::unique_ptr<DevstackComponent> component)
{
    m_components.push_back(std::move(component));
}

// Brings different spellings to one form: "coordination", "/coordination" and
// "/__control/coordination" all become "/__control/coordination".
void Devstack::addControlRoute(const QString &prefix, RouteHandler handler)
{
    QString p = prefix;
    while (p.startsWith(QLatin1Char('/')))
        p.remove(0, 1);
    // The 10 characters removed are "__control/"; the leading slash is already gone.
    if (p.startsWith(QLatin1String("__control/")))
        p.remove(0, 10);
    m_controlRoutes.append({QStringLiteral("/__control/") + p, std::move(handler)});
}

// The prefix is kept as given. route() takes the first match in order of adding, so a longer
// prefix must be added before a shorter one that covers it.
void Devstack::addRoute(const QString &prefix, RouteHandler handler)
{
    m_routes.append({prefix, std::move(handler)});
}

QHostAddress Devstack::address() const
{
    return m_server ? m_server->address() : m_options.address;
}

quint16 Devstack::port() const
{
    return m_server ? m_server->port() : 0;
}

QUrl Devstack::baseUrl() const
{
    const QHostAddress a = address();
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    const QString host = a.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("[%1]").arg(a.toString()) : a.toString();
    return QUrl(QStringLiteral("http://%1:%2").arg(host).arg(port()));
}

QString Devstack::anonKey() const
{
    return m_backend->anonKey();
}

QString Devstack::serviceRoleKey() const
{
    return m_backend->serviceRoleKey();
}

// `error` may be null; the reason then goes to a local text. A call while running returns true and
// does nothing.
bool Devstack::start(QString *error)
{
    QString ignored;
    QString &why = error ? *error : ignored;
    if (m_running)
        return true;
    if (m_options.stateDir.isEmpty() || !QDir().mkpath(m_options.stateDir)) {
        why = QStringLiteral("cannot use the state folder \"%1\"").arg(m_options.stateDir);
        return false;
    }
    m_server = std::make_unique<MiniHttpServer>();
    m_server->maxBodySize = 64LL * 1024 * 1024;
    m_server->setHandler(instrument([this](const HttpServerRequest &request, HttpResponder responder) {
        route(request, std::move(responder));
    }));
    // Listening comes before the backend opens, because the backend's base URL needs the port that
    // the listener really has.
    if (!m_server->listen(m_options.address, m_options.port)) {
        why = QStringLiteral("cannot listen on %1:%2").arg(m_options.address.toString()).arg(m_options.port);
        m_server.reset();
        return false;
    }
    m_backend->setBaseUrl(baseUrl());
    const QString dbPath = QDir(m_options.stateDir).filePath(QStringLiteral("backend.sqlite"));
    if (!m_backend->open(dbPath, m_options.reset, &why)) {
        m_server.reset();
        return false;
    }
    // Set before the components start, since stop() does nothing while m_running is false and
    // could not clean up after a failing one. If the second of three fails, m_startedComponents is
    // 1 and only the first is stopped.
    m_running = true;
    m_startedComponents = 0;
    for (const auto &component : m_components) {
        QString componentError;
        if (!component->start(*this, &componentError)) {
            why = QStringLiteral("%1: %2").arg(component->name(), componentError);
            stop();
            return false;
        }
        ++m_startedComponents;
    }
    // Runs after the whole loop, so each component is reset with all the others already started.
    if (m_options.reset)
        for (const auto &component : m_components)
            component->reset();
    // Comes last, so components contribute their settings once they are running.
    if (!writeClientSettings(&why)) {
        stop();
        return false;
    }
    emit started();
    return true;
}

void Devstack::stop()
{
    if (!m_running)
        return;
    // Cleared first, so a second stop() reached from a component or a signal handler returns at
    // once.
    m_running = false;
    // Only those that started, newest first.
    for (size_t i = m_startedComponents; i > 0; --i)
        m_components[i - 1]->stop();
    m_startedComponents = 0;
    if (m_server)
        m_server->close();
    m_server.reset();
    m_backend->close();
    emit stopped();
}

// Returns everything to the seeded state without restarting. Request numbers go on counting after
// the log is cleared, so a reader that asks for entries above the last number it saw misses none.
void Devstack::reset()
{
    if (!m_running)
        return;
    m_faults.clear();
    m_logStore->clear();
    m_requestLog.clear();
    m_backend->resetDemoData();
    for (const auto &component : m_components)
        component->reset();
    emit resetDone();
}

// Builds the settings from the defaults, this server's own values and then the components, which
// can therefore override what was set before them. `error` must not be null.
bool Devstack::writeClientSettings(QString *error)
{
    ClientSettings s = ClientSettings::defaults();
    const QUrl base = baseUrl();
    auto at = [&base](const QString &path) {
        QUrl u = base;
        u.setPath(path);
        return u;
    };
    s.backendBaseUrl = base;
    s.backendAnonKey = anonKey();
    s.logStoreBaseUrl = base;
    s.logStoreUser = m_options.logStoreUser;
    s.logStorePassword = m_options.logStorePassword;
    s.serverAccountMailDomain = m_options.mailDomain;
    s.internetProbeUrl = at(QStringLiteral("/favicon.ico"));
    s.homepageUrl = at(QStringLiteral("/"));
    s.feedbackForumUrl = at(QStringLiteral("/forum"));
    s.clientDownloadUrl = at(QStringLiteral("/download"));
    for (const auto &component : m_components)
        component->contributeSettings(s);
    const QString path = settingsPath();
    // Removing the old file first keeps values of an earlier run out of the new one.
    QFile::remove(path);
    if (!s.save(path)) {
        *error = QStringLiteral("cannot write the client settings to \"%1\"").arg(path);
        return false;
    }
    // These three values are added to the saved file directly, beside what ClientSettings writes.
    QSettings ini(path, QSettings::IniFormat);
    ini.setValue(QStringLiteral("devstackDemoEmail"), QString::fromLatin1(demo::userEmail));
    ini.setValue(QStringLiteral("devstackDemoPassword"), m_options.demoPassword);
    ini.setValue(QStringLiteral("devstackControlUrl"), at(QStringLiteral("/__control/")).toString());
    // sync() forces the write now, so that status() can report its failure.
    ini.sync();
    if (ini.status() != QSettings::NoError) {
        *error = QStringLiteral("cannot write the client settings to \"%1\"").arg(path);
        return false;
    }
    m_clientSettings = s;
    return true;
}

// Wraps a handler so that its requests are logged and can meet a fault. Without a classifier the
// backend decides which credentials a request presented. The returned handler holds this devstack
// by pointer and must not be called after its end.
MiniHttpServer::Handler Devstack::instrument(RouteHandler handler, CredentialsClassifier classify)
{
    return [this, handler = std::move(handler), classify = std::move(classify)](const HttpServerRequest &request,
                                                                               HttpResponder responder) {
        const PresentedCredentials credentials = classify ? classify(request) : m_backend->credentialsOf(request);
        const qint64 seq = m_requestLog.begin(request, credentials);
        // An answer may come long after the request, even after the devstack is gone; the QPointer
        // then turns the filter into a no-op.
        QPointer<Devstack> self(this);
        responder.addFilter([self, seq](HttpAnswer &answer) {
            if (self)
                self->m_requestLog.finish(seq, answer.status);
        });
        // Paths below "/__control/" meet no faults, so an injected fault cannot block the routes
        // that manage the devstack.
        if (!request.path.startsWith(QLatin1String("/__control/"))) {
            if (const auto fault = m_faults.take(request)) {
                applyFault(*fault, request, std::move(responder), handler);
                return;
            }
        }
        handler(request, std::move(responder));
    };
}

// Applies the parts of a fault in order: delay, late answer, drop, fixed status, then changes to
// the real answer. A drop or a fixed status ends here and the handler never runs, so the request
// has no effect; in the other cases it does its work and only the answer differs.
void Devstack::applyFault(const Fault &fault, const HttpServerRequest &request, HttpResponder responder,
                          const RouteHandler &handler)
{
    if (fault.delayMs > 0) {
        // The copy has no delay, so the second pass goes on to the rest. With a delay of 500 ms
        // and status 503, the first pass sets the timer and the second answers 503.
        Fault rest = fault;
        rest.delayMs = 0;
        // The timer dies with the devstack; the request is then never answered.
        QTimer::singleShot(fault.delayMs, this, [this, rest, request, responder, handler]() mutable {
            applyFault(rest, request, std::move(responder), handler);
        });
        return;
    }
    if (fault.lateAnswerMs > 0)
        responder.holdAnswer(fault.lateAnswerMs);
    if (fault.drop) {
        responder.dropConnection();
        return;
    }
    if (fault.status != 0) {
        // Undefined means that no body was given; a JSON null is a body and is sent as null.
        if (!fault.body.isUndefined()) {
            // QJsonDocument holds only objects and arrays: wrap and cut for the rest.
            const QByteArray wrapped = QJsonDocument(QJsonArray{fault.body}).toJson(QJsonDocument::Compact);
            // Cuts off the outer brackets: the text "x" is wrapped as ["x"], 5 bytes, and the
            // middle 3 are the quoted text.
            responder.respondJson(fault.status, wrapped.mid(1, wrapped.size() - 2));
            return;
        }
        const QJsonObject body{{QStringLiteral("code"), QStringLiteral("injected_fault")},
                               {QStringLiteral("message"), QStringLiteral("injected fault: status %1").arg(fault.status)}};
        responder.respondJson(fault.status, QJsonDocument(body).toJson(QJsonDocument::Compact));
        return;
    }
    // A negative value means no cut, while 0 cuts before the first body byte. This and the
    // malformed JSON below can apply to the same answer.
    if (fault.cutAfterBytes >= 0) {
        responder.addFilter([cut = fault.cutAfterBytes, hang = fault.hang](HttpAnswer &answer) {
            answer.cutAfterBytes = cut;
            answer.hangAtCut = hang;
        });
    }
    if (fault.malformedJson) {
        responder.addFilter([](HttpAnswer &answer) {
            // A dropped connection has no body to spoil, and a streamed one is not held here as a
            // whole.
            if (answer.status == 0 || answer.streamed)
                return;
            // 204 and 304 carry no body in HTTP, so the status has to change for the spoiled text
            // to be sent.
            if (answer.status == 204 || answer.status == 304)
                answer.status = 200;
            answer.body = FaultInjector::malform(answer.body);
            answer.headers.removeIf([](const auto &h) { return h.first.compare("content-type", Qt::CaseInsensitive) == 0; });
            answer.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json; charset=utf-8")));
        });
    }
    handler(request, std::move(responder));
}

// The order decides who wins: control routes, backend, log store, favicon, added routes,
// placeholder pages. The backend and the log store return true once they have taken the request;
// until then the responder must not be moved away.
void Devstack::route(const HttpServerRequest &request, HttpResponder responder)
{
    const QString &path = request.path;
    if (path == QLatin1String("/__control") || path.startsWith(QLatin1String("/__control/"))) {
        routeControl(request, std::move(responder));
        return;
    }
    if (m_backend->handle(request, responder))
        return;
    if (m_logStore->handle(request, responder))
        return;
    if (path == QLatin1String("/favicon.ico")) {
        if (request.method != "GET" && request.method != "HEAD") {
            responder.respond(405, "method not allowed\n", {{"Allow", "GET, HEAD"}});
            return;
        }
        responder.respond(200, DemoImages::faviconIco(), {{"Content-Type", "image/x-icon"}, {"Cache-Control", "no-store"}});
        return;
    }
    // Added routes come before the placeholder pages, so a component can serve "/forum" or
    // "/download" itself.
    for (const auto &[prefix, handler] : m_routes) {
        if (path.startsWith(prefix)) {
            handler(request, std::move(responder));
            return;
        }
    }
    if (request.method == "GET" || request.method == "HEAD") {
        if (path == QLatin1String("/") || path == QLatin1String("/forum") || path.startsWith(QLatin1String("/download"))) {
            responder.respond(200, DemoImages::placeholderPage(path), {{"Content-Type", "text/html; charset=utf-8"}});
            return;
        }
    }
    responder.respondJson(404, R"({"message":"no Route matched with those values"})");
}

// Picks the longest matching prefix, so the order of adding does not matter here: for
// "/__control/coordination/keys" the prefix "/__control/coordination" (23 characters) beats
// "/__control/" (11). Between equal prefixes the first one added stays.
void Devstack::routeControl(const HttpServerRequest &request, HttpResponder responder)
{
    if (!request.peerAddress.isLoopback()) {
        responder.respondJson(403, R"({"error":"the control API answers loopback peers only"})");
        return;
    }
    const RouteHandler *best = nullptr;
    qsizetype bestLength = -1;
    for (const auto &[prefix, handler] : m_controlRoutes) {
        // A prefix that ends in a slash also matches the path without it, so "/__control" reaches
        // a route added for "/__control/".
        const bool matches = request.path == prefix || request.path.startsWith(prefix)
                             || (prefix.endsWith(QLatin1Char('/')) && request.path == prefix.chopped(1));
        if (matches && prefix.size() > bestLength) {
            // Points into m_controlRoutes, so the list must not change before the call below.
            best = &handler;
            bestLength = prefix.size();
        }
    }
    if (!best) {
        responder.respondJson(404, R"({"error":"no such control route"})");
        return;
    }
    (*best)(request, std::move(responder));
}

// Components are keyed by name, so two with the same name would share one entry and the later one
// would show. The demo password is left out.
QJsonObject Devstack::describe() const
{
    QJsonObject components;
    for (const auto &c : m_components)
        components.insert(c->name(), c->describe());
    QJsonArray controlRoutes;
    for (const auto &route : m_controlRoutes)
        controlRoutes.append(route.first);
    return QJsonObject{{QStringLiteral("baseUrl"), baseUrl().toString()},
                       {QStringLiteral("stateDir"), m_options.stateDir},
                       {QStringLiteral("settingsFile"), settingsPath()},
                       {QStringLiteral("demoEmail"), QString::fromLatin1(demo::userEmail)},
                       {QStringLiteral("tokenLifetimeSeconds"), m_options.tokenLifetimeSeconds},
                       {QStringLiteral("confirmEmail"), m_options.confirmEmail},
                       {QStringLiteral("controlRoutes"), controlRoutes},
                       {QStringLiteral("components"), components}};
}

} // namespace devstack
