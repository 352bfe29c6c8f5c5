/*
 * Asks glibc or the Windows C runtime to give back unused heap.
 */
#include "utilities/freed_memory.h"

#if defined(__GLIBC__) || defined(_WIN32)
#include <malloc.h>
#endif

namespace varnok {

void returnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#elif defined(_WIN32)
    _heapmin();
#endif
}

} // namespace varnok
