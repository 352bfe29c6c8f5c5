#pragma once

#include <QCoroTask>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

namespace varnok::ui {

// A round picture loaded from an address, in a white ring. While it loads, or
// when it cannot be loaded, the placeholder text shows instead.
class AvatarView : public QWidget {
    Q_OBJECT
public:
    explicit AvatarView(int diameter, QWidget *parent = nullptr);

    void setPlaceholder(const QString &text);
    // Loads the picture unless it is the one already shown or loading.
    void setImageUrl(const QUrl &url);
    QUrl imageUrl() const { return m_url; }
    bool hasImage() const { return !m_image.isNull(); }
    QString placeholder() const { return m_placeholder; }
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

signals:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> load(QUrl url);

    int m_diameter;
    QString m_placeholder;
    QUrl m_url;
    QPixmap m_image;
};

} // namespace varnok::ui
