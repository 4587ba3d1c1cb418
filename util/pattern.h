/* Shell-style file-name patterns and ed-style regular expressions. */
#ifndef VDX_UTIL_PATTERN_H
#define VDX_UTIL_PATTERN_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* 1 when name matches pattern, 0 when not, -1 for a null argument or a
 * pattern with an unclosed quote or class. */
VDX_API int fmatch(const char *pattern, const char *name);

/* Compiles an ed-style expression into a new program (freed by regex_done);
 * null for a null or empty pattern or an error (recorded as the current
 * error). */
VDX_API char *regex_cmp(const char *pattern);
/* Where in text the first match starts, or null. */
VDX_API char *regex_exec(const char *program, const char *text);
VDX_API void regex_done(char *program);

VDX_END_DECLS

#endif
