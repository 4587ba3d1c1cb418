/* AUTH_NONE and AUTH_UNIX, the choice of a client's best flavour and the fall-back to weaker ones.
 */
#include "rpc/auth.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rpc/auth_int.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "util/ztinit.h"

/* AUTH_NONE: one shared handle, credential and verifier encoded once. */

namespace {

struct authnone_private {
    // Holds two empty opaque_auth records, each a 4-byte flavour and a 4-byte length: 2 * 8 = 16
    // bytes, which fits in the 20.
    char marshalled[20];
    u_int mlen;
};

AUTH g_none;
authnone_private g_none_priv;
bool g_none_ready = false;

void none_nextverf(AUTH *) {}
// Copies the bytes encoded by __zent_authnone_create; nothing is encoded per call.
bool_t none_marshal(AUTH *auth, XDR *xdrs) {
    auto *p = static_cast<authnone_private *>(auth->ah_private);
    return XDR_PUTBYTES(xdrs, p->marshalled, p->mlen);
}
bool_t none_validate(AUTH *, struct opaque_auth *) {
    return TRUE;
}
// There is nothing to renew, so a refresh reports failure.
bool_t none_refresh(AUTH *) {
    return FALSE;
}
// The handle is static and shared by its users, so destroying it for one client must leave it
// intact for the others.
void none_destroy(AUTH *) {}

const struct auth_ops k_none_ops = {none_nextverf, none_marshal, none_validate, none_refresh,
                                    none_destroy};

} // namespace

AUTH *__zent_authnone_create(void) {
    // The first call fills the shared handle and its buffer; later calls return the same pointer.
    // The flag is set last, after the encoded length is known.
    if (!g_none_ready) {
        g_none.ah_cred = __zent_null_auth;
        g_none.ah_verf = __zent_null_auth;
        g_none.ah_ops = &k_none_ops;
        g_none.ah_private = &g_none_priv;
        XDR x;
        __zent_xdrmem_create(&x, g_none_priv.marshalled, sizeof(g_none_priv.marshalled),
                             XDR_ENCODE);
        struct opaque_auth cred = __zent_null_auth, verf = __zent_null_auth;
        __zent_xdr_opaque_auth(&x, &cred);
        __zent_xdr_opaque_auth(&x, &verf);
        g_none_priv.mlen = XDR_GETPOS(&x);
        XDR_DESTROY(&x);
        g_none_ready = true;
    }
    return &g_none;
}

/* AUTH_UNIX. */

bool_t __zent_xdr_authunix_parms(XDR *xdrs, struct authunix_parms *p) {
    // One routine serves all three directions: encode_parms encodes with it, while unix_refresh
    // decodes with it and then frees the result. The order of the fields is the wire order, and
    // the name and group limits make an oversized value fail.
    return __zent_xdr_u_long(xdrs, &p->aup_time) &&
           __zent_xdr_string(xdrs, &p->aup_machname, MAX_MACHINE_NAME) &&
           __zent_xdr_u_int(xdrs, &p->aup_uid) && __zent_xdr_u_int(xdrs, &p->aup_gid) &&
           __zent_xdr_array(xdrs, reinterpret_cast<char **>(&p->aup_gids), &p->aup_len, NGRPS,
                            sizeof(u_int), reinterpret_cast<xdrproc_t>(__zent_xdr_u_int));
}

namespace {

// Owns the bodies of both credentials. The handle's ah_cred is a shallow copy of base or shcred,
// so its body must not be freed separately, and ah_cred must be reassigned whenever the one it
// copies is released.
struct authunix_private {
    struct opaque_auth base;   /* encoded parameters */
    struct opaque_auth shcred; /* short-hand credential from a server */
    int refreshes;
    char *marshalled; /* credential and verifier, encoded */
    u_int mlen;
};

/* Encodes credential and verifier in use into the private area. */
bool marshal_new(AUTH *auth) {
    auto *p = static_cast<authunix_private *>(auth->ah_private);
    // The 16 covers two headers of flavour and length, 8 bytes each; bodies are padded to a
    // multiple of 4. A 45-byte credential with an empty verifier needs 16 + 48 + 0 = 64 bytes.
    size_t need = 16 + RNDUP(auth->ah_cred.oa_length) + RNDUP(auth->ah_verf.oa_length);
    char *buf = static_cast<char *>(malloc(need));
    if (buf == nullptr)
        return false;
    XDR x;
    __zent_xdrmem_create(&x, buf, (u_int)need, XDR_ENCODE);
    bool ok =
        __zent_xdr_opaque_auth(&x, &auth->ah_cred) && __zent_xdr_opaque_auth(&x, &auth->ah_verf);
    u_int len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok) {
        free(buf);
        return false;
    }
    // The old encoding is dropped only once the new one is complete, so a failure leaves
    // unix_marshal with usable bytes.
    free(p->marshalled);
    p->marshalled = buf;
    p->mlen = len;
    return true;
}

/* Encodes parameters into a new body. */
bool encode_parms(struct authunix_parms *parms, struct opaque_auth *out) {
    // The encoded size is not known beforehand, so the work is done in a buffer of the largest
    // permitted size and then copied to one that fits. Parameters that exceed it make the encoding
    // fail.
    char *scratch = static_cast<char *>(malloc(MAX_AUTH_BYTES));
    if (scratch == nullptr)
        return false;
    XDR x;
    __zent_xdrmem_create(&x, scratch, MAX_AUTH_BYTES, XDR_ENCODE);
    bool ok = __zent_xdr_authunix_parms(&x, parms);
    u_int len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok) {
        free(scratch);
        return false;
    }
    // At least one byte is requested because malloc(0) may return null, which would look like a
    // lack of memory.
    char *body = static_cast<char *>(malloc(len > 0 ? len : 1));
    if (body == nullptr) {
        free(scratch);
        return false;
    }
    memcpy(body, scratch, len);
    free(scratch);
    // The output is written only on success, and the caller then owns the body.
    out->oa_flavor = AUTH_UNIX;
    out->oa_base = body;
    out->oa_length = len;
    return true;
}

void unix_nextverf(AUTH *) {}

bool_t unix_marshal(AUTH *auth, XDR *xdrs) {
    auto *p = static_cast<authunix_private *>(auth->ah_private);
    return XDR_PUTBYTES(xdrs, p->marshalled, p->mlen);
}

// A server may answer with an AUTH_SHORT verifier whose body is itself an encoded credential, to
// be used in place of the full one. Other flavours are accepted without any change to the handle.
bool_t unix_validate(AUTH *auth, struct opaque_auth *verf) {
    auto *p = static_cast<authunix_private *>(auth->ah_private);
    if (verf->oa_flavor != AUTH_SHORT)
        return TRUE;
    struct opaque_auth sh = {0, nullptr, 0};
    XDR x;
    __zent_xdrmem_create(&x, verf->oa_base, verf->oa_length, XDR_DECODE);
    bool ok = verf->oa_base != nullptr && __zent_xdr_opaque_auth(&x, &sh);
    XDR_DESTROY(&x);
    // If the previous short-hand is in use, ah_cred points into the body released here, so both
    // branches below assign ah_cred anew.
    if (p->shcred.oa_base != nullptr)
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth), &p->shcred);
    p->shcred = __zent_null_auth;
    if (ok) {
        p->shcred = sh;
        auth->ah_cred = sh;
    } else {
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth), &sh);
        auth->ah_cred = p->base;
    }
    // Must follow the change of ah_cred, since unix_marshal sends the stored bytes and does not
    // look at ah_cred.
    marshal_new(auth);
    return TRUE;
}

bool_t unix_refresh(AUTH *auth) {
    auto *p = static_cast<authunix_private *>(auth->ah_private);
    // Equal body pointers mean the full credential is already in use, so there is nothing else to
    // go back to. Only a handle that runs on a short-hand gets past this test.
    if (auth->ah_cred.oa_base == p->base.oa_base)
        return FALSE;
    p->refreshes++;
    struct authunix_parms parms;
    // Null pointers make the decoder allocate the name and groups, and let the free below cope
    // with a decode that stopped half way.
    memset(&parms, 0, sizeof(parms));
    XDR x;
    __zent_xdrmem_create(&x, p->base.oa_base, p->base.oa_length, XDR_DECODE);
    bool ok = __zent_xdr_authunix_parms(&x, &parms);
    XDR_DESTROY(&x);
    if (ok) {
        // Only the time changes; the name, the ids and the groups are carried over from the old
        // body.
        parms.aup_time = (u_long)time(nullptr);
        struct opaque_auth nb;
        if (encode_parms(&parms, &nb)) {
            // The old body can go, because the test at the top showed that ah_cred does not point
            // at it. If encoding fails, the old body stays in use with its old time.
            free(p->base.oa_base);
            p->base = nb;
        }
    }
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_authunix_parms), &parms);
    // Leaves the short-hand for the full credential. The body of shcred stays owned by the private
    // area until the next AUTH_SHORT verifier or the destroy.
    auth->ah_cred = p->base;
    marshal_new(auth);
    return ok ? TRUE : FALSE;
}

void unix_destroy(AUTH *auth) {
    auto *p = static_cast<authunix_private *>(auth->ah_private);
    // Freeing base and shcred also covers ah_cred, which shares a body with one of them; the
    // verifier's body is separate and is freed on its own.
    free(p->base.oa_base);
    if (p->shcred.oa_base != nullptr)
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth), &p->shcred);
    free(p->marshalled);
    free(p);
    if (auth->ah_verf.oa_base != nullptr)
        free(auth->ah_verf.oa_base);
    free(auth);
}

const struct auth_ops k_unix_ops = {unix_nextverf, unix_marshal, unix_validate, unix_refresh,
                                    unix_destroy};

} // namespace

AUTH *authsys_create_stamped(u_long stamp, const char *machname, int uid, int gid, int len,
                             const int *aup_gids) {
    AUTH *auth = static_cast<AUTH *>(calloc(1, sizeof(AUTH)));
    auto *p = static_cast<authunix_private *>(calloc(1, sizeof(authunix_private)));
    // A negative count is rejected here, before the cast to unsigned could turn it into a huge
    // one. It reports ENOMEM like the other failures.
    if (auth == nullptr || p == nullptr || len < 0) {
        free(auth);
        free(p);
        errno = ENOMEM;
        return nullptr;
    }
    auth->ah_ops = &k_unix_ops;
    auth->ah_private = p;
    auth->ah_verf = __zent_null_auth;
    struct authunix_parms parms;
    parms.aup_time = stamp;
    // A null name is sent as empty. The casts only satisfy the field types: encoding reads the
    // name and groups, and the handle keeps no pointer to them afterwards.
    parms.aup_machname = const_cast<char *>(machname != nullptr ? machname : "");
    parms.aup_uid = (u_int)uid;
    parms.aup_gid = (u_int)gid;
    parms.aup_len = (u_int)len;
    parms.aup_gids = reinterpret_cast<u_int *>(const_cast<int *>(aup_gids));
    if (!encode_parms(&parms, &p->base)) {
        free(p);
        free(auth);
        errno = ENOMEM;
        return nullptr;
    }
    auth->ah_cred = p->base;
    if (!marshal_new(auth)) {
        free(p->base.oa_base);
        free(p);
        free(auth);
        errno = ENOMEM;
        return nullptr;
    }
    return auth;
}

AUTH *__zent_authsys_create(const char *machname, int uid, int gid, int len, const int *aup_gids) {
    return authsys_create_stamped((u_long)time(nullptr), machname, uid, gid, len, aup_gids);
}

AUTH *__zent_authsys_create_default(void) {
    char host[MAX_MACHINE_NAME + 1];
    if (gethostname(host, sizeof(host)) != 0)
        host[0] = '\0';
    // A truncated host name may come back without a terminator, so the last byte is forced to
    // zero. This also keeps the name within the encoder's limit.
    host[MAX_MACHINE_NAME] = '\0';
    uid_t ruid = 0;
    get_saved_uids(&ruid, nullptr);
    gid_t groups[32];
    int n = getgroups(32, groups);
    if (n < 0)
        n = 0; /* more than 32 groups: none are sent */
    // Groups beyond the limit are dropped, because the encoder would refuse a longer list and no
    // handle would be made.
    if (n > NGRPS)
        n = NGRPS;
    int gids[NGRPS];
    for (int i = 0; i < n; i++)
        gids[i] = (int)groups[i];
    return __zent_authsys_create(host, (int)ruid, (int)getgid(), n, gids);
}

/* Choice and fall-back. */

AUTH *auth_create_default(CLIENT *clnt, const char *server, char *blob, u_int len) {
    // The flavours are tried from strongest to weakest, each only if the one before gave no
    // handle. The last returns a static handle, so the result is not null.
    vdx::rpc::replace_auth(clnt, nullptr);
    CLNT_CONTROL(clnt, CLSET_AUTHFIXED, (void *)0);
    AUTH *a = authzent_create(clnt, server, blob, len);
    if (a == nullptr)
        a = __zent_authsys_create_default();
    if (a == nullptr)
        a = __zent_authnone_create();
    clnt->cl_auth = a;
    return a;
}

bool_t authfallback(CLIENT *clnt) {
    if (clnt->cl_auth == nullptr)
        return FALSE;
    // The flavour is read before any case replaces the handle it comes from.
    int flavor = clnt->cl_auth->ah_cred.oa_flavor;
    switch (flavor) {
    // Each case tries the next weaker flavour and falls through when that handle cannot be made,
    // so one call may go down several steps. TRUE means that a new handle is in place.
    case AUTH_ZENT_OLD: {
        vdx::rpc::replace_auth(clnt, nullptr);
        AUTH *a = authzent_create(nullptr, nullptr, nullptr, 0);
        if (a != nullptr) {
            clnt->cl_auth = a;
            return TRUE;
        }
    }
        [[fallthrough]];
    case AUTH_ZENT: {
        vdx::rpc::replace_auth(clnt, nullptr);
        AUTH *a = __zent_authsys_create_default();
        if (a != nullptr) {
            clnt->cl_auth = a;
            return TRUE;
        }
    }
        [[fallthrough]];
    // The bottom step cannot fail. A further call finds the empty credential's flavour, reaches
    // the default and returns FALSE, which ends a caller's retries.
    case AUTH_UNIX:
        vdx::rpc::replace_auth(clnt, nullptr);
        clnt->cl_auth = __zent_authnone_create();
        return TRUE;
    default:
        return FALSE;
    }
}
