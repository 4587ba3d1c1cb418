/*
 * Record-marked XDR streams (RFC 1831 record marking) over a byte stream:
 * classic, extended (gather/scatter, no copy of large puts) and external
 * buffering per direction, delayed ends of record, a limit on incoming
 * fragments and splicing of input into another stream.
 */
#ifndef VDX_RPC_XDR_REC_H
#define VDX_RPC_XDR_REC_H

#include "rpc/xdr.h"

VDX_BEGIN_DECLS

/* Buffering types of one direction. */
#define XDRREC_CLASSIC 0
#define XDRREC_EXTENDED 1
#define XDRREC_EXTERNAL 2

/* Commands of the external-buffer callback. */
#define XDRREC_XBUF_GET 0     /* creation: store a buffer of size bytes */
#define XDRREC_XBUF_RELEASE 1 /* destruction: give it back (size -1) */
#define XDRREC_XBUF_FILL 2    /* input: store the buffer now holding data, return its length */
#define XDRREC_XBUF_PUT 3     /* output: consume size bytes, store the next empty buffer */

/* Classic: returns the bytes moved (write: anything but len fails; read: -1 fails). */
typedef int (*xdrrec_io_t)(void *handle, char *buf, int len);
/* Extended write: the buffer then the caller's data; returns the total written. */
typedef int (*xdrrec_wext_t)(void *handle, char *buf, int len, char *data, int dlen);
/* Extended read: fills dst first, the surplus goes to buf; returns the total read. */
typedef int (*xdrrec_rext_t)(void *handle, char *dst, int dlen, char *buf, int blen);
/* External buffers. */
typedef int (*xdrrec_xbuf_t)(int cmd, void *handle, char **bufp, int size);

union xdrrec_cb {
    xdrrec_io_t classic;
    xdrrec_wext_t wext;
    xdrrec_rext_t rext;
    xdrrec_xbuf_t xbuf;
};

/* Creation parameters. */
typedef struct xdrrec2_parms {
    void *handle;            /* passed to every callback */
    int out_type;            /* XDRREC_* */
    u_int sendsize;          /* output buffer size */
    union xdrrec_cb writeit; /* output callback of out_type */
    int in_type;             /* XDRREC_* */
    u_int recvsize;          /* input buffer size */
    union xdrrec_cb readit;  /* input callback of in_type */
} xdrrec2_parms;

/* Told (context, fragment length) when a header announces a fragment above the limit. */
typedef void (*xdrrec_overflow_t)(void *ctx, u_long fraglen);

/* Statistics of the process; creation resets the first four. */
VDX_API extern u_int _Rec_fast, _Rec_fastbytes, _Rec_slow, _Rec_slowbytes, _Delayed_flushes;
/* Non-zero: an end of record is never left in the buffer after a direct send. */
VDX_API extern int X_nodelayeor;

VDX_API bool_t xdrrec2_create(XDR *xdrs, const xdrrec2_parms *parms);
VDX_API void __zent_xdrrec_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                                  xdrrec_io_t readit, xdrrec_io_t writeit);
VDX_API bool_t xdrrecw2_create(XDR *xdrs, u_int sendsize, u_int recvsize, void *handle,
                               xdrrec_rext_t readit, xdrrec_wext_t writeit);

VDX_API bool_t __zent_xdrrec_endofrecord(XDR *xdrs, bool_t sendnow);
VDX_API bool_t __zent_xdrrec_skiprecord(XDR *xdrs);
VDX_API bool_t __zent_xdrrec_eof(XDR *xdrs);
VDX_API bool_t xdrrec_flush(XDR *xdrs);
VDX_API bool_t xdrrec_outputbufempty(XDR *xdrs);
VDX_API void xdrrec_count(XDR *xdrs, zt_uint64_t *counter);
VDX_API void xdrrec_set_fragmax(XDR *xdrs, u_long fragmax, xdrrec_overflow_t overflow, void *ctx);
VDX_API void *xdrrec_get_handle(XDR *xdrs);
/*
 * Limits the input records: when the fragments of one record (their 4-byte
 * headers included) would pass recmax bytes (0: no limit), the header read
 * fails and overflow is told (context, bytes announced). The count starts
 * again after each record is skipped.
 */
void xdrrec_set_recmax(XDR *xdrs, u_long recmax, xdrrec_overflow_t overflow, void *ctx);
VDX_API bool_t xdrrec_splice(XDR *src, XDR *dst, u_int len);
VDX_API bool_t xdrrec_splice2(XDR *src, XDR *dst, u_int *lenp);

/* True when xdrs is a record stream. */
bool_t xdrrec_is_rec(const XDR *xdrs);

VDX_END_DECLS

#endif
