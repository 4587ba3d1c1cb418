/* The extra sections of a saved file: its access-control list (0x0F00),
 * metadata (no section on this system) and extent attributes (0x5000), each
 * reached through three hooks (init, count, save) that the file save calls;
 * and the HSM stub hooks of a file whose data a storage manager migrated. */
#ifndef VDX_SAVESTREAM_EXTRAS_H
#define VDX_SAVESTREAM_EXTRAS_H

#include <stddef.h>
#include <sys/types.h>

#include "savestream/asmstate.h"
#include "savestream/hsm.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

/* Marks a file whose ACL section follows its record. */
#define CA_TYPE_ACL 0x20000000u
#define ASDF_SOLARIS_EXT 0x5000u

/* One ACL entry in the system's order: type, user or group id, permission. */
typedef struct asm_aclent {
    int a_type;
    int a_id;
    unsigned short a_perm;
} asm_aclent;

/* Entry types; default entries carry ACL_DEFAULT as well. */
#define ACL_USER_OBJ 0x01
#define ACL_USER 0x02
#define ACL_GROUP_OBJ 0x04
#define ACL_GROUP 0x08
#define ACL_CLASS_OBJ 0x10
#define ACL_OTHER_OBJ 0x20
#define ACL_DEFAULT 0x1000
/* Commands of the ACL calls. */
#define ACL_GETACL 1
#define ACL_SETACL 2
#define ACL_GETACLCNT 3

typedef void (*asm_extra_hook)(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);

VDX_BEGIN_DECLS

VDX_API extern asm_extra_hook acl_init_func, acl_count_func, acl_save_func;
VDX_API extern asm_extra_hook metadata_init_func, metadata_count_func, metadata_save_func;
VDX_API extern asm_extra_hook ext_init_func, ext_count_func, ext_save_func;

VDX_API void acl_file_init(void);
VDX_API void metadata_file_init(void);
VDX_API void ext_file_init(void);

VDX_API void file_acl_init(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_acl_save(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_acl_count(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_metadata_init(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_metadata_save(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_metadata_count(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_ext_init(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_ext_save(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
VDX_API void file_ext_count(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);

/* Section handlers of the ACL, metadata and quota kinds: the system's own
 * ACL is set back; the other systems' kinds are reported, never applied. */
VDX_API void asdf_recover_solaris_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                      asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_hpux_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                   asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_aix_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                  asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_decosf_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                     asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_ptx_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                  asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_ptx_dflt_acl(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                       asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_decosf_metadata(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                          asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_dgux_metadata(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                        asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_mpe_metadata(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                       asm_handle *handle, asdf_hdr *section, char *payload);
VDX_API void asdf_recover_decosf_quotadata(asm_recover_ctx *ctx, sfhead *file, void *attributes,
                                           asm_handle *handle, asdf_hdr *section, char *payload);

/* HSM stubs. The data-management operations stay null unless the host
 * supplies them; xhsm_sid_to_ulong set marks the interface as present. */
VDX_API extern unsigned long (*xhsm_sid_to_ulong)(zt_uint64_t sid);
VDX_API extern int (*xhsm_file_is_stub)(int fd);
VDX_API extern int (*xhsm_file_query)(int fd, hsm_bfid *bfid, hsm_region *region);
VDX_API extern void (*xhsm_clear_xdsm)(hsm_data *data);
VDX_API extern ssize_t (*xhsm_read_invis)(hsm_data *data, zt_uint64_t offset, void *buffer,
                                          size_t length);

VDX_API void hsmstub(asm_savectx *ctx, asm_handle *handle);
VDX_API int hsmstub_savedata(asm_savectx *ctx, void *attributes, void *handle);
VDX_API ssize_t hsmstub_read(asm_handle *handle, void *buffer, size_t length);
/* 1 when the recovered file was turned back into a stub. */
VDX_API int hsmstub_make(asm_handle *handle, struct uca *attributes);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* The hooks of one kind, in the order the file save runs them (metadata,
 * ACL, extent attributes; counting the other way round), each filled by its
 * init function when found empty. */
void extras_init(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
void extras_save(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);
void extras_count(asm_savectx *ctx, struct uca *attributes, asm_handle *handle);

/* The ACL calls of the system, over the POSIX ACL attributes here (a path,
 * or a descriptor when fd >= 0): GETACL fills at most count entries and
 * returns how many (-1 with EINVAL when they do not fit), GETACLCNT returns
 * the number, SETACL sets them. A file without an ACL of its own has the
 * four entries its mode gives. Kept out of the library's exported names. */
int sys_acl(const char *path, int fd, int command, int count, asm_aclent *entries);

} // namespace vdx::savestream
#endif

#endif
