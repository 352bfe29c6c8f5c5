/*
 * Gives access to the libvterm function table, loaded on demand.
 */
#include "terminal/libvterm_api.h"

namespace varnok {

const LibVterm *libVterm(QString *why)
{
    VARNOK_LOAD_LIBRARY_ONCE(LibVterm, VARNOK_LIBVTERM_FUNCTIONS, "vterm", 0, why);
}

} // namespace varnok
