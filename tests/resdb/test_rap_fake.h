// A client that answers from a script: each call's arguments are encoded
// and kept, and the next scripted reply (bytes, or a call status) is decoded
// into the caller's result. Also a sleep hook that counts the pauses.
#ifndef VDX_TESTS_RESDB_TEST_RAP_FAKE_H
#define VDX_TESTS_RESDB_TEST_RAP_FAKE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/ztinit.h"

namespace rfake {

using Bytes = std::vector<uint8_t>;

// Replaces the network side of an RPC client with a queue prepared by the test. fake_call takes
// one Answer per call from the front of script and either returns its status or decodes its body
// into the caller's result. The outcome is also kept in last, which fake_geterr reports
// afterwards. init must run before the first call, as both find their Fake through cl_private.
struct Answer {
    enum clnt_stat stat = RPC_SUCCESS;
    Bytes body;
};

struct Call {
    u_long proc;
    Bytes args;
};

struct Fake {
    CLIENT clnt;
    std::deque<Answer> script;
    std::vector<Call> calls;
    enum clnt_stat last = RPC_SUCCESS;
};

inline Fake *of(CLIENT *c) {
    return static_cast<Fake *>(c->cl_private);
}

inline enum clnt_stat fake_call(CLIENT *c, u_long proc, xdrproc_t xargs, void *args, xdrproc_t xres,
                                void *res, struct timeval) {
    Fake *f = of(c);
    Bytes buf(1 << 16);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
    if (!(*reinterpret_cast<bool_t (*)(XDR *, void *)>(xargs))(&x, args)) {
        XDR_DESTROY(&x);
        return f->last = RPC_CANTENCODEARGS;
    }
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    // Recorded before the script is consulted, so a call that gets no answer still counts, while
    // one whose arguments fail to encode does not.
    f->calls.push_back({proc, buf});
    // A script that has run out looks like a timeout.
    if (f->script.empty())
        return f->last = RPC_TIMEDOUT;
    Answer a = f->script.front();
    f->script.pop_front();
    if (a.stat != RPC_SUCCESS)
        return f->last = a.stat;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(a.body.data()), a.body.size(), XDR_DECODE);
    bool ok = (*reinterpret_cast<bool_t (*)(XDR *, void *)>(xres))(&x, res);
    XDR_DESTROY(&x);
    return f->last = ok ? RPC_SUCCESS : RPC_CANTDECODERES;
}
inline void fake_abort(CLIENT *) {}
inline void fake_geterr(CLIENT *c, struct rpc_err *e) {
    std::memset(e, 0, sizeof *e);
    e->re_status = of(c)->last;
}
inline bool_t fake_freeres(CLIENT *, xdrproc_t xres, void *res) {
    __zent_xdr_free(xres, res);
    return TRUE;
}
inline void fake_destroy(CLIENT *) {}
inline bool_t fake_control(CLIENT *, u_int, void *) {
    return FALSE;
}
inline const struct clnt_ops fake_ops = {fake_call,    fake_abort,   fake_geterr,
                                         fake_freeres, fake_destroy, fake_control};

inline void init(Fake &f) {
    f.clnt.cl_auth = nullptr;
    f.clnt.cl_ops = &fake_ops;
    // The client points back to f, so f must stay at the same address once this has run.
    f.clnt.cl_private = &f;
}

// Pauses asked for through the sleep hook.
inline std::vector<unsigned long> &pauses() {
    // One list for the whole process, since the hook receives only the milliseconds and no Fake.
    static std::vector<unsigned long> p;
    return p;
}
inline void count_sleep(unsigned long ms) {
    pauses().push_back(ms);
}

} // namespace rfake

#endif
