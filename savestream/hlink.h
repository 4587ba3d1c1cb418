/* Hard-link records. A file with several links is saved once with its data;
 * its other names are saved as hard-link records naming the first. On save a
 * list of link-information records (Lihead) holds one record per
 * multiply-linked file met so far; the modules reach the records only
 * through the li_ operation pointers, which asm_hlink_init fills. */
#ifndef VDX_SAVESTREAM_HLINK_H
#define VDX_SAVESTREAM_HLINK_H

#include "client/saverec.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

struct uca;

/* One multiply-linked file. file_li_alloc does not clear it: the caller sets
 * every field. Inode and device are kept whole (64 bits): a record keyed on
 * their low words would take two different files for links of one. */
typedef struct asm_link_info {
    zt_uint64_t li_fileid; /* the file's inode number */
    zt_uint64_t li_fsid;   /* the file's device */
    int li_num;            /* links not yet met */
    char *li_path;         /* the name under which the file was saved */
    struct asm_link_info *li_next;
    /* Kept by hl_save only, so that a record leaves Lihead at once. */
    struct asm_link_info *li_prev;
} asm_link_info;

VDX_BEGIN_DECLS

/* The save's list, in the order the files were met. Records are added and
 * removed by hl_save and hl_reset only (they keep an index by inode in step);
 * the save driver reads what is left at the end. */
VDX_API extern asm_link_info *Lihead;

/* Recovers a hard link: its asm_status. Stays null until the recover side
 * provides its operation. */
VDX_API extern int (*hlink_create_func)(void *recover_context, sfhead *header,
                                        struct uca *attributes);
/* Hard-link tracking of one saved file (hl_save). */
VDX_API extern void (*hlink_save_func)(const char *name, zt_stat_t *status, struct uca *attributes);

VDX_API extern asm_link_info *(*li_alloc_func)(void);
VDX_API extern zt_uint64_t (*li_get_fileid_func)(const asm_link_info *li);
VDX_API extern zt_uint64_t (*li_get_fsid_func)(const asm_link_info *li);
VDX_API extern int (*li_get_num_func)(const asm_link_info *li);
VDX_API extern char *(*li_get_path_func)(const asm_link_info *li);
VDX_API extern asm_link_info *(*li_get_next_func)(const asm_link_info *li);
VDX_API extern asm_link_info **(*li_get_next_addr_func)(asm_link_info *li);
VDX_API extern void (*li_set_fileid_func)(asm_link_info *li, zt_uint64_t fileid);
VDX_API extern void (*li_set_fsid_func)(asm_link_info *li, zt_uint64_t fsid);
VDX_API extern void (*li_set_num_func)(asm_link_info *li, int num);
VDX_API extern void (*li_set_path_func)(asm_link_info *li, char *path);
VDX_API extern void (*li_set_next_func)(asm_link_info *li, asm_link_info *next);

/* Fills the pointers above (again harmlessly). Every user calls it first
 * when a pointer is null. */
VDX_API void asm_hlink_init(void);

/* The record's operations. file_li_alloc: malloc'ed, not cleared; null when
 * memory runs out. */
VDX_API asm_link_info *file_li_alloc(void);
VDX_API zt_uint64_t file_li_get_fileid(const asm_link_info *li);
VDX_API zt_uint64_t file_li_get_fsid(const asm_link_info *li);
VDX_API int file_li_get_num(const asm_link_info *li);
VDX_API char *file_li_get_path(const asm_link_info *li);
VDX_API asm_link_info *file_li_get_next(const asm_link_info *li);
VDX_API asm_link_info **file_li_get_next_addr(asm_link_info *li);
VDX_API void file_li_set_fileid(asm_link_info *li, zt_uint64_t fileid);
VDX_API void file_li_set_fsid(asm_link_info *li, zt_uint64_t fsid);
VDX_API void file_li_set_num(asm_link_info *li, int num);
VDX_API void file_li_set_path(asm_link_info *li, char *path);
VDX_API void file_li_set_next(asm_link_info *li, asm_link_info *next);

/* Hard-link tracking of one file about to be saved under `name`, with its
 * status record (inode and device) and its UNIX client attributes.
 *
 * The first name of a file is remembered and its attributes stay those of a
 * file with data (a hard-link mark or path text left in them is cleared).
 * A later name turns the attributes into a hard-link record (extension kind
 * 3) naming the first. The path goes into the caller's link buffer when the
 * extension points at one (set with ca_set_hardlink_path_func while the
 * extension kind is 0, 2 or 3; it must hold VDXPATH_MAX + 1 bytes); else,
 * and always when the extension holds the 64-bit size, the attributes get a
 * copy of their own, which ca_free_func releases. A caller that lent a
 * buffer detaches it before freeing only while the path still points at it.
 *
 * A first name longer than VDXPATH_MAX cannot be written as a link target:
 * the next name is saved with its data too and becomes the target.
 * Directories, files with one link and attributes other than UNIX are left
 * alone. When the last link has been met the record is freed. */
VDX_API void hl_save(const char *name, zt_stat_t *status, struct uca *attributes);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::savestream {

/* Frees every record of Lihead and the index (between saves). */
void hl_reset(void);

} // namespace vdx::savestream
#endif

#endif
