// Clone-start and hand-off replies of the media manager from untrusted bytes:
// decode, encode and decode again, compare the encodings, free.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mm_clone_xdr.h"
#include "client/session.h"
#include "rpc/xdr_codec.h"

using vdx::rpc::as_proc;

namespace {

// Encodes r; false when the encoder refuses.
template <class R> bool encode(bool_t (*proc)(XDR *, R *), R *r, std::vector<char> &out) {
    out.assign(1 << 16, 0);
    XDR y;
    __zent_xdrmem_create(&y, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    if (!proc(&y, r))
        return false;
    out.resize(XDR_GETPOS(&y));
    return true;
}

template <class R> R *decode(bool_t (*proc)(XDR *, R *), std::vector<char> &buf, bool &ok) {
    R *r = static_cast<R *>(calloc(1, sizeof(R)));
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_DECODE);
    ok = proc(&x, r);
    return r;
}

template <class R> void release(bool_t (*proc)(XDR *, R *), R *r) {
    __zent_xdr_free(as_proc(proc), r);
    free(r);
}

template <class R> void one(bool_t (*proc)(XDR *, R *), const uint8_t *data, size_t size) {
    std::vector<char> buf(data, data + size);
    bool ok = false;
    R *r = decode(proc, buf, ok);
    std::vector<char> first, second;
    if (ok && encode(proc, r, first)) {
        // What a decode gives encodes the same after another round.
        bool again = false;
        R *r2 = decode(proc, first, again);
        if (!again || !encode(proc, r2, second) || first != second)
            abort();
        release(proc, r2);
    }
    release(proc, r);
    vdx_get_t()->vt_clonexdrs = nullptr; // the decoding stream is gone
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        one(xdr_crstart_reply, data + 1, size - 1);
    else
        one(xdr_mm_handoff_reply, data + 1, size - 1);
    return 0;
}
