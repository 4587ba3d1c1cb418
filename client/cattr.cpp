// Decoded client attributes and the operations on them.
#include "client/cattr.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "client/session.h"
#include "util/catalog.h"
#include "util/print.h"

// The verbosity of the save-stream modules, when they are linked in.

namespace {

// What uca_hardlink_path returns when there is no path. It is shared static storage, so a caller
// must neither free it nor write text into it.
char empty_text[1];

// UCA_FS records are read through u_unix as well, although they are decoded into u_fs. This holds
// only while the fa_unix part lies at the start of u_fs with the same layout.
bool is_unix(const uca *ca) {
    return ca->kind == UCA_UNIX || ca->kind == UCA_FS;
}
bool is_mac(const uca *ca) {
    return ca->kind == UCA_MAC;
}
// NetWare records share the DOS arm. uca_get leaves that arm zeroed for them, so they read as
// regular files of size 0 without times.
bool is_dos(const uca *ca) {
    return ca->kind == UCA_DOS || ca->kind == UCA_NETWARE;
}

// The type word of UNIX and Macintosh attributes, null for other kinds.
const uint32_t *type_word(const uca *ca) {
    if (is_unix(ca))
        return &ca->u.u_unix.ua.ua_type;
    if (is_mac(ca))
        return &ca->u.u_mac.ma.ma_type;
    return nullptr;
}
// Casting const away is allowed here because the caller passed a record it may write to.
uint32_t *type_word(uca *ca) {
    return const_cast<uint32_t *>(type_word(const_cast<const uca *>(ca)));
}

// The extension of UNIX and Macintosh attributes, null for other kinds.
const extattr *ext_of(const uca *ca) {
    if (is_unix(ca))
        return &ca->u.u_unix.ext;
    if (is_mac(ca))
        return &ca->u.u_mac.ext;
    return nullptr;
}
extattr *ext_of(uca *ca) {
    return const_cast<extattr *>(ext_of(const_cast<const uca *>(ca)));
}

// Also 0 for kinds without an extension, so a caller that got 1 may use ext_of without a null
// test.
int ext_is(const uca *ca, exttype t) {
    const extattr *e = ext_of(ca);
    return e != nullptr && e->ext_type == t;
}

// Only these extensions hold a pointer to a path; the others hold a list or a
// number, which must never be read as a text.
bool holds_path(const extattr *e) {
    return e->ext_type == EXT_SYMLINK || e->ext_type == EXT_HARDLINK ||
           e->ext_type == EXT_HARDLINK64;
}

void set_bit(uint32_t *w, uint32_t bit, int flag) {
    if (flag)
        *w |= bit;
    else
        *w &= ~bit;
}

// Says how a block is decoded, apart from the kind it becomes: UCA_DOS is reached by the current
// layout, the older attribute layout and a refused type.
enum class Decoder { none, unix_, mac, dos, dos_old, fs, obsolete, netware };

// Ties the type word found in a save record to the kind stored in the uca and to the branch
// uca_get takes.
struct KindEntry {
    uint32_t word;
    uint32_t kind;
    Decoder dec;
};

// A new type word needs a row here, or uca_get rejects it before touching the caller's record.
// Rows marked dos_old have their attribute word rearranged after decoding; rows marked obsolete or
// netware set the kind but decode nothing.
constexpr KindEntry kKinds[] = {
    {CA_UNIX_1, UCA_UNIX, Decoder::unix_},
    {CA_UNIX_2, UCA_UNIX, Decoder::unix_},
    {CA_UNIX_3, UCA_UNIX, Decoder::unix_},
    {CA_UNIX_4, UCA_UNIX, Decoder::unix_},
    {CA_UNIX_5, UCA_UNIX, Decoder::unix_},
    {CA_MAC_1, UCA_MAC, Decoder::mac},
    {CA_MAC_2, UCA_MAC, Decoder::mac},
    {CA_DOS_OLD, UCA_DOS, Decoder::dos_old},
    {CA_DOS_2, UCA_DOS, Decoder::dos_old},
    {CA_DOS_3, UCA_DOS, Decoder::dos_old},
    {CA_DOS_OBSOLETE, UCA_DOS, Decoder::obsolete},
    {CA_DOS_5, UCA_DOS, Decoder::dos},
    {CA_DOS_6, UCA_DOS, Decoder::dos},
    {CA_FS, UCA_FS, Decoder::fs},
    {CA_NETWARE_1, UCA_NETWARE, Decoder::netware},
    {CA_NETWARE_2, UCA_NETWARE, Decoder::netware},
};

const KindEntry *find_kind(uint32_t word) {
    for (const KindEntry &k : kKinds)
        if (k.word == word)
            return &k;
    return nullptr;
}

// Attribute word of the older DOS kinds in the current layout.
uint32_t convert_old_dos_attrib(uint32_t a) {
    // The low six bits keep their place, four flags move to the top of the word and all other bits
    // are dropped. For example 0x4051 gives 0x11 from the low bits, 0x10000000 for 0x40 and
    // 0x40000000 for 0x4000, together 0x50000011.
    uint32_t n = a & 0x3Fu;
    if (a & 0x40u)
        n |= 0x10000000u;
    if (a & 0x4000u)
        n |= 0x40000000u;
    if (a & 0x8000u)
        n |= 0x80000000u;
    if (a & 0x80u)
        n |= 0x20000000u;
    return n;
}

// Runs one XDR routine over the record's attribute bytes, bounded by their recorded length.
// Strings and lists it allocates belong to obj afterwards, and a failed decode may leave some of
// them behind, so the record has to be released with uca_free in that case too.
bool_t decode_block(const saverec *sr, xdrproc_t proc, void *obj) {
    XDR x;
    __zent_xdrmem_create(&x, sr->sr_cattr.clientattr_val, sr->sr_cattr.clientattr_len, XDR_DECODE);
    bool_t ok = xdr_call(proc, &x, obj);
    XDR_DESTROY(&x);
    return ok;
}

// Keeps a null pointer away from strlen and from the %s of the messages.
const char *name_of(const saverec *sr) {
    return sr->sr_name != nullptr ? sr->sr_name : "";
}

void netware_refused(const saverec *sr) {
    // The name holds counted components; the decoder reads as far as the
    // counts say, so it reads from a zeroed copy large enough for any counts.
    constexpr size_t kSrc = 1 + 255 * 256;
    // Both allocations may fail without an exception; the message then shows the name undecoded.
    std::unique_ptr<unsigned char[]> src(new (std::nothrow) unsigned char[kSrc]());
    std::unique_ptr<char[]> dst(new (std::nothrow) char[DOSDCL_DECODE_MAX]);
    const char *shown = name_of(sr);
    if (src && dst) {
        size_t n = std::strlen(shown);
        // At most kSrc - 1 = 65280 bytes are copied, so the last byte of the zeroed buffer stays
        // zero even for an overlong name.
        std::memcpy(src.get(), shown, n < kSrc ? n : kSrc - 1);
        dosdcl_decode(src.get(), dst.get());
        // The text now lies in dst, which therefore has to live until the message is printed.
        shown = dst.get();
    }
    printerr(ztcatgets(Catd, CAT_SET_CLIENT, 996, "cannot decode NetWare file `%s'\n"), shown);
}

void obsolete_refused(const saverec *sr) {
    // At higher verbosity or when debugging, the message carries the type word and ignores the
    // quiet setting. Otherwise the short message appears, unless quiet is set.
    if (Vflag > 1 || Debug != 0) {
        printerr(ztcatgets(Catd, CAT_SET_CLIENT, 998, "unknown type (0x%lx) for file `%s'\n"),
                 (unsigned long)sr->sr_catype, name_of(sr));
    } else if (!vdx_get_t()->vt_quiet) {
        printerr(ztcatgets(Catd, CAT_SET_CLIENT, 1003, "obsoleted type for file `%s'\n"),
                 name_of(sr));
    }
}

// Has to name the routine uca_get decoded the kind with. Null, as for NetWare, means that the
// record holds nothing decoded to release.
xdrproc_t free_proc(uint32_t kind) {
    switch (kind) {
    case UCA_UNIX:
        return reinterpret_cast<xdrproc_t>(xdr_unixattr);
    case UCA_MAC:
        return reinterpret_cast<xdrproc_t>(xdr_macattr);
    case UCA_DOS:
        return reinterpret_cast<xdrproc_t>(xdr_dosattr);
    case UCA_FS:
        return reinterpret_cast<xdrproc_t>(xdr_fsattr);
    default:
        return nullptr;
    }
}

} // namespace

// These pointers are null until ca_init has run, either called directly or through the first
// uca_get with a known type word. Calling through one of them earlier is a null call, and that
// includes ca_alloc_func.
VDX_BEGIN_DECLS

int (*ca_get_func)(const saverec *, uca *);
uca *(*ca_alloc_func)(void);
void (*ca_free_func)(uca *);
int (*ca_sizeof_func)(void);
int (*ca_is_reg_func)(const uca *);
int (*ca_is_dir_func)(const uca *);
int (*ca_is_asdf_func)(const uca *);
int (*ca_is_dircont_func)(const uca *);
int (*ca_is_hardlink_func)(const uca *);
int (*ca_is_symlink_func)(const uca *);
int (*ca_is_odir_func)(const uca *);
int (*ca_is_direntry_func)(const uca *);
int (*ca_is_backup_api_func)(const uca *);
int (*ca_is_xdev_fileno_func)(const uca *);
int (*ca_has_fileid_func)(const uca *);
uint32_t (*ca_type_func)(const uca *);
zt_uint64_t (*ca_size_func)(const uca *);
zt_uint64_t (*ca_blocks_func)(const uca *);
uint32_t (*ca_mtime_func)(const uca *);
uint32_t (*ca_atime_func)(const uca *);
uint32_t (*ca_ctime_func)(const uca *);
uint32_t (*ca_nlink_func)(const uca *);
char *(*ca_hardlink_path_func)(const uca *);
char **(*ca_hardlink_path_addr_func)(uca *);
char *(*ca_symlink_path_func)(const uca *);
int (*ca_exttype_func)(const uca *);
odirentry *(*ca_odir_func)(const uca *);
void *(*ca_direntry_func)(const uca *);
zt_uint64_t (*ca_fileid_func)(const uca *);
zt_uint64_t (*ca_fsid_func)(const uca *);
uint32_t (*ca_mode_func)(const uca *);
uint32_t (*ca_uid_func)(const uca *);
uint32_t (*ca_gid_func)(const uca *);
zt_uint64_t (*ca_rdev_func)(const uca *);
uint32_t (*ca_ext64bitfile_func)(const uca *);
void (*ca_set_size_func)(uca *, zt_uint64_t);
void (*ca_set_blocks_func)(uca *, zt_uint64_t);
void (*ca_set_hardlink_path_func)(uca *, char *);
void (*ca_copy_hardlink_path_func)(uca *, const char *);
void (*ca_set_exttype_func)(uca *, int);
void (*ca_set_odir_func)(uca *, odirentry *);
void (*ca_set_direntry_func)(uca *, void *);
void (*ca_set_is_reg_func)(uca *);
void (*ca_set_dircont_func)(uca *, int);
void (*ca_set_ext64bitfile_func)(uca *, uint32_t);
uint32_t (*ca_attrib_func)(const uca *);
void (*ca_set_attrib_func)(uca *, uint32_t);

// Points every entry at the implementation in this module and overwrites whatever was installed
// before, so replacements have to be put in after this call.
void ca_init(void) {
    ca_get_func = uca_get;
    ca_alloc_func = uca_alloc;
    ca_free_func = uca_free;
    ca_sizeof_func = uca_sizeof;
    ca_is_reg_func = uca_is_reg;
    ca_is_dir_func = uca_is_dir;
    ca_is_asdf_func = uca_is_asdf;
    ca_is_dircont_func = uca_is_dircont;
    ca_is_hardlink_func = uca_is_hardlink;
    ca_is_symlink_func = uca_is_symlink;
    ca_is_odir_func = uca_is_odir;
    ca_is_direntry_func = uca_is_direntry;
    ca_is_backup_api_func = uca_is_backup_api;
    ca_is_xdev_fileno_func = uca_is_xdev_fileno;
    ca_has_fileid_func = uca_has_fileid;
    ca_type_func = uca_type;
    ca_size_func = uca_size;
    ca_blocks_func = uca_blocks;
    ca_mtime_func = uca_mtime;
    ca_atime_func = uca_atime;
    ca_ctime_func = uca_ctime;
    ca_nlink_func = uca_nlink;
    ca_hardlink_path_func = uca_hardlink_path;
    ca_hardlink_path_addr_func = uca_hardlink_path_addr;
    ca_symlink_path_func = uca_symlink_path;
    ca_exttype_func = uca_exttype;
    ca_odir_func = uca_odir;
    ca_direntry_func = uca_direntry;
    ca_fileid_func = uca_fileid;
    ca_fsid_func = uca_fsid;
    ca_mode_func = uca_mode;
    ca_uid_func = uca_uid;
    ca_gid_func = uca_gid;
    ca_rdev_func = uca_rdev;
    ca_ext64bitfile_func = uca_ext64bitfile;
    ca_set_size_func = uca_set_size;
    ca_set_blocks_func = uca_set_blocks;
    ca_set_hardlink_path_func = uca_set_hardlink_path;
    ca_copy_hardlink_path_func = uca_copy_hardlink_path;
    ca_set_exttype_func = uca_set_exttype;
    ca_set_odir_func = uca_set_odir;
    ca_set_direntry_func = uca_set_direntry;
    ca_set_is_reg_func = uca_set_is_reg;
    ca_set_dircont_func = uca_set_dircont;
    ca_set_ext64bitfile_func = uca_set_ext64bitfile;
    ca_attrib_func = uca_attrib;
    ca_set_attrib_func = uca_set_attrib;
}

// Returns 1 only for a decoded record. An unknown type word gives 0 and leaves ca alone; a failed
// or refused decode gives 0 but sets the kind. Earlier contents are overwritten without being
// released, so a record that is used again must have its old strings and lists freed first.
int uca_get(const saverec *sr, uca *ca) {
    const KindEntry *k = find_kind(sr->sr_catype);
    if (k == nullptr)
        return 0;
    // Only this one pointer is tested. Code that installs its own functions has to set
    // ca_sizeof_func too, or this call replaces them all.
    if (ca_sizeof_func == nullptr)
        ca_init();
    bool_t ok = FALSE;
    switch (k->dec) {
    case Decoder::unix_:
        // XDR decoders allocate where they find a null pointer and write through one that is not
        // null, so the record must be zeroed first. The size comes through the pointer, so ca must
        // have at least that many bytes.
        std::memset(ca, 0, (size_t)ca_sizeof_func());
        ok = decode_block(sr, reinterpret_cast<xdrproc_t>(xdr_unixattr), &ca->u.u_unix);
        break;
    case Decoder::mac:
        std::memset(ca, 0, (size_t)ca_sizeof_func());
        ok = decode_block(sr, reinterpret_cast<xdrproc_t>(xdr_macattr), &ca->u.u_mac);
        break;
    case Decoder::fs:
        std::memset(ca, 0, (size_t)ca_sizeof_func());
        ok = decode_block(sr, reinterpret_cast<xdrproc_t>(xdr_fsattr), &ca->u.u_fs);
        break;
    case Decoder::dos:
    case Decoder::dos_old:
        // Clears ud_filetime along with the record. The decoder gets only ud_rec, so the file
        // times stay zero, which dos_time reports as no time.
        std::memset(&ca->u.u_dos, 0, sizeof ca->u.u_dos);
        ok = decode_block(sr, reinterpret_cast<xdrproc_t>(xdr_dosattr), &ca->u.u_dos.ud_rec);
        // Skipped after a failed decode, when the attribute word may not have been read.
        if (ok && k->dec == Decoder::dos_old)
            ca->u.u_dos.ud_rec.fattr.attrib =
                convert_old_dos_attrib(ca->u.u_dos.ud_rec.fattr.attrib);
        break;
    case Decoder::obsolete:
        // Nothing decoded: leave no earlier record behind under the new kind.
        std::memset(&ca->u, 0, sizeof ca->u);
        obsolete_refused(sr);
        break;
    case Decoder::netware:
        // With the union cleared, the DOS accessors find no directory bit and no entry list for
        // this kind.
        std::memset(&ca->u, 0, sizeof ca->u);
        netware_refused(sr);
        break;
    case Decoder::none:
        break;
    }
    // Set after the switch because some branches clear the whole record, kind included. It is set
    // on failure too, so that uca_free picks the matching routine for a partly decoded record.
    ca->kind = k->kind;
    return ok ? 1 : 0;
}

// The zeroed record starts as UCA_UNIX, so the UNIX setters work on it before anything is decoded.
// Gives null when out of memory.
uca *uca_alloc(void) {
    uca *ca = static_cast<uca *>(std::calloc(1, sizeof(uca)));
    if (ca != nullptr)
        ca->kind = UCA_UNIX;
    return ca;
}

// Releases what hangs on the record, then the record itself, which must come from the heap as in
// uca_alloc. The kind has to match the contents still, since it decides which union members are
// taken for pointers.
void uca_free(uca *ca) {
    if (ca == nullptr)
        return;
    xdrproc_t proc = free_proc(ca->kind);
    // The routine gets the start of the union. For DOS the decoder was given ud_rec, so that
    // member has to come first in u_dos.
    if (proc != nullptr)
        __zent_xdr_free(proc, &ca->u);
    std::free(ca);
}

int uca_sizeof(void) {
    return (int)sizeof(uca);
}

// DOS and NetWare records give 0 because their type is kept as attribute bits; use uca_is_reg or
// uca_is_dir to classify any kind.
uint32_t uca_type(const uca *ca) {
    const uint32_t *t = type_word(ca);
    return t != nullptr ? *t : 0;
}

// The UNIX and Macintosh type is a value within the mask, so it is compared as a whole and not
// tested bit by bit. DOS has no bit for regular files: whatever is not a directory counts as one.
int uca_is_reg(const uca *ca) {
    if (const uint32_t *t = type_word(ca))
        return (*t & CA_TYPE_MASK) == CA_TYPE_REG;
    if (is_dos(ca))
        return (ca->u.u_dos.ud_rec.fattr.attrib & CA_DOS_DIR) == 0;
    return 1;
}

int uca_is_dir(const uca *ca) {
    if (const uint32_t *t = type_word(ca))
        return (*t & CA_TYPE_MASK) == CA_TYPE_DIR;
    if (is_dos(ca))
        return (ca->u.u_dos.ud_rec.fattr.attrib & CA_DOS_DIR) != 0;
    return 0;
}

int uca_is_asdf(const uca *ca) {
    if (const uint32_t *t = type_word(ca))
        return (*t & CA_TYPE_ASDF) != 0;
    if (is_dos(ca))
        return (ca->u.u_dos.ud_rec.fattr.attrib & CA_DOS_ASDF) != 0;
    return 0;
}

int uca_is_dircont(const uca *ca) {
    if (const uint32_t *t = type_word(ca))
        return (*t & CA_TYPE_DIRCONT) != 0;
    if (is_dos(ca))
        return (ca->u.u_dos.ud_rec.fattr.attrib & CA_DOS_DIRCONT) != 0;
    return 0;
}

// Changes this one flag and keeps the rest of the word; kinds without such a word are left alone.
void uca_set_dircont(uca *ca, int flag) {
    if (uint32_t *t = type_word(ca))
        set_bit(t, CA_TYPE_DIRCONT, flag);
    else if (is_dos(ca))
        set_bit(&ca->u.u_dos.ud_rec.fattr.attrib, CA_DOS_DIRCONT, flag);
}

// UNIX and Macintosh records get a whole new type word, which drops flags set earlier, so call
// this before uca_set_dircont. DOS records lose just the directory bit.
void uca_set_is_reg(uca *ca) {
    if (uint32_t *t = type_word(ca))
        *t = CA_TYPE_REG;
    else if (is_dos(ca))
        ca->u.u_dos.ud_rec.fattr.attrib &= ~CA_DOS_DIR;
}

int uca_is_backup_api(const uca *ca) {
    return is_dos(ca) && (ca->u.u_dos.ud_rec.fattr.attrib & CA_DOS_BACKUP_API) != 0;
}

zt_uint64_t uca_size(const uca *ca) {
    if (is_unix(ca)) {
        // With EXT_64BIT the true size is in the extension, and ua_size holds only the marker
        // uca_set_size put there.
        const unixattr &u = ca->u.u_unix;
        return u.ext.ext_type == EXT_64BIT ? u.ext.ext_u.size64 : u.ua.ua_size;
    }
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_size;
    // The DOS size is kept in time2 despite the name; uca_set_size writes the same field.
    if (is_dos(ca))
        return (zt_uint64_t)(int64_t)ca->u.u_dos.ud_rec.fattr.time2;
    return 0;
}

void uca_set_size(uca *ca, zt_uint64_t v) {
    if (is_unix(ca)) {
        unixattr &u = ca->u.u_unix;
        // Sizes from 2^31 up go into the extension. 0x7FFFFFFF shifted by 31 is 0 and fits
        // ua_size; 0x80000000 gives 1 and takes the extension.
        if ((v >> 31) != 0) {
            u.ua.ua_size = CA_SIZE_IN_EXT;
            // size64 shares its storage with the path and list pointers, so an extension already
            // used for one of those is not overwritten.
            if (u.ext.ext_type == EXT_NONE || u.ext.ext_type == EXT_64BIT) {
                u.ext.ext_type = EXT_64BIT;
                u.ext.ext_u.size64 = v;
            }
        } else {
            u.ua.ua_size = (uint32_t)v;
            // A file that shrinks from 5 GB to 100 bytes must lose its 64-bit extension, or
            // uca_size would go on returning the old size.
            if (u.ext.ext_type == EXT_64BIT) {
                u.ext.ext_type = EXT_NONE;
                u.ext.ext_u.size64 = 0;
            }
        }
    } else if (is_mac(ca)) {
        ca->u.u_mac.ma.ma_size = (uint32_t)v;
    } else if (is_dos(ca)) {
        ca->u.u_dos.ud_rec.fattr.time2 = (int32_t)(uint32_t)v;
    }
}

zt_uint64_t uca_blocks(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_blocks;
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_blocks;
    return 0;
}

// Block counts are stored in 32 bits; higher bits of the argument are dropped.
void uca_set_blocks(uca *ca, zt_uint64_t blocks) {
    if (is_unix(ca))
        ca->u.u_unix.ua.ua_blocks = (uint32_t)blocks;
    else if (is_mac(ca))
        ca->u.u_mac.ma.ma_blocks = (uint32_t)blocks;
}

// A DOS file time that was never filled in reads as no time.
static uint32_t dos_time(const uca *ca, int which) {
    // The array holds pairs of words, low word first: index 0 is the access time, 1 the
    // modification time and 2 the change time. For which = 1 the pair is elements 2 and 3.
    const uint32_t *ft = &ca->u.u_dos.ud_filetime[2 * which];
    // Without this test the subtraction in the conversion would wrap for a zero time and yield
    // about 1.8 million million seconds.
    if (ft[0] == 0 && ft[1] == 0)
        return 0;
    return (uint32_t)win32filetime_to_unixtime(ft);
}

// Macintosh records give 0 here, though they do have modification and change times.
uint32_t uca_atime(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_atime;
    if (is_dos(ca))
        return dos_time(ca, 0);
    return 0;
}

uint32_t uca_mtime(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_mtime;
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_mtime;
    if (is_dos(ca))
        return dos_time(ca, 1);
    return 0;
}

uint32_t uca_ctime(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_ctime;
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_ctime;
    if (is_dos(ca))
        return dos_time(ca, 2);
    return 0;
}

// Kinds without a link count report a single link, so callers do not take them for hard-linked
// files.
uint32_t uca_nlink(const uca *ca) {
    return is_unix(ca) ? ca->u.u_unix.ua.ua_nlink : 1;
}

// Here, and for the owner, group and device below, 0 also stands for a kind that does not record
// the value.
uint32_t uca_mode(const uca *ca) {
    return is_unix(ca) ? ca->u.u_unix.ua.ua_mode : 0;
}

uint32_t uca_uid(const uca *ca) {
    return is_unix(ca) ? ca->u.u_unix.ua.ua_uid : 0;
}

uint32_t uca_gid(const uca *ca) {
    return is_unix(ca) ? ca->u.u_unix.ua.ua_gid : 0;
}

zt_uint64_t uca_rdev(const uca *ca) {
    return is_unix(ca) ? ca->u.u_unix.ua.ua_rdev : 0;
}

zt_uint64_t uca_fileid(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_fileid;
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_fileid;
    return 0;
}

zt_uint64_t uca_fsid(const uca *ca) {
    if (is_unix(ca))
        return ca->u.u_unix.ua.ua_fsid;
    if (is_mac(ca))
        return ca->u.u_mac.ma.ma_fsid;
    return 0;
}

// Separates a recorded id from the 0 that uca_fileid returns for kinds without one.
int uca_has_fileid(const uca *ca) {
    return is_unix(ca) || is_mac(ca);
}

// The kind is tested as well, because a DOS record has no file id and must not match.
int uca_is_xdev_fileno(const uca *ca) {
    return is_unix(ca) && ca->u.u_unix.ua.ua_fileid == 0;
}

int uca_exttype(const uca *ca) {
    const extattr *e = ext_of(ca);
    return e != nullptr ? (int)e->ext_type : 0;
}

// Changes the tag alone. The union behind it keeps its old bits, so the matching value has to be
// stored too before anything reads or frees the extension.
void uca_set_exttype(uca *ca, int type) {
    if (extattr *e = ext_of(ca))
        e->ext_type = (exttype)type;
}

int uca_is_odir(const uca *ca) {
    return ext_is(ca, EXT_ODIR);
}

int uca_is_symlink(const uca *ca) {
    return ext_is(ca, EXT_SYMLINK);
}

// EXT_HARDLINK64 does not count here, although uca_hardlink_path returns its path.
int uca_is_hardlink(const uca *ca) {
    return is_unix(ca) && ext_is(ca, EXT_HARDLINK);
}

// DOS records have no extension tag, so a list that is present answers the question for them.
int uca_is_direntry(const uca *ca) {
    if (is_dos(ca))
        return ca->u.u_dos.ud_rec.entries != nullptr;
    return ext_is(ca, EXT_DIRENTRY);
}

odirentry *uca_odir(const uca *ca) {
    return ext_is(ca, EXT_ODIR) ? ext_of(ca)->ext_u.odir : nullptr;
}

// Returns the path of a hard link too, so ask uca_is_symlink first when the difference matters.
// Null means there is no path.
char *uca_symlink_path(const uca *ca) {
    const extattr *e = ext_of(ca);
    return e != nullptr && holds_path(e) ? e->ext_u.path : nullptr;
}

// The element type depends on the kind: dosdirentry for DOS and NetWare, ndirentry otherwise. The
// caller has to check the kind before it casts the result.
void *uca_direntry(const uca *ca) {
    if (is_dos(ca))
        return ca->u.u_dos.ud_rec.entries;
    return ext_is(ca, EXT_DIRENTRY) ? ext_of(ca)->ext_u.dir : nullptr;
}

// Neither frees a list already there nor sets the tag; uca_odir returns the list only once the tag
// is EXT_ODIR.
void uca_set_odir(uca *ca, odirentry *list) {
    if (extattr *e = ext_of(ca))
        e->ext_u.odir = list;
}

// The list has to be of the element type that uca_direntry returns for this kind, since the cast
// cannot check it.
void uca_set_direntry(uca *ca, void *list) {
    if (is_dos(ca))
        ca->u.u_dos.ud_rec.entries = static_cast<dosdirentry *>(list);
    else if (extattr *e = ext_of(ca))
        e->ext_u.dir = static_cast<ndirentry *>(list);
}

// Never returns null: other kinds, other extensions and a missing path all give the shared empty
// text.
char *uca_hardlink_path(const uca *ca) {
    const extattr *e = &ca->u.u_unix.ext;
    if (is_unix(ca) && holds_path(e) && e->ext_u.path != nullptr)
        return e->ext_u.path;
    return empty_text;
}

// Gives the address whatever the tag says, so the slot may hold a list or a number; check the
// extension type before reading through it.
char **uca_hardlink_path_addr(uca *ca) {
    return is_unix(ca) ? &ca->u.u_unix.ext.ext_u.path : nullptr;
}

// Stores the pointer without a copy and without freeing the old one, so the text must outlive its
// use in the record.
void uca_set_hardlink_path(uca *ca, char *path) {
    if (is_unix(ca))
        ca->u.u_unix.ext.ext_u.path = path;
}

// Copies into the buffer the record already points to and allocates nothing. That buffer needs
// room for the path and its terminator, at most VDXPATH_MAX + 1 bytes, and must not overlap the
// source.
void uca_copy_hardlink_path(uca *ca, const char *path) {
    if (!is_unix(ca) || path == nullptr)
        return;
    const extattr *e = &ca->u.u_unix.ext;
    char *buf = e->ext_u.path;
    // Without the tag test, a list pointer or a number in the union would be taken for the buffer
    // and written through.
    if (!holds_path(e) || buf == nullptr)
        return;
    // A longer path is cut to its first VDXPATH_MAX bytes.
    size_t n = strnlen(path, VDXPATH_MAX);
    std::memcpy(buf, path, n);
    buf[n] = '\0';
}

// The word shares its storage with the extension's path and list pointers. Plain UNIX records are
// excluded, unlike in the accessors that use is_unix.
uint32_t uca_ext64bitfile(const uca *ca) {
    return ca->kind == UCA_FS ? ca->u.u_fs.fa_unix.ext.ext_u.words[0] : 0;
}

void uca_set_ext64bitfile(uca *ca, uint32_t value) {
    if (ca->kind == UCA_FS)
        ca->u.u_fs.fa_unix.ext.ext_u.words[0] = value;
}

// Tests for UCA_DOS alone, so a NetWare record gives 0 here and is not changed by uca_set_attrib.
uint32_t uca_attrib(const uca *ca) {
    return ca->kind == UCA_DOS ? ca->u.u_dos.ud_rec.fattr.attrib : 0;
}

// The argument is a mask of bits to keep, so this can clear bits but not set them: 0x21 with mask
// 0x20 leaves 0x20.
void uca_set_attrib(uca *ca, uint32_t mask) {
    if (ca->kind == UCA_DOS)
        ca->u.u_dos.ud_rec.fattr.attrib &= mask;
}

// The input counts 100-nanosecond ticks from 1601, low word first. The subtracted constant is the
// distance to 1970, and the division gives whole seconds: 116444736050000000 becomes 5. Times
// before 1970 are outside the range, as the arithmetic is unsigned.
zt_uint64_t win32filetime_to_unixtime(const uint32_t *filetime) {
    zt_uint64_t t = ((zt_uint64_t)filetime[1] << 32) | filetime[0];
    return (t - 116444736000000000ull) / 10000000ull;
}

VDX_END_DECLS
