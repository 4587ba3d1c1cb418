/*
 * Resources, resource lists and resource identifiers.
 *
 * An identifier is a 32-byte key that names a resource for good and a
 * sequence number that counts its versions (0: not stored yet). Keys made
 * here are {counter, process id, time of the first key, host address} in
 * big-endian order followed by zeros; keys from elsewhere are opaque.
 */
#ifndef VDX_RESDB_RESOURCE_H
#define VDX_RESDB_RESOURCE_H

#include <stdint.h>
#include <stdio.h>

#include "resdb/attr.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

#define RESID_KEYSIZE 32

/* 36 bytes, field by field the same on the wire. */
typedef struct resid {
    unsigned char rid_key[RESID_KEYSIZE];
    uint32_t rid_seq;
} resid;

typedef struct resource {
    attrlist res_attrs; /* null: no attributes */
    resid res_id;
} resource;

/* A resource with a link in front. */
typedef struct reslist {
    struct reslist *rl_next;
    resource rl_res;
} reslist;

typedef struct residlist {
    struct residlist *ril_next;
    resid ril_id;
} residlist;

/* Room resid_string needs: 32 numbers of up to 3 digits with separators,
 * the sequence number in parentheses and the terminator. */
#define RESID_STRSIZE 144

VDX_BEGIN_DECLS

VDX_API resource *res_new(const resid *id, attrlist attrs);
VDX_API resource *res_dup(const resource *res);
VDX_API void res_dup2(const resource *src, resource *dst);
VDX_API void res_free(resource *res);
VDX_API reslist *reslist_new(const resid *id, attrlist attrs);
VDX_API reslist *reslist_dup(const reslist *lst);
VDX_API reslist *reslist_free(reslist *lst);
VDX_API reslist *reslist_find(reslist *lst, const void *key);
/* Display of the attributes (aligned and wrapped) and the identifier. */
VDX_API void res_print(FILE *stream, const resource *res);
VDX_API void reslist_print(FILE *stream, const reslist *lst);

VDX_API void resid_set(resid *id);
VDX_API residlist *resid_new(const resid *id);
VDX_API residlist *resid_dup(const residlist *node);
VDX_API void resid_free(residlist *node);
VDX_API int resnum_cmp(const void *a, const void *b);
VDX_API int resid_cmp(const resid *a, const resid *b);
/* Keys of two identifier-list nodes; a list comparison. */
VDX_API int resid_cmpnum(const void *a, const void *b);
VDX_API char *resid_string(const resid *id);
VDX_API const char *string_resid(const char *text, resid *id);
VDX_API void resid_print(FILE *stream, const residlist *node);
VDX_API void residlist_print(FILE *stream, const residlist *lst);
VDX_API residlist *residlist_free(residlist *lst);
VDX_API residlist *residlist_dup(const residlist *lst);
VDX_API void residlist_add(residlist **lst, const void *key, uint32_t seq);
VDX_API void residlist_merge(residlist **src, residlist **dst);
VDX_API void residlist_intersect(residlist **keys, residlist **lst);

/* Wire forms. The list forms code the list starting at the caller's first
 * node; decoded nodes after it are allocated zeroed and the free direction
 * frees them, leaving the first node to its owner. */
VDX_API bool_t xdr_resid(XDR *xdrs, resid *id);
VDX_API bool_t xdr_residlist(XDR *xdrs, residlist *first);
VDX_API bool_t xdr_resource(XDR *xdrs, resource *res);
VDX_API bool_t xdr_reslist(XDR *xdrs, reslist *first);

VDX_END_DECLS

#endif
