/*
 * Shows one picture full-page under a title bar with a back button, with zooming by keys. The
 * constructor builds the widgets and starts the first load; a retry from the view starts another.
 * A load reads the local file if it exists and otherwise fetches the bytes through the media
 * service, and in both cases decodes on the worker pool and hands the image to the view. Each load
 * takes a number from a shared counter, so a late result of an earlier load is dropped.
 */
#include "pages/image_viewer.h"

#include "app/as_theme.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "services/local_db/path_item.h"
#include "services/media/media_service.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/worker_pool.h"
#include "widgets/buttons.h"
#include "widgets/zoomable_image_view.h"

#include <QCoroFuture>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QBuffer>
#include <QLabel>
#include <QPointer>
#include <QShortcut>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <functional>

namespace varnok::ui {

namespace {

// A null image marks a failure, and only then does `error` hold the reader's message.
struct Decoded {
    QImage image;
    QString error;
};

Decoded decode(QImageReader &reader)
{
    // Must be set before the read: the reader then applies the orientation stored in the file, so
    // photos taken sideways come out upright.
    reader.setAutoTransform(true);
    Decoded out{reader.read(), {}};
    if (out.image.isNull())
        out.error = reader.errorString();
    return out;
}

// The text in at most `lines` lines of the width, the last one cut with an ellipsis.
QString fitLines(const QString &text, const QFont &font, int width, int lines)
{
    // A label not yet laid out can have no width; the text is then returned uncut instead of being
    // broken at nothing.
    if (width <= 0 || text.isEmpty())
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList out;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // The layout has run out of text, so a short name gives fewer lines than allowed.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // On the last allowed line with text left over, everything from that line's start is
        // elided, not just the part that fits. With 50 characters, 20 to a line and two lines, the
        // second starts at 20 and would end at 40, so characters 20 to 49 are shortened to the
        // width.
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size())
            out << QFontMetrics(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        else
            out << part.trimmed();
    }
    layout.endLayout();
    return out.join(QLatin1Char('\n'));
}

// Keeps the full text apart from the label's own, which holds the cut version. Each resize fits
// from the full text again, so a title shortened in a narrow window grows back in a wide one.
class TwoLineTitle : public QLabel {
public:
    explicit TwoLineTitle(const QString &text) : m_full(text)
    {
        // File names are shown literally, even if they look like markup.
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setMinimumWidth(0);
        // The width ignores the text's size hint, so a long name cannot force the window wide, and
        // changing the text during a resize does not ask for another width.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        setText(fitLines(m_full, font(), width(), 2));
    }

private:
    QString m_full;
};

} // namespace

// The item must not be null: its name is read here and its local path at each load. When no server
// is passed, the media service looks one up from the picture's address.
ImageViewer::ImageViewer(MediaService &media, std::shared_ptr<PathItem> item, const QString &url, std::shared_ptr<Server> server,
                         QWidget *parent)
    : QWidget(parent), m_media(media), m_item(std::move(item)), m_url(url),
      m_server(server ? std::move(server) : media.serverFor(QUrl(url)))
{
    setObjectName(QStringLiteral("imageViewer"));
    const AsTheme &theme = AsTheme::light();
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // 2. the title bar: black at 54 %, our own back button, the name centred
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("imageTitleBar"));
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, AsTheme::withAlpha(Qt::black, 138));
    bar->setPalette(barPalette);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), AsTheme::withAlpha(theme.onDark, 153), 24);
    back->setObjectName(QStringLiteral("viewerBack"));
    m_back = back;
    connect(back, &QToolButton::clicked, this, [this] {
        if (Router *router = Router::of(this))
            router->pop();
    });
    auto *title = new TwoLineTitle(m_item->name.value_or(QString()));
    title->setObjectName(QStringLiteral("viewerTitle"));
    title->setFont(theme.font(12));
    title->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.54);"));
    // Tooltips guess whether a text is rich. Converting the name escapes any markup in it, and the
    // white-space mode keeps it on one line.
    title->setToolTip(Qt::convertFromPlainText(m_item->name.value_or(QString()), Qt::WhiteSpaceNoWrap));
    row->addWidget(back);
    row->addSpacing(20);
    row->addWidget(title, 1);
    row->addSpacing(20 + back->width());
    column->addWidget(bar);

    // 3. the picture
    m_view = new ZoomableImageView;
    column->addWidget(m_view, 1);
    connect(m_view, &ZoomableImageView::retryRequested, this, &ImageViewer::load);

    // Keys: + and - zoom around the centre, 0 fits the picture again.
    const auto key = [this](QKeySequence sequence, std::function<void()> action) {
        auto *shortcut = new QShortcut(sequence, this);
        // The keys work only while the focus is on this page or one of its children, which is why
        // the back button is given the focus below.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, std::move(action));
    };
    key(QKeySequence(Qt::Key_Plus), [this] { m_view->zoomBy(1.25, QRectF(m_view->rect()).center()); });
    // On many keyboards plus is the shifted equals key, so the unshifted key zooms in as well.
    key(QKeySequence(Qt::Key_Equal), [this] { m_view->zoomBy(1.25, QRectF(m_view->rect()).center()); });
    // The inverse of the zoom-in step, as 1.25 * 0.8 = 1, so one press of each returns to the same
    // factor unless a zoom limit comes between.
    key(QKeySequence(Qt::Key_Minus), [this] { m_view->zoomBy(0.8, QRectF(m_view->rect()).center()); });
    key(QKeySequence(Qt::Key_0), [this] { m_view->fit(); });

    // 1. the back action; the back button takes the focus in the next turn
    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    QTimer::singleShot(0, this, [this] { m_back->setFocus(Qt::OtherFocusReason); });
    load();
}

// 4. the interceptor goes with the page (the chain drops a destroyed owner's handler)
ImageViewer::~ImageViewer() = default;

QCoro::Task<bool> ImageViewer::backBtnInterceptor(bool alreadyTaken)
{
    if (alreadyTaken)
        co_return false;
    if (Router *router = Router::of(this))
        router->pop();
    // Counts as taken even when no router was found, so the action does not go on to a later
    // handler.
    co_return true;
}

void ImageViewer::load()
{
    startDetached(loadPicture());
}

QCoro::Task<> ImageViewer::loadPicture()
{
    QPointer<ImageViewer> self(this);
    // The number tells this load from later ones. If a retry raises the counter from 1 to 2 while
    // load 1 still waits, load 1 finds 2 on waking and leaves the view alone.
    const int run = ++m_loadRun;
    m_view->setLoading();
    const std::optional<QString> local = m_item->localPath;
    try {
        Decoded decoded;
        if (local && QFileInfo::exists(*local)) {
            // The path is copied into the task, so the worker thread touches neither the page nor
            // the item.
            QFuture<Decoded> reading = QtConcurrent::run(workerPool(), [path = *local] {
                QImageReader reader(path);
                return decode(reader);
            });
            decoded = co_await std::move(reading);
        } else {
            // A local file that is gone: the server still has the picture.
            QPointer<ZoomableImageView> view(m_view);
            // May be called after the page is gone or a newer load has begun, so both are checked.
            // Without a known total the view keeps its plain loading state; 25 of 100 bytes gives
            // 0.25.
            ProgressCallback progress = [view, self, run](qint64 done, qint64 total) {
                if (view && self && self->m_loadRun == run && total > 0)
                    view->setLoading(double(done) / double(total));
            };
            QCoro::Task<QByteArray> fetched = m_media.fetchPicture(m_server, QUrl(m_url), progress);
            const QByteArray bytes = co_await std::move(fetched);
            // Checks only that the page still exists. An outdated load goes on to decode, and its
            // result is dropped by the check further down.
            if (!self)
                co_return;
            QFuture<Decoded> decoding = QtConcurrent::run(workerPool(), [bytes] {
                // The captured bytes are const and QBuffer wants a pointer to a mutable array,
                // hence the local copy, which shares its data. It and the buffer are declared
                // before the reader and so outlive it.
                QByteArray data = bytes;
                QBuffer buffer(&data);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer);
                return decode(reader);
            });
            decoded = co_await std::move(decoding);
        }
        if (!self || self->m_loadRun != run)
            co_return;
        // Undecodable data arrives as a null image and not as an exception, so it is reported here
        // and not in the catch below.
        if (decoded.image.isNull()) {
            logger->w(QStringLiteral("err on image viewer: not a picture: ") + decoded.error);
            m_view->setFailed(decoded.error);
            co_return;
        }
        m_view->setImage(std::move(decoded.image));
    } catch (const std::exception &e) {
        logger->w(QStringLiteral("err on image viewer"), e);
        // A failure is logged in any case but shown only if this load is still the current one;
        // otherwise it would cover the state of a newer load.
        if (self && self->m_loadRun == run)
            m_view->setFailed(QString::fromUtf8(e.what()));
    }
}

} // namespace varnok::ui
