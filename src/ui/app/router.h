#pragma once

#include "app/route_def.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QVariantAnimation;

namespace varnok::ui {

class TransitionLayer;

// Maps locations to pages and keeps the page stack. "go" replaces the stack
// with the matched routes (pages that stay keep their state), "push" puts one
// page on top, "pop" removes the top one. Only the top page is visible. A
// location that matches no route shows the error page.
class Router : public QWidget {
    Q_OBJECT
public:
    using Redirect = std::function<std::optional<QString>(const RouteState &matched)>;
    using ErrorBuilder = std::function<QWidget *(const RouteState &)>;

    explicit Router(QList<RouteDef> routes, QWidget *parent = nullptr);
    ~Router() override;

    // The router that shows `widget` (the global one when it is not inside one).
    static Router *of(const QWidget *widget);

    // Evaluated on every navigation with the matched top route; a text redirects.
    void setRedirect(Redirect redirect) { m_redirect = std::move(redirect); }
    void setErrorBuilder(ErrorBuilder builder) { m_errorBuilder = std::move(builder); }

    void go(const QString &location, const QVariant &extra = {});
    void push(const QString &location, const QVariant &extra = {});
    void goNamed(const QString &name, const QMap<QString, QString> &pathParameters = {}, const QVariant &extra = {});
    void pushNamed(const QString &name, const QMap<QString, QString> &pathParameters = {}, const QVariant &extra = {});
    bool canPop() const { return m_stack.size() > 1; }
    // Removes the top page; false when it is the only one.
    bool pop();

    // The location of the top page ("" before the first navigation).
    QString location() const;
    QWidget *currentPage() const;
    QList<QWidget *> pages() const;
    // The location of a named route with its parameters filled in (encoded).
    QString namedLocation(const QString &name, const QMap<QString, QString> &pathParameters) const;

    // The running page transition, if any.
    bool isAnimating() const;
    struct TransitionInfo {
        PageTransition kind = PageTransition::none;
        bool forward = true;
        int durationMs = 0;
    };
    TransitionInfo lastTransition() const { return m_lastTransition; }
    // Ends a running transition at once.
    void finishTransition();

signals:
    void locationChanged(const QString &location);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct Entry {
        RouteState state;
        const RouteDef *route = nullptr; // none for the error page
        QPointer<QWidget> page;
    };
    struct Resolved {
        QList<QPair<const RouteDef *, RouteState>> matches; // outermost first
        std::optional<RouteState> error;
    };

    Resolved resolve(const QString &location, const QVariant &extra) const;
    Resolved resolveWithRedirects(const QString &location, const QVariant &extra) const;
    bool matchRoutes(const QList<RouteDef> &routes, const QStringList &segments, int offset, const QString &parentPath,
                     const QString &parentPattern, const QUrlQuery &query, const QVariant &extra,
                     QList<QPair<const RouteDef *, RouteState>> &out) const;
    const RouteDef *findNamed(const QList<RouteDef> &routes, const QString &name, QString parentPattern, QString *pattern) const;
    Entry build(const RouteDef *route, const RouteState &state);
    Entry buildError(const RouteState &state);
    void showTop(const QWidget *previousTop, std::optional<PageTransition> in, std::optional<PageTransition> out,
                 QPixmap outgoing);
    void runTransition(PageTransition kind, bool forward, QPixmap pixmap);
    void discard(Entry &entry);

    QList<RouteDef> m_routes;
    QList<Entry> m_stack;
    Redirect m_redirect;
    ErrorBuilder m_errorBuilder;
    TransitionLayer *m_layer;
    QVariantAnimation *m_animation;
    TransitionInfo m_lastTransition;
    QString m_lastLocation;
};

} // namespace varnok::ui
