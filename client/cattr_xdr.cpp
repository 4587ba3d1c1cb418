// XDR routines of the client attribute records.
#include <cstdlib>

#include "client/cattr.h"

namespace {

bool_t code_u32(XDR *x, uint32_t *v) {
    return __zent_xdr_u_int(x, v);
}

// n words, through the stream's inline buffer when it lends one (the wire
// is the same either way).
bool_t code_words(XDR *x, uint32_t *w, unsigned n) {
    if (x->x_op == XDR_FREE)
        return TRUE;
    int32_t *buf = XDR_INLINE(x, (int)(n * BYTES_PER_XDR_UNIT));
    if (buf != nullptr) {
        if (x->x_op == XDR_ENCODE) {
            for (unsigned i = 0; i < n; i++)
                IXDR_PUT_U_INT32(buf, w[i]);
        } else {
            for (unsigned i = 0; i < n; i++)
                w[i] = IXDR_GET_U_INT32(buf);
        }
        return TRUE;
    }
    for (unsigned i = 0; i < n; i++)
        if (!code_u32(x, &w[i]))
            return FALSE;
    return TRUE;
}

// Words that live in separate fields of a record, gathered for code_words.
template <size_t N> bool_t code_fields(XDR *x, uint32_t *const (&fields)[N]) {
    if (x->x_op == XDR_FREE)
        return TRUE;
    uint32_t w[N];
    for (size_t i = 0; i < N; i++)
        w[i] = *fields[i];
    if (!code_words(x, w, N))
        return FALSE;
    if (x->x_op == XDR_DECODE)
        for (size_t i = 0; i < N; i++)
            *fields[i] = w[i];
    return TRUE;
}

// An enumeration whose values lie in [0, last]; anything else fails and
// leaves the field as it was.
template <typename E> bool_t code_enum(XDR *x, E *e, int last) {
    if (x->x_op == XDR_FREE)
        return TRUE;
    enum_t v = (enum_t)*e;
    if (!__zent_xdr_enum(x, &v))
        return FALSE;
    if (v < 0 || v > last)
        return FALSE;
    *e = (E)v;
    return TRUE;
}

// A list coded from its first node (owned by the caller) in a loop, so that
// a long list costs no stack. Each node is followed by a more-word.
template <typename Node, typename CodeNode> bool_t code_list(XDR *x, Node *first, CodeNode node) {
    if (first == nullptr)
        return x->x_op == XDR_FREE;
    if (x->x_op == XDR_FREE) {
        Node *n = first;
        while (n != nullptr) {
            Node *next = n->next;
            xdr_vdxfilename(x, &n->name);
            if (n != first)
                std::free(n);
            n = next;
        }
        first->next = nullptr;
        return TRUE;
    }
    for (Node *n = first;; n = n->next) {
        if (!node(x, n))
            return FALSE;
        uint32_t more = n->next != nullptr;
        if (!code_u32(x, &more))
            return FALSE;
        if (x->x_op != XDR_DECODE) {
            if (!more)
                return TRUE;
            continue;
        }
        if (more == 0) {
            n->next = nullptr;
            return TRUE;
        }
        if (more != 1)
            return FALSE;
        // Every node takes input, so the list cannot outgrow the stream.
        if (n->next == nullptr) {
            n->next = static_cast<Node *>(std::calloc(1, sizeof(Node)));
            if (n->next == nullptr)
                return FALSE;
        }
    }
}

template <typename T> bool_t code_optional(XDR *x, T **pp, bool_t (*proc)(XDR *, T *)) {
    return __zent_xdr_pointer(x, reinterpret_cast<char **>(pp), sizeof(T),
                              reinterpret_cast<xdrproc_t>(proc));
}

} // namespace

extern "C" {

bool_t xdr_vdxfilename(XDR *xdrs, vdxfilename *p) {
    return __zent_xdr_string(xdrs, p, VDXFILENAME_MAX);
}

bool_t xdr_vdxpath(XDR *xdrs, vdxpath *p) {
    return __zent_xdr_string(xdrs, p, VDXPATH_MAX);
}

bool_t xdr_OSType(XDR *xdrs, OSType *p) {
    return code_u32(xdrs, p);
}

bool_t xdr_ounixfileid(XDR *xdrs, ounixfileid *p) {
    return code_words(xdrs, p->w, 4);
}

bool_t xdr_nunixfileid(XDR *xdrs, nunixfileid *p) {
    return code_words(xdrs, p->w, 2);
}

bool_t xdr_nunixfileentry(XDR *xdrs, nunixfileentry *p) {
    return xdr_obsolete_2long(xdrs, p->w);
}

bool_t xdr_odirentry(XDR *xdrs, odirentry *first) {
    return code_list(xdrs, first, [](XDR *x, odirentry *n) {
        return xdr_vdxfilename(x, &n->name) && xdr_ounixfileid(x, &n->fileid);
    });
}

bool_t xdr_ndirentry(XDR *xdrs, ndirentry *first) {
    return code_list(xdrs, first, [](XDR *x, ndirentry *n) {
        return xdr_vdxfilename(x, &n->name) && code_u32(x, &n->fileid);
    });
}

bool_t xdr_vdxuattr(XDR *xdrs, vdxuattr *p) {
    uint32_t *const f[] = {&p->ua_type,  &p->ua_mode,  &p->ua_nlink,  &p->ua_uid,  &p->ua_gid,
                           &p->ua_size,  &p->ua_rdev,  &p->ua_blocks, &p->ua_fsid, &p->ua_fileid,
                           &p->ua_atime, &p->ua_mtime, &p->ua_ctime};
    return code_fields(xdrs, f);
}

bool_t xdr_exttype(XDR *xdrs, exttype *p) {
    return code_enum(xdrs, p, EXT_HARDLINK64);
}

bool_t xdr_extattr(XDR *xdrs, extattr *p) {
    if (!xdr_exttype(xdrs, &p->ext_type))
        return FALSE;
    switch (p->ext_type) {
    case EXT_NONE:
        return TRUE;
    case EXT_ODIR:
        return code_optional(xdrs, &p->ext_u.odir, xdr_odirentry);
    case EXT_SYMLINK:
    case EXT_HARDLINK:
        return xdr_vdxpath(xdrs, &p->ext_u.path);
    case EXT_DIRENTRY:
        return code_optional(xdrs, &p->ext_u.dir, xdr_ndirentry);
    case EXT_FILEENTRY:
        return code_optional(xdrs, &p->ext_u.fentry, xdr_nunixfileentry);
    case EXT_64BIT:
        return xdrs->x_op == XDR_FREE || xdr_zt_uint64_t(xdrs, &p->ext_u.size64);
    case EXT_HARDLINK64:
        return xdr_vdxpath(xdrs, &p->ext_u.hl64.path) &&
               (xdrs->x_op == XDR_FREE || xdr_zt_uint64_t(xdrs, &p->ext_u.hl64.size64));
    default:
        return FALSE;
    }
}

bool_t xdr_unixattr(XDR *xdrs, unixattr *p) {
    return xdr_vdxuattr(xdrs, &p->ua) && xdr_extattr(xdrs, &p->ext);
}

bool_t xdr_fs_type(XDR *xdrs, fs_type *p) {
    return code_enum(xdrs, p, FS_LARGE);
}

bool_t xdr_fsextensions(XDR *xdrs, fsextensions *p) {
    if (!xdr_fs_type(xdrs, &p->fs_kind))
        return FALSE;
    switch (p->fs_kind) {
    case FS_NONE:
    case FS_PLAIN:
        return TRUE;
    case FS_SIZE:
        return xdr_obsolete_2long(xdrs, p->fs_u.two);
    case FS_LARGE:
        return xdr_obsolete_2long(xdrs, p->fs_u.two) && code_u32(xdrs, &p->fs_u.word) &&
               code_words(xdrs, p->fs_u.a, 23) && code_words(xdrs, p->fs_u.b, 23);
    default:
        return FALSE;
    }
}

bool_t xdr_fsattr(XDR *xdrs, fsattr *p) {
    return xdr_unixattr(xdrs, &p->fa_unix) && xdr_fsextensions(xdrs, &p->fa_ext);
}

bool_t xdr_macuattr(XDR *xdrs, macuattr *p) {
    uint32_t *const f[] = {&p->ma_type,   &p->ma_size,  &p->ma_blocks, &p->ma_fsid,
                           &p->ma_fileid, &p->ma_mtime, &p->ma_ctime,  &p->ma_w[0],
                           &p->ma_w[1],   &p->ma_w[2],  &p->ma_w[3]};
    return code_fields(xdrs, f) &&
           (xdrs->x_op == XDR_FREE || __zent_xdr_u_short(xdrs, &p->ma_short));
}

bool_t xdr_macattr(XDR *xdrs, macattr *p) {
    return xdr_macuattr(xdrs, &p->ma) && xdr_extattr(xdrs, &p->ext);
}

} // extern "C"
