#pragma once

#include <QCoroTask>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

namespace varnok {
class ImageCache;
}

namespace varnok::ui {

// A round picture loaded from an address through the image cache, in a
// white ring. While it loads, or when it cannot be loaded, the placeholder
// text shows instead.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(int diameter, ImageCache &images, QWidget *parent = nullptr);

    void setPlaceholder(const QString &text);
    // Loads the picture unless it is the one already shown or loading.
    void setImageUrl(const QUrl &url);
    QUrl imageUrl() const { return m_url; }
    bool hasImage() const { return !m_image.isNull(); }
    QString placeholder() const { return m_placeholder; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

signals:
    void imageLoaded();
    void doubleClicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QCoro::Task<> load(QUrl url);

    int m_diameter;
    ImageCache &m_images;
    QString m_placeholder;
    QUrl m_url;
    QPixmap m_image;
};

} // namespace varnok::ui
