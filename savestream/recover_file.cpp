// Creating, finishing and verifying recovered files of the Unix file module.
//
// A regular file is created 0600 and written; its owner is set before its
// mode (a chown clears set-user-id and set-group-id bits on Linux), and
// nobody else can open it before its saved mode is in place. A directory is
// finished through a descriptor opened without following a symbolic link, so
// that its owner, mode and times never land on what a link points to.
#include "savestream/recover.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include "client/cattr.h"
#include "rpc/xdr.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/savehandle.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// Raises by strictness and counts a recover error.
void failed(asm_recover_ctx *ctx, asm_handle *h) {
    raise_status(h, recover_warn_status(ctx));
    incrRecovererrp();
}

// Takes bits 8 to 14 as the major number, and minor16 takes the low eight bits: 0x0803 gives 8 and
// 3. Both serve only the verbose messages; make_node hands the whole rdev value to mknod.
int major16(zt_uint64_t rdev) {
    return (int)((rdev >> 8) & 0x7F);
}
int minor16(zt_uint64_t rdev) {
    return (int)(rdev & 0xFF);
}

// A null header or name becomes an empty string, so callers can pass the result on to string
// functions and messages without a test of their own.
const char *name_of(const sfhead *header) {
    return header != nullptr && header->sf_sr.sr_name != nullptr ? header->sf_sr.sr_name : "";
}

// The name without trailing '/' (but "/" stays).
std::string strip_slashes(const char *name) {
    // "a//" becomes "a" and "//" becomes "/". An empty name stays empty, because the loop stops at
    // one character or fewer.
    std::string s = name;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// Makes one device node or FIFO. The type bits of the saved mode must equal want, since mknod
// takes the kind of node from those same bits and a mismatch would create something other than the
// record's type says.
void make_node(asm_recover_ctx *ctx, asm_handle *h, const char *name, uint32_t mode,
               zt_uint64_t rdev, uint32_t want, int bad_number, const char *bad_text,
               int fail_number, const char *fail_text) {
    if ((mode & S_IFMT) != want) {
        printerr(asm_cat(bad_number, bad_text), (unsigned long)mode, esc_name(name).c_str());
        failed(ctx, h);
        return;
    }
    if (utf8_mknod(name, (mode_t)mode, (dev_t)rdev) != 0) {
        // errno is copied at once, because the catalog lookup and the printing that follow may
        // change it before strerror uses it.
        int e = errno;
        printerr(asm_cat(fail_number, fail_text), esc_name(name).c_str(), strerror(e));
        failed(ctx, h);
    }
}

// Binding a Unix socket to a path is what creates its directory entry, so a short-lived socket is
// opened, bound and closed. The descriptor must be back at -1 on return, or
// file_fini_recover_handle would set owner and mode on it instead of on the name.
void make_socket(asm_recover_ctx *ctx, asm_handle *h, const char *name, uint32_t mode) {
    if (Vflag > 1)
        ztfprintf(stderr, asm_cat(231, "creating UNIX socket for %s%s%s\n"), esc_name(name).c_str(),
                  "", "");
    if ((mode & S_IFMT) != S_IFSOCK) {
        printerr(asm_cat(232, "bad socket mode o%lo for %s\n"), (unsigned long)mode,
                 esc_name(name).c_str());
        failed(ctx, h);
        return;
    }
    h->fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (h->fd < 0) {
        int e = errno;
        printerr(asm_cat(233, "cannot create UNIX socket for %s: %s\n"), esc_name(name).c_str(),
                 strerror(e));
        failed(ctx, h);
        return;
    }
    struct sockaddr_un addr {};
    size_t n = std::strlen(name);
    // The terminating zero must fit as well. With the 108-byte sun_path of Linux, the longest name
    // accepted is 107 bytes.
    if (n >= sizeof addr.sun_path) {
        printerr(asm_cat(234, "path name too large for UNIX socket: %s\n"), esc_name(name).c_str());
        failed(ctx, h);
    } else {
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, name, n + 1);
        // The length is the two bytes before sun_path plus the name without its terminator:
        // "/tmp/s" has six characters and gives 8.
        if (bind(h->fd, reinterpret_cast<struct sockaddr *>(&addr), (socklen_t)(n + 2)) != 0) {
            int e = errno;
            printerr(asm_cat(235, "bind failed %s: %s\n"), esc_name(name).c_str(), strerror(e));
            failed(ctx, h);
        }
    }
    // Closing gives up only the descriptor; the name made by bind stays in the directory.
    close(h->fd);
    h->fd = -1;
}

// Regular files and directories arrive here with an open descriptor. Device nodes, FIFOs and
// sockets go by name, through lchown, which changes a symbolic link itself and not what it points
// to.
void set_owner(asm_handle *h, const char *name, uca *ca) {
    uid_t uid = (uid_t)ca_uid_func(ca);
    gid_t gid = (gid_t)ca_gid_func(ca);
    // Failing to give a file away (not root) leaves it to the caller, as it
    // always was; the mode that follows still applies.
    if (h->fd >= 0)
        (void)fchown(h->fd, uid, gid);
    else
        (void)lchown(name, uid, gid);
}

// Signals between unix_recover and file_init_recover_handle: 0 means open normally, 1 means create
// only if the name is free, and 2 is the answer that the name exists. It is one value for the
// whole process, so two recoveries must not overlap in time.
int exclusive_state = 0;

void set_mode(asm_handle *h, const char *name, uint32_t mode) {
    // Keeps the permission, set-id and sticky bits and drops the file type: 0100644 becomes 0644.
    mode_t m = (mode_t)(mode & 07777);
    if (h->fd >= 0)
        (void)fchmod(h->fd, m);
    else
        (void)chmod(name, m);
}

} // namespace

VDX_BEGIN_DECLS

void file_init_recover_handle(asm_recover_ctx *ctx, sfhead *header, uca *ca, asm_handle *h) {
    // Must come first, because the ca_ accessors below are function pointers that recover_tables
    // fills in.
    recover_tables();
    asm_handle_reset(h);
    h->bucketless = header->sf_magic != SF_MAGIC_WRAPPED;
    const char *name = name_of(header);
    // The type word also carries flag bits, one of which recover_sr tests, so only the masked
    // value can be matched against the cases.
    uint32_t type = ca_type_func(ca) & CA_TYPE_MASK;
    uint32_t mode = ca_mode_func(ca);
    zt_uint64_t rdev = ca_rdev_func(ca);
    switch (type) {
    case 1: {
        // Never through a symbolic link, and private until it is finished.
        int flags = O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW;
        // With O_EXCL the open fails when the name is taken, even by a dangling symbolic link, so
        // O_TRUNC cannot empty an existing file before the conflict is settled.
        if (exclusive_state != 0)
            flags |= O_EXCL;
        h->fd = asm_open_func(name, flags, 0600);
        if (h->fd < 0) {
            int e = errno;
            if (e == EEXIST && exclusive_state != 0) {
                // Neither a message nor a raised status goes with this return. unix_recover sees
                // the 2, asks the checkfile handler what to do, and calls this function again with
                // the state at 0.
                exclusive_state = 2; // the caller settles the conflict
                return;
            }
            printerr(asm_cat(218, "cannot create %s: %s\n"), esc_name(name).c_str(), strerror(e));
            failed(ctx, h);
            return;
        }
        // Counts the bytes written from here on; recover_write_all advances it and the finish step
        // compares it with the saved size.
        h->offset = 0;
        if (h->status == ASM_STATUS_WARNING && ctx != nullptr && ctx->strict)
            h->status = ASM_STATUS_ERROR;
        break;
    }
    case 2: {
        // Nothing is created here. createdirs has already made the directory, because it creates
        // everything up to the last '/'; for "a/b" without that ending it would have made only
        // "a".
        size_t n = std::strlen(name);
        if (n == 0 || name[n - 1] != '/') {
            printerr(asm_cat(216, "directory path does not end in `%c': %s\n"), '/',
                     esc_name(name).c_str());
            raise_status(h, recover_warn_status(ctx));
        }
        break;
    }
    case 3:
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(223, "creating block device %d, %d for %s\n"), major16(rdev),
                      minor16(rdev), esc_name(name).c_str());
        make_node(ctx, h, name, mode, rdev, S_IFBLK, 224, "bad block device mode o%lo for %s\n",
                  225, "block mknod failed on %s: %s\n");
        break;
    case 4:
    case 9:
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(228, "creating character device %d, %d for %s\n"),
                      major16(rdev), minor16(rdev), esc_name(name).c_str());
        make_node(ctx, h, name, mode, rdev, S_IFCHR, 227, "bad character device mode o%lo for %s\n",
                  229, "mknod failed on %s: %s\n");
        break;
    case 5: {
        const char *target = ca_symlink_path_func(ca);
        // Once the link exists it is recorded, so that recover_name_ok refuses later names that
        // would lead through it. A failed symlink call records nothing.
        if (utf8_symlink(target != nullptr ? target : "", name) != 0) {
            int e = errno;
            printerr(asm_cat(221, "symlink failed %s: %s\n"), esc_name(name).c_str(), strerror(e));
            failed(ctx, h);
        } else {
            recover_note_symlink(name);
        }
        break;
    }
    case 6:
        make_socket(ctx, h, name, mode);
        break;
    case 8:
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(238, "creating FIFO for %s%s%s\n"), esc_name(name).c_str(),
                      "", "");
        // The device number is passed as 0 because mknod ignores it for a FIFO.
        make_node(ctx, h, name, mode, 0, S_IFIFO, 237, "bad FIFO device mode o%lo for %s\n", 239,
                  "FIFO mknod failed on %s: %s\n");
        break;
    default:
        printerr(asm_cat(241, "unknown file type %ld, skipping %s\n"), (long)type,
                 esc_name(name).c_str());
        failed(ctx, h);
        break;
    }
}

// A regular file is already open when file_init_recover_handle returns, so this entry of the
// handler table has nothing left to do.
void file_open_recover_handle(asm_recover_ctx *, sfhead *, uca *, asm_handle *) {}

// Finishes one item in a fixed order: read the checksum, let the type decide which attributes to
// skip, compare sizes, then apply owner, mode and times, and close. default_verify calls it too,
// with touch_nothing set, so that only the checksum and the close remain. The created argument is
// the result of createdirs.
void file_fini_recover_handle(asm_recover_ctx *ctx, sfhead *header, uca *ca, asm_handle *h,
                              int created) {
    recover_tables();
    const char *name = name_of(header);
    uint32_t sum = 0;
    // The checksum follows the file's data, so it has to be read for every type, or the next
    // header would be decoded from the wrong place. A failure is an error even without strict,
    // since the position in the stream is then lost.
    if (!xdr_checksum(ctx->xdrs, &sum)) {
        printerr("%s", asm_cat(243, "Unable to read checksum from save stream\n"));
        raise_status(h, ASM_STATUS_ERROR);
        if (h->fd >= 0) {
            // Nothing more arrives for this file: do not leak its descriptor.
            close(h->fd);
            h->fd = -1;
        }
        return;
    }
    if (Debug >= 2)
        dprintf(2, "`%s' final f->offset = %s.\n", esc_name(name).c_str(),
                std::to_string(h->offset).c_str());
    uint32_t type = ca_type_func(ca) & CA_TYPE_MASK;
    uint32_t mode = ca_mode_func(ca);
    switch (type) {
    case 1:
        // Created 0600: only that exact mode needs no change.
        if ((mode & 07777) == 0600)
            h->skip_mode = 1;
        break;
    case 2:
        // With created at 0 the directory was there before this recover. If it is also marked as a
        // crossing to another device, its owner, mode and times are left as they are.
        if (ca_is_xdev_fileno_func(ca) && created <= 0) {
            h->skip_mode = h->skip_owner = h->skip_times = 1;
        } else if (!h->touch_nothing && h->fd < 0) {
            // The trailing '/' has to go: for "link/" the kernel resolves the link before it
            // reaches the last component, and O_NOFOLLOW would no longer stop it.
            std::string dir = strip_slashes(name);
            h->fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            if (h->fd < 0) {
                int e = errno;
                printerr(asm_cat(242, "cannot open %s: %s\n"), esc_name(name).c_str(), strerror(e));
                raise_status(h, recover_warn_status(ctx));
                // With no descriptor, the steps below would fall back to calls by name, which can
                // follow a link. All three are therefore given up.
                h->skip_mode = h->skip_owner = h->skip_times = 1;
            }
        }
        break;
    case 3:
        h->skip_owner = 0;
        break;
    case 4:
    case 8:
    case 9:
        // mknod already applied the saved permission bits unchanged, because recover_sr holds the
        // file-creation mask at 0.
        h->skip_mode = 1;
        break;
    case 5:
        if (!h->touch_nothing)
            (void)lchown(name, (uid_t)ca_uid_func(ca), (gid_t)ca_gid_func(ca));
        // Only the owner of a link is set, with lchown. chmod and utime would act on the file the
        // link points to, so the common steps are all turned off.
        h->skip_owner = h->skip_times = h->skip_mode = 1;
        break;
    case 6:
        h->skip_times = 1;
        break;
    default:
        if (Vflag > 1)
            ztfprintf(stderr, asm_cat(244, "fini unknown file type %ld, skipping %s%s\n"),
                      (long)type, esc_name(name).c_str(), "");
        if (h->fd >= 0) {
            close(h->fd);
            h->fd = -1;
        }
        failed(ctx, h);
        return;
    }
    if (h->status == ASM_STATUS_WELL && !h->logfile && !h->skip && type == 1) {
        zt_uint64_t expected = ca_size_func(ca);
        int ext = ca_exttype_func(ca);
        // A 64-bit size is put together by get_filesize. Otherwise, for every ext value but 6, a
        // size whose low 32 bits are all ones is taken as unknown: expected becomes the written
        // count, and the comparison below then finds no difference.
        if (ext == 5)
            expected = get_filesize(header->sf_sr.sr_catype, ca);
        else if (ext != 6 && (expected & 0xFFFFFFFFu) == 0xFFFFFFFFu)
            expected = h->offset;
        if (Debug >= 2)
            dprintf(2, "`%s' expected %s bytes.\n", esc_name(name).c_str(),
                    std::to_string(expected).c_str());
        if (h->offset != expected && h->hsmstub_state <= 3 && h->hsmstub_state != 2) {
            // The values are unsigned, so the smaller is taken from the larger to avoid wrapping.
            // An offset of 900 against an expected 1000 reports "shrunk" by 100.
            bool fewer = h->offset < expected;
            zt_uint64_t diff = fewer ? expected - h->offset : h->offset - expected;
            std::string word = fewer ? asm_cat(245, "shrunk") : asm_cat(246, "grew");
            printerr(asm_cat(897, "`%s' %s by %s bytes during save\n"), esc_name(name).c_str(),
                     word.c_str(), std::to_string(diff).c_str());
            raise_status(h, recover_warn_status(ctx));
        }
    }
    if (!h->touch_nothing) {
        // Owner first: giving a file away clears its set-id bits.
        if (!h->skip_owner)
            set_owner(h, name, ca);
        if (!h->skip_mode)
            set_mode(h, name, mode);
        // Times are set after all data is written, since a later write would move the modification
        // time again. Only whole seconds are restored.
        if (!h->skip_times) {
            if (h->fd >= 0) {
                struct timespec ts[2] = {{(time_t)ca_atime_func(ca), 0},
                                         {(time_t)ca_mtime_func(ca), 0}};
                (void)futimens(h->fd, ts);
            } else {
                settimes(name, ca);
            }
        }
    }
    if (h->fd >= 0) {
        // Some file systems report a delayed write error only at close, so a failure here still
        // raises the status of the file.
        if (close(h->fd) != 0) {
            ztperror(name);
            raise_status(h, recover_warn_status(ctx));
        }
        h->fd = -1;
    }
}

void file_init_verify_handle(asm_recover_ctx *, sfhead *header, uca *, asm_handle *h) {
    asm_handle_reset(h);
    h->bucketless = header->sf_magic != SF_MAGIC_WRAPPED;
    // logfile turns off the size comparison in file_fini_recover_handle, and touch_nothing keeps
    // that function from opening a directory or changing attributes. Verify thus shares the finish
    // step without altering the disk.
    h->logfile = 1;
    h->touch_nothing = 1;
}

void file_open_verify_handle(asm_recover_ctx *ctx, sfhead *header, uca *ca, asm_handle *h) {
    recover_tables();
    // Must run after verify_attributes: a file whose type or size already differs has skip set,
    // and its content is not opened. Hard links are skipped the same way by default_verify.
    if ((ca_type_func(ca) & CA_TYPE_MASK) != 1 || h->skip)
        return;
    const char *name = name_of(header);
    h->fd = asm_open_func(name, O_RDONLY | O_NOFOLLOW, 0);
    if (h->fd < 0) {
        int e = errno;
        printerr(asm_cat(242, "cannot open %s: %s\n"), esc_name(name).c_str(), strerror(e));
        incrRecovererrp();
        raise_status(h, recover_warn_status(ctx));
        h->skip = 1;
    }
}

// Compares the type first and returns on a mismatch, because size and times of a different kind of
// file say nothing. default_verify turns the flags set here into its message.
void verify_attributes(zt_stat_t *st, uca *ca, asm_handle *h) {
    recover_tables();
    unsigned long want = 0;
    switch (ca_type_func(ca) & CA_TYPE_MASK) {
    case 1:
        want = S_IFREG;
        break;
    case 2:
        want = S_IFDIR;
        break;
    case 3:
        want = S_IFBLK;
        break;
    case 4:
        want = S_IFCHR;
        break;
    case 5:
        want = S_IFLNK;
        break;
    case 6:
        want = S_IFSOCK;
        break;
    case 8:
        want = S_IFIFO;
        break;
    default:
        h->type_differs = h->skip = 1;
        return;
    }
    if ((stat_get_stmode_func(st) & S_IFMT) != want) {
        h->type_differs = h->skip = 1;
        return;
    }
    if ((zt_uint64_t)stat_get_stsize_func(st) != ca_size_func(ca))
        h->size_differs = h->skip = 1;
    // Both sides are compared as 32-bit seconds. The change time is included because a new owner
    // or mode moves it without touching the modification time. skip stays clear, so the data can
    // still be compared.
    if ((uint32_t)stat_get_stmtime_func(st) != ca_mtime_func(ca) ||
        (uint32_t)stat_get_stctime_func(st) != ca_ctime_func(ca))
        h->times_differ = 1;
}

// Sets whole seconds by name and follows a symbolic link, which is why the finish step does not
// come here for links.
int settimes(const char *name, uca *ca) {
    recover_tables();
    struct utimbuf t {};
    t.actime = (time_t)ca_atime_func(ca);
    t.modtime = (time_t)ca_mtime_func(ca);
    return utf8_utime(name, &t);
}

zt_uint64_t get_filesize(uint32_t kind, uca *ca) {
    recover_tables();
    switch (kind) {
    case CA_UNIX_1:
    case CA_UNIX_3:
    case CA_UNIX_5:
        return ca_size_func(ca);
    case CA_UNIX_2:
    case CA_UNIX_4: {
        // The kind test protects the union: u_unix may be read only when the record holds that
        // member.
        if (ca_exttype_func(ca) != 5 || ca->kind != UCA_UNIX)
            return ca_size_func(ca);
        const unixattr &u = ca->u.u_unix;
        if (u.ext.ext_u.fentry == nullptr)
            return ca_size_func(ca);
        // The two halves can come in either order, and the one equal to the 32-bit ua_size is
        // taken as the low half. With ua_size 0x10, the words {0x10, 1} and {1, 0x10} both give
        // 0x100000010. If neither matches, the plain size is used.
        uint32_t a = u.ext.ext_u.fentry->w[0], b = u.ext.ext_u.fentry->w[1];
        if (a == u.ua.ua_size)
            return zt_uint64_t{b} << 32 | a;
        if (b == u.ua.ua_size)
            return zt_uint64_t{a} << 32 | b;
        return ca_size_func(ca);
    }
    default:
        if (ca->kind != UCA_FS)
            return 0;
        {
            const fsextensions &fx = ca->u.u_fs.fa_ext;
            if (fx.fs_kind != FS_SIZE && fx.fs_kind != FS_LARGE)
                return 0;
            // The second word is the high half: {5, 1} gives 4294967301. Attributes without such
            // an extension yield 0.
            return zt_uint64_t{fx.fs_u.two[1]} << 32 | fx.fs_u.two[0];
        }
    }
}

// Stores the handlers under one common function pointer type. The _op functions below cast each
// back to its real signature before use, as C++ requires for the call to be valid, so a signature
// must change in both places.
void svrc_recover_init(void) {
    asm_init_recover_handle_func = reinterpret_cast<asm_code_ptr>(file_init_recover_handle);
    asm_open_recover_handle_func = reinterpret_cast<asm_code_ptr>(file_open_recover_handle);
    asm_fini_recover_handle_func = reinterpret_cast<asm_code_ptr>(file_fini_recover_handle);
    asm_init_verify_handle_func = reinterpret_cast<asm_code_ptr>(file_init_verify_handle);
    asm_open_verify_handle_func = reinterpret_cast<asm_code_ptr>(file_open_verify_handle);
    asm_do_checkfile_func = reinterpret_cast<asm_code_ptr>(file_do_checkfile);
    asm_renamefile_func = reinterpret_cast<asm_code_ptr>(file_renamefile);
}

VDX_END_DECLS

namespace vdx::savestream {

// Returns the previous state, which lets unix_recover read the outcome and reset the state to 0 in
// a single call.
int recover_exclusive_create(int state) {
    int old = exclusive_state;
    exclusive_state = state;
    return old;
}

init_handle_fn init_recover_handle_op() {
    recover_tables();
    return reinterpret_cast<init_handle_fn>(asm_init_recover_handle_func);
}
init_handle_fn open_recover_handle_op() {
    recover_tables();
    return reinterpret_cast<init_handle_fn>(asm_open_recover_handle_func);
}
fini_handle_fn fini_recover_handle_op() {
    recover_tables();
    return reinterpret_cast<fini_handle_fn>(asm_fini_recover_handle_func);
}
init_handle_fn init_verify_handle_op() {
    recover_tables();
    return reinterpret_cast<init_handle_fn>(asm_init_verify_handle_func);
}
init_handle_fn open_verify_handle_op() {
    recover_tables();
    return reinterpret_cast<init_handle_fn>(asm_open_verify_handle_func);
}
// unix_recover also compares this result with file_do_checkfile, to learn whether the standard
// handler is installed before it tries an exclusive creation.
do_checkfile_fn do_checkfile_op() {
    recover_tables();
    return reinterpret_cast<do_checkfile_fn>(asm_do_checkfile_func);
}
renamefile_fn renamefile_op() {
    recover_tables();
    return reinterpret_cast<renamefile_fn>(asm_renamefile_func);
}

} // namespace vdx::savestream
