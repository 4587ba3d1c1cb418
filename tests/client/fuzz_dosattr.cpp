// Fuzz target: a DOS attribute record decoded from untrusted bytes (fully or
// in part) is re-encoded when whole, then freed.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client/dosattr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> in(data, data + size);
    dosattr a;
    memset(&a, 0, sizeof a);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    if (xdr_dosattr(&x, &a)) {
        u_int used = XDR_GETPOS(&x);
        std::vector<char> out(used);
        XDR e;
        __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
        // A text with a NUL inside comes back shorter, never longer.
        if (!xdr_dosattr(&e, &a) || XDR_GETPOS(&e) > used)
            __builtin_trap();
    }
    __zent_xdr_free((xdrproc_t)xdr_dosattr, &a);
    vdxfuzz::roundtrip(xdr_dosattr, data, size);
    return 0;
}
