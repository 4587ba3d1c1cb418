// Recover lists and recover-start information on the wire.
#include "client/rlist.h"

#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

// Chunk arrays are coded with an element size of 24 bytes.
static_assert(sizeof(clist_t) == 24);

namespace {

// The save set id decodes into both its fields; encoding sends the one the
// caller names.
bool_t rlist_node(XDR *x, rlist_t *n, bool use32) {
    int32_t t = static_cast<int32_t>(n->rl_savetime);
    uint32_t id = use32 ? n->rl_ssid32 : static_cast<uint32_t>(n->rl_ssid);
    if (!fields(x, opt(n->rl_chunks, xdr_rchnk_t), word(t), word(id)))
        return FALSE;
    if (x->x_op == XDR_DECODE) {
        n->rl_savetime = t;
        n->rl_ssid32 = id;
        n->rl_ssid = id;
    }
    return TRUE;
}

bool_t rchnk_body(XDR *x, rchnk_t *r) {
    return fields(x, array(r->rc_chunks, r->rc_count, xdr_clist_t));
}

bool_t rs_body(XDR *x, rs_info *r) {
    return fields(x, str(r->rs_host, VDXNAME_MAX), word(r->rs_vers), word(r->rs_recover_id),
                  ptr(r->rs_rlist, xdr_rlistp_t));
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_clist_t(XDR *xdrs, clist_t *cl) {
    return fields(xdrs, low32(cl->cl_offset), low32(cl->cl_length), word(cl->cl_word));
}

bool_t xdr_rchnk_t(XDR *xdrs, rchnk_t *first) {
    return codec::list(xdrs, first, &rchnk_t::rc_next, rchnk_body);
}

bool_t custom_xdr_rlist_t(XDR *xdrs, rlist_t *first, int use32) {
    return codec::list(xdrs, first, &rlist_t::rl_next,
                       [use32](XDR *x, rlist_t *n) { return rlist_node(x, n, use32 != 0); });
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
    return opt(*list, xdr_rlist_t).code(xdrs);
}

bool_t xdr_rlist32p_t(XDR *xdrs, rlist32_t **list) {
    return opt(*list, xdr_rlist32_t).code(xdrs);
}

bool_t xdr_rlistssid32p_t(XDR *xdrs, rlist_t **list) {
    return opt(*list, xdr_rlistssid32_t).code(xdrs);
}

// The further record is an optional pointer: the same wire as a chain with
// a more-flag after each node, walked in a loop so that a long chain from a
// peer cannot exhaust the stack.
bool_t xdr_rs_info(XDR *xdrs, rs_info *first) {
    return codec::list(xdrs, first, &rs_info::rs_next, rs_body);
}

bool_t xdr_vdxattr(XDR *xdrs, vdxattr *attr) {
    return xdr_unixattr(xdrs, attr);
}

VDX_END_DECLS
