#pragma once

#include <QOpenGLWidget>
#include <QPointer>

struct mpv_render_context;

namespace varnok {
class MpvPlayer;
}

namespace varnok::ui {

// Draws a player's picture through libmpv's render API. The render context is
// made when the GL context is (initializeGL) and freed before the player's
// core ends (its shuttingDown signal) or with this widget, whichever is first.
// mpv's update callback only queues a repaint on the UI thread.
class MpvVideoView : public QOpenGLWidget {
    Q_OBJECT
public:
    explicit MpvVideoView(varnok::MpvPlayer *player, QWidget *parent = nullptr);
    ~MpvVideoView() override;

    bool isRenderReady() const { return m_render != nullptr; }
    // Video frames drawn so far.
    qint64 framesDrawn() const { return m_frames; }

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
    void initializeGL() override;
    void paintGL() override;

private:
    static void onUpdate(void *context);
    void freeRenderContext();

    QPointer<varnok::MpvPlayer> m_player;
    mpv_render_context *m_render = nullptr;
    bool m_updateQueued = false;
    bool m_frameWaiting = false;
    qint64 m_frames = 0;
};

} // namespace varnok::ui
