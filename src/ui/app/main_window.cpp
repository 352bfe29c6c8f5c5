#include "app/main_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

namespace varnok::ui {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("mainWindow"));
}

void MainWindow::prepareAndShow()
{
    if (isFullScreen())
        showNormal();
    if (isMaximized())
        showNormal();
    if (isMinimized())
        showNormal();
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size(1100, 720);
    resize(size);
    if (screen) {
        const QRect area = screen->availableGeometry();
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
    if (isMinimized())
        showNormal();
    show();
    raise();
    activateWindow();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    event->accept();
}

} // namespace varnok::ui
