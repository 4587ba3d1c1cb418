// The file-operation table and its Unix operations.
#include "savestream/fileops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/mkdirs.h"
#include "savestream/savefile_unix.h"
#include "savestream/savehandle.h"
#include "util/fstab.h"
#include "util/path.h"
#include "util/utf8.h"

using namespace vdx::savestream;

// Routes file access for the save stream through global function pointers that start null and that
// file_init points at Unix implementations, so file_init has to run before calls go through the
// entries it sets. The local functions adapt POSIX calls to the table's signatures and return
// conventions. A directory travels as an opaque pointer from open through read to close, while
// reads, writes and seeks take the whole handle, which lets a read be diverted to a separately
// installed stub reader. The table and that reader are plain process-wide globals with no locking.
int (*asm_stat_func)(const char *, zt_stat_t *) = nullptr;
int (*asm_lstat_func)(const char *, zt_stat_t *) = nullptr;
int (*asm_fstat_func)(int, zt_stat_t *) = nullptr;
int (*asm_access_func)(const char *, int) = nullptr;
int (*asm_opendir_func)(const char *, void **) = nullptr;
int (*asm_closedir_func)(void *) = nullptr;
int (*asm_readdir_func)(void *, struct dirent **) = nullptr;
int (*asm_chdir_func)(const char *) = nullptr;
int (*asm_mkdir_func)(const char *, mode_t) = nullptr;
int (*asm_open_func)(const char *, int, mode_t) = nullptr;
int (*asm_close_func)(int) = nullptr;
ssize_t (*asm_read_func)(asm_handle *, void *, size_t) = nullptr;
ssize_t (*asm_write_func)(asm_handle *, const void *, size_t) = nullptr;
zt_off64_t (*asm_lseek_func)(asm_handle *, zt_off64_t, int) = nullptr;
int (*asm_link_func)(const char *, const char *) = nullptr;
int (*asm_unlink_func)(const char *) = nullptr;
int (*asm_recover_unlink_func)(const char *, zt_stat_t *) = nullptr;
int (*asm_chown_func)(const char *, uid_t, gid_t) = nullptr;
ssize_t (*asm_readlink_func)(const char *, char *, size_t) = nullptr;
int (*asm_statfs_func)(const char *, struct statvfs *) = nullptr;
int (*asm_mkdirpath_func)(const char *, mode_t) = nullptr;
char *(*asm_fullpath_func)(const char *) = nullptr;
int (*asm_conserve_fds_func)(void) = nullptr;
int (*asm_skip_holes_func)(asm_handle *, char *, size_t, size_t *) = nullptr;
int (*asm_has_skip_holes_func)(void) = nullptr;
int (*asm_has_reset_atime_func)(void) = nullptr;
int (*asm_has_fileid_func)(void) = nullptr;
zt_uint64_t (*asm_compute_quota_func)(zt_uint64_t) = nullptr;

int (*dir_io_direntry_alloc_func)(void **) = nullptr;
void (*dir_io_direntry_free_func)(void *) = nullptr;
void (*dir_io_direntry_bzero_func)(void *) = nullptr;
zt_uint64_t (*dir_io_direntry_get_fileno_func)(void *) = nullptr;
char *(*dir_io_direntry_get_filename_func)(void *) = nullptr;
int (*dir_io_direntry_get_stat_func)(void *, zt_stat_t *) = nullptr;

zt_stat_t *(*statattr_alloc_func)(void) = nullptr;
void (*statattr_free_func)(zt_stat_t *) = nullptr;
void (*statattr_bzero_func)(zt_stat_t *) = nullptr;
void (*statattr_copy_func)(zt_stat_t *, const zt_stat_t *) = nullptr;

// Readers of a status record, paired with the setters below, so that callers need not depend on
// the layout of zt_stat_t.
int (*stat_get_stisdir_func)(const zt_stat_t *) = nullptr;
int (*stat_get_stisreg_func)(const zt_stat_t *) = nullptr;
int (*stat_get_stisdjunc_func)(const zt_stat_t *) = nullptr;
int (*stat_get_stisreparse_func)(const zt_stat_t *) = nullptr;
zt_uint64_t (*stat_get_stdev_func)(const zt_stat_t *) = nullptr;
zt_uint64_t (*stat_get_stino_func)(const zt_stat_t *) = nullptr;
unsigned long (*stat_get_stmode_func)(const zt_stat_t *) = nullptr;
unsigned long (*stat_get_stnlink_func)(const zt_stat_t *) = nullptr;
zt_off64_t (*stat_get_stsize_func)(const zt_stat_t *) = nullptr;
zt_off64_t (*stat_get_stblocks_func)(const zt_stat_t *) = nullptr;
time_t (*stat_get_stctime_func)(const zt_stat_t *) = nullptr;
time_t (*stat_get_statime_func)(const zt_stat_t *) = nullptr;
time_t (*stat_get_stmtime_func)(const zt_stat_t *) = nullptr;
long (*stat_get_stblksize_func)(const zt_stat_t *) = nullptr;

void (*stat_set_stino_func)(zt_stat_t *, zt_uint64_t) = nullptr;
void (*stat_set_stmode_func)(zt_stat_t *, unsigned long) = nullptr;
void (*stat_set_stnlink_func)(zt_stat_t *, unsigned long) = nullptr;
void (*stat_set_stsize_func)(zt_stat_t *, zt_off64_t) = nullptr;
void (*stat_set_stdev_func)(zt_stat_t *, zt_uint64_t) = nullptr;
void (*stat_set_stblocks_func)(zt_stat_t *, zt_off64_t) = nullptr;

zt_off64_t (*dirhdl_get_filedes_func)(void *) = nullptr;
void *(*asm_prepare_for_readdir_func)(void *) = nullptr;
int (*ca_setup_func)(void *, zt_stat_t *, struct uca *, char *) = nullptr;

namespace {

// Looked up on each diverted read, so it may be installed before or after file_init, which leaves
// it alone.
asm_stub_read_t stub_reader = nullptr;

// Returns 1 on success and 0 on failure, not the 0 and -1 of file_closedir. On failure the
// caller's pointer is set to null.
int file_opendir(const char *path, void **directory) {
    // The walk reads "." after changing into a directory: opened without
    // touching its access time where the system allows, never through a
    // symbolic link.
    DIR *d = nullptr;
    // Only the exact string "." takes this route; "./" or a named directory goes through
    // utf8_opendir.
    if (path != nullptr && std::strcmp(path, ".") == 0) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // Linux refuses O_NOATIME with EPERM when the caller neither owns the directory nor has
        // the privilege. The retry then accepts a changed access time in exchange for being able
        // to read; other errors, such as ENOENT, are not retried.
        int fd = open(path, flags | O_NOATIME);
        if (fd < 0 && errno == EPERM)
            fd = open(path, flags);
        // On success the stream owns the descriptor and closedir releases it. On failure it is
        // still ours and would leak if not closed here.
        if (fd >= 0 && (d = fdopendir(fd)) == nullptr)
            close(fd);
    } else {
        d = utf8_opendir(path);
    }
    if (directory != nullptr)
        *directory = d;
    return d != nullptr ? 1 : 0;
}

int file_closedir(void *directory) {
    // closedir on a null stream is undefined, so null is answered as a bad descriptor.
    if (directory == nullptr) {
        errno = EBADF;
        return -1;
    }
    return closedir(static_cast<DIR *>(directory));
}

// Returns 1 with an entry, or 0 with a null entry both at the end and on failure; errno is what
// separates the two.
int file_readdir(void *directory, struct dirent **entry) {
    struct dirent *e = nullptr;
    if (directory != nullptr) {
        // A directory read reports its end without setting errno, so a stale value from an earlier
        // call would look like a read error.
        errno = 0;
        e = utf8_readdir(static_cast<DIR *>(directory));
    } else {
        errno = EBADF;
    }
    if (entry != nullptr)
        *entry = e;
    return e != nullptr ? 1 : 0;
}

int file_close(int fd) {
    return close(fd);
}

// May return fewer bytes than asked, and an interrupted read is not retried, so callers handle
// both. State 3 still reads the descriptor; state 4 goes to the stub reader.
ssize_t file_read(asm_handle *h, void *buffer, size_t length) {
    if (h->hsmstub_state > 3) {
        if (stub_reader != nullptr)
            return stub_reader(h, buffer, length);
        // With no reader installed the read fails outright instead of falling back to the
        // descriptor.
        errno = ENOSYS;
        return -1;
    }
    return read(h->fd, buffer, length);
}

// Goes to the descriptor whatever hsmstub_state says, and may write less than length.
ssize_t file_write(asm_handle *h, const void *buffer, size_t length) {
    return write(h->fd, buffer, length);
}

zt_off64_t file_lseek(asm_handle *h, zt_off64_t offset, int whence) {
    return zt_lseek(h->fd, offset, whence);
}

// Refuses directories by the status the caller passes in, without a fresh stat. A null status
// skips that check and leaves the outcome to the unlink itself.
int file_recover_unlink(const char *path, zt_stat_t *status) {
    if (status != nullptr && S_ISDIR(status->st.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return utf8_unlink(path);
}

// Shared by the capability queries and the descriptor-conserving entry, which all answer yes here.
int file_yes(void) {
    return 1;
}

// Charges the amount unchanged: 8192 in gives 8192 out.
zt_uint64_t file_compute_quota(zt_uint64_t amount) {
    return amount;
}

// The descriptor still belongs to the stream, so the caller must not close it.
zt_off64_t file_dirhdl_get_filedes(void *directory) {
    if (directory == nullptr)
        return -1;
    return dirfd(static_cast<DIR *>(directory));
}

// Needs no preparation here; callers continue with the returned pointer, which is the same stream.
void *file_prepare_for_readdir(void *directory) {
    return directory;
}

} // namespace

// Passing null removes the reader, after which reads in states above 3 fail with ENOSYS.
void vdx::savestream::fileops_set_stub_reader(asm_stub_read_t reader) {
    stub_reader = reader;
}

VDX_BEGIN_DECLS

void file_init(void) {
    // Each entry is overwritten unconditionally, so running this again discards replacements made
    // to these pointers in the meantime.
    asm_stat_func = zt_stat;
    asm_lstat_func = zt_lstat;
    asm_fstat_func = zt_fstat;
    asm_access_func = utf8_access;
    asm_opendir_func = file_opendir;
    asm_closedir_func = file_closedir;
    asm_readdir_func = file_readdir;
    asm_chdir_func = utf8_chdir;
    asm_mkdir_func = utf8_mkdir;
    asm_open_func = zt_open;
    asm_close_func = file_close;
    asm_read_func = file_read;
    asm_write_func = file_write;
    asm_lseek_func = file_lseek;
    asm_link_func = utf8_link;
    asm_unlink_func = utf8_unlink;
    asm_recover_unlink_func = file_recover_unlink;
    asm_chown_func = utf8_chown;
    asm_readlink_func = utf8_readlink;
    asm_statfs_func = lcstatfs;
    asm_mkdirpath_func = mkdirpath;
    // The client-attribute set-up joins the table with its module.
    savehandle_fill_fileops();
    // Set after the call above, so this and the following assignments win over any value that call
    // gave the same pointers.
    ca_setup_func = file_ca_setup;
    asm_fullpath_func = fullpath;
    asm_conserve_fds_func = file_yes;
    asm_has_skip_holes_func = file_yes;
    asm_has_reset_atime_func = file_yes;
    asm_has_fileid_func = file_yes;
    asm_compute_quota_func = file_compute_quota;
    dirhdl_get_filedes_func = file_dirhdl_get_filedes;
    asm_prepare_for_readdir_func = file_prepare_for_readdir;
}

VDX_END_DECLS
