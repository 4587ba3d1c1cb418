/* Steps of the directory walk of a save: growing the path with its limit,
 * finding an entry in the list gathered for the directory, and going back
 * up to the parent directory. */
#ifndef VDX_SAVESTREAM_WALK_H
#define VDX_SAVESTREAM_WALK_H

#include "client/nde.h"
#include "savestream/savectx.h"
#include "util/vdx_api.h"
#include "util/ztypes.h"

/* Longest path the walk accepts in Name, the terminator not counted. */
#define ASM_PATH_LIMIT 1022

VDX_BEGIN_DECLS

/* A regular file above HoleyMin bytes is holey when size x HoleyPercent
 * exceeds its allocated blocks x 512 x 100. */
VDX_API extern int HoleyMin;
VDX_API extern int HoleyPercent;
/* 1 once VDX_AVOID_ARCHIVE is set and not "no". */
VDX_API extern int Vdx_avoid_archive;
/* -1 undecided; 1 the "noiread" marker switches immediate reads off. */
VDX_API extern int Noiread;
/* Directories are walked but not saved themselves. */
VDX_API extern int Skip_dir_saves;

/* Saves the null-terminated list of paths onto the context's stream: the
 * highest asm_status of them (3, 4 or 5). */
VDX_API int asm_save(asm_savectx *ctx, char **paths);
/* Saves the entry the context names (a directory with everything below
 * it); its asm_status, or 1 when nothing was saved or failed. */
VDX_API int walk(asm_savectx *ctx);
/* Process-wide settings, read once: VDX_READ_SIZE, VDX_AVOID_ARCHIVE and,
 * in an immediate save, the "noiread" marker. */
VDX_API void init_read_size(void);
VDX_API void init_avoid_archive(void);
VDX_API void init_noiread(void);

/* Appends the component at the context's end of path: 0 done (end of path
 * moved behind it), 1 the path would pass the limit (nothing changed). */
VDX_API int path_too_long(asm_savectx *ctx, const char *component);
/* The entry of the gathered list with the name; the search starts behind
 * *cursor (the last match), wraps once, and leaves *cursor at the match. */
VDX_API nde *find_dirent_name(asm_savectx *ctx, const char *name, nde **cursor);
/* Goes from the directory at dirpath up to its parent: by ".." when ".." is
 * the directory remembered on the way down, else by dirpath cut at its last
 * '/'. 0 done, -1 neither way worked (errno set); never ends the process. */
VDX_API int walk_chdir_parent(const char *dirpath, const zt_stat_t *parent);

VDX_END_DECLS

#endif
