#pragma once

#include <QWidget>

#include <memory>

namespace varnok {
class PathItem;
}

namespace varnok::ui {

// A remote video streamed from the server.
class VedioPlayerPage : public QWidget {
    Q_OBJECT
public:
    VedioPlayerPage(const QString &url, std::shared_ptr<PathItem> item, QWidget *parent = nullptr);
    std::shared_ptr<PathItem> item() const { return m_item; }

private:
    std::shared_ptr<PathItem> m_item;
};

} // namespace varnok::ui
