/* Splitting text into words, and joining words into a shell command line. */
#ifndef VDX_UTIL_TOKENIZE_H
#define VDX_UTIL_TOKENIZE_H

#include <stddef.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Splits text in place; *vector_out is a new null-terminated vector of
 * pointers into text (the caller frees the vector, not the words).
 * separators (may be null) end words and are skipped between them; quoting
 * turns on backslash escapes and quote words.  0, or 1 with the error set. */
VDX_API int tokenize(char *text, int *count_out, char ***vector_out, const char *separators,
                     int quoting);

/* Joins a null-terminated argument vector into one "/bin/sh -c" command line
 * in which the shell sees exactly these words.  With a null buffer the text
 * is a new allocation (free).  Null for an empty vector or when the result
 * does not fit in size bytes. */
VDX_API char *command_string(char *const *arguments, int quoting, char *buffer, size_t size);

VDX_END_DECLS

#endif
