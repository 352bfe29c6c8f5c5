// The kernel's table of mounts, with its octal escapes.
#include "fuzz_support.h"

#include "platform/mounts_table.h"

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    const MountsTable table = MountsTable::parse(text);
    // Both lookups must find what parse has kept. Entries may share a type and source, so
    // findSource has to give some result, not this entry's own mount point.
    for (const MountsTable::Entry &entry : table.entries()) {
        FUZZ_CHECK(table.isMountPoint(entry.mountPoint), entry.mountPoint);
        FUZZ_CHECK(!table.findSource(entry.type, {entry.source}).isNull(), entry.source);
    }
    (void)MountsTable::unescape(text);
    return 0;
}
