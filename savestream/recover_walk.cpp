// The recover walk over a save stream, the standard recover of one file, its
// data writers and the skipping of data, parent directories, and the
// confinement of the names the stream carries.
#include "savestream/recover.h"
#include "savestream/directive_int.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client/asdf_frame.h"
#include "client/cattr.h"
#include "client/names.h"
#include "savestream/asdf_engine.h"
#include "savestream/extasm.h"
#include "savestream/fileops.h"
#include "savestream/hlink.h"
#include "savestream/savehandle.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// Symbolic links recovered by this process (whole names, no trailing '/').
std::set<std::string> &recovered_links() {
    // asm_recover clears the two directory caches at its start but not this set, so links made by
    // an earlier walk in the same process still count.
    static std::set<std::string> links;
    return links;
}

// The parent directory most recently found or made by createdirs; cleared
// when a walk starts.
std::string &known_parent() {
    static std::string dir;
    return dir;
}

// The file-creation mask is 0 while files are recovered and restored when
// the outermost recover returns.
struct UmaskScope {
    // asm_recover and recover_sr each hold a scope. The depth goes 1, 2, 1, 0, and only the
    // outermost step saves and restores the mask. A mask of 0 lets mknod create nodes with exactly
    // the saved permission bits.
    static inline int depth = 0;
    static inline mode_t saved = 0;
    UmaskScope() {
        if (depth++ == 0)
            saved = umask(0);
    }
    ~UmaskScope() {
        if (--depth == 0)
            umask(saved);
    }
    // A copy would lower the depth twice for one increment and restore the mask too early, so
    // copying is disabled.
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;
};

bool sectioned(const sfhead *header) {
    return header->sf_magic != SF_MAGIC_WRAPPED;
}

// Takes the worse of the two values, so an error already set is not lowered to a warning. This
// relies on the status codes rising with severity.
int by_strictness(asm_recover_ctx *ctx, int status) {
    int w = recover_warn_status(ctx);
    return status > w ? status : w;
}

// Skips the data; the status, or 5 when skipping failed.
int skip_or(asm_recover_ctx *ctx, const sfhead *header, int status) {
    // If the skip fails, the place in the stream is lost and the milder status no longer applies.
    return recover_skip(ctx, header) ? status : ASM_STATUS_ERROR;
}

// The match is on the exact name. recover_sr hands a record whose name is not found to
// extern_recover.
asmrfunc *find_rfunc(const char *name) {
    for (asmrfunc *f = Asmrfuncs; f != nullptr; f = f->next)
        if (std::strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

// Looks at whole components, with repeated slashes skipped: "a/../b" and "a//.." are found, while
// "a..b" and "..." are not.
bool has_dotdot(const char *name) {
    const char *p = name;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        const char *q = p;
        while (*q != '\0' && *q != '/')
            ++q;
        if (q - p == 2 && p[0] == '.' && p[1] == '.')
            return true;
        p = q;
    }
    return false;
}

// Some component of name (below the relocation target when relocating) that
// is a recovered symbolic link, or an existing one below the target.
// The longest directory path below the relocation target whose components
// were all found to be directories, not links, in this walk; a later name in
// it needs no new look-ups.
std::string &verified_dirs() {
    static std::string dirs;
    return dirs;
}

bool covered(const std::string &verified, const std::string &head) {
    // The match must end at a component boundary. A verified "/r/ab" covers "/r" and "/r/ab" but
    // not "/r/a", where the next character is 'b'.
    return verified.size() >= head.size() && verified.compare(0, head.size(), head) == 0 &&
           (verified.size() == head.size() || verified[head.size()] == '/');
}

// Tests each directory prefix of the name but not the last component: for "/r/a/b" these are "/r"
// and "/r/a". On a hit, which receives the prefix that is a link.
bool through_link(const char *name, std::string *which) {
    std::string path = name;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::set<std::string> &links = recovered_links();
    asm_t *a = asm_state();
    size_t floor = 0;
    bool relocating = a->Mapfrom != nullptr && a->Mapto != nullptr;
    // Prefixes no longer than the relocation target are not looked up on disk. With a target of
    // "/r", floor is 2, so "/r" is passed over and "/r/a" is examined.
    if (relocating && path_has_prefix(path.c_str(), a->Mapto, std::strlen(a->Mapto)))
        floor = std::strlen(a->Mapto);
    std::string &verified = verified_dirs();
    bool all_dirs = true;
    size_t last = 0;
    for (size_t i = 1; i < path.size(); ++i) {
        // A prefix ends at the first slash of a run, so "a//b" yields "a" once.
        if (path[i] != '/' || path[i - 1] == '/')
            continue;
        last = i;
        std::string head = path.substr(0, i);
        // This test comes before the cache and applies without relocation too, so a link made by
        // this process is found wherever it lies in the name.
        if (!links.empty() && links.count(head) != 0) {
            *which = head;
            return true;
        }
        if (relocating && i > floor && !covered(verified, head)) {
            struct stat st;
            // A prefix that cannot be examined, usually because it does not exist yet, is no
            // reason to refuse the name. It must not enter the cache, though, as nothing is known
            // about what will later stand there.
            if (lstat(head.c_str(), &st) != 0) {
                all_dirs = false;
            } else if (S_ISLNK(st.st_mode)) {
                *which = head;
                return true;
            } else if (!S_ISDIR(st.st_mode)) {
                all_dirs = false;
            }
        }
    }
    // Remembers the parent only when every prefix looked up was a real directory. For "/r/a/b/c"
    // last is 6 and "/r/a/b" is kept, replacing the earlier entry; a sibling name then needs no
    // lstat.
    if (relocating && all_dirs && last > floor)
        verified = path.substr(0, last);
    return false;
}

} // namespace

namespace vdx::savestream {

// Makes a name printable on one line. Backslashes are doubled, so an escape cannot be confused
// with literal text in the name, and a null name gives an empty string.
std::string esc_name(const char *name) {
    std::string out;
    if (name == nullptr)
        return out;
    // The bytes are read as unsigned, because a signed char of 0x80 or more would be negative and
    // fall into the control-character branch. Such bytes pass unchanged, which keeps UTF-8 names
    // readable.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p != 0; ++p) {
        unsigned char c = *p;
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char b[5];
            b[0] = '\\';
            // Three octal digits, highest first: 0x1B gives 0, 3, 3 and prints as \033, and 0x7F
            // prints as \177.
            b[1] = (char)('0' + (c >> 6));
            b[2] = (char)('0' + ((c >> 3) & 7));
            b[3] = (char)('0' + (c & 7));
            b[4] = 0;
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out;
}

bool path_has_prefix(const char *path, const char *prefix, size_t n) {
    if (std::strncmp(path, prefix, n) != 0)
        return false;
    // The prefix has to end at a component boundary: "/a/b" matches "/a/b" and "/a/b/c" but not
    // "/a/bc". A prefix that ends in '/' carries its own boundary, and an empty one matches every
    // path.
    return n == 0 || prefix[n - 1] == '/' || path[n] == '\0' || path[n] == '/';
}

bool recover_name_ok(const char *name, bool is_link_target) {
    const char *what = is_link_target ? "hard-link target" : "file";
    if (name == nullptr || *name == '\0')
        return is_link_target; // an empty target is reported by hl_create
    // Must precede the test against the relocation target, which compares text only: with a target
    // of "/r", the name "/r/../etc" would pass it.
    if (has_dotdot(name)) {
        printerr("refusing %s `%s': it has a `..' component\n", what, esc_name(name).c_str());
        return false;
    }
    asm_t *a = asm_state();
    if (a->Mapfrom != nullptr && a->Mapto != nullptr &&
        !path_has_prefix(name, a->Mapto, std::strlen(a->Mapto))) {
        printerr("refusing %s `%s': it lies outside the relocation target `%s'\n", what,
                 esc_name(name).c_str(), esc_name(a->Mapto).c_str());
        return false;
    }
    std::string link;
    // Comes last because it may need lstat calls, while the tests above work on the text of the
    // name alone.
    if (through_link(name, &link)) {
        printerr("refusing %s `%s': it passes through the symbolic link `%s'\n", what,
                 esc_name(name).c_str(), esc_name(link.c_str()).c_str());
        return false;
    }
    return true;
}

void recover_note_symlink(const char *name) {
    // A new link may change what a remembered directory path leads through, so the cache starts
    // afresh.
    verified_dirs().clear();
    std::string s = name;
    // The set holds names without a trailing '/', the form in which through_link and
    // recover_is_recovered_link look them up.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    recovered_links().insert(std::move(s));
}

// Asks about the name itself, whereas through_link asks about the directories leading to it.
bool recover_is_recovered_link(const char *name) {
    std::string s = name;
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return recovered_links().count(s) != 0;
}

// Each group of function pointers is filled on first need and recognised as filled by one or more
// of its members. Later calls only compare pointers, so any entry point can afford to call this
// first.
void recover_tables() {
    if (asm_open_func == nullptr || asm_write_func == nullptr)
        file_init();
    if (ca_get_func == nullptr || ca_type_func == nullptr)
        ca_init();
    if (asm_init_recover_handle_func == nullptr || asm_fini_recover_handle_func == nullptr ||
        asm_do_checkfile_func == nullptr)
        svrc_init();
    if (hlink_create_func == nullptr)
        asm_hlink_init();
}

int recover_warn_status(const asm_recover_ctx *ctx) {
    // A null context counts as not strict.
    return ctx != nullptr && ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING;
}

bool recover_skip(asm_recover_ctx *ctx, const sfhead *header) {
    // Passes over the data and also the checksum after it, so it fits only where none of the
    // item's data has been read. An item that is not recovered needs exactly one such call, or the
    // next header would be read from the wrong place.
    return consume_filedata(ctx->xdrs, 1, sectioned(header) ? 1 : 0) != 0;
}

// Returns 1 with an item, 0 at the end of the data and -1 on a bad stream, in which case the
// handle's status is already an error. The bytes must be taken from *p, not from scratch, and *len
// goes in as the capacity and comes out as the length.
int recover_next_item(asm_recover_ctx *ctx, asm_handle *h, char *scratch, u_int max, char **p,
                      u_int *len) {
    bool_t more = FALSE;
    if (!__zent_xdr_bool(ctx->xdrs, &more)) {
        printerr("%s", asm_cat(100, "xdr bool failed -- bad save stream\n"));
        h->status = ASM_STATUS_ERROR;
        return -1;
    }
    if (!more)
        return 0;
    *len = max;
    *p = xdr_fastbytes(ctx->xdrs, scratch, len);
    if (*p == nullptr) {
        printerr("%s", asm_cat(101, "xdr bytes failed -- bad save stream\n"));
        h->status = ASM_STATUS_ERROR;
        return -1;
    }
    return 1;
}

// Repeats until everything is written, since one write may take only part: 9000 bytes can go out
// as 4096 and then 4904. offset grows by what was really written, so it is right even after a
// failure.
bool recover_write_all(asm_handle *h, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = asm_write_func(h, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            // A write that returns 0 sets no errno of its own. EIO gives the caller's message a
            // meaningful reason and keeps the loop from running forever.
            if (w == 0)
                errno = EIO;
            return false;
        }
        h->offset += (zt_uint64_t)w;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

} // namespace vdx::savestream

VDX_BEGIN_DECLS

const char *Asmname = "uasm";
asmrfunc Defaultrfuncs = {&Xlaterfuncs, "uasm", default_recover, default_verify, nullptr};
// find_rfunc starts its search here. recover_sr also falls back on Defaultrfuncs for a record that
// names no handler.
asmrfunc *Asmrfuncs = &Defaultrfuncs;

// Reads one item's data and throws it away, returning 1 on success and 0 when the stream fails.
// The data is either a run of counted byte strings, each announced by a true flag, or a run of
// sections with headers, chosen by bucketless. Callers that leave the checksum to the finish step
// pass checksum as 0.
int consume_filedata(XDR *xdrs, int checksum, int bucketless) {
    char scratch[9000];
    if (!bucketless) {
        for (;;) {
            bool_t more = FALSE;
            if (!__zent_xdr_bool(xdrs, &more)) {
                dprintf(1, "xdr bool failed\n");
                return 0;
            }
            if (!more)
                break;
            // Set anew on every turn, because the call below replaces the capacity with the length
            // of the item it read.
            u_int len = sizeof scratch;
            if (xdr_fastbytes(xdrs, scratch, &len) == nullptr) {
                dprintf(1, "xdr bytes failed\n");
                return 0;
            }
        }
    } else {
        for (;;) {
            asdf_hdr hdr{};
            if (!xdr_asdf_hdr(xdrs, &hdr)) {
                dprintf(1, "xdr asdf hdr failed\n");
                return 0;
            }
            // A section type below 0x100 marks the end of the data.
            if (hdr.type < 0x100)
                break;
            // Section data is padded to a multiple of four: a length of 10 occupies 12 bytes. The
            // sum is done in 64 bits, so a length near the 32-bit limit does not wrap to a small
            // number.
            zt_uint64_t left = (zt_uint64_t{hdr.length} + 3) & ~zt_uint64_t{3};
            while (left > 0) {
                u_int n = left > sizeof scratch ? (u_int)sizeof scratch : (u_int)left;
                // XDR_INLINE steps over the bytes when they are already buffered; otherwise they
                // are copied to scratch and dropped. Since left and 9000 are both multiples of
                // four, every n is too, as XDR expects.
                if (XDR_INLINE(xdrs, (int)n) == nullptr && !XDR_GETBYTES(xdrs, scratch, n)) {
                    dprintf(1, "xdr getbytes %u failed\n", n);
                    return 0;
                }
                left -= n;
            }
        }
    }
    if (checksum) {
        uint32_t sum = 0;
        if (!xdr_checksum(xdrs, &sum)) {
            printerr("%s", asm_cat(208, "xdr checksum failed\n"));
            return 0;
        }
    }
    return 1;
}

// Replaces the Mapfrom prefix by Mapto: with "/home" and "/r", "/home/x" becomes "/r/x". A path
// outside Mapfrom is left alone and still returns 1; 0 means only that memory ran out.
// recover_name_ok later refuses an unmapped name outside the target.
int map_recover_path(char **path, int is_name) {
    asm_t *a = asm_state();
    if (a->Mapfrom == nullptr || path == nullptr || *path == nullptr)
        return 1;
    size_t n = (size_t)a->Mapfromlen;
    if (!path_has_prefix(*path, a->Mapfrom, n))
        return 1;
    const char *to = a->Mapto != nullptr ? a->Mapto : "";
    std::string out = std::string(to) + (*path + n);
    // The copy comes from malloc because the decoded name it replaces is released with free, and
    // the new one is released along with its record. A path passed in must therefore be heap
    // memory.
    char *copy = static_cast<char *>(std::malloc(out.size() + 1));
    if (copy == nullptr) {
        printerr(asm_cat(200, "out of memory for mapping %s\n"), esc_name(*path).c_str());
        return 0;
    }
    std::memcpy(copy, out.c_str(), out.size() + 1);
    if (Vflag > 1) {
        if (is_name)
            ztfprintf(stderr, asm_cat(201, "%s: mapping `%s' to `%s'\n"), getMyname(),
                      esc_name(*path).c_str(), esc_name(copy).c_str());
        else
            ztfprintf(stderr, asm_cat(202, "%s: mapping hardlink target `%s' to `%s'\n"),
                      getMyname(), esc_name(*path).c_str(), esc_name(copy).c_str());
    }
    std::free(*path);
    *path = copy;
    return 1;
}

// Keeps the trailing slash, unlike the POSIX function of this name: "/a/b" gives "/a/" and "b"
// gives ".". The result lives in a static buffer that the next call overwrites, and a directory
// part of 1024 bytes or more returns null.
char *dirname(char *path) {
    static char buffer[1024];
    if (path == nullptr)
        return nullptr;
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(buffer, ".");
        return buffer;
    }
    size_t n = (size_t)(slash - path) + 1;
    if (n >= sizeof buffer)
        return nullptr;
    std::memcpy(buffer, path, n);
    buffer[n] = '\0';
    return buffer;
}

// Makes the directories up to the last '/', so a name ending in '/' gets its own directory as
// well. Returns 0 when there was nothing to make, 1 after going through the creation loop and -1
// on failure; the finish step uses this to tell a new directory from an old one.
int createdirs(const char *path) {
    recover_tables();
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr)
        return 0;
    std::string dir(path, (size_t)(slash - path) + 1);
    // Files of one directory follow each other: its existence is looked up
    // once per run of them.
    std::string &known = known_parent();
    if (!known.empty() && dir == known)
        return 0;
    if (asm_access_func(dir.empty() ? "./" : dir.c_str(), F_OK) == 0) {
        known = dir;
        return 0;
    }
    // Forgotten before any creation starts, so a failure halfway leaves no claim about a directory
    // that does not exist.
    known.clear();
    // Starts at 1 to pass over the root. "/a/b/" is handled as "/a" and then "/a/b", each parent
    // before its child.
    for (size_t i = 1; i < dir.size(); ++i) {
        if (dir[i] != '/')
            continue;
        std::string prefix = dir.substr(0, i);
        for (int tries = 0;; ++tries) {
            if (asm_access_func(prefix.c_str(), F_OK) == 0)
                break;
            if (Vflag > 1)
                ztfprintf(stderr, asm_cat(258, "createdirs: %s mode %o%s\n"),
                          esc_name(prefix.c_str()).c_str(), 0700u, "");
            // Only the owner gets access at first. A directory with its own record in the stream
            // receives its saved mode in file_fini_recover_handle.
            if (asm_mkdir_func(prefix.c_str(), 0700) == 0)
                break;
            int e = errno;
            // Another process may create the directory between the look-up and mkdir, so it is
            // looked up again, at most twice. The limit matters for a dangling symbolic link,
            // which access reports as missing and mkdir as existing every time.
            if (e == EEXIST && tries < 2) {
                if (Vflag > 1)
                    ztfprintf(stderr, asm_cat(259, "createdirs: %s exists, recheck%s%s\n"),
                              esc_name(prefix.c_str()).c_str(), "", "");
                continue;
            }
            printerr(asm_cat(260, "cannot mkdir %s: %s\n"), esc_name(prefix.c_str()).c_str(),
                     strerror(e));
            return -1;
        }
    }
    known = dir;
    return 1;
}

// Writes the counted byte strings of the older data format to the open file. It stops before the
// checksum, which belongs to file_fini_recover_handle.
int uasm_recover_data(asm_recover_ctx *ctx, sfhead *header, void *, asm_handle *h) {
    recover_tables();
    char scratch[9000];
    const char *name = header->sf_sr.sr_name != nullptr ? header->sf_sr.sr_name : "";
    for (;;) {
        char *p = nullptr;
        u_int len = 0;
        int got = recover_next_item(ctx, h, scratch, sizeof scratch, &p, &len);
        if (got <= 0)
            return h->status;
        if (!recover_write_all(h, p, len)) {
            int e = errno;
            printerr(asm_cat(13, "write failed to %s: %s\n"), esc_name(name).c_str(), strerror(e));
            if (h->status == ASM_STATUS_WELL)
                incrRecovererrp();
            // After a write error the remaining items still have to be read, or the finish step
            // would take file data for the checksum. Passing checksum as 0 leaves that value in
            // the stream.
            if (!consume_filedata(ctx->xdrs, 0, 0))
                h->status = ASM_STATUS_ERROR;
            h->status = by_strictness(ctx, h->status);
            return h->status;
        }
    }
}

// Recovers one item: make its parents, settle a name conflict, create, write, finish. Each early
// return that gives up on the item goes through skip_or, so the stream moves on to the next
// header.
int unix_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca, asm_writer_t writer) {
    recover_tables();
    saverec *sr = &header->sf_sr;
    // Without the data-management interface there is no HSM mode.
    int created = createdirs(sr->sr_name);
    if (created < 0)
        return skip_or(ctx, header, recover_warn_status(ctx));
    if (ca_is_hardlink_func(ca)) {
        // A negative answer means the existing name is to be left alone, which is a normal result
        // and not a warning.
        if (checkfile(sr, ca) < 0)
            return skip_or(ctx, header, ASM_STATUS_WELL);
        return hlink_create_func(ctx, header, ca);
    }
    // A new regular file is created exclusively first: only when a file of
    // that name exists is the conflict settled (and the creation repeated),
    // which spares the look-up for every file that does not exist. Large
    // files keep their probe, which comes before any look-up.
    bool exclusive =
        created == 0 && (ca_type_func(ca) & CA_TYPE_MASK) == CA_TYPE_REG &&
        !(ca_exttype_func(ca) == EXT_64BIT && ca_size_func(ca) >= (zt_uint64_t{1} << 31)) &&
        do_checkfile_op() == file_do_checkfile &&
        init_recover_handle_op() == file_init_recover_handle;
    asm_handle h;
    bool settled = false;
    if (exclusive) {
        // The state is set only around this one call, so that no other creation is made exclusive
        // by accident.
        recover_exclusive_create(1);
        init_recover_handle_op()(ctx, header, ca, &h);
        // An open that failed for another reason also counts as settled: the handle then carries a
        // bad status, and the test below skips the data without a second attempt.
        settled = recover_exclusive_create(0) != 2; // 2: the name exists
    }
    if (!settled) {
        // The exclusive attempt was not made or met an existing name, so the conflict is decided
        // here. A nonzero answer keeps what is on disk and skips the data.
        if (do_checkfile_op()(created, ca, sr) != 0)
            return skip_or(ctx, header, ASM_STATUS_WELL);
        init_recover_handle_op()(ctx, header, ca, &h);
    }
    if (h.status != ASM_STATUS_WELL)
        return skip_or(ctx, header, h.status);
    // The writer's result is not needed, because it also leaves its status in the handle. The
    // finish step has to run even after a failed write, to read the checksum and close the file.
    writer(ctx, header, ca, &h);
    fini_recover_handle_op()(ctx, header, ca, &h, created);
    if (h.fd >= 0) {
        close(h.fd);
        h.fd = -1;
    }
    return h.status;
}

int default_recover(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    // The two writers read different data layouts, so the choice must follow the attribute record
    // and not the type of file.
    return unix_recover(ctx, header, ca, ca_is_asdf_func(ca) ? asdf_recover : uasm_recover_data);
}

// Compares a saved item with the file on disk. The order matters: attributes are checked first and
// may set skip, the open step respects that, the data is then read through asdf_recover, and the
// finish step takes the checksum.
int default_verify(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    const char *name = header->sf_sr.sr_name;
    zt_stat_t *st = statattr_alloc_func();
    if (st == nullptr) {
        printerr("%s", asm_cat(878, "Can't allocate memory for stat in default_verify\n"));
        recover_skip(ctx, header);
        return ASM_STATUS_ERROR;
    }
    // Releases the stat buffer on every return below this point.
    struct Free {
        zt_stat_t *p;
        ~Free() { statattr_free_func(p); }
    } guard{st};
    // The data is read only through asdf_recover here, so an item in the older layout can merely
    // be skipped.
    if (!ca_is_asdf_func(ca)) {
        printerr(asm_cat(203, "Can't verify pre-Vardex 4.1 save stream for %s\n"),
                 esc_name(name).c_str());
        return skip_or(ctx, header, recover_warn_status(ctx));
    }
    asm_handle h;
    init_verify_handle_op()(ctx, header, ca, &h);
    // lstat and not stat, since verify_attributes expects a saved symbolic link to be found as a
    // link.
    if (asm_lstat_func(name, st) != 0) {
        int e = errno;
        printerr(asm_cat(204, "Unable to stat file %s: %s"), esc_name(name).c_str(), strerror(e));
        printerr("\n");
        return skip_or(ctx, header, recover_warn_status(ctx));
    }
    verify_attributes(st, ca, &h);
    if (ca_is_hardlink_func(ca))
        h.skip = 1;
    open_verify_handle_op()(ctx, header, ca, &h);
    asdf_recover(ctx, header, ca, &h);
    // Type and times form one group, data and size the other. New times with the same content
    // report "changed", different content with the same times reports a mismatch, and both
    // together report "modified".
    bool a = h.type_differs || h.times_differ;
    bool b = h.data_differs || h.size_differs;
    if (a && b)
        printerr(asm_cat(205, "%s has been modified since save.\n"), esc_name(name).c_str());
    else if (a)
        printerr(asm_cat(206, "%s has been changed since save.\n"), esc_name(name).c_str());
    else if (b)
        printerr(asm_cat(207, "DATA MISMATCH FOR %s.\n"), esc_name(name).c_str());
    h.skip_mode = h.skip_owner = h.skip_times = 1;
    fini_recover_handle_op()(ctx, header, ca, &h, 0);
    if (h.fd >= 0) {
        close(h.fd);
        h.fd = -1;
    }
    return h.status;
}

// Chooses the handler for one record, checks permission, and runs its recover or verify. The
// handler records form a chain that is used up from the front.
int recover_sr(asm_recover_ctx *ctx, sfhead *header, uca *ca) {
    recover_tables();
    UmaskScope mask;
    asm_t *a = asm_state();
    saverec *sr = &header->sf_sr;
    const char *name = sr->sr_name != nullptr ? sr->sr_name : "";
    asmrfunc *mod = &Defaultrfuncs;
    while (sr->sr_ar != nullptr) {
        asmrec *ar = sr->sr_ar;
        if (ar->ar_args == nullptr || ar->ar_args->name == nullptr) {
            printerr(asm_cat(197, "no ASM id found for %s\n"), esc_name(name).c_str());
            return skip_or(ctx, header, recover_warn_status(ctx));
        }
        asmrfunc *f = find_rfunc(ar->ar_args->name);
        if (f == nullptr)
            return extern_recover(ctx, header, nullptr);
        // The last record names the handler that does the work and stays in place. For a chain A,
        // B, C, the first two are removed on the way unless one is unknown or has a filter, in
        // which case extern_recover takes over with what remains.
        if (ar->ar_next == nullptr) {
            mod = f;
            break;
        }
        sr->sr_ar = ar->ar_next;
        // Cut off before the free, so that releasing this record cannot take the rest of the chain
        // with it.
        ar->ar_next = nullptr;
        ar_free(ar);
        if (f->filter != nullptr)
            return extern_recover(ctx, header, f->filter);
    }
    if (ca_is_dircont_func(ca)) {
        if (Vflag > 1)
            ztfprintf(stderr, "%s -r %s%s\n", mod->name, esc_name(name).c_str(), "");
        return skip_or(ctx, header, ASM_STATUS_WELL);
    }
    if (Vflag == 1 && mod == &Defaultrfuncs)
        ztfprintf(stderr, "%s%s%s\n", esc_name(name).c_str(), "", "");
    else if (Vflag >= 1)
        ztfprintf(stderr, "%s -r %s%s\n", mod->name, esc_name(name).c_str(), "");
    uint32_t type = ca_type_func(ca);
    // Checked before any handler runs, so a refused item creates neither files nor parent
    // directories.
    if (credcheck(type, ca_uid_func(ca), ca_gid_func(ca), ca_mode_func(ca)) != 0) {
        if (a->Perm == 3 || (type & 0x20000000u) != 0)
            printerr(asm_cat(198, "Cannot recover `%s' -- must be owner\n"),
                     esc_name(name).c_str());
        else
            printerr(asm_cat(199, "Permission denied for recover of `%s'"), esc_name(name).c_str());
        return skip_or(ctx, header, recover_warn_status(ctx));
    }
    // Stands after the listing and the permission check, so both still happen when nothing is to
    // be written.
    if (a->Nflg)
        return skip_or(ctx, header, ASM_STATUS_WELL);
    int r;
    if (a->Mode == 'r') {
        r = mod->recover(ctx, header, ca);
    } else if (mod->verify != nullptr) {
        r = mod->verify(ctx, header, ca);
    } else {
        printerr(asm_cat(980, "Skipping %s, %s does not support Verify.\n"), esc_name(name).c_str(),
                 mod->name);
        r = skip_or(ctx, header, ASM_STATUS_WELL);
    }
    // Handlers may return a plain warning; under strict it must leave here as an error.
    if (r == ASM_STATUS_WARNING && ctx->strict)
        r = ASM_STATUS_ERROR;
    return r;
}

// Reads header after header until one says that no more follow. Each item is selected, mapped,
// checked and then either recovered or skipped, and its data must be consumed once on every path
// that continues the loop.
int asm_recover(asm_recover_ctx *ctx, char **prefixes) {
    recover_tables();
    UmaskScope mask;
    known_parent().clear();
    verified_dirs().clear();
    asm_t *a = asm_state();
    XDR *xdrs = ctx->xdrs;
    xdrs->x_op = XDR_DECODE;
    int status = ASM_STATUS_WELL;
    sfhead header{};
    bool have = false;
    uca *ca = nullptr;
    // Can run repeatedly, at the top of each turn and after the loop: the flag and the null
    // pointer ensure that nothing is freed twice.
    auto release = [&] {
        if (have) {
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &header.sf_sr);
            have = false;
        }
        if (ca != nullptr) {
            ca_free_func(ca);
            ca = nullptr;
        }
    };
    auto raise = [&](int s) {
        if (status < s)
            status = s;
    };
    for (;;) {
        release();
        // XDR allocates strings only where it finds a null pointer, so pointers left from the last
        // item would make it decode into freed memory.
        header = sfhead{};
        if (!xdr_sfhead(xdrs, &header)) {
            // A header that failed halfway may already own some strings. It is freed here
            // directly, with have still false, so release does not free it again.
            __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_saverec), &header.sf_sr);
            printerr("%s", asm_cat(195, "invalid save stream\n"));
            status = ASM_STATUS_ERROR;
            break;
        }
        have = true;
        if (!header.sf_more)
            break;
        saverec *sr = &header.sf_sr;
        ca = ca_alloc_func();
        if (ca == nullptr) {
            status = ASM_STATUS_ERROR;
            break;
        }
        // Without a name or readable attributes the item cannot be recovered, but its data can
        // still be passed over and the walk go on, unless strict is set.
        if (sr->sr_name == nullptr || !ca_get_func(sr, ca)) {
            raise(recover_warn_status(ctx));
            if (!recover_skip(ctx, &header)) {
                status = ASM_STATUS_ERROR;
                break;
            }
            if (ctx->strict)
                break;
            continue;
        }
        // A missing or empty prefix list selects everything. The prefixes are compared with the
        // name as it stands in the stream, before any mapping.
        bool selected = prefixes == nullptr || prefixes[0] == nullptr;
        for (char **p = prefixes; !selected && *p != nullptr; ++p)
            selected = path_has_prefix(sr->sr_name, *p, std::strlen(*p));
        bool link = ca_is_hardlink_func(ca) != 0;
        // Mapping has to come before the name checks, which judge the path that will really be
        // written. A hard link has its target mapped as well, so that both names move together.
        if (selected && a->Mapfrom != nullptr) {
            if (!map_recover_path(&sr->sr_name, 1))
                selected = false;
            else if (link && !map_recover_path(ca_hardlink_path_addr_func(ca), 0))
                selected = false;
        }
        if (selected && !recover_name_ok(sr->sr_name, false))
            selected = false;
        // A hard link's target needs the same check as its name, because linking to it would
        // otherwise reach a file outside the permitted tree.
        if (selected && link && !recover_name_ok(ca_hardlink_path_func(ca), true))
            selected = false;
        if (!selected) {
            if (Vflag > 1)
                ztfprintf(stderr, asm_cat(196, "%s: skipping %s%s\n"), getMyname(),
                          esc_name(sr->sr_name).c_str(), "");
            if (!recover_skip(ctx, &header)) {
                printerr("%s", asm_cat(195, "invalid save stream\n"));
                status = ASM_STATUS_ERROR;
                break;
            }
            continue;
        }
        std::strncpy(a->Name, sr->sr_name, sizeof a->Name - 1);
        // strncpy leaves the buffer without a terminator when the name fills it, so one is set
        // here; a longer name is cut off.
        a->Name[sizeof a->Name - 1] = '\0';
        if (Vflag > 1)
            ztfprintf(stderr, "%s: %s%s\n", getMyname(), esc_name(sr->sr_name).c_str(), "");
        if (Vflag > 2)
            ztfprintf(stderr, "type = %lu, mode = 0%lo, size = %s\n",
                      (unsigned long)(ca_type_func(ca) & 0xFF), (unsigned long)ca_mode_func(ca),
                      std::to_string(ca_size_func(ca)).c_str());
        raise(recover_sr(ctx, &header, ca));
        // Under strict the first warning ends the walk, and the result is reported as an error.
        if (status >= ASM_STATUS_WARNING && ctx->strict) {
            status = ASM_STATUS_ERROR;
            break;
        }
    }
    release();
    if (!free_asmport(0))
        return recover_warn_status(ctx);
    return status;
}

VDX_END_DECLS
