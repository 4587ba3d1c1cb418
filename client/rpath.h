/* The host that really holds a path mounted from another machine. */
#ifndef VDX_CLIENT_RPATH_H
#define VDX_CLIENT_RPATH_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* 1 when the path lies on a file system mounted from another host: path_io
 * (a buffer of FULLPATH_SIZE bytes) then holds the path on that host and
 * *host_out a copy of the host's name (free() it); 0 otherwise, with both
 * left unchanged. verbose 1 tells where the path lies, above 1 with the
 * remote path too. */
VDX_API int vdx_rpath(char *path_io, char **host_out, int verbose);

VDX_END_DECLS

#ifdef __cplusplus
/* Tests point the mount list elsewhere (null restores "/proc/self/mounts"). */
void rpath_set_mounts_path(const char *path);
#endif

#endif
