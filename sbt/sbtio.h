/* Block movement of the open piece: the save-stream I/O flag and the read
 * cache, shared by the open, the reads and the close. */
#ifndef VDX_SBT_SBTIO_H
#define VDX_SBT_SBTIO_H

#include "rpc/xdr.h"
#include "savestream/asmstate.h"
#include "sbt/vdxsd.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* 1 while a section or chunk moves on the save stream. */
VDX_API extern int cs_flag;
VDX_API int cs_check(void);
VDX_API void cs_start(void);
VDX_API void cs_end(void);

VDX_API int asdf_save(void *block, vdxsd_t *sd);
VDX_API int asdf_restore(XDR *xdrs, char **payload, asm_handle *section);
VDX_API int v1_restore(XDR *xdrs, char **payload);

VDX_END_DECLS

#ifdef __cplusplus
/* Empties the read cache and clears the stop flag of the section writer: a
 * piece never sees what the one before it left. */
void sbt_io_reset(void);
#endif

#endif
