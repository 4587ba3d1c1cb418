// SAVE and RETRIEVE bodies: the save stream is written by the caller's
// writer straight onto the call, the restored data read straight off the
// reply.
#include "client/saveglue.h"

#include "resdb/xdr_proc.h"
#include "util/catalog.h"
#include "util/print.h"

VDX_BEGIN_DECLS

bool_t xdr_VDX_SAVE_args(XDR *xdrs, VDX_SAVE_args *args) {
    if (xdrs == nullptr || args == nullptr)
        return FALSE;
    return __zent_xdr_reference(xdrs, reinterpret_cast<char **>(args), sizeof(save_request),
                                vdx::resdb::as_proc(xdr_save_request));
}

// The session id, then the save stream the caller's writer puts on the call.
bool_t xdr_save_request(XDR *xdrs, save_request *req) {
    if (xdrs == nullptr || req == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (!__zent_xdr_long(xdrs, &req->sq_sessid))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        return vdx_dosave(xdrs, req);
    if (req->sq_writer == nullptr)
        return FALSE;
    return req->sq_writer(xdrs, req);
}

bool_t vdx_dosave(XDR *, save_request *) {
    printerr("%s", ztcatgets(Catd, CAT_SET_CLIENT, 24,
                             "Internal error -- vdx_dosave unexpected called\n"));
    return FALSE;
}

// The status, then the stream itself is handed to the reader of the data.
bool_t xdr_retrieve_results(XDR *xdrs, retrieve_results *results) {
    if (xdrs == nullptr || results == nullptr)
        return FALSE;
    switch (xdrs->x_op) {
    case XDR_DECODE:
        if (!xdr_vdxstat(xdrs, &results->rr_stat))
            return FALSE;
        results->rr_xdrs = xdrs;
        return TRUE;
    case XDR_FREE:
        // The status's error record is the only thing the reply owns.
        xdr_vdxstat(xdrs, &results->rr_stat);
        return TRUE;
    default:
        return FALSE;
    }
}

VDX_END_DECLS
