#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

namespace varnok {
class MpvPlayer;
}

namespace varnok::ui {

class MpvVideoWindow;

// Shows a player's picture. The picture is drawn in a native window of its
// own (MpvVideoWindow) inside this widget; the render context is made when
// that window is first shown and freed before the player's core ends or with
// this widget, whichever is first. A native window hides widgets laid over
// it, so while an in-window dialog is open the view shows a still of the last
// frame instead, under the dialog's barrier.
class MpvVideoView : public QWidget {
    Q_OBJECT
public:
    explicit MpvVideoView(varnok::MpvPlayer *player, QWidget *parent = nullptr);
    ~MpvVideoView() override;

    bool isRenderReady() const;
    // Video frames drawn so far.
    qint64 framesDrawn() const;
    // Text over the picture (loading, buffering); empty for none.
    void setMessage(const QString &text);
    // Whether the still stands in for the picture (a dialog is open over it).
    bool isCovered() const { return m_covered; }
    // What the picture shows now, for screenshots.
    QImage frame() const;

    // Whether this process can make an OpenGL context at all (no: the
    // offscreen platform), asked once.
    static bool openGlAvailable();

signals:
    // The render context exists: video can be decoded into it now.
    void renderReady();
    // No picture can be drawn here; the reason for the log.
    void renderUnavailable(const QString &reason);
    void firstFrameDrawn();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void watchWindow();
    void updateCovered();

    MpvVideoWindow *m_window = nullptr;
    QWidget *m_container = nullptr;
    QPointer<QWidget> m_watched;
    bool m_covered = false;
    QImage m_still;
};

} // namespace varnok::ui
