/* Backup levels: codes and their names. */
#ifndef VDX_CLIENT_LEVELS_H
#define VDX_CLIENT_LEVELS_H

#include "util/vdx_api.h"

#define LEVEL_FULL 0
#define LEVEL_INCR 10
#define LEVEL_CONSOLIDATE 11
#define LEVEL_SKIP (-1)
#define LEVEL_NONE (-2)
#define LEVEL_MIGRATION (-3)
#define LEVEL_DIFF (-4)
#define LEVEL_XLOG (-5)

VDX_BEGIN_DECLS

/* 0..9 by number; any other negative code is "full", above 11 "incr". */
VDX_API const char *leveltoname(int code);
/* Case-insensitive; a word may be cut short ("c", "Con"); -2 for anything
 * else and for null. */
VDX_API int nametolevel(const char *text);

VDX_END_DECLS

#endif
