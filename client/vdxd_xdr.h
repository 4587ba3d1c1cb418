/*
 * Server-daemon protocol (program 390103 version 2): procedure numbers, the
 * argument and reply records of the procedures the library calls, and their
 * XDR routines (each encodes, decodes and frees). Replies are flat records:
 * an error record is carried only when the status says so, but every field
 * is released by the free direction.
 */
#ifndef VDX_CLIENT_VDXD_XDR_H
#define VDX_CLIENT_VDXD_XDR_H

#include <stdint.h>

#include "client/rlist.h"
#include "client/saverec.h"
#include "resdb/attr.h"
#include "resdb/rap.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

#define VDXPROG 390103
#define VDXVERS 2

#define VDXPROC_NULL 0
#define VDXPROC_START 1
#define VDXPROC_END 2
#define VDXPROC_SAVE 3
#define VDXPROC_RETRIEVE 12
#define VDXPROC_VERSIONS 13
#define VDXPROC_LOOKUP 14
#define VDXPROC_START_POOLS 15
#define VDXPROC_RSTART32 16
#define VDXPROC_VOLUMES 31
#define VDXPROC_RSTART64 66665

/* Wire limits. */
#define ERRSTRING_MAX 1024
#define VERSIONS_MAX 100

typedef char *errstring;
typedef uint32_t ssid_t;

/* Status and error. */
enum vdxstatus VDX_WIRE_ENUM { VDXSTAT_OK = 0, VDXSTAT_ERROR = 1 };
typedef enum vdxstatus vdxstatus;

typedef struct vdxstat {
    vdxstatus vs_status;
    errinfo vs_err; /* status VDXSTAT_ERROR only */
} vdxstat;

/* Session start and end. */
enum ctxmode VDX_WIRE_ENUM {
    CTX_SAVE = 0,
    CTX_BROWSE = 1,
    CTX_CLONE = 2,
    CTX_CONSOLIDATE = 3,
    CTX_REPACK = 4
};
typedef enum ctxmode ctxmode;

enum ctxpriority VDX_WIRE_ENUM { CTX_PRIORITY_NORMAL = 0 };
typedef enum ctxpriority ctxpriority;

typedef struct ctxstart {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    u_int cs_size;        /* size estimate */
    uint32_t cs_expiry;   /* time */
    uint32_t cs_savetime; /* suggested save time */
    vdxname cs_name;      /* save-set name */
    u_int cs_level;       /* the caller's level + 3 */
} ctxstart;

typedef struct ctxstart_pools {
    ctxmode cs_mode;
    ctxpriority cs_priority;
    u_int cs_size;
    uint32_t cs_expiry;
    uint32_t cs_savetime;
    vdxname cs_name;
    u_int cs_level;
    attrlist cs_attrs; /* optional: the session's attributes */
} ctxstart_pools;

typedef struct VDX_START_args {
    vdxname client;
    ctxstart *start; /* by reference */
} VDX_START_args;

typedef struct VDX_START_POOLS_args {
    vdxname client;
    ctxstart_pools *start; /* by reference */
} VDX_START_POOLS_args;

typedef struct ctxinfo {
    vdxstat ci_stat;
    int32_t ci_sessid; /* -1: none */
    u_int ci_size;
    uint32_t ci_savetime; /* the approved save time */
} ctxinfo;

typedef struct ctxstatus {
    vdxstat cs_stat;
    int32_t cs_size; /* bytes, or the negated number of kilobytes */
    int32_t cs_files;
    uint32_t cs_elapsed;
} ctxstatus;

/* Recover. */
typedef struct rstart_reply {
    errinfo rr_err;
    rlist_t *rr_rlist; /* optional: the part of the request accepted */
    rs_info *rr_info;  /* optional */
} rstart_reply;

typedef struct rstatus_reply {
    errinfo rs_err;
    rlist_t *rs_rlist; /* optional */
} rstatus_reply;

typedef struct ssc_info {
    ssid_t sc_ssid;
    uint32_t sc_time;
    rlist32_t *sc_rlist; /* optional */
    struct ssc_info *sc_next;
} ssc_info;

typedef struct VDX_RSTART_args {
    int32_t sessid;
    rlist_t **rlist; /* optional pointer to an optional list */
    u_int count;
} VDX_RSTART_args;
typedef VDX_RSTART_args VDX_RSTART32_args;
typedef VDX_RSTART_args VDX_RSTART64_args;

typedef struct VDX_RETRIEVE_args {
    int32_t sessid;
    rlist32_t *rlist; /* optional */
} VDX_RETRIEVE_args;

/* Save. The writer puts the whole save stream onto the call's stream. */
typedef struct save_request {
    long sq_sessid;
    bool_t (*sq_writer)(XDR *xdrs, struct save_request *req);
    void *sq_arg; /* left to the writer */
} save_request;
typedef save_request *VDX_SAVE_args;

typedef struct disposition {
    int32_t d_code;
    vdxname d_name;
} disposition;

typedef struct saveerrs {
    disposition *se_disp; /* optional */
    ssaverec se_rec;
    struct saveerrs *se_next;
} saveerrs;

typedef struct save_reply {
    vdxstat sr_stat;
    saveerrs *sr_errs; /* optional */
} save_reply;

/* Queries. */
enum vdx_dtype VDX_WIRE_ENUM { VDX_KEY_NAME = 0, VDX_KEY_FILEID = 1, VDX_KEY_NONE = 2 };
typedef enum vdx_dtype vdx_dtype;

typedef struct vdx_key {
    vdx_dtype k_type;
    union {
        vdxname k_name; /* VDX_KEY_NAME */
        fileid k_fid;   /* VDX_KEY_FILEID */
    } k_u;
} vdx_key;

enum vdx_qtype VDX_WIRE_ENUM { VDX_QTIME_NONE = 0, VDX_QTIME_TIME = 1 };
typedef enum vdx_qtype vdx_qtype;

typedef struct vdx_qtime {
    vdx_qtype q_type;
    uint32_t q_time; /* VDX_QTIME_TIME */
} vdx_qtime;

typedef struct VDX_LOOKUP_args {
    int32_t sessid;
    vdx_key *key;     /* optional */
    vdx_qtime *qtime; /* by reference */
} VDX_LOOKUP_args;

typedef struct lookup_reply {
    vdxstat lr_stat;
    ssaverec *lr_rec; /* optional */
} lookup_reply;

/* The same reply read with the clear body, or as an index record. */
typedef struct olookup_reply {
    vdxstat lr_stat;
    osaverec *lr_rec;
} olookup_reply;

typedef struct mlookup_reply {
    vdxstat lr_stat;
    saverec *lr_rec; /* in the 32-bit index form (xdr_saverec2) */
} mlookup_reply;

typedef struct VDX_VERSIONS_args {
    int32_t sessid;
    vdx_key *key;     /* optional */
    vdx_qtime *qtime; /* by reference */
    u_int count;
} VDX_VERSIONS_args;

typedef struct verlist {
    disposition vl_disp;
    ssaverec *vl_rec; /* optional */
} verlist;

typedef struct versions_reply {
    vdxstat vr_stat;
    u_int vr_count; /* at most VERSIONS_MAX */
    verlist *vr_list;
} versions_reply;

typedef struct mverlist {
    disposition vl_disp;
    saverec *vl_rec; /* optional, the 32-bit index form */
} mverlist;

/* Built locally, never sent. */
typedef struct mversions_reply {
    bool_t mv_more; /* more versions exist */
    u_int mv_count;
    mverlist *mv_list;
} mversions_reply;

typedef struct ssreq {
    uint32_t sq_time;
    u_int sq_w1;
    u_int sq_w2;
    u_int sq_w3;
} ssreq;

typedef struct ssreqa {
    u_int ssreqa_len;
    ssreq *ssreqa_val;
} ssreqa;

typedef struct VDX_VOLUMES_args {
    int32_t sessid;
    ssreqa *reqs; /* by reference */
} VDX_VOLUMES_args;

typedef struct volumes_reply {
    vdxstat vr_stat;
    u_int vr_count;
    disposition *vr_disps;
} volumes_reply;

/* RETRIEVE's reply: the status, then the restored data on the reply's own
 * stream, which the caller reads from rr_xdrs. */
typedef struct retrieve_results {
    vdxstat rr_stat;
    XDR *rr_xdrs;
} retrieve_results;

/* Index records and file statistics. */
typedef saverec idxrec6; /* the version-6 index record: 64-bit numbers */

typedef struct vdxfx_stat {
    zt_uint64_t st_w1;
    zt_uint64_t st_w2;
    zt_uint64_t st_w3;
} vdxfx_stat;

typedef struct vdxfx_times {
    u_int vdxfx_times_len;
    zt_time64_t *vdxfx_times_val;
} vdxfx_times;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_errstring(XDR *xdrs, errstring *text);
VDX_API bool_t xdr_vdxfx_stat(XDR *xdrs, vdxfx_stat *st);
VDX_API bool_t xdr_vdxfx_times(XDR *xdrs, vdxfx_times *times);
VDX_API bool_t xdr_vdx_dtype(XDR *xdrs, vdx_dtype *type);
VDX_API bool_t xdr_vdx_qtype(XDR *xdrs, vdx_qtype *type);
VDX_API bool_t xdr_vdx_key(XDR *xdrs, vdx_key *key);
VDX_API bool_t xdr_vdx_qtime(XDR *xdrs, vdx_qtime *qt);
VDX_API bool_t xdr_vdxstatus(XDR *xdrs, vdxstatus *status);
VDX_API bool_t xdr_vdxstat(XDR *xdrs, vdxstat *st);
VDX_API bool_t xdr_ctxmode(XDR *xdrs, ctxmode *mode);
VDX_API bool_t xdr_ctxpriority(XDR *xdrs, ctxpriority *prio);
VDX_API bool_t xdr_ctxstart(XDR *xdrs, ctxstart *cs);
VDX_API bool_t xdr_ctxstart_pools(XDR *xdrs, ctxstart_pools *cs);
VDX_API bool_t xdr_ctxinfo(XDR *xdrs, ctxinfo *ci);
VDX_API bool_t xdr_ctxstatus(XDR *xdrs, ctxstatus *cs);
VDX_API bool_t xdr_disposition(XDR *xdrs, disposition *d);
VDX_API bool_t xdr_verlist(XDR *xdrs, verlist *vl);
VDX_API bool_t xdr_versions_reply(XDR *xdrs, versions_reply *r);
VDX_API bool_t xdr_mverlist(XDR *xdrs, mverlist *vl);
VDX_API bool_t xdr_mversions_reply(XDR *xdrs, mversions_reply *r);
VDX_API bool_t xdr_ssreq(XDR *xdrs, ssreq *r);
VDX_API bool_t xdr_ssreqa(XDR *xdrs, ssreqa *a);
VDX_API bool_t xdr_volumes_reply(XDR *xdrs, volumes_reply *r);
VDX_API bool_t xdr_lookup_reply(XDR *xdrs, lookup_reply *r);
VDX_API bool_t xdr_olookup_reply(XDR *xdrs, olookup_reply *r);
VDX_API bool_t xdr_mlookup_reply(XDR *xdrs, mlookup_reply *r);
VDX_API bool_t xdr_saveerrs(XDR *xdrs, saveerrs *first);
VDX_API bool_t xdr_save_reply(XDR *xdrs, save_reply *r);
VDX_API bool_t xdr_rstatus_reply(XDR *xdrs, rstatus_reply *r);
VDX_API bool_t xdr_ssc_info(XDR *xdrs, ssc_info *first);
VDX_API bool_t xdr_rstart_reply(XDR *xdrs, rstart_reply *r);
VDX_API bool_t xdr_VDX_START_args(XDR *xdrs, VDX_START_args *a);
VDX_API bool_t xdr_VDX_RETRIEVE_args(XDR *xdrs, VDX_RETRIEVE_args *a);
VDX_API bool_t xdr_VDX_VERSIONS_args(XDR *xdrs, VDX_VERSIONS_args *a);
VDX_API bool_t xdr_VDX_LOOKUP_args(XDR *xdrs, VDX_LOOKUP_args *a);
VDX_API bool_t xdr_VDX_START_POOLS_args(XDR *xdrs, VDX_START_POOLS_args *a);
VDX_API bool_t xdr_VDX_RSTART32_args(XDR *xdrs, VDX_RSTART32_args *a);
VDX_API bool_t xdr_VDX_RSTART64_args(XDR *xdrs, VDX_RSTART64_args *a);
VDX_API bool_t xdr_VDX_VOLUMES_args(XDR *xdrs, VDX_VOLUMES_args *a);
VDX_API bool_t xdr_idxrec6(XDR *xdrs, idxrec6 *rec);

VDX_END_DECLS

#endif
