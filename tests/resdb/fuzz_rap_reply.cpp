// Decodes untrusted bytes as every reply of the resource-access and
// authentication procedures (the first byte picks the reply), re-encodes
// what decoded and frees it, over aligned and one-byte-off memory streams.
#include "common/fuzz_roundtrip.h"
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"
#include "resdb/zauth.h"
#include "rpc/xdr.h"

namespace {

// T is deduced from the procedure passed as f, so each case of the switch names just its XDR
// procedure and the decoded type follows from it.
template <class T> void run(bool_t (*f)(XDR *, T *), char *at, u_int size) {
    vdxfuzz::roundtrip(f, reinterpret_cast<const uint8_t *>(at), size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // One byte is spent on choosing the reply, so an empty input has nothing to run. The 1 MiB cap
    // also keeps the later narrowing to u_int lossless.
    if (size < 1 || size > (1u << 20))
        return 0;
    // The remainder is 0 to 9: 0 to 8 select an XDR procedure and 9 falls to the default case. A
    // first byte of 19, for example, gives 9.
    unsigned pick = data[0] % 10;
    data++;
    size--;
    // The spare bytes leave room for the shift of one and keep the request above zero when the
    // input was the selector byte alone.
    char *buf = static_cast<char *>(malloc(size + 8));
    for (int shift = 0; shift < 2; shift++) {
        char *at = buf + shift;
        if (size)
            memcpy(at, data, size);
        u_int n = static_cast<u_int>(size);
        switch (pick) {
        case 0:
            run(xdr_getids_reply, at, n);
            break;
        case 1:
            run(xdr_retrieve_reply, at, n);
            break;
        case 2:
            run(xdr_update_reply, at, n);
            break;
        case 3:
            run(xdr_create_reply, at, n);
            break;
        case 4:
            run(xdr_delete_reply, at, n);
            break;
        case 5:
            run(xdr_zentauth_reply, at, n);
            break;
        case 6:
            run(xdr_zentparms_reply, at, n);
            break;
        case 7:
            run(xdr_zentnonce_reply, at, n);
            break;
        case 8:
            run(xdr_ZENT_AUTH_args, at, n);
            break;
        default: {
            char *server = nullptr;
            zentauth_parms *p = nullptr;
            static const unsigned char key[32] = {1, 2, 3};
            // A null return means success here, and the two results are then this caller's to
            // release.
            if (zent_auth_decode(at, n, key, &server, &p) == nullptr) {
                free(server);
                zentauth_parms_free(p);
            }
            break;
        }
        }
    }
    free(buf);
    return 0;
}
