#pragma once

#include "services/local_db/core_enums.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

class QLabel;
class QVBoxLayout;

namespace varnok {
class KeepAwake;
class MediaService;
class MpvPlayer;
class PathItem;
class Server;
} // namespace varnok

namespace varnok::ui {

class MpvVideoView;
class PlayerControls;

// A video streamed from the home server with the selected server's token as
// its "Authorization" header: the picture, the playback controls and the
// choices of audio track, subtitle and speed. The display is kept awake while
// the video plays. Closing the page releases the player.
class VedioPlayerPage : public QWidget {
    Q_OBJECT
public:
    // `server`: the one the address belongs to, whose token is sent with it;
    // none: the server whose portal has the address's host and port.
    // `keepAwake`: the display stays on while a video plays.
    VedioPlayerPage(MediaService &media, KeepAwake &keepAwake, const QString &url, std::shared_ptr<PathItem> item,
                    std::shared_ptr<Server> server = nullptr, QWidget *parent = nullptr);
    ~VedioPlayerPage() override;

    std::shared_ptr<PathItem> item() const { return m_item; }
    QString url() const { return m_url; }
    varnok::MpvPlayer *player() const { return m_player.get(); }
    MpvVideoView *videoView() const;
    int redrawCount() const { return m_redraws; }
    bool isFullScreen() const { return m_fullScreen; }

    void refreshVideoControl();
    // The control of one choice: an icon button, or free room when there is nothing to choose.
    QWidget *buildSelections(varnok::Selection selection);
    bool withAudios() const;
    bool withSubtitles() const;
    void setFullScreen(bool on);

    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openStream();
    void showMessage(const QString &text);
    void layoutStage();
    void showControlsForAWhile();
    void restoreWindow();
    void addShortcuts();

    KeepAwake &m_keepAwake;
    QString m_url;
    std::shared_ptr<PathItem> m_item;
    std::shared_ptr<Server> m_server;
    std::unique_ptr<varnok::MpvPlayer> m_player;
    QWidget *m_titleBar;
    QWidget *m_stage;
    QPointer<MpvVideoView> m_view;
    QLabel *m_message;
    PlayerControls *m_controls;
    QVBoxLayout *m_column;
    int m_redraws = 0;
    bool m_opened = false;
    bool m_fullScreen = false;
    bool m_releaseEndsDoubleClick = false;
    QPointer<QWidget> m_fullScreenWindow;
    bool m_windowWasMaximized = false;
    QTimer m_hideControls;
};

} // namespace varnok::ui
