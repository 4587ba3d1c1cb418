/*
 * Wire form of the XBSA object descriptor that objects saved through the XBSA
 * interface carry as the client attributes of their save record (attribute
 * kind VDXBSA_ATTR_KIND), and of the XBSA value types it is built from.
 * Strings are allocated on decode and released by the free pass.
 */
#ifndef VDX_CLIENT_XBSA_H
#define VDX_CLIENT_XBSA_H

#include <stdint.h>
#include <time.h>

#include "rpc/xdr.h"
#include "util/vdx_api.h"

/* Client-attribute kind of a save record holding an XBSA descriptor. */
#define VDXBSA_ATTR_KIND 0x08061966u

/* Maximum lengths in bytes of the strings. */
#define VDXBSA_MAX_LGNAME 31
#define VDXBSA_MAX_CGNAME 31
#define VDXBSA_MAX_RESOURCETYPE 31
#define VDXBSA_MAX_DESCRIPTION 256
#define VDXBSA_MAX_OBJECTINFO 512
#define VDXBSA_MAX_OWNER 64
#define VDXBSA_MAX_NAME 1024

/* Enumerations hold whatever word the peer sent, in C++ too. */
#ifdef __cplusplus
#define VDXBSA_ENUM(tag) enum tag : int
#else
#define VDXBSA_ENUM(tag) enum tag
#endif

VDX_BEGIN_DECLS

typedef uint32_t vdxbsa_uint32_t;

/* 64-bit values as two words, the left (high) one first. */
typedef struct vdxbsa_uint64_s {
    vdxbsa_uint32_t left;
    vdxbsa_uint32_t right;
} vdxbsa_uint64_s;
typedef vdxbsa_uint64_s vdxbsa_uint64_t;
typedef vdxbsa_uint64_s vdxbsa_objectsize_t;

typedef struct vdxbsa_copyid_s {
    vdxbsa_uint32_t left;
    vdxbsa_uint32_t right;
} vdxbsa_copyid_s;
typedef vdxbsa_copyid_s vdxbsa_copyid_t;

typedef char *vdxbsa_lgname_t;       /* lifecycle-group name */
typedef char *vdxbsa_copygpname_t;   /* copy-group name */
typedef char *vdxbsa_resourcetype_t; /* resource type */
typedef char *vdxbsa_description_t;
typedef char *vdxbsa_objectinfo_t;

/* Values of the XBSA standard; others pass through unchanged. */
typedef VDXBSA_ENUM(vdxbsa_copytype_e){
    VDXBSA_COPYTYPE_ANY = 1,
    VDXBSA_COPYTYPE_ARCHIVE = 2,
    VDXBSA_COPYTYPE_BACKUP = 3,
} vdxbsa_copytype_e;
typedef vdxbsa_copytype_e vdxbsa_copytype_t;

typedef VDXBSA_ENUM(vdxbsa_objecttype_e){
    VDXBSA_OBJECTTYPE_ANY = 1,
    VDXBSA_OBJECTTYPE_FILE = 2,
    VDXBSA_OBJECTTYPE_DIRECTORY = 3,
    VDXBSA_OBJECTTYPE_OTHER = 4,
} vdxbsa_objecttype_e;
typedef vdxbsa_objecttype_e vdxbsa_objecttype_t;

typedef VDXBSA_ENUM(vdxbsa_objectstatus_e){
    VDXBSA_OBJECTSTATUS_ANY = 1,
    VDXBSA_OBJECTSTATUS_ACTIVE = 2,
    VDXBSA_OBJECTSTATUS_INACTIVE = 3,
} vdxbsa_objectstatus_e;
typedef vdxbsa_objectstatus_e vdxbsa_objectstatus_t;

typedef struct vdxbsa_objectowner_s {
    char *bsa_owner; /* owner in the backup service */
    char *app_owner; /* owner in the application */
} vdxbsa_objectowner_s;
typedef vdxbsa_objectowner_s vdxbsa_objectowner_t;

typedef struct vdxbsa_objectname_s {
    char *objectspacename;
    char *pathname;
} vdxbsa_objectname_s;
typedef vdxbsa_objectname_s vdxbsa_objectname_t;

typedef struct vdxbsa_objectdescriptor_s {
    vdxbsa_uint32_t version;
    vdxbsa_objectowner_s owner;
    vdxbsa_objectname_s objectname;
    time_t createtime; /* one 32-bit word on the wire */
    vdxbsa_copytype_e copytype;
    vdxbsa_uint64_s copyid;
    vdxbsa_lgname_t lgname;
    vdxbsa_copygpname_t cgname;
    vdxbsa_uint64_s size;
    vdxbsa_resourcetype_t resourcetype;
    vdxbsa_objecttype_e objecttype;
    vdxbsa_objectstatus_e status;
    vdxbsa_description_t description;
    vdxbsa_objectinfo_t objectinfo;
    struct {
        u_int privatedata_len;
        char *privatedata_val;
    } privatedata;
} vdxbsa_objectdescriptor_s;
typedef vdxbsa_objectdescriptor_s vdxbsa_objectdescriptor_t;

VDX_API bool_t xdr_vdxbsa_uint32_t(XDR *xdrs, vdxbsa_uint32_t *p);
VDX_API bool_t xdr_vdxbsa_uint64_s(XDR *xdrs, vdxbsa_uint64_s *p);
VDX_API bool_t xdr_vdxbsa_uint64_t(XDR *xdrs, vdxbsa_uint64_t *p);
VDX_API bool_t xdr_vdxbsa_objectsize_t(XDR *xdrs, vdxbsa_objectsize_t *p);
VDX_API bool_t xdr_vdxbsa_copyid_s(XDR *xdrs, vdxbsa_copyid_s *p);
VDX_API bool_t xdr_vdxbsa_copyid_t(XDR *xdrs, vdxbsa_copyid_t *p);
VDX_API bool_t xdr_vdxbsa_lgname_t(XDR *xdrs, vdxbsa_lgname_t *p);
VDX_API bool_t xdr_vdxbsa_copygpname_t(XDR *xdrs, vdxbsa_copygpname_t *p);
VDX_API bool_t xdr_vdxbsa_resourcetype_t(XDR *xdrs, vdxbsa_resourcetype_t *p);
VDX_API bool_t xdr_vdxbsa_description_t(XDR *xdrs, vdxbsa_description_t *p);
VDX_API bool_t xdr_vdxbsa_objectinfo_t(XDR *xdrs, vdxbsa_objectinfo_t *p);
VDX_API bool_t xdr_vdxbsa_copytype_e(XDR *xdrs, vdxbsa_copytype_e *p);
VDX_API bool_t xdr_vdxbsa_copytype_t(XDR *xdrs, vdxbsa_copytype_t *p);
VDX_API bool_t xdr_vdxbsa_objecttype_e(XDR *xdrs, vdxbsa_objecttype_e *p);
VDX_API bool_t xdr_vdxbsa_objecttype_t(XDR *xdrs, vdxbsa_objecttype_t *p);
VDX_API bool_t xdr_vdxbsa_objectstatus_e(XDR *xdrs, vdxbsa_objectstatus_e *p);
VDX_API bool_t xdr_vdxbsa_objectstatus_t(XDR *xdrs, vdxbsa_objectstatus_t *p);
VDX_API bool_t xdr_vdxbsa_objectowner_s(XDR *xdrs, vdxbsa_objectowner_s *p);
VDX_API bool_t xdr_vdxbsa_objectowner_t(XDR *xdrs, vdxbsa_objectowner_t *p);
VDX_API bool_t xdr_vdxbsa_objectname_s(XDR *xdrs, vdxbsa_objectname_s *p);
VDX_API bool_t xdr_vdxbsa_objectname_t(XDR *xdrs, vdxbsa_objectname_t *p);
VDX_API bool_t xdr_vdxbsa_objectdescriptor_s(XDR *xdrs, vdxbsa_objectdescriptor_s *p);
VDX_API bool_t xdr_vdxbsa_objectdescriptor_t(XDR *xdrs, vdxbsa_objectdescriptor_t *p);

VDX_END_DECLS

#endif
