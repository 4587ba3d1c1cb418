/*
 * The resource text format of resource files: one attribute a line (name,
 * ":", values separated by ",", ";"), then the identifier line; a resource
 * ends at a line break that follows neither "," nor ";". The writer quotes
 * what the reader would otherwise change, so that what is written reads back
 * the same.
 */
#ifndef VDX_RESDB_RESTEXT_H
#define VDX_RESDB_RESTEXT_H

#include <stdio.h>

#include "resdb/attr.h"
#include "resdb/resource.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* The name of the identifier line, compared without case. */
#define RES_ID_NAME "resource identifier"

VDX_BEGIN_DECLS

/* Writes one resource: 0, or -1 when res is null or a write fails. */
VDX_API int res_store(FILE *stream, const resource *res);
/* The written form of one value, in the thread's shared text buffer (valid
 * until the next val_str or resid_string of this thread). */
VDX_API char *val_str(const char *text, int quote);

/* One resource from lines of at most size - 1 bytes read into line; res is
 * cleared first and keeps what was parsed when an error is returned. */
VDX_API errinfo *res_parsefp(FILE *stream, char *line, int size, int *lineno, int *col,
                             resource *res);
/* The same over a text in memory; *text advances past what was read. */
VDX_API errinfo *res_parsebuf(const char **text, int *lineno, int *col, resource *res);
/* Every resource with attributes, in order; on an error the list is freed. */
VDX_API errinfo *reslist_parsefp(FILE *stream, char *line, int size, int *lineno, int *col,
                                 reslist **list);
VDX_API errinfo *reslist_parsebuf(const char **text, int *lineno, int *col, reslist **list);
/* One resource's attributes; an error is printed to standard error. 0 when
 * a resource was read, -1 on an error or at the end of the input. */
VDX_API int res_parse(FILE *stream, attrlist *attrs);
VDX_API int res_parseline(const char *text, attrlist *attrs);
/* Records with an error are skipped up to the next blank line; -1 when any
 * was, else 0. The good resources are always returned. */
VDX_API int reslist_parsefp_noerr(FILE *stream, char *line, int size, reslist **list);
/* Appends a comment naming the error and its line to the file being read;
 * sets *lineno to 0. 0, or -1 when the comment could not be written. */
VDX_API int resfp_markerror(FILE *stream, int *lineno, int col, const errinfo *err);

VDX_END_DECLS

#endif
