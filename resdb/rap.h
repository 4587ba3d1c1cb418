/*
 * Resource-access protocol (program 390101 version 3): the error record's
 * wire form, the protocol's records and client stubs, the per-process and
 * per-thread areas of the resource-access client and of the authentication,
 * and the client operations with their cached default client and retries.
 */
#ifndef VDX_RESDB_RAP_H
#define VDX_RESDB_RAP_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "resdb/attr.h"
#include "resdb/resource.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztinit.h"

#define RAPPROG 390101
#define RAPVERS 3
#define RAPPROC_GETIDS 101
#define RAPPROC_RETRIEVE 102
#define RAPPROC_UPDATE 103
#define RAPPROC_CREATE 104
#define RAPPROC_DELETE 105

/* Longest text of an error record, and of an xdr_stringp element. */
#define ERRINFO_TEXT_MAX 2048
#define STRINGP_MAX 1024

/* Transport kinds of rap_client. */
#define RAP_KIND_ANY 0
#define RAP_KIND_TCP 1
#define RAP_KIND_UDP 2
#define RAP_KIND_SPP 16

/* Most identifiers one retrieve asks for. */
#define RAP_RETRIEVE_MAX 8192
/* Most identifiers a query-delete collects. */
#define RAP_QUERY_DELETE_MAX 134217727

enum rap_status VDX_WIRE_ENUM { RAP_SUCCESS = 0, RAP_WARNING = 1, RAP_ERROR = 2 };
typedef enum rap_status rap_status;

enum rap_direction VDX_WIRE_ENUM {
    RAP_DIR_CHANGE = 0,
    RAP_DIR_QUERY_DELETE = 1,
    RAP_DIR_LOCAL_AGENT = 2
};
typedef enum rap_direction rap_direction;

/* Records kept for resource-type descriptions; only the clean-up frees them. */
#define RESINFO_EXTRA_TEXTS 0x4000
typedef struct resinfo_sub {
    attrlist rs_attrs;
    char *rs_text;
} resinfo_sub;
typedef struct resinfo {
    struct resinfo *ri_next;
    unsigned int ri_flags;
    char *ri_name;
    char *ri_text;
    char *ri_extra1; /* owned when RESINFO_EXTRA_TEXTS is set */
    char *ri_extra2;
    vallist ri_vals1;
    vallist ri_vals2;
    resinfo_sub *ri_sub;
} resinfo;
typedef struct handler {
    struct handler *h_next;
    resinfo *h_info;
} handler;
typedef struct restype {
    struct restype *t_next;
    attrlist t_attrs;
    handler *t_hand1;
    handler *t_hand2;
} restype;

struct zentauth_parms;
struct zentauth_ocred;
struct zentauth_reply;
struct zentparms_reply;

/* In-process handlers a host program may install in place of the network. */
typedef struct zentauth_reply *(*zent_auth_handler_t)(const char *service,
                                                      struct zentauth_parms *parms);
typedef struct zentauth_reply *(*zent_reauth_handler_t)(struct zentauth_ocred *cred);
typedef struct zentparms_reply *(*zent_parms_handler_t)(const char *service,
                                                        struct zentauth_parms *parms);

#define ZENT_KEYSIZE 32

/* Per-process area of the resource-access client and the authentication. */
typedef struct rap_p {
    handler *rp_handlers1;
    handler *rp_handlers2;
    restype *rp_types;
    int rp_noretry;
    zent_auth_handler_t rp_auth_handler;
    zent_reauth_handler_t rp_reauth_handler;
    zent_parms_handler_t rp_parms_handler;
    char *rp_server;
    int rp_authnum;
    unsigned char rp_key[ZENT_KEYSIZE];
    unsigned char rp_key2[ZENT_KEYSIZE];
} rap_p;

/* Per-thread area. */
typedef struct rap_t {
    CLIENT *rt_clnt;
    int rt_uses; /* 0: a client on this host, kept; 1 and up: a fall-back client */
    int rt_kind;
    size_t rt_textsize;
    char *rt_text;
    char *rt_service;
    int rt_ucstate;
    uid_t rt_ucuid;
    char *rt_ucname;
} rap_t;

/* Wire records. The replies are flat: the status, the error record (status
 * 1 and 2), then the body (status 0 and 1). */
typedef struct RAPPROC_GETIDS_args {
    u_int max;
    attr *query;
} RAPPROC_GETIDS_args;

typedef struct RAPPROC_RETRIEVE_args {
    u_int max;
    residlist *ids;
    attrlist other;
    attrlist select;
} RAPPROC_RETRIEVE_args;

typedef struct RAPPROC_CHANGE_args {
    resource *res;
    rap_direction direction;
} RAPPROC_CHANGE_args;
typedef RAPPROC_CHANGE_args RAPPROC_UPDATE_args;
typedef RAPPROC_CHANGE_args RAPPROC_CREATE_args;
typedef RAPPROC_CHANGE_args RAPPROC_DELETE_args;

typedef struct getids_reply {
    rap_status status;
    errinfo err;
    int32_t stamp;
    residlist *ids;
} getids_reply;

typedef struct retrieve_reply {
    rap_status status;
    errinfo err;
    reslist *list;
} retrieve_reply;

typedef struct update_reply {
    rap_status status;
    errinfo err;
    resid id;
} update_reply;

typedef struct create_reply {
    rap_status status;
    errinfo err;
    resource res;
} create_reply;

typedef struct delete_reply {
    rap_status status;
    errinfo err;
} delete_reply;

VDX_BEGIN_DECLS

VDX_API void *rap_p_init(varp_clean_t *clean);
VDX_API void rap_p_clean(void *area);
VDX_API void *rap_t_init(varp_clean_t *clean);
VDX_API void rap_t_clean(void *area);

VDX_API void typelist_free(restype *list);
VDX_API void handlist_free(handler *list);
VDX_API void handler_free(handler *h);
VDX_API void resinfo_free(resinfo *list);

VDX_API bool_t xdr_errinfo(XDR *xdrs, errinfo *err);
VDX_API bool_t xdr_stringp(XDR *xdrs, char **text);
VDX_API bool_t xdr_rap_status(XDR *xdrs, rap_status *status);
VDX_API bool_t xdr_rap_direction(XDR *xdrs, rap_direction *direction);
VDX_API bool_t xdr_RAPPROC_GETIDS_args(XDR *xdrs, RAPPROC_GETIDS_args *args);
VDX_API bool_t xdr_RAPPROC_RETRIEVE_args(XDR *xdrs, RAPPROC_RETRIEVE_args *args);
VDX_API bool_t xdr_RAPPROC_UPDATE_args(XDR *xdrs, RAPPROC_UPDATE_args *args);
VDX_API bool_t xdr_RAPPROC_CREATE_args(XDR *xdrs, RAPPROC_CREATE_args *args);
VDX_API bool_t xdr_RAPPROC_DELETE_args(XDR *xdrs, RAPPROC_DELETE_args *args);
VDX_API bool_t xdr_getids_reply(XDR *xdrs, getids_reply *reply);
VDX_API bool_t xdr_retrieve_reply(XDR *xdrs, retrieve_reply *reply);
VDX_API bool_t xdr_update_reply(XDR *xdrs, update_reply *reply);
VDX_API bool_t xdr_create_reply(XDR *xdrs, create_reply *reply);
VDX_API bool_t xdr_delete_reply(XDR *xdrs, delete_reply *reply);

VDX_API getids_reply *clntrapproc_getids_3(u_int max, attrlist query, CLIENT *clnt,
                                           getids_reply *result);
VDX_API retrieve_reply *clntrapproc_retrieve_3(u_int max, residlist *ids, attrlist other,
                                               attrlist select, CLIENT *clnt,
                                               retrieve_reply *result);
VDX_API update_reply *clntrapproc_update_3(resource *res, rap_direction direction, CLIENT *clnt,
                                           update_reply *result);
VDX_API create_reply *clntrapproc_create_3(resource *res, rap_direction direction, CLIENT *clnt,
                                           create_reply *result);
VDX_API delete_reply *clntrapproc_delete_3(resource *res, rap_direction direction, CLIENT *clnt,
                                           delete_reply *result);

VDX_API CLIENT *rap_client(int kind, void *spare, int no_wait);
VDX_API void rap_default_host(const char *host);
VDX_API void rap_destroyclnt(CLIENT *clnt);
VDX_API void rap_clearclient(void);
VDX_API void rap_retryerrs(int on);
VDX_API errinfo *rap_getids(attrlist query, u_int max, residlist **ids, int32_t *stamp,
                            CLIENT *clnt);
VDX_API errinfo *rap_retrieve(residlist *ids, attrlist select, reslist **list, CLIENT *clnt);
VDX_API errinfo *rap_update(resource *res, rap_direction direction, CLIENT *clnt);
VDX_API errinfo *rap_create(resource *res, rap_direction direction, CLIENT *clnt);
VDX_API errinfo *rap_delete(resource *res, rap_direction direction, CLIENT *clnt);
VDX_API errinfo *rap_query(attrlist query, attrlist select, u_int max, reslist **list);
VDX_API errinfo *rap_query_delete(attrlist query, attrlist attrs, CLIENT *clnt);
VDX_API int rap_hasloc(attrlist attrs, const char *host, u_long program, u_long version);
/* Fills the value-less attributes of a resource from its own server
 * (with the network resource database); errors leave it unchanged. */
VDX_API void dynamic_query(resource *res);

VDX_END_DECLS

/* Internal: the calling process's and thread's areas. */
rap_p *rap_p_area(void);
rap_t *rap_t_area(void);

/* Internal: makes a copy of an error record the thread's current error. */
errinfo *rap_seterr(const errinfo *e);

/* Internal: the longest a resource-access operation goes on retrying and
 * waiting for a server, in milliseconds: the setting VDX_RAP_DEADLINE in
 * seconds (default 300), counted on the replaceable clock. */
#define RAP_DEADLINE_SETTING "VDX_RAP_DEADLINE=300,1:86400"
unsigned long long rap_wait_limit_ms(void);

#endif
