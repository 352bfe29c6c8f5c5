#pragma once

#include <QCoroTask>
#include <QWidget>

#include <memory>

namespace varnok {
class MediaService;
class PathItem;
class Server;
}

namespace varnok::ui {

class ZoomableImageView;

// A picture with pan and zoom: the entry's local file when it has one,
// otherwise the portal's picture fetched with the selected server's token.
class ImageViewer : public QWidget {
    Q_OBJECT
public:
    // `server` as for the video page: the one the address belongs to.
    ImageViewer(MediaService &media, std::shared_ptr<PathItem> item, const QString &url, std::shared_ptr<Server> server = nullptr,
                QWidget *parent = nullptr);
    ~ImageViewer() override;

    std::shared_ptr<PathItem> item() const { return m_item; }
    QString url() const { return m_url; }
    ZoomableImageView *view() const { return m_view; }

    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);

private:
    void load();
    QCoro::Task<> loadPicture();

    MediaService &m_media;
    std::shared_ptr<PathItem> m_item;
    QString m_url;
    std::shared_ptr<Server> m_server;
    ZoomableImageView *m_view;
    QWidget *m_back;
    int m_loadRun = 0;
};

} // namespace varnok::ui
