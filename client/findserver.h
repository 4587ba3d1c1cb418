/* Which host runs the backup server of this client. */
#ifndef VDX_CLIENT_FINDSERVER_H
#define VDX_CLIENT_FINDSERVER_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* The first host whose server daemon answers: this host, name, other, and
 * last this host's name. Newly allocated; never null unless memory ran out. */
VDX_API char *vdx_findserver(const char *name, const char *other, int verbose);

VDX_END_DECLS

#endif
