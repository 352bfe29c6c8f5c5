/*
 * Embeds the picture's native window in a container widget and swaps it for a still image while a
 * modal layer is open. Showing the view puts an event filter on the top-level window; a child
 * added or removed there queues updateCovered(), which asks ModalLayer for the number of open
 * layers and hides or shows the container. While it is hidden, paintEvent() draws the still.
 * Signals of the inner window are passed on as the view's own.
 */
#include "widgets/mpv_video_view.h"

#include "widgets/modal_layer.h"
#include "widgets/mpv_video_window.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace varnok::ui {

MpvVideoView::MpvVideoView(MpvPlayer *player, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("videoView"));
    // Promises Qt that every pixel gets painted, which paintEvent() keeps by filling with black
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_window = new MpvVideoWindow(player);
    // The container takes ownership of the window, so deleting the container deletes both.
    m_container = QWidget::createWindowContainer(m_window, this);
    m_container->setObjectName(QStringLiteral("videoContainer"));
    m_container->setFocusPolicy(Qt::NoFocus);
    // Clicks pass the picture's window; the page's handlers see them here.
    m_container->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_container);
    connect(m_window, &MpvVideoWindow::renderReady, this, &MpvVideoView::renderReady);
    connect(m_window, &MpvVideoWindow::renderUnavailable, this, &MpvVideoView::renderUnavailable);
    connect(m_window, &MpvVideoWindow::firstFrameDrawn, this, &MpvVideoView::firstFrameDrawn);
}

MpvVideoView::~MpvVideoView()
{
    // The render context goes while its GL context and the player still exist;
    // the container (and the window it owns) while this is still a video view,
    // for those watching its child events.
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_window->freeRenderContext();
    delete m_container;
}

bool MpvVideoView::isRenderReady() const
{
    return m_window->isRenderReady();
}

qint64 MpvVideoView::framesDrawn() const
{
    return m_window->framesDrawn();
}

void MpvVideoView::setMessage(const QString &text)
{
    m_window->setMessage(text);
}

// While covered this is the still; when the window is merely not exposed the still is null, so
// callers must expect an empty image.
QImage MpvVideoView::frame() const
{
    if (m_covered || !m_window->isExposed())
        return m_still;
    return const_cast<MpvVideoWindow *>(m_window)->grabFramebuffer();
}

bool MpvVideoView::openGlAvailable()
{
    static const bool available = [] {
        QOpenGLContext context;
        return context.create();
    }();
    return available;
}

void MpvVideoView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    watchWindow();
    updateCovered();
}

// Runs on every show, since the view may have been moved to another top-level window; the filter
// moves along with it.
void MpvVideoView::watchWindow()
{
    QWidget *top = window();
    if (top == m_watched)
        return;
    if (m_watched)
        m_watched->removeEventFilter(this);
    m_watched = top;
    top->installEventFilter(this);
}

// The check is queued because ChildAdded is sent while the layer's QWidget base is still being
// constructed, before the layer has listed itself; an immediate count would miss it.
bool MpvVideoView::eventFilter(QObject *watched, QEvent *event)
{
    // Dialogs are children of the window: look again once one comes or goes.
    if (watched == m_watched && (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved))
        QTimer::singleShot(0, this, &MpvVideoView::updateCovered);
    return QWidget::eventFilter(watched, event);
}

void MpvVideoView::updateCovered()
{
    const bool covered = ModalLayer::openCount() > 0;
    if (covered == m_covered)
        return;
    // Grabbed before the container is hidden, as a hidden window is no longer exposed and has no
    // picture to give.
    if (covered && m_window->isExposed())
        m_still = m_window->grabFramebuffer();
    m_covered = covered;
    m_container->setVisible(!covered);
    if (!covered)
        m_still = QImage();
    update();
}

void MpvVideoView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_covered && !m_still.isNull())
        p.drawImage(rect(), m_still);
}

} // namespace varnok::ui
