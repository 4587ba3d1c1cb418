/*
 * Authentication to the server's services: credentials from the server
 * daemon (procedures 120 to 123 of the resource-access interface, called on
 * the server daemon, program 390103 version 2), their renewal through the
 * flavour-30013 callout, service parameters, the login nonce and password
 * digest, and the coding of credentials with the process's key.
 */
#ifndef VDX_RESDB_ZAUTH_H
#define VDX_RESDB_ZAUTH_H

#include <stdint.h>
#include <sys/types.h>

#include "resdb/attr.h"
#include "resdb/rap.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

#define VDXDPROG 390103
#define VDXDVERS 2
#define ZENTPROC_AUTH 120
#define ZENTPROC_REAUTH 121
#define ZENTPROC_PARMS 122
#define ZENTPROC_GETNONCE 123

#define ZENT_NONCE_SIZE 8
#define ZENT_MAX_GROUPS 32
/* The time that never comes. */
#define ZENT_FOREVER 0x7FFFFFFF

/* Who is asking: one node of a chained list. Null texts travel as empty. */
typedef struct zentauth_parms {
    struct zentauth_parms *zp_next;
    int32_t zp_time1;
    int32_t zp_time2;
    char *zp_nskind;
    char *zp_domain;
    bool_t zp_flag;
    char *zp_host;
    u_int zp_number;
    char *zp_user;
    u_int zp_ngroups;
    char **zp_groups;
    attrlist zp_attrs;
} zentauth_parms;

typedef struct zentauth_ocred {
    u_int oc_len;
    char *oc_bytes;
} zentauth_ocred;

typedef struct zentsvc_parms {
    char *zs_host;
    u_int zs_prog;
    u_int zs_vers;
    char *zs_transport;
} zentsvc_parms;

/* Flat replies: status, the error record (status 1 and 2), the body. */
typedef struct zentauth_reply {
    rap_status status;
    errinfo err;
    zentauth_ocred *cred;
    zentsvc_parms *svc;
} zentauth_reply;

typedef struct zentparms_reply {
    rap_status status;
    errinfo err;
    zentauth_parms parms;
} zentparms_reply;

typedef struct zentnonce_reply {
    rap_status status;
    errinfo err;
    unsigned char nonce[ZENT_NONCE_SIZE];
} zentnonce_reply;

typedef struct ZENT_AUTH_args {
    char *service;
    zentauth_parms *parms;
} ZENT_AUTH_args;
typedef ZENT_AUTH_args ZENT_PARMS_args;

typedef struct ZENT_REAUTH_args {
    zentauth_ocred *cred;
} ZENT_REAUTH_args;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_zentauth_parms(XDR *xdrs, zentauth_parms *first);
VDX_API bool_t xdr_zentauth_ocred(XDR *xdrs, zentauth_ocred *cred);
VDX_API bool_t xdr_zentsvc_parms(XDR *xdrs, zentsvc_parms *svc);
VDX_API bool_t xdr_zentauth_reply(XDR *xdrs, zentauth_reply *reply);
VDX_API bool_t xdr_zentparms_reply(XDR *xdrs, zentparms_reply *reply);
VDX_API bool_t xdr_zentnonce_reply(XDR *xdrs, zentnonce_reply *reply);
VDX_API bool_t xdr_ZENT_AUTH_args(XDR *xdrs, ZENT_AUTH_args *args);
VDX_API bool_t xdr_ZENT_REAUTH_args(XDR *xdrs, ZENT_REAUTH_args *args);
VDX_API bool_t xdr_ZENT_PARMS_args(XDR *xdrs, ZENT_PARMS_args *args);

VDX_API zentauth_reply *clntzent_auth_3(char *service, zentauth_parms *parms, CLIENT *clnt,
                                        zentauth_reply *result);
VDX_API zentauth_reply *clntzent_reauth_3(zentauth_ocred *cred, CLIENT *clnt,
                                          zentauth_reply *result);
VDX_API zentparms_reply *clntzent_parms_3(char *service, zentauth_parms *parms, CLIENT *clnt,
                                          zentparms_reply *result);
VDX_API zentnonce_reply *clntzent_getnonce_3(CLIENT *clnt, zentnonce_reply *result);

VDX_API void zent_authinit(const char *server, const char *service, int number,
                           const unsigned char *key);
VDX_API errinfo *zent_auth(const char *server, CLIENT *clnt, const char *service, attrlist attrs,
                           int number, const unsigned char *key, zentauth_parms *extra, char **cred,
                           u_int *len, zentsvc_parms **svc);
VDX_API int zent_reauth(const char *server, CLIENT *clnt, char **cred, u_int *len);
VDX_API errinfo *zent_parms(const char *server, CLIENT *clnt, const char *service, attrlist attrs,
                            int number, zentauth_parms *extra, zentauth_parms *parms);
VDX_API errinfo *build_zentauth_parms(int number, zentauth_parms *parms);
VDX_API errinfo *clnt_authzent_create(zentsvc_parms *svc, zentauth_ocred *ocred, u_int sendsz,
                                      u_int recvsz, int retries, CLIENT **clnt);
VDX_API int zent_password_digest(CLIENT *clnt, const char *password, char *text);
VDX_API void zent_encode_ocred(char *bytes, u_int len, const unsigned char *key);
VDX_API void zent_decode_ocred(char *bytes, u_int len, const unsigned char *key);
VDX_API errinfo *zent_auth_decode(const char *blob, u_int len, const unsigned char *key,
                                  char **server, zentauth_parms **parms);
VDX_API errinfo *zent_authlogin_decode(const struct authzent_cred *login, zentauth_parms **parms);
VDX_API errinfo *zent_auth_authunix(const struct authunix_parms *unixcred, zentauth_parms **parms);

VDX_END_DECLS

/* Internal. */

/* Names the file that holds the 32 bytes of the credential key in place of
 * the built-in one; the file must be a regular file of the real user that
 * no one else may read or write. */
#define ZENT_KEY_FILE_ENV "VDX_AUTH_KEY_FILE"

/* The key a new process area starts with, and the block kept beside it. */
void zent_builtin_key(unsigned char key[ZENT_KEYSIZE]);
void zent_builtin_key2(unsigned char key[ZENT_KEYSIZE]);

/* Installs the in-process handlers (null: use the network). */
void zent_set_handlers(zent_auth_handler_t auth, zent_reauth_handler_t reauth,
                       zent_parms_handler_t parms);

/* Frees a parameter list and every node of it. */
void zentauth_parms_free(zentauth_parms *list);
/* Frees a service location. */
void zentsvc_parms_free(zentsvc_parms *svc);

#endif
