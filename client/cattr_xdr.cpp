// XDR routines of the client attribute records.
#include "client/cattr.h"
#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

namespace {

// Directory lists: each entry's name and file id, then the more-word.
template <class N, class Id> bool_t dir_list(XDR *x, N *first, Id id) {
    // The id callback runs once for each node and returns the coder for that node's file id, so
    // the two list types share this code and differ only in the words after the name. A list of
    // two entries travels as name, id, 1, name, id, 0.
    return codec::list(x, first, &N::next, [id](XDR *y, N *n) {
        return fields(y, str(n->name, VDXFILENAME_MAX), id(n));
    });
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_vdxfilename(XDR *xdrs, vdxfilename *p) {
    return str(*p, VDXFILENAME_MAX).code(xdrs);
}

bool_t xdr_vdxpath(XDR *xdrs, vdxpath *p) {
    return str(*p, VDXPATH_MAX).code(xdrs);
}

bool_t xdr_OSType(XDR *xdrs, OSType *p) {
    return word(*p).code(xdrs);
}

bool_t xdr_ounixfileid(XDR *xdrs, ounixfileid *p) {
    return fields(xdrs, words(p->w));
}

bool_t xdr_nunixfileid(XDR *xdrs, nunixfileid *p) {
    return fields(xdrs, words(p->w));
}

bool_t xdr_nunixfileentry(XDR *xdrs, nunixfileentry *p) {
    return fields(xdrs, words(p->w));
}

// Four id words follow each name here, where xdr_ndirentry has one, so the two list forms cannot
// be read in place of each other.
bool_t xdr_odirentry(XDR *xdrs, odirentry *first) {
    return dir_list(xdrs, first, [](odirentry *n) { return words(n->fileid.w); });
}

bool_t xdr_ndirentry(XDR *xdrs, ndirentry *first) {
    return dir_list(xdrs, first, [](ndirentry *n) { return word(n->fileid); });
}

// Thirteen words, 52 bytes on the wire. ua_spare is not coded, so decoding leaves it as the caller
// had it.
bool_t xdr_vdxuattr(XDR *xdrs, vdxuattr *p) {
    return fields(xdrs, word(p->ua_type), word(p->ua_mode), word(p->ua_nlink), word(p->ua_uid),
                  word(p->ua_gid), word(p->ua_size), word(p->ua_rdev), word(p->ua_blocks),
                  word(p->ua_fsid), word(p->ua_fileid), word(p->ua_atime), word(p->ua_mtime),
                  word(p->ua_ctime));
}

// The bound is the highest listed value. A new kind needs both a higher bound here and an arm in
// xdr_extattr, whose default refuses it otherwise.
bool_t xdr_exttype(XDR *xdrs, exttype *p) {
    return enum_upto(*p, EXT_HARDLINK64).code(xdrs);
}

// A union: the type word picks the arm.
bool_t xdr_extattr(XDR *xdrs, extattr *p) {
    // The type goes first because, on decoding, the switch below depends on the value this call
    // stores.
    if (!xdr_exttype(xdrs, &p->ext_type))
        return FALSE;
    switch (p->ext_type) {
    case EXT_NONE:
        return TRUE;
    case EXT_ODIR:
        return fields(xdrs, opt(p->ext_u.odir, xdr_odirentry));
    case EXT_SYMLINK:
    case EXT_HARDLINK:
        return fields(xdrs, str(p->ext_u.path, VDXPATH_MAX));
    case EXT_DIRENTRY:
        return fields(xdrs, opt(p->ext_u.dir, xdr_ndirentry));
    case EXT_FILEENTRY:
        return fields(xdrs, opt(p->ext_u.fentry, xdr_nunixfileentry));
    case EXT_64BIT:
        return fields(xdrs, u64(p->ext_u.size64));
    // The path is the first member of hl64 and so overlays ext_u.path; code that reads the path
    // need not tell the two hard-link kinds apart.
    case EXT_HARDLINK64:
        return fields(xdrs, str(p->ext_u.hl64.path, VDXPATH_MAX), u64(p->ext_u.hl64.size64));
    default:
        return FALSE;
    }
}

bool_t xdr_unixattr(XDR *xdrs, unixattr *p) {
    return fields(xdrs, rec(p->ua, xdr_vdxuattr), rec(p->ext, xdr_extattr));
}

bool_t xdr_fs_type(XDR *xdrs, fs_type *p) {
    return enum_upto(*p, FS_LARGE).code(xdrs);
}

// A union: the kind word picks the arm.
bool_t xdr_fsextensions(XDR *xdrs, fsextensions *p) {
    if (!xdr_fs_type(xdrs, &p->fs_kind))
        return FALSE;
    switch (p->fs_kind) {
    case FS_NONE:
    case FS_PLAIN:
        return TRUE;
    case FS_SIZE:
        return fields(xdrs, words(p->fs_u.two));
    // 2 + 1 + 23 + 23 words, 196 bytes. The first two are the same words that FS_SIZE carries
    // alone.
    case FS_LARGE:
        return fields(xdrs, words(p->fs_u.two), word(p->fs_u.word), words(p->fs_u.a),
                      words(p->fs_u.b));
    default:
        return FALSE;
    }
}

bool_t xdr_fsattr(XDR *xdrs, fsattr *p) {
    return fields(xdrs, rec(p->fa_unix, xdr_unixattr), rec(p->fa_ext, xdr_fsextensions));
}

// Seven single words, the four of ma_w and the widened ma_short make twelve words, 48 bytes.
bool_t xdr_macuattr(XDR *xdrs, macuattr *p) {
    return fields(xdrs, word(p->ma_type), word(p->ma_size), word(p->ma_blocks), word(p->ma_fsid),
                  word(p->ma_fileid), word(p->ma_mtime), word(p->ma_ctime), words(p->ma_w),
                  word(p->ma_short));
}

bool_t xdr_macattr(XDR *xdrs, macattr *p) {
    return fields(xdrs, rec(p->ma, xdr_macuattr), rec(p->ext, xdr_extattr));
}

VDX_END_DECLS
