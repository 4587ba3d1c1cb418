/*
 * Client authentication: the handle every RPC client carries, its operation
 * table, and the flavours AUTH_NONE (0), AUTH_UNIX (1) and the product's own
 * flavour 30013 with its blob and login credentials.
 */
#ifndef VDX_RPC_AUTH_H
#define VDX_RPC_AUTH_H

#include <sys/types.h>

#include "rpc/xdr.h"
#include "util/vdx_api.h"

/*
 * Enumerations of wire values hold whatever a peer sent: in C++ they get a
 * fixed 32-bit base so that every value is one of the type's.
 */
#ifndef VDX_WIRE_ENUM
#ifdef __cplusplus
#define VDX_WIRE_ENUM : int
#else
#define VDX_WIRE_ENUM
#endif
#endif

VDX_BEGIN_DECLS

/* Largest credential or verifier body accepted on the wire (the published limit is 400). */
#define MAX_AUTH_BYTES 32744
/* Largest machine name of an AUTH_UNIX credential, and its group count. */
#define MAX_MACHINE_NAME 255
#define NGRPS 16

#define AUTH_NONE 0
#define AUTH_NULL 0
#define AUTH_UNIX 1
#define AUTH_SYS 1
#define AUTH_SHORT 2
#define AUTH_DES 3
/* Older form of the product's flavour: falls back to a blob credential first. */
#define AUTH_ZENT_OLD 30001
#define AUTH_ZENT 30013

/* Reasons of an authentication error (reply status denied, reject status 1). */
enum auth_stat VDX_WIRE_ENUM {
    AUTH_OK = 0,
    AUTH_BADCRED = 1,
    AUTH_REJECTEDCRED = 2,
    AUTH_BADVERF = 3,
    AUTH_REJECTEDVERF = 4,
    AUTH_TOOWEAK = 5,
    AUTH_INVALIDRESP = 6,
    AUTH_FAILED = 7
};

/* A credential or verifier: flavour and counted body. */
struct opaque_auth {
    enum_t oa_flavor;
    char *oa_base;
    u_int oa_length;
};

/* Eight opaque bytes (never used by these flavours). */
union des_block {
    struct {
        uint32_t high;
        uint32_t low;
    } key;
    char c[8];
};
typedef union des_block des_block;

typedef struct AUTH AUTH;

struct auth_ops {
    void (*ah_nextverf)(AUTH *auth);
    bool_t (*ah_marshal)(AUTH *auth, XDR *xdrs);
    bool_t (*ah_validate)(AUTH *auth, struct opaque_auth *verf);
    bool_t (*ah_refresh)(AUTH *auth);
    void (*ah_destroy)(AUTH *auth);
};

struct AUTH {
    struct opaque_auth ah_cred;
    struct opaque_auth ah_verf;
    union des_block ah_key;
    const struct auth_ops *ah_ops;
    void *ah_private;
};

#define AUTH_NEXTVERF(auth) (*(auth)->ah_ops->ah_nextverf)(auth)
#define AUTH_MARSHALL(auth, xdrs) (*(auth)->ah_ops->ah_marshal)(auth, xdrs)
#define AUTH_VALIDATE(auth, verf) (*(auth)->ah_ops->ah_validate)(auth, verf)
#define AUTH_REFRESH(auth) (*(auth)->ah_ops->ah_refresh)(auth)
#define AUTH_DESTROY(auth) (*(auth)->ah_ops->ah_destroy)(auth)

/* The AUTH_UNIX credential body. */
struct authunix_parms {
    u_long aup_time;
    char *aup_machname;
    u_int aup_uid;
    u_int aup_gid;
    u_int aup_len;
    u_int *aup_gids;
};

/* Kinds of a flavour-30013 credential or verifier body. */
#define AUTHZENT_BLOB 0
#define AUTHZENT_SESSION 1
#define AUTHZENT_RESTORE 2
#define AUTHZENT_LOGIN 3
#define AUTHZENT_LOGIN_SESSION 4
/* Largest user name, password digest and third value of a login. */
#define AUTHZENT_MAXSTR 64

/* Body of a flavour-30013 credential or verifier. */
struct authzent_cred {
    uint32_t ac_kind;
    uint32_t ac_len; /* blob length, or the restore word */
    char *ac_blob;   /* kind 0 */
    uint32_t ac_id;  /* kinds 1 and 4 */
    char *ac_user;   /* kind 3 */
    char *ac_passwd; /* kind 3 */
    char *ac_third;  /* kind 3, may be empty */
};

struct CLIENT;

/* Supplies a newly allocated blob for a server; non-zero when it did. */
typedef int (*authzent_callout_t)(const char *server, struct CLIENT *clnt, char **blob, u_int *len);

VDX_API extern const struct opaque_auth __zent_null_auth;

VDX_API AUTH *__zent_authnone_create(void);
VDX_API AUTH *__zent_authsys_create(const char *machname, int uid, int gid, int len,
                                    const int *aup_gids);
VDX_API AUTH *__zent_authsys_create_default(void);
VDX_API bool_t __zent_xdr_authunix_parms(XDR *xdrs, struct authunix_parms *p);

VDX_API AUTH *authzent_create(struct CLIENT *clnt, const char *server, char *blob, u_int len);
VDX_API AUTH *authzent_login_create(struct CLIENT *clnt, const char *user, const char *passwd,
                                    const char *third);
VDX_API char *authzent_get_server(const char *blob, u_int len, char *buf);
VDX_API void set_authzent_callout(authzent_callout_t callout);
VDX_API bool_t xdr_authzent_cred(XDR *xdrs, struct authzent_cred *cred);

VDX_API AUTH *auth_create_default(struct CLIENT *clnt, const char *server, char *blob, u_int len);
VDX_API bool_t authfallback(struct CLIENT *clnt);

VDX_END_DECLS

#endif
