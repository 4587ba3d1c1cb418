// Media manager replies from untrusted bytes: decode, then free.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mm_xdr.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;

namespace {

template <class R> void one(bool_t (*proc)(XDR *, R *), const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    R *r = static_cast<R *>(calloc(1, sizeof(R)));
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    (void)proc(&x, r);
    __zent_xdr_free(as_proc(proc), r);
    free(r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    const uint8_t *d = data + 1;
    size_t n = size - 1;
    switch (data[0] % 8) {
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
    default:
        one(xdr_MM_RSTART64_args, d, n);
        break;
    }
    return 0;
}
