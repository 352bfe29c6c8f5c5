#pragma once

#include <QWidget>

namespace varnok::ui {

// Shown for a location that matches no route, or any other routing error.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    explicit ErrorPage(const QString &error, QWidget *parent = nullptr);
};

} // namespace varnok::ui
