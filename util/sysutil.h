/* Small system utilities: file locks, temporary files, the terminal, a
 * test-and-set byte, user names, numeric settings, searching and sorting. */
#ifndef VDX_UTIL_SYSUTIL_H
#define VDX_UTIL_SYSUTIL_H

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Exclusive lockf lock from the current offset to the end of the file
 * (F_TLOCK when nowait, else F_LOCK, repeated while interrupted); returns
 * the lockf result. */
VDX_API int lockex(int fd, int nowait);
/* Releases it; returns fd. */
VDX_API int unlockex(int fd);

/* The library's mkstemp (random hexadecimal suffix for the trailing X
 * characters, at most 6; O_EXCL; mode 0600).  It is exported as "mkstemp",
 * with glibc's signature; since <stdlib.h> renames mkstemp to mkstemp64
 * under _FILE_OFFSET_BITS=64, the library answers to that name too, and code
 * may call it as vdx_mkstemp to make the choice explicit. */
VDX_API int vdx_mkstemp(char *template_) __asm__("mkstemp");

/* Opens "/dev/tty" for reading and for writing once, keeping both streams;
 * stores them (null when they cannot be opened). */
VDX_API void open_console(FILE **in_out, FILE **out_out);
VDX_API void close_console(void);

/* Atomically sets the byte to 0xFF and returns its previous value (0 means
 * the lock was free). */
VDX_API int tas(volatile unsigned char *byte);

VDX_API const char *getadminname(void);
/* The name of the real (effective) user id, "nobody" when it has none,
 * always terminated within length bytes; returns buffer. */
VDX_API char *getusername(char *buffer, int length);
VDX_API char *geteusername(char *buffer, int length);

/* A numeric setting "NAME=expr,min:max": the variable NAME (or the default
 * expression) gives "%n" (current x n / 100), "<n", ">n", "D" (current),
 * "=n" or a number; the result is clamped to [min, max] (default 0 and
 * 0xFFFFFFFF, "*" meaning not given). */
VDX_API unsigned long getenv_ulong(const char *spec, unsigned long current);

typedef int (*zt_compare_fn)(const void *key, const void *element);

/* Binary search of a sorted array: the matching element or null. */
VDX_API void *local_bsearch(const void *key, const void *base, size_t count, size_t size,
                            zt_compare_fn compare);
/* The index of a matching element, else of the greatest element below the
 * key, else 0. */
VDX_API size_t local_bsearch_i(const void *key, const void *base, size_t count, size_t size,
                               zt_compare_fn compare);
/* qsort; nothing for a null array or fewer than two elements. */
VDX_API void ztqsort(void *items, size_t count, size_t size, zt_compare_fn compare);

VDX_END_DECLS

#endif
