/*
 * Save-file headers and save records: the header that introduces every saved
 * file of a save stream (and, with its more-flag false, ends the stream), the
 * three forms of save record it can carry, their XDR routines, the wrapping
 * of a record body into the short (opaque) form and back, the module lists
 * attached to records and two decoders of client-attribute data.
 */
#ifndef VDX_CLIENT_SAVEREC_H
#define VDX_CLIENT_SAVEREC_H

#include <stdint.h>

#include "client/names.h"
#include "client/xbsa.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Stream magics of a save-file header. */
#define SF_MAGIC_32 0x03175800u      /* 32-bit numbers, clear body */
#define SF_MAGIC_64 0x03175803u      /* 64-bit numbers, clear body */
#define SF_MAGIC_WRAPPED 0x09265900u /* 32-bit numbers, body wrapped in an opaque */

/* Wire limits. */
#define VDXNAME_MAX 1024
#define FILEID_MAX 1024
#define CLIENTATTR_MAX 8192
#define WRAPCLNTREC_MAX 16384

/* Client-attribute kinds that the save records themselves know of. */
#define SR_CATTR_UNIX 0x05281983u         /* UNIX attributes (the Oracle prologue) */
#define SR_CATTR_BSA 0x08061966u          /* XBSA object descriptor */
#define SR_CATTR_CONTINUATION 0x69696969u /* continuation header of a cut-off save set */

/* Largest text dosdcl_decode writes (255 components of 255 bytes, their
 * separators and the terminator). */
#define DOSDCL_DECODE_MAX (255 * 256 + 2)

typedef char *vdxname;

typedef struct fileid {
    u_int fileid_len;
    char *fileid_val;
} fileid;

typedef struct clientattr {
    u_int clientattr_len;
    char *clientattr_val;
} clientattr;

typedef struct wrapclntrec {
    u_int wrapclntrec_len;
    char *wrapclntrec_val;
} wrapclntrec;

/* A module of a saved file: its arguments and its name, both optional. */
typedef struct asmrec {
    idasm *ar_args;
    vdxname *ar_name;
    struct asmrec *ar_next;
} asmrec;

/* The description of one saved file. */
typedef struct saverec {
    zt_uint64_t sr_id;       /* start offset of the file in the save set */
    zt_uint64_t sr_size;     /* bytes of the file in the save stream */
    zt_time64_t sr_savetime; /* save time */
    uint32_t sr_appid;       /* application id: the index name space */
    vdxname sr_name;         /* at most VDXNAME_MAX bytes */
    fileid sr_fid;           /* at most FILEID_MAX bytes */
    asmrec *sr_ar;           /* modules that handled the file, optional */
    uint32_t sr_catype;      /* kind of the client attributes */
    clientattr sr_cattr;     /* at most CLIENTATTR_MAX bytes */
} saverec;

/* The body of a save record (the fields of saverec from the name on). */
typedef struct osaverec {
    vdxname sr_name;
    fileid sr_fid;
    asmrec *sr_ar;
    uint32_t sr_catype;
    clientattr sr_cattr;
} osaverec;

/* The short record: 32-bit numbers and an XDR-encoded osaverec. */
typedef struct ssaverec {
    uint32_t ssr_id;
    uint32_t ssr_size;
    uint32_t ssr_savetime;
    wrapclntrec ssr_body;
} ssaverec;

/* The header before every saved file. */
typedef struct sfhead {
    bool_t sf_more;       /* false: the end of the stream */
    uint32_t sf_magic;    /* one of the SF_MAGIC_* */
    uint32_t sf_reserved; /* carried unchanged */
    saverec sf_sr;
} sfhead;

VDX_BEGIN_DECLS

/* The built-in default module list; never freed. */
VDX_API extern asmrec *Default_ar;

VDX_API bool_t xdr_sfhead(XDR *xdrs, sfhead *head);
VDX_API bool_t xdr_saverec(XDR *xdrs, saverec *sr);
VDX_API bool_t xdr_saverec3(XDR *xdrs, saverec *sr);
VDX_API bool_t xdr_saverec2(XDR *xdrs, saverec *sr);
VDX_API bool_t xdr_ssaverec(XDR *xdrs, ssaverec *ssr);
VDX_API bool_t xdr_osaverec(XDR *xdrs, osaverec *osr);
VDX_API bool_t xdr_asmrec(XDR *xdrs, asmrec *ar);
VDX_API bool_t xdr_idasm(XDR *xdrs, idasm *id);
VDX_API bool_t xdr_fileid(XDR *xdrs, fileid *fid);
VDX_API bool_t xdr_vdxname(XDR *xdrs, vdxname *name);
VDX_API bool_t xdr_clientattr(XDR *xdrs, clientattr *ca);
VDX_API bool_t xdr_wrapclntrec(XDR *xdrs, wrapclntrec *wr);
VDX_API bool_t xdr_checksum(XDR *xdrs, uint32_t *sum);
/* Two words, kept for old streams. */
VDX_API bool_t xdr_obsolete_2long(XDR *xdrs, uint32_t *two);

/* Clear record to short record (the body newly allocated) and back (the
 * clear record's body newly allocated, application id 1). */
VDX_API bool_t sr_clr_to_opq(const saverec *clr, ssaverec *opq);
VDX_API bool_t sr_opq_to_clr(const ssaverec *opq, saverec *clr);

VDX_API void ar_free(asmrec *ar);
VDX_API asmrec *ar_dup(const asmrec *ar);

/* The XBSA object descriptor in the client attributes of a record. */
VDX_API bool_t get_bsaattr(const saverec *sr, vdxbsa_objectdescriptor_t *desc);

/* A DOS name of counted components to text: A:B/C. The destination must
 * hold DOSDCL_DECODE_MAX bytes. Returns the terminator written. */
VDX_API char *dosdcl_decode(const unsigned char *src, char *dst);

VDX_END_DECLS

#endif
