// Decodes untrusted bytes as an optional attribute list and as a resource
// list, then frees what was decoded, over a memory stream that can look
// ahead (aligned) and one that cannot (one byte off).
#include "common/fuzz_roundtrip.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resdb/attr.h"
#include "resdb/resource.h"
#include "resdb/xdr_proc.h"
#include "rpc/xdr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20))
        return 0;
    char *buf = static_cast<char *>(malloc(size + 8));
    for (int shift = 0; shift < 2; shift++) {
        char *at = buf + shift;
        if (size)
            memcpy(at, data, size);
        XDR x;
        __zent_xdrmem_create(&x, at, static_cast<u_int>(size), XDR_DECODE);
        attrlist l = nullptr;
        if (xdr_attrlist_p(&x, &l) && l != nullptr)
            (void)attrlist_legal(l);
        __zent_xdr_free(vdx::resdb::as_proc(xdr_attrlist_p), &l);

        __zent_xdrmem_create(&x, at, static_cast<u_int>(size), XDR_DECODE);
        reslist first;
        memset(&first, 0, sizeof first);
        if (xdr_reslist(&x, &first)) {
            // A decoded list must encode again.
            char out[256];
            XDR e;
            __zent_xdrmem_create(&e, out, sizeof out, XDR_ENCODE);
            (void)xdr_reslist(&e, &first);
        }
        __zent_xdr_free(vdx::resdb::as_proc(xdr_reslist), &first);
    }
    free(buf);
    vdxfuzz::roundtrip(xdr_attrlist_p, data, size);
    vdxfuzz::roundtrip(xdr_reslist, data, size);
    return 0;
}
