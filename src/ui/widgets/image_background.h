#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

namespace varnok::ui {

// A widget whose background is a picture scaled to cover it (cropped, never stretched).
// The picture is scaled once per size into a frame that paints copy from: the
// widgets on it repaint often (gauges, spinners) and a scaled draw per paint
// costs far more. The first read and scaling happen off the window's thread, so
// that a page shows at once: until then the picture's average colour stands in.
// The full-size picture is let go once the size has settled.
class ImageBackground : public QWidget {
    Q_OBJECT
public:
    explicit ImageBackground(const QString &asset, QWidget *parent = nullptr);
    ~ImageBackground() override;
    // Fills `page` with a new background (no margins) and returns it to lay the page out on.
    static ImageBackground *fill(QWidget *page, const QString &asset);
    enum class Fit { cover, contain };
    void setFit(Fit fit);
    void setAlignment(Qt::Alignment alignment);
    void setRadius(int radius);
    // A descendant that hides the rest of the background (a page's content
    // area beside its rail): the frame keeps only what lies around it.
    void setCoveredBy(QWidget *cover);
    // Whether the full-size picture is held (while the size may still change).
    bool holdsSource() const { return !m_source.isNull(); }
    // The size in pixels of the frame painted from (empty while there is none).
    QSize frameSize() const { return m_frame.size(); }
    // Whether a picture is being read off the window's thread (here, or in any background).
    bool isReading() const { return m_reading; }
    static bool anyReading();

    struct Look {
        QSize size;
        qreal ratio = 1;
        Fit fit = Fit::cover;
        Qt::Alignment alignment = Qt::AlignCenter;
        int radius = 0;
        // The part kept in the frame (all of it unless something covers the rest).
        QRect kept = {};
        bool operator==(const Look &) const = default;
    };
    struct Frame {
        QImage source;
        QImage frame;
        Look look;
    };
    // The picture as drawn for `look`.
    static QImage drawFrame(const QImage &source, const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Look currentLook() const;
    QRect keptArea() const;
    bool frameServes(const Look &look) const;
    static bool serves(const Look &held, const Look &wanted);
    void invalidate();
    void renderFrame();
    void startReading(const Look &look);
    void takeRead();
    void setReading(bool reading);

    QString m_asset;
    QImage m_source;
    QImage m_frame;
    Look m_frameLook;
    QPointer<QWidget> m_cover;
    QColor m_placeholder;
    QTimer m_release;
    QFutureWatcher<Frame> m_read;
    std::optional<Look> m_readingFor;
    bool m_reading = false;
    bool m_unreadable = false;
    Fit m_fit = Fit::cover;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    int m_radius = 0;
};

// A picture drawn at a fixed logical height (or size), kept in proportion; only
// its scaled copy is held.
class PictureLabel : public QWidget {
    Q_OBJECT
public:
    PictureLabel(const QString &asset, QSize logicalSize, QWidget *parent = nullptr);
    void setTint(const QColor &color);
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_file;
    QColor m_tint;
    QPixmap m_scaled;
    QSize m_size;
};

} // namespace varnok::ui
