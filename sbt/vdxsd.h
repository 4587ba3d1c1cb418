/* The backup-piece state: the one piece a process has open, its handle
 * functions, and the prologue that starts every piece's save stream. */
#ifndef VDX_SBT_VDXSD_H
#define VDX_SBT_VDXSD_H

#include <stddef.h>

#include "client/rlist.h"
#include "client/vdxd_xdr.h"
#include "rpc/xdr.h"
#include "savestream/asmstate.h"
#include "sbt/sbt.h"
#include "util/vdx_api.h"

/* Headroom the section layer needs in front of a payload. */
#define VDXSD_HEADROOM 56

/* Piece status. */
#define VDXSD_NEW 0
#define VDXSD_OPEN 1
#define VDXSD_ENDED 2
#define VDXSD_CLOSING 3

/* Direction. */
#define VDXSD_READING 1
#define VDXSD_WRITING 2

/* Stream magics of a piece: the current form (sections) and the older raw
 * stream. */
#define VDXORA_MAGIC 0x03175800u
#define VDXORA_MAGIC_V1 0x09265900u

struct mm_handle;

typedef struct vdxsd_t {
    int status;         /* VDXSD_* */
    int blksize;        /* Oracle's block size */
    int mode;           /* VDXSD_READING or VDXSD_WRITING */
    char *name;         /* piece name, owned */
    int sections;       /* 1: sections; 0: the older raw stream */
    asm_handle section; /* per-piece section state */
    XDR *xdrs;          /* save or retrieve stream, not owned */
    char *wbuf;         /* write buffer (blksize + headroom), owned */
    char *payload;      /* wbuf + VDXSD_HEADROOM */
    rlist_t rlist;      /* the recover request (reading) */
    rstart_reply reply; /* the server's recover-start reply, XDR-owned */
    int compress;
    int xlate; /* from VDX_ENCRYPTION */
    int checksum;
    struct mm_handle *mmh; /* media-manager connection of the retrieve */
    int benchmark;
    int benchfd; /* -1 when none */
} vdxsd_t;

VDX_BEGIN_DECLS

VDX_API int _vdx_sdopen(void);
VDX_API int _vdx_validsd(int handle);
VDX_API vdxsd_t *_vdx_sdtovdxsd(int handle);
VDX_API void _vdx_sdfree(int handle);
VDX_API int _vdx_initsd(vdxsd_t *sd, const char *name, int blksize, int mode);
VDX_API void init_section_state(asm_handle *section);
VDX_API int vdxora_sd_init(sbterr_t *err, const char *name, int blksize, int mode, vdxsd_t **sdp);
VDX_API int vdxora_benchmarks_init(sbterr_t *err, vdxsd_t **sdp);

VDX_API int writeprologue(XDR *xdrs, const char *name, unsigned long savetime);
VDX_API int readprologue(XDR *xdrs, long *magic);
VDX_API int readv1prologue(XDR *xdrs);
VDX_API int readv2prologue(XDR *xdrs);
VDX_API void init_prologue_attrs(unixattr *attrs, unsigned long savetime);

VDX_END_DECLS

#endif
