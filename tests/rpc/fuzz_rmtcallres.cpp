/* Fuzz target of remote-call replies: the port, the result length and the result, decoded with
 * no result filter, a word and a byte string, then freed. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "rpc/pmap.h"
#include "rpc/xdr.h"

namespace {

struct blob {
    char *val;
    u_int len;
};
bool_t xdr_blob(XDR *x, blob *b) {
    return __zent_xdr_bytes(x, &b->val, &b->len, 65536);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    u_int word = 0;
    blob b = {nullptr, 0};
    xdrproc_t procs[3] = {nullptr, reinterpret_cast<xdrproc_t>(__zent_xdr_u_int),
                          reinterpret_cast<xdrproc_t>(xdr_blob)};
    void *objs[3] = {nullptr, &word, &b};
    int k = data[0] % 3;
    /* With the caller's port word, and with none (the decoder allocates it). */
    for (int own = 0; own < 2; own++) {
        u_long port = 0;
        struct rmtcallres r = {own ? &port : nullptr, 0, objs[k], procs[k]};
        XDR x;
        __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<uint8_t *>(data + 1)),
                             (u_int)(size - 1), XDR_DECODE);
        (void)__zent_xdr_rmtcallres(&x, &r);
        XDR_DESTROY(&x);
        if (!own)
            free(r.port_ptr);
        if (procs[k] != nullptr)
            __zent_xdr_free(procs[k], objs[k]);
    }
    return 0;
}
