/*
 * Values, attributes and the generic singly linked list behind them.
 *
 * A value and an attribute are each one allocation: the text (the name) lives
 * inline after the links. Attribute lists built by the operations here are
 * kept sorted by name under strcasecmp order, without two names that compare
 * equal; every look-up by name ignores case. Builders never fail (xmalloc);
 * the XDR decoders use the plain allocator and report failure.
 */
#ifndef VDX_RESDB_ATTR_H
#define VDX_RESDB_ATTR_H

#include <stddef.h>
#include <stdio.h>

#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* Any record whose first field is the link to the next one. */
typedef struct list {
    struct list *l_next;
} list;

/* One value: the link, then the text and its terminator. */
typedef struct val {
    struct val *v_next;
    char v_text[];
} val;
typedef val *vallist;

/* One attribute: the link, its values (null: none), then the name. */
typedef struct attr {
    struct attr *a_next;
    vallist a_values;
    char a_name[];
} attr;
typedef attr *attrlist;

/* Longest legal name; the wire form carries one more character. */
#define ATTR_NAME_MAX 63
#define ATTR_WIRE_NAME_MAX 64
/* Size of the block an attribute list is decoded into when the caller, or an
 * optional-pointer filter, supplies the first node. */
#define ATTR_FIRST_SIZE (offsetof(attr, a_name) + ATTR_WIRE_NAME_MAX + 1)

/* Three-way comparison of two list elements. */
typedef int (*list_cmp_t)(const void *a, const void *b);
typedef void *(*list_dup_t)(const void *elem);
typedef void (*list_free_t)(void *elem);
typedef void (*list_print_t)(FILE *stream, const void *elem);

VDX_BEGIN_DECLS

/* Generic lists; head arguments are the variables holding the first element.
 * The sorted operations expect lists sorted by the same comparison. */
VDX_API void *list_addelem(void *elem, void *head, void *found, list_cmp_t cmp);
VDX_API void list_addlist(void *from, void *into, void *replaced, list_cmp_t cmp);
VDX_API void list_remove(void *keys, void *list, void *removed, list_cmp_t cmp);
VDX_API void list_intersect(void *keys, void *list, void *removed, list_cmp_t cmp);
VDX_API int list_cmp(const void *a, const void *b, list_cmp_t cmp);
VDX_API int list_subset(const void *a, const void *b, list_cmp_t cmp);
VDX_API void *list_dup(const void *list, list_dup_t dup);
VDX_API void *list_free(void *list, list_free_t release);
VDX_API void list_print(FILE *stream, const void *list, list_print_t print);
VDX_API void list_append(void *head, void *list);

/* Comparisons. */
VDX_API int attr_name_cmp(const void *a, const void *b);
VDX_API int attr_cmp(const void *a, const void *b);
VDX_API int val_cmp_nocase(const void *a, const void *b);
VDX_API int val_cmp_exact(const void *a, const void *b);
VDX_API int val_cmp_i18n(const void *a, const void *b);

/* Values. */
VDX_API val *val_new(const char *text);
VDX_API val *val_new_nosp(const char *text);
VDX_API val *val_dup(const val *v);
VDX_API void val_free(val *v);
VDX_API val *val_update(vallist *slot, const char *text);
VDX_API void val_print(FILE *stream, const val *v);
VDX_API val *vallist_add(vallist *list, const char *text);
/* The texts up to a null, in argument order. */
VDX_API vallist vallist_build(const char *text, ...);
VDX_API int vallist_addsort(vallist *list, const char *text);
VDX_API int vallist_addsort_exact(vallist *list, const char *text);
VDX_API int i18n_vallist_addsort(vallist *list, const char *text);
VDX_API int vallist_addsort_flexcmp(vallist *list, const char *text, list_cmp_t cmp);
VDX_API val *vallist_find(vallist list, const char *text);
VDX_API val *vallist_find_exact(vallist list, const char *text);
/* 1 when a value was unlinked and freed. */
VDX_API int vallist_remove(vallist *list, const char *text);
VDX_API vallist vallist_dup(vallist list);
VDX_API vallist vallist_free(vallist list);
VDX_API int vallist_cmp(vallist a, vallist b);
VDX_API int vallist_cmp_exact(vallist a, vallist b);
VDX_API int vallist_match(vallist wanted, vallist have);
VDX_API int vallist_patmatch(vallist patterns, vallist values);
VDX_API void vallist_print(FILE *stream, vallist list);

/* Attributes and attribute lists. */
VDX_API attr *attr_new(const char *name, const char *value);
VDX_API attr *attr_dup(const attr *a);
VDX_API void attr_elem_free(attr *a);
VDX_API int attr_hasval(const attr *a, const char *text);
VDX_API attr *attrlist_find(attrlist list, const char *name);
VDX_API int attrlist_hasattr(attrlist list, const char *name, const char *text);
VDX_API char *attrlist_type(attrlist list);
VDX_API attrlist *attrlist_add(attrlist *list, const char *name, const char *value);
VDX_API attrlist *attrlist_set(attrlist *list, const char *name, const char *value);
VDX_API attr *attrlist_setlist(attrlist *list, const char *name, vallist values);
VDX_API attr *attrlist_addlist(attrlist *list, const char *name, vallist values);
VDX_API attrlist *attrlist_default(attrlist *list, const char *name, const char *value);
/* name, values..., null, name, values..., null, null */
VDX_API attrlist attrlist_build(const char *name, ...);
VDX_API attrlist attrlist_dup(attrlist list);
VDX_API attrlist attrlist_free(attrlist list);
VDX_API int attrlist_equal(attrlist a, attrlist b);
VDX_API int attrlist_subset(attrlist a, attrlist b);
VDX_API void attrlist_merge(attrlist *src, attrlist *dst);
VDX_API void attrlist_remove(attrlist *names, attrlist *list);
VDX_API void attrlist_intersect(attrlist *names, attrlist *list);
/* Names in order (a list of texts) move to the front in that order. */
VDX_API attrlist attrlist_order(vallist order, attrlist *list);
VDX_API int attrlist_match(attrlist query, attrlist res);
VDX_API int query_match(attrlist query, attrlist res);
VDX_API errinfo *attrlist_legal(attrlist list);

/* Wire forms. xdr_vallist codes the list in *list (no presence flag; the
 * encoder needs a non-empty list; the decoder starts from an empty one; the
 * free direction frees it all). xdr_attrlist codes the list starting at the
 * caller's first node, a block of ATTR_FIRST_SIZE bytes when decoding; the
 * free direction frees everything but that node and clears its links. The _p
 * forms add a presence flag; xdr_attrlist_p allocates and frees the first
 * node itself. */
VDX_API bool_t xdr_vallist(XDR *xdrs, vallist *list);
VDX_API bool_t xdr_vallist_p(XDR *xdrs, vallist *list);
VDX_API bool_t xdr_attrlist(XDR *xdrs, attr *first);
VDX_API bool_t xdr_attrlist_p(XDR *xdrs, attrlist *list);
/* Older generated forms kept for the wire definition. */
VDX_API bool_t bogus_xdr_vallist(XDR *xdrs, val *v);
VDX_API bool_t bogus_xdr_vallist_p(XDR *xdrs, vallist *list);
VDX_API bool_t bogus_xdr_attrlist(XDR *xdrs, attr *a);

VDX_END_DECLS

/* Internal: the next 32-bit word of a decoding stream without consuming it;
 * false when the stream cannot look ahead. */
bool_t xdr_peek_length(XDR *xdrs, u_int *length);

#endif
