// Fuzz target: the item stream of an immediate recover, read over a fake
// chunk area in private memory. Items that would map another area are
// refused, so only the reader's own checks are reached.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "isave_test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    vdx::client::irec_map_allowed = false;
    isavetest::Layout l;
    shmem_t *seg = isavetest::fake_area(l.doff + l.recsize * l.count, l);
    if (seg == nullptr)
        return 0;
    std::string wire(reinterpret_cast<const char *>(data), size);
    XDR mem;
    XDR *in = isavetest::open_items(wire, &mem, seg);
    if (in == nullptr)
        return 0;
    // Words, byte runs and in-place runs, as the section reader takes them.
    char buf[2048];
    for (int i = 0; i < 4096; ++i) {
        int32_t w;
        bool ok;
        switch (i % 3) {
        case 0:
            ok = XDR_GETLONG(in, &w);
            break;
        case 1:
            ok = XDR_GETBYTES(in, buf, static_cast<u_int>(1 + (i * 131) % sizeof buf));
            break;
        default:
            ok = XDR_INLINE(in, 4 * (1 + i % 64)) != nullptr || XDR_GETLONG(in, &w);
            break;
        }
        if (!ok)
            break;
    }
    xdrimmediate_detach(in);
    return 0;
}
