/*
 * External data representation: the stream handle every encoder and decoder
 * is written against, its operation table, memory and counting streams, the
 * standard filters (under the __zent_ prefix), the library's own filters for
 * 64-bit values, unique identifiers and digests, and the tuned copy routine.
 *
 * Wire forms are RFC 4506: big-endian 32-bit units, padding to multiples of 4.
 */
#ifndef VDX_RPC_XDR_H
#define VDX_RPC_XDR_H

#include <stddef.h>
#include <stdint.h>
#include <arpa/inet.h>
#include <sys/types.h>
#include <time.h>

#include "util/sha.h"
#include "util/vdx_api.h"
#include "util/ztui.h"
#include "util/ztypes.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

VDX_BEGIN_DECLS

typedef int bool_t;
typedef int enum_t;
/* Network longs: one 32-bit word on the wire and in memory. */
typedef int32_t nlong_t;
typedef uint32_t nulong_t;

/* Direction of a stream; any other value makes every filter fail. */
enum xdr_op { XDR_ENCODE = 0, XDR_DECODE = 1, XDR_FREE = 2 };

#define BYTES_PER_XDR_UNIT 4
/* Rounds a byte count up to whole XDR units, in size_t. */
#define RNDUP(x) ((((size_t)(x)) + BYTES_PER_XDR_UNIT - 1) & ~(size_t)(BYTES_PER_XDR_UNIT - 1))

/* Largest maximum a caller can give: "no bound". */
#define XDR_NOBOUND (~0u)

typedef struct XDR XDR;

/* One constant table per stream kind; eight slots, in this order. */
struct xdr_ops {
    /* A 32-bit word from the stream, converted to host order. */
    bool_t (*x_getlong)(XDR *xdrs, int32_t *lp);
    /* A 32-bit host word onto the stream in wire order. */
    bool_t (*x_putlong)(XDR *xdrs, const int32_t *lp);
    /* Exactly len bytes; byte operations never convert. */
    bool_t (*x_getbytes)(XDR *xdrs, char *addr, u_int len);
    bool_t (*x_putbytes)(XDR *xdrs, const char *addr, u_int len);
    /* Position, or all ones when the kind cannot tell. */
    u_int (*x_getpos)(XDR *xdrs);
    bool_t (*x_setpos)(XDR *xdrs, u_int pos);
    /* len contiguous bytes inside the stream's buffer, or null. */
    int32_t *(*x_inline)(XDR *xdrs, int len);
    void (*x_destroy)(XDR *xdrs);
};

/* The stream handle: a plain record owned by its creator. */
struct XDR {
    enum xdr_op x_op;            /* direction */
    const struct xdr_ops *x_ops; /* the kind's operations */
    char *x_public;              /* left to the stream's user */
    char *x_private;             /* the kind's state (memory: current position) */
    char *x_base;                /* the kind's (memory: buffer start; record: freed by destroy) */
    long x_handy;                /* the kind's (memory: bytes left, may go negative) */
};

/* A filter: the handle first, then the object; true on success. */
typedef bool_t (*xdrproc_t)(XDR *, void *);

/* One arm of a discriminated union; the table ends with a null proc. */
struct xdr_discrim {
    int value;
    xdrproc_t proc;
};

/* A counted opaque object of at most MAX_NETOBJ_SZ bytes. */
#define MAX_NETOBJ_SZ 1024
struct netobj {
    u_int n_len;
    char *n_bytes;
};
typedef struct netobj netobj;

#define XDR_GETLONG(xdrs, lp) (*(xdrs)->x_ops->x_getlong)(xdrs, lp)
#define XDR_PUTLONG(xdrs, lp) (*(xdrs)->x_ops->x_putlong)(xdrs, lp)
#define XDR_GETBYTES(xdrs, a, n) (*(xdrs)->x_ops->x_getbytes)(xdrs, a, n)
#define XDR_PUTBYTES(xdrs, a, n) (*(xdrs)->x_ops->x_putbytes)(xdrs, a, n)
#define XDR_GETPOS(xdrs) (*(xdrs)->x_ops->x_getpos)(xdrs)
#define XDR_SETPOS(xdrs, p) (*(xdrs)->x_ops->x_setpos)(xdrs, p)
#define XDR_INLINE(xdrs, n) (*(xdrs)->x_ops->x_inline)(xdrs, n)
#define XDR_DESTROY(xdrs)                                                                          \
    do {                                                                                           \
        if ((xdrs)->x_ops && (xdrs)->x_ops->x_destroy)                                             \
            (*(xdrs)->x_ops->x_destroy)(xdrs);                                                     \
    } while (0)

/* Access to inline buffers (aligned 32-bit words, wire order). */
#define IXDR_GET_INT32(buf) ((int32_t)ntohl((uint32_t) * (buf)++))
#define IXDR_PUT_INT32(buf, v) (*(buf)++ = (int32_t)htonl((uint32_t)(v)))
#define IXDR_GET_U_INT32(buf) ((uint32_t)IXDR_GET_INT32(buf))
#define IXDR_PUT_U_INT32(buf, v) IXDR_PUT_INT32((buf), (v))
#define IXDR_GET_LONG(buf) ((long)IXDR_GET_INT32(buf))
#define IXDR_PUT_LONG(buf, v) IXDR_PUT_INT32((buf), (v))
#define IXDR_GET_U_LONG(buf) ((u_long)IXDR_GET_U_INT32(buf))
#define IXDR_PUT_U_LONG(buf, v) IXDR_PUT_INT32((buf), (v))
#define IXDR_GET_BOOL(buf) ((bool_t)IXDR_GET_LONG(buf))
#define IXDR_GET_ENUM(buf, t) ((t)IXDR_GET_LONG(buf))
#define IXDR_PUT_BOOL(buf, v) IXDR_PUT_INT32((buf), (v))
#define IXDR_PUT_ENUM(buf, v) IXDR_PUT_INT32((buf), (v))

/* The shared free-direction handle. */
VDX_API extern XDR __xdr;

/* Stream kinds of this file. */
VDX_API void __zent_xdrmem_create(XDR *xdrs, char *addr, u_int size, enum xdr_op op);
/* Encode-only: puts write nothing and add their size to *counter. */
VDX_API void xdrcount_create(XDR *xdrs, zt_uint64_t *counter);

/* Standard filters. */
VDX_API bool_t __zent_xdr_void(XDR *xdrs, void *unused);
VDX_API bool_t __zent_xdr_int(XDR *xdrs, int *ip);
VDX_API bool_t __zent_xdr_u_int(XDR *xdrs, u_int *up);
VDX_API bool_t __zent_xdr_long(XDR *xdrs, long *lp);
VDX_API bool_t __zent_xdr_u_long(XDR *xdrs, u_long *ulp);
VDX_API bool_t __zent_xdr_nlong_t(XDR *xdrs, nlong_t *lp);
VDX_API bool_t __zent_xdr_nulong_t(XDR *xdrs, nulong_t *ulp);
VDX_API bool_t __zent_xdr_time_t(XDR *xdrs, time_t *tp);
VDX_API bool_t __zent_xdr_enum(XDR *xdrs, enum_t *ep);
VDX_API bool_t __zent_xdr_short(XDR *xdrs, short *sp);
VDX_API bool_t __zent_xdr_u_short(XDR *xdrs, u_short *usp);
VDX_API bool_t __zent_xdr_char(XDR *xdrs, char *cp);
VDX_API bool_t __zent_xdr_u_char(XDR *xdrs, u_char *ucp);
VDX_API bool_t __zent_xdr_bool(XDR *xdrs, bool_t *bp);
VDX_API bool_t __zent_xdr_float(XDR *xdrs, float *fp);
VDX_API bool_t __zent_xdr_double(XDR *xdrs, double *dp);
VDX_API bool_t __zent_xdr_opaque(XDR *xdrs, char *cp, u_int cnt);
VDX_API bool_t __zent_xdr_bytes(XDR *xdrs, char **cpp, u_int *sizep, u_int maxsize);
VDX_API bool_t __zent_xdr_string(XDR *xdrs, char **cpp, u_int maxsize);
VDX_API bool_t __zent_xdr_wrapstring(XDR *xdrs, char **cpp);
VDX_API bool_t __zent_xdr_netobj(XDR *xdrs, struct netobj *np);
VDX_API bool_t __zent_xdr_array(XDR *xdrs, char **addrp, u_int *sizep, u_int maxsize, u_int elsize,
                                xdrproc_t elproc);
VDX_API bool_t __zent_xdr_vector(XDR *xdrs, char *basep, u_int nelem, u_int elemsize,
                                 xdrproc_t xdr_elem);
VDX_API bool_t __zent_xdr_union(XDR *xdrs, enum_t *dscmp, char *unp,
                                const struct xdr_discrim *choices, xdrproc_t dfault);
VDX_API bool_t __zent_xdr_reference(XDR *xdrs, char **pp, u_int size, xdrproc_t proc);
VDX_API bool_t __zent_xdr_pointer(XDR *xdrs, char **objpp, u_int objsize, xdrproc_t xdr_obj);

/* The library's own filters: 64-bit values as two words, the high word first;
   a unique identifier as its type word and 16 bytes; a digest as 20 bytes. */
VDX_API bool_t xdr_zt_uint64_t(XDR *xdrs, zt_uint64_t *p);
VDX_API bool_t xdr_zt_time64_t(XDR *xdrs, zt_time64_t *p);
VDX_API bool_t xdr_zt_off64_t(XDR *xdrs, zt_off64_t *p);
VDX_API bool_t xdr_ztui_t(XDR *xdrs, ztui_t *id);
VDX_API bool_t xdr_sha_digest(XDR *xdrs, sha_digest digest);

/* Release what a decode allocated (and, for _pointer, the object itself). */
VDX_API void __zent_xdr_free(xdrproc_t proc, void *objp);
VDX_API void __zent_xdr_free_pointer(xdrproc_t proc, void *objp);

/* Copies len bytes; source first. Overlapping areas are not supported. */
VDX_API void xdrcopy(const void *src, void *dst, size_t len);
/* Decides once per process whether xdrcopy may use 64-bit moves. */
VDX_API void calibrate_xdrcopy(int probe);

/*
 * Calls a filter through the generic filter type. Filters are declared with
 * their real object types and reach the generic callers through casts.
 */
#if defined(__clang__)
__attribute__((no_sanitize("function")))
#endif
static inline bool_t
xdr_call(xdrproc_t proc, XDR *xdrs, void *objp) {
    return (*proc)(xdrs, objp);
}

VDX_END_DECLS

#endif
