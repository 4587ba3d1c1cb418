// XDR routines of the media manager's clone, hand-off and device records.
#include "client/mm_clone_xdr.h"

#include "client/session.h"
#include "resdb/rap.h"
#include "rpc/xdr_codec.h"

using vdx::rpc::as_proc;

// Encodes and decodes clone and hand-off records in the usual XDR way: the stream's x_op sets the
// direction, and the first field that fails ends the record with FALSE. xdr_crstart_reply also
// stores its stream in the record from vdx_get_t, where get_clone_xdrs picks it up.
VDX_BEGIN_DECLS

bool_t xdr_MM_CLONESTART_args(XDR *xdrs, MM_CLONESTART_args *a) {
    bool_t present = a->attrs != nullptr;
    if (!__zent_xdr_bool(xdrs, &present))
        return FALSE;
    if (!present)
        return TRUE;
    // Only the encoder is used; the outer pointer is the caller's.
    if (a->attrs == nullptr)
        return FALSE;
    return xdr_attrlist_p(xdrs, a->attrs);
}

bool_t xdr_MM_CRSTART_A_args(XDR *xdrs, MM_CRSTART_A_args *a) {
    // The pointer decides the flag when encoding; decoding overwrites it with the value from the
    // wire.
    bool_t present = a->rlist != nullptr;
    if (!__zent_xdr_bool(xdrs, &present))
        return FALSE;
    // When the flag is set, decoding needs an outer pointer supplied by the caller.
    if (present && (a->rlist == nullptr || !xdr_rlistssid32p_t(xdrs, a->rlist)))
        return FALSE;
    return __zent_xdr_string(xdrs, &a->name, MM_CRSTART_NAME_MAX) &&
           xdr_attrlist_p(xdrs, &a->attrs);
}

bool_t xdr_crstart_reply(XDR *xdrs, crstart_reply *r) {
    if (!xdr_rstart_reply(xdrs, r))
        return FALSE;
    if (xdrs->x_op == XDR_DECODE)
        vdx_get_t()->vt_clonexdrs = xdrs;
    return TRUE;
}

bool_t xdr_MM_HANDOFF_args(XDR *xdrs, MM_HANDOFF_args *a) {
    return xdr_ssid6_t(xdrs, &a->ssid) && __zent_xdr_int(xdrs, &a->cmd) &&
           xdr_handoff_info(xdrs, &a->info);
}

bool_t xdr_mm_handoff_reply(XDR *xdrs, mm_handoff_reply *r) {
    if (!xdr_mmstatus(xdrs, &r->status))
        return FALSE;
    // The status selects what follows; any value but these two fails the record.
    switch (r->status) {
    case MM_OK:
        return xdr_handoff_info(xdrs, &r->info);
    case MM_ERROR:
        return xdr_errinfo(xdrs, &r->err);
    default:
        return FALSE;
    }
}

XDR *get_clone_xdrs(void) {
    XDR *x = vdx_get_t()->vt_clonexdrs;
    // Whatever direction the stream was last used in, it is handed out ready for decoding.
    if (x != nullptr)
        x->x_op = XDR_DECODE;
    return x;
}

VDX_END_DECLS
