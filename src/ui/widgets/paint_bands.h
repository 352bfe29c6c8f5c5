#pragma once

#include <QList>
#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace varnok::ui {

// Qt's raster engine hands a fill or image draw of more than about a hundred
// spans (rows, or up to three spans a row at antialiased edges) to its thread
// pool and waits for it: two thread switches each time, on every frame of a
// gauge that glides over a card and a background. Cut into bands of a few rows,
// the same painting stays on the window's thread.

// The rects of `region` cut into such bands.
inline QList<QRect> bandsOf(const QRegion &region, qreal devicePixelRatio)
{
    const int band = std::max(1, int(24 / devicePixelRatio));
    QList<QRect> bands;
    for (const QRect &r : region)
        for (int y = r.top(); y <= r.bottom(); y += band)
            bands.append(QRect(r.left(), y, r.width(), std::min(band, r.bottom() - y + 1)));
    return bands;
}

// Paints with `draw` over `region`, clipped to one band at a time.
template<typename Draw>
void paintInBands(QPainter &p, const QRegion &region, Draw draw)
{
    for (const QRect &band : bandsOf(region, p.device()->devicePixelRatio())) {
        p.save();
        p.setClipRect(band);
        draw();
        p.restore();
    }
}

} // namespace varnok::ui
