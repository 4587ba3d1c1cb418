/* External modules: the argument vector of a module program, saving through
 * a save child, and the recover children fed one file at a time through a
 * pipe. A module program's exit code 76 means it could not be run, 228 that
 * some files were not saved. */
#ifndef VDX_SAVESTREAM_EXTASM_H
#define VDX_SAVESTREAM_EXTASM_H

#include <sys/types.h>

#include "client/names.h"
#include "client/saverec.h"
#include "rpc/xdr.h"
#include "savestream/asdf.h"
#include "savestream/directive.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"

/* A running recover child. */
typedef struct asmport {
    struct asmport *next;
    XDR xdrs;       /* encodes into the child's pipe */
    int xdrs_open;  /* xdrs is set up */
    idasm *asmlist; /* owned copy of the module's name list */
    int fd;         /* the pipe's write end, -1 none */
    pid_t pid;      /* -1 none */
} asmport;

typedef int (*asm_filter_t)(XDR *out, char *bytes, u_int length, sfhead *header);

VDX_BEGIN_DECLS

/* A malloc'ed null-terminated vector (one block: free it with free), or
 * null. Files whose names begin with '-' are passed as "./name". */
VDX_API char **build_asm_argv(idasm *asmlist, idasm *files, const char *program, const char *path,
                              int stream);
VDX_API int extern_save(asm_savectx *ctx, asm_work *entry, asm_filter_t filter);
VDX_API int extern_recover(asm_recover_ctx *ctx, sfhead *header, asm_filter_t filter);
VDX_API asmport *open_asmport(idasm *asmlist);
/* 1 when the child ended well. */
VDX_API int close_asmport(asmport *port);
/* 0: ends every child and returns the all-well flag; else ends the least
 * recently used one and returns whether it ended well. */
VDX_API int free_asmport(int which);
/* 1 when the file's data was copied. ctx: the recover context or the save
 * context (unused). */
VDX_API int copy_file_data(void *ctx, sfhead *header, XDR *in, XDR *out, asm_filter_t filter,
                           asdf_wrapper *chain);
/* Null, or an error text (static). Both close fd. */
VDX_API char *read_asm_records(asm_savectx *ctx, asm_work *entry, int fd, asm_filter_t filter);
VDX_API char *read_asm_counts(asm_savectx *ctx, int fd, int filter_percent);
VDX_API void report_unsaved_files(idasm *files);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {
/* Recover children running now. */
int asmport_running(void);
} // namespace vdx::savestream
#endif

#endif
