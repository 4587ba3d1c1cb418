/*
 * Recover lists of the server-daemon and media-manager protocols: chunk
 * entries (clist_t), chunk lists (rchnk_t), recover lists (rlist_t) and the
 * recover-start information (rs_info), with their XDR routines. In memory
 * offsets, lengths, save times and save-set ids are 64-bit; the wire carries
 * their low 32 bits.
 */
#ifndef VDX_CLIENT_RLIST_H
#define VDX_CLIENT_RLIST_H

#include <stdint.h>

#include "client/cattr.h"
#include "client/saverec.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* One chunk of a save set to recover. */
typedef struct clist_t {
    zt_uint64_t cl_offset; /* low 32 bits on the wire */
    zt_uint64_t cl_length; /* low 32 bits on the wire */
    int32_t cl_word;
} clist_t;

/* A list of chunk arrays. */
typedef struct rchnk_t {
    u_int rc_count;
    clist_t *rc_chunks;
    struct rchnk_t *rc_next;
} rchnk_t;

/* One save set to recover, with the chunks of it wanted (optional). */
typedef struct rlist_t {
    rchnk_t *rl_chunks;
    zt_time64_t rl_savetime; /* low 32 bits on the wire, sign-extended back */
    uint32_t rl_ssid32;      /* sent by xdr_rlistssid32_t */
    zt_uint64_t rl_ssid;     /* low word sent by xdr_rlist_t and xdr_rlist32_t */
    struct rlist_t *rl_next;
} rlist_t;
typedef rlist_t rlist32_t;

/* Where and how a recover stream is served. */
typedef struct rs_info {
    vdxname rs_host;         /* the media manager's host */
    u_int rs_vers;           /* the media manager's protocol version */
    u_int rs_recover_id;     /* the recover id */
    rlist_t *rs_rlist;       /* optional */
    struct rs_info *rs_next; /* optional */
} rs_info;

/* The platform's file attributes. */
typedef unixattr vdxattr;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_clist_t(XDR *xdrs, clist_t *cl);
VDX_API bool_t xdr_rchnk_t(XDR *xdrs, rchnk_t *first);
VDX_API bool_t custom_xdr_rlist_t(XDR *xdrs, rlist_t *first, int use32);
VDX_API bool_t xdr_rlist_t(XDR *xdrs, rlist_t *first);
VDX_API bool_t xdr_rlist32_t(XDR *xdrs, rlist32_t *first);
VDX_API bool_t xdr_rlistssid32_t(XDR *xdrs, rlist_t *first);
VDX_API bool_t xdr_rlistp_t(XDR *xdrs, rlist_t **list);
VDX_API bool_t xdr_rlist32p_t(XDR *xdrs, rlist32_t **list);
VDX_API bool_t xdr_rlistssid32p_t(XDR *xdrs, rlist_t **list);
VDX_API bool_t xdr_rs_info(XDR *xdrs, rs_info *first);
VDX_API bool_t xdr_vdxattr(XDR *xdrs, vdxattr *attr);

VDX_END_DECLS

#endif
