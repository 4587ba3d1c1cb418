/* The built-in save modules and directory directives, and the code of the
 * filter, log and mail modules on the save side. */
#ifndef VDX_SAVESTREAM_BUILTINS_H
#define VDX_SAVESTREAM_BUILTINS_H

#include "client/names.h"
#include "rpc/xdr.h"
#include "savestream/directive.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

/* Room of a mail lock name: the path and ".lock". */
#define MAIL_LOCK_SIZE 1030

VDX_BEGIN_DECLS

/* Heads of the built-in tables (the same heads as Asmsfuncs and Sdirfuncs
 * at start). */
VDX_API extern asmsfunc *Defaultsfuncs;
VDX_API extern sdirfunc *Defaultsdirfuncs;

/* Warns when the directive has arguments; the directive still applies. */
VDX_API void directive_no_args(idasm *list);
VDX_API int directive_ignore(idasm *list, asm_da *set, int inherited);
VDX_API int directive_allow(idasm *list, asm_da *set, int inherited);
VDX_API int directive_forget(idasm *list, asm_da *set, int inherited);

/* Filters of the chunked data form: one piece (length 0 ends the file's
 * data); the file record is the save context on save. */
VDX_API int compress_filter(XDR *xdrs, char *data, u_int length, void *file_record);
VDX_API int xlate_filter(XDR *xdrs, char *data, u_int length, void *file_record);

/* Takes the mail spool lock "<path>.lock" (buffer of MAIL_LOCK_SIZE bytes):
 * its descriptor, or -1 when none was had (the caller goes on without);
 * *waited_out tells whether the lock had to be waited for. */
VDX_API int mail_lock(const char *path, char *buffer, int *waited_out);
VDX_API void mail_unlock(char *buffer, int fd);
VDX_API int mailasm_save(asm_savectx *ctx, struct uca *attributes, zt_stat_t *status);

VDX_END_DECLS

#endif
