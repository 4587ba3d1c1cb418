// Client file index replies and arguments from arbitrary bytes: each
// decoded value must re-encode to bytes that decode to the same value.
#include "common/fuzz_roundtrip.h"
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/index_xdr.h"
#include "resdb/xdr_proc.h"

using vdx::resdb::as_proc;

namespace {

// The round trip, the routine called with its own type.
template <class T> void run(bool_t (*proc)(XDR *, T *), const uint8_t *data, size_t size) {
    vdxfuzz::roundtrip(proc, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    const uint8_t *d = data + 1;
    size_t n = size - 1;
    switch (data[0] % 11) {
    case 0:
        run(xdr_vdxfx_start_res, d, n);
        break;
    case 1:
        run(xdr_vdxfx_lookup_res, d, n);
        break;
    case 2:
        run(xdr_vdxfx6_lookup_res, d, n);
        break;
    case 3:
        run(xdr_vdxfx_info_res, d, n);
        break;
    case 4:
        run(xdr_vdxfx6_info_res, d, n);
        break;
    case 5:
        run(xdr_vdxfx_sessions_res, d, n);
        break;
    case 6:
        run(xdr_VDXFX_STORE_args, d, n);
        break;
    case 7:
        run(xdr_VDXFX_STORE_6_args, d, n);
        break;
    case 8:
        run(xdr_VDXFX_LOOKUP_args, d, n);
        break;
    case 9:
        run(xdr_VDXFX_LOOKUP_6_args, d, n);
        break;
    default:
        run(xdr_VDXFX_DELETE_SS_args, d, n);
        break;
    }
    return 0;
}
