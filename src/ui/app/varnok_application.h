#pragma once

#include <QApplication>

namespace varnok::ui {

// The application object; every error that escapes an event handler is logged
// by the guard and the program goes on.
class VarnokApplication : public QApplication {
    Q_OBJECT
public:
    VarnokApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace varnok::ui
