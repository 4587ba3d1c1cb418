/*
 * The save connection's books during a direct save: the save-file hooks
 * that count and index every saved file and send marks, the end of one
 * saved file, the cut-off into a continuation save set and the status that
 * ends the session.
 */
#ifndef VDX_CLIENT_SAVEFILE_H
#define VDX_CLIENT_SAVEFILE_H

#include <stdint.h>

#include "client/saverec.h"
#include "client/session.h"
#include "client/sscont.h"
#include "client/vdxd_xdr.h"
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* Name format of a continuation header. */
#define VDX_CONT_FORMAT "<continued save file from ssid %9ld, savetime %9ld>"
/* Kind of the client attributes of a continuation header. */
#define VDX_CONT_CATYPE 0x69696969u

VDX_BEGIN_DECLS

/* Bytes between marks. */
VDX_API extern uint32_t Mark_interval;

VDX_API int sf_start(sfhead *head);
VDX_API int sf_end(void);
VDX_API int vdxdmpix_sf_start(sfhead *head);
VDX_API int vdxdmpix_sf_end(void);
VDX_API bool_t savefile_fini(XDR *xdrs, int bucketless, uint32_t *checksum);
VDX_API errinfo *sscont_next_saveset(vdx_t *vt);
VDX_API vdx_sc *gen_ctxstatus(vdx_sc *sc, ctxstatus *status, int flush);

VDX_END_DECLS

#endif
