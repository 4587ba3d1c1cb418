// Recover lists and recover-start information on the wire.
#include "client/rlist.h"

#include <cstdlib>

#include "client/rlist_chain.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;
using vdxd_int::code_chain;

// Chunk arrays are coded with an element size of 24 bytes.
static_assert(sizeof(clist_t) == 24);

namespace {

// A 64-bit field sent as its low word, zero-extended when read back.
bool_t code_low32(XDR *x, zt_uint64_t *v) {
    u_int w = static_cast<u_int>(*v);
    if (!__zent_xdr_u_int(x, &w))
        return FALSE;
    if (x->x_op == XDR_DECODE)
        *v = w;
    return TRUE;
}

bool_t rchnk_body(XDR *x, rchnk_t *r) {
    return __zent_xdr_array(x, reinterpret_cast<char **>(&r->rc_chunks), &r->rc_count, XDR_NOBOUND,
                            sizeof(clist_t), as_proc(xdr_clist_t));
}

bool_t opt_rchnk(XDR *x, rchnk_t **r) {
    return __zent_xdr_pointer(x, reinterpret_cast<char **>(r), sizeof(rchnk_t),
                              as_proc(xdr_rchnk_t));
}

bool_t rlist_node(XDR *x, rlist_t *n, bool use32) {
    if (!opt_rchnk(x, &n->rl_chunks))
        return FALSE;
    if (x->x_op == XDR_FREE)
        return TRUE;
    int32_t t = static_cast<int32_t>(n->rl_savetime);
    if (!__zent_xdr_int(x, &t))
        return FALSE;
    u_int id = use32 ? n->rl_ssid32 : static_cast<u_int>(n->rl_ssid);
    if (!__zent_xdr_u_int(x, &id))
        return FALSE;
    if (x->x_op == XDR_DECODE) {
        n->rl_savetime = t;
        n->rl_ssid32 = id;
        n->rl_ssid = id;
    }
    return TRUE;
}

bool_t rs_body(XDR *x, rs_info *r) {
    return xdr_vdxname(x, &r->rs_host) && __zent_xdr_u_int(x, &r->rs_vers) &&
           __zent_xdr_u_int(x, &r->rs_recover_id) && xdr_rlistp_t(x, &r->rs_rlist);
}

} // namespace

extern "C" {

bool_t xdr_clist_t(XDR *xdrs, clist_t *cl) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    return code_low32(xdrs, &cl->cl_offset) && code_low32(xdrs, &cl->cl_length) &&
           __zent_xdr_int(xdrs, &cl->cl_word);
}

bool_t xdr_rchnk_t(XDR *xdrs, rchnk_t *first) {
    return code_chain(xdrs, first, rchnk_body, [](rchnk_t *n) -> rchnk_t *& { return n->rc_next; });
}

bool_t custom_xdr_rlist_t(XDR *xdrs, rlist_t *first, int use32) {
    return code_chain(
        xdrs, first, [use32](XDR *x, rlist_t *n) { return rlist_node(x, n, use32 != 0); },
        [](rlist_t *n) -> rlist_t *& { return n->rl_next; });
}

bool_t xdr_rlist_t(XDR *xdrs, rlist_t *first) {
    return custom_xdr_rlist_t(xdrs, first, 0);
}

bool_t xdr_rlist32_t(XDR *xdrs, rlist32_t *first) {
    return custom_xdr_rlist_t(xdrs, first, 0);
}

bool_t xdr_rlistssid32_t(XDR *xdrs, rlist_t *first) {
    return custom_xdr_rlist_t(xdrs, first, 1);
}

bool_t xdr_rlistp_t(XDR *xdrs, rlist_t **list) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(list), sizeof(rlist_t),
                              as_proc(xdr_rlist_t));
}

bool_t xdr_rlist32p_t(XDR *xdrs, rlist32_t **list) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(list), sizeof(rlist32_t),
                              as_proc(xdr_rlist32_t));
}

bool_t xdr_rlistssid32p_t(XDR *xdrs, rlist_t **list) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(list), sizeof(rlist_t),
                              as_proc(xdr_rlistssid32_t));
}

// The further record is an optional pointer: the same wire as a chain with
// a more-flag after each node, walked in a loop so that a long chain from a
// peer cannot exhaust the stack.
bool_t xdr_rs_info(XDR *xdrs, rs_info *first) {
    return code_chain(xdrs, first, rs_body, [](rs_info *n) -> rs_info *& { return n->rs_next; });
}

bool_t xdr_vdxattr(XDR *xdrs, vdxattr *attr) {
    return xdr_unixattr(xdrs, attr);
}

} // extern "C"
