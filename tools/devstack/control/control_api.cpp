/*
 * Registers the handlers through which a test or tool inspects and steers a running devstack over
 * HTTP. Each handler picks its action by request method, calls the log store, backend, request
 * log, fault injector or devstack itself, and answers with compact JSON or an empty 204. Methods a
 * route does not know get a 405 with a JSON error. The handlers keep no state of their own.
 */
#include "control/control_api.h"

#include "backend/backend.h"
#include "devstack.h"
#include "log_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devstack {

namespace {

// QJsonDocument takes only an array or an object at the top, hence the two branches. Any other
// value, such as a string or number, would come out as {}.
QByteArray compact(const QJsonValue &value)
{
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

void answer(HttpResponder &responder, int status, const QJsonValue &value)
{
    responder.respondJson(status, compact(value));
}

void fail(HttpResponder &responder, int status, const QString &message)
{
    answer(responder, status, QJsonObject{{QStringLiteral("error"), message}});
}

void methodNotAllowed(HttpResponder &responder)
{
    fail(responder, 405, QStringLiteral("method not allowed"));
}

} // namespace

ControlApi::ControlApi(Devstack &devstack) : m_devstack(devstack)
{
    // The handlers capture this pointer and not the ControlApi, so it is the Devstack that must
    // live as long as they can be called.
    Devstack *d = &m_devstack;

    d->addControlRoute(QStringLiteral("logs"), [d](const HttpServerRequest &request, HttpResponder responder) {
        if (request.method == "GET")
            answer(responder, 200, d->logStore().entriesJson());
        else if (request.method == "DELETE") {
            d->logStore().clear();
            responder.respond(204);
        } else
            methodNotAllowed(responder);
    });

    d->addControlRoute(QStringLiteral("mail"), [d](const HttpServerRequest &request, HttpResponder responder) {
        // Full decoding turns "%40" back into "@", so an encoded mail address arrives in its plain
        // form. Without "to" the argument is an empty string.
        if (request.method == "GET")
            answer(responder, 200, d->backend().mailJson(request.query.queryItemValue(QStringLiteral("to"), QUrl::FullyDecoded)));
        else if (request.method == "DELETE") {
            d->backend().clearMail();
            responder.respond(204);
        } else
            methodNotAllowed(responder);
    });

    d->addControlRoute(QStringLiteral("requests"), [d](const HttpServerRequest &request, HttpResponder responder) {
        if (request.method == "GET") {
            const QString prefix = request.query.queryItemValue(QStringLiteral("prefix"), QUrl::FullyDecoded);
            // A missing or non-numeric "after" becomes 0. With after=12 the answer starts at entry
            // 13, so a caller can poll by passing the last number it saw.
            const qint64 after = request.query.queryItemValue(QStringLiteral("after")).toLongLong();
            answer(responder, 200, d->requestLog().toJson(prefix, after));
        } else if (request.method == "DELETE") {
            d->requestLog().clear();
            responder.respond(204);
        } else
            methodNotAllowed(responder);
    });

    d->addControlRoute(QStringLiteral("faults"), [d](const HttpServerRequest &request, HttpResponder responder) {
        if (request.method == "GET") {
            answer(responder, 200, d->faults().toJson());
        } else if (request.method == "DELETE") {
            // Splitting "/__control/faults/7" at the slashes gives "", "__control", "faults", "7",
            // so field 3 is the id. Without an id all faults go. Text such as "abc" converts to 0,
            // which is never a fault's id as they count up from 1, and ends in the 404.
            const QString id = request.path.section(QLatin1Char('/'), 3, 3);
            if (id.isEmpty())
                d->faults().clear();
            else if (!d->faults().remove(id.toInt())) {
                fail(responder, 404, QStringLiteral("no such fault"));
                return;
            }
            responder.respond(204);
        } else if (request.method == "POST") {
            QJsonParseError parseError;
            const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
            if (parseError.error != QJsonParseError::NoError || (!doc.isObject() && !doc.isArray())) {
                fail(responder, 400, QStringLiteral("the body must be a JSON object or an array of them"));
                return;
            }
            // A single object is wrapped so that both forms take the same path below.
            const QJsonArray items = doc.isArray() ? doc.array() : QJsonArray{doc.object()};
            // Parses everything before adding anything, so one bad item rejects the whole request
            // and leaves the injector unchanged. An item that is not an object turns into an empty
            // one and fails for its missing prefix.
            QList<Fault> parsed;
            for (const QJsonValue &item : items) {
                QString error;
                const auto fault = Fault::fromJson(item.toObject(), &error);
                if (!fault) {
                    fail(responder, 400, error);
                    return;
                }
                parsed.append(*fault);
            }
            QJsonArray added;
            for (const Fault &fault : parsed) {
                // add() numbers its own copy, so the id is put into this one for the answer.
                Fault stored = fault;
                stored.id = d->faults().add(fault);
                added.append(stored.toJson());
            }
            // Answers in the shape of the request: an array for an array, even an empty one, and
            // the bare fault for an object, where exactly one was added.
            answer(responder, 201, doc.isArray() ? QJsonValue(added) : added.first());
        } else
            methodNotAllowed(responder);
    });

    d->addControlRoute(QStringLiteral("reset"), [d](const HttpServerRequest &request, HttpResponder responder) {
        if (request.method != "POST") {
            methodNotAllowed(responder);
            return;
        }
        // Runs before the answer, so a client that sees the 200 knows the reset call has returned.
        d->reset();
        answer(responder, 200, QJsonObject{{QStringLiteral("reset"), true}});
    });

    d->addControlRoute(QStringLiteral("info"), [d](const HttpServerRequest &request, HttpResponder responder) {
        if (request.method != "GET") {
            methodNotAllowed(responder);
            return;
        }
        answer(responder, 200, d->describe());
    });
}

} // namespace devstack
