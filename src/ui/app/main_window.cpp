/*
 * Sets up, shows and raises the top-level window, and reports two moments of its life: the first
 * painted frame, to the log, and closing, as a signal. prepareAndShow() does the whole placement
 * before show(), so the window appears at its final size and position.
 */
#include "app/main_window.h"

#include "globals.h"
#include "utilities/logger.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>

namespace varnok::ui {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
}

void MainWindow::prepareAndShow()
{
    // Leaves any special state first, so that the size and position set below apply to a normal
    // window.
    if (isFullScreen())
        showNormal();
    if (isMaximized())
        showNormal();
    if (isMinimized())
        showNormal();
    // No screen is found when the pointer lies outside all of them; the primary one is used then.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size(1100, 720);
    resize(size);
    if (screen) {
        const QRect area = screen->availableGeometry();
        // Shrinks to the screen, but not below the minimum: an area of 1024 x 700 gives 1024 x
        // 700, while 800 x 600 gives 900 x 650.
        resize(size.boundedTo(area.size()).expandedTo(QSize(900, 650)));
        move(area.center() - rect().center());
    }
    setMinimumSize(900, 650);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    setWindowTitle(QStringLiteral("Varnok"));
    show();
    activateWindow();
    raise();
}

void MainWindow::bringToFront()
{
    // show() alone would leave a minimised window minimised.
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

bool MainWindow::event(QEvent *event)
{
    const bool first = event->type() == QEvent::Paint && !m_firstFrameTold;
    const bool handled = QMainWindow::event(event);
    if (first) {
        // Set at once, so later paints do not queue the message again.
        m_firstFrameTold = true;
        // Start-up time as the user sees it: told once this first frame is flushed.
        QTimer::singleShot(0, this, [] {
            if (logger.isSet() && appStartAt.isSet())
                logger->i(QStringLiteral("first frame %1 ms after start").arg(QDateTime::currentMSecsSinceEpoch() - *appStartAt));
        });
    }
    return handled;
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Directly connected handlers run to their end here, before the close is accepted.
    emit closing();
    event->accept();
}

} // namespace varnok::ui
