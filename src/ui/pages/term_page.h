#pragma once

#include <QWidget>

namespace varnok::ui {

// The SSH terminal of the selected server.
class TermPage : public QWidget {
    Q_OBJECT
public:
    explicit TermPage(QWidget *parent = nullptr);
};

} // namespace varnok::ui
