/* The file-operation table: the process-wide pointers through which the
 * save-stream modules reach the file system. All are null at start;
 * file_init fills them with the Unix operations, and every caller that finds
 * one null calls file_init first. Another file-system flavour is put in place
 * by filling them differently. */
#ifndef VDX_SAVESTREAM_FILEOPS_H
#define VDX_SAVESTREAM_FILEOPS_H

#include <dirent.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include "savestream/asmstate.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

VDX_BEGIN_DECLS

VDX_API extern int (*asm_stat_func)(const char *path, zt_stat_t *status);
VDX_API extern int (*asm_lstat_func)(const char *path, zt_stat_t *status);
VDX_API extern int (*asm_fstat_func)(int fd, zt_stat_t *status);
VDX_API extern int (*asm_access_func)(const char *path, int mode);
/* Directory handles are opaque to the modules. opendir and readdir return 1
 * when a handle / an entry came. */
VDX_API extern int (*asm_opendir_func)(const char *path, void **directory);
VDX_API extern int (*asm_closedir_func)(void *directory);
VDX_API extern int (*asm_readdir_func)(void *directory, struct dirent **entry);
VDX_API extern int (*asm_chdir_func)(const char *path);
VDX_API extern int (*asm_mkdir_func)(const char *path, mode_t mode);
VDX_API extern int (*asm_open_func)(const char *path, int flags, mode_t mode);
VDX_API extern int (*asm_close_func)(int fd);
VDX_API extern ssize_t (*asm_read_func)(asm_handle *handle, void *buffer, size_t length);
VDX_API extern ssize_t (*asm_write_func)(asm_handle *handle, const void *buffer, size_t length);
VDX_API extern zt_off64_t (*asm_lseek_func)(asm_handle *handle, zt_off64_t offset, int whence);
VDX_API extern int (*asm_link_func)(const char *oldpath, const char *newpath);
VDX_API extern int (*asm_unlink_func)(const char *path);
/* Refuses a directory (EISDIR, -1) as the status record describes it. */
VDX_API extern int (*asm_recover_unlink_func)(const char *path, zt_stat_t *status);
VDX_API extern int (*asm_chown_func)(const char *path, uid_t owner, gid_t group);
VDX_API extern ssize_t (*asm_readlink_func)(const char *path, char *buffer, size_t size);
VDX_API extern int (*asm_statfs_func)(const char *path, struct statvfs *info);
VDX_API extern int (*asm_mkdirpath_func)(const char *path, mode_t mode);
VDX_API extern char *(*asm_fullpath_func)(const char *path);
VDX_API extern int (*asm_conserve_fds_func)(void);
VDX_API extern int (*asm_skip_holes_func)(asm_handle *handle, char *buffer, size_t length,
                                          size_t *length_io);
VDX_API extern int (*asm_has_skip_holes_func)(void);
VDX_API extern int (*asm_has_reset_atime_func)(void);
VDX_API extern int (*asm_has_fileid_func)(void);
VDX_API extern zt_uint64_t (*asm_compute_quota_func)(zt_uint64_t amount);

VDX_API extern int (*dir_io_direntry_alloc_func)(void **entry);
VDX_API extern void (*dir_io_direntry_free_func)(void *entry);
VDX_API extern void (*dir_io_direntry_bzero_func)(void *entry);
VDX_API extern zt_uint64_t (*dir_io_direntry_get_fileno_func)(void *entry);
VDX_API extern char *(*dir_io_direntry_get_filename_func)(void *entry);
VDX_API extern int (*dir_io_direntry_get_stat_func)(void *entry, zt_stat_t *status);

VDX_API extern zt_stat_t *(*statattr_alloc_func)(void);
VDX_API extern void (*statattr_free_func)(zt_stat_t *status);
VDX_API extern void (*statattr_bzero_func)(zt_stat_t *status);
VDX_API extern void (*statattr_copy_func)(zt_stat_t *destination, const zt_stat_t *source);

VDX_API extern int (*stat_get_stisdir_func)(const zt_stat_t *status);
VDX_API extern int (*stat_get_stisreg_func)(const zt_stat_t *status);
VDX_API extern int (*stat_get_stisdjunc_func)(const zt_stat_t *status);
VDX_API extern int (*stat_get_stisreparse_func)(const zt_stat_t *status);
VDX_API extern zt_uint64_t (*stat_get_stdev_func)(const zt_stat_t *status);
VDX_API extern zt_uint64_t (*stat_get_stino_func)(const zt_stat_t *status);
VDX_API extern unsigned long (*stat_get_stmode_func)(const zt_stat_t *status);
VDX_API extern unsigned long (*stat_get_stnlink_func)(const zt_stat_t *status);
VDX_API extern zt_off64_t (*stat_get_stsize_func)(const zt_stat_t *status);
VDX_API extern zt_off64_t (*stat_get_stblocks_func)(const zt_stat_t *status);
VDX_API extern time_t (*stat_get_stctime_func)(const zt_stat_t *status);
VDX_API extern time_t (*stat_get_statime_func)(const zt_stat_t *status);
VDX_API extern time_t (*stat_get_stmtime_func)(const zt_stat_t *status);
VDX_API extern long (*stat_get_stblksize_func)(const zt_stat_t *status);

VDX_API extern void (*stat_set_stino_func)(zt_stat_t *status, zt_uint64_t value);
VDX_API extern void (*stat_set_stmode_func)(zt_stat_t *status, unsigned long value);
VDX_API extern void (*stat_set_stnlink_func)(zt_stat_t *status, unsigned long value);
VDX_API extern void (*stat_set_stsize_func)(zt_stat_t *status, zt_off64_t value);
VDX_API extern void (*stat_set_stdev_func)(zt_stat_t *status, zt_uint64_t value);
VDX_API extern void (*stat_set_stblocks_func)(zt_stat_t *status, zt_off64_t value);

/* The directory handle's descriptor. */
VDX_API extern zt_off64_t (*dirhdl_get_filedes_func)(void *directory);
VDX_API extern void *(*asm_prepare_for_readdir_func)(void *directory);
/* Fills a saved file's client attributes: 3 set up, 4 not saved. */
VDX_API extern int (*ca_setup_func)(void *save_context, zt_stat_t *status, struct uca *attributes,
                                    char *link_buffer);

/* Fills the pointers above with the Unix operations (again harmlessly). */
VDX_API void file_init(void);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* Reading a handle whose HSM stub state is above 3 goes to the stub reader;
 * until one is installed such a read fails with ENOSYS (no file reaches
 * those states without the data-management interface). */
typedef ssize_t (*asm_stub_read_t)(asm_handle *handle, void *buffer, size_t length);
void fileops_set_stub_reader(asm_stub_read_t reader);

} // namespace vdx::savestream
#endif

#endif
