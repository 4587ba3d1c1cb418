// Fuzz target: server-daemon replies and recover records decoded from
// arbitrary bytes, encoded again when whole, then freed.
#include "common/fuzz_roundtrip.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/rlist.h"
#include "client/vdxd_xdr.h"
#include "resdb/xdr_proc.h"

namespace {

// Sends the payload behind a selector byte to vdxfuzz::roundtrip with one of fourteen XDR routines
// for replies, call arguments and other records. All cases go through one, which deduces the
// record type from the routine, so adding a record takes only a new case and a larger divisor.
template <class T> void one(bool_t (*f)(XDR *, T *), const uint8_t *data, size_t size) {
    vdxfuzz::roundtrip(f, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // An input of one byte is accepted: n is then 0, and the chosen routine is tried on an empty
    // payload.
    const uint8_t *d = data + 1;
    size_t n = size - 1;
    // Remainder 13 is the default. A first byte of 255 gives 3, since 18 * 14 is 252, and so picks
    // xdr_rstatus_reply.
    switch (data[0] % 14) {
    case 0:
        one(xdr_ctxinfo, d, n);
        break;
    case 1:
        one(xdr_ctxstatus, d, n);
        break;
    case 2:
        one(xdr_rstart_reply, d, n);
        break;
    case 3:
        one(xdr_rstatus_reply, d, n);
        break;
    case 4:
        one(xdr_lookup_reply, d, n);
        break;
    case 5:
        one(xdr_versions_reply, d, n);
        break;
    case 6:
        one(xdr_volumes_reply, d, n);
        break;
    case 7:
        one(xdr_save_reply, d, n);
        break;
    case 8:
        one(xdr_ssc_info, d, n);
        break;
    case 9:
        one(xdr_rlistssid32_t, d, n);
        break;
    case 10:
        one(xdr_VDX_RSTART64_args, d, n);
        break;
    case 11:
        one(xdr_VDX_LOOKUP_args, d, n);
        break;
    case 12:
        one(xdr_mlookup_reply, d, n);
        break;
    default:
        one(xdr_VDX_START_POOLS_args, d, n);
        break;
    }
    return 0;
}
