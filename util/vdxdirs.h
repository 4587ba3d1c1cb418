/* The product's directory layout: every file and directory the product keeps
 * on a host, under one home directory. Each path is computed on first use and
 * kept for the life of the process; callers must not free or change it. */
#ifndef VDX_UTIL_VDXDIRS_H
#define VDX_UTIL_VDXDIRS_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* The home directory a cluster layer names, or NULL (the default). */
VDX_API char *clu_get_specified_vdxdir(void);
/* Lets a cluster layer (or a stand-in for one) name the home directory; NULL
 * goes back to none. Paths already computed are not recomputed. */
VDX_API void clu_set_specified_vdxdir(const char *dir);

VDX_API char *find_vdxdir(void);
VDX_API char *find_vdxapplogsdir(void);
VDX_API char *find_vdxlogsdir(void);
VDX_API char *find_vdxlogfile(void);
VDX_API char *find_vdxresdir(void);
VDX_API char *find_vdxresfile(void);
VDX_API char *find_vdxjbresfile(void);
VDX_API char *find_vdxlaresfile(void);
VDX_API char *find_vdxtmpdir(void);
VDX_API char *find_vdxdefaulttmpdir(void);
VDX_API char *find_vdxsecuredir(void);
VDX_API char *find_vdxdebugdir(void);
VDX_API char *find_vdxcoresdir(void);
VDX_API char *find_vdxrapdir(void);
VDX_API char *find_vdxmmdir(void);
VDX_API char *find_vdxmmcmprssdb(void);
VDX_API char *find_vdxmmvolume(void);
VDX_API char *find_vdxmmvoltmp(void);
VDX_API char *find_vdxmmcvtdb(void);
VDX_API char *find_vdximcheck(void);
VDX_API char *find_vdxindexdir(void);
VDX_API char *find_jbconfigfile(void);
VDX_API char *find_vdxguidir(void);
/* home/convert/ and the newest release directory there, or NULL. */
VDX_API char *find_vdxconvertdir(void);
VDX_API char *find_oldindexasm(void);
VDX_API char *find_oldmmdbasm(void);

VDX_END_DECLS

#ifdef __cplusplus
#include <string>

struct stat;

namespace vdx::util {
/* The debug directory that marker files are looked up in: "VDX_DEBUG_DIR"
 * when set, else the layout's debug directory; read afresh at each call. */
std::string debug_dir();
/* Forgets every cached path and the cluster home (tests only). */
void vdxdirs_reset_for_tests(void);
/* Replaces the status call of find_vdxconvertdir's entries (tests only;
 * NULL restores it). */
void vdxdirs_set_stat_hook(int (*fn)(const char *, struct stat *));
} // namespace vdx::util
#endif

#endif
