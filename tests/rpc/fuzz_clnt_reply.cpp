// Peer-chosen bytes through the client's decoders: reply and call messages, credential bodies,
// mapper and rpcbind lists, universal addresses. Nothing may read past the input or leak.
#include <stdint.h>
#include <string.h>

#include <string>

#include "rpc/auth.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"

namespace {

// Starts with a null val, so that freeing it after a failed decode is harmless.
struct blob {
    u_int len;
    char *val;
};
bool_t xdr_blob(XDR *x, blob *b) {
    return __zent_xdr_bytes(x, &b->val, &b->len, 1 << 20);
}

// The decode result is ignored on purpose: a filter that fails halfway may already have allocated,
// so the free runs either way. The caller must zero *obj first, or the free would follow garbage
// pointers.
template <typename T> void decode(const uint8_t *data, size_t size, xdrproc_t proc, T *obj) {
    XDR x;
    __zent_xdrmem_create(&x, (char *)data, (u_int)size, XDR_DECODE);
    xdr_call(proc, &x, obj);
    __zent_xdr_free(proc, obj);
}

} // namespace

// Each block decodes the same input again from its first byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    {
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        blob res = {0, nullptr};
        m.acpted_rply.ar_verf = __zent_null_auth;
        // The reply decoder reaches res through this pointer, so res has to live as long as m is
        // used.
        m.acpted_rply.ar_results.where = &res;
        m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(xdr_blob);
        XDR x;
        __zent_xdrmem_create(&x, (char *)data, (u_int)size, XDR_DECODE);
        bool_t ok = __zent_xdr_replymsg(&x, &m);
        // Verifier and results belong to the accepted arm of the reply union, so they are released
        // only for it. The zeroed message already reads as MSG_ACCEPTED, which covers a decode
        // that failed early.
        if (m.rm_reply.rp_stat == MSG_ACCEPTED) {
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth),
                            &m.acpted_rply.ar_verf);
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_blob), &res);
        }
        if (ok) {
            struct rpc_err e;
            __zent_seterr_reply(&m, &e);
        }
    }
    {
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        decode(data, size, reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), &m);
    }
    {
        struct authzent_cred c;
        memset(&c, 0, sizeof(c));
        decode(data, size, reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
        struct authunix_parms p;
        memset(&p, 0, sizeof(p));
        decode(data, size, reinterpret_cast<xdrproc_t>(__zent_xdr_authunix_parms), &p);
    }
    {
        // The object handed over is the list head itself, so its address is passed and null means
        // an empty list.
        struct pmaplist *pl = nullptr;
        decode(data, size, reinterpret_cast<xdrproc_t>(__zent_xdr_pmaplist), &pl);
        rpcblist_ptr rl = nullptr;
        decode(data, size, reinterpret_cast<xdrproc_t>(__zent_xdr_rpcblist), &rl);
    }
    char name[256];
    authzent_get_server(reinterpret_cast<const char *>(data), (u_int)size, name);
    // The input has no terminating NUL; the copy supplies one. Parsing through c_str() sees only
    // what precedes the first zero byte.
    std::string text(reinterpret_cast<const char *>(data), size);
    rpc_uaddr_port(text.c_str());
    return 0;
}
