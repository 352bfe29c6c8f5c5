#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

namespace varnok {
class MpvPlayer;
}

namespace varnok::ui {

// The playback controls under the video: play and pause, the position, the
// seek bar and the duration, the volume, a row the page fills with its choice
// controls, and the full-screen switch. It follows the player's signals and
// sends the user's changes to the player.
class PlayerControls : public QWidget {
    Q_OBJECT
public:
    explicit PlayerControls(varnok::MpvPlayer *player, QWidget *parent = nullptr);

    // Where the page puts its choice controls (rebuilt on every refresh).
    QHBoxLayout *selectionRow() const { return m_selectionRow; }
    void setFullScreen(bool on);

    static QString timeText(double seconds, bool withHours);

signals:
    void fullScreenToggled();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void showPosition(double seconds);
    void showDuration(double seconds);
    void showPaused(bool paused);
    void showVolume(double volume);

    QPointer<varnok::MpvPlayer> m_player;
    QToolButton *m_play;
    QLabel *m_position;
    QSlider *m_seek;
    QLabel *m_duration;
    QToolButton *m_mute;
    QSlider *m_volume;
    QHBoxLayout *m_selectionRow;
    QToolButton *m_fullScreen;
    // The position reaches the bar and the label a few times a second, not with every frame.
    QTimer m_positionTick;
    double m_pendingPosition = -1;
    double m_lastVolume = 100;
    bool m_seeking = false;
};

} // namespace varnok::ui
