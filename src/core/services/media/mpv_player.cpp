/*
 * Wraps one libmpv handle as a Qt object whose playback state follows mpv's reports. The setters
 * send asynchronous requests and leave the cached values alone; a value changes, and its signal
 * goes out, when mpv reports the observed property. Reports arrive through a wakeup callback on an
 * mpv thread, which queues a drain on this object's thread, so the event handlers run there. If
 * construction fails, the handle stays null and open() and the setters do nothing.
 */
#include "services/media/mpv_player.h"

#include "globals.h"
#include "services/media/mpv_library.h"
#include "services/media/stream_relay.h"
#include "utilities/logger.h"

#include <QMetaObject>

#include <cstring>
#include <vector>

namespace varnok {

namespace {

// Sent with each observeProperty call and returned in reply_userdata, where handleProperty
// switches on it. Counting starts at 1 because the asynchronous requests use 0.
enum Observed : quint64 {
    trackList = 1,
    timePos,
    durationProp,
    pauseProp,
    speedProp,
    volumeProp,
    aidProp,
    sidProp,
    eofReached,
    pausedForCache,
};

// Track ids are kept as text because "auto" and "no" stand beside the numbers: an integer 2
// becomes "2". Formats not handled here give a null string.
QString nodeString(const mpv_node &node)
{
    switch (node.format) {
    case MPV_FORMAT_STRING:
        return QString::fromUtf8(node.u.string);
    case MPV_FORMAT_INT64:
        return QString::number(node.u.int64);
    case MPV_FORMAT_FLAG:
        return node.u.flag ? QStringLiteral("yes") : QStringLiteral("no");
    case MPV_FORMAT_DOUBLE:
        return QString::number(node.u.double_);
    default:
        return {};
    }
}

// mpv's "track-list" as our two lists, each led by the player's own "auto"
// and "no" entries once a file has tracks.
MediaTracks tracksOf(const mpv_node &list)
{
    MediaTracks tracks;
    if (list.format != MPV_FORMAT_NODE_ARRAY || !list.u.list || list.u.list->num == 0)
        return tracks;
    const MediaTrack automatic{QStringLiteral("auto"), std::nullopt, std::nullopt};
    const MediaTrack none{QStringLiteral("no"), std::nullopt, std::nullopt};
    tracks.audio = {automatic, none};
    tracks.subtitle = {automatic, none};
    for (int i = 0; i < list.u.list->num; ++i) {
        const mpv_node &entry = list.u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP || !entry.u.list)
            continue;
        QString type;
        MediaTrack track;
        for (int k = 0; k < entry.u.list->num; ++k) {
            const char *key = entry.u.list->keys[k];
            const mpv_node &value = entry.u.list->values[k];
            if (std::strcmp(key, "type") == 0)
                type = nodeString(value);
            else if (std::strcmp(key, "id") == 0)
                track.id = nodeString(value);
            else if (std::strcmp(key, "title") == 0)
                track.title = nodeString(value);
            else if (std::strcmp(key, "lang") == 0)
                track.language = nodeString(value);
        }
        // Sorted only after the whole map is read, since the type may come after the other keys.
        // Video tracks fit neither list and are dropped: a file with one video and one audio track
        // gives three audio entries and two subtitle ones.
        if (type == QLatin1String("audio"))
            tracks.audio.append(track);
        else if (type == QLatin1String("sub"))
            tracks.subtitle.append(track);
    }
    return tracks;
}

} // namespace

MpvPlayer::MpvPlayer(MpvLibrary &library, Config config, QObject *parent) : QObject(parent), m_config(std::move(config))
{
    m_api = library.api();
    if (!m_api) {
        m_error = library.errorString();
        logger->e(QStringLiteral("err on video player: ") + m_error);
        return;
    }
    mpv_handle *handle = m_api->create();
    if (!handle) {
        m_error = QStringLiteral("libmpv could not make a player");
        logger->e(QStringLiteral("err on video player: ") + m_error);
        return;
    }
    // A refused option is only logged, so a libmpv build that lacks one of them still gives a
    // player.
    const auto option = [&](const char *name, const QString &value) {
        const int code = m_api->setOptionString(handle, name, value.toUtf8().constData());
        if (code < 0)
            logger->w(QStringLiteral("video player option %1: %2").arg(QLatin1String(name), QString::fromUtf8(m_api->errorString(code))));
    };
    // A player inside our window: no own window, keys, scripts, configuration
    // files or helper programs.
    option("config", QStringLiteral("no"));
    option("terminal", QStringLiteral("no"));
    option("input-default-bindings", QStringLiteral("no"));
    option("input-vo-keyboard", QStringLiteral("no"));
    option("osc", QStringLiteral("no"));
    option("ytdl", QStringLiteral("no"));
    option("load-scripts", QStringLiteral("no"));
    option("load-stats-overlay", QStringLiteral("no"));
    option("load-osd-console", QStringLiteral("no"));
    option("load-auto-profiles", QStringLiteral("no"));
    option("resume-playback", QStringLiteral("no"));
    option("save-position-on-quit", QStringLiteral("no"));
    // The last picture stays at the end, and the end pauses.
    option("keep-open", QStringLiteral("yes"));
    // Keeps mpv running without a file, so the player can wait for the first open().
    option("idle", QStringLiteral("yes"));
    option("network-timeout", QStringLiteral("15"));
    // A playlist from the network names only network addresses, never local files or other protocols.
    option("load-unsafe-playlists", QStringLiteral("no"));
    // With "libmpv" the picture is drawn through a render context. Without video, "vid" is
    // switched off as well, so no video track is decoded.
    option("vo", m_config.video ? QStringLiteral("libmpv") : QStringLiteral("null"));
    if (!m_config.video)
        option("vid", QStringLiteral("no"));
    if (!m_config.audioOutput.isEmpty())
        option("ao", m_config.audioOutput);
    const int initialized = m_api->initialize(handle);
    if (initialized < 0) {
        m_error = QString::fromUtf8(m_api->errorString(initialized));
        logger->e(QStringLiteral("err on video player: ") + m_error);
        // The handle is not in m_handle yet, so the destructor would not free it.
        m_api->terminateDestroy(handle);
        return;
    }
    // Stored only now, so a non-null m_handle means an initialized player.
    m_handle = handle;
    m_api->requestLogMessages(m_handle, m_config.logLevel.toUtf8().constData());
    // mpv also reports each observed property once at the start, which fills the cached values
    // without a separate read.
    m_api->observeProperty(m_handle, trackList, "track-list", MPV_FORMAT_NODE);
    m_api->observeProperty(m_handle, timePos, "time-pos", MPV_FORMAT_DOUBLE);
    m_api->observeProperty(m_handle, durationProp, "duration", MPV_FORMAT_DOUBLE);
    m_api->observeProperty(m_handle, pauseProp, "pause", MPV_FORMAT_FLAG);
    m_api->observeProperty(m_handle, speedProp, "speed", MPV_FORMAT_DOUBLE);
    m_api->observeProperty(m_handle, volumeProp, "volume", MPV_FORMAT_DOUBLE);
    m_api->observeProperty(m_handle, aidProp, "aid", MPV_FORMAT_STRING);
    m_api->observeProperty(m_handle, sidProp, "sid", MPV_FORMAT_STRING);
    m_api->observeProperty(m_handle, eofReached, "eof-reached", MPV_FORMAT_FLAG);
    m_api->observeProperty(m_handle, pausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    m_api->setWakeupCallback(m_handle, &MpvPlayer::wakeup, this);
}

MpvPlayer::~MpvPlayer()
{
    if (!m_handle)
        return;
    // Sent while the handle still lives, because a render context must be freed before mpv is
    // destroyed. A listener that holds one has to free it during this call.
    emit shuttingDown();
    // After this returns no callback runs; a drain already queued dies with us.
    m_api->setWakeupCallback(m_handle, nullptr, nullptr);
    m_api->terminateDestroy(m_handle);
    m_handle = nullptr;
}

// mpv may call this from any of its threads and forbids client API calls inside it, so it does no
// more than queue a drain.
void MpvPlayer::wakeup(void *context)
{
    auto *self = static_cast<MpvPlayer *>(context);
    // Only the call that turns the flag on queues a drain: five wakeups before the drain runs lead
    // to one.
    if (self->m_drainQueued.exchange(true))
        return;
    QMetaObject::invokeMethod(self, &MpvPlayer::drainEvents, Qt::QueuedConnection);
}

void MpvPlayer::drainEvents()
{
    // Cleared before reading, so an event that arrives during the loop can queue another drain.
    // Clearing it afterwards could swallow a wakeup that came just after the last read.
    m_drainQueued = false;
    while (m_handle) {
        // The zero timeout keeps the thread from blocking. The event is valid only until the next
        // waitEvent call, so it is handled at once.
        const mpv_event *event = m_api->waitEvent(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE)
            break;
        handleEvent(*event);
    }
}

int MpvPlayer::logLevelFor(const QByteArray &mpvLevel)
{
    if (mpvLevel == "fatal" || mpvLevel == "error")
        return int(LogLevel::error);
    if (mpvLevel == "warn")
        return int(LogLevel::warning);
    // mpv's "info" is chatter about tracks and codecs.
    if (mpvLevel == "info")
        return int(LogLevel::debug);
    // mpv's finer levels, such as "v" and "debug", end up here.
    return int(LogLevel::trace);
}

void MpvPlayer::handleEvent(const mpv_event &event)
{
    switch (event.event_id) {
    case MPV_EVENT_LOG_MESSAGE: {
        const auto *message = static_cast<const mpv_event_log_message *>(event.data);
        const QString text = QStringLiteral("mpv %1: %2").arg(QString::fromUtf8(message->prefix),
                                                              QString::fromUtf8(message->text).trimmed());
        logger->log(LogLevel(logLevelFor(QByteArray(message->level))), text);
        break;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto *property = static_cast<const mpv_event_property *>(event.data);
        // MPV_FORMAT_NONE means the property has no value now, as with the duration when no file
        // is open. Null makes handleProperty use its fallback.
        handleProperty(event.reply_userdata, property->format == MPV_FORMAT_NONE ? nullptr : property->data);
        break;
    }
    // mpv sends this after a seek and also when a file starts playing, so seeked() is emitted in
    // both cases.
    case MPV_EVENT_PLAYBACK_RESTART:
        emit seeked();
        break;
    case MPV_EVENT_START_FILE:
        m_failure.clear();
        break;
    case MPV_EVENT_FILE_LOADED:
        m_loaded = true;
        updatePlaying();
        emit loaded();
        break;
    case MPV_EVENT_END_FILE: {
        const auto *end = static_cast<const mpv_event_end_file *>(event.data);
        // A file also ends when another replaces it or it is stopped; those reasons are no failure
        // and pass without a signal.
        if (end->reason == MPV_END_FILE_REASON_ERROR) {
            m_loaded = false;
            m_failure = QString::fromUtf8(m_api->errorString(end->error));
            logger->w(QStringLiteral("video could not be played: ") + m_failure);
            // The tracks and the playing state are brought up to date before failed() goes out, so
            // its listeners see them already changed.
            setTracks({});
            updatePlaying();
            emit failed(m_failure);
        }
        break;
    }
    case MPV_EVENT_SET_PROPERTY_REPLY:
    case MPV_EVENT_COMMAND_REPLY:
        if (event.error < 0)
            logger->d(QStringLiteral("video player refused a change: ") + QString::fromUtf8(m_api->errorString(event.error)));
        break;
    default:
        break;
    }
}

void MpvPlayer::handleProperty(quint64 id, const void *data)
{
    // The data points to the type asked for in observeProperty: an int for a flag, a double for a
    // number, and a char pointer for text, hence the extra dereference. Without data a flag is
    // false, text is null and a number takes the fallback given by its case.
    const auto flag = [data] { return data && *static_cast<const int *>(data) != 0; };
    const auto number = [data](double fallback) { return data ? *static_cast<const double *>(data) : fallback; };
    const auto text = [data] { return data ? QString::fromUtf8(*static_cast<char *const *>(data)) : QString(); };
    switch (Observed(id)) {
    case trackList:
        setTracks(data ? tracksOf(*static_cast<const mpv_node *>(data)) : MediaTracks{});
        break;
    case timePos:
        m_position = number(0);
        emit positionChanged(m_position);
        break;
    case durationProp:
        m_duration = number(0);
        emit durationChanged(m_duration);
        break;
    case pauseProp:
        m_paused = flag();
        emit pausedChanged(m_paused);
        updatePlaying();
        break;
    case speedProp:
        m_rate = number(1.0);
        emit rateChanged(m_rate);
        break;
    case volumeProp:
        m_volume = number(100);
        emit volumeChanged(m_volume);
        break;
    case aidProp:
        m_audioId = text();
        emit audioTrackChanged(m_audioId);
        break;
    case sidProp:
        m_subtitleId = text();
        emit subtitleTrackChanged(m_subtitleId);
        break;
    case eofReached:
        m_atEnd = flag();
        updatePlaying();
        break;
    case pausedForCache:
        m_buffering = flag();
        emit bufferingChanged(m_buffering);
        break;
    }
}

void MpvPlayer::setTracks(MediaTracks tracks)
{
    // MediaTrack holds only id, title and language, so a new report that differs just in which
    // track is selected compares equal and emits nothing.
    if (tracks == m_tracks)
        return;
    m_tracks = std::move(tracks);
    emit tracksChanged(m_tracks);
}

// Several fields feed the playing state, so this runs after their changes and compares the result
// with the last one announced; a change that leaves the result alone stays silent.
void MpvPlayer::updatePlaying()
{
    const bool playing = isPlaying();
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

void MpvPlayer::open(const QUrl &url, const Headers &headers)
{
    if (!m_handle)
        return;
    m_url = url;
    m_loaded = false;
    m_failure.clear();
    QUrl opened = url;
    if (!headers.isEmpty()) {
        // Both the whole value and the part after its first space are registered: "Bearer abc"
        // also registers "abc", which may turn up alone.
        for (const auto &[name, value] : headers) {
            registerSecret(QString::fromUtf8(value));
            const int space = value.indexOf(' ');
            if (space > 0)
                registerSecret(QString::fromUtf8(value.mid(space + 1)));
        }
        // mpv never gets the headers: a playlist, a segment list or a redirect
        // from the portal would take them to any host. The relay adds them to
        // requests for this one address only.
        if (!m_relay)
            m_relay = new StreamRelay(this);
        opened = m_relay->relay(url, headers);
        if (opened.isEmpty()) {
            // The query and user info are cut from the address, since this text goes to the log
            // and to listeners.
            m_failure = QStringLiteral("the stream cannot be relayed: ") + url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
            logger->w(QStringLiteral("video could not be played: ") + m_failure);
            emit failed(m_failure);
            return;
        }
    }
    // Pause belongs to the player and not to the file, so without this a new video would stay
    // paused if the last one was.
    setPropertyFlag("pause", false);
    command({"loadfile", opened.toString(QUrl::FullyEncoded).toUtf8(), "replace"});
}

void MpvPlayer::setPaused(bool paused)
{
    // Playing on from the end starts again from the beginning.
    if (!paused && m_atEnd)
        seekTo(0);
    setPropertyFlag("pause", paused);
}

void MpvPlayer::togglePause()
{
    // At the end this asks for play, whatever m_paused says, and setPaused then rewinds first.
    // Elsewhere it simply flips the state.
    setPaused(!m_paused && !m_atEnd);
}

void MpvPlayer::seekTo(double seconds)
{
    // mpv counts a negative absolute position from the end of the file, so -2 is raised to
    // "0.000". The fixed format also avoids exponents: 83.25 becomes "83.250".
    command({"seek", QByteArray::number(qMax(0.0, seconds), 'f', 3), "absolute"});
}

void MpvPlayer::seekBy(double seconds)
{
    // The sign gives the direction here, so -10 is sent as "-10.000" and goes back ten seconds.
    command({"seek", QByteArray::number(seconds, 'f', 3), "relative"});
}

void MpvPlayer::setVolume(double volume)
{
    // mpv itself accepts more than 100 as amplification; here 130 becomes 100 and -5 becomes 0.
    setPropertyDouble("volume", qBound(0.0, volume, 100.0));
}

void MpvPlayer::setRate(double rate)
{
    // The rate is passed on without a range check. If mpv refuses it, handleEvent logs the reply
    // and m_rate stays as it was.
    setPropertyDouble("speed", rate);
}

void MpvPlayer::setAudioTrack(const QString &id)
{
    // Takes an id from the audio list of MediaTracks, "auto" and "no" included.
    setPropertyString("aid", id);
}

void MpvPlayer::setSubtitleTrack(const QString &id)
{
    setPropertyString("sid", id);
}

void MpvPlayer::setPropertyString(const char *name, const QString &value)
{
    if (!m_handle)
        return;
    QByteArray bytes = value.toUtf8();
    // For the string format mpv expects the address of a char pointer, not the text itself. It
    // copies the value before returning, so the local buffer may go away afterwards.
    char *data = bytes.data();
    m_api->setPropertyAsync(m_handle, 0, name, MPV_FORMAT_STRING, &data);
}

void MpvPlayer::setPropertyDouble(const char *name, double value)
{
    if (m_handle)
        m_api->setPropertyAsync(m_handle, 0, name, MPV_FORMAT_DOUBLE, &value);
}

void MpvPlayer::setPropertyFlag(const char *name, bool value)
{
    // mpv reads a flag as an int, so the address of a bool would not do.
    int flag = value ? 1 : 0;
    if (m_handle)
        m_api->setPropertyAsync(m_handle, 0, name, MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::command(const QList<QByteArray> &arguments)
{
    if (!m_handle)
        return;
    // The pointers borrow from the arguments, which outlive the call, and mpv copies the strings.
    // It finds the end of the list by the closing null.
    std::vector<const char *> argv;
    for (const QByteArray &argument : arguments)
        argv.push_back(argument.constData());
    argv.push_back(nullptr);
    m_api->commandAsync(m_handle, 0, argv.data());
}

} // namespace varnok
