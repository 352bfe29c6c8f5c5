#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QUrlQuery>
#include <QVariant>

#include <functional>

class QWidget;

namespace varnok::ui {

// What a page is built from: the matched location and its values.
struct RouteState {
    QString location;   // the location of this page, e.g. "/login/register"
    QString fullPath;   // the route's pattern, e.g. "/video/:url"
    QString name;
    QMap<QString, QString> pathParameters; // decoded
    QUrlQuery query;
    QVariant extra;
    QString error; // only for the error page

    QString extraText() const;
};

// A page's entrance: none, or growing from a corner.
enum class PageTransition { none, scaleFromBottomRight, scaleFromBottomLeft };

// One route: a path ("/login", or a child's relative "register"), an optional
// name, the page builder and the children.
struct RouteDef {
    QString path;
    QString name;
    std::function<QWidget *(const RouteState &)> builder;
    PageTransition transition = PageTransition::none;
    QList<RouteDef> children;
};

} // namespace varnok::ui
