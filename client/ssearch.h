/* Sorted arrays of ids and times: comparison callbacks, membership tests by
 * binary search, and a search that finds the first of several equal
 * elements. */
#ifndef VDX_CLIENT_SSEARCH_H
#define VDX_CLIENT_SSEARCH_H

#include <stddef.h>
#include <stdint.h>

#include "util/sysutil.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

VDX_BEGIN_DECLS

/* -1, 0 or 1 comparing two unsigned 32-bit values (ids, 32-bit times). */
VDX_API int comp_u_long(const void *a, const void *b);
VDX_API int comp_u_time(const void *a, const void *b);
/* -1, 0 or 1 comparing two signed 64-bit times. */
VDX_API int comp_zt_time(const void *a, const void *b);

/* Non-zero when the value occurs in the ascending array of count elements. */
VDX_API int is_arraymem(uint32_t value, const uint32_t *array, int count);
VDX_API int is_in_time_array(uint32_t time, const uint32_t *array, int count);
VDX_API int is_in_zt_time_array(zt_time64_t time, const zt_time64_t *array, int count);

/* The first element, in array order, that compares equal to the key (the
 * array sorted by compare); null when none does. */
VDX_API void *bfsearch(const void *key, const void *base, size_t count, size_t size,
                       zt_compare_fn compare);

VDX_END_DECLS

#endif
