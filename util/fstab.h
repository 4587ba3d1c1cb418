/* The local file systems that a backup covers: the file-system table's
 * entries that are mounted, with the kernel's mount list deciding the mount
 * point. */
#ifndef VDX_UTIL_FSTAB_H
#define VDX_UTIL_FSTAB_H

#include <mntent.h>
#include <stdio.h>
#include <sys/statvfs.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

typedef struct zt_fsent {
    struct zt_fsent *fs_next;
    /* special device, mount point, type and options (never null; "" when
     * the table has none), all owned by the entry */
    struct mntent fs_mnt;
    char *fs_mnttime;   /* mount time text; "" where the system keeps none */
    char *fs_tabmountp; /* the table's own mount point when the mount list
                           gave another one, else null */
} zt_fsent_t;

/* The cached list, built on the first call; null with *error_out 20 when the
 * file-system table cannot be opened, 21 when the mount list cannot (0
 * otherwise, an empty list included). */
VDX_API zt_fsent_t *getfstab(int *error_out);
VDX_API void donefstab(void);
/* 0 for the options "ignore" or "nobackups" and for types never backed up
 * (remote, virtual, memory-backed); else 1. */
VDX_API int is_local_saveset(const zt_fsent_t *entry);

/* The library's setmntent/endmntent (glibc's signatures): a UTF-8 path. */
VDX_API FILE *setmntent(const char *path, const char *mode) __THROW;
VDX_API int endmntent(FILE *stream) __THROW;

/* statvfs/fstatvfs with the block size replaced by the fragment size. */
VDX_API int lcstatfs(const char *path, struct statvfs *info);
VDX_API int lcfstatfs(int fd, struct statvfs *info);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {

/* Tests point the tables elsewhere (null restores "/etc/fstab" and
 * "/proc/self/mounts"); the cached list is dropped. */
void fstab_set_paths(const char *fstab_path, const char *mounts_path);
/* The types never backed up, null-terminated ("fuse." stands for its
 * prefix). */
extern const char *const fstab_skip_types[];

} // namespace vdx::util
#endif

#endif
