/*
 * Lays pages side by side and shows them through a fractional offset: 1.0 is the second page at
 * rest, 1.5 halfway to the third. Drags, wheel gestures, arrow keys and callers all end in
 * animateToPage() or jumpToPage(), which clamp the index, move the offset and report a new page
 * through setCurrent(). The slide animation and drags both write m_offset and call place(), so the
 * slide is stopped before anything else sets the offset. m_current is the page aimed at, and
 * during a slide it is ahead of the offset.
 */
#include "dashboard/paged_carousel.h"

#include <QApplication>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <cmath>

namespace varnok::ui {

PagedCarousel::PagedCarousel(QWidget *parent) : QWidget(parent), m_slide(new QVariantAnimation(this))
{
    setFocusPolicy(Qt::StrongFocus);
    m_slide->setDuration(380);
    m_slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_offset = v.toDouble();
        place();
    });
}

void PagedCarousel::setPages(const QList<QWidget *> &pages)
{
    // Remembered by pointer, so the same page stays in front when its index changes: with B
    // current in A, B, C, a new list B, C selects index 0.
    QWidget *current = m_pages.value(m_current);
    m_pages.clear();
    for (QWidget *page : pages) {
        if (page->parentWidget() != this)
            page->setParent(this);
        page->installEventFilter(this);
        m_pages << page;
    }
    int index = current ? pages.indexOf(current) : -1;
    // If the current page is gone, the old index is kept as far as it fits: index 2 becomes 1 in a
    // list of two, and an empty list gives 0.
    if (index < 0)
        index = std::clamp(m_current, 0, std::max(0, int(pages.size()) - 1));
    m_slide->stop();
    // Set directly and not through setCurrent(), so replacing the pages emits no pageChanged even
    // if the index differs.
    m_current = index;
    m_offset = index;
    place();
}

bool PagedCarousel::isAnimating() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

void PagedCarousel::jumpToPage(int index)
{
    if (m_pages.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_pages.size()) - 1);
    m_slide->stop();
    m_offset = index;
    place();
    setCurrent(index);
}

void PagedCarousel::animateToPage(int index)
{
    if (m_pages.isEmpty())
        return;
    index = std::clamp(index, 0, int(m_pages.size()) - 1);
    m_slide->stop();
    // Starts from where the pages are now, so a slide or drag cut short goes on without a jump.
    m_slide->setStartValue(m_offset);
    m_slide->setEndValue(double(index));
    m_slide->start();
    // Listeners hear of the new page as the slide begins, not when it ends.
    setCurrent(index);
}

void PagedCarousel::setCurrent(int index)
{
    if (index == m_current)
        return;
    m_current = index;
    emit pageChanged(index);
}

void PagedCarousel::place()
{
    const int w = width();
    for (int i = 0; i < m_pages.size(); ++i) {
        QWidget *page = m_pages[i];
        if (!page)
            continue;
        const double x = (i - m_offset) * w;
        // Strictly less than one, so a single page is visible at rest. With width 400 and offset
        // 0.25, page 0 sits at -100, page 1 at 300, and page 2 is hidden.
        const bool inView = std::abs(i - m_offset) < 1.0;
        if (inView) {
            page->setGeometry(int(std::lround(x)), 0, w, height());
            page->show();
        } else {
            page->hide();
        }
    }
}

void PagedCarousel::resizeEvent(QResizeEvent *)
{
    place();
}

bool PagedCarousel::eventFilter(QObject *watched, QEvent *event)
{
    // Drags that start on a page's background page the carousel too.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
        || event->type() == QEvent::MouseButtonRelease) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // Mapped through global coordinates because the page moves with the drag: positions
        // relative to it would shift under a still pointer.
        QMouseEvent mapped(mouse->type(), mapFromGlobal(mouse->globalPosition()), mouse->globalPosition(), mouse->button(),
                           mouse->buttons(), mouse->modifiers());
        if (event->type() == QEvent::MouseButtonPress)
            mousePressEvent(&mapped);
        else if (event->type() == QEvent::MouseMove)
            mouseMoveEvent(&mapped);
        else
            mouseReleaseEvent(&mapped);
        // Moves are withheld from the page during a drag. The release handler clears the flag
        // first, so the page still receives the release.
        return m_dragging;
    }
    return QWidget::eventFilter(watched, event);
}

void PagedCarousel::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_pressed = true;
    m_dragging = false;
    m_pressAt = event->position();
    m_pressOffset = m_offset;
}

void PagedCarousel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressed || width() <= 0 || m_pages.size() < 2)
        return;
    const double dx = event->position().x() - m_pressAt.x();
    // The threshold keeps a slightly shaky click from turning into a drag; once passed, small
    // movements count too.
    if (!m_dragging && std::abs(dx) < QApplication::startDragDistance() * 2)
        return;
    m_dragging = true;
    m_slide->stop();
    const double last = double(m_pages.size() - 1);
    // Dragging left raises the offset: 100 pixels left at width 400 adds 0.25. Past the ends the
    // excess is cut to 0.3, so -0.5 becomes -0.15.
    double offset = m_pressOffset - dx / width();
    // A little give beyond the ends.
    if (offset < 0)
        offset *= 0.3;
    else if (offset > last)
        offset = last + (offset - last) * 0.3;
    m_offset = offset;
    place();
}

void PagedCarousel::mouseReleaseEvent(QMouseEvent *)
{
    if (!m_pressed)
        return;
    m_pressed = false;
    if (!m_dragging)
        return;
    m_dragging = false;
    // A fifth of a page is enough to turn it.
    const double moved = m_offset - m_current;
    int target = m_current;
    if (moved > 0.2)
        target = m_current + 1;
    else if (moved < -0.2)
        target = m_current - 1;
    // Turns by one page at most, however far the drag went. The clamp inside also brings the pages
    // back from beyond either end.
    animateToPage(target);
}

void PagedCarousel::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // Mostly vertical scrolling counts as no step and is ignored below, leaving it to a parent
    // that scrolls.
    const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : 0;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // One page per gesture: a touchpad sends many small deltas.
    if (step == 0 || now - m_lastWheelMs < 450) {
        event->ignore();
        return;
    }
    m_lastWheelMs = now;
    animateToPage(m_current + (step < 0 ? 1 : -1));
    event->accept();
}

// At the first or last page the clamp in animateToPage() keeps the index, so no pageChanged
// follows.
void PagedCarousel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Right) {
        animateToPage(m_current + 1);
        return;
    }
    if (event->key() == Qt::Key_Left) {
        animateToPage(m_current - 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace varnok::ui
