/* Saving one file of the Unix file module: client attributes from the status
 * record, the save-file header and record, the data, the gathered entry list
 * of a directory, and the size estimate of a counting run. */
#ifndef VDX_SAVESTREAM_SAVEFILE_UNIX_H
#define VDX_SAVESTREAM_SAVEFILE_UNIX_H

#include "client/nde.h"
#include "savestream/asmstate.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

VDX_BEGIN_DECLS

VDX_API int save_file(asm_savectx *ctx, zt_stat_t *status);
VDX_API int default_save(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
/* 3, or the record writer's failing status; adds the file's estimated
 * stream size to the context's totals. */
VDX_API int default_count(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);
VDX_API int output_saverec(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API int savedir(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API int createdirentry(asm_savectx *ctx, const char *name, zt_uint64_t fileid);
VDX_API void removedirentry(asm_savectx *ctx, const char *name);
VDX_API void freedirlist(nde *list);
/* 3 set up, 4 not saved. */
VDX_API int file_ca_setup(void *save_context, zt_stat_t *status, struct uca *attributes,
                          char *link_buffer);

VDX_END_DECLS

#endif
