// The extra sections of a saved file (ACL, metadata, extent attributes) and
// the HSM stub hooks.
#include "savestream/extras.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "client/cattr.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/directive.h"
#include "savestream/filedata.h"
#include "savestream/fileops.h"
#include "util/catalog.h"
#include "util/print.h"

using namespace vdx::savestream;

// Carries a file's ACL, and the record of a migrated file, between the host and the save stream.
// extras_init, extras_save and extras_count go through replaceable hooks, filling empty ones with
// the local functions. On save, file_acl_init reads the ACL into one static cache and flags the
// attributes, and file_acl_save then encodes that cache, so both must run for the same file in
// that order. On recover, the section handlers either put the ACL back through sys_acl or report a
// foreign kind. hsmstub picks a state in the handle, which hsmstub_savedata and hsmstub_read then
// follow.
asm_extra_hook acl_init_func = nullptr, acl_count_func = nullptr, acl_save_func = nullptr;
asm_extra_hook metadata_init_func = nullptr, metadata_count_func = nullptr,
               metadata_save_func = nullptr;
asm_extra_hook ext_init_func = nullptr, ext_count_func = nullptr, ext_save_func = nullptr;

unsigned long (*xhsm_sid_to_ulong)(zt_uint64_t) = nullptr;
// A result of 1 means a stub; hsmstub treats other results, and a null pointer, as a plain file.
int (*xhsm_file_is_stub)(int) = nullptr;
// Returns 0 on success, having filled in the id and region that hsmstub_savedata writes to the
// stub record.
int (*xhsm_file_query)(int, hsm_bfid *, hsm_region *) = nullptr;
void (*xhsm_clear_xdsm)(hsm_data *) = nullptr;
ssize_t (*xhsm_read_invis)(hsm_data *, zt_uint64_t, void *, size_t) = nullptr;

namespace {

constexpr int kCacheEntries = 85;  // 1024 / 12
constexpr int kMaxEntries = 1024;  // the second read's room
constexpr size_t kEntryBytes = 12; // on the stream
constexpr char kAccess[] = "system.posix_acl_access";
constexpr char kDefault[] = "system.posix_acl_default";
constexpr uint32_t kXattrVersion = 2;
constexpr uint32_t kUndefinedId = 0xFFFFFFFFu;

// One cache for the whole process, holding the entries of the file file_acl_init read last.
// Another file's init between a file's init and save would replace them.
asm_aclent Acl_cache[kCacheEntries];
// Valid entries in Acl_cache. Zero together with CA_TYPE_ACL in the attributes means the list did
// not fit, and file_acl_save must read it again.
int Acl_cached = 0;

// The attribute is little-endian whatever the host, so the word is built byte by byte: 02 00 00 00
// gives 2.
uint32_t le32(const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The entries of one ACL attribute; false when the file has none.
bool read_xattr(const char *path, int fd, const char *attr, int flag, const struct stat &sb,
                std::vector<asm_aclent> &out) {
    unsigned char buf[4 + 8 * 1100];
    ssize_t n =
        fd >= 0 ? fgetxattr(fd, attr, buf, sizeof buf) : lgetxattr(path, attr, buf, sizeof buf);
    // A failed call gives n = -1 and ends here too. The rest must be whole 8-byte entries behind
    // the 4-byte version: 36 bytes hold four entries, 38 are refused. out is untouched on false.
    if (n < 4 || le32(buf) != kXattrVersion || (n - 4) % 8 != 0)
        return false;
    for (ssize_t at = 4; at < n; at += 8) {
        asm_aclent e{};
        const int tag = buf[at] | buf[at + 1] << 8;
        e.a_perm = static_cast<unsigned short>(buf[at + 2] | buf[at + 3] << 8);
        const uint32_t id = le32(buf + at + 4);
        e.a_type = tag | flag;
        // The attribute stores no usable id for the owner and owning group, so theirs come from
        // the stat data. Other entries with the undefined id, such as the mask, get 0.
        if (tag == ACL_USER_OBJ)
            e.a_id = static_cast<int>(sb.st_uid);
        else if (tag == ACL_GROUP_OBJ)
            e.a_id = static_cast<int>(sb.st_gid);
        else
            e.a_id = id == kUndefinedId ? 0 : static_cast<int>(id);
        out.push_back(e);
    }
    return true;
}

// The reverse of read_xattr: builds the whole attribute in memory and replaces the old one in a
// single call. The ACL_DEFAULT bit is stripped, since the attribute's name already tells the two
// lists apart.
bool write_xattr(const char *path, int fd, const char *attr, const std::vector<asm_aclent> &in) {
    std::vector<asm_aclent> v = in;
    // The kernel accepts entries just in tag order: owner, named users, group, named groups, mask,
    // other. The tag values rise in that order, so sorting by number is enough. Ids compare as
    // unsigned, which puts those above 2^31 last rather than first.
    std::sort(v.begin(), v.end(), [](const asm_aclent &a, const asm_aclent &b) {
        int ta = a.a_type & ~ACL_DEFAULT, tb = b.a_type & ~ACL_DEFAULT;
        return ta != tb ? ta < tb : static_cast<unsigned>(a.a_id) < static_cast<unsigned>(b.a_id);
    });
    // Four bytes of version and eight per entry: tag in two, permission in two, id in four. Five
    // entries take 44 bytes.
    std::string buf(4 + 8 * v.size(), '\0');
    auto put = [&buf](size_t at, uint32_t w, int bytes) {
        for (int i = 0; i < bytes; ++i)
            buf[at + i] = static_cast<char>(w >> (8 * i));
    };
    put(0, kXattrVersion, 4);
    for (size_t i = 0; i < v.size(); ++i) {
        const int tag = v[i].a_type & ~ACL_DEFAULT;
        // Named users and groups are the kinds that carry an id of their own; the rest get the
        // undefined id, which read_xattr maps back from the owner or to 0.
        const bool named = tag == ACL_USER || tag == ACL_GROUP;
        put(4 + 8 * i, static_cast<uint32_t>(tag), 2);
        put(6 + 8 * i, v[i].a_perm, 2);
        put(8 + 8 * i, named ? static_cast<uint32_t>(v[i].a_id) : kUndefinedId, 4);
    }
    // Flag 0 creates the attribute or replaces an existing one. The l form acts on a symbolic link
    // itself, matching the lstat in sys_acl.
    int r = fd >= 0 ? fsetxattr(fd, attr, buf.data(), buf.size(), 0)
                    : lsetxattr(path, attr, buf.data(), buf.size(), 0);
    return r == 0;
}

// An empty path stands for the current directory. The first character is read at once, so
// asm_ctx_path must give a non-null string here.
const char *acl_path(const asm_savectx *ctx) {
    const char *p = asm_ctx_path(ctx);
    return *p != '\0' ? p : "./";
}

bool has_acl_flag(const uca *a) {
    // The kind is tested before u_unix is read, because the union holds that member just for
    // UCA_UNIX attributes.
    return a != nullptr && a->kind == UCA_UNIX && (a->u.u_unix.ua.ua_type & CA_TYPE_ACL) != 0;
}

// Reads the file's ACL into room for count entries: the number, or -1.
int read_acl(asm_savectx *ctx, asm_handle *h, int count, asm_aclent *entries) {
    // An open descriptor wins over the path, so the ACL comes from the file being saved even if
    // its name has since moved to another one.
    return h->fd >= 0 ? sys_acl(nullptr, h->fd, ACL_GETACL, count, entries)
                      : sys_acl(acl_path(ctx), -1, ACL_GETACL, count, entries);
}

// A kind another system wrote: reported, never applied.
void foreign_kind(asm_recover_ctx *ctx, const sfhead *file, asm_handle *h, int number,
                  const char *text) {
    const char *name = file != nullptr && file->sf_sr.sr_name != nullptr ? file->sf_sr.sr_name : "";
    // The catalogue text must keep exactly one %s, for the name. A missing file record prints an
    // empty name.
    printerr(ztcatgets(Catd, CAT_SET_ASM, number, text), name);
    raise_status(h, ctx != nullptr && ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING);
}

} // namespace

int vdx::savestream::sys_acl(const char *path, int fd, int command, int count,
                             asm_aclent *entries) {
    struct stat sb {};
    // Runs for each command: a missing file fails here with errno set, and reads need the owner,
    // group and mode below.
    if ((fd >= 0 ? fstat(fd, &sb) : lstat(path, &sb)) != 0)
        return -1;
    if (command == ACL_SETACL) {
        std::vector<asm_aclent> access, dflt;
        // Splits the list by the ACL_DEFAULT bit, as each half has its own attribute.
        for (int i = 0; i < count; ++i)
            ((entries[i].a_type & ACL_DEFAULT) ? dflt : access).push_back(entries[i]);
        // Owner, group, mask and other say no more than the mode bits, so such a list is not
        // written and the caller must set the mode. One ACL_USER or ACL_GROUP entry is enough to
        // have it written. An empty access half, with default entries alone, also counts as
        // trivial.
        bool trivial = access.size() <= 4 &&
                       std::none_of(access.begin(), access.end(), [](const asm_aclent &e) {
                           return e.a_type == ACL_USER || e.a_type == ACL_GROUP;
                       });
        if (!trivial && !write_xattr(path, fd, kAccess, access))
            return -1;
        if (!dflt.empty() && !write_xattr(path, fd, kDefault, dflt))
            return -1;
        return 0;
    }
    std::vector<asm_aclent> all;
    if (!read_xattr(path, fd, kAccess, 0, sb, all)) {
        // Builds the list from the mode. Mode 0754 gives owner 7, group 5, class 5 and other 4;
        // the class repeats the group bits because there is no separate mask.
        const mode_t m = sb.st_mode;
        all = {
            {ACL_USER_OBJ, static_cast<int>(sb.st_uid), static_cast<unsigned short>(m >> 6 & 7)},
            {ACL_GROUP_OBJ, static_cast<int>(sb.st_gid), static_cast<unsigned short>(m >> 3 & 7)},
            {ACL_CLASS_OBJ, 0, static_cast<unsigned short>(m >> 3 & 7)},
            {ACL_OTHER_OBJ, 0, static_cast<unsigned short>(m & 7)}};
    }
    // Default lists exist on directories alone. Having none is normal, so the result is ignored;
    // four access entries plus four defaults make n = 8.
    if (S_ISDIR(sb.st_mode))
        read_xattr(path, fd, kDefault, ACL_DEFAULT, sb, all);
    const int n = static_cast<int>(all.size());
    // Answered before count and entries are looked at, so file_acl_count may pass 0 and null.
    if (command == ACL_GETACLCNT)
        return n;
    if (command != ACL_GETACL) {
        errno = EINVAL;
        return -1;
    }
    // Nothing is copied when the list does not fit. file_acl_init relies on this EINVAL to tell a
    // long list from a failed read.
    if (n > count) {
        errno = EINVAL;
        return -1;
    }
    std::copy(all.begin(), all.end(), entries);
    return n;
}

VDX_BEGIN_DECLS

void acl_file_init(void) {
    acl_init_func = file_acl_init;
    acl_save_func = file_acl_save;
    acl_count_func = file_acl_count;
}

void metadata_file_init(void) {
    metadata_init_func = file_metadata_init;
    metadata_save_func = file_metadata_save;
    metadata_count_func = file_metadata_count;
}

void ext_file_init(void) {
    ext_init_func = file_ext_init;
    ext_save_func = file_ext_save;
    ext_count_func = file_ext_count;
}

// Decides whether the file gets an ACL section. The flag is written without a test of the kind, so
// the attributes must be UCA_UNIX.
void file_acl_init(asm_savectx *ctx, uca *a, asm_handle *h) {
    const char *name = ctx->name != nullptr && *ctx->name != '\0' ? ctx->name : "./";
    // Cleared before the read, so that a failure cannot leave the previous file's entries to be
    // saved with this one.
    Acl_cached = 0;
    int n = read_acl(ctx, h, kCacheEntries, Acl_cache);
    // More than 85 entries. With 100, the flag is set and the cache stays empty, which sends
    // file_acl_save to its larger read.
    if (n < 0 && errno == EINVAL) {
        a->u.u_unix.ua.ua_type |= CA_TYPE_ACL; // read again at save time
    } else if (n < 0) {
        // Kept before the catalogue and print calls, which may change errno.
        int e = errno;
        printerr(asm_cat(1, "Unable to read ACL information for `%s': %s\n"), name, strerror(e));
        raise_status(h, ASM_STATUS_WARNING);
    } else if (n == 4) {
        // Four entries are what the mode alone gives, so the flag is not set and no section is
        // asked for.
        dprintf(5, "no extended ACL entry for `%s'\n", name);
    } else if (n > 4) {
        a->u.u_unix.ua.ua_type |= CA_TYPE_ACL;
        Acl_cached = n;
    } else {
        printerr(asm_cat(11, "Unexpected return value from ACL function call `%s': %d\n"), "acl",
                 n);
        raise_status(h, ASM_STATUS_WARNING);
    }
}

// Writes the section file_acl_init asked for, from the cache or from a second read. A failed read
// costs the file its ACL and a warning; a failed write is an error.
void file_acl_save(asm_savectx *ctx, uca *a, asm_handle *h) {
    if (!has_acl_flag(a))
        return;
    const char *name = ctx->name != nullptr && *ctx->name != '\0' ? ctx->name : "./";
    std::unique_ptr<asm_aclent[]> big;
    const asm_aclent *entries = Acl_cache;
    int n = Acl_cached;
    if (n == 0) {
        // Allocated without throwing, so that running out of memory loses the ACL and not the
        // file.
        big.reset(new (std::nothrow) asm_aclent[kMaxEntries]);
        if (!big) {
            printerr("%s: %s\n", getMyname(), strerror(ENOMEM));
            raise_status(h, ASM_STATUS_WARNING);
            return;
        }
        // A list of more than 1024 entries fails here again with EINVAL and is reported like other
        // read errors.
        n = read_acl(ctx, h, kMaxEntries, big.get());
        if (n <= 0) {
            if (n < 0)
                printerr(asm_cat(1, "Unable to read ACL information for `%s': %s\n"), name,
                         strerror(errno));
            else
                printerr(asm_cat(11, "Unexpected return value from ACL function call `%s': %d\n"),
                         "acl", n);
            raise_status(h, ASM_STATUS_WARNING);
            return;
        }
        entries = big.get();
    }
    // The payload starts behind the headroom, which leaves the output call space in front of it
    // for headers. Five entries make a 60-byte payload.
    std::vector<char> buf(ASDF_PAYLOAD_HEADROOM + kEntryBytes * static_cast<size_t>(n) + 8);
    unsigned char *p = reinterpret_cast<unsigned char *>(buf.data() + ASDF_PAYLOAD_HEADROOM);
    auto be = [](unsigned char *at, uint32_t w) {
        at[0] = static_cast<unsigned char>(w >> 24);
        at[1] = static_cast<unsigned char>(w >> 16);
        at[2] = static_cast<unsigned char>(w >> 8);
        at[3] = static_cast<unsigned char>(w);
    };
    // Each entry is 12 bytes, big-endian: type at 0, id at 4, permission at 8, then two zero
    // bytes. asdf_recover_solaris_acl reads the same layout, so both must change together.
    for (int i = 0; i < n; ++i, p += kEntryBytes) {
        be(p, static_cast<uint32_t>(entries[i].a_type));
        be(p + 4, static_cast<uint32_t>(entries[i].a_id));
        p[8] = static_cast<unsigned char>(entries[i].a_perm >> 8);
        p[9] = static_cast<unsigned char>(entries[i].a_perm);
        p[10] = p[11] = 0;
    }
    asdf_wrapper *chain = ctx->settings != nullptr ? ctx->settings->wrappers : nullptr;
    if (asdf_output_section(ctx->xdrs, buf.data() + ASDF_PAYLOAD_HEADROOM,
                            static_cast<uint32_t>(kEntryBytes * n), ASDF_SOLARIS_ACL, h,
                            chain) != 1)
        h->status = ASM_STATUS_ERROR;
}

// Adds the section's size to the total without touching Acl_cache, so counting cannot disturb a
// file between its init and save. On failure nothing is added and the status stays as it was.
void file_acl_count(asm_savectx *ctx, uca *, asm_handle *h) {
    int n = sys_acl(acl_path(ctx), -1, ACL_GETACLCNT, 0, nullptr);
    if (n < 0) {
        printerr(asm_cat(1, "Unable to read ACL information for `%s': %s\n"), acl_path(ctx),
                 strerror(errno));
        return;
    }
    const zt_uint64_t bytes = kEntryBytes * static_cast<zt_uint64_t>(n);
    ctx->databytes += asdf_count(ctx, bytes, static_cast<uint32_t>(bytes), 8, h);
}

// Sets the mode, then the ACL, and tells later steps through skip_mode whether the mode is done.
// Mode 0755 sets skip_mode; 04755 with skip_owner clear leaves it, so the set-id bit can be set
// again after the owner.
void asdf_recover_solaris_acl(asm_recover_ctx *ctx, sfhead *file, void *attrs, asm_handle *h,
                              asdf_hdr *section, char *payload) {
    auto *a = static_cast<uca *>(attrs);
    if (a == nullptr || (ca_type_func(a) & CA_TYPE_MASK) == 5u) // a symbolic link
        return;
    const char *name = file != nullptr && file->sf_sr.sr_name != nullptr ? file->sf_sr.sr_name : "";
    // Rounds down, so a length of 64 gives five entries and the last four bytes are ignored rather
    // than read as part of a sixth.
    const uint32_t n = section->length / kEntryBytes;
    std::vector<asm_aclent> entries(n);
    const auto *p = reinterpret_cast<const unsigned char *>(payload);
    auto be = [](const unsigned char *at) {
        return uint32_t{at[0]} << 24 | uint32_t{at[1]} << 16 | uint32_t{at[2]} << 8 | at[3];
    };
    for (uint32_t i = 0; i < n; ++i, p += kEntryBytes) {
        entries[i].a_type = static_cast<int>(be(p));
        entries[i].a_id = static_cast<int>(be(p + 4));
        entries[i].a_perm = static_cast<unsigned short>(p[8] << 8 | p[9]);
    }
    const mode_t mode = static_cast<mode_t>(ca_mode_func(a) & 07777);
    // Comes before the ACL: a chmod on a file that has one rewrites its mask, and sys_acl leaves a
    // trivial list to the mode. Failure is not reported here.
    if (!h->skip_mode) {
        if (h->fd >= 0)
            (void)fchmod(h->fd, mode);
        else
            (void)chmod(name, mode);
    }
    // A failure returns before skip_mode is changed, so the mode is not marked as done.
    if (sys_acl(name, h->fd, ACL_SETACL, static_cast<int>(n), entries.data()) != 0) {
        int e = errno;
        printerr(asm_cat(3, "Unable to set ACL information for `%s': %s\n"), name, strerror(e));
        raise_status(h, ctx != nullptr && ctx->strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING);
        return;
    }
    // The mode is in place with the ACL. A file whose owner the finisher
    // still sets keeps its set-id bits only when its mode follows the owner
    // (giving a file away clears them); the mode agrees with the ACL's mask.
    if ((mode & 06000) == 0 || h->skip_owner)
        h->skip_mode = 1;
}

void asdf_recover_hpux_acl(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h, asdf_hdr *,
                           char *) {
    foreign_kind(ctx, file, h, 4, "Warning: The HP-UX ACL for `%s' cannot be recovered\n");
}

void asdf_recover_aix_acl(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h, asdf_hdr *,
                          char *) {
    foreign_kind(ctx, file, h, 6, "Warning: The AIX ACL for `%s' cannot be recovered\n");
}

void asdf_recover_decosf_acl(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h, asdf_hdr *,
                             char *) {
    foreign_kind(ctx, file, h, 9, "Warning: The Digital OSF/1 ACL for `%s' cannot be recovered\n");
}

void asdf_recover_ptx_acl(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h, asdf_hdr *,
                          char *) {
    foreign_kind(ctx, file, h, 894, "Warning: The PTX ACL for `%s' cannot be recovered\n");
}

void asdf_recover_ptx_dflt_acl(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h,
                               asdf_hdr *, char *) {
    // Shares message 894 with the access list: both PTX kinds are reported with the same words.
    foreign_kind(ctx, file, h, 894, "Warning: The PTX ACL for `%s' cannot be recovered\n");
}

void asdf_recover_decosf_metadata(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h,
                                  asdf_hdr *, char *) {
    foreign_kind(ctx, file, h, 175,
                 "Warning: The Digital OSF/1 meta data for `%s' cannot be recovered\n");
}

void asdf_recover_dgux_metadata(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h,
                                asdf_hdr *, char *) {
    foreign_kind(ctx, file, h, 186, "Warning: The DG/UX meta data for `%s' cannot be recovered\n");
}

void asdf_recover_mpe_metadata(asm_recover_ctx *ctx, sfhead *file, void *, asm_handle *h,
                               asdf_hdr *, char *) {
    foreign_kind(ctx, file, h, 187,
                 "Warning: The HP MPE/iX meta data for `%s' cannot be recovered\n");
}

// Quota data is passed over silently, with no message and no change of status, unlike the kinds
// above.
void asdf_recover_decosf_quotadata(asm_recover_ctx *, sfhead *, void *, asm_handle *, asdf_hdr *,
                                   char *) {}

// No metadata sections on this system.
void file_metadata_init(asm_savectx *, uca *, asm_handle *) {}
void file_metadata_save(asm_savectx *, uca *, asm_handle *) {}
void file_metadata_count(asm_savectx *, uca *, asm_handle *) {}

// Extent attributes are a VxFS request; no file system here answers it, so
// both requests fail without being issued and no file gets the section.
void file_ext_init(asm_savectx *, uca *, asm_handle *h) {
    // Zero makes file_ext_save return at once.
    h->extent = 0;
    dprintf(2,
            "get extent64 attributes: retval = %d, fd = %d, extent = %lld, reserve = %lld, "
            "flags = %lld\n",
            -1, h->fd, 0LL, 0LL, 0LL);
}

void file_ext_save(asm_savectx *ctx, uca *, asm_handle *h) {
    if (!h->extent)
        return;
    alignas(8) char buf[ASDF_PAYLOAD_HEADROOM + 32] = {};
    if (asdf_output_section(ctx->xdrs, buf + ASDF_PAYLOAD_HEADROOM, 32, ASDF_SOLARIS_EXT, h,
                            ctx->settings != nullptr ? ctx->settings->wrappers : nullptr) != 1)
        h->status = ASM_STATUS_ERROR;
}

void file_ext_count(asm_savectx *, uca *, asm_handle *) {}

// Settles the state once: 0 becomes 4 for a stub or 3 for a plain file, and later calls just log
// it. hsmstub_read compares by range, so the order of the numbers matters: below 4 is a plain
// read.
void hsmstub(asm_savectx *ctx, asm_handle *h) {
    const char *name = ctx->name != nullptr ? ctx->name : "";
    switch (h->hsmstub_state) {
    case 0:
        if (xhsm_file_is_stub != nullptr && xhsm_file_is_stub(h->fd) == 1) {
            dprintf(3, "xhsm_file_is_stub success: This is a stub.\n");
            // Each stub file is handled as a stub: its record and resident
            // data go out through hsmstub_savedata (default_save asks the
            // handle's state), so the settings of later files stay as they
            // are.
            h->hsmstub_state = 4;
            fileops_set_stub_reader(hsmstub_read);
        } else {
            h->hsmstub_state = 3;
        }
        break;
    case 1:
    case 3:
    case 4:
    case 6:
        dprintf(3, "%s : hsmstub : hsmstub_state = %d\n", name, h->hsmstub_state);
        break;
    case 5:
        dprintf(3, "%s : hsmstub : This hsmstub has been wrapped.\n", name);
        break;
    default:
        dprintf(1, "%s : hsmstub : Invalid hsmstub_state in file handle.\n", name);
        break;
    }
}

// Sends the stub record first and then the resident data. Hsmhandle, Hbfid and Hsmstub are shared
// by the process, so one stub must be finished before the next starts.
int hsmstub_savedata(asm_savectx *ctx, void *attributes, void *handle) {
    auto *h = static_cast<asm_handle *>(handle);
    dprintf(3, "hsmstub_savedata: Entering.\n");
    h->hsmdata = &Hsmhandle;
    Hsmhandle.bfid = &Hbfid;
    if (h->hsmstub_state == 4) {
        if (xhsm_file_query == nullptr || xhsm_file_query(h->fd, &Hbfid, &Hsmhandle.region) != 0) {
            dprintf(1, "xhsm_file_query failed:file_query failed for stub.\n");
            // State 3 makes later hsmstub_read calls plain reads that ignore the region.
            h->hsmstub_state = 3;
            if (xhsm_clear_xdsm != nullptr)
                xhsm_clear_xdsm(&Hsmhandle);
        }
    }
    Hbfid.hb_regsize = Hsmhandle.region.rg_size;
    Hbfid.hb_regoff = Hsmhandle.region.rg_offset;
    alignas(8) char buf[ASDF_PAYLOAD_HEADROOM + HSM_STUB_RECORD_SIZE + 8] = {};
    unsigned char *p = reinterpret_cast<unsigned char *>(buf + ASDF_PAYLOAD_HEADROOM);
    // At most one byte less than the field is copied into the zeroed buffer, so each text keeps a
    // closing zero.
    std::memcpy(p, Hbfid.hb_text1, strnlen(Hbfid.hb_text1, HSM_STUB_TEXT_SIZE - 1));
    std::memcpy(p + 256, Hbfid.hb_text2, strnlen(Hbfid.hb_text2, HSM_STUB_TEXT_SIZE - 1));
    auto be = [](unsigned char *at, zt_uint64_t w, int bytes) {
        for (int i = 0; i < bytes; ++i)
            at[i] = static_cast<unsigned char>(w >> (8 * (bytes - 1 - i)));
    };
    // Three words at 512, 516 and 520. Bytes 524 to 527 stay zero, which puts the 8-byte size and
    // offset at 528 and 536.
    for (int i = 0; i < 3; ++i)
        be(p + 512 + 4 * i, Hbfid.hb_words[i], 4);
    be(p + 528, Hbfid.hb_regsize, 8);
    be(p + 536, Hbfid.hb_regoff, 8);
    // The record goes through Hsmstub alone; the settings' wrapper chain is not used for it.
    Hsmstub.next = nullptr;
    if (asdf_output_section(ctx->xdrs, buf + ASDF_PAYLOAD_HEADROOM, HSM_STUB_RECORD_SIZE,
                            ASDF_HSMSTUB, h, &Hsmstub) != 1) {
        dprintf(1, "asdf_hsmstub_wrap: asdf_output_section failed.\n");
        h->status = ASM_STATUS_ERROR;
        return h->status;
    }
    if (h->fd >= 0)
        asdf_save_data(ctx, attributes, h);
    return h->status;
}

// Reads the resident part of a stub, which ends where the migrated region begins. It does not
// advance h->offset; the caller must, as asdf_save_data does, or the limit below would not move.
ssize_t hsmstub_read(asm_handle *h, void *buffer, size_t length) {
    dprintf(3, "hsmstub_read: Entry. state = %d\n", h->hsmstub_state);
    if (h->hsmstub_state < 4)
        return read(h->fd, buffer, length);
    const zt_uint64_t size = Hsmhandle.region.rg_size, off = Hsmhandle.region.rg_offset;
    dprintf(3, "hsmstub_read : Region size = %lld Region offset = %lld\n",
            static_cast<long long>(size), static_cast<long long>(off));
    // Looks like end of file to the caller. It also keeps the unsigned subtraction below from
    // wrapping.
    if (h->offset >= off)
        return 0;
    // With the region at 8192 and the handle at 6000, a request for 65536 bytes is cut to 2192.
    const size_t want = static_cast<size_t>(std::min<zt_uint64_t>(length, off - h->offset));
    ssize_t got;
    // The hook takes an explicit offset, while plain read uses the descriptor's own position,
    // which must then agree with h->offset.
    if (h->hsmstub_state >= 5 && xhsm_read_invis != nullptr) {
        got = xhsm_read_invis(&Hsmhandle, h->offset, buffer, want);
        dprintf(3,
                got < 0 ? "xhsmstub_read: xhsm_read_invis failed %d.\n"
                        : "xhsmstub_read: xhsm_read_invis succeeded.\n",
                static_cast<int>(got));
    } else {
        got = read(h->fd, buffer, want);
    }
    if (got < 1 && xhsm_clear_xdsm != nullptr) {
        dprintf(3, "hsmstub_read: unlocking file. ret_size = %d\n", static_cast<int>(got));
        xhsm_clear_xdsm(&Hsmhandle);
    }
    return got;
}

int hsmstub_make(asm_handle *, uca *) {
    // Turning a file back into a stub needs the host's data-management
    // service; without it the file stays as recovered.
    return 0;
}

VDX_END_DECLS

void vdx::savestream::extras_init(asm_savectx *ctx, uca *a, asm_handle *h) {
    if (metadata_init_func == nullptr)
        metadata_file_init();
    if (acl_init_func == nullptr)
        acl_file_init();
    if (ext_init_func == nullptr)
        ext_file_init();
    metadata_init_func(ctx, a, h);
    acl_init_func(ctx, a, h);
    ext_init_func(ctx, a, h);
}

// Tests the save hooks separately, since the init hooks may have been set without them. The ACL
// step expects extras_init to have run for this file, as it relies on the flag and cache left
// there.
void vdx::savestream::extras_save(asm_savectx *ctx, uca *a, asm_handle *h) {
    if (metadata_save_func == nullptr)
        metadata_file_init();
    if (acl_save_func == nullptr)
        acl_file_init();
    if (ext_save_func == nullptr)
        ext_file_init();
    metadata_save_func(ctx, a, h);
    acl_save_func(ctx, a, h);
    ext_save_func(ctx, a, h);
}

void vdx::savestream::extras_count(asm_savectx *ctx, uca *a, asm_handle *h) {
    if (ext_count_func == nullptr)
        ext_file_init();
    if (acl_count_func == nullptr)
        acl_file_init();
    if (metadata_count_func == nullptr)
        metadata_file_init();
    ext_count_func(ctx, a, h);
    acl_count_func(ctx, a, h);
    metadata_count_func(ctx, a, h);
}
