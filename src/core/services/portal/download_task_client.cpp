/*
 * Talks to a server's portal about its download tasks: one GET for the list, and a POST with a
 * small JSON body for each action. The public methods are plain functions that build the client
 * and request at once and pass them to a coroutine, which sends them and checks for status 200. No
 * state is kept here, so a caller sees the effect of an action by asking for the list again.
 */
#include "services/portal/download_task_client.h"

#include "durations.h"
#include "services/local_db/server.h"
#include "services/portal/portal_session.h"
#include "utilities/http_retry.h"

#include <QJsonArray>
#include <QJsonObject>

namespace varnok {

namespace {

// One attempt each: the list is asked again at the next tick, and a repeated
// action could add a task twice. The coroutines take everything by value.
QCoro::Task<QList<DownloadItem>> fetchList(HttpClient client, HttpRequest request)
{
    QCoro::Task<HttpResponse> sent = sendWithRetry(std::move(client), std::move(request), retryAttempts(1), ExpectStatus::exactly(200));
    const HttpResponse response = co_await std::move(sent);
    const QJsonDocument answer = response.json();
    // A document that is not an array is passed on as a null value, which makes listFromJson()
    // throw its FormatError.
    co_return DownloadItem::listFromJson(answer.isArray() ? QJsonValue(answer.array()) : QJsonValue());
}

QCoro::Task<> sendAction(HttpClient client, HttpRequest request)
{
    QCoro::Task<HttpResponse> sent = sendWithRetry(std::move(client), std::move(request), retryAttempts(1), ExpectStatus::exactly(200));
    // Nothing in the answer's body is used; the action is done when the expected status has come.
    co_await std::move(sent);
}

// Not a coroutine itself: the references are used up before it returns, and the task owns its
// client and request. The caller's server and texts need not live until the answer arrives.
QCoro::Task<> postBody(const Server &server, const QString &path, const QJsonObject &body)
{
    return sendAction(PortalSession::clientFor(server),
                      HttpRequest::json("POST", PortalSession::urlFor(server, path), body, durations.portalTimeout));
}

} // namespace

QCoro::Task<QList<DownloadItem>> DownloadTaskClient::list(const Server &server)
{
    // Client and request are built here, before the coroutine starts, for the same reason as in
    // postBody().
    return fetchList(PortalSession::clientFor(server),
                     HttpRequest::get(PortalSession::urlFor(server, QStringLiteral("/dl/list")), durations.portalTimeout));
}

QCoro::Task<> DownloadTaskClient::addLink(const Server &server, const QString &link)
{
    // The link travels as a JSON value in the body, so it needs no URL encoding of its own.
    return postBody(server, QStringLiteral("/dl/add_link"), QJsonObject{{QStringLiteral("link"), link}});
}

QCoro::Task<> DownloadTaskClient::start(const Server &server, const QString &gid)
{
    // The task is named by the gid that the list gave for it, as in pause() and remove().
    return postBody(server, QStringLiteral("/dl/start"), QJsonObject{{QStringLiteral("gid"), gid}});
}

QCoro::Task<> DownloadTaskClient::pause(const Server &server, const QString &gid)
{
    return postBody(server, QStringLiteral("/dl/pause"), QJsonObject{{QStringLiteral("gid"), gid}});
}

QCoro::Task<> DownloadTaskClient::remove(const Server &server, const QString &gid)
{
    return postBody(server, QStringLiteral("/dl/remove"), QJsonObject{{QStringLiteral("gid"), gid}});
}

} // namespace varnok
