// Wire forms and client stubs of the authentication procedures.
#include <cstdlib>
#include <cstring>

#include "resdb/rap_wire.h"
#include "resdb/zauth.h"
#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

using vdx::resdb::as_proc;
using vdx::resdb::code_reply;
using vdx::resdb::no_body;
using vdx::resdb::stub_call;

namespace {

// Releases what a node owns but not the node, and keeps zp_next across the memset so a list walk
// can go on from it. The cleared pointers and counts make a second call on the same node harmless.
void free_node_fields(zentauth_parms *p) {
    free(p->zp_nskind);
    free(p->zp_domain);
    free(p->zp_host);
    free(p->zp_user);
    // The array pointer is tested along with the count, so a node with a count but no array frees
    // no names.
    for (u_int i = 0; i < p->zp_ngroups && p->zp_groups != nullptr; i++)
        free(p->zp_groups[i]);
    free(p->zp_groups);
    attrlist_free(p->zp_attrs);
    zentauth_parms *next = p->zp_next;
    memset(p, 0, sizeof *p);
    p->zp_next = next;
}

bool_t code_node(XDR *xdrs, zentauth_parms *p) {
    // Decoding first clears whatever the node held, so fields not reached by a failed decode stay
    // null or zero. The link is put back because it belongs to the list and not to the node's own
    // fields.
    if (xdrs->x_op == XDR_DECODE) {
        zentauth_parms *next = p->zp_next;
        memset(p, 0, sizeof *p);
        p->zp_next = next;
    }
    // The group names: a count without limit, each name at most STRINGP_MAX
    // bytes; the array grows as the names arrive.
    return fields(xdrs, word(p->zp_time1), word(p->zp_time2), str(p->zp_nskind), str(p->zp_domain),
                  flag(p->zp_flag), str(p->zp_host), word(p->zp_number), str(p->zp_user),
                  array(p->zp_groups, p->zp_ngroups, xdr_stringp),
                  ptr(p->zp_attrs, xdr_attrlist_p));
}

} // namespace

// Each node is itself passed to free, so the head must come from the heap. The parms member
// embedded in zentparms_reply must not be passed here; only nodes allocated on their own may be. A
// null list does nothing.
void zentauth_parms_free(zentauth_parms *list) {
    while (list != nullptr) {
        zentauth_parms *next = list->zp_next;
        free_node_fields(list);
        free(list);
        list = next;
    }
}

void zentsvc_parms_free(zentsvc_parms *svc) {
    if (svc == nullptr)
        return;
    free(svc->zs_host);
    free(svc->zs_transport);
    free(svc);
}

bool_t xdr_zentauth_parms(XDR *xdrs, zentauth_parms *first) {
    return codec::list(xdrs, first, &zentauth_parms::zp_next, code_node);
}

bool_t xdr_zentauth_ocred(XDR *xdrs, zentauth_ocred *cred) {
    if (cred == nullptr)
        return FALSE;
    // A decode overwrites the old pointer without freeing it, so a caller that reuses the struct
    // must release the bytes first. The other operations need the pointer and length as they
    // stand.
    if (xdrs->x_op == XDR_DECODE) {
        cred->oc_bytes = nullptr;
        cred->oc_len = 0;
    }
    return fields(xdrs, bytes(cred->oc_bytes, cred->oc_len));
}

bool_t xdr_zentsvc_parms(XDR *xdrs, zentsvc_parms *svc) {
    if (svc == nullptr)
        return FALSE;
    // Only the two texts are reset; the program and version numbers keep their old values until
    // their words are decoded.
    if (xdrs->x_op == XDR_DECODE) {
        svc->zs_host = nullptr;
        svc->zs_transport = nullptr;
    }
    return fields(xdrs, str(svc->zs_host), word(svc->zs_prog), word(svc->zs_vers),
                  str(svc->zs_transport));
}

bool_t xdr_zentauth_reply(XDR *xdrs, zentauth_reply *r) {
    return code_reply(xdrs, r, [](XDR *x, zentauth_reply *g) {
        return fields(x, opt(g->cred, xdr_zentauth_ocred), opt(g->svc, xdr_zentsvc_parms));
    });
}

bool_t xdr_zentparms_reply(XDR *xdrs, zentparms_reply *r) {
    return code_reply(xdrs, r,
                      [](XDR *x, zentparms_reply *g) { return xdr_zentauth_parms(x, &g->parms); });
}

bool_t xdr_zentnonce_reply(XDR *xdrs, zentnonce_reply *r) {
    return code_reply(
        xdrs, r,
        [](XDR *x, zentnonce_reply *g) { return opaque(g->nonce, ZENT_NONCE_SIZE).code(x); },
        no_body);
}

// The null test must come first, because building the field list already reads through args.
bool_t xdr_ZENT_AUTH_args(XDR *xdrs, ZENT_AUTH_args *args) {
    return args != nullptr &&
           fields(xdrs, str(args->service), opt(args->parms, xdr_zentauth_parms));
}

// Both argument types are one typedef, so a change to the coding above alters the wire form of
// both procedures.
bool_t xdr_ZENT_PARMS_args(XDR *xdrs, ZENT_PARMS_args *args) {
    return xdr_ZENT_AUTH_args(xdrs, args);
}

bool_t xdr_ZENT_REAUTH_args(XDR *xdrs, ZENT_REAUTH_args *args) {
    return args != nullptr && opt(args->cred, xdr_zentauth_ocred).code(xdrs);
}

zentauth_reply *clntzent_auth_3(char *service, zentauth_parms *parms, CLIENT *clnt,
                                zentauth_reply *result) {
    // The argument block lives on the stack for the length of the call and only borrows the
    // caller's pointers.
    ZENT_AUTH_args a = {service, parms};
    return stub_call(clnt, ZENTPROC_AUTH, as_proc(xdr_ZENT_AUTH_args), &a, xdr_zentauth_reply,
                     result);
}

zentauth_reply *clntzent_reauth_3(zentauth_ocred *cred, CLIENT *clnt, zentauth_reply *result) {
    ZENT_REAUTH_args a = {cred};
    return stub_call(clnt, ZENTPROC_REAUTH, as_proc(xdr_ZENT_REAUTH_args), &a, xdr_zentauth_reply,
                     result);
}

zentparms_reply *clntzent_parms_3(char *service, zentauth_parms *parms, CLIENT *clnt,
                                  zentparms_reply *result) {
    ZENT_PARMS_args a = {service, parms};
    return stub_call(clnt, ZENTPROC_PARMS, as_proc(xdr_ZENT_PARMS_args), &a, xdr_zentparms_reply,
                     result);
}

// The procedure takes no arguments, hence the void coder and the null argument pointer.
zentnonce_reply *clntzent_getnonce_3(CLIENT *clnt, zentnonce_reply *result) {
    return stub_call(clnt, ZENTPROC_GETNONCE, as_proc(__zent_xdr_void), nullptr,
                     xdr_zentnonce_reply, result);
}
