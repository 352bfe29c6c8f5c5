/*
 * Draws a row of the file list with QPainter, from the PathItem that the row's PathItemModel hands
 * over. paint() puts down the background and tints, then calls paintLeading() and, for a running
 * transfer, paintRing() over it, and ends with the text and the check box. The text stops short of
 * checkBoxRect(), which is public so that clicks can be tested against the same rectangle. Nothing
 * here schedules a repaint, so a turning ring moves as often as the view asks for one.
 */
#include "components/path_item_delegate.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "components/path_item_model.h"
#include "components/thumbnail_loader.h"
#include "services/local_db/path_item.h"
#include "utilities/display_name.h"
#include "utilities/file_type.h"
#include "utilities/formatter.h"

#include <QPainter>
#include <QPainterPath>

namespace varnok::ui {

namespace {

QColor iconColor(FileType type)
{
    const AsTheme &t = AsTheme::light();
    switch (type) {
    case FileType::word: return t.fileWord;
    case FileType::excel: return t.fileSheet;
    case FileType::ppt: return t.fileSlides;
    case FileType::pdf: return t.filePdf;
    case FileType::zip: return t.fileArchive;
    default: return t.fileOther;
    }
}

} // namespace

PathItemDelegate::PathItemDelegate(ThumbnailLoader *thumbnails, QObject *parent)
    : QStyledItemDelegate(parent), m_thumbnails(thumbnails), m_titleFont(AsTheme::light().font(14)), m_subtitleFont(AsTheme::light().font(12))
{
    // paintRing() reads the elapsed time, which is valid only once the clock has been started.
    m_clock.start();
}

QSize PathItemDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height does not depend on the item, which the view relies on when it sets uniform item
    // sizes.
    return {option.rect.width(), rowHeight};
}

QString PathItemDelegate::iconFor(const PathItem &item)
{
    if (item.isFolder)
        return QStringLiteral("folder_open");
    switch (getFileType(item.type)) {
    case FileType::picture: return QStringLiteral("photo");
    case FileType::video: return QStringLiteral("play_arrow");
    case FileType::subtitle: return QStringLiteral("subtitles");
    case FileType::iso: return QStringLiteral("disc");
    case FileType::exe: return QStringLiteral("apps");
    case FileType::ebook: return QStringLiteral("book");
    case FileType::pdf: return QStringLiteral("file_pdf");
    case FileType::word: return QStringLiteral("file_word");
    case FileType::ppt: return QStringLiteral("file_slides");
    case FileType::excel: return QStringLiteral("file_sheet");
    case FileType::zip: return QStringLiteral("file_archive");
    case FileType::txt: return QStringLiteral("file_text");
    default: return QStringLiteral("file");
    }
}

QString PathItemDelegate::sizeText(const PathItem &item)
{
    if (item.isFolder)
        return QString::number(item.containsNum.value_or(0)) + QStringLiteral("个子项");
    return Formatter::formatBytes(item.sizeInt.value_or(0), 1);
}

QRect PathItemDelegate::checkBoxRect(const QRect &row)
{
    // For a row 400 wide starting at 0, right() is 399, so the box runs from x 365 to 386; at a
    // height of 64 it covers y 20 to 41.
    return {row.right() - 12 - 22, row.center().y() - 11, 22, 22};
}

void PathItemDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = qobject_cast<const PathItemModel *>(index.model());
    const auto item = model ? model->itemAt(index.row()) : nullptr;
    if (!item)
        return;
    const AsTheme &t = AsTheme::light();
    const QRect r = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The row colour goes down first, then the selection, and the hover or focus tint last; that
    // tint is nearly transparent (24 of 255), so a selected row still shows under it.
    painter->fillRect(r, t.fileListSurface);
    const bool selected = option.state & QStyle::State_Selected;
    if (selected)
        painter->fillRect(r, t.fileRowSelected);
    if (option.state & QStyle::State_MouseOver || option.state & QStyle::State_HasFocus)
        painter->fillRect(r, AsTheme::withAlpha(t.fileRowPress, 24));
    painter->setPen(AsTheme::withAlpha(t.muted, 40));
    painter->drawLine(r.left(), r.bottom(), r.right(), r.bottom());

    const QRect lead(r.left() + 12, r.top() + (r.height() - 56) / 2, leadingWidth, 56);
    paintLeading(painter, lead, *item);
    if (item->isOngoing.value_or(false))
        paintRing(painter, lead, *item);

    const bool multi = model->isMultiSelect();
    // lead.right() is left + 56, so text starts at left + 72. In a row 400 wide it ends at 383, or
    // at 353 in multi-select mode, where the box starts at 365.
    const int textLeft = lead.right() + 16;
    const int textRight = multi ? checkBoxRect(r).left() - 12 : r.right() - 16;
    const QRect titleRect(textLeft, r.top() + 10, textRight - textLeft, 22);
    const QRect subRect(textLeft, r.top() + 34, textRight - textLeft, 18);
    // fontMetrics() measures with the font now set, so each font must be set before its text is
    // elided. The pen is set anew as well, since paintLeading() can leave it at NoPen.
    painter->setFont(m_titleFont);
    painter->setPen(t.fileRowText);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(displayName(item->name.value_or(QString())), Qt::ElideMiddle, titleRect.width()));
    painter->setFont(m_subtitleFont);
    painter->setPen(t.grey);
    const QString right = sizeText(*item);
    const int rightWidth = painter->fontMetrics().horizontalAdvance(right);
    painter->drawText(subRect, Qt::AlignRight | Qt::AlignVCenter, right);
    // The date gets what the size leaves over, less a gap of 12, so a long date is cut instead of
    // running into the size.
    painter->drawText(subRect.adjusted(0, 0, -rightWidth - 12, 0), Qt::AlignLeft | Qt::AlignVCenter,
                      painter->fontMetrics().elidedText(item->modAt.value_or(QString()), Qt::ElideRight, subRect.width() - rightWidth - 12));

    if (multi) {
        const QRect box = checkBoxRect(r);
        if (selected) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(t.fileFolder);
            painter->drawRoundedRect(box, 10, 10);
            painter->drawPixmap(box.adjusted(3, 3, -3, -3), Assets::iconPixmap(QStringLiteral("check"), Qt::white, 16, painter->device()->devicePixelRatioF()));
        } else {
            painter->setPen(QPen(t.grey, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
        }
    }
    painter->restore();
}

void PathItemDelegate::paintLeading(QPainter *painter, const QRect &box, const PathItem &item) const
{
    const AsTheme &t = AsTheme::light();
    const qreal dpr = painter->device()->devicePixelRatioF();
    const QRect iconBox(box.center().x() - 17, box.center().y() - 17, 35, 35);
    if (item.isFolder) {
        painter->drawPixmap(iconBox, Assets::iconPixmap(QStringLiteral("folder_open"), t.fileFolder, 35, dpr));
        return;
    }
    const FileType type = getFileType(item.type);
    if (type == FileType::picture) {
        QImage image;
        const QString path = item.path.value_or(QString());
        if (m_thumbnails) {
            // An upload also passes its local path to the loader. Without one the image stays null
            // and the photo icon is drawn, as it is for a picture whose thumbnail is not there.
            if (item.isUpload.value_or(false)) {
                if (item.localPath)
                    image = m_thumbnails->image(path, *item.localPath);
            } else {
                image = m_thumbnails->image(path);
            }
        }
        if (image.isNull()) {
            painter->drawPixmap(iconBox, Assets::iconPixmap(QStringLiteral("photo"), t.fileOther, 35, dpr));
            return;
        }
        // Fits the image inside the 45 by 56 box without distorting it: 400 by 300 becomes 45 by
        // 33.
        const QSize fitted = image.size().scaled(box.size(), Qt::KeepAspectRatio);
        const QRect target(box.center().x() - fitted.width() / 2 + 1, box.center().y() - fitted.height() / 2 + 1, fitted.width(), fitted.height());
        QPainterPath clip;
        clip.addRoundedRect(target, 4, 4);
        // Without this inner save and restore, the rounded clip would also cut off the ring and
        // the text painted next.
        painter->save();
        painter->setClipPath(clip);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->drawImage(target, image);
        painter->restore();
        return;
    }
    if (type == FileType::video) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(t.fileBadge);
        painter->drawEllipse(iconBox);
        painter->drawPixmap(iconBox.adjusted(6, 6, -6, -6), Assets::iconPixmap(QStringLiteral("play_arrow"), Qt::white, 23, dpr));
        return;
    }
    painter->drawPixmap(iconBox, Assets::iconPixmap(iconFor(item), iconColor(type), 35, dpr));
}

void PathItemDelegate::paintRing(QPainter *painter, const QRect &box, const PathItem &item) const
{
    const AsTheme &t = AsTheme::light();
    // The pen is 8 wide and straddles the outline, so a 37-pixel circle reaches 45 across, the
    // width of the leading box.
    const QRectF ring = QRectF(box.center().x() - 22.5 + 4, box.center().y() - 22.5 + 4, 37, 37);
    painter->save();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(t.fileRingTrack, 8, Qt::SolidLine, Qt::FlatCap));
    painter->drawEllipse(ring);
    painter->setPen(QPen(t.fileRing, 8, Qt::SolidLine, Qt::FlatCap));
    if (item.progress && *item.progress >= 0) {
        // Qt counts arcs in sixteenths of a degree, counter-clockwise when positive. Starting at
        // 90 * 16, twelve o'clock, a progress of 0.25 gives -1440, a quarter turn clockwise;
        // values above 1 are clamped to a full circle.
        const int span = int(-360 * 16 * std::clamp(*item.progress, 0.0, 1.0));
        painter->drawArc(ring, 90 * 16, span);
    } else {
        // Without a usable value a quarter arc turns once in 1200 ms: after 300 ms the start is 90
        // degrees, negated so that it moves clockwise.
        const int start = int((m_clock.elapsed() % 1200) * 360 / 1200) * 16;
        painter->drawArc(ring, -start, 90 * 16);
    }
    painter->restore();
}

} // namespace varnok::ui
