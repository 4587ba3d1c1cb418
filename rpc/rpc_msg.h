/*
 * Call and reply messages of ONC RPC version 2 with credential and verifier
 * bodies of up to MAX_AUTH_BYTES, and the translation of a reply into a
 * client's error record.
 */
#ifndef VDX_RPC_RPC_MSG_H
#define VDX_RPC_RPC_MSG_H

#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

/* Holds an RPC message in memory as nested unions, each chosen by the status field before it.
   rm_direction picks the call or the reply body, rp_stat an accepted or a rejected reply, and
   ar_stat or rj_stat the details. Read the status first, because the members of a union share
   storage. The macros shorten the paths through the unions. */
VDX_BEGIN_DECLS

enum msg_type VDX_WIRE_ENUM { CALL = 0, REPLY = 1 };
enum reply_stat VDX_WIRE_ENUM { MSG_ACCEPTED = 0, MSG_DENIED = 1 };
/* These numbers travel on the wire and must not change. */
enum accept_stat VDX_WIRE_ENUM {
    SUCCESS = 0,
    PROG_UNAVAIL = 1,
    PROG_MISMATCH = 2,
    PROC_UNAVAIL = 3,
    GARBAGE_ARGS = 4,
    SYSTEM_ERR = 5
};
enum reject_stat VDX_WIRE_ENUM { RPC_MISMATCH = 0, AUTH_ERROR = 1 };

/* ar_results is used with SUCCESS and ar_vers with PROG_MISMATCH; the other statuses carry nothing
   more. */
struct accepted_reply {
    struct opaque_auth ar_verf;
    enum accept_stat ar_stat;
    union {
        struct {
            u_long low;
            u_long high;
        } AR_versions;
        struct {
            void *where;    /* result object */
            xdrproc_t proc; /* result filter */
        } AR_results;
    } ru;
};
#define ar_results ru.AR_results
#define ar_vers ru.AR_versions

/* rj_vers goes with RPC_MISMATCH, rj_why with AUTH_ERROR. */
struct rejected_reply {
    enum reject_stat rj_stat;
    union {
        struct {
            u_long low;
            u_long high;
        } RJ_versions;
        enum auth_stat RJ_why;
    } ru;
};
#define rj_vers ru.RJ_versions
#define rj_why ru.RJ_why

struct reply_body {
    enum reply_stat rp_stat;
    union {
        struct accepted_reply RP_ar;
        struct rejected_reply RP_dr;
    } ru;
};
#define rp_acpt ru.RP_ar
#define rp_rjct ru.RP_dr

struct call_body {
    u_long cb_rpcvers;
    u_long cb_prog;
    u_long cb_vers;
    u_long cb_proc;
    struct opaque_auth cb_cred;
    struct opaque_auth cb_verf;
};

struct rpc_msg {
    u_long rm_xid;
    enum msg_type rm_direction;
    union {
        struct call_body RM_cmb;
        struct reply_body RM_rmb;
    } ru;
};
#define rm_call ru.RM_cmb
#define rm_reply ru.RM_rmb
/* These two start from the rpc_msg itself, while rp_acpt and rp_rjct start from its reply body. */
#define acpted_rply ru.RM_rmb.ru.RP_ar
#define rjcted_rply ru.RM_rmb.ru.RP_dr

/* Texts of the authentication reasons 0 to 7 (filled on first use). */
VDX_API extern char *auth_errlist[8];

VDX_API bool_t __zent_xdr_callmsg(XDR *xdrs, struct rpc_msg *cmsg);
/* Encodes only; the stream must be in XDR_ENCODE mode. */
VDX_API bool_t __zent_xdr_callhdr(XDR *xdrs, struct rpc_msg *cmsg);
VDX_API bool_t __zent_xdr_replymsg(XDR *xdrs, struct rpc_msg *rmsg);
VDX_API bool_t __zent_xdr_opaque_auth(XDR *xdrs, struct opaque_auth *ap);
VDX_API bool_t __zent_xdr_des_block(XDR *xdrs, des_block *blkp);
VDX_API void __zent_seterr_reply(struct rpc_msg *msg, struct rpc_err *error);

VDX_END_DECLS

#endif
