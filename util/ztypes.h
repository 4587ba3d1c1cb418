/* The system's 64-bit types, its status records and the text forms of
 * 64-bit integers. */
#ifndef VDX_UTIL_ZTYPES_H
#define VDX_UTIL_ZTYPES_H

#include "util/vdx_api.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

typedef uint64_t zt_uint64_t; /* unsigned 64-bit */
typedef int64_t zt_int64_t;   /* signed 64-bit */
typedef int64_t zt_off64_t;   /* signed 64-bit offset or size */
typedef int64_t zt_time64_t;  /* seconds since 1970 */

/* The time that means "forever". */
#define ZT_TIME_FOREVER ((zt_time64_t)0x7FFFFFFF)

/* Size of the caller buffer of zt_uint64str_buf and zt_int64str_buf. */
#define ZT_INT64STR_SIZE 65

/* The system's status record followed by the 64-bit inode number, size and
 * block count. */
typedef struct zt_stat {
    struct stat st;
    zt_uint64_t st_ino64;
    zt_off64_t st_size64;
    zt_off64_t st_blocks64;
} zt_stat_t;

/* File-system figures, all unsigned 64-bit. */
typedef struct zt_statvfs {
    zt_uint64_t f_bsize;  /* block size */
    zt_uint64_t f_blocks; /* total blocks */
    zt_uint64_t f_bfree;  /* free blocks */
    zt_uint64_t f_bavail; /* blocks available to unprivileged users */
    zt_uint64_t f_files;  /* total file nodes */
    zt_uint64_t f_ffree;  /* free file nodes */
} zt_statvfs_t;

VDX_BEGIN_DECLS

/* Decimal, signed decimal and lower-case hexadecimal text in the next of a
 * ring of 20 buffers. */
VDX_API char *zt_uint64str(zt_uint64_t value);
VDX_API char *zt_int64str(zt_int64_t value);
VDX_API char *zt_uint64xstr(zt_uint64_t value);
/* The same into a caller buffer of at least ZT_INT64STR_SIZE bytes; the text
 * is right-aligned and the result points at its first character (null for a
 * null buffer). */
VDX_API char *zt_uint64str_buf(char *buffer, zt_uint64_t value);
VDX_API char *zt_int64str_buf(char *buffer, zt_int64_t value);

/* strtoull/strtoll-like parsers; the error (0, EINVAL or ERANGE) goes
 * through error_out when non-null. */
VDX_API zt_uint64_t zt_strtoui64(const char *text, char **end_out, int base, int *error_out);
VDX_API zt_int64_t zt_strtoi64(const char *text, char **end_out, int base, int *error_out);

VDX_END_DECLS

#endif
