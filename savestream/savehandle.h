/* The Unix file module's save side: opening a file for save, finishing its
 * data on the stream, the default selection test, the path check, the
 * accessors of extended status records and directory entries behind the
 * file-operation table, and the handle-operation table svrc_init fills. */
#ifndef VDX_SAVESTREAM_SAVEHANDLE_H
#define VDX_SAVESTREAM_SAVEHANDLE_H

#include <dirent.h>
#include <time.h>

#include "savestream/asmstate.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

VDX_BEGIN_DECLS

/* 1 resetting access times by ioctl works, -1 it does not, 0 unknown. */
VDX_API extern int Set_atime;
/* 1 the "nodevasm" marker exists, 0 not, -1 not yet looked for. */
VDX_API extern int Devasm_mode;

/* Open decision: below 0 never open; 0 only a non-empty regular file that
 * is not a hard link; above 0 always. */
VDX_API void file_init_save_handle(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status,
                                   int open, asm_handle *handle);
VDX_API void file_fini_save_handle(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
/* 1 the file is to be saved, 0 it is not new enough. */
VDX_API int default_query(asm_savectx *ctx, void *status);
VDX_API int reset_atime(time_t atime, int fd);
VDX_API int file_okpath(const char *path);
VDX_API int file_is_relative_path(const char *path);
VDX_API int file_skip_directory(const char *path);
VDX_API int file_replace_fakeroot(char *path);
VDX_API zt_uint64_t dbtob64(zt_uint64_t blocks);

VDX_API zt_stat_t *file_statattr_alloc(void);
VDX_API void file_statattr_free(zt_stat_t *status);
VDX_API void file_statattr_bzero(zt_stat_t *status);
VDX_API void file_statattr_copy(zt_stat_t *destination, const zt_stat_t *source);
VDX_API int file_get_stisdir(const zt_stat_t *status);
VDX_API int file_get_stisreg(const zt_stat_t *status);
VDX_API int file_get_stisdjunc(const zt_stat_t *status);
VDX_API int file_get_stisreparse(const zt_stat_t *status);
VDX_API zt_uint64_t file_get_stdev(const zt_stat_t *status);
VDX_API zt_uint64_t file_get_stino(const zt_stat_t *status);
VDX_API zt_off64_t file_get_stsize(const zt_stat_t *status);
VDX_API zt_off64_t file_get_stblocks(const zt_stat_t *status);
VDX_API unsigned long file_get_stmode(const zt_stat_t *status);
VDX_API unsigned long file_get_stnlink(const zt_stat_t *status);
VDX_API time_t file_get_statime(const zt_stat_t *status);
VDX_API time_t file_get_stmtime(const zt_stat_t *status);
VDX_API time_t file_get_stctime(const zt_stat_t *status);
VDX_API long file_get_stblksize(const zt_stat_t *status);
VDX_API void file_set_stino(zt_stat_t *status, zt_uint64_t value);
VDX_API void file_set_stsize(zt_stat_t *status, zt_off64_t value);
VDX_API void file_set_stblocks(zt_stat_t *status, zt_off64_t value);
VDX_API void file_set_stmode(zt_stat_t *status, unsigned long value);
VDX_API void file_set_stnlink(zt_stat_t *status, unsigned long value);
VDX_API void file_set_stdev(zt_stat_t *status, zt_uint64_t value);

VDX_API char *dir_io_file_get_filename(void *entry);
VDX_API zt_uint64_t dir_io_file_get_fileno(void *entry);
VDX_API int dir_io_file_get_stat(void *entry, zt_stat_t *status);
VDX_API int dir_io_file_direntry_alloc(void **entry);
VDX_API void dir_io_file_direntry_free(void *entry);
VDX_API void dir_io_file_direntry_bzero(void *entry);
VDX_API long asm_telldir(void *directory);
VDX_API void asm_seekdir(void *directory, long position);

/* The handle operations. The recover-side slots hold code pointers of the
 * recover and verify operations, cast to their own types by their callers. */
typedef void (*asm_code_ptr)(void);
VDX_API extern void (*asm_init_save_handle_func)(asm_savectx *, struct uca *, zt_stat_t *, int,
                                                 asm_handle *);
VDX_API extern void (*asm_fini_save_handle_func)(asm_savectx *, struct uca *, asm_handle *);
VDX_API extern asm_code_ptr asm_init_recover_handle_func;
VDX_API extern asm_code_ptr asm_open_recover_handle_func;
VDX_API extern asm_code_ptr asm_fini_recover_handle_func;
VDX_API extern asm_code_ptr asm_init_verify_handle_func;
VDX_API extern asm_code_ptr asm_open_verify_handle_func;
VDX_API extern asm_code_ptr asm_do_checkfile_func;
VDX_API extern asm_code_ptr asm_renamefile_func;
VDX_API extern int (*asm_skip_directory_func)(const char *);
VDX_API extern int (*asm_replace_fakeroot_func)(char *);
VDX_API extern int (*asm_is_relative_path_func)(const char *);
VDX_API extern int (*asm_okpath_func)(const char *);
VDX_API extern int (*svrc_stat_func)(const char *, zt_stat_t *);
VDX_API extern int (*svrc_lstat_func)(const char *, zt_stat_t *);
VDX_API extern int (*svrc_open_func)(const char *, int, mode_t);
VDX_API extern int (*svrc_close_func)(int);
VDX_API extern int (*svrc_chdir_func)(const char *);

VDX_API void svrc_init(void);

VDX_END_DECLS

#ifdef __cplusplus
#include <memory>

namespace vdx::savestream {

/* A save handle as the save operations start one: set up with the open
 * decision and given an attribute buffer of its own, which `buffer` keeps. */
void start_save_handle(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status, int open,
                       asm_handle *handle, std::unique_ptr<char[]> &buffer);

/* Puts the status-record and directory-entry accessors into the
 * file-operation table (file_init calls it). */
void savehandle_fill_fileops(void);

} // namespace vdx::savestream
#endif

#endif
