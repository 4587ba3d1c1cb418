// Fuzz target: save-file headers and short records decoded from untrusted
// bytes, re-encoded when whole, then freed.
#include "common/fuzz_roundtrip.h"
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "client/saverec.h"

// The first byte modulo 3 picks a file header, an ssaverec that is converted to a saverec and
// back, or a saverec read by xdr_saverec2 whose sr_ar is duplicated. Each branch decodes from the
// one stream x and frees its record after a failed decode as well. The first two kinds then go
// through vdxfuzz::roundtrip, which starts again from the raw bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    int which = data[0] % 3;
    std::vector<char> in(data + 1, data + size);
    XDR x;
    __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
    std::vector<char> out(1 << 17);
    XDR e;
    __zent_xdrmem_create(&e, out.data(), (u_int)out.size(), XDR_ENCODE);
    if (which == 0) {
        sfhead h;
        if (xdr_sfhead(&x, &h) && h.sf_more && !xdr_sfhead(&e, &h))
            __builtin_trap(); // what decoded must encode again
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sfhead), &h);
    } else if (which == 1) {
        ssaverec s;
        memset(&s, 0, sizeof s);
        if (xdr_ssaverec(&x, &s)) {
            saverec c;
            if (sr_opq_to_clr(&s, &c)) {
                ssaverec again;
                memset(&again, 0, sizeof again);
                // A record that converted one way must also convert back; a refusal counts as a
                // failure.
                if (!sr_clr_to_opq(&c, &again))
                    __builtin_trap();
                __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssaverec), &again);
            }
            // Reached also when sr_opq_to_clr returns false, so that function has to leave c in a
            // state that can be freed on both outcomes.
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &c);
        }
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ssaverec), &s);
    } else {
        saverec r;
        memset(&r, 0, sizeof r);
        if (xdr_saverec2(&x, &r)) {
            // The copy is freed while r still holds the original, so memory shared by the two
            // would show up as a double free when r is released.
            asmrec *copy = ar_dup(r.sr_ar);
            ar_free(copy);
        }
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &r);
    }
    const uint8_t *rest = data + 1;
    if (which == 0)
        vdxfuzz::roundtrip(xdr_sfhead, rest, size - 1);
    else if (which == 1)
        vdxfuzz::roundtrip(xdr_ssaverec, rest, size - 1);
    return 0;
}
