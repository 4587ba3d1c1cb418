/* The save walk's context: what the save driver, the directory walk, the
 * directive rules and the file save pass along for one save run. */
#ifndef VDX_SAVESTREAM_SAVECTX_H
#define VDX_SAVESTREAM_SAVECTX_H

#include <stddef.h>
#include <sys/types.h>

#include "client/names.h"
#include "rpc/xdr.h"
#include "util/ztypes.h"

struct asm_da;
struct nde;
struct savestate;

typedef struct asm_savectx {
    /* The ASM specification in force. */
    XDR *xdrs;                  /* the save stream */
    int strict;                 /* stop on warnings */
    idasm *asmlist;             /* ASM name first, then its options */
    struct savestate *settings; /* save settings in force */
    struct nde *dirents;        /* entries gathered for the directory being saved */
    struct nde **dirtail;       /* where the next entry is appended */
    struct asm_da *dirstack;    /* the current directive set */
    zt_uint64_t hdrbytes;       /* counting run: stream bytes that are not file data */
    zt_uint64_t databytes;      /* counting run: stream bytes of file data */
    zt_uint64_t records;        /* counting run: save records */
    char *name;                 /* the path being saved (inside Name) */
    size_t namesize;            /* room of the name buffer */
    char *slashp;               /* the directory path's last '/'; the entry's name follows */
    char *endp;                 /* where the next component goes */
    dev_t startdev;             /* device of the starting point */
    void *dirhandle;            /* the open directory being read, or null */
    int skip;                   /* the directory's own status was refused */
    void *devstats;             /* extended status record of the run */
} asm_savectx;

#ifdef __cplusplus
namespace vdx::savestream {
/* The path that reaches the entry from the current directory: its last
 * component, since the walk has changed into the entry's directory; for an
 * entry without one (a starting directory) the whole path in Name; outside
 * a walk the name itself. */
const char *asm_ctx_path(const asm_savectx *ctx);
} // namespace vdx::savestream
#endif

#endif
