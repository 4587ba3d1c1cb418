// The Unix file module's save handles, selection test, path check and
// table accessors.
#include "savestream/savehandle.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include "client/asdf_frame.h"
#include "client/cattr.h"
#include "client/saverec.h"
#include "client/savefile.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/extras.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/recover.h"
#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/vdxdirs.h"

using namespace vdx::savestream;

// Opens a file before its data is saved and closes it afterwards, checking on the way out whether
// it changed while it was read. start_save_handle runs the init function through the table and
// adds an attribute buffer; the fini function later takes the same handle, ends the data on the
// stream and closes the descriptor. The handle carries the status record, descriptor, lock flag
// and byte offset between the two. Set_atime and Devasm_mode are process-wide and remember what
// was found out once. The function tables must be filled before use, which tables() and
// start_save_handle do on demand.
int Set_atime = 0;
int Devasm_mode = -1;

void (*asm_init_save_handle_func)(asm_savectx *, uca *, zt_stat_t *, int, asm_handle *) = nullptr;
void (*asm_fini_save_handle_func)(asm_savectx *, uca *, asm_handle *) = nullptr;
asm_code_ptr asm_init_recover_handle_func = nullptr;
asm_code_ptr asm_open_recover_handle_func = nullptr;
asm_code_ptr asm_fini_recover_handle_func = nullptr;
asm_code_ptr asm_init_verify_handle_func = nullptr;
asm_code_ptr asm_open_verify_handle_func = nullptr;
asm_code_ptr asm_do_checkfile_func = nullptr;
asm_code_ptr asm_renamefile_func = nullptr;
int (*asm_skip_directory_func)(const char *) = nullptr;
int (*asm_replace_fakeroot_func)(char *) = nullptr;
int (*asm_is_relative_path_func)(const char *) = nullptr;
int (*asm_okpath_func)(const char *) = nullptr;
int (*svrc_stat_func)(const char *, zt_stat_t *) = nullptr;
int (*svrc_lstat_func)(const char *, zt_stat_t *) = nullptr;
int (*svrc_open_func)(const char *, int, mode_t) = nullptr;
int (*svrc_close_func)(int) = nullptr;
int (*svrc_chdir_func)(const char *) = nullptr;

namespace {

// A null pointer stands for a table not yet filled, so once the tables are set this costs just
// three comparisons. The helpers below call through these pointers without a test of their own, so
// a caller must come through here first.
void tables() {
    if (asm_open_func == nullptr || stat_get_stisreg_func == nullptr)
        file_init();
    if (ca_mode_func == nullptr)
        ca_init();
}

// The answer comes from the attributes alone, not from the link count in the status; without
// attributes a file counts as not hard linked.
bool is_hardlink(const uca *a) {
    return a != nullptr && ca_is_hardlink_func(a) != 0;
}

// Attributes take precedence here, while is_regular asks the status record first. With neither
// given, both answer false.
bool is_symlink(const uca *a, const zt_stat_t *st) {
    if (a != nullptr)
        return ca_is_symlink_func(a) != 0;
    return st != nullptr && S_ISLNK(st->st.st_mode);
}

bool is_regular(const uca *a, const zt_stat_t *st) {
    if (st != nullptr)
        return S_ISREG(st->st.st_mode);
    return a != nullptr && ca_is_reg_func(a) != 0;
}

// The size the data is measured against: init does not open a file by the default rule when it is
// 0, and fini compares it with h->offset.
zt_uint64_t saved_size(const uca *a, const zt_stat_t *st) {
    if (a != nullptr)
        return ca_size_func(a);
    return st != nullptr ? (zt_uint64_t)st->st_size64 : 0;
}

// Reads leave the access time alone where the system allows it (the owner
// or a privileged caller); anyone else opens plainly.
int open_for_save(const char *path, int flags) {
    int fd = asm_open_func(path, flags | O_NOATIME, 0);
    if (fd < 0 && errno == EPERM)
        fd = asm_open_func(path, flags, 0);
    return fd;
}

// l_start and l_len stay 0 from the initialisation, which fcntl takes as the range from the first
// byte to the end of the file, however far it grows. F_SETLK fails at once instead of waiting when
// another process holds a conflicting lock.
int whole_file_lock(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(fd, F_SETLK, &fl);
}

std::string time_text(time_t t) {
    char buf[64];
    struct tm tm {};
    localtime_r(&t, &tm);
    std::strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y", &tm);
    return buf;
}

} // namespace

// Gives a path that works from where the walk stands. With slashp on a '/' and a component behind
// it, the current directory is the parent and the last component is enough: Name "/data/a/b.txt"
// gives "b.txt". Otherwise a name pointing into Name may be just the part below the home
// directory, so the full path is returned instead.
const char *vdx::savestream::asm_ctx_path(const asm_savectx *ctx) {
    if (ctx->slashp != nullptr && ctx->endp != nullptr && *ctx->slashp == '/' &&
        ctx->slashp + 1 < ctx->endp)
        return ctx->slashp + 1;
    const char *full = asm_state()->Name;
    if (ctx->name != nullptr && ctx->name >= full && ctx->name < full + sizeof asm_state()->Name)
        return full;
    return ctx->name != nullptr ? ctx->name : "";
}

// The attribute buffer is attached after the init call, because file_init_save_handle resets the
// handle first. The buffer belongs to the caller's unique_ptr, so that must outlive the use of
// h->attrbuf.
void vdx::savestream::start_save_handle(asm_savectx *ctx, uca *a, zt_stat_t *st, int open,
                                        asm_handle *h, std::unique_ptr<char[]> &buffer) {
    constexpr unsigned kAttrBufSize = 9216;
    if (asm_init_save_handle_func == nullptr)
        svrc_init();
    asm_init_save_handle_func(ctx, a, st, open, h);
    buffer.reset(new char[kAttrBufSize]);
    h->attrbuf = buffer.get();
    h->attrlen = kAttrBufSize;
}

VDX_BEGIN_DECLS

void file_init_save_handle(asm_savectx *ctx, uca *a, zt_stat_t *st, int open, asm_handle *h) {
    tables();
    asm_handle_reset(h);
    h->statp = st;
    h->logfile = ctx->settings != nullptr ? ctx->settings->log : 0;
    if (open < 0)
        return;
    if (open == 0 && (!is_regular(a, st) || saved_size(a, st) == 0 || is_hardlink(a)))
        return;
    const char *name = ctx->name != nullptr ? ctx->name : "";
    uint32_t mode = a != nullptr ? ca_mode_func(a) : (st != nullptr ? st->st.st_mode : 0);
    // Set-group-ID without group execute is the Unix mark for mandatory locking: mode 02644
    // qualifies, 02755 does not, since there the bit has its usual meaning for a program.
    bool mandatory = (mode & 02000) != 0 && (mode & 0010) == 0;
    bool rw = false;
    if (mandatory) {
        // fcntl grants a write lock only on a descriptor open for writing, hence O_RDWR for a file
        // that is merely read. If that is refused, the read-only open below takes over and no lock
        // is tried.
        h->fd = open_for_save(asm_ctx_path(ctx), O_RDWR);
        rw = h->fd >= 0;
    }
    // For a file without mandatory locking this is the first open, so it depends on
    // asm_handle_reset leaving fd below 0.
    if (h->fd < 0)
        h->fd = open_for_save(asm_ctx_path(ctx), O_RDONLY);
    int warn = ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING;
    if (h->fd < 0) {
        // errno is copied before asm_cat and printerr run, as either may change it.
        int e = errno;
        printerr(asm_cat(242, "cannot open %s: %s\n"), name, zent_strerror(e));
        raise_status(h, warn);
        return;
    }
    // EACCES or EAGAIN means another process holds a lock on the file; the file is then closed and
    // skipped with a warning, or an error under strict. Any other lock failure is mentioned only
    // in verbose runs, and the file is read without a lock.
    if (mandatory && rw) {
        if (whole_file_lock(h->fd, F_WRLCK) == 0) {
            h->locked = 1;
        } else if (errno == EACCES || errno == EAGAIN) {
            int e = errno;
            printerr(asm_cat(291, "unable to get mandatory lock on %s: %s (skipping)\n"), name,
                     zent_strerror(e));
            asm_close_func(h->fd);
            h->fd = -1;
            raise_status(h, warn);
            return;
        } else if (Vflag > 0) {
            int e = errno;
            printerr(asm_cat(292, "cannot lock %s: %s\n"), name, zent_strerror(e));
        }
    }
    if (xhsm_sid_to_ulong != nullptr) {
        hsmstub(ctx, h);
    } else {
        // State 1 lies within the 0 to 3 range that file_fini_save_handle requires before it
        // reports a changed size, so ordinary files keep that check.
        h->hsmstub_state = 1;
        dprintf(3, "default_save: xhsm null.\n");
    }
}

// Ends what file_init_save_handle began. The order matters: the size and time checks, the unlock
// and the reset by descriptor need the file open, the reset by path comes after the close, and
// savefile_fini ends the data on the stream even if no file was opened.
void file_fini_save_handle(asm_savectx *ctx, uca *a, asm_handle *h) {
    tables();
    const char *name = ctx->name != nullptr ? ctx->name : "";
    const zt_stat_t *st = h->statp;
    savestate *ss = ctx->settings;
    const bool hardlink = is_hardlink(a);
    const bool symlink = is_symlink(a, st);
    // Directories whose contents are not saved, and directories on another device than the
    // starting point, do not get their times set back by path below.
    const bool special = (a != nullptr && ca_is_dircont_func(a) != 0) ||
                         (st != nullptr && S_ISDIR(st->st.st_mode) && ctx->startdev != 0 &&
                          st->st.st_dev != ctx->startdev);
    dprintf(2, "`%s' final f->offset = %s.\n", name, std::to_string(h->offset).c_str());
    if (h->logfile && is_regular(a, st) && !hardlink && h->status != ASM_STATUS_ERROR &&
        ss != nullptr && ss->sections) {
        // The section has no payload, but the pointer passed still has ASDF_PAYLOAD_HEADROOM bytes
        // of the buffer in front of it, so that room exists for the section writer.
        alignas(4) char mem[ASDF_PAYLOAD_HEADROOM + 16] = {};
        if (asdf_output_section(ctx->xdrs, mem + ASDF_PAYLOAD_HEADROOM, 0, ASDF_LOGASM, h,
                                nullptr) != 1)
            h->status = ASM_STATUS_ERROR;
    }
    bool reset_done = false;
    if (h->fd >= 0) {
        zt_uint64_t expected = saved_size(a, st);
        // A difference in size is reported but does not change the handle's status. With 100 bytes
        // expected, an offset of 120 reads as "grew" and 80 as "shrunk". Log files are left out,
        // as are handles already marked with a warning or error.
        if (h->status == ASM_STATUS_WELL && !h->logfile && is_regular(a, st) && !hardlink &&
            h->offset != expected && h->hsmstub_state >= 0 && h->hsmstub_state <= 3) {
            const char *how = h->offset > expected ? asm_cat(246, "grew") : asm_cat(245, "shrunk");
            printerr(asm_cat(276, "Warning - `%s' size %s during save\n"), name, how);
            printerr(asm_cat(277, "Expected %s bytes for `%s', got %s bytes\n"),
                     std::to_string(expected).c_str(), name, std::to_string(h->offset).c_str());
        } else if (h->offset == expected && (ss == nullptr || !ss->atime) && st != nullptr) {
            // An equal byte count can hide a rewrite in place, so the modification time of the
            // open file is compared with the one taken before the save.
            zt_stat_t now{};
            if (asm_fstat_func(h->fd, &now) == 0 && now.st.st_mtime != st->st.st_mtime)
                printerr(asm_cat(293, "Warning - `%s' changed during save\n"), name);
        }
        if (h->locked) {
            whole_file_lock(h->fd, F_UNLCK);
            h->locked = 0;
        }
        // reset_atime in this file never sets Set_atime to 1, so reset_done stays false and the
        // reset by path below does the work, unless Set_atime was set to 1 elsewhere.
        if (!hardlink && !symlink && asm_has_reset_atime_func != nullptr &&
            asm_has_reset_atime_func() == 1 && Set_atime != -1 && st != nullptr) {
            reset_atime(st->st.st_atime, h->fd);
            reset_done = Set_atime == 1;
        }
        asm_close_func(h->fd);
        h->fd = -1;
    }
    // utime sets both times together, so the saved modification time is passed along with the
    // access time; otherwise it would be lost. The call itself moves the change time, which
    // default_query allows for.
    if (ss != nullptr && ss->atime && !reset_done && !hardlink && !symlink && !special &&
        st != nullptr) {
        if (Vflag > 1)
            printerr(asm_cat(294, "reset `%s' to atime=%s, mtime=%s\n"), name,
                     time_text(st->st.st_atime).c_str(), time_text(st->st.st_mtime).c_str());
        // The system checks utime against the file-system user, so the times
        // are set as the caller is; no change of user is needed.
        struct utimbuf times {
            st->st.st_atime, st->st.st_mtime
        };
        utf8_utime(asm_ctx_path(ctx), &times);
    }
    if (!savefile_fini(ctx->xdrs, h->bucketless, &h->checksum))
        h->status = ASM_STATUS_ERROR;
    // Quit is raised with the first failure, so later failing files do not print this message
    // again.
    if (h->status == ASM_STATUS_ERROR && !Quit) {
        printerr(asm_cat(278, "save failed on %s\n"), name);
        Quit = 1;
    }
}

// Without a since time, a settings block or a status record there is nothing to compare, and the
// file is selected. The marker test for special files is therefore reached only in runs limited by
// time.
int default_query(asm_savectx *ctx, void *status) {
    tables();
    auto *st = static_cast<zt_stat_t *>(status);
    savestate *ss = ctx->settings;
    const char *name = ctx->name != nullptr ? ctx->name : "";
    if (ss == nullptr || ss->since == 0 || st == nullptr)
        return 1;
    // When access times are put back by utime, that call moves the change time of each file it
    // touches. Comparing change times would then select those files again in the next run, so the
    // modification time is used instead.
    time_t t = ss->atime && Set_atime <= 0 ? st->st.st_mtime : st->st.st_ctime;
    if (t < (time_t)ss->since) {
        if (Vflag > 1) {
            char buf[64];
            const char *mod =
                ctx->asmlist != nullptr && ctx->asmlist->name != nullptr ? ctx->asmlist->name : "";
            // The text from ctime_r ends with a newline, so the format has none.
            printerr(asm_cat(302, "%s: %s change time not new enough: %s"), mod, name,
                     ctime_r(&t, buf));
        }
        return 0;
    }
    if (Devasm_mode < 0) {
        std::string marker = vdx::util::debug_dir() + "/nodevasm";
        struct stat ms {};
        Devasm_mode = stat(marker.c_str(), &ms) == 0 ? 1 : 0;
    }
    mode_t m = st->st.st_mode;
    bool devlike = S_ISBLK(m) || S_ISCHR(m) || S_ISFIFO(m) || S_ISSOCK(m);
    if (Devasm_mode == 1 && devlike) {
        // walk_directory sets skip when the directory itself is not new enough. Creating an entry
        // changes its directory, so a special file in such a directory cannot be a new one, and
        // its changed time is taken to come from use.
        if (ctx->skip) {
            dprintf(1, "suppressing selection of special file %s\n", name);
            return 0;
        }
        dprintf(1, "allowing selection of possible new special file %s\n", name);
    }
    return 1;
}

int reset_atime(time_t, int) {
    // The set-access-time request does not exist here; opening with
    // O_NOATIME keeps access times instead.
    if (Set_atime == 0)
        Set_atime = -1;
    errno = ENOTTY;
    return -1;
}

// Returns 1 if the path exists and fits in 1023 characters. For a relative path the length of the
// home directory counts too: with a home of 23 characters, 1000 are left for the path.
int file_okpath(const char *path) {
    tables();
    if (path == nullptr)
        return 0;
    zt_stat_t st{};
    if (asm_lstat_func(path, &st) != 0) {
        ztperror(path);
        return 0;
    }
    size_t n = std::strlen(path);
    const char *too_long = asm_cat(887, "file name too long");
    if (path[0] == '/') {
        if (n > 1023) {
            std::fprintf(stderr, "%s: %s\n", path, too_long);
            return 0;
        }
    } else {
        const char *home = getHome();
        if (n + std::strlen(home) > 1023) {
            std::fprintf(stderr, "%s: %s%s\n", home, path, too_long);
            return 0;
        }
    }
    return 1;
}

int file_is_relative_path(const char *path) {
    return path == nullptr || path[0] != '/' ? 1 : 0;
}

int file_skip_directory(const char *) {
    return 0;
}

int file_replace_fakeroot(char *) {
    return 0;
}

// Blocks are units of 512 bytes, so 8 blocks give 4096; the unsigned product wraps on overflow.
zt_uint64_t dbtob64(zt_uint64_t blocks) {
    return blocks * 512;
}

zt_stat_t *file_statattr_alloc(void) {
    // The record comes zero-filled, or null when memory runs out, and goes back through
    // file_statattr_free.
    return static_cast<zt_stat_t *>(std::calloc(1, sizeof(zt_stat_t)));
}

void file_statattr_free(zt_stat_t *status) {
    std::free(status);
}

void file_statattr_bzero(zt_stat_t *status) {
    std::memset(status, 0, sizeof *status);
}

void file_statattr_copy(zt_stat_t *destination, const zt_stat_t *source) {
    std::memcpy(destination, source, sizeof *destination);
}

int file_get_stisdir(const zt_stat_t *s) {
    // The top four mode bits hold the file type: 040755 is 0x41ED, and shifted right by 12 that
    // leaves 4, a directory.
    return ((s->st.st_mode >> 12) & 0xF) == 4;
}

int file_get_stisreg(const zt_stat_t *s) {
    // Likewise 0100644 is 0x81A4, which leaves 8, a regular file.
    return ((s->st.st_mode >> 12) & 0xF) == 8;
}

int file_get_stisdjunc(const zt_stat_t *) {
    return 0;
}

int file_get_stisreparse(const zt_stat_t *) {
    return 0;
}

zt_uint64_t file_get_stdev(const zt_stat_t *s) {
    return (zt_uint64_t)s->st.st_dev;
}

zt_uint64_t file_get_stino(const zt_stat_t *s) {
    return s->st_ino64;
}

zt_off64_t file_get_stsize(const zt_stat_t *s) {
    dprintf(9, "file_get_stsize(), size = %s\n", std::to_string(s->st_size64).c_str());
    return s->st_size64;
}

zt_off64_t file_get_stblocks(const zt_stat_t *s) {
    return s->st_blocks64;
}

unsigned long file_get_stmode(const zt_stat_t *s) {
    return s->st.st_mode;
}

unsigned long file_get_stnlink(const zt_stat_t *s) {
    return s->st.st_nlink;
}

time_t file_get_statime(const zt_stat_t *s) {
    return s->st.st_atime;
}

time_t file_get_stmtime(const zt_stat_t *s) {
    return s->st.st_mtime;
}

time_t file_get_stctime(const zt_stat_t *s) {
    return s->st.st_ctime;
}

long file_get_stblksize(const zt_stat_t *s) {
    return (long)s->st.st_blksize;
}

// Inode, size and block count are held twice, in the 64-bit field and in the native record. The
// setters write both, because some readers use one copy and some the other.
void file_set_stino(zt_stat_t *s, zt_uint64_t value) {
    s->st_ino64 = value;
    s->st.st_ino = (ino_t)value;
}

void file_set_stsize(zt_stat_t *s, zt_off64_t value) {
    s->st_size64 = value;
    s->st.st_size = (off_t)value;
}

void file_set_stblocks(zt_stat_t *s, zt_off64_t value) {
    s->st_blocks64 = value;
    s->st.st_blocks = (blkcnt_t)value;
}

void file_set_stmode(zt_stat_t *s, unsigned long value) {
    s->st.st_mode = (mode_t)value;
}

void file_set_stnlink(zt_stat_t *s, unsigned long value) {
    s->st.st_nlink = (nlink_t)value;
}

void file_set_stdev(zt_stat_t *s, zt_uint64_t value) {
    s->st.st_dev = (dev_t)value;
}

char *dir_io_file_get_filename(void *entry) {
    return static_cast<struct dirent *>(entry)->d_name;
}

zt_uint64_t dir_io_file_get_fileno(void *entry) {
    return (zt_uint64_t) static_cast<struct dirent *>(entry)->d_ino;
}

// The status record is left untouched; a caller must not read it after this returns 0.
int dir_io_file_get_stat(void *, zt_stat_t *) {
    return 0;
}

// Reports success without storing a pointer, and the matching free does nothing. The entry
// walk_directory uses comes from the read call instead.
int dir_io_file_direntry_alloc(void **) {
    return 1;
}

void dir_io_file_direntry_free(void *) {}

void dir_io_file_direntry_bzero(void *entry) {
    std::memset(entry, 0, sizeof(struct dirent));
}

long asm_telldir(void *directory) {
    return telldir(static_cast<DIR *>(directory));
}

void asm_seekdir(void *directory, long position) {
    seekdir(static_cast<DIR *>(directory), position);
}

// A non-null asm_init_save_handle_func is the sign that this has run. Calling it again puts the
// defaults back over replaced pointers.
void svrc_init(void) {
    asm_init_save_handle_func = file_init_save_handle;
    asm_fini_save_handle_func = file_fini_save_handle;
    svrc_recover_init();
    asm_skip_directory_func = file_skip_directory;
    asm_replace_fakeroot_func = file_replace_fakeroot;
    asm_is_relative_path_func = file_is_relative_path;
    asm_okpath_func = file_okpath;
    svrc_stat_func = zt_stat;
    svrc_lstat_func = zt_lstat;
    svrc_open_func = zt_open;
    svrc_close_func = close;
    svrc_chdir_func = utf8_chdir;
}

VDX_END_DECLS

void vdx::savestream::savehandle_fill_fileops(void) {
    // tables() tests stat_get_stisreg_func to see whether this has run; without that assignment it
    // would call file_init again each time.
    statattr_alloc_func = file_statattr_alloc;
    statattr_free_func = file_statattr_free;
    statattr_bzero_func = file_statattr_bzero;
    statattr_copy_func = file_statattr_copy;
    stat_get_stisdir_func = file_get_stisdir;
    stat_get_stisreg_func = file_get_stisreg;
    stat_get_stisdjunc_func = file_get_stisdjunc;
    stat_get_stisreparse_func = file_get_stisreparse;
    stat_get_stdev_func = file_get_stdev;
    stat_get_stino_func = file_get_stino;
    stat_get_stmode_func = file_get_stmode;
    stat_get_stnlink_func = file_get_stnlink;
    stat_get_stsize_func = file_get_stsize;
    stat_get_stblocks_func = file_get_stblocks;
    stat_get_stctime_func = file_get_stctime;
    stat_get_statime_func = file_get_statime;
    stat_get_stmtime_func = file_get_stmtime;
    stat_get_stblksize_func = file_get_stblksize;
    stat_set_stino_func = file_set_stino;
    stat_set_stmode_func = file_set_stmode;
    stat_set_stnlink_func = file_set_stnlink;
    stat_set_stsize_func = file_set_stsize;
    stat_set_stdev_func = file_set_stdev;
    stat_set_stblocks_func = file_set_stblocks;
    dir_io_direntry_alloc_func = dir_io_file_direntry_alloc;
    dir_io_direntry_free_func = dir_io_file_direntry_free;
    dir_io_direntry_bzero_func = dir_io_file_direntry_bzero;
    dir_io_direntry_get_fileno_func = dir_io_file_get_fileno;
    dir_io_direntry_get_filename_func = dir_io_file_get_filename;
    dir_io_direntry_get_stat_func = dir_io_file_get_stat;
    asm_skip_holes_func = file_skip_holes;
}
