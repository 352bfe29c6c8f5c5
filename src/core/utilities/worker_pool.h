#pragma once

class QThreadPool;

namespace varnok {

// Our blocking work (file copies, a socket's wait, a stat on a mount) runs on
// this pool, never on Qt's global one: the raster paint engine hands its large
// fills to the global pool and waits for them, so a global pool kept busy by
// slow work would freeze the window's painting.
QThreadPool *workerPool();

// Qt's global pool, left to the paint engine: one thread, so that a fill split
// in segments wakes one thread instead of one per core (what a repaint costs
// at idle is mostly those hand-overs).
void keepGlobalPoolForPainting();

} // namespace varnok
