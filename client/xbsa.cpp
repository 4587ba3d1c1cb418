// XDR routines of the XBSA object descriptor and its value types.
#include "client/xbsa.h"

static_assert(sizeof(vdxbsa_copytype_e) == sizeof(enum_t));
static_assert(sizeof(vdxbsa_objecttype_e) == sizeof(enum_t));
static_assert(sizeof(vdxbsa_objectstatus_e) == sizeof(enum_t));
static_assert(sizeof(vdxbsa_uint32_t) == sizeof(nulong_t));

namespace {

bool_t code_enum(XDR *xdrs, void *p) {
    return __zent_xdr_enum(xdrs, static_cast<enum_t *>(p));
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_vdxbsa_uint32_t(XDR *xdrs, vdxbsa_uint32_t *p) {
    return __zent_xdr_nulong_t(xdrs, p);
}

bool_t xdr_vdxbsa_uint64_s(XDR *xdrs, vdxbsa_uint64_s *p) {
    return xdr_vdxbsa_uint32_t(xdrs, &p->left) && xdr_vdxbsa_uint32_t(xdrs, &p->right);
}
bool_t xdr_vdxbsa_uint64_t(XDR *xdrs, vdxbsa_uint64_t *p) {
    return xdr_vdxbsa_uint64_s(xdrs, p);
}
bool_t xdr_vdxbsa_objectsize_t(XDR *xdrs, vdxbsa_objectsize_t *p) {
    return xdr_vdxbsa_uint64_s(xdrs, p);
}

bool_t xdr_vdxbsa_copyid_s(XDR *xdrs, vdxbsa_copyid_s *p) {
    return xdr_vdxbsa_uint32_t(xdrs, &p->left) && xdr_vdxbsa_uint32_t(xdrs, &p->right);
}
bool_t xdr_vdxbsa_copyid_t(XDR *xdrs, vdxbsa_copyid_t *p) {
    return xdr_vdxbsa_copyid_s(xdrs, p);
}

bool_t xdr_vdxbsa_lgname_t(XDR *xdrs, vdxbsa_lgname_t *p) {
    return __zent_xdr_string(xdrs, p, VDXBSA_MAX_LGNAME);
}
bool_t xdr_vdxbsa_copygpname_t(XDR *xdrs, vdxbsa_copygpname_t *p) {
    return __zent_xdr_string(xdrs, p, VDXBSA_MAX_CGNAME);
}
bool_t xdr_vdxbsa_resourcetype_t(XDR *xdrs, vdxbsa_resourcetype_t *p) {
    return __zent_xdr_string(xdrs, p, VDXBSA_MAX_RESOURCETYPE);
}
bool_t xdr_vdxbsa_description_t(XDR *xdrs, vdxbsa_description_t *p) {
    return __zent_xdr_string(xdrs, p, VDXBSA_MAX_DESCRIPTION);
}
bool_t xdr_vdxbsa_objectinfo_t(XDR *xdrs, vdxbsa_objectinfo_t *p) {
    return __zent_xdr_string(xdrs, p, VDXBSA_MAX_OBJECTINFO);
}

bool_t xdr_vdxbsa_copytype_e(XDR *xdrs, vdxbsa_copytype_e *p) {
    return code_enum(xdrs, p);
}
bool_t xdr_vdxbsa_copytype_t(XDR *xdrs, vdxbsa_copytype_t *p) {
    return xdr_vdxbsa_copytype_e(xdrs, p);
}
bool_t xdr_vdxbsa_objecttype_e(XDR *xdrs, vdxbsa_objecttype_e *p) {
    return code_enum(xdrs, p);
}
bool_t xdr_vdxbsa_objecttype_t(XDR *xdrs, vdxbsa_objecttype_t *p) {
    return xdr_vdxbsa_objecttype_e(xdrs, p);
}
bool_t xdr_vdxbsa_objectstatus_e(XDR *xdrs, vdxbsa_objectstatus_e *p) {
    return code_enum(xdrs, p);
}
bool_t xdr_vdxbsa_objectstatus_t(XDR *xdrs, vdxbsa_objectstatus_t *p) {
    return xdr_vdxbsa_objectstatus_e(xdrs, p);
}

bool_t xdr_vdxbsa_objectowner_s(XDR *xdrs, vdxbsa_objectowner_s *p) {
    return __zent_xdr_string(xdrs, &p->bsa_owner, VDXBSA_MAX_OWNER) &&
           __zent_xdr_string(xdrs, &p->app_owner, VDXBSA_MAX_OWNER);
}
bool_t xdr_vdxbsa_objectowner_t(XDR *xdrs, vdxbsa_objectowner_t *p) {
    return xdr_vdxbsa_objectowner_s(xdrs, p);
}

bool_t xdr_vdxbsa_objectname_s(XDR *xdrs, vdxbsa_objectname_s *p) {
    return __zent_xdr_string(xdrs, &p->objectspacename, VDXBSA_MAX_NAME) &&
           __zent_xdr_string(xdrs, &p->pathname, VDXBSA_MAX_NAME);
}
bool_t xdr_vdxbsa_objectname_t(XDR *xdrs, vdxbsa_objectname_t *p) {
    return xdr_vdxbsa_objectname_s(xdrs, p);
}

bool_t xdr_vdxbsa_objectdescriptor_s(XDR *xdrs, vdxbsa_objectdescriptor_s *p) {
    return xdr_vdxbsa_uint32_t(xdrs, &p->version) && xdr_vdxbsa_objectowner_s(xdrs, &p->owner) &&
           xdr_vdxbsa_objectname_s(xdrs, &p->objectname) &&
           __zent_xdr_time_t(xdrs, &p->createtime) && xdr_vdxbsa_copytype_e(xdrs, &p->copytype) &&
           xdr_vdxbsa_uint64_s(xdrs, &p->copyid) && xdr_vdxbsa_lgname_t(xdrs, &p->lgname) &&
           xdr_vdxbsa_copygpname_t(xdrs, &p->cgname) && xdr_vdxbsa_uint64_s(xdrs, &p->size) &&
           xdr_vdxbsa_resourcetype_t(xdrs, &p->resourcetype) &&
           xdr_vdxbsa_objecttype_e(xdrs, &p->objecttype) &&
           xdr_vdxbsa_objectstatus_e(xdrs, &p->status) &&
           xdr_vdxbsa_description_t(xdrs, &p->description) &&
           xdr_vdxbsa_objectinfo_t(xdrs, &p->objectinfo) &&
           __zent_xdr_bytes(xdrs, &p->privatedata.privatedata_val, &p->privatedata.privatedata_len,
                            XDR_NOBOUND);
}
bool_t xdr_vdxbsa_objectdescriptor_t(XDR *xdrs, vdxbsa_objectdescriptor_t *p) {
    return xdr_vdxbsa_objectdescriptor_s(xdrs, p);
}

VDX_END_DECLS
