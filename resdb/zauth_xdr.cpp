// Wire forms and client stubs of the authentication procedures.
#include <cstdlib>
#include <cstring>

#include "resdb/rap_wire.h"
#include "resdb/zauth.h"

using resdb::as_proc;
using resdb::code_reply;
using resdb::no_body;
using resdb::stub_call;

namespace {

void free_node_fields(zentauth_parms *p) {
    free(p->zp_nskind);
    free(p->zp_domain);
    free(p->zp_host);
    free(p->zp_user);
    for (u_int i = 0; i < p->zp_ngroups && p->zp_groups != nullptr; i++)
        free(p->zp_groups[i]);
    free(p->zp_groups);
    attrlist_free(p->zp_attrs);
    zentauth_parms *next = p->zp_next;
    memset(p, 0, sizeof *p);
    p->zp_next = next;
}

bool_t code_text(XDR *xdrs, char **text) {
    return __zent_xdr_string(xdrs, text, XDR_NOBOUND);
}

// The group names: a count without limit, each name at most 1024 bytes. The
// array grows as the names arrive, so a forged count costs nothing.
bool_t code_groups(XDR *xdrs, zentauth_parms *p) {
    u_int n = p->zp_ngroups;
    if (!__zent_xdr_u_int(xdrs, &n))
        return FALSE;
    if (xdrs->x_op == XDR_ENCODE) {
        for (u_int i = 0; i < n; i++)
            if (!xdr_stringp(xdrs, &p->zp_groups[i]))
                return FALSE;
        return TRUE;
    }
    p->zp_ngroups = 0;
    p->zp_groups = nullptr;
    u_int cap = 0;
    for (u_int i = 0; i < n; i++) {
        if (p->zp_ngroups == cap) {
            u_int ncap = cap == 0 ? 8 : cap * 2;
            char **g = static_cast<char **>(realloc(p->zp_groups, ncap * sizeof(char *)));
            if (g == nullptr)
                return FALSE;
            p->zp_groups = g;
            cap = ncap;
        }
        char *s = nullptr;
        if (!xdr_stringp(xdrs, &s))
            return FALSE;
        p->zp_groups[p->zp_ngroups++] = s;
    }
    return TRUE;
}

bool_t code_node(XDR *xdrs, zentauth_parms *p) {
    if (xdrs->x_op == XDR_DECODE) {
        zentauth_parms *next = p->zp_next;
        memset(p, 0, sizeof *p);
        p->zp_next = next;
    }
    return __zent_xdr_int(xdrs, &p->zp_time1) && __zent_xdr_int(xdrs, &p->zp_time2) &&
           code_text(xdrs, &p->zp_nskind) && code_text(xdrs, &p->zp_domain) &&
           __zent_xdr_bool(xdrs, &p->zp_flag) && code_text(xdrs, &p->zp_host) &&
           __zent_xdr_u_int(xdrs, &p->zp_number) && code_text(xdrs, &p->zp_user) &&
           code_groups(xdrs, p) && xdr_attrlist_p(xdrs, &p->zp_attrs);
}

bool_t opt_parms(XDR *xdrs, zentauth_parms **p) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(p), sizeof(zentauth_parms),
                              as_proc(xdr_zentauth_parms));
}

bool_t opt_ocred(XDR *xdrs, zentauth_ocred **c) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(c), sizeof(zentauth_ocred),
                              as_proc(xdr_zentauth_ocred));
}

bool_t opt_svc(XDR *xdrs, zentsvc_parms **s) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(s), sizeof(zentsvc_parms),
                              as_proc(xdr_zentsvc_parms));
}

} // namespace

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
    if (first == nullptr)
        return xdrs->x_op == XDR_FREE;
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        for (zentauth_parms *n = first; n != nullptr; n = n->zp_next) {
            bool_t more = n->zp_next != nullptr;
            if (!code_node(xdrs, n) || !__zent_xdr_bool(xdrs, &more))
                return FALSE;
        }
        return TRUE;
    case XDR_DECODE: {
        first->zp_next = nullptr;
        zentauth_parms *n = first;
        for (;;) {
            bool_t more = FALSE;
            if (!code_node(xdrs, n) || !__zent_xdr_bool(xdrs, &more))
                return FALSE;
            if (!more)
                return TRUE;
            auto *next = static_cast<zentauth_parms *>(calloc(1, sizeof(zentauth_parms)));
            if (next == nullptr)
                return FALSE;
            n->zp_next = next;
            n = next;
        }
    }
    case XDR_FREE:
        zentauth_parms_free(first->zp_next);
        first->zp_next = nullptr;
        free_node_fields(first);
        return TRUE;
    }
    return FALSE;
}

bool_t xdr_zentauth_ocred(XDR *xdrs, zentauth_ocred *cred) {
    if (cred == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        cred->oc_bytes = nullptr;
        cred->oc_len = 0;
    }
    return __zent_xdr_bytes(xdrs, &cred->oc_bytes, &cred->oc_len, XDR_NOBOUND);
}

bool_t xdr_zentsvc_parms(XDR *xdrs, zentsvc_parms *svc) {
    if (svc == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_DECODE) {
        svc->zs_host = nullptr;
        svc->zs_transport = nullptr;
    }
    return code_text(xdrs, &svc->zs_host) && __zent_xdr_u_int(xdrs, &svc->zs_prog) &&
           __zent_xdr_u_int(xdrs, &svc->zs_vers) && code_text(xdrs, &svc->zs_transport);
}

bool_t xdr_zentauth_reply(XDR *xdrs, zentauth_reply *r) {
    return code_reply(xdrs, r, [](XDR *x, zentauth_reply *g) {
        return opt_ocred(x, &g->cred) && opt_svc(x, &g->svc);
    });
}

bool_t xdr_zentparms_reply(XDR *xdrs, zentparms_reply *r) {
    return code_reply(xdrs, r,
                      [](XDR *x, zentparms_reply *g) { return xdr_zentauth_parms(x, &g->parms); });
}

bool_t xdr_zentnonce_reply(XDR *xdrs, zentnonce_reply *r) {
    return code_reply(
        xdrs, r,
        [](XDR *x, zentnonce_reply *g) {
            return __zent_xdr_opaque(x, reinterpret_cast<char *>(g->nonce), ZENT_NONCE_SIZE);
        },
        no_body);
}

bool_t xdr_ZENT_AUTH_args(XDR *xdrs, ZENT_AUTH_args *args) {
    return args != nullptr && code_text(xdrs, &args->service) && opt_parms(xdrs, &args->parms);
}

bool_t xdr_ZENT_PARMS_args(XDR *xdrs, ZENT_PARMS_args *args) {
    return xdr_ZENT_AUTH_args(xdrs, args);
}

bool_t xdr_ZENT_REAUTH_args(XDR *xdrs, ZENT_REAUTH_args *args) {
    return args != nullptr && opt_ocred(xdrs, &args->cred);
}

zentauth_reply *clntzent_auth_3(char *service, zentauth_parms *parms, CLIENT *clnt,
                                zentauth_reply *result) {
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

zentnonce_reply *clntzent_getnonce_3(CLIENT *clnt, zentnonce_reply *result) {
    return stub_call(clnt, ZENTPROC_GETNONCE, as_proc(__zent_xdr_void), nullptr,
                     xdr_zentnonce_reply, result);
}
