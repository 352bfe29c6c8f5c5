#include "widgets/mpv_video_view.h"

#include "globals.h"
#include "services/media/mpv_library.h"
#include "services/media/mpv_player.h"
#include "utilities/logger.h"

#include <mpv/render_gl.h>

#include <QOpenGLContext>
#include <QOpenGLFunctions>


namespace varnok::ui {

namespace {

void *procAddress(void *, const char *name)
{
    QOpenGLContext *context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void *>(context->getProcAddress(QByteArray(name))) : nullptr;
}

} // namespace

MpvVideoView::MpvVideoView(MpvPlayer *player, QWidget *parent) : QOpenGLWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("videoView"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (m_player)
        connect(m_player, &MpvPlayer::shuttingDown, this, &MpvVideoView::freeRenderContext, Qt::DirectConnection);
}

MpvVideoView::~MpvVideoView()
{
    if (context())
        disconnect(context(), nullptr, this, nullptr);
    freeRenderContext();
}

bool MpvVideoView::openGlAvailable()
{
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void MpvVideoView::initializeGL()
{
    if (!m_player || !m_player->isValid()) {
        emit renderUnavailable(QStringLiteral("no player"));
        return;
    }
    mpv_opengl_init_params gl{};
    gl.get_proc_address = &procAddress;
    char apiType[] = MPV_RENDER_API_TYPE_OPENGL;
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
        emit renderUnavailable(reason);
        return;
    }
    api->renderContextSetUpdateCallback(m_render, &MpvVideoView::onUpdate, this);
    // The GL context also goes when the widget moves to another window.
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &MpvVideoView::freeRenderContext, Qt::DirectConnection);
    emit renderReady();
}

void MpvVideoView::onUpdate(void *context)
{
    // On an mpv thread: only queue. The view outlives no callback: the
    // callback is cleared (render context freed) before the view goes.
    auto *view = static_cast<MpvVideoView *>(context);
    QMetaObject::invokeMethod(view, [view] {
        if (!view->m_render)
            return;
        view->m_frameWaiting = true;
        view->update();
    }, Qt::QueuedConnection);
}

void MpvVideoView::paintGL()
{
    if (!m_render || !m_player) {
        QOpenGLContext::currentContext()->functions()->glClearColor(0, 0, 0, 1);
        QOpenGLContext::currentContext()->functions()->glClear(GL_COLOR_BUFFER_BIT);
        return;
    }
    const MpvApi *api = m_player->api();
    const bool newFrame = (api->renderContextUpdate(m_render) & MPV_RENDER_UPDATE_FRAME) != 0;
    const qreal ratio = devicePixelRatioF();
    mpv_opengl_fbo fbo{};
    fbo.fbo = int(defaultFramebufferObject());
    fbo.w = qRound(width() * ratio);
    fbo.h = qRound(height() * ratio);
    int flipY = 1;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
        {MPV_RENDER_PARAM_FLIP_Y, &flipY},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    api->renderContextRender(m_render, params);
    if (newFrame && m_frameWaiting && m_player->isLoaded()) {
        m_frameWaiting = false;
        if (++m_frames == 1)
            emit firstFrameDrawn();
    }
}

void MpvVideoView::freeRenderContext()
{
    if (!m_render)
        return;
    const MpvApi *api = m_player ? m_player->api() : nullptr;
    mpv_render_context *render = m_render;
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
