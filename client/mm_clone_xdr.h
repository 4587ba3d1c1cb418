/*
 * Media manager records of the clone, hand-off and device procedures that
 * the base protocol header leaves out, with their XDR routines.
 */
#ifndef VDX_CLIENT_MM_CLONE_XDR_H
#define VDX_CLIENT_MM_CLONE_XDR_H

#include "client/mm_xdr.h"
#include "client/mmdb_xdr.h"
#include "resdb/attr.h"
#include "util/vdx_api.h"

#define MMPROC_CLONESTART 13
#define MMPROC_CRSTART_A 29
#define MMPROC_GET_DEVICE_AND_HOST 31
#define MMPROC_HANDOFF 35

/* Longest name string of a clone recover start. */
#define MM_CRSTART_NAME_MAX 64

/* Passed through from callers. */
typedef int handoff_cmd;

/* Clone start: a pointer to an optional attribute list. */
typedef struct MM_CLONESTART_args {
    attrlist *attrs; /* optional; the list itself optional */
} MM_CLONESTART_args;

typedef struct MM_CRSTART_A_args {
    rlist_t **rlist; /* optional pointer to an optional list (32-bit save-set ids) */
    char *name;      /* at most MM_CRSTART_NAME_MAX bytes */
    attrlist attrs;  /* optional */
} MM_CRSTART_A_args;

/* As rstart_reply; decoding keeps the stream for get_clone_xdrs. */
typedef rstart_reply crstart_reply;

typedef struct MM_HANDOFF_args {
    ssid6_t ssid;
    handoff_cmd cmd;
    handoff_info info;
} MM_HANDOFF_args;

typedef struct mm_handoff_reply {
    mmstatus status;
    handoff_info info; /* MM_OK */
    errinfo err;       /* MM_ERROR */
} mm_handoff_reply;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_MM_CLONESTART_args(XDR *xdrs, MM_CLONESTART_args *a);
VDX_API bool_t xdr_MM_CRSTART_A_args(XDR *xdrs, MM_CRSTART_A_args *a);
VDX_API bool_t xdr_crstart_reply(XDR *xdrs, crstart_reply *r);
VDX_API bool_t xdr_MM_HANDOFF_args(XDR *xdrs, MM_HANDOFF_args *a);
VDX_API bool_t xdr_mm_handoff_reply(XDR *xdrs, mm_handoff_reply *r);
VDX_API XDR *get_clone_xdrs(void);

VDX_END_DECLS

#endif
