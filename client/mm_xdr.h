/*
 * Records of the media manager protocol (program 390104, version 5 + 100 x
 * daemon number) and their XDR routines.
 */
#ifndef VDX_CLIENT_MM_XDR_H
#define VDX_CLIENT_MM_XDR_H

#include "client/mmdb_xdr.h"
#include "client/rlist.h"
#include "client/saverec.h"
#include "client/vdxd_xdr.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

#define MMPROG 390104
#define MMVERS 5

#define MMPROC_NULL 0
#define MMPROC_SSTART 1
#define MMPROC_CHUNK 2
#define MMPROC_MARK 3
#define MMPROC_SEND 4
#define MMPROC_CRSTART 5
#define MMPROC_RSTART32 6
#define MMPROC_RETRIEVE 7
#define MMPROC_REND32 8
#define MMPROC_CHECK 10
#define MMPROC_ICHUNK_SETUP 16
#define MMPROC_ICHUNK 17
#define MMPROC_IREC_SETUP 24
#define MMPROC_IRETRIEVE 25
#define MMPROC_ICLONE_SETUP 26
#define MMPROC_ONE_ICHUNK 27
#define MMPROC_BUFFERDONE 28
#define MMPROC_REND64 66636
#define MMPROC_RSTART64 66637

/* Layout version word of the immediate set-up procedures. */
#define MM_ICHUNK_LAYOUT 0x06148006u

enum mmstatus VDX_WIRE_ENUM { MM_OK = 0, MM_ERROR = 1, MM_BUSY = 2 };
typedef enum mmstatus mmstatus;

typedef struct sstart_reply {
    mmstatus status;
    ssid_t ssid;       /* MM_OK */
    uint32_t savetime; /* MM_OK */
    errinfo err;       /* MM_ERROR, MM_BUSY */
} sstart_reply;

typedef struct mm_reply {
    mmstatus status;
    errinfo err; /* MM_ERROR, MM_BUSY */
} mm_reply;

typedef struct chunk_t {
    u_int chunk_t_len;
    char *chunk_t_val;
} chunk_t;

/* The chunk data sent from two byte runs; the wire is a chunk_t of both. */
typedef struct chunk2_t {
    ssid_t ssid;
    u_int len1;
    const char *buf1;
    u_int len2;
    const char *buf2;
} chunk2_t;

typedef struct ichunk_t {
    u_int files;
    u_int rec;
    u_int off;
    u_int len;
} ichunk_t;

typedef struct ichunks_t {
    u_int ichunks_t_len;
    ichunk_t *ichunks_t_val;
} ichunks_t;

typedef struct ichunk_setup_results {
    vdxname name;
    u_int size;
    u_int hdr_off;
    u_int maparg;
    u_int kept;
} ichunk_setup_results;

/* Items of an immediate recover's reply stream. */
enum ichunk_recitem_type VDX_WIRE_ENUM {
    IREC_SETUP_RESULTS = 1, /* map this area */
    IREC_CHUNK = 2,         /* a run of data in a record of the area */
    IREC_INLINE = 3,        /* data carried in the item itself */
    IREC_RELEASE = 4        /* the current record has been read */
};
typedef enum ichunk_recitem_type ichunk_recitem_type;

typedef struct imm_recitem {
    ichunk_recitem_type type;
    union {
        ichunk_setup_results setup;
        ichunk_t chunk;
        chunk_t data;
    } u;
} imm_recitem;

typedef struct ichunk_recitem {
    u_int word;
    imm_recitem item;
} ichunk_recitem;

typedef struct handoff_info {
    u_int w1;
    u_int w2;
    zt_uint64_t n1;
    zt_uint64_t n2;
} handoff_info;

typedef struct mm_host_device_reply {
    char *s1;
    char *s2;
    char *s3;
} mm_host_device_reply;

typedef struct MM_SSTART_args {
    ss_t *ss; /* optional */
    uint32_t now;
    ssid_t ssid;
} MM_SSTART_args;

typedef struct MM_CHUNK_args {
    ssid_t ssid;
    chunk_t chunk;
} MM_CHUNK_args;

typedef struct MM_MARK_args {
    ssid_t ssid;
    u_int files;
} MM_MARK_args;

typedef struct MM_SEND_args {
    ssid_t ssid;
    bool_t flag;
    u_int files;
} MM_SEND_args;

typedef struct MM_RSTART_args {
    vdxname *host;   /* optional */
    rlist_t **rlist; /* optional pointer to an optional list */
    u_int word;
} MM_RSTART_args;
typedef MM_RSTART_args MM_RSTART32_args;
typedef MM_RSTART_args MM_RSTART64_args;

typedef struct MM_CHECK_args {
    vdxname s1;
    vdxname s2;
} MM_CHECK_args;

typedef struct MM_ICHUNK_SETUP_args {
    ssid_t ssid;
    u_int layout;
} MM_ICHUNK_SETUP_args;

typedef struct MM_ICHUNK_args {
    ssid_t ssid;
    ichunks_t chunks;
} MM_ICHUNK_args;

typedef struct MM_IREC_SETUP_args {
    u_int recover_id;
    u_int layout;
} MM_IREC_SETUP_args;

typedef struct MM_ONE_ICHUNK_args {
    ssid_t ssid;
    ichunk_t chunk;
} MM_ONE_ICHUNK_args;

/* Nothing on the wire: decoding keeps the reply's own stream, from which
 * the recovered data is then read. */
typedef struct mmretrieve_reply {
    XDR *xdrs;
} mmretrieve_reply;

VDX_BEGIN_DECLS

VDX_API bool_t xdr_mmstatus(XDR *xdrs, mmstatus *s);
VDX_API bool_t xdr_sstart_reply(XDR *xdrs, sstart_reply *r);
VDX_API bool_t xdr_mm_reply(XDR *xdrs, mm_reply *r);
VDX_API bool_t xdr_chunk_t(XDR *xdrs, chunk_t *c);
VDX_API bool_t xdr_chunk2_t(XDR *xdrs, chunk2_t *c);
VDX_API bool_t xdr_ichunk_t(XDR *xdrs, ichunk_t *c);
VDX_API bool_t xdr_ichunk_setup_results(XDR *xdrs, ichunk_setup_results *r);
VDX_API bool_t xdr_ichunks_t(XDR *xdrs, ichunks_t *c);
VDX_API bool_t xdr_imm_recitem(XDR *xdrs, imm_recitem *r);
VDX_API bool_t xdr_ichunk_recitem(XDR *xdrs, ichunk_recitem *r);
VDX_API bool_t xdr_MM_ICHUNK_args(XDR *xdrs, MM_ICHUNK_args *a);
VDX_API bool_t xdr_MM_IREC_SETUP_args(XDR *xdrs, MM_IREC_SETUP_args *a);
VDX_API bool_t xdr_handoff_info(XDR *xdrs, handoff_info *h);
VDX_API bool_t xdr_mm_host_device_reply(XDR *xdrs, mm_host_device_reply *r);
VDX_API bool_t xdr_mmretrieve_reply(XDR *xdrs, mmretrieve_reply *r);
VDX_API bool_t xdr_MM_SSTART_args(XDR *xdrs, MM_SSTART_args *a);
VDX_API bool_t xdr_MM_CHUNK_args(XDR *xdrs, MM_CHUNK_args *a);
VDX_API bool_t xdr_MM_MARK_args(XDR *xdrs, MM_MARK_args *a);
VDX_API bool_t xdr_MM_SEND_args(XDR *xdrs, MM_SEND_args *a);
VDX_API bool_t xdr_MM_RSTART32_args(XDR *xdrs, MM_RSTART32_args *a);
VDX_API bool_t xdr_MM_RSTART64_args(XDR *xdrs, MM_RSTART64_args *a);
VDX_API bool_t xdr_MM_CHECK_args(XDR *xdrs, MM_CHECK_args *a);
VDX_API bool_t xdr_MM_ICHUNK_SETUP_args(XDR *xdrs, MM_ICHUNK_SETUP_args *a);
VDX_API bool_t xdr_MM_ONE_ICHUNK_args(XDR *xdrs, MM_ONE_ICHUNK_args *a);

VDX_END_DECLS

#endif
