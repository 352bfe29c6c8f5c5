// The yardstick for start-up time and memory: a bare Qt window of the
// client's size, no more. It prints "painted" once its first frame is out
// and then stays until ended.

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class BareWindow : public QWidget {
protected:
    bool event(QEvent *event) override
    {
        const bool painted = event->type() == QEvent::Paint && !m_told;
        const bool handled = QWidget::event(event);
        if (painted) {
            m_told = true;
            // After this round of painting has been flushed to the screen.
            QTimer::singleShot(0, this, [] {
                std::printf("painted\n");
                std::fflush(stdout);
            });
        }
        return handled;
    }

private:
    bool m_told = false;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BareWindow window;
    window.resize(1100, 720);
    if (QScreen *screen = QGuiApplication::primaryScreen())
        window.move(screen->availableGeometry().center() - window.rect().center());
    window.setWindowTitle(QStringLiteral("bare"));
    window.show();
    return QApplication::exec();
}
