/*
 * Shows a round picture that is fetched in the background. setImageUrl() records the address,
 * drops the old picture and starts load(), a detached coroutine that stores the decoded picture
 * and asks for a repaint. m_url doubles as the identity of the current request: an answer for
 * another address is dropped. paintEvent() looks only at what is held at that moment, the picture
 * or else the placeholder on a gradient.
 */
#include "widgets/avatar_view.h"

#include "app/as_theme.h"
#include "utilities/async.h"
#include "services/image_cache.h"
#include "utilities/logger.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace varnok::ui {

AvatarView::AvatarView(int diameter, ImageCache &images, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_images(images)
{
    setFixedSize(diameter, diameter);
}

void AvatarView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Other buttons go to the base class, so their double clicks keep the default handling.
    if (event->button() == Qt::LeftButton) {
        emit doubleClicked();
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void AvatarView::setPlaceholder(const QString &text)
{
    m_placeholder = text;
    update();
}

void AvatarView::setImageUrl(const QUrl &url)
{
    if (url == m_url)
        return;
    // The address must be stored before load() starts, since load() compares its own with it. An
    // empty or invalid address just clears the picture and leaves the placeholder.
    m_url = url;
    m_image = QPixmap();
    update();
    if (url.isValid() && !url.isEmpty())
        startDetached(load(url));
}

QCoro::Task<> AvatarView::load(QUrl url)
{
    // The widget can be destroyed while the fetch is awaited, so after that point members are
    // reached through this guard and not through "this".
    QPointer<AvatarView> self(this);
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> fetched = m_images.fetch(url);
        bytes = co_await std::move(fetched);
    } catch (const std::exception &e) {
        if (logger.isSet())
            logger->d(QStringLiteral("avatar not loaded: ") + QString::fromUtf8(e.what()));
        // m_url stays set after a failure, so setting the same address again does not start
        // another try.
        co_return;
    }
    // A slow answer for an earlier address must not replace the picture of a later one.
    if (!self || self->m_url != url)
        co_return;
    QImage image;
    if (!image.loadFromData(bytes))
        co_return;
    self->m_image = QPixmap::fromImage(image);
    self->update();
    emit self->imageLoaded();
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    // The ring is a 24th of the diameter but at least 2 pixels: 4 for a diameter of 96, and 2 for
    // 48 or less.
    const qreal ring = std::max(2.0, m_diameter / 24.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(outer);
    const QRectF inner = outer.adjusted(ring, ring, -ring, -ring);
    QPainterPath clip;
    clip.addEllipse(inner);
    p.setClipPath(clip);
    if (!m_image.isNull()) {
        // The picture fills the circle and the excess is clipped equally on both sides: with a
        // diameter of 96 the inner circle is 86 wide, so a 200x100 picture is drawn 172x86 and
        // loses 43 at the left and right.
        const QSizeF target = QSizeF(m_image.size()).scaled(inner.size(), Qt::KeepAspectRatioByExpanding);
        p.drawPixmap(QRectF(inner.center() - QPointF(target.width() / 2, target.height() / 2), target), m_image,
                     QRectF(m_image.rect()));
        return;
    }
    QLinearGradient fill(inner.topLeft(), inner.bottomRight());
    fill.setColorAt(0, AsTheme::light().avatarTop);
    fill.setColorAt(1, AsTheme::light().avatarBottom);
    p.fillRect(inner, fill);
    if (m_placeholder.isEmpty())
        return;
    // The display name as placeholder: cut to fit the circle.
    QFont f = AsTheme::light().font(std::max(10, m_diameter / 7), 500);
    p.setFont(f);
    p.setPen(Qt::white);
    // Text near the rim would be cut by the round clip, so 12% is left free on either side: 86
    // pixels leave about 65 for the name.
    const QRectF textBox = inner.adjusted(inner.width() * 0.12, 0, -inner.width() * 0.12, 0);
    const QString shown = QFontMetrics(f).elidedText(m_placeholder, Qt::ElideRight, int(textBox.width()));
    p.drawText(textBox, Qt::AlignCenter, shown);
}

} // namespace varnok::ui
