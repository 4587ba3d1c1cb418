/* Library initialisation for a host: the port ranges that the host's
 * execution daemon holds, handed to the RPC layer's port allocator. */
#ifndef VDX_CLIENT_VDXLIB_H
#define VDX_CLIENT_VDXLIB_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Reads the port ranges of the host and gives them to the allocator; never
 * fails (a host without ranges leaves the allocator's ranges empty). */
VDX_API void vdxlib_init(char *host);

VDX_END_DECLS

#endif
