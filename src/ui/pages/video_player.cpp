/*
 * Shows one video as a page: title bar, picture, and a control bar with buttons for audio,
 * subtitles and speed. The constructor builds the widgets around a single player, and the stream
 * opens later, when the view reports that it can or cannot render. Player signals then drive the
 * message text, the buttons and the keep-awake request. Mouse events on the picture arrive through
 * an event filter, keys through shortcuts on the page. Entering full screen turns the control bar
 * into a floating window, so that state decides how the bar is placed, hidden and restored.
 */
#include "pages/video_player.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "components/player_controls.h"
#include "components/selection_dialog.h"
#include "platform/keep_awake.h"
#include "services/local_db/path_item.h"
#include "services/media/media_service.h"
#include "services/media/mpv_player.h"
#include "services/media/selection_options.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/modal_layer.h"
#include "widgets/mpv_video_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>

namespace varnok::ui {

namespace {

// The title: 16 down to 12 pixels to fit, then cut with an ellipsis.
class FittedTitle : public QLabel {
public:
    // The label has no text until its first resize, because only then is there a width to fit the
    // title to.
    explicit FittedTitle(const QString &text) : m_full(text)
    {
        // A name that contains markup is shown as it is written, not rendered.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        // Ignoring the width hint keeps a long title from widening the window, and keeps the text
        // set during a resize from asking for a new width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setStyleSheet(QStringLiteral("color: white;"));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // The first size that fits wins. In a 300 pixel label, a name measuring 330 at 16, 310 at
        // 15 and 290 at 14 is shown at 14. Size 12 is taken even when the name is too wide, and
        // only then does the elision cut anything.
        for (int size = 16; size >= 12; --size) {
            const QFont font = AsTheme::light().font(size, 500);
            if (QFontMetrics(font).horizontalAdvance(m_full) <= width() || size == 12) {
                setFont(font);
                setText(QFontMetrics(font).elidedText(m_full, Qt::ElideRight, width()));
                return;
            }
        }
    }

private:
    // The uncut title. Fitting starts from this and not from text(), so a label that grows again
    // gets its lost letters back.
    QString m_full;
};

QString selectionObjectName(Selection selection)
{
    switch (selection) {
    case Selection::audio:
        return QStringLiteral("audioSelection");
    case Selection::subtitle:
        return QStringLiteral("subtitleSelection");
    case Selection::speed:
        return QStringLiteral("speedSelection");
    }
    return {};
}

QString selectionIcon(Selection selection)
{
    switch (selection) {
    case Selection::audio:
        return QStringLiteral("audiotrack");
    case Selection::subtitle:
        return QStringLiteral("subtitles");
    case Selection::speed:
        return QStringLiteral("speed");
    }
    return {};
}

// Builds the log line for the track lists. Audio tracks "1" titled "English" and "2" without a
// title, with no subtitles, give "tracks: audio [1 (English), 2], subtitle []".
QString tracksText(const MediaTracks &tracks)
{
    const auto ids = [](const QList<MediaTrack> &list) {
        QStringList out;
        for (const MediaTrack &t : list)
            out << t.id + (t.title ? QStringLiteral(" (%1)").arg(*t.title) : QString());
        return out.join(QStringLiteral(", "));
    };
    // Both lists go into one arg() call, so a "%2" inside an audio title is not mistaken for the
    // subtitle placeholder.
    return QStringLiteral("tracks: audio [%1], subtitle [%2]").arg(ids(tracks.audio), ids(tracks.subtitle));
}

} // namespace

// A server passed in is used as it is; with none, the media service looks one up by the URL. The
// result may still be null, which openStream() handles. The item must not be null, since its name
// is read for the title.
VedioPlayerPage::VedioPlayerPage(MediaService &media, KeepAwake &keepAwake, const QString &url, std::shared_ptr<PathItem> item,
                                 std::shared_ptr<Server> server, QWidget *parent)
    : QWidget(parent), m_keepAwake(keepAwake), m_url(url), m_item(std::move(item)),
      m_server(server ? std::move(server) : media.serverFor(QUrl(url)))
{
    setObjectName(QStringLiteral("videoPlayerPage"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    const AsTheme &theme = AsTheme::light();

    // The player is made with the page; without OpenGL it decodes no picture.
    const bool canDraw = MpvVideoView::openGlAvailable();
    // Made before the view and the controls, which both take a plain pointer to it.
    m_player = media.makePlayer(canDraw);

    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);

    // 4. the title bar: white at 30 %, the name or "--" in white
    m_titleBar = new QWidget;
    m_titleBar->setObjectName(QStringLiteral("videoTitleBar"));
    m_titleBar->setAutoFillBackground(true);
    QPalette barPalette = m_titleBar->palette();
    barPalette.setColor(QPalette::Window, theme.videoBar);
    m_titleBar->setPalette(barPalette);
    m_titleBar->setFixedHeight(52);
    auto *row = new QHBoxLayout(m_titleBar);
    row->setContentsMargins(8, 0, 8, 0);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), theme.onDark, 24);
    back->setObjectName(QStringLiteral("viewerBack"));
    // The button never takes the focus, so the space key keeps pausing the video and does not
    // press the button.
    back->setFocusPolicy(Qt::NoFocus);
    connect(back, &QToolButton::clicked, this, [this] {
        if (Router *router = Router::of(this))
            router->pop();
    });
    auto *title = new FittedTitle(m_item->name.value_or(QStringLiteral("--")));
    title->setObjectName(QStringLiteral("viewerTitle"));
    row->addWidget(back);
    row->addWidget(title, 1);
    // Balances the back button on the left, so the title centres on the bar and not on the space
    // beside the button.
    row->addSpacing(back->width());
    m_column->addWidget(m_titleBar);

    // 5. the picture with the controls below it
    m_stage = new QWidget;
    m_stage->setObjectName(QStringLiteral("videoStage"));
    // The stage has no layout. Its resize events reach layoutStage() through this filter, which
    // places the view and the message by hand.
    m_stage->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held, and a resting mouse could not
    // bring the hidden controls back.
    m_stage->setMouseTracking(true);
    // An OpenGL widget where the toolkit has no OpenGL would bring the window down.
    if (canDraw) {
        m_view = new MpvVideoView(m_player.get(), m_stage);
        m_view->setMouseTracking(true);
        m_view->installEventFilter(this);
    }
    m_message = new QLabel(m_stage);
    m_message->setObjectName(QStringLiteral("videoMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setFont(theme.font(15));
    m_message->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.8); background: transparent;"));
    // Clicks and moves over the text go through to the stage, so pausing and waking the controls
    // work there too.
    m_message->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_column->addWidget(m_stage, 1);
    m_controls = new PlayerControls(m_player.get());
    m_column->addWidget(m_controls);
    connect(m_controls, &PlayerControls::fullScreenToggled, this, [this] { setFullScreen(!m_fullScreen); });

    // Runs once, 2500 ms after the last start. If the mouse is on the bar or a dialog is open at
    // that moment, nothing is hidden, and the next move over the picture starts the wait again.
    m_hideControls.setSingleShot(true);
    m_hideControls.setInterval(2500);
    connect(&m_hideControls, &QTimer::timeout, this, [this] {
        if (m_fullScreen && !m_controls->underMouse() && !ModalLayer::topmost()) {
            m_controls->hide();
            m_stage->setCursor(Qt::BlankCursor);
        }
    });

    // 1. the back action
    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    addShortcuts();
    // Fills the row once now, so the speed entry is there before any track is reported.
    refreshVideoControl();
    // Runs from the event loop, after the constructor has returned and the caller has had a chance
    // to place the page in its window.
    QTimer::singleShot(0, this, [this] { setFocus(Qt::OtherFocusReason); });

    // With no usable player the constructor ends here: none of the signals below are connected and
    // the stream is not opened.
    if (!m_player->isValid()) {
        showMessage(localized("video-player-missing") + QStringLiteral("\n") + m_player->errorString());
        return;
    }
    showMessage(canDraw ? localized("video-loading") : localized("video-no-picture"));
    // 4. the track lists, as the player reports them
    connect(m_player.get(), &MpvPlayer::tracksChanged, this, [this](const MediaTracks &tracks) {
        logger->d(tracksText(tracks));
        refreshVideoControl();
    });
    connect(m_player.get(), &MpvPlayer::playingChanged, this, [this](bool playing) {
        // The display stays awake while the video plays, not while it is paused or over.
        m_keepAwake.request(this, playing);
    });
    connect(m_player.get(), &MpvPlayer::loaded, this, [this] {
        // Without a view the "no picture" text stays up while the sound plays.
        if (m_view)
            showMessage({});
    });
    connect(m_player.get(), &MpvPlayer::bufferingChanged, this, [this](bool buffering) {
        // A late buffering change must not wipe out the text of a failure.
        if (!m_player->hasFailed() && m_view)
            showMessage(buffering ? localized("video-loading") : QString());
    });
    connect(m_player.get(), &MpvPlayer::failed, this, [this](const QString &reason) {
        showMessage(localized("video-failed") + QStringLiteral("\n") + reason);
    });
    connect(m_player.get(), &MpvPlayer::rateChanged, this, [this] { refreshVideoControl(); });
    // 2. the stream opens once the picture has somewhere to go
    if (canDraw) {
        // Connected before the focus handler below, so on the same signal the stream is opened
        // first.
        connect(m_view, &MpvVideoView::renderReady, this, &VedioPlayerPage::openStream);
        // The first OpenGL view makes the toolkit remake the native window, which
        // can leave it inactive: take the activation and the keys back.
        connect(m_view, &MpvVideoView::renderReady, this, [this] {
            QTimer::singleShot(0, this, [this] {
                if (window()->isVisible() && !window()->isActiveWindow())
                    window()->activateWindow();
                // An open dialog keeps the keys.
                if (!ModalLayer::topmost())
                    setFocus(Qt::OtherFocusReason);
            });
        });
        // The stream opens even when the view cannot render. Whichever signal comes first does it,
        // as openStream() works only once.
        connect(m_view, &MpvVideoView::renderUnavailable, this, &VedioPlayerPage::openStream);
    } else {
        QTimer::singleShot(0, this, &VedioPlayerPage::openStream);
    }
}

VedioPlayerPage::~VedioPlayerPage()
{
    // The window leaves full screen with the page; the floating bar goes with
    // the page's children (moving it back now would touch a window being torn down).
    m_hideControls.stop();
    if (m_fullScreen)
        restoreWindow();
    // The render context goes before the player's core. The page lets go of
    // the view first: events still come (its children, the mouse leaving)
    // while it is half destroyed, and must not be taken for the view's.
    MpvVideoView *view = m_view;
    m_view = nullptr;
    if (view)
        view->removeEventFilter(this);
    // Deleted by hand, because as a child of the stage it would otherwise live on into the base
    // class destructor, after the player it draws from. It is null where there was no OpenGL,
    // which delete accepts.
    delete view;
    m_player.reset();
}

MpvVideoView *VedioPlayerPage::videoView() const
{
    return m_view;
}

// Opens the stream at most once, however many signals lead here. With a server the request carries
// the portal headers for this URL; without one the header list is empty.
void VedioPlayerPage::openStream()
{
    if (m_opened || !m_player)
        return;
    m_opened = true;
    logger->t(QStringLiteral("Video plays now at: ") + m_url);
    const QUrl url(m_url);
    m_player->open(url, m_server ? MediaService::portalHeaders(*m_server, url) : MpvPlayer::Headers{});
}

bool VedioPlayerPage::withAudios() const
{
    return SelectionOptions::withAudios(m_player->tracks());
}

bool VedioPlayerPage::withSubtitles() const
{
    return SelectionOptions::withSubtitles(m_player->tracks());
}

// Rebuilds the whole row from the player's present state instead of patching it. It runs at
// construction, when the tracks or the rate change, and after a choice in the dialog. The old
// buttons are deleted at once, so do not keep a pointer to one across a call.
void VedioPlayerPage::refreshVideoControl()
{
    ++m_redraws;
    QHBoxLayout *row = m_controls->selectionRow();
    // Deleting a layout item does not delete its widget, so both are deleted here.
    while (QLayoutItem *child = row->takeAt(0)) {
        delete child->widget();
        delete child;
    }
    // 3. audio and subtitle only when there is a choice; speed always
    if (withAudios())
        row->addWidget(buildSelections(Selection::audio));
    if (withSubtitles())
        row->addWidget(buildSelections(Selection::subtitle));
    row->addWidget(buildSelections(Selection::speed));
}

// Returns the button for one kind of selection, or an empty expanding widget with the same object
// name when there are no options. The caller puts the result in the row, which gives it its
// parent.
QWidget *VedioPlayerPage::buildSelections(Selection selection)
{
    const QList<SelectionOption> options = SelectionOptions::build(selection, m_player->choices());
    if (options.isEmpty()) {
        auto *room = new QWidget;
        room->setObjectName(selectionObjectName(selection));
        room->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return room;
    }
    auto *button = Buttons::icon(selectionIcon(selection), AsTheme::light().onDark, 24, SelectionOptions::title(selection));
    button->setObjectName(selectionObjectName(selection));
    button->setFocusPolicy(Qt::NoFocus);
    QPointer<VedioPlayerPage> self(this);
    connect(button, &QToolButton::clicked, this, [self, selection] {
        if (!self)
            return;
        // The options as they are when the dialog opens.
        const QList<SelectionOption> now = SelectionOptions::build(selection, self->m_player->choices());
        // The dialog's callback can run after the page has gone, so it holds a guarded pointer and
        // checks it again before touching the player.
        SelectionDialog::show(self, selection, now, [self, selection](const SelectionOption &chosen) {
            if (!self)
                return;
            MpvPlayer &player = *self->m_player;
            // The speed arrives as text, and "1.5" becomes 1.5 with a dot in any locale. Track
            // values are handed on unchanged.
            if (selection == Selection::speed)
                player.setRate(chosen.value.toDouble());
            else if (selection == Selection::subtitle)
                player.setSubtitleTrack(chosen.value);
            else
                player.setAudioTrack(chosen.value);
            self->refreshVideoControl();
        });
    });
    return button;
}

// The result says whether this page dealt with the back action. One that was already taken is left
// alone, so a single press does not also leave full screen or close the page.
QCoro::Task<bool> VedioPlayerPage::backBtnInterceptor(bool alreadyTaken)
{
    if (alreadyTaken)
        co_return false;
    // Full screen is left first; the next back action closes the page.
    if (m_fullScreen) {
        setFullScreen(false);
        co_return true;
    }
    if (Router *router = Router::of(this))
        router->pop();
    co_return true;
}

void VedioPlayerPage::addShortcuts()
{
    const auto key = [this](QKeySequence sequence, std::function<void()> action) {
        auto *shortcut = new QShortcut(sequence, this);
        // The keys work while the page or one of its children has the focus, which is why the page
        // takes the focus back after full screen and after the view is ready.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    key(Qt::Key_Space, [this] { m_player->togglePause(); });
    key(Qt::Key_Left, [this] { m_player->seekBy(-5); });
    key(Qt::Key_Right, [this] { m_player->seekBy(5); });
    key(Qt::Key_Up, [this] { m_player->setVolume(m_player->volume() + 5); });
    key(Qt::Key_Down, [this] { m_player->setVolume(m_player->volume() - 5); });
    key(Qt::Key_F, [this] { setFullScreen(!m_fullScreen); });
}

void VedioPlayerPage::setFullScreen(bool on)
{
    if (on == m_fullScreen)
        return;
    // Set before any window changes, because the resize events they cause reach layoutStage(),
    // which reads this flag.
    m_fullScreen = on;
    m_controls->setFullScreen(on);
    if (on) {
        m_fullScreenWindow = window();
        // Read before showFullScreen(), while the window still has its former state;
        // restoreWindow() chooses between maximized and normal by it.
        m_windowWasMaximized = m_fullScreenWindow->isMaximized();
        m_titleBar->hide();
        // The controls float over the picture and hide while the mouse rests.
        // Over the picture's native window only another window shows: the
        // bar becomes a frameless tool window of the page that takes no focus.
        m_column->removeWidget(m_controls);
        // setParent() hides the widget, so show() has to follow, here and on the way back.
        m_controls->setParent(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
        m_controls->setAttribute(Qt::WA_ShowWithoutActivating);
        m_controls->show();
        m_fullScreenWindow->showFullScreen();
        showControlsForAWhile();
    } else {
        m_hideControls.stop();
        // The cursor may still be blank from the last time the controls were hidden.
        m_stage->unsetCursor();
        // Drops the window flags, so the bar is an ordinary child again before the layout takes it
        // back below the stage.
        m_controls->setParent(this, Qt::Widget);
        m_column->addWidget(m_controls);
        m_controls->show();
        m_titleBar->show();
        restoreWindow();
    }
    layoutStage();
    setFocus(Qt::OtherFocusReason);
}

// Works on the window remembered on entry, not on window(), since the destructor calls it too.
// Clearing the pointer makes a second call do nothing.
void VedioPlayerPage::restoreWindow()
{
    if (m_fullScreenWindow) {
        if (m_windowWasMaximized)
            m_fullScreenWindow->showMaximized();
        else
            m_fullScreenWindow->showNormal();
    }
    m_fullScreenWindow = nullptr;
}

void VedioPlayerPage::showControlsForAWhile()
{
    if (!m_fullScreen)
        return;
    m_stage->unsetCursor();
    if (!m_controls->isVisible()) {
        m_controls->show();
        m_controls->raise();
    }
    // Starting a running timer begins its wait anew, so the controls stay while the mouse keeps
    // moving.
    m_hideControls.start();
}

// Picks where the text appears. With a view and no failure, the view draws it and the label stays
// hidden; an empty text then leaves just the picture. After a failure the view is hidden and the
// label shows the reason, which relies on hasFailed() already being true when the failed signal
// arrives. Without a view the label shows any text that is not empty.
void VedioPlayerPage::showMessage(const QString &text)
{
    m_message->setText(text);
    // Over a picture the view draws the text itself (its native window would
    // hide a label); after a failure there is no picture, only the text.
    const bool inView = m_view && !m_player->hasFailed();
    if (m_view) {
        m_view->setMessage(inView ? text : QString());
        m_view->setVisible(inView);
    }
    m_message->setVisible(!text.isEmpty() && !inView);
    m_message->raise();
}

// Places the view, the message and, in full screen, the floating bar. It runs on each resize of
// the stage and at the end of setFullScreen().
void VedioPlayerPage::layoutStage()
{
    const QRect area = m_stage->rect();
    if (m_view)
        m_view->setGeometry(area);
    m_message->setGeometry(area.adjusted(40, 0, -40, 0));
    if (m_fullScreen) {
        // The floating bar is a window of its own, so it needs screen coordinates. On a stage of
        // 1920 by 1080 with a bar 60 high, its corner is the stage point (0, 1020) mapped to the
        // screen, and its width is 1920.
        const QPoint corner = m_stage->mapToGlobal(QPoint(0, area.height() - m_controls->height()));
        m_controls->setGeometry(QRect(corner, QSize(area.width(), m_controls->height())));
        m_controls->raise();
    }
}

// Handles the mouse for both the view and the stage, so the page behaves the same with and without
// a picture. Apart from the double click, events go on to their widget.
bool VedioPlayerPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_stage && event->type() == QEvent::Resize)
        layoutStage();
    if (watched == m_view || watched == m_stage) {
        switch (event->type()) {
        case QEvent::MouseMove:
            showControlsForAWhile();
            break;
        case QEvent::MouseButtonRelease:
            // The player is null once the destructor has reset it, and events can still come after
            // that.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton && m_player) {
                if (!m_releaseEndsDoubleClick)
                    m_player->togglePause();
                m_releaseEndsDoubleClick = false;
            }
            break;
        // A left double click arrives as release, double click, release. On a playing video the
        // first release pauses, this case resumes and switches full screen, and the flag makes the
        // second release do nothing but clear it, so playback goes on.
        case QEvent::MouseButtonDblClick:
            // The first click of the two paused or played: undo it.
            if (m_player)
                m_player->togglePause();
            m_releaseEndsDoubleClick = true;
            setFullScreen(!m_fullScreen);
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace varnok::ui
