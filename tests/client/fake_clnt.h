// A CLIENT whose calls a function answers, for the tests and benchmarks of
// the media database that need no server.
#ifndef VDX_TESTS_CLIENT_FAKE_CLNT_H
#define VDX_TESTS_CLIENT_FAKE_CLNT_H

#include <functional>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/xdr.h"

namespace fakeclnt {

using Call = std::function<enum clnt_stat(u_long proc, xdrproc_t xargs, void *args, xdrproc_t xres,
                                          void *res, struct timeval timeout)>;

struct Client {
    CLIENT clnt{};
    Call on_call;
    enum clnt_stat last = RPC_SUCCESS; // what geterr reports
    Client();
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;
};

inline Client *of(CLIENT *c) {
    return static_cast<Client *>(c->cl_private);
}
inline enum clnt_stat call(CLIENT *c, u_long proc, xdrproc_t xargs, void *args, xdrproc_t xres,
                           void *res, struct timeval timeout) {
    Client *f = of(c);
    return f->last = f->on_call ? f->on_call(proc, xargs, args, xres, res, timeout) : RPC_SUCCESS;
}
inline void abort_call(CLIENT *) {}
inline void geterr(CLIENT *c, struct rpc_err *e) {
    e->re_status = of(c)->last;
}
inline bool_t freeres(CLIENT *, xdrproc_t, void *) {
    return TRUE;
}
inline void destroy(CLIENT *) {}
inline bool_t control(CLIENT *, u_int, void *) {
    return FALSE;
}
inline const struct clnt_ops ops = {call, abort_call, geterr, freeres, destroy, control};

inline Client::Client() {
    clnt.cl_ops = &ops;
    clnt.cl_private = this;
}

// Decodes canned reply bytes into the result; false when they do not decode.
inline bool decode(std::vector<unsigned char> &b, xdrproc_t xres, void *res) {
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<u_int>(b.size()),
                         XDR_DECODE);
    bool ok = xdr_call(xres, &x, res);
    XDR_DESTROY(&x);
    return ok;
}

} // namespace fakeclnt

#endif
