/*
 * The product's flavour 30013: a blob credential issued by the server's
 * authentication service, or a login, exchanged after the first accepted call
 * for a short session credential that the server hands back as its verifier.
 */
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/clnt_int.h"
#include "rpc/rpc_msg.h"

// Builds and maintains the client handle that proves a caller's identity with either a blob or a
// login. Creation encodes the long form once into base, and the handle's ah_cred then points at
// whichever body the next call must send. Marshalling writes that body, validation reads the
// server's verifier and may switch ah_cred to a session or back to base, and refresh drops the
// session and returns to base, asking the callout for a new blob where one applies. ah_cred only
// borrows its bytes: base and session own them, so each switch must keep the owner alive. The
// codec below serves both directions and the freeing of decoded fields.
bool_t xdr_authzent_cred(XDR *xdrs, struct authzent_cred *cred) {
    if (!__zent_xdr_u_int(xdrs, &cred->ac_kind))
        return FALSE;
    switch (cred->ac_kind) {
    case AUTHZENT_BLOB:
        return __zent_xdr_bytes(xdrs, &cred->ac_blob, &cred->ac_len, MAX_AUTH_BYTES);
    case AUTHZENT_SESSION:
    case AUTHZENT_LOGIN_SESSION:
        return __zent_xdr_u_int(xdrs, &cred->ac_id);
    case AUTHZENT_RESTORE:
        return __zent_xdr_u_int(xdrs, &cred->ac_len);
    case AUTHZENT_LOGIN: {
        char empty[1] = {'\0'};
        char **strs[3] = {&cred->ac_user, &cred->ac_passwd, &cred->ac_third};
        for (char **s : strs) {
            if (xdrs->x_op == XDR_ENCODE && *s == nullptr) {
                char *e = empty;
                if (!__zent_xdr_string(xdrs, &e, AUTHZENT_MAXSTR))
                    return FALSE;
                continue;
            }
            if (xdrs->x_op == XDR_FREE && *s == nullptr)
                continue;
            if (!__zent_xdr_string(xdrs, s, AUTHZENT_MAXSTR))
                return FALSE;
        }
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// Reads the server name out of a blob without allocating. buf must hold 256 bytes, since a name
// may have 255 plus the terminator. Null is returned for a blob that is too short or a name that
// does not fit.
char *authzent_get_server(const char *blob, u_int len, char *buf) {
    if (blob == nullptr || len <= 16 || buf == nullptr)
        return nullptr;
    /* An XDR string at offset 16: length word, bytes, padding. */
    const unsigned char *p = reinterpret_cast<const unsigned char *>(blob) + 16;
    u_int left = len - 16;
    if (left < 4)
        return nullptr;
    uint32_t n = ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
    // left is at least 4 here, so the subtraction cannot wrap. For a blob of 30 bytes left is 14,
    // and a name of up to 10 bytes is accepted.
    if (n > 255 || n > left - 4)
        return nullptr;
    memcpy(buf, p + 4, n);
    buf[n] = '\0';
    // A zero byte inside the name would make the C string shorter than its count, so such a name
    // is refused.
    if (strlen(buf) != n)
        return nullptr;
    return buf;
}

void set_authzent_callout(authzent_callout_t callout) {
    rpc_area()->authzent_callout = callout;
}

namespace {

// Hangs off ah_private. The handle's ah_cred is a plain copy of base or session and shares its
// body pointer, so only these fields are freed. A null session body means that no session has been
// taken yet.
struct authzent_private {
    struct opaque_auth sent_verf; /* always the null field */
    struct opaque_auth base;      /* flavour 30013, owned body */
    struct opaque_auth session;   /* from a server's verifier, owned body */
    char *server;
    int refreshes;
};

authzent_private *priv(AUTH *a) {
    return static_cast<authzent_private *>(a->ah_private);
}

/* Encodes a credential body into a new allocation of size bytes. */
bool encode_body(struct authzent_cred *c, size_t size, struct opaque_auth *out) {
    char *body = static_cast<char *>(malloc(size));
    if (body == nullptr) {
        errno = ENOMEM;
        return false;
    }
    XDR x;
    __zent_xdrmem_create(&x, body, (u_int)size, XDR_ENCODE);
    bool ok = xdr_authzent_cred(&x, c);
    u_int len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok) {
        free(body);
        return false;
    }
    // size was only the capacity; the length recorded is what the encoder really wrote. The caller
    // now owns the body.
    out->oa_flavor = AUTH_ZENT;
    out->oa_base = body;
    out->oa_length = len;
    return true;
}

bool blob_body(const char *server, char *blob, u_int len, struct opaque_auth *out) {
    struct authzent_cred c;
    memset(&c, 0, sizeof(c));
    c.ac_kind = AUTHZENT_BLOB;
    c.ac_len = len;
    c.ac_blob = blob;
    // Room for the kind word, the length word and up to 3 padding bytes is needed besides the
    // blob. A 21-byte blob encodes to 4 + 4 + 24 = 32 bytes, while a 5-letter server gives a
    // capacity of 40. The name itself is not written.
    return encode_body(&c, strlen(server) + (size_t)len + 14, out);
}

void zent_nextverf(AUTH *) {}

bool_t zent_marshal(AUTH *auth, XDR *xdrs) {
    // The codecs take pointers to the fields, so they work on local copies and the handle's own
    // credential stays as it is. Flavour and counted body go out first, then the verifier.
    enum_t fl = auth->ah_cred.oa_flavor;
    char *base = auth->ah_cred.oa_base;
    u_int len = auth->ah_cred.oa_length;
    if (!__zent_xdr_enum(xdrs, &fl) || !__zent_xdr_bytes(xdrs, &base, &len, MAX_AUTH_BYTES))
        return FALSE;
    struct opaque_auth v = priv(auth)->sent_verf;
    return __zent_xdr_opaque_auth(xdrs, &v);
}

bool_t zent_validate(AUTH *auth, struct opaque_auth *verf) {
    authzent_private *p = priv(auth);
    // A missing verifier or one of another flavour is accepted and changes nothing.
    if (verf == nullptr || verf->oa_flavor != AUTH_ZENT)
        return TRUE;
    struct authzent_cred c;
    memset(&c, 0, sizeof(c));
    XDR x;
    __zent_xdrmem_create(&x, verf->oa_base, verf->oa_length, XDR_DECODE);
    bool ok = verf->oa_base != nullptr && xdr_authzent_cred(&x, &c);
    XDR_DESTROY(&x);
    if (!ok) {
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
        return FALSE;
    }
    switch (c.ac_kind) {
    case AUTHZENT_RESTORE:
        // The server wants the long credential again: the next call sends base, while the session
        // body stays owned by the handle.
        auth->ah_cred = p->base;
        break;
    case AUTHZENT_SESSION:
    case AUTHZENT_LOGIN_SESSION:
        if (p->session.oa_base == nullptr) {
            // The verifier's body is kept as it came and sent back as the credential, so the id
            // needs no new encoding. Clearing the caller's pointer hands over ownership and
            // prevents a double free. Once a session is held, later ones are ignored.
            p->session = *verf;
            verf->oa_base = nullptr;
            verf->oa_length = 0;
            auth->ah_cred = p->session;
        }
        break;
    default:
        break;
    }
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
    return TRUE;
}

bool_t zent_refresh(AUTH *auth) {
    authzent_private *p = priv(auth);
    // Base was already what the last call sent, so a retry would repeat the same credential; FALSE
    // tells the caller that nothing is left to try.
    if (auth->ah_cred.oa_flavor == AUTH_ZENT && auth->ah_cred.oa_base == p->base.oa_base)
        return FALSE;
    p->refreshes++;
    authzent_callout_t callout = rpc_area()->authzent_callout;
    if (callout != nullptr) {
        // Set before the steps that can fail, so an early return leaves the null credential in
        // place instead of the session being given up.
        auth->ah_cred = __zent_null_auth;
        struct authzent_cred c;
        memset(&c, 0, sizeof(c));
        XDR x;
        // Base is decoded only to learn its kind. A blob is replaced through the callout, whereas
        // a login is simply sent again.
        __zent_xdrmem_create(&x, p->base.oa_base, p->base.oa_length, XDR_DECODE);
        bool ok = xdr_authzent_cred(&x, &c);
        XDR_DESTROY(&x);
        unsigned kind = c.ac_kind;
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
        if (!ok)
            return FALSE;
        if (kind == AUTHZENT_BLOB) {
            char *blob = nullptr;
            u_int len = 0;
            if (!callout(p->server != nullptr ? p->server : "", nullptr, &blob, &len))
                return FALSE;
            struct opaque_auth nb;
            bool enc = blob_body(p->server != nullptr ? p->server : "", blob, len, &nb);
            free(blob);
            if (!enc)
                return FALSE;
            // The old base is released only after its replacement has been encoded, so a failed
            // callout or allocation leaves it intact.
            free(p->base.oa_base);
            p->base = nb;
        }
    }
    // ah_cred must leave the session body before that body is freed. With the session cleared,
    // zent_validate can take a new one.
    auth->ah_cred = p->base;
    free(p->session.oa_base);
    p->session = __zent_null_auth;
    return TRUE;
}

// ah_cred is not freed here, because its body belongs to base or session and would be freed twice.
void zent_destroy(AUTH *auth) {
    authzent_private *p = priv(auth);
    free(p->base.oa_base);
    free(p->session.oa_base);
    free(p->sent_verf.oa_base);
    free(p->server);
    free(p);
    free(auth->ah_verf.oa_base);
    free(auth);
}

const struct auth_ops k_zent_ops = {zent_nextverf, zent_marshal, zent_validate, zent_refresh,
                                    zent_destroy};

AUTH *new_handle(const char *server) {
    AUTH *auth = static_cast<AUTH *>(calloc(1, sizeof(AUTH)));
    auto *p = static_cast<authzent_private *>(calloc(1, sizeof(authzent_private)));
    char *name = server != nullptr ? strdup(server) : nullptr;
    // All three allocations are tried before this single check, and free accepts null, so any mix
    // of failures is undone here. calloc leaves base empty, which lets zent_destroy run on a
    // handle whose credential was never filled in.
    if (auth == nullptr || p == nullptr || (server != nullptr && name == nullptr)) {
        free(auth);
        free(p);
        free(name);
        errno = ENOMEM;
        return nullptr;
    }
    auth->ah_ops = &k_zent_ops;
    auth->ah_private = p;
    auth->ah_verf = __zent_null_auth;
    p->sent_verf = __zent_null_auth;
    p->session = __zent_null_auth;
    p->server = name;
    return auth;
}

} // namespace

// Uses the given blob or, if it is null or empty, one from the thread's callout. The server
// argument only serves that callout: the name kept in the handle, and used by later refreshes, is
// the one read from the blob.
AUTH *authzent_create(CLIENT *clnt, const char *server, char *blob, u_int len) {
    bool owned = false;
    if (blob == nullptr || len == 0) {
        authzent_callout_t callout = rpc_area()->authzent_callout;
        blob = nullptr;
        len = 0;
        if (callout == nullptr || !callout(server, clnt, &blob, &len))
            return nullptr;
        owned = true;
    }
    char name[256];
    AUTH *auth = nullptr;
    if (authzent_get_server(blob, len, name) != nullptr) {
        auth = new_handle(name);
        if (auth != nullptr && !blob_body(name, blob, len, &priv(auth)->base)) {
            zent_destroy(auth);
            auth = nullptr;
        }
        if (auth != nullptr)
            auth->ah_cred = priv(auth)->base;
    }
    // base holds an encoded copy, so the callout's blob can go on success and failure alike. A
    // blob passed in stays the caller's.
    if (owned)
        free(blob);
    return auth;
}

AUTH *authzent_login_create(CLIENT *clnt, const char *user, const char *passwd, const char *third) {
    (void)clnt;
    if (user == nullptr || passwd == nullptr)
        return nullptr;
    AUTH *auth = new_handle(nullptr);
    if (auth == nullptr)
        return nullptr;
    struct authzent_cred c;
    memset(&c, 0, sizeof(c));
    c.ac_kind = AUTHZENT_LOGIN;
    c.ac_user = const_cast<char *>(user);
    c.ac_passwd = const_cast<char *>(passwd);
    c.ac_third = const_cast<char *>(third != nullptr ? third : "");
    struct opaque_auth scratch;
    // The encoded length is not known beforehand, so a large scratch body is filled first and then
    // copied to one of exact size. Three strings of 64 bytes take 4 + 3 * 68 = 208 bytes.
    if (!encode_body(&c, MAX_AUTH_BYTES, &scratch)) {
        zent_destroy(auth);
        return nullptr;
    }
    char *body = static_cast<char *>(malloc(scratch.oa_length));
    if (body == nullptr) {
        free(scratch.oa_base);
        zent_destroy(auth);
        errno = ENOMEM;
        return nullptr;
    }
    memcpy(body, scratch.oa_base, scratch.oa_length);
    free(scratch.oa_base);
    priv(auth)->base = {AUTH_ZENT, body, scratch.oa_length};
    auth->ah_cred = priv(auth)->base;
    return auth;
}
