/* Pieces the resource-access and authentication stubs share: the call with
   its reply cleared on failure, and the status head of every reply. */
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

// One call; on failure whatever was decoded is released and the reply is
// left cleared.
template <class R>
R *stub_call(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args, bool_t (*xres)(XDR *, R *),
             R *result) {
    if (clnt == nullptr || result == nullptr)
        return nullptr;
    memset(static_cast<void *>(result), 0, sizeof(*result));
    struct timeval tv = {25, 0};
    if (CLNT_CALL(clnt, proc, xargs, args, as_proc(xres), result, tv) != RPC_SUCCESS) {
        __zent_xdr_free(as_proc(xres), result);
        memset(static_cast<void *>(result), 0, sizeof(*result));
        return nullptr;
    }
    return result;
}

} // namespace resdb

#endif
