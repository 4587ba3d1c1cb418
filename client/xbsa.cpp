// XDR routines of the XBSA object descriptor and its value types.
#include "client/xbsa.h"
#include "rpc/xdr_codec.h"

// Encodes, decodes and frees the XBSA object descriptor and its component values; one routine per
// type serves the three passes, because the direction lies in the XDR stream and not in the call.
// Structure routines hand their members to fields in wire order, and the descriptor routine takes
// in the owner and the object name through rec. The routines of alias types forward to the one
// that does the work, so an alias cannot drift from its wire form.
static_assert(sizeof(vdxbsa_copytype_e) == sizeof(enum_t));
static_assert(sizeof(vdxbsa_objecttype_e) == sizeof(enum_t));
static_assert(sizeof(vdxbsa_objectstatus_e) == sizeof(enum_t));
// The build stops here if the 32-bit integer no longer has the size of the XDR type it is matched
// with, as above for the enumerations.
static_assert(sizeof(vdxbsa_uint32_t) == sizeof(nulong_t));

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

VDX_BEGIN_DECLS

bool_t xdr_vdxbsa_uint32_t(XDR *xdrs, vdxbsa_uint32_t *p) {
    return word(*p).code(xdrs);
}

// The high word goes first: a size of 5368709120 (5 GiB) is left 1 and right 1073741824.
bool_t xdr_vdxbsa_uint64_s(XDR *xdrs, vdxbsa_uint64_s *p) {
    return fields(xdrs, word(p->left), word(p->right));
}
bool_t xdr_vdxbsa_uint64_t(XDR *xdrs, vdxbsa_uint64_t *p) {
    return xdr_vdxbsa_uint64_s(xdrs, p);
}
bool_t xdr_vdxbsa_objectsize_t(XDR *xdrs, vdxbsa_objectsize_t *p) {
    return xdr_vdxbsa_uint64_s(xdrs, p);
}

bool_t xdr_vdxbsa_copyid_s(XDR *xdrs, vdxbsa_copyid_s *p) {
    return fields(xdrs, word(p->left), word(p->right));
}
bool_t xdr_vdxbsa_copyid_t(XDR *xdrs, vdxbsa_copyid_t *p) {
    return xdr_vdxbsa_copyid_s(xdrs, p);
}

bool_t xdr_vdxbsa_lgname_t(XDR *xdrs, vdxbsa_lgname_t *p) {
    return str(*p, VDXBSA_MAX_LGNAME).code(xdrs);
}
bool_t xdr_vdxbsa_copygpname_t(XDR *xdrs, vdxbsa_copygpname_t *p) {
    return str(*p, VDXBSA_MAX_CGNAME).code(xdrs);
}
bool_t xdr_vdxbsa_resourcetype_t(XDR *xdrs, vdxbsa_resourcetype_t *p) {
    return str(*p, VDXBSA_MAX_RESOURCETYPE).code(xdrs);
}
bool_t xdr_vdxbsa_description_t(XDR *xdrs, vdxbsa_description_t *p) {
    return str(*p, VDXBSA_MAX_DESCRIPTION).code(xdrs);
}
bool_t xdr_vdxbsa_objectinfo_t(XDR *xdrs, vdxbsa_objectinfo_t *p) {
    return str(*p, VDXBSA_MAX_OBJECTINFO).code(xdrs);
}

// No range check is made, so a value outside the enumerators survives decoding and encoding again.
bool_t xdr_vdxbsa_copytype_e(XDR *xdrs, vdxbsa_copytype_e *p) {
    return word(*p).code(xdrs);
}
bool_t xdr_vdxbsa_copytype_t(XDR *xdrs, vdxbsa_copytype_t *p) {
    return xdr_vdxbsa_copytype_e(xdrs, p);
}
bool_t xdr_vdxbsa_objecttype_e(XDR *xdrs, vdxbsa_objecttype_e *p) {
    return word(*p).code(xdrs);
}
bool_t xdr_vdxbsa_objecttype_t(XDR *xdrs, vdxbsa_objecttype_t *p) {
    return xdr_vdxbsa_objecttype_e(xdrs, p);
}
bool_t xdr_vdxbsa_objectstatus_e(XDR *xdrs, vdxbsa_objectstatus_e *p) {
    return word(*p).code(xdrs);
}
bool_t xdr_vdxbsa_objectstatus_t(XDR *xdrs, vdxbsa_objectstatus_t *p) {
    return xdr_vdxbsa_objectstatus_e(xdrs, p);
}

bool_t xdr_vdxbsa_objectowner_s(XDR *xdrs, vdxbsa_objectowner_s *p) {
    return fields(xdrs, str(p->bsa_owner, VDXBSA_MAX_OWNER), str(p->app_owner, VDXBSA_MAX_OWNER));
}
bool_t xdr_vdxbsa_objectowner_t(XDR *xdrs, vdxbsa_objectowner_t *p) {
    return xdr_vdxbsa_objectowner_s(xdrs, p);
}

bool_t xdr_vdxbsa_objectname_s(XDR *xdrs, vdxbsa_objectname_s *p) {
    return fields(xdrs, str(p->objectspacename, VDXBSA_MAX_NAME),
                  str(p->pathname, VDXBSA_MAX_NAME));
}
bool_t xdr_vdxbsa_objectname_t(XDR *xdrs, vdxbsa_objectname_t *p) {
    return xdr_vdxbsa_objectname_s(xdrs, p);
}

// The argument order is the wire format, so moving or inserting a member breaks the exchange with
// existing peers. The copy id and the size are written out as two words each, which gives the same
// bytes as xdr_vdxbsa_uint64_s. The private data is counted and not a string, so it may contain
// zero bytes.
bool_t xdr_vdxbsa_objectdescriptor_s(XDR *xdrs, vdxbsa_objectdescriptor_s *p) {
    return fields(
        xdrs, word(p->version), rec(p->owner, xdr_vdxbsa_objectowner_s),
        rec(p->objectname, xdr_vdxbsa_objectname_s), word(p->createtime), word(p->copytype),
        word(p->copyid.left), word(p->copyid.right), str(p->lgname, VDXBSA_MAX_LGNAME),
        str(p->cgname, VDXBSA_MAX_CGNAME), word(p->size.left), word(p->size.right),
        str(p->resourcetype, VDXBSA_MAX_RESOURCETYPE), word(p->objecttype), word(p->status),
        str(p->description, VDXBSA_MAX_DESCRIPTION), str(p->objectinfo, VDXBSA_MAX_OBJECTINFO),
        bytes(p->privatedata.privatedata_val, p->privatedata.privatedata_len));
}
bool_t xdr_vdxbsa_objectdescriptor_t(XDR *xdrs, vdxbsa_objectdescriptor_t *p) {
    return xdr_vdxbsa_objectdescriptor_s(xdrs, p);
}

VDX_END_DECLS
