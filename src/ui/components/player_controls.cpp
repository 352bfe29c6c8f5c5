/*
 * Draws the control bar of a video player and ties it to an MpvPlayer in both directions. Clicks
 * and drags become calls on the player, and the bar's look follows the player's signals, so a
 * button does not change its own icon when clicked. Position reports are held and shown by a
 * timer, while seeks are shown at once. During a drag the seek bar belongs to the user and
 * playback leaves it alone. Without a player the widget is still built, but its buttons and
 * sliders drive nothing.
 */
#include "components/player_controls.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "services/media/mpv_player.h"
#include "widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <cmath>

namespace varnok::ui {

namespace {

QSlider *slider(const QString &objectName)
{
    const AsTheme &theme = AsTheme::light();
    auto *s = new QSlider(Qt::Horizontal);
    s->setObjectName(objectName);
    s->setCursor(Qt::PointingHandCursor);
    s->setFocusPolicy(Qt::NoFocus); // the page's keys drive them
    // The handle is 12px on a 4px groove; the margin of -4px above and below lets it stand out
    // evenly (4 + 4 + 4).
    s->setStyleSheet(QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                                    "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                                    "QSlider::handle:horizontal { background: %3; width: 12px; height: 12px;"
                                    " margin: -4px 0; border-radius: 6px; }")
                         .arg(AsTheme::withAlpha(theme.onDark, 60).name(QColor::HexArgb), theme.accent.name(),
                              theme.onDark.name()));
    return s;
}

QLabel *timeLabel(const QString &objectName)
{
    auto *label = new QLabel(QStringLiteral("0:00"));
    label->setObjectName(objectName);
    label->setFont(AsTheme::light().font(13));
    label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.85);"));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

PlayerControls::PlayerControls(MpvPlayer *player, QWidget *parent) : QWidget(parent), m_player(player)
{
    setObjectName(QStringLiteral("playerControls"));
    const AsTheme &theme = AsTheme::light();
    setFixedHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 4, 10, 4);
    row->setSpacing(6);

    m_play = Buttons::icon(QStringLiteral("play_arrow"), theme.onDark, 26);
    m_play->setObjectName(QStringLiteral("playPause"));
    m_position = timeLabel(QStringLiteral("positionText"));
    m_seek = slider(QStringLiteral("seekBar"));
    // Until a duration arrives the range is empty, and any value set on the bar is clamped to 0.
    m_seek->setRange(0, 0);
    m_duration = timeLabel(QStringLiteral("durationText"));
    m_mute = Buttons::icon(QStringLiteral("volume_up"), theme.onDark, 22);
    m_mute->setObjectName(QStringLiteral("muteButton"));
    m_volume = slider(QStringLiteral("volumeSlider"));
    m_volume->setRange(0, 100);
    m_volume->setValue(100);
    m_volume->setFixedWidth(90);
    m_selectionRow = new QHBoxLayout;
    m_selectionRow->setSpacing(2);
    m_fullScreen = Buttons::icon(QStringLiteral("fullscreen"), theme.onDark, 24);
    m_fullScreen->setObjectName(QStringLiteral("fullScreenButton"));

    row->addWidget(m_play);
    row->addWidget(m_position);
    row->addWidget(m_seek, 1);
    row->addWidget(m_duration);
    row->addSpacing(6);
    row->addWidget(m_mute);
    row->addWidget(m_volume);
    row->addLayout(m_selectionRow);
    row->addWidget(m_fullScreen);

    // The tooltips depend on state as well as language, so the full-screen and paused states are
    // read again here.
    onLocaleChange(this, [this] {
        m_mute->setToolTip(localized("volume"));
        m_fullScreen->setToolTip(m_fullScreen->property("on").toBool() ? localized("exit-full-screen") : localized("full-screen"));
        showPaused(m_player ? m_player->isPaused() : false);
    });

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player)
            m_player->togglePause();
    });
    connect(m_mute, &QToolButton::clicked, this, [this] {
        if (!m_player)
            return;
        // Muting is volume 0 with the old level remembered. Unmuting brings that level back, or 50
        // when none was remembered, as when the slider was pulled to 0 before any mute.
        if (m_player->volume() > 0) {
            m_lastVolume = m_player->volume();
            m_player->setVolume(0);
        } else {
            m_player->setVolume(m_lastVolume > 0 ? m_lastVolume : 50);
        }
    });
    connect(m_fullScreen, &QToolButton::clicked, this, &PlayerControls::fullScreenToggled);
    // The seek bar counts tenths of a second; it seeks when let go, and on a click beside the handle.
    connect(m_seek, &QSlider::sliderPressed, this, [this] { m_seeking = true; });
    // Dragging only previews the time in the label; the player is not asked to seek until release.
    // A maximum of 36000 tenths is one hour, from which the label carries hours.
    connect(m_seek, &QSlider::sliderMoved, this, [this](int value) { m_position->setText(timeText(value / 10.0, m_seek->maximum() >= 36000)); });
    connect(m_seek, &QSlider::sliderReleased, this, [this] {
        m_seeking = false;
        if (m_player)
            m_player->seekTo(m_seek->value() / 10.0);
    });
    connect(m_seek, &QSlider::actionTriggered, this, [this](int action) {
        if (action == QAbstractSlider::SliderPageStepAdd || action == QAbstractSlider::SliderPageStepSub) {
            // Qt emits actionTriggered before value() is updated; sliderPosition() already holds
            // the new place, so value() would seek to the old one.
            if (m_player)
                m_player->seekTo(m_seek->sliderPosition() / 10.0);
        }
    });
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) {
        // A fractional player volume is not overwritten by its rounded slider value: at 49.6 the
        // slider stands at 50, the difference is 0.4 and nothing is sent.
        if (m_player && std::abs(m_player->volume() - value) >= 1)
            m_player->setVolume(value);
    });

    // Position reports only fill m_pendingPosition; four times a second the latest is shown and
    // the rest are dropped. A value of -1 means nothing new has come since the last tick.
    m_positionTick.setInterval(250);
    connect(&m_positionTick, &QTimer::timeout, this, [this] {
        if (m_pendingPosition >= 0)
            showPosition(m_pendingPosition);
        m_pendingPosition = -1;
    });
    m_positionTick.start();
    if (m_player) {
        connect(m_player, &MpvPlayer::positionChanged, this, [this](double seconds) { m_pendingPosition = seconds; });
        // A seek shows at once.
        connect(m_player, &MpvPlayer::seeked, this, [this] { showPosition(m_player->position()); });
        connect(m_player, &MpvPlayer::durationChanged, this, &PlayerControls::showDuration);
        connect(m_player, &MpvPlayer::pausedChanged, this, &PlayerControls::showPaused);
        // The icon depends on both the paused and the playing state, so a change of either runs
        // showPaused.
        connect(m_player, &MpvPlayer::playingChanged, this, [this] { showPaused(m_player->isPaused()); });
        connect(m_player, &MpvPlayer::volumeChanged, this, &PlayerControls::showVolume);
    }
}

// Cuts to whole seconds and treats negatives as 0. 3725.4 gives 1:02:05; 65 gives 1:05, or 0:01:05
// with hours, which keeps the position's format the same throughout a long video.
QString PlayerControls::timeText(double seconds, bool withHours)
{
    const qint64 total = qint64(std::floor(std::max(0.0, seconds)));
    const qint64 h = total / 3600;
    const qint64 m = (total / 60) % 60;
    const qint64 s = total % 60;
    if (withHours || h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

void PlayerControls::showPosition(double seconds)
{
    const bool hours = m_seek->maximum() >= 36000;
    const QString text = timeText(seconds, hours);
    // Labels change once a second at most; the bar moves smoothly.
    if (m_position->text() != text && !m_seeking)
        m_position->setText(text);
    // Nothing listens to the seek bar's valueChanged, so moving it from playback does not seek the
    // player back. 12.34 seconds becomes 123 tenths.
    if (!m_seeking && !m_seek->isSliderDown())
        m_seek->setValue(int(std::lround(seconds * 10)));
}

void PlayerControls::showDuration(double seconds)
{
    m_seek->setRange(0, int(std::lround(seconds * 10)));
    // A click beside the handle jumps a twentieth of the length, but at least one second: ten
    // minutes is 6000 tenths, so the step is 300, or 30 seconds.
    m_seek->setPageStep(std::max(10, m_seek->maximum() / 20));
    m_duration->setText(timeText(seconds, seconds >= 3600));
}

void PlayerControls::showPaused(bool paused)
{
    const AsTheme &theme = AsTheme::light();
    // A video that failed or has not started shows "play" too.
    const bool playing = m_player && !paused && m_player->isPlaying();
    m_play->setIcon(Assets::icon(playing ? QStringLiteral("pause") : QStringLiteral("play_arrow"), theme.onDark, 26));
    m_play->setToolTip(playing ? localized("pause") : localized("play"));
    m_play->setProperty("playing", playing);
}

void PlayerControls::showVolume(double volume)
{
    const AsTheme &theme = AsTheme::light();
    // Without the blocker the rounded or clamped slider value could go back to the player through
    // valueChanged: a volume of 130 would be pulled down to 100.
    const QSignalBlocker block(m_volume);
    m_volume->setValue(int(std::lround(volume)));
    m_mute->setIcon(Assets::icon(volume > 0 ? QStringLiteral("volume_up") : QStringLiteral("volume_off"), theme.onDark, 22));
}

// Shows the state only; a click just emits fullScreenToggled, and this must be called for the
// button to follow. The "on" property keeps the state for the language change handler.
void PlayerControls::setFullScreen(bool on)
{
    m_fullScreen->setProperty("on", on);
    m_fullScreen->setIcon(Assets::icon(on ? QStringLiteral("fullscreen_exit") : QStringLiteral("fullscreen"), AsTheme::light().onDark, 24));
    m_fullScreen->setToolTip(on ? localized("exit-full-screen") : localized("full-screen"));
}

void PlayerControls::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AsTheme::light().playerControls);
}

} // namespace varnok::ui
