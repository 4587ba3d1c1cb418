/* Creating a directory with its missing parents, closing and reopening the
 * standard descriptors of a new child process, and the file systems of this
 * host that a backup of "all" covers. */
#ifndef VDX_CLIENT_MKDIRS_H
#define VDX_CLIENT_MKDIRS_H

#include <stdint.h>
#include <sys/types.h>

#include "resdb/attr.h"
#include "util/vdx_api.h"

/* A descriptor mask: 1024 bits in 32 words, bit n % 32 of word n / 32
 * standing for descriptor n. */
#define VDX_FDMASK_WORDS 32
#define VDX_FDMASK_BITS (VDX_FDMASK_WORDS * 32)

VDX_BEGIN_DECLS

/* 1 when path (UTF-8; null or "" count as present) is, or has been made, a
 * directory; missing parents are made with the same mode.  0 with errno set
 * otherwise (ENOTDIR for an existing non-directory, ENOMEM, or the error of
 * the mkdir that failed); errno is 0 after the directories were made. */
VDX_API int mkdirpath(const char *path, mode_t mode);

/* Closes every descriptor whose bit in mask is clear, and every descriptor
 * from 1024 up; a null mask closes all of them. */
VDX_API void close_most(const uint32_t *mask);
/* Closes every descriptor but 0, 1, 2 and keep (negative: none). */
VDX_API void closenstdfiles(int keep);
/* Opens "/dev/null" on whichever of 0, 1 and 2 is closed. */
VDX_API void openstdfiles(void);

/* The mount points, in file-system-table order and without repeats, of the
 * entries of getfstab(error_out) that a backup covers; null when none. */
VDX_API vallist local_saveset_list(int *error_out);

VDX_END_DECLS

#ifdef __cplusplus
/* Tests replace the mkdir of mkdirpath (null restores utf8_mkdir). */
void mkdirs_set_mkdir_hook(int (*fn)(const char *path, mode_t mode));
#endif

#endif
