/* Path names: absolute forms with symbolic links resolved, prefix tests on
   component boundaries, case folding, the program's origin, core-file
   directories. */
#ifndef VDX_UTIL_PATH_H
#define VDX_UTIL_PATH_H

#include <stddef.h>

#include "util/vdx_api.h"

/* Options of fullpath2. */
#define FULLPATH_FOLLOW 1   /* resolve symbolic links, the last component too */
#define FULLPATH_DIRSLASH 2 /* a directory's result ends in "/" (unless "/") */

/* Size of the fullpath and origin buffers. */
#define FULLPATH_SIZE 1024
/* Symbolic links follow_path follows at most. */
#define FOLLOW_PATH_MAXLINKS 20

VDX_BEGIN_DECLS
VDX_API char *fullpath(const char *path);
VDX_API char *fullpath2(const char *path, char *buffer, size_t size, int options);
VDX_API int follow_path(char *path, size_t size);
VDX_API int preflen(const char *path, const char *prefix);
VDX_API char *lcase(char *text);
VDX_API char *ucase(char *text);
VDX_API char *find_origin(const char *name);
VDX_API int locatecore(const char *directory, const char *program);
VDX_END_DECLS

#endif
