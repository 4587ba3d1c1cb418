/*
 * Attributes shown to people: the name right-aligned in 28 columns, ": ",
 * the values in their written form separated by ", ", then ";". Widths are
 * terminal columns (wide characters count two).
 */
#ifndef VDX_RESDB_ATTRPRINT_H
#define VDX_RESDB_ATTRPRINT_H

#include <stddef.h>
#include <stdio.h>

#include "resdb/attr.h"
#include "util/vdx_api.h"

/* Column the names are right-aligned in, and the indent of later lines. */
#define ATTR_PRINT_NAMEWIDTH 28
#define ATTR_PRINT_INDENT 30

VDX_BEGIN_DECLS

/* Formats a into buf (size bytes, always terminated when size > 0) for a
 * display of width columns. Returns the characters the whole text needs;
 * with measure non-zero nothing is written. */
VDX_API int attr_sprintf(char *buf, size_t size, int width, const attr *a, int quote, int measure);
VDX_API void attr_print(FILE *stream, const attr *a);
VDX_API void attrlist_print(FILE *stream, attrlist list);
VDX_API void attrlist_print_stderr(attrlist list);
/* A new text (the caller frees it) with backslash-newline continuations so
 * that no line exceeds width - 3 columns. */
VDX_API char *attr_fold_value(const char *text, int width);
/* Display texts of the protocol's standard names and values; any other text
 * is returned as it is. */
VDX_API const char *i18n_rapattr(const char *name);
VDX_API const char *i18n_rapval(const char *value);

VDX_END_DECLS

#endif
