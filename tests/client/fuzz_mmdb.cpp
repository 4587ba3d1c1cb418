// Fuzz target: media database replies and records decoded from arbitrary
// bytes, each through the round trip. The first byte picks the routine.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "client/mmdb_xdr.h"

namespace {

template <auto F> void rt(const uint8_t *d, size_t n) {
    vdxfuzz::roundtrip(F, d, n);
}

using Routine = void (*)(const uint8_t *, size_t);

const Routine routines[] = {
    rt<xdr_ss_rslt>,
    rt<xdr_vol_rslt>,
    rt<xdr_ss6_rslt>,
    rt<xdr_vol6_rslt>,
    rt<xdr_ssr_rslt>,
    rt<xdr_volr_rslt>,
    rt<xdr_ss6r_rslt>,
    rt<xdr_vol6r_rslt>,
    rt<xdr_ssi_result>,
    rt<xdr_ssv_result>,
    rt<xdr_vol_result>,
    rt<xdr_vollocdb_result>,
    rt<xdr_MMDB_FETCHSS6_RANGE_args>,
    rt<xdr_MMDB_SELECT_VOL_args>,
    rt<xdr_MMDB_UPDATE_SS_args>,
    rt<xdr_MMDB_UPDATE_VOLUME6_args>,
    rt<xdr_errinfo>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    routines[data[0] % (sizeof routines / sizeof routines[0])](data + 1, size - 1);
    return 0;
}
