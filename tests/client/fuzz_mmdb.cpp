// Fuzz target: media database replies and records decoded from arbitrary
// bytes, then freed. The first byte picks the routine.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "client/mmdb_xdr.h"

namespace {

template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

struct Routine {
    xdrproc_t proc;
    size_t size;
};

const Routine routines[] = {
    {P(xdr_ss_rslt), sizeof(ss_rslt)},
    {P(xdr_vol_rslt), sizeof(vol_rslt)},
    {P(xdr_ss6_rslt), sizeof(ss6_rslt)},
    {P(xdr_vol6_rslt), sizeof(vol6_rslt)},
    {P(xdr_ssr_rslt), sizeof(ssr_rslt)},
    {P(xdr_volr_rslt), sizeof(volr_rslt)},
    {P(xdr_ss6r_rslt), sizeof(ss6r_rslt)},
    {P(xdr_vol6r_rslt), sizeof(vol6r_rslt)},
    {P(xdr_ssi_result), sizeof(ssi_result)},
    {P(xdr_ssv_result), sizeof(ssv_result)},
    {P(xdr_vol_result), sizeof(vol_result)},
    {P(xdr_vollocdb_result), sizeof(vollocdb_result)},
    {P(xdr_MMDB_FETCHSS6_RANGE_args), sizeof(MMDB_FETCHSS6_RANGE_args)},
    {P(xdr_MMDB_SELECT_VOL_args), sizeof(MMDB_SELECT_VOL_args)},
    {P(xdr_MMDB_UPDATE_SS_args), sizeof(MMDB_UPDATE_SS_args)},
    {P(xdr_MMDB_UPDATE_VOLUME6_args), sizeof(MMDB_UPDATE_VOLUME6_args)},
    {P(xdr_errinfo), sizeof(errinfo)},
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const Routine &r = routines[data[0] % (sizeof routines / sizeof routines[0])];
    alignas(16) unsigned char obj[512];
    memset(obj, 0, sizeof obj);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data + 1)),
                         (u_int)(size - 1), XDR_DECODE);
    xdr_call(r.proc, &x, obj);
    XDR_DESTROY(&x);
    __zent_xdr_free(r.proc, obj);
    return 0;
}
