#include "services/ssh/libssh_api.h"

namespace varnok {

const LibSsh *libSsh(QString *why)
{
    VARNOK_LOAD_LIBRARY_ONCE(LibSsh, VARNOK_LIBSSH_FUNCTIONS, "ssh", 4, why);
}

} // namespace varnok
