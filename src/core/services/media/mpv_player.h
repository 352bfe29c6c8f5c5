#pragma once

#include "services/media/media_track.h"
#include "services/media/selection_options.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>

struct mpv_handle;
struct mpv_event;

namespace varnok {

class MpvLibrary;
class StreamRelay;
struct MpvApi;

// One libmpv player. mpv calls back on its own threads; those callbacks only
// queue a drain of its events on this object's thread, where property changes
// become signals. Its log messages go to the logger (which masks secrets).
// The picture is drawn by a render context made on the player's handle (the
// video view); it must be freed on shuttingDown(), before the core ends.
class MpvPlayer : public QObject {
    Q_OBJECT
public:
    struct Config {
        // mpv's audio output ("" = its own choice; tests use "null").
        QString audioOutput;
        // false: decode no picture (nothing will draw one).
        bool video = true;
        // mpv's messages from this level on reach the logger.
        QString logLevel = QStringLiteral("warn");
    };
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    MpvPlayer(MpvLibrary &library, Config config, QObject *parent = nullptr);
    ~MpvPlayer() override;

    // False when libmpv could not be loaded or the player not made.
    bool isValid() const { return m_handle != nullptr; }
    QString errorString() const { return m_error; }
    const MpvApi *api() const { return m_api; }
    mpv_handle *handle() const { return m_handle; }

    // Opens the address with these request headers and starts playing. The
    // headers go only to this address, through a local relay: mpv itself never
    // holds them, so nothing it is sent to elsewhere gets them. The header
    // values are secrets: registered before anything can log them.
    void open(const QUrl &url, const Headers &headers);
    void setPaused(bool paused);
    void togglePause();
    void seekTo(double seconds);
    void seekBy(double seconds);
    void setVolume(double volume); // 0-100
    void setRate(double rate);
    void setAudioTrack(const QString &id);
    void setSubtitleTrack(const QString &id);

    QUrl url() const { return m_url; }
    bool isLoaded() const { return m_loaded; }
    bool hasFailed() const { return !m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    double position() const { return m_position; }
    double duration() const { return m_duration; }
    bool isPaused() const { return m_paused; }
    bool isAtEnd() const { return m_atEnd; }
    bool isBuffering() const { return m_buffering; }
    double volume() const { return m_volume; }
    double rate() const { return m_rate; }
    QString audioId() const { return m_audioId; }
    QString subtitleId() const { return m_subtitleId; }
    const MediaTracks &tracks() const { return m_tracks; }
    PlayerChoices choices() const { return {m_tracks, m_audioId, m_subtitleId, m_rate}; }
    // A file is loaded and runs: not paused, not at its end.
    bool isPlaying() const { return m_loaded && !m_paused && !m_atEnd && m_failure.isEmpty(); }

    // The mpv level of a log message as ours.
    static int logLevelFor(const QByteArray &mpvLevel);

signals:
    void tracksChanged(const varnok::MediaTracks &tracks);
    void positionChanged(double seconds);
    void durationChanged(double seconds);
    void pausedChanged(bool paused);
    void volumeChanged(double volume);
    void rateChanged(double rate);
    void audioTrackChanged(const QString &id);
    void subtitleTrackChanged(const QString &id);
    void bufferingChanged(bool buffering);
    void loaded();
    // Playback goes on after a seek (at the new position).
    void seeked();
    void failed(const QString &reason);
    void playingChanged(bool playing);
    // The core is about to end: free anything made on its handle now.
    void shuttingDown();

private:
    static void wakeup(void *context);
    void drainEvents();
    void handleEvent(const mpv_event &event);
    void handleProperty(quint64 id, const void *property);
    void setTracks(MediaTracks tracks);
    void setPropertyString(const char *name, const QString &value);
    void setPropertyDouble(const char *name, double value);
    void setPropertyFlag(const char *name, bool value);
    void command(const QList<QByteArray> &arguments);
    void updatePlaying();

    const MpvApi *m_api = nullptr;
    mpv_handle *m_handle = nullptr;
    Config m_config;
    QString m_error;
    std::atomic<bool> m_drainQueued{false};

    QUrl m_url;
    bool m_loaded = false;
    QString m_failure;
    double m_position = 0;
    double m_duration = 0;
    bool m_paused = false;
    bool m_atEnd = false;
    bool m_buffering = false;
    double m_volume = 100;
    double m_rate = 1.0;
    QString m_audioId;
    QString m_subtitleId;
    MediaTracks m_tracks;
    bool m_playing = false;
    StreamRelay *m_relay = nullptr;
};

} // namespace varnok
