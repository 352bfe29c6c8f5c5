#pragma once

#include <QWidget>

namespace varnok::ui {

// The download tasks of the selected server (a tab of the home page, and a page of its own).
class DownloaderPage : public QWidget {
    Q_OBJECT
public:
    explicit DownloaderPage(bool standalone = false, QWidget *parent = nullptr);
};

} // namespace varnok::ui
