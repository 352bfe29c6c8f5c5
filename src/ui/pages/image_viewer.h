#pragma once

#include <QWidget>

#include <memory>

namespace varnok {
class PathItem;
}

namespace varnok::ui {

// A remote picture with pan and zoom.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    ImageViewer(std::shared_ptr<PathItem> item, const QString &url, QWidget *parent = nullptr);
    std::shared_ptr<PathItem> item() const { return m_item; }

private:
    std::shared_ptr<PathItem> m_item;
};

} // namespace varnok::ui
