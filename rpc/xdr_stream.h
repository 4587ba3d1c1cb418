/*
 * Buffer-at-a-time XDR streams (whole buffers handed to caller callbacks,
 * optionally bound to a descriptor), standard-I/O streams, xdr_flush, and the
 * tracing of connections with their statistics files and debug markers.
 */
#ifndef VDX_RPC_XDR_STREAM_H
#define VDX_RPC_XDR_STREAM_H

#include <stdio.h>

#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "util/sha.h"

VDX_BEGIN_DECLS

/* Consumes *lenp bytes at buf; returns the next empty buffer, its size through lenp. */
typedef char *(*xdrfr_out_t)(XDR *xdrs, char *buf, u_int *lenp);
/* The same, the caller's data following the buffer's bytes. */
typedef char *(*xdrfr_out2_t)(XDR *xdrs, char *buf, u_int *lenp, char *data, u_int dlen);
/* Returns the next buffer (prev is the one used up), holding *lenp bytes. */
typedef char *(*xdrfr_in_t)(XDR *xdrs, char *prev, u_int *lenp);

/* xdrfr_state flags */
#define XDRFR_OWNSTATE 1
#define XDRFR_OWNBUF 2
#define XDRFD_BUFSIZE 10240

typedef struct xdrfr_state {
    int bypass;           /* large aligned puts go straight to the output callback */
    xdrfr_out_t out;      /* single-buffer output callback */
    xdrfr_out2_t out2;    /* two-piece output callback (preferred when set) */
    u_int out_size;       /* size of the current output buffer */
    char *out_base;       /* current output buffer */
    char *out_pos;        /* next byte to fill */
    xdrfr_in_t in;        /* input callback */
    u_int in_len;         /* valid bytes in the input buffer */
    char *in_base;        /* current input buffer */
    char *in_pos;         /* next byte to take */
    int fd;               /* descriptor of a descriptor stream */
    u_int bufsize;        /* its buffer's size */
    char *buf;            /* its buffer */
    int flags;            /* XDRFR_OWNSTATE, XDRFR_OWNBUF */
    zt_uint64_t *counter; /* caller-owned byte counter, or null */
    void *digest;         /* caller-owned SHA-1 context fed with written bytes, or null */
} xdrfr_state;

VDX_API extern u_int _Fixed_fast, _Fixed_fastbytes, _Fixed_slow, _Fixed_slowbytes;

VDX_API bool_t xdrfr_create(XDR *xdrs, xdrfr_in_t in, xdrfr_out_t out, int bypass);
VDX_API bool_t xdrfrw2_create(XDR *xdrs, xdrfr_in_t in, xdrfr_out2_t out2);
VDX_API bool_t xdrfdbuf_create(XDR *xdrs, int fd, char *buf, u_int bufsize, xdrfr_state *state,
                               sha_ctx *digest, enum xdr_op op);
VDX_API bool_t xdrfd_create(XDR *xdrs, int fd, enum xdr_op op);
VDX_API void xdrfr_count(XDR *xdrs, zt_uint64_t *counter);
VDX_API int xdrfr_flush(XDR *xdrs);
VDX_API int xdrfr_refill(XDR *xdrs);
VDX_API u_int xdrfr_remaining(XDR *xdrs);
VDX_API u_int xdrfr_splice_out(XDR *dst, u_int len, xdrrec_rext_t readit, void *handle,
                               char *surplus, u_int *surplus_len);

VDX_API void __zent_xdrstdio_create(XDR *xdrs, FILE *file, enum xdr_op op);

VDX_API bool_t xdr_flush(XDR *xdrs);

/* Tracing of one connection. */
typedef struct x_debug_counts {
    u_int bytes;  /* byte count */
    u_int cksum;  /* rolling checksum */
    u_int sum;    /* byte sum */
    u_int nblock; /* times the connection was not ready */
} x_debug_counts;

typedef struct x_debug_state {
    int cntonly;      /* no checksum and sum */
    int blockingonly; /* reads and writes never non-blocking */
    int on;           /* tracing on */
    int fd;           /* statistics file, -1 none */
    x_debug_counts rd;
    x_debug_counts wr;
    char fname[256];
} x_debug_state;

/* Debug-directory switches, read once by x_debug_init_vars. */
VDX_API extern int X_nowritev, X_noreadv;

VDX_API void x_debug_init(x_debug_state *dbg);
VDX_API void x_debug_init_vars(void);
VDX_API int x_debug_setup(x_debug_state *dbg, XDR *rec, int sock, const char *name,
                          xdrrec_overflow_t overflow, void *ctx);
VDX_API void x_debug_stats(x_debug_state *dbg, x_debug_counts *counts, const char *data, u_int len);
VDX_API void x_debug_write_stats(x_debug_state *dbg);
VDX_API void x_debug_close(x_debug_state *dbg, XDR *rec, int remove);
VDX_API int x_noabortconn(void);

VDX_END_DECLS

#endif
