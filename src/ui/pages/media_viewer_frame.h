#pragma once

#include <QWidget>

#include <memory>

namespace varnok {
class PathItem;
}

namespace varnok::ui {

// The dark full-screen frame the picture and video pages share: a title bar
// with a back button and the entry's name, and the body below.
class MediaViewerFrame : public QWidget {
    Q_OBJECT
public:
    MediaViewerFrame(const QString &iconName, const QString &title, const QString &url, QWidget *parent = nullptr);
};

} // namespace varnok::ui
