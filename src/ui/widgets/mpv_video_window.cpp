/*
 * Lets mpv draw video into a native OpenGL window. initializeGL() creates the render context and
 * registers onUpdate(), which mpv calls from its own thread; that queues a repaint, and paintGL()
 * has mpv render into the window's framebuffer before the message is painted on top. The render
 * context depends on both the GL context and the player, so freeRenderContext() is tied to the end
 * of each and to the window's destructor, and whichever comes first does the work.
 */
#include "widgets/mpv_video_window.h"

#include "app/as_theme.h"
#include "services/media/mpv_library.h"
#include "services/media/mpv_player.h"
#include "utilities/logger.h"

#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPainter>

namespace varnok::ui {

namespace {

// Resolves GL functions by name for mpv. It needs a current GL context and returns null without
// one.
void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(QByteArray(name))) : nullptr;
}

} // namespace

MpvVideoWindow::MpvVideoWindow(MpvPlayer *player) : QOpenGLWindow(QOpenGLWindow::NoPartialUpdate), m_player(player)
{
    setObjectName(QStringLiteral("videoWindow"));
    setFlags(flags() | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    // Direct, so the render context is already freed when the player's emit returns and its
    // shutdown goes on.
    if (m_player)
        connect(m_player, &MpvPlayer::shuttingDown, this, &MpvVideoWindow::freeRenderContext, Qt::DirectConnection);
}

MpvVideoWindow::~MpvVideoWindow()
{
    // Cut first, so that no signal of the GL context reaches this object while it is being torn
    // down.
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    freeRenderContext();
}

void MpvVideoWindow::setMessage(const QString &text)
{
    if (text == m_message)
        return;
    m_message = text;
    update();
}

void MpvVideoWindow::initializeGL()
{
    // Called again when the native window was made anew (it moved to another
    // parent window): the render context is remade, the stream goes on.
    const bool first = !m_announced;
    // The outcome is announced once in the window's life: a later failure emits neither signal,
    // and a later success only repaints.
    m_announced = true;
    if (!m_player || !m_player->isValid()) {
        if (first)
            emit renderUnavailable(QStringLiteral("no player"));
        return;
    }
    mpv_opengl_init_params gl{};
    gl.get_proc_address = &procAddress;
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
    // mpv reads this list up to the INVALID entry, so that entry has to stay last.
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_API_TYPE, apiType},
        {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    const MpvApi *api = m_player->api();
    const int code = api->renderContextCreate(&m_render, m_player->handle(), params);
    if (code < 0) {
        m_render = nullptr;
        const QString reason = QString::fromUtf8(api->errorString(code));
        logger->w(QStringLiteral("err on video view: ") + reason);
        if (first)
            emit renderUnavailable(reason);
        return;
    }
    api->renderContextSetUpdateCallback(m_render, &MpvVideoWindow::onUpdate, this);
    // Direct, because the GL context must still exist while mpv frees its resources. It also
    // leaves m_render null before initializeGL() runs for a new context.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MpvVideoWindow::freeRenderContext, Qt::DirectConnection);
    if (first)
        emit renderReady();
    else
        update();
}

void MpvVideoWindow::onUpdate(void *context)
{
    // On an mpv thread: only queue. The callback is cleared (render context
    // freed) before the window goes.
    auto *window = static_cast<MpvVideoWindow *>(context);
    // With the window as context object, a call still queued when the window is destroyed is
    // dropped; the m_render check covers a render context freed in the meantime.
    QMetaObject::invokeMethod(window, [window] {
        if (!window->m_render)
            return;
        window->m_frameWaiting = true;
        window->update();
    }, Qt::QueuedConnection);
}

void MpvVideoWindow::paintGL()
{
    QOpenGLFunctions *gl = context()->functions();
    // Without a render context the window is cleared to black and still shows its message.
    if (!m_render || !m_player) {
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        drawMessage();
        return;
    }
    const MpvApi *api = m_player->api();
    // Repaints also come from resizes and message changes, so the flag tells whether mpv really
    // has a new frame.
    const bool newFrame = (api->renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME) != 0;
    const qreal ratio = devicePixelRatio();
    mpv_opengl_fbo fbo{};
    fbo.fbo = int(defaultFramebufferObject());
    // mpv wants device pixels: a width of 640 at a ratio of 1.5 gives 960.
    fbo.w = qRound(width() * ratio);
    fbo.h = qRound(height() * ratio);
    // OpenGL's default framebuffer starts at the bottom row; without the flip the picture would be
    // upside down.
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    api->renderContextRender(m_render, params);
    drawMessage();
    // Counts a frame only if onUpdate() announced it and the player reports itself loaded; until
    // then m_frameWaiting stays set.
    if (newFrame && m_frameWaiting && m_player->isLoaded()) {
        m_frameWaiting = false;
        // The count is not reset, so firstFrameDrawn is emitted once per window, even after the
        // render context is remade.
        if (++m_frames == 1)
            emit firstFrameDrawn();
    }
}

void MpvVideoWindow::drawMessage()
{
    if (m_message.isEmpty())
        return;
    const AsTheme &theme = AsTheme::light();
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(theme.font(15));
    p.setPen(QColor(255, 255, 255, 204));
    const QRect area = QRect(QPoint(0, 0), size()).adjusted(40, 0, -40, 0);
    p.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, m_message);
}

void MpvVideoWindow::freeRenderContext()
{
    if (!m_render)
        return;
    const MpvApi *api = m_player ? m_player->api() : nullptr;
    mpv_render_context *render = m_render;
    // Cleared before the release, so a second call returns early and a queued update finds nothing
    // to draw.
    m_render = nullptr;
    if (!api)
        return;
    // The GL context must be current while mpv frees its textures.
    const bool hasContext = context() != nullptr;
    if (hasContext)
        makeCurrent();
    api->renderContextSetUpdateCallback(render, nullptr, nullptr);
    api->renderContextFree(render);
    if (hasContext)
        doneCurrent();
}

} // namespace varnok::ui
