// Media manager replies from untrusted bytes: decode, then the round trip
// of what was decoded.
#include "common/fuzz_roundtrip.h"
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mm_xdr.h"
#include "resdb/xdr_proc.h"

using vdx::resdb::as_proc;

namespace {

// One selector byte decides which XDR routine runs, and the bytes after it go to
// vdxfuzz::roundtrip through one. The template lets each routine be called with its own record
// type, without a function pointer cast.
template <class R> void one(bool_t (*proc)(XDR *, R *), const uint8_t *data, size_t size) {
    vdxfuzz::roundtrip(proc, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // With no selector byte, data[0] would be out of bounds and size - 1 would wrap to the largest
    // size_t.
    if (size == 0)
        return 0;
    const uint8_t *d = data + 1;
    size_t n = size - 1;
    // Remainders run from 0 to 9 and 9 falls to the default: a first byte of 23 gives 3,
    // xdr_mm_host_device_reply. Changing the divisor remaps existing inputs.
    switch (data[0] % 10) {
    case 0:
        one(xdr_sstart_reply, d, n);
        break;
    case 1:
        one(xdr_mm_reply, d, n);
        break;
    case 2:
        one(xdr_ichunk_setup_results, d, n);
        break;
    case 3:
        one(xdr_mm_host_device_reply, d, n);
        break;
    case 4:
        one(xdr_rstart_reply, d, n);
        break;
    case 5:
        one(xdr_rstatus_reply, d, n);
        break;
    case 6:
        one(xdr_MM_CHUNK_args, d, n);
        break;
    case 7:
        one(xdr_ichunk_recitem, d, n);
        break;
    case 8:
        one(xdr_MM_ICHUNK_args, d, n);
        break;
    default:
        one(xdr_MM_RSTART64_args, d, n);
        break;
    }
    return 0;
}
