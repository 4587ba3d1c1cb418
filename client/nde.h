/*
 * Directory entries: one entry (name and file id) of a saved directory's
 * list, reached only through the operation pointers that nde_init fills
 * with the UNIX implementation.
 */
#ifndef VDX_CLIENT_NDE_H
#define VDX_CLIENT_NDE_H

#include <stdint.h>

#include "util/vdx_api.h"
#include "util/ztypes.h"

typedef struct nde {
    char *nde_name; /* owned once set */
    uint32_t nde_fileid;
    struct nde *nde_next;
} nde;

/* Size of the path nde_common_dircont composes. */
#define NDE_PATH_SIZE 1560

VDX_BEGIN_DECLS

VDX_API extern nde *(*nde_alloc_func)(void);
VDX_API extern void (*nde_free_func)(nde *entry);
VDX_API extern char *(*nde_name_func)(const nde *entry);
VDX_API extern zt_uint64_t (*nde_fileid_func)(const nde *entry);
VDX_API extern nde *(*nde_nextentry_func)(const nde *entry);
VDX_API extern nde **(*nde_nextentry_addr_func)(nde *entry);
VDX_API extern nde *(*nde_set_name_func)(nde *entry, char *name);
VDX_API extern nde *(*nde_set_fileid_func)(nde *entry, zt_uint64_t fileid);
VDX_API extern nde *(*nde_set_nextentry_func)(nde *entry, nde *next);
VDX_API extern nde *(*nde_dircont_func)(const char *dir, const char *name, zt_uint64_t fileid,
                                        long spare, uint32_t time, int separator);

VDX_API void nde_init(void);
VDX_API nde *nde_ux_alloc(void);
VDX_API void nde_common_free(nde *entry);
VDX_API char *nde_ux_name(const nde *entry);
VDX_API zt_uint64_t nde_ux_fileid(const nde *entry);
VDX_API nde *nde_ux_nextentry(const nde *entry);
VDX_API nde **nde_ux_nextentry_addr(nde *entry);
VDX_API nde *nde_ux_set_name(nde *entry, char *name);
VDX_API nde *nde_ux_set_fileid(nde *entry, zt_uint64_t fileid);
VDX_API nde *nde_ux_set_nextentry(nde *entry, nde *next);
VDX_API nde *nde_common_dircont(const char *dir, const char *name, zt_uint64_t fileid, long spare,
                                uint32_t time, int separator);

VDX_END_DECLS

#endif
