/*
 * Wire form of the attributes of files saved from DOS, Windows and NetWare
 * clients (the dosattr record of a save record's client attributes) and of
 * their name types; also the bridge-status enumeration of the media-manager
 * protocol. The same routine encodes, decodes and frees.
 */
#ifndef VDX_CLIENT_DOSATTR_H
#define VDX_CLIENT_DOSATTR_H

#include <stdint.h>

#include "rpc/xdr.h"
#include "util/vdx_api.h"

/* Longest DOS path or file name in bytes. */
#define DOS_MAXPATH 1561
/* Size of the fixed short name. */
#define DOS_FILENAME20_SIZE 14

VDX_BEGIN_DECLS

typedef char *dospath;
typedef char *dosfilename;
typedef char dosfilename20[DOS_FILENAME20_SIZE];

typedef struct dosfattr {
    uint32_t attrib; /* attribute word */
    int32_t time1;   /* first time */
    int32_t time2;   /* second time */
} dosfattr;

/* Names of a directory; on the wire each is followed by a more-word. */
typedef struct dosdirentry {
    dosfilename name;
    struct dosdirentry *next;
} dosdirentry;

typedef struct dosattr {
    dosfattr fattr;
    dosdirentry *entries; /* optional: a presence word on the wire */
} dosattr;

/* Passed through from the callers of the media-manager protocol. */
typedef enum_t ndmp_bridge_status;

VDX_API bool_t xdr_dospath(XDR *xdrs, dospath *p);
VDX_API bool_t xdr_dosfilename(XDR *xdrs, dosfilename *p);
VDX_API bool_t xdr_dosfilename20(XDR *xdrs, char *p);
VDX_API bool_t xdr_dosfattr(XDR *xdrs, dosfattr *p);
/* Codes the list from its first node, which the caller owns (see dosattr). */
VDX_API bool_t xdr_dosdirentry(XDR *xdrs, dosdirentry *first);
VDX_API bool_t xdr_dosattr(XDR *xdrs, dosattr *p);
VDX_API bool_t xdr_ndmp_bridge_status(XDR *xdrs, ndmp_bridge_status *p);

VDX_END_DECLS

#endif
