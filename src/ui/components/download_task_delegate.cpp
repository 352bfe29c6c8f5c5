/*
 * Measures and paints the rows of the download list and offers an editor for copying a name. The
 * method layoutFor places the parts of a row, and sizeHint, paint and updateEditorGeometry all use
 * it, so they agree on where things are. Tasks are read straight from the DownloadTaskModel by
 * row; with another model, painting does nothing and the size comes from the base class. The last
 * row is made taller than its content, which sizeHint adds and paint takes off again.
 */
#include "components/download_task_delegate.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "components/download_task_model.h"
#include "services/portal/download_item.h"
#include "utilities/display_name.h"
#include "utilities/formatter.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QTextLayout>

namespace varnok::ui {

namespace {

constexpr int kPadX = 18;
constexpr int kPadY = 12;
constexpr int kIcon = 26;
constexpr int kIconGap = 14;
constexpr int kBoxGap = 8;
constexpr int kBoxHeight = 46;
constexpr int kBarHeight = 6;
constexpr int kTitlePixels = 15;
constexpr int kDetailPixels = 13;
// Room under the last row: scrolled to the end, the floating "+" covers nothing.
constexpr int kEndRoom = 72;

// Used for measuring as well as drawing; a different font in one of the two would make the text
// miss its place.
QFont titleFont()
{
    return AsTheme::light().font(kTitlePixels, 500);
}

QFont detailFont()
{
    return AsTheme::light().font(kDetailPixels);
}

// Up to two lines of the name; the last one cut with an ellipsis.
QStringList nameLines(const QString &name, const QFont &font, int width)
{
    QStringList lines;
    // There is no width to wrap into, so the name stays in one piece.
    if (width <= 0)
        return {name};
    QTextLayout layout(name, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (i == 1) {
            // Takes all the text from the start of the second line, not just what fits on it, so
            // the ellipsis appears exactly when something has to be cut.
            lines << QFontMetrics(font).elidedText(name.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // Drops the space left at the wrap.
        lines << name.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    // At least one line is returned, so the title keeps its height even for an empty name.
    return lines.isEmpty() ? QStringList{QString()} : lines;
}

// What the box says for a task that is not running.
QString stateText(const DownloadItem &t)
{
    // Asked before the raw status, so a finished task is named as such whatever its status says.
    if (t.finished())
        return localized("task-finished");
    if (t.status == QLatin1String("paused"))
        return localized("task-paused");
    if (t.status == QLatin1String("waiting"))
        return localized("task-waiting");
    if (t.status == QLatin1String("error"))
        return localized("task-error");
    // Active but not running: a torrent still looking for its size.
    if (t.status == QLatin1String("active"))
        return localized("task-preparing");
    // A status unknown here is shown as it came.
    return t.status;
}

} // namespace

// The places of a row's parts in the coordinates of the given rectangle, with the name already cut
// into lines so that paint need not wrap it again.
struct DownloadTaskDelegate::Layout {
    QRect icon;
    QRect title;
    QRect size;
    QRect box;
    QStringList lines;
};

DownloadTaskDelegate::DownloadTaskDelegate(QObject *parent) : QStyledItemDelegate(parent)
{
    // The sliding bar takes its position from this clock, so it depends on the time and not on the
    // number of repaints.
    m_clock.start();
}

// The name also picks the colour in paint, which compares it with "error" and "check_circle";
// rename an icon in both places.
QString DownloadTaskDelegate::stateIcon(const DownloadItem &t)
{
    if (t.finished())
        return QStringLiteral("check_circle");
    if (t.status == QLatin1String("paused"))
        return QStringLiteral("pause");
    if (t.status == QLatin1String("waiting"))
        return QStringLiteral("snooze");
    if (t.status == QLatin1String("error"))
        return QStringLiteral("error");
    return QStringLiteral("download");
}

// Uses the top, left and right of the rectangle but not its height, so sizeHint can call it before
// the height is known. In a row 600 wide starting at 0, the text begins at 18 + 26 + 14 = 58 and
// the right edge is 599 - 18 = 581.
DownloadTaskDelegate::Layout DownloadTaskDelegate::layoutFor(const QRect &rect, const DownloadItem &t) const
{
    Layout l;
    const QFontMetrics title(titleFont());
    const QFontMetrics detail(detailFont());
    const int left = rect.left() + kPadX + kIcon + kIconGap;
    const int right = rect.right() - kPadX;
    const QString size = Formatter::formatBytes(t.size);
    const int sizeWidth = detail.horizontalAdvance(size);
    // What is left beside the size text and a gap of 16: from 58 to 581 with a size 60 wide that
    // is 447. The floor of 40 keeps the width positive in a very narrow list.
    const int titleWidth = std::max(40, right - left - sizeWidth - 16);
    l.lines = nameLines(displayName(t.name), titleFont(), titleWidth);
    const int titleHeight = title.lineSpacing() * int(l.lines.size());
    l.title = QRect(left, rect.top() + kPadY, titleWidth, titleHeight);
    l.size = QRect(right - sizeWidth, rect.top() + kPadY, sizeWidth, title.lineSpacing());
    // Centres the icon on the first line of the name, not on the whole title. With a line spacing
    // of 20 the offset is (20 - 26) / 2 = -3, so it starts a little above the text.
    l.icon = QRect(rect.left() + kPadX, rect.top() + kPadY + (title.lineSpacing() - kIcon) / 2, kIcon, kIcon);
    // The bottom of a QRect is its last pixel row, hence the 1 added before the gap.
    l.box = QRect(left, l.title.bottom() + 1 + kBoxGap, right - left + 1, kBoxHeight);
    return l;
}

QSize DownloadTaskDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const DownloadTaskModel *>(index.model());
    if (!model)
        return QStyledItemDelegate::sizeHint(option, index);
    // Measured at the stored row width, not at the option's rectangle. That width has to match the
    // painted one, or a name could wrap into more lines than the row has room for.
    const QRect rect(0, 0, m_rowWidth, 0);
    const Layout l = layoutFor(rect, model->taskAt(index.row()));
    const bool last = index.row() + 1 == model->rowCount();
    // With a line spacing of 20 and a name on one line, the title covers 12 to 31 and the box 40
    // to 85, so the row is 98 high, or 170 when it is the last. A row's height therefore changes
    // when it becomes or stops being the last.
    return {m_rowWidth, l.box.bottom() + 1 + kPadY + (last ? kEndRoom : 0)};
}

void DownloadTaskDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const DownloadTaskModel *>(index.model());
    if (!model)
        return;
    const AsTheme &theme = AsTheme::light();
    const DownloadItem &t = model->taskAt(index.row());
    QStyleOptionViewItem rowOption = option;
    // Takes the extra room off again, so the highlight and the focus frame end with the content.
    if (index.row() + 1 == model->rowCount())
        rowOption.rect.setBottom(rowOption.rect.bottom() - kEndRoom);
    const Layout l = layoutFor(rowOption.rect, t);
    // The icon is made for the pixel density of the target, so it stays sharp on scaled screens.
    const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    // Paired with the restore at the end; an early return in between would leak pen, brush and
    // font into the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // The highlight of the open context menu, the selection, the hover.
    const bool highlighted = model->highlightedRow() == index.row();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    if (highlighted || selected || option.state.testFlag(QStyle::State_MouseOver)) {
        // The strongest state wins: the context menu before the selection, the selection before
        // the hover.
        const int alpha = highlighted ? 46 : selected ? 30 : 14;
        p->fillRect(rowOption.rect, AsTheme::withAlpha(theme.accent, alpha));
    }
    if (option.state.testFlag(QStyle::State_HasFocus) && selected) {
        p->setPen(QPen(AsTheme::withAlpha(theme.accent, 120), 1));
        p->setBrush(Qt::NoBrush);
        // Half a pixel inwards puts the one-pixel line on whole pixels inside the row.
        p->drawRect(QRectF(rowOption.rect).adjusted(0.5, 0.5, -0.5, -0.5));
    }

    const QString icon = stateIcon(t);
    const QColor iconColor = icon == QLatin1String("error") ? theme.danger
        : icon == QLatin1String("check_circle")              ? theme.success
                                                              : theme.accent;
    p->drawPixmap(l.icon.topLeft(), Assets::iconPixmap(icon, iconColor, kIcon, ratio));

    p->setFont(titleFont());
    p->setPen(theme.textColor);
    const int lineHeight = QFontMetrics(titleFont()).lineSpacing();
    // Each line is drawn in its own strip, exactly as layoutFor cut it, so the drawing cannot wrap
    // differently from the measured height.
    for (int i = 0; i < l.lines.size(); ++i)
        p->drawText(QRect(l.title.left(), l.title.top() + i * lineHeight, l.title.width(), lineHeight),
                    Qt::AlignLeft | Qt::AlignVCenter, l.lines.at(i));
    p->setFont(detailFont());
    p->setPen(theme.muted);
    p->drawText(l.size, Qt::AlignRight | Qt::AlignVCenter, Formatter::formatBytes(t.size));

    // The shaded box: speed and remaining time while running, the bar under them.
    p->setPen(Qt::NoPen);
    p->setBrush(theme.fieldFill);
    p->drawRoundedRect(l.box, 8, 8);
    // Leaves 6 above the text and 18 below it for the bar and its margins, so 22 of the box's 46
    // pixels remain for the line. A larger detail font needs a higher box.
    const QRect text = l.box.adjusted(12, 6, -12, -(kBarHeight + 12));
    p->setFont(detailFont());
    if (t.running()) {
        p->setPen(theme.ink);
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, Formatter::formatBytes(t.rateDownload) + QStringLiteral("/s"));
    } else {
        p->setPen(theme.muted);
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, stateText(t));
    }
    // Shares the rectangle with the text on the left, and is aligned to the other side.
    if (t.showsEta()) {
        p->setPen(theme.muted);
        p->drawText(text, Qt::AlignRight | Qt::AlignVCenter,
                    Formatter::formatDuration(t.eta, [](const QString &key) { return localized(key); }));
    }
    if (t.withProgressBar()) {
        p->setPen(Qt::NoPen);
        // Leaves 10 pixels under the bar: with a box bottom of 85 the bar starts at 70 and ends at
        // 76, while the box's edge lies at 86.
        const QRectF bar(l.box.left() + 12, l.box.bottom() - 10 - kBarHeight + 1, l.box.width() - 24, kBarHeight);
        p->setBrush(theme.track);
        p->drawRoundedRect(bar, kBarHeight / 2.0, kBarHeight / 2.0);
        QRectF fill = bar;
        if (t.indeterminate()) {
            // A third of the track sliding through it.
            const qreal phase = qreal(m_clock.elapsed() % 1600) / 1600.0;
            const qreal span = bar.width() / 3;
            // Starts just left of the track and ends just right of it, once every 1600 ms. For a
            // track at 70 that is 300 wide, the span is 100 and x runs from -30 through 170 at
            // half time towards 370. The intersection cuts off what lies outside the track.
            const qreal x = bar.left() - span + phase * (bar.width() + span);
            fill = QRectF(x, bar.top(), span, bar.height()).intersected(bar);
        } else {
            // The progress is a percentage: 45 fills 135 of 300 pixels. Values outside 0 to 100
            // are held at the ends.
            fill.setWidth(bar.width() * std::clamp(t.progress / 100.0, 0.0, 1.0));
        }
        // Skipped at zero progress, and when the sliding piece is still wholly outside the track.
        if (fill.width() > 0) {
            p->setBrush(t.status == QLatin1String("paused") ? theme.grey : theme.accent);
            p->drawRoundedRect(fill, kBarHeight / 2.0, kBarHeight / 2.0);
        }
    }

    // A thin divider under every row but the last.
    if (index.row() + 1 < model->rowCount()) {
        p->setPen(QPen(theme.hairline, 1));
        // This row is not the last, so the option's own rectangle has no extra room in it.
        p->drawLine(QPointF(option.rect.left() + kPadX, option.rect.bottom() + 0.5),
                    QPointF(option.rect.right() - kPadX, option.rect.bottom() + 0.5));
    }
    p->restore();
}

// An editor that changes nothing: it lies over the painted name so that parts of it can be
// selected and copied.
QWidget *DownloadTaskDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *editor = new QPlainTextEdit(parent);
    editor->setObjectName(QStringLiteral("taskNameEditor"));
    editor->setReadOnly(true);
    // Has to follow setReadOnly, which sets these flags itself and would undo the choice.
    editor->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor->setFont(titleFont());
    editor->setFrameShape(QFrame::NoFrame);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without the margin the text sits close to where paint draws the title.
    editor->document()->setDocumentMargin(0);
    editor->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; }")
                              .arg(AsTheme::light().fieldFill.name(), AsTheme::light().textColor.name()));
    return editor;
}

void DownloadTaskDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    if (auto *edit = qobject_cast<QPlainTextEdit *>(editor)) {
        edit->setPlainText(index.data(Qt::DisplayRole).toString());
        // Everything starts selected, so the name can be copied at once.
        edit->selectAll();
    }
}

// Stands in for the base class, which would carry the editor's content back into the model.
void DownloadTaskDelegate::setModelData(QWidget *, QAbstractItemModel *, const QModelIndex &) const
{
    // The name is only read.
}

void DownloadTaskDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const DownloadTaskModel *>(index.model());
    if (!model)
        return;
    // The untrimmed rectangle will do for the last row as well, since layoutFor does not look at
    // the bottom.
    const Layout l = layoutFor(option.rect, model->taskAt(index.row()));
    const int lineHeight = QFontMetrics(titleFont()).lineSpacing();
    // A little larger than the title on all sides, and always tall enough for two lines, even for
    // a name on one. With a line spacing of 20 it reaches from 2 above the title to 44 below its
    // top.
    editor->setGeometry(l.title.adjusted(-4, -2, 4, 2).united(QRect(l.title.topLeft(), QSize(l.title.width(), lineHeight * 2 + 4))));
}

} // namespace varnok::ui
