/*
 * Internal: the one client stub call ("clear the result, call, free the
 * partial result on failure") with its void-argument and void-result forms,
 * and the reply shape whose freeing releases every arm.
 */
#ifndef VDX_RPC_STUB_H
#define VDX_RPC_STUB_H

#include <string.h>
#include <sys/time.h>

#include "rpc/clnt.h"
#include "rpc/xdr_codec.h"

namespace vdx::rpc {

// One call. The result is cleared first; on failure whatever was decoded
// is released and the result is left cleared.
template <class R>
R *stub_call(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args, bool_t (*xres)(XDR *, R *),
             R *result, long seconds = 25) {
    if (clnt == nullptr || result == nullptr || xres == nullptr)
        return nullptr;
    memset(static_cast<void *>(result), 0, sizeof(*result));
    struct timeval tv = {seconds, 0};
    if (CLNT_CALL(clnt, proc, xargs, args, as_proc(xres), result, tv) != RPC_SUCCESS) {
        __zent_xdr_free(as_proc(xres), result);
        memset(static_cast<void *>(result), 0, sizeof(*result));
        return nullptr;
    }
    return result;
}

// The void-argument form.
template <class R>
R *stub_call(CLIENT *clnt, u_long proc, bool_t (*xres)(XDR *, R *), R *result, long seconds = 25) {
    return stub_call(clnt, proc, as_proc(__zent_xdr_void), nullptr, xres, result, seconds);
}

// The void-result form: true when the call succeeded.
inline bool stub_call_void(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args,
                           long seconds = 25) {
    if (clnt == nullptr)
        return false;
    struct timeval tv = {seconds, 0};
    return CLNT_CALL(clnt, proc, xargs, args, as_proc(__zent_xdr_void), nullptr, tv) == RPC_SUCCESS;
}

// Neither argument nor result.
inline bool stub_call_void(CLIENT *clnt, u_long proc, long seconds = 25) {
    return stub_call_void(clnt, proc, as_proc(__zent_xdr_void), nullptr, seconds);
}

// The stub calls of one service, with its time-out.
template <long Seconds> struct timed {
    template <class R>
    static R *call(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args,
                   bool_t (*xres)(XDR *, R *), R *result) {
        return stub_call(clnt, proc, xargs, args, xres, result, Seconds);
    }
    template <class A, class R>
    static R *call(CLIENT *clnt, u_long proc, bool_t (*xargs)(XDR *, A *), A *args,
                   bool_t (*xres)(XDR *, R *), R *result) {
        return stub_call(clnt, proc, as_proc(xargs), args, xres, result, Seconds);
    }
    template <class R>
    static R *call(CLIENT *clnt, u_long proc, bool_t (*xres)(XDR *, R *), R *result) {
        return stub_call(clnt, proc, xres, result, Seconds);
    }
    static bool call_void(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args) {
        return stub_call_void(clnt, proc, xargs, args, Seconds);
    }
    static bool call_void(CLIENT *clnt, u_long proc) { return stub_call_void(clnt, proc, Seconds); }
};

inline bool_t no_body(XDR *, void *) {
    return TRUE;
}

/*
 * A reply: head(x, r, &more) codes the status part and says whether a body
 * follows, then body(x, r). Freeing runs head and release (body by default)
 * whatever the status says, so that a reply whose decode stopped half-way
 * frees cleanly; a failed decode frees what it made.
 */
template <class R, class Head, class Body, class Release>
bool_t code_reply(XDR *xdrs, R *r, Head head, Body body, Release release) {
    if (r == nullptr)
        return FALSE;
    bool more = false;
    if (xdrs->x_op == XDR_FREE) {
        head(xdrs, r, &more);
        return release(xdrs, r);
    }
    if (head(xdrs, r, &more) && (!more || body(xdrs, r)))
        return TRUE;
    if (xdrs->x_op == XDR_DECODE) {
        XDR f = codec::free_stream();
        head(&f, r, &more);
        release(&f, r);
    }
    return FALSE;
}

} // namespace vdx::rpc

#endif
