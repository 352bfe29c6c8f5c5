#pragma once

#include <QOpenGLWindow>
#include <QPointer>

struct mpv_render_context;

namespace varnok {
class MpvPlayer;
}

namespace varnok::ui {

// The native window a player's picture is drawn in through libmpv's render
// API. Being its own window, a frame costs mpv's drawing and one swap; a
// widget would have the whole window composed again for every frame. It takes
// no input: clicks and keys go to the widgets around it.
class MpvVideoWindow : public QOpenGLWindow {
    Q_OBJECT
public:
    explicit MpvVideoWindow(varnok::MpvPlayer *player);
    ~MpvVideoWindow() override;

    bool isRenderReady() const { return m_render != nullptr; }
    qint64 framesDrawn() const { return m_frames; }
    // Text drawn over the picture (loading, buffering); empty for none.
    void setMessage(const QString &text);
    QString message() const { return m_message; }
    void freeRenderContext();

signals:
    void renderReady();
    void renderUnavailable(const QString &reason);
    void firstFrameDrawn();

protected:
    void initializeGL() override;
    void paintGL() override;

private:
    static void onUpdate(void *context);
    void drawMessage();

    QPointer<varnok::MpvPlayer> m_player;
    mpv_render_context *m_render = nullptr;
    bool m_frameWaiting = false;
    bool m_announced = false;
    qint64 m_frames = 0;
    QString m_message;
};

} // namespace varnok::ui
