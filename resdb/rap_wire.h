/* Pieces the resource-access, authentication and server stubs share: the status
   head and shape of every reply, and the stub call. */
#ifndef VDX_RESDB_RAP_WIRE_H
#define VDX_RESDB_RAP_WIRE_H

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"
#include "rpc/stub.h"

namespace vdx::resdb {

using vdx::rpc::no_body;
using vdx::rpc::stub_call;

// Status, then the error record for a warning or an error. Sets *body when
// a body follows.
template <class R> bool_t code_head(XDR *xdrs, R *r, bool *body) {
    if (!xdr_rap_status(xdrs, &r->status))
        return FALSE;
    *body = r->status != RAP_ERROR;
    if (xdrs->x_op == XDR_FREE)
        return xdr_errinfo(xdrs, &r->err);
    return r->status == RAP_SUCCESS || xdr_errinfo(xdrs, &r->err);
}

// A reply: the status head, then the body when one follows. Releasing frees
// the error text and what release frees, whatever the status says.
template <class R, class Body, class Release>
bool_t code_reply(XDR *xdrs, R *r, Body body, Release release) {
    return vdx::rpc::code_reply(xdrs, r, code_head<R>, body, release);
}

template <class R, class Body> bool_t code_reply(XDR *xdrs, R *r, Body body) {
    return code_reply(xdrs, r, body, body);
}

} // namespace vdx::resdb

#endif
