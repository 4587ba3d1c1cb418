/*
 * Small helpers shared by the client modules: name lists (module names,
 * arguments, patterns), amounts of data for messages and settings, the
 * textual canonical form of a path, the search for a helper program next to
 * the running one, and a reader of counted byte strings that lends the
 * stream's own buffer when it can.
 */
#ifndef VDX_CLIENT_NAMES_H
#define VDX_CLIENT_NAMES_H

#include <stdint.h>

#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

VDX_BEGIN_DECLS

/* A singly linked list of names; the empty list is a null pointer. */
typedef struct idasm {
    char *name;         /* owned copy */
    struct idasm *next; /* null after the last */
} idasm;

VDX_API idasm *idalloc(const char *name);
VDX_API idasm *iddup(const idasm *list);
VDX_API void idlistfree(idasm *list);
VDX_API int ideq(const idasm *a, const idasm *b);
VDX_API void idlistprint(const idasm *list);

/* Room for any text of vdx_amount and vdx_amount_bytes. */
#define VDX_AMOUNT_SIZE 32

/* Kilobytes as "999 KB", "1.9 MB", "10 MB", "10 GB" (units of 1000). */
VDX_API char *vdx_amount(uint32_t kilobytes, char *buffer);
/* Bytes: "999  B" below 1000, else the kilobytes of 1024 rounded up. */
VDX_API char *vdx_amount_bytes(zt_uint64_t bytes, char *buffer);
/* "10MB", "2.5G", "7k", "" ...: 1 with *kilobytes set, else 0. */
VDX_API int vdx_parse_amount(const char *text, uint32_t *kilobytes);

/* Textual canonical form of an absolute path (dst may be src); returns src. */
VDX_API char *canon(const char *src, char *dst);

/* The directory the program was started from, once execpath has asked. */
VDX_API extern char *Origin;
/* The path to run for a helper program: buffer when found, else name. */
VDX_API char *execpath(const char *name, char *buffer, uint32_t size);

/*
 * Decodes a counted byte string of at most *lenp bytes; *lenp becomes its
 * length. Returns a pointer into the stream's buffer when the stream can lend
 * it, else buffer (filled), or null on failure or when not decoding.
 */
VDX_API char *xdr_fastbytes(XDR *xdrs, char *buffer, u_int *lenp);

VDX_END_DECLS

#endif
