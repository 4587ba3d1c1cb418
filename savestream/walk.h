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
