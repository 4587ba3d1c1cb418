/*
 * Client file index protocol (program 390105, versions 5 and 6): procedure
 * numbers, records and their XDR routines (each encodes, decodes and frees).
 * Replies are flat records: the status says which fields the wire carries,
 * and the free direction releases every field.
 */
#ifndef VDX_CLIENT_INDEX_XDR_H
#define VDX_CLIENT_INDEX_XDR_H

#include <stdint.h>

#include "client/saverec.h"
#include "client/vdxd_xdr.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Lays out the calls and replies exchanged with the index daemon in two protocol versions. A start
   reply gives out a session handle, which the end, store, delete, update and look-up arguments
   carry back; start, manage and info name their index instead. A reply keeps its status, its
   success fields and an errinfo side by side. A routine named xdr_ plus a type name codes that
   type, so a change to a struct needs the matching change in its routine and on both ends of the
   connection. */
#define VDXFXPROG 390105
#define VDXFXVERS 5
#define VDXFXVERS6 6

/* Version 5. */
#define VDXFX_NULL 0
#define VDXFX_START 1
#define VDXFX_END 2
#define VDXFX_STORE 3
#define VDXFX_DELETE 4
#define VDXFX_DELETE_SS 5
#define VDXFX_UPDATE 6
#define VDXFX_LOOKUP 7
#define VDXFX_DELETE_CLIENT 8
#define VDXFX_MANAGE 9
#define VDXFX_INFO 10
#define VDXFX_SESSIONS 11
#define VDXFX_FLUSH 12

/* Version 6. */
#define VDXFX_NULL_6 0
/* The two versions number their procedures apart: deleting save sets is 5 in version 5 but 4 here,
   and a look-up is 7 there but 5 here. A number has a meaning only together with its version. */
#define VDXFX_START_6 1
#define VDXFX_END_6 2
#define VDXFX_STORE_6 3
#define VDXFX_DELETE_SS_6 4
#define VDXFX_LOOKUP_6 5
#define VDXFX_DELETE_CLIENT_6 6
#define VDXFX_MANAGE_6 7
#define VDXFX_INFO_6 8

/* The position is sent as this many bytes without a count, so both ends must agree on the size. A
   multiple of 4 needs no XDR padding. */
#define VDXFX_LAST_SIZE 32

/* The session token. */
typedef struct vdxfx_handle {
    /* Counts the bytes at vdxfx_handle_val; xdr_vdxfx_handle sends the two fields as one counted
       byte string. */
    u_int vdxfx_handle_len;
    char *vdxfx_handle_val;
} vdxfx_handle;

/* The values go on the wire as they stand, so they must not be renumbered. index_purge starts its
   sessions with VDXFX_ST_PURGE. */
enum vdxfx_stype VDX_WIRE_ENUM {
    VDXFX_ST_BROWSE = 0,
    VDXFX_ST_SAVE = 1,
    VDXFX_ST_PURGE = 2,
    VDXFX_ST_LOOKUP = 3
};
typedef enum vdxfx_stype vdxfx_stype;

/* index_purge ends a run with abort when the run's first delete fails and otherwise with commit. */
enum vdxfx_endop VDX_WIRE_ENUM {
    VDXFX_END_ABORT = 0, /* after a failed purge */
    VDXFX_END_NORMAL = 1,
    VDXFX_END_COMMIT = 2 /* commit a purge */
};
typedef enum vdxfx_endop vdxfx_endop;

enum vdxfxmanage_action VDX_WIRE_ENUM { VDXFX_MANAGE_CROSSCHECK = 1 };
typedef enum vdxfxmanage_action vdxfxmanage_action;

/* The position after the last entry a look-up returned. */
typedef char vdxfx_last[VDXFX_LAST_SIZE];

/* Decides what follows in a query time: nothing for none, a from and to pair for a range in
   version 6, and one time otherwise. The version 5 routine has no range arm. */
enum vdxfx_time_match VDX_WIRE_ENUM {
    VDXFX_TM_NONE = 0,
    VDXFX_TM_SETQUERY = 7,
    VDXFX_TM_RANGE = 8
};
typedef enum vdxfx_time_match vdxfx_time_match;

typedef struct vdxfx_qtime {
    vdxfx_time_match qt_match;
    int32_t qt_time; /* match other than none */
} vdxfx_qtime;

typedef struct vdxfx_query {
    vdxname q_name;
    fileid *q_fid; /* optional */
    vdxfx_qtime q_time;
} vdxfx_query;

/* The bounds travel as two 64-bit values, tr_from first. */
typedef struct vdxfx6_timerange {
    zt_time64_t tr_from;
    zt_time64_t tr_to;
} vdxfx6_timerange;

/* qt_match must be set before qt_u is used, since it alone tells which member of the union is
   live. */
typedef struct vdxfx6_qtime {
    vdxfx_time_match qt_match;
    union {
        vdxfx6_timerange qt_range; /* VDXFX_TM_RANGE */
        zt_time64_t qt_time;       /* any other match but none */
    } qt_u;
} vdxfx6_qtime;

typedef struct vdxfx6_query {
    vdxname q_name;
    fileid *q_fid; /* optional */
    uint32_t q_ns; /* name space */
    vdxfx6_qtime q_time;
} vdxfx6_query;

/* Index records: version 5 sends id, size and save time as 32-bit words
 * (xdr_saverec2), version 6 as 64-bit ones. */
typedef saverec v5idxrec;
typedef v5idxrec *saverecp;
/* A counted array of pointers: the records are allocated apart from the array, and a slot may be
   null. */
typedef struct sreca {
    u_int sreca_len;
    saverecp *sreca_val;
} sreca;
typedef idxrec6 *idxrec6p;
/* The same shape as sreca, with version 6 records. */
typedef struct idxrec6a {
    u_int idxrec6a_len;
    idxrec6p *idxrec6a_val;
} idxrec6a;

/* The two arms have storage of their own instead of a union, so freeing can release both without
   asking the status. */
typedef struct vdxfx_start_res {
    vdxstatus sr_status;
    vdxfx_handle sr_handle; /* status ok */
    errinfo sr_err;         /* status error */
} vdxfx_start_res;

typedef struct VDXFX_START_args {
    vdxname client;
    uint32_t ns;
    vdxfx_stype stype;
} VDXFX_START_args;
typedef VDXFX_START_args VDXFX_START_6_args;

/* The handle is the one that the start reply returned in sr_handle. */
typedef struct VDXFX_END_args {
    vdxfx_handle handle;
    vdxfx_endop op;
} VDXFX_END_args;
typedef VDXFX_END_args VDXFX_END_6_args;

typedef struct VDXFX_STORE_args {
    vdxfx_handle handle;
    v5idxrec rec; /* by value */
    bool_t wait;
} VDXFX_STORE_args;

/* Not interchangeable with the version 5 record: wait and rec are in the other order, and rec is a
   pointer that may be null. */
typedef struct VDXFX_STORE_6_args {
    vdxfx_handle handle;
    bool_t wait;
    idxrec6 *rec; /* optional */
} VDXFX_STORE_6_args;

typedef struct VDXFX_DELETE_args {
    vdxfx_handle handle;
    vdxfx_query query;
    bool_t wait;
} VDXFX_DELETE_args;

/* 64-bit save times sent as 32-bit words. */
typedef struct vdxfx5_times {
    /* The length is in elements, not bytes. */
    u_int vdxfx5_times_len;
    zt_time64_t *vdxfx5_times_val;
} vdxfx5_times;

typedef struct VDXFX_DELETE_SS_args {
    vdxfx_handle handle;
    vdxfx5_times times;
    bool_t wait;
} VDXFX_DELETE_SS_args;

typedef struct VDXFX_DELETE_SS_6_args {
    vdxfx_handle handle;
    vdxfx_times times;
} VDXFX_DELETE_SS_6_args;

typedef struct VDXFX_UPDATE_args {
    vdxfx_handle handle;
    vdxfx_query query;
    v5idxrec rec;
} VDXFX_UPDATE_args;

/* A null last sends no position; the lr_last of an earlier reply can be sent here to go on from
   where that reply stopped. */
typedef struct VDXFX_LOOKUP_args {
    vdxfx_handle handle;
    vdxfx_last *last; /* optional */
    vdxfx_query query;
    uint32_t count;
} VDXFX_LOOKUP_args;

typedef struct VDXFX_LOOKUP_6_args {
    vdxfx_handle handle;
    vdxfx_last *last; /* optional */
    vdxfx6_query query;
    uint32_t count;
} VDXFX_LOOKUP_6_args;

typedef struct VDXFX_MANAGE_args {
    vdxname name;
    vdxfxmanage_action action;
    bool_t b1;
    int32_t word;
    bool_t b2;
} VDXFX_MANAGE_args;

typedef struct VDXFX_MANAGE_6_args {
    vdxname name;
    vdxfxmanage_action action;
} VDXFX_MANAGE_6_args;

typedef struct VDXFX_INFO_args {
    vdxname name;
    uint32_t word;
    vdxfx_query query;
} VDXFX_INFO_args;

typedef struct VDXFX_INFO_6_args {
    vdxname name;
    vdxfx6_query query;
} VDXFX_INFO_6_args;

typedef struct vdxfx_lookup_res {
    vdxstatus lr_status;
    vdxfx_last *lr_last; /* status ok, optional */
    sreca lr_recs;       /* status ok */
    errinfo lr_err;      /* status error */
} vdxfx_lookup_res;

/* The rules of vdxfx_lookup_res hold here too: lr_last and lr_recs count with status ok, lr_err
   with status error. */
typedef struct vdxfx6_lookup_res {
    vdxstatus lr_status;
    vdxfx_last *lr_last;
    idxrec6a lr_recs;
    errinfo lr_err;
} vdxfx6_lookup_res;

/* Three 64-bit counters sent as 32-bit words. */
typedef struct vdxfx5_stat {
    zt_uint64_t st_w1;
    zt_uint64_t st_w2;
    zt_uint64_t st_w3;
} vdxfx5_stat;

typedef struct vdxfx_info_res {
    vdxstatus ir_status;
    vdxfx5_stat ir_stat; /* status ok */
    errinfo ir_err;      /* status error */
} vdxfx_info_res;

/* ir_stat counts with status ok and ir_err with status error. */
typedef struct vdxfx6_info_res {
    vdxstatus ir_status;
    vdxfx_stat ir_stat;
    errinfo ir_err;
} vdxfx6_info_res;

/* On the wire the four names are strings of at most VDXNAME_MAX. */
typedef struct vdxfx_sinfo {
    vdxname si_s1;
    vdxname si_s2;
    uint32_t si_word;
    vdxfx_stype si_stype;
    vdxname si_s3;
    vdxname si_s4;
} vdxfx_sinfo;

typedef struct vdxfx_sessions {
    u_int vdxfx_sessions_len;
    vdxfx_sinfo *vdxfx_sessions_val;
} vdxfx_sessions;

typedef struct vdxfx_sessions_res {
    vdxstatus ss_status;
    vdxfx_sessions ss_sessions; /* status ok */
    errinfo ss_err;             /* status error */
} vdxfx_sessions_res;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_vdxfx_handle(XDR *xdrs, vdxfx_handle *h);
VDX_API bool_t xdr_vdxfx_stype(XDR *xdrs, vdxfx_stype *t);
VDX_API bool_t xdr_vdxfx_endop(XDR *xdrs, vdxfx_endop *op);
VDX_API bool_t xdr_vdxfxmanage_action(XDR *xdrs, vdxfxmanage_action *a);
/* Takes a char pointer and not a pointer to vdxfx_last, so the compiler cannot check that the
   buffer has 32 bytes. */
VDX_API bool_t xdr_vdxfx_last(XDR *xdrs, char *last);
VDX_API bool_t xdr_vdxfx_time_match(XDR *xdrs, vdxfx_time_match *m);
VDX_API bool_t xdr_vdxfx_qtime(XDR *xdrs, vdxfx_qtime *qt);
VDX_API bool_t xdr_vdxfx_query(XDR *xdrs, vdxfx_query *q);
VDX_API bool_t xdr_vdxfx6_timerange(XDR *xdrs, vdxfx6_timerange *tr);
VDX_API bool_t xdr_vdxfx6_qtime(XDR *xdrs, vdxfx6_qtime *qt);
VDX_API bool_t xdr_vdxfx6_query(XDR *xdrs, vdxfx6_query *q);
VDX_API bool_t xdr_v5idxrec(XDR *xdrs, v5idxrec *rec);
VDX_API bool_t xdr_saverecp(XDR *xdrs, saverecp *p);
VDX_API bool_t xdr_sreca(XDR *xdrs, sreca *a);
VDX_API bool_t xdr_idxrec6p(XDR *xdrs, idxrec6p *p);
VDX_API bool_t xdr_idxrec6a(XDR *xdrs, idxrec6a *a);
VDX_API bool_t xdr_vdxfx_start_res(XDR *xdrs, vdxfx_start_res *r);
VDX_API bool_t xdr_VDXFX_START_args(XDR *xdrs, VDXFX_START_args *a);
VDX_API bool_t xdr_VDXFX_START_6_args(XDR *xdrs, VDXFX_START_6_args *a);
VDX_API bool_t xdr_VDXFX_END_args(XDR *xdrs, VDXFX_END_args *a);
VDX_API bool_t xdr_VDXFX_END_6_args(XDR *xdrs, VDXFX_END_6_args *a);
VDX_API bool_t xdr_VDXFX_STORE_args(XDR *xdrs, VDXFX_STORE_args *a);
VDX_API bool_t xdr_VDXFX_STORE_6_args(XDR *xdrs, VDXFX_STORE_6_args *a);
VDX_API bool_t xdr_VDXFX_DELETE_args(XDR *xdrs, VDXFX_DELETE_args *a);
VDX_API bool_t xdr_vdxfx5_times(XDR *xdrs, vdxfx5_times *t);
VDX_API bool_t xdr_VDXFX_DELETE_SS_args(XDR *xdrs, VDXFX_DELETE_SS_args *a);
VDX_API bool_t xdr_VDXFX_DELETE_SS_6_args(XDR *xdrs, VDXFX_DELETE_SS_6_args *a);
VDX_API bool_t xdr_VDXFX_UPDATE_args(XDR *xdrs, VDXFX_UPDATE_args *a);
VDX_API bool_t xdr_VDXFX_LOOKUP_args(XDR *xdrs, VDXFX_LOOKUP_args *a);
VDX_API bool_t xdr_VDXFX_LOOKUP_6_args(XDR *xdrs, VDXFX_LOOKUP_6_args *a);
VDX_API bool_t xdr_VDXFX_MANAGE_args(XDR *xdrs, VDXFX_MANAGE_args *a);
VDX_API bool_t xdr_VDXFX_MANAGE_6_args(XDR *xdrs, VDXFX_MANAGE_6_args *a);
VDX_API bool_t xdr_VDXFX_INFO_args(XDR *xdrs, VDXFX_INFO_args *a);
VDX_API bool_t xdr_VDXFX_INFO_6_args(XDR *xdrs, VDXFX_INFO_6_args *a);
VDX_API bool_t xdr_vdxfx_lookup_res(XDR *xdrs, vdxfx_lookup_res *r);
VDX_API bool_t xdr_vdxfx6_lookup_res(XDR *xdrs, vdxfx6_lookup_res *r);
VDX_API bool_t xdr_vdxfx5_stat(XDR *xdrs, vdxfx5_stat *st);
VDX_API bool_t xdr_vdxfx_info_res(XDR *xdrs, vdxfx_info_res *r);
VDX_API bool_t xdr_vdxfx6_info_res(XDR *xdrs, vdxfx6_info_res *r);
VDX_API bool_t xdr_vdxfx_sinfo(XDR *xdrs, vdxfx_sinfo *s);
VDX_API bool_t xdr_vdxfx_sessions(XDR *xdrs, vdxfx_sessions *s);
VDX_API bool_t xdr_vdxfx_sessions_res(XDR *xdrs, vdxfx_sessions_res *r);

VDX_END_DECLS

#endif
