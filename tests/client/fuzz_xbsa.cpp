// Fuzz target: an XBSA descriptor decoded from untrusted bytes (fully or in
// part) is re-encoded when whole, then freed.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client/xbsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> in(data, data + size);
    vdxbsa_objectdescriptor_t d;
    memset(&d, 0, sizeof d);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    if (xdr_vdxbsa_objectdescriptor_t(&x, &d)) {
        u_int used = XDR_GETPOS(&x);
        std::vector<char> out(used);
        XDR e;
        __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
        // A text with a NUL inside comes back shorter, never longer.
        if (!xdr_vdxbsa_objectdescriptor_t(&e, &d) || XDR_GETPOS(&e) > used)
            __builtin_trap();
    }
    __zent_xdr_free((xdrproc_t)xdr_vdxbsa_objectdescriptor_t, &d);
    vdxfuzz::roundtrip(xdr_vdxbsa_objectdescriptor_t, data, size);
    return 0;
}
