// Client file index replies and arguments from arbitrary bytes: decode,
// re-encode when whole, free.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/index_xdr.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;

namespace {

union AnyRec {
    vdxfx_start_res sres;
    vdxfx_lookup_res lres;
    vdxfx6_lookup_res lres6;
    vdxfx_info_res ires;
    vdxfx6_info_res ires6;
    vdxfx_sessions_res sess;
    VDXFX_STORE_args store;
    VDXFX_STORE_6_args store6;
    VDXFX_LOOKUP_args look;
    VDXFX_LOOKUP_6_args look6;
    VDXFX_DELETE_SS_args delss;
};

template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return as_proc(f);
}

const xdrproc_t kProcs[] = {
    P(xdr_vdxfx_start_res),     P(xdr_vdxfx_lookup_res),     P(xdr_vdxfx6_lookup_res),
    P(xdr_vdxfx_info_res),      P(xdr_vdxfx6_info_res),      P(xdr_vdxfx_sessions_res),
    P(xdr_VDXFX_STORE_args),    P(xdr_VDXFX_STORE_6_args),   P(xdr_VDXFX_LOOKUP_args),
    P(xdr_VDXFX_LOOKUP_6_args), P(xdr_VDXFX_DELETE_SS_args),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 16))
        return 0;
    xdrproc_t proc = kProcs[data[0] % (sizeof kProcs / sizeof kProcs[0])];
    AnyRec r;
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data + 1)),
                         static_cast<u_int>(size - 1), XDR_DECODE);
    bool_t ok = proc(&x, &r);
    XDR_DESTROY(&x);
    if (ok) {
        std::vector<char> out(4 * size + 64);
        XDR e;
        __zent_xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
        proc(&e, &r);
        XDR_DESTROY(&e);
    }
    __zent_xdr_free(proc, &r);
    return 0;
}
