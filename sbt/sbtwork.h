/* The workers behind the SBT entries: opening, moving, closing, asking about
 * and removing backup pieces, and running commands. */
#ifndef VDX_SBT_SBTWORK_H
#define VDX_SBT_SBTWORK_H

#include <stddef.h>
#include <stdint.h>

#include "sbt/sbt.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Open a piece for writing or reading; the handle (0), or -1. */
VDX_API int vdxora_open_backup(sbterr_t *err, char *name, size_t block_size, int mode);
VDX_API int vdxora_open_restore(sbterr_t *err, char *name, size_t block_size, int mode);
struct vdxsd_t;
struct errinfo;
VDX_API int vdxora_check_sanity(sbterr_t *err, char *name, size_t block_size);
/* The shared start of both opens: checks, piece state, server; the handle or -1. */
VDX_API int vdxora_session_init(sbterr_t *err, char *name, int mode, size_t block_size,
                                char *client, char **server, int *nobusy, struct vdxsd_t **sdp);
VDX_API int vdxora_check_direct_saves(sbterr_t *err, struct vdxsd_t **sdp);
/* NULL when the session started, else why not. */
VDX_API struct errinfo *startsession(char *client, char *server, char *name, int recover,
                                     uint32_t *savetime, uint32_t *esize, uint32_t expiry);
VDX_API int do_sbtwrite(sbterr_t *err, int handle, void *block);
VDX_API int do_sbtread(sbterr_t *err, int handle, void *block);
VDX_API int do_sbtclose(sbterr_t *err, int handle, unsigned long flags);
/* The 1.1 information list of a piece, or NULL. */
VDX_API char **doinfo(sbterr_t *err, char *name);
VDX_API void free_sbtinfo2_mem(void);
/* desc: two words, {0x20, 0} from the 2.0 entries. */
VDX_API int vdxora_remove(sbterr_t *err, char *name, void *desc);
/* NULL when the save set was deleted. */
VDX_API errinfo *vdxora_mmdb_remove(sbterr_t *err, unsigned long ssid, const char *server);
/* The sbtinfo2 list of the pieces, kept until the next sbtinfo2 or sbtend. */
VDX_API int lookup_bfinfo(const char *client, char **names, sbtitem_t **list);
/* The functions named in removal messages. */
VDX_API extern const char *const Errname[3];

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::sbt {
/* sbtinfo2's work after its frame and initialised check; 0 or -1. */
int sbt_info2_work(char **names, sbtitem_t **list);
/* sbtcommand's work on the copied, non-empty command; 0 or -1. */
int sbt_command_work(char *command);
} // namespace vdx::sbt
#endif

#endif
