#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace varnok::ui {

// Pages side by side, one shown at a time, paged by dragging, the wheel, the
// arrow keys or animateToPage. Only the pages in view are shown, so pages far
// away neither paint nor run their animations.
class PagedCarousel : public QWidget {
    Q_OBJECT
public:
    explicit PagedCarousel(QWidget *parent = nullptr);

    // Takes the pages in this order; the current page stays when it is still there.
    void setPages(const QList<QWidget *> &pages);
    const QList<QPointer<QWidget>> &pages() const { return m_pages; }
    int currentIndex() const { return m_current; }
    void animateToPage(int index);
    void jumpToPage(int index);
    bool isAnimating() const;
    // Where the view stands, in pages (fractions while sliding).
    double offset() const { return m_offset; }

signals:
    // The page in view changed (by the user or animateToPage).
    void pageChanged(int index);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void setCurrent(int index);

    QList<QPointer<QWidget>> m_pages;
    int m_current = 0;
    double m_offset = 0; // in pages
    QVariantAnimation *m_slide;
    bool m_dragging = false;
    bool m_pressed = false;
    QPointF m_pressAt;
    double m_pressOffset = 0;
    qint64 m_lastWheelMs = 0;
};

} // namespace varnok::ui
