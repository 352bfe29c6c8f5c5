/*
 * Turns a location into a stack of pages and shows the top one. The location is split into
 * segments and matched against the route table, a redirect may swap it for another, and matches
 * are built into child widgets kept in m_stack. go(), push() and pop() first finish a running
 * transition, then change the stack and call showTop(), which may animate and announces the
 * location. Stack entries point into m_routes, so that table must not change while the router
 * lives. An unmatched location, a redirect loop or a failing page builder ends in an error page.
 */
#include "app/router.h"

#include "app/transition_layer.h"
#include "app/ui_globals.h"
#include "app/ui_durations.h"
#include "utilities/async.h"

#include <QCoreApplication>
#include <QLayout>
#include <QResizeEvent>
#include <QUrl>
#include <QVariantAnimation>

namespace varnok::ui {

namespace {

// Counts redirects, not lookups: a sixth lookup still runs, and only a redirect out of that one is
// reported as a loop.
constexpr int kMaxRedirects = 5;

// A child that starts with "/" stands alone. Otherwise "/login" and "register" give
// "/login/register", "/" and "home" give "/home", and an empty parent with "login" gives "/login".
QString joinPath(const QString &parent, const QString &child)
{
    if (child.startsWith(QLatin1Char('/')))
        return child;
    if (parent.endsWith(QLatin1Char('/')))
        return parent + child;
    return parent + QLatin1Char('/') + child;
}

// Empty parts are dropped, so "/login//register/" equals "/login/register", and a route with the
// path "/" takes no segment at all.
QStringList splitSegments(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

Qt::Corner anchorOf(PageTransition kind)
{
    return kind == PageTransition::scaleFromBottomLeft ? Qt::BottomLeftCorner : Qt::BottomRightCorner;
}

} // namespace

QString RouteState::extraText() const
{
    if (!extra.isValid() || extra.isNull())
        return QStringLiteral("null");
    return extra.toString();
}

Router::Router(QList<RouteDef> routes, QWidget *parent)
    : QWidget(parent), m_routes(std::move(routes)), m_layer(new TransitionLayer(this)), m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("router"));
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { m_layer->setScale(v.toDouble()); });
}

Router::~Router()
{
    // The animation is a child and outlives m_stack, which goes before the base class; stopped
    // here, it sends no more frames.
    m_animation->stop();
}

Router *Router::of(const QWidget *widget)
{
    // A discarded page has no parent any more, so a search from inside it ends at the global
    // router.
    for (const QWidget *w = widget; w; w = w->parentWidget())
        if (auto *router = qobject_cast<Router *>(const_cast<QWidget *>(w)))
            return router;
    return globalNavigatorKey.data();
}

// --- matching ---

bool Router::matchRoutes(const QList<RouteDef> &routes, const QStringList &segments, int offset, const QString &parentPath,
                         const QString &parentPattern, const QUrlQuery &query, const QVariant &extra,
                         QList<QPair<const RouteDef *, RouteState>> &out) const
{
    // Tries the routes in table order, depth first; the first full match wins. `out` is the chain
    // so far: a route is added, its children try the remaining segments, and it is taken off again
    // when none fits. For "/login/register" the route "/login" takes one segment and its child
    // "register" the other, which leaves both in `out`, outermost first.
    for (const RouteDef &route : routes) {
        const QStringList pattern = splitSegments(route.path);
        if (offset + pattern.size() > segments.size())
            continue;
        QMap<QString, QString> params = out.isEmpty() ? QMap<QString, QString>() : out.last().second.pathParameters;
        bool ok = true;
        QStringList taken;
        for (int i = 0; i < pattern.size() && ok; ++i) {
            const QString &want = pattern.at(i);
            const QString &have = segments.at(offset + i);
            if (want.startsWith(QLatin1Char(':'))) {
                // Decoded only after splitting, so "/video/a%2Fb" gives url = "a/b" from a single
                // segment. An empty value is no match.
                const QString value = QUrl::fromPercentEncoding(have.toUtf8());
                ok = !value.isEmpty();
                params.insert(want.mid(1), value);
            } else {
                ok = want == have;
            }
            taken << have;
        }
        if (!ok)
            continue;
        RouteState state;
        state.location = route.path.startsWith(QLatin1Char('/')) ? QLatin1Char('/') + taken.join(QLatin1Char('/'))
                                                                 : joinPath(parentPath, taken.join(QLatin1Char('/')));
        state.fullPath = joinPath(parentPattern, route.path);
        state.name = route.name;
        state.pathParameters = params;
        state.query = query;
        const int next = offset + int(pattern.size());
        out.append({&route, state});
        if (next == segments.size())
            return true;
        if (matchRoutes(route.children, segments, next, state.location, state.fullPath, query, extra, out))
            return true;
        out.removeLast();
    }
    return false;
}

Router::Resolved Router::resolve(const QString &location, const QVariant &extra) const
{
    Resolved resolved;
    QString path = location;
    QUrlQuery query;
    // The query is cut off first and handed to every match; a "#" part left in the path is
    // dropped. Neither becomes part of a match's location.
    const int q = path.indexOf(QLatin1Char('?'));
    if (q >= 0) {
        query = QUrlQuery(path.mid(q + 1));
        path = path.left(q);
    }
    const int hash = path.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        path = path.left(hash);
    const QStringList segments = splitSegments(path);
    // At least one segment is required, so "/" alone goes to the error page, as does a location
    // without the leading slash.
    if (!path.startsWith(QLatin1Char('/')) || segments.isEmpty()
        || !matchRoutes(m_routes, segments, 0, QString(), QString(), query, extra, resolved.matches)) {
        resolved.matches.clear();
        RouteState error;
        error.location = location;
        error.extra = extra;
        error.error = QStringLiteral("no routes for location: ") + location;
        resolved.error = error;
        return resolved;
    }
    // The extra value belongs to the page that was asked for.
    resolved.matches.last().second.extra = extra;
    return resolved;
}

Router::Resolved Router::resolveWithRedirects(const QString &location, const QVariant &extra) const
{
    QString target = location;
    QStringList seen;
    // Each round looks up the target anew with the same extra value and asks the redirect about
    // the innermost match only. A redirect to the target itself counts as arrived, so a rule that
    // sends everything to "/login" comes to rest there.
    for (int round = 0; round <= kMaxRedirects; ++round) {
        Resolved resolved = resolve(target, extra);
        if (resolved.error || !m_redirect)
            return resolved;
        const std::optional<QString> next = m_redirect(resolved.matches.last().second);
        if (!next || *next == target)
            return resolved;
        seen << target;
        target = *next;
    }
    Resolved loop;
    RouteState error;
    error.location = location;
    error.error = QStringLiteral("redirect loop detected ") + seen.join(QStringLiteral(" => "));
    loop.error = error;
    return loop;
}

const RouteDef *Router::findNamed(const QList<RouteDef> &routes, const QString &name, QString parentPattern,
                                  QString *pattern) const
{
    // A route is checked before its children and the first hit wins; `pattern` is written only on
    // a hit.
    for (const RouteDef &route : routes) {
        const QString full = joinPath(parentPattern, route.path);
        if (route.name == name) {
            *pattern = full;
            return &route;
        }
        if (const RouteDef *child = findNamed(route.children, name, full, pattern))
            return child;
    }
    return nullptr;
}

QString Router::namedLocation(const QString &name, const QMap<QString, QString> &pathParameters) const
{
    QString pattern;
    if (!findNamed(m_routes, name, QString(), &pattern))
        return QStringLiteral("/") + name; // unknown: shows the error page
    QStringList segments = splitSegments(pattern);
    for (QString &segment : segments) {
        // Encoding keeps a slash inside its segment: url = "a/b" gives "/video/a%2Fb", which
        // matchRoutes() decodes again. A missing parameter leaves its segment empty, and the
        // lookup then drops that segment.
        if (segment.startsWith(QLatin1Char(':')))
            segment = QString::fromLatin1(QUrl::toPercentEncoding(pathParameters.value(segment.mid(1))));
    }
    return QLatin1Char('/') + segments.join(QLatin1Char('/'));
}

// --- building ---

Router::Entry Router::build(const RouteDef *route, const RouteState &state)
{
    Entry entry{state, route, nullptr};
    QWidget *page = nullptr;
    QString failure;
    // A builder that throws or returns nothing costs only its own page: an error page takes the
    // place on the stack. That entry has no route, so a later go() does not keep it but builds the
    // page anew.
    try {
        page = route->builder ? route->builder(state) : nullptr;
        if (!page)
            failure = QStringLiteral("no page for location: ") + state.location;
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    if (!page) {
        RouteState error = state;
        error.error = failure;
        return buildError(error);
    }
    page->setParent(this);
    page->setGeometry(rect());
    page->hide();
    entry.page = page;
    return entry;
}

Router::Entry Router::buildError(const RouteState &state)
{
    Entry entry{state, nullptr, nullptr};
    QWidget *page = m_errorBuilder ? m_errorBuilder(state) : new QWidget;
    page->setParent(this);
    page->setGeometry(rect());
    page->hide();
    entry.page = page;
    return entry;
}

// Deferred deletion lets a button on the page call pop() and still return through a live object.
// The page may already be gone, in which case the QPointer is null.
void Router::discard(Entry &entry)
{
    if (entry.page) {
        // Out of the tree at once; deleted when the event loop comes back.
        entry.page->hide();
        entry.page->setParent(nullptr);
        entry.page->deleteLater();
    }
    entry.page = nullptr;
}

// --- navigation ---

void Router::go(const QString &location, const QVariant &extra)
{
    // Has to come before the stack changes, because the handler that ends a transition works on
    // the current top page.
    finishTransition();
    const Resolved resolved = resolveWithRedirects(location, extra);
    QWidget *oldTop = currentPage();
    const Entry oldTopEntry = m_stack.isEmpty() ? Entry{} : m_stack.last();
    const int oldSize = int(m_stack.size());

    // Counts the pages from the bottom that can stay. Route, location and extra value must agree;
    // the query is not compared. Only the innermost match carries the extra, so a page opened with
    // one is rebuilt when it becomes the parent of another.
    int kept = 0;
    if (!resolved.error) {
        while (kept < resolved.matches.size() && kept < m_stack.size()) {
            const Entry &have = m_stack.at(kept);
            const auto &want = resolved.matches.at(kept);
            if (!have.page || have.route != want.first || have.state.location != want.second.location
                || have.state.extra != want.second.extra)
                break;
            ++kept;
        }
    }
    const bool topRemoved = kept < oldSize;
    QPixmap outgoing;
    // Only a step back to the direct parent shrinks the old top away: from "/login",
    // "/login/register" to "/login", kept is 1, oldSize is 2 and one route matched. The snapshot
    // must be taken before discard() hides the page.
    const bool animateOut = topRemoved && oldTopEntry.route && oldTopEntry.route->transition != PageTransition::none
                            && !resolved.error && int(resolved.matches.size()) == kept && kept == oldSize - 1;
    if (animateOut && oldTop)
        outgoing = oldTop->grab();
    while (m_stack.size() > kept) {
        Entry e = m_stack.takeLast();
        discard(e);
    }
    if (resolved.error) {
        m_stack.append(buildError(*resolved.error));
    } else {
        for (int i = kept; i < resolved.matches.size(); ++i)
            m_stack.append(build(resolved.matches.at(i).first, resolved.matches.at(i).second));
    }
    std::optional<PageTransition> in;
    std::optional<PageTransition> out;
    // Growing in needs exactly one page added on top of untouched ones, as from "/login" to
    // "/login/register". Replaced tops and jumps over several levels appear at once.
    if (animateOut)
        out = oldTopEntry.route->transition;
    else if (!topRemoved && m_stack.size() == oldSize + 1 && m_stack.last().route)
        in = m_stack.last().route->transition;
    // A removed top is out of the widget tree, so the new page cannot be stacked under it.
    showTop(topRemoved ? nullptr : oldTop, in, out, outgoing);
}

void Router::push(const QString &location, const QVariant &extra)
{
    finishTransition();
    const Resolved resolved = resolveWithRedirects(location, extra);
    QWidget *oldTop = currentPage();
    std::optional<PageTransition> in;
    if (resolved.error) {
        m_stack.append(buildError(*resolved.error));
    } else {
        // Only the innermost match goes on the stack; its parent routes serve the matching and are
        // not built.
        const auto &last = resolved.matches.last();
        m_stack.append(build(last.first, last.second));
        if (m_stack.last().route)
            in = m_stack.last().route->transition;
    }
    showTop(oldTop, in, std::nullopt, {});
}

void Router::goNamed(const QString &name, const QMap<QString, QString> &pathParameters, const QVariant &extra)
{
    go(namedLocation(name, pathParameters), extra);
}

void Router::pushNamed(const QString &name, const QMap<QString, QString> &pathParameters, const QVariant &extra)
{
    push(namedLocation(name, pathParameters), extra);
}

bool Router::pop()
{
    if (m_stack.size() <= 1)
        return false;
    finishTransition();
    Entry top = m_stack.takeLast();
    QPixmap outgoing;
    std::optional<PageTransition> out;
    if (top.route && top.route->transition != PageTransition::none && top.page) {
        outgoing = top.page->grab();
        out = top.route->transition;
    }
    discard(top);
    showTop(nullptr, std::nullopt, out, outgoing);
    return true;
}

void Router::showTop(const QWidget *previousTop, std::optional<PageTransition> in, std::optional<PageTransition> out,
                     QPixmap outgoing)
{
    QWidget *top = currentPage();
    const auto hideAllBut = [this](QWidget *keep) {
        for (const Entry &e : m_stack)
            if (e.page && e.page != keep)
                e.page->hide();
    };
    if (top) {
        top->setGeometry(rect());
        if (in && *in != PageTransition::none && previousTop && previousTop != top) {
            // Lay the new page out under the old one, then let its snapshot grow over it.
            top->show();
            top->stackUnder(const_cast<QWidget *>(previousTop));
            // Layout requests are posted events; delivered now, they let grab() see the page with
            // its children in place.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            if (top->layout())
                top->layout()->activate();
            // The old page stays visible around the growing snapshot; the finished handler in
            // runTransition() hides it later.
            runTransition(*in, true, top->grab());
        } else {
            top->show();
            top->raise();
            hideAllBut(top);
            if (out && *out != PageTransition::none && !outgoing.isNull())
                runTransition(*out, false, outgoing);
        }
    }
    // Sent after every navigation, even to the same location, and possibly while the animation
    // still runs.
    const QString now = location();
    m_lastLocation = now;
    emit locationChanged(now);
}

void Router::runTransition(PageTransition kind, bool forward, QPixmap pixmap)
{
    const int duration = int((forward ? uiDurations.routeIn : uiDurations.routeBack).count());
    m_lastTransition = TransitionInfo{kind, forward, duration};
    m_layer->setGeometry(rect());
    m_layer->setSnapshot(pixmap, anchorOf(kind));
    m_layer->setScale(forward ? 0.0 : 1.0);
    m_layer->show();
    m_layer->raise();
    m_animation->stop();
    // The handler is connected anew for each run with its own `forward`; without this, handlers of
    // earlier runs would fire as well.
    disconnect(m_animation, &QVariantAnimation::finished, this, nullptr);
    // The animation gets at least 1 ms: a configured 0 becomes 1 here, while lastTransition()
    // still reports 0.
    m_animation->setDuration(std::max(duration, 1));
    m_animation->setStartValue(forward ? 0.0 : 1.0);
    m_animation->setEndValue(forward ? 1.0 : 0.0);
    m_animation->setEasingCurve(forward ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    connect(m_animation, &QVariantAnimation::finished, this, [this, forward] {
        m_layer->hide();
        m_layer->setSnapshot({}, Qt::BottomRightCorner);
        if (forward) {
            if (QWidget *top = currentPage()) {
                top->show();
                top->raise();
                for (const Entry &e : m_stack)
                    if (e.page && e.page != top)
                        e.page->hide();
            }
        }
    });
    m_animation->start();
}

bool Router::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

void Router::finishTransition()
{
    if (!isAnimating())
        return;
    // Reaching the end time makes the animation stop itself and send finished(), which runs the
    // clean-up.
    m_animation->setCurrentTime(m_animation->duration());
    // Stopping short of the end sends no finished(), so it is emitted by hand to hide the layer
    // and the covered pages.
    if (isAnimating()) {
        m_animation->stop();
        emit m_animation->finished();
    }
}

QString Router::location() const
{
    // A matched page reports its path without the query; an unmatched location is reported as it
    // was asked for.
    return m_stack.isEmpty() ? QString() : m_stack.last().state.location;
}

QWidget *Router::currentPage() const
{
    return m_stack.isEmpty() ? nullptr : m_stack.last().page.data();
}

QList<QWidget *> Router::pages() const
{
    QList<QWidget *> out;
    for (const Entry &e : m_stack)
        if (e.page)
            out << e.page;
    return out;
}

void Router::resizeEvent(QResizeEvent *event)
{
    // Hidden pages are resized too, so they already fit when a pop uncovers them.
    for (const Entry &e : m_stack)
        if (e.page)
            e.page->setGeometry(rect());
    m_layer->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace varnok::ui
