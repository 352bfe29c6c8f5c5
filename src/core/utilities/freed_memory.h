#pragma once

namespace varnok {

// Hands memory that was freed back to the system. The C library keeps freed
// blocks for later use; after a burst of large short-lived ones (pictures
// decoded once, answers parsed at sign-in) that would stay counted against
// the program for as long as it runs. Cheap, and a no-op where the C library
// has no such call.
void returnFreedMemory();

} // namespace varnok
