/* Pieces the resource-access, authentication and server stubs share: the call with
   its reply cleared on failure, and the status head and shape of every reply. */
#ifndef VDX_RESDB_RAP_WIRE_H
#define VDX_RESDB_RAP_WIRE_H

#include <cstring>

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"

namespace resdb {

// Status, then the error record for a warning or an error. Sets *body when
// a body follows.
inline bool_t code_head(XDR *xdrs, rap_status *status, errinfo *err, bool *body) {
    if (!xdr_rap_status(xdrs, status))
        return FALSE;
    *body = *status != RAP_ERROR;
    return *status == RAP_SUCCESS || xdr_errinfo(xdrs, err);
}

inline bool_t no_body(XDR *, void *) {
    return TRUE;
}

// A reply: the status head, then the body when one follows. Releasing frees
// the error text and what release frees, whatever the status says, so that a
// reply whose decoding stopped half-way frees cleanly.
template <class R, class Body, class Release>
bool_t code_reply(XDR *xdrs, R *r, Body body, Release release) {
    if (r == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_FREE) {
        xdr_errinfo(xdrs, &r->err);
        return release(xdrs, r);
    }
    bool more = false;
    if (!code_head(xdrs, &r->status, &r->err, &more))
        return FALSE;
    return !more || body(xdrs, r);
}

template <class R, class Body> bool_t code_reply(XDR *xdrs, R *r, Body body) {
    return code_reply(xdrs, r, body, body);
}

// One call; on failure whatever was decoded is released and the reply is
// left cleared.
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

} // namespace resdb

#endif
