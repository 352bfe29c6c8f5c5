#pragma once

#include "app/route_def.h"

#include <QWidget>

namespace varnok::ui {

class Router;

// The root of the screens: theme, localisation and the router with its page stack.
class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(const QString &initialLocation = QStringLiteral("/login"), QWidget *parent = nullptr);
    ~MyApp() override;

    Router *router() const { return m_router; }
    // Opens a location (with its extra value as text) once the home page
    // shows after sign-in; how a command-line option reaches routes that
    // no control leads to.
    void openAfterSignIn(const QString &location, const QString &extra);
    // The route table.
    static QList<RouteDef> routes();

private:
    void onDefaultBackAction();
    void onSignedOut();

    Router *m_router;
};

} // namespace varnok::ui
