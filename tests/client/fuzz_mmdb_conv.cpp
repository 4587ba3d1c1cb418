// Fuzz target: media database records decoded from arbitrary bytes, then
// converted between versions 5 and 6 (into a record of the caller's and into
// one the conversion allocates) and freed. The first byte picks the pair.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "client/mmdb_conv.h"

namespace {

// The first byte selects a table row, and the remaining bytes are decoded into a static source
// record, which is converted twice and then freed. P and conv hide the record types behind
// xdrproc_t and void pointers, so one table can hold conversions between different types. Each row
// keeps the two XDR routines next to the conversion because the source and the result must each be
// freed by the routine of its own type.
template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

struct Conversion {
    xdrproc_t from;
    xdrproc_t to;
    void *(*convert)(const void *src, void *dst);
};

// Size of both static buffers. The assertion in conv stops the build when a row names a larger
// type, so a conversion cannot be given a buffer that is too small.
constexpr size_t kRecord = 8192;

template <typename S, typename D, D *(*F)(const S *, D *)> void *conv(const void *s, void *d) {
    static_assert(sizeof(S) <= kRecord && sizeof(D) <= kRecord, "record buffers too small");
    return F(static_cast<const S *>(s), static_cast<D *>(d));
}

// CONV(ss_t, ss6_t, ss5_to_ss6) yields xdr_ss_t, xdr_ss6_t and a wrapper of ss5_to_ss6, so the
// type names must match the XDR routine names.
#define CONV(S, D, F)                                                                              \
    { P(xdr_##S), P(xdr_##D), conv<S, D, F> }

const Conversion conversions[] = {
    CONV(ss_t, ss6_t, ss5_to_ss6),
    CONV(ss6_t, ss_t, ss6_to_ss5),
    CONV(vol_t, vol6_t, v5_to_v6),
    CONV(vol6_t, vol_t, v6_to_v5),
    CONV(ss_lst, ss6_lst, sl5_to_sl6),
    CONV(ss6_lst, ss_lst, sl6_to_sl5),
    CONV(vol_lst, vol6_lst, vl5_to_vl6),
    CONV(vol6_lst, vol_lst, vl6_to_vl5),
    CONV(ssr_rslt, ss6r_rslt, ssr5_to_ssr6),
    CONV(ss6r_rslt, ssr_rslt, ssr6_to_ssr5),
    CONV(volr_rslt, vol6r_rslt, vol5r_to_vol6r),
    CONV(vol6r_rslt, volr_rslt, vol6r_to_vol5r),
    CONV(ss6_rslt, ss_rslt, sr6_to_sr5),
    CONV(vol6_rslt, vol_rslt, vr6_to_vr5),
    CONV(times_t, times64_t, times5_to_times6),
    CONV(times64_t, times_t, times6_to_times5),
    CONV(ssids_t, ssids6_t, ssids5_to_ssids6),
    CONV(ssids6_t, ssids_t, ssids6_to_ssids5),
    CONV(select_vol_info, select_vol6_info, svi5_to_svi6),
    CONV(select_vol6_info, select_vol_info, svi6_to_svi5),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    // The divisor follows the table: with 20 rows, a first byte of 41 picks row 1, ss6_to_ss5.
    const Conversion &c = conversions[data[0] % (sizeof conversions / sizeof conversions[0])];
    alignas(16) static unsigned char src[kRecord];
    alignas(16) static unsigned char dst[kRecord];
    // The buffers outlive a call, and XDR decoding reuses pointers that are not null, so leftovers
    // of the previous input must be cleared first.
    memset(src, 0, sizeof src);
    memset(dst, 0, sizeof dst);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data + 1)),
                         (u_int)(size - 1), XDR_DECODE);
    if (xdr_call(c.from, &x, src)) {
        // Only what the record points to is released here, as dst itself is static.
        if (c.convert(src, dst) != nullptr)
            __zent_xdr_free(c.to, dst);
        void *made = c.convert(src, nullptr);
        // A result equal to src is static storage: free would be invalid, and its contents would
        // be released again below.
        if (made != nullptr && made != src) {
            __zent_xdr_free(c.to, made);
            free(made);
        }
    }
    XDR_DESTROY(&x);
    // Runs after a failed decode too, since a partial record may already own memory.
    __zent_xdr_free(c.from, src);
    return 0;
}
