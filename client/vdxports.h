/*
 * Library initialisation and the port ranges of a host: the resource of
 * type "VDX system port ranges" kept by the host's execution daemon
 * (program 390113 version 1) or by a local resource database, handed to the
 * RPC layer's port-range allocator.
 */
#ifndef VDX_CLIENT_VDXPORTS_H
#define VDX_CLIENT_VDXPORTS_H

#include "resdb/resdb.h"
#include "util/vdx_api.h"

#define VDXEXEC_PROG 390113
#define VDXEXEC_VERS 1
#define VDXPORTS_TYPE "VDX system port ranges"
/* Attempts to reach an execution daemon that is starting, one second apart. */
#define VDXPORTS_ATTEMPTS 15

VDX_BEGIN_DECLS

VDX_API void vdxlib_init(const char *host);
VDX_API errinfo *vdxports_init(const char *host);
VDX_API errinfo *vdxports_system(const char *host, int force);
VDX_API errinfo *vdxports_get_svc_ports(vallist *values);
VDX_API errinfo *vdxports_get_conn_ports(vallist *values);
VDX_API errinfo *vdxports_set_svc_ports(vallist values);
VDX_API errinfo *vdxports_set_conn_ports(vallist values);
VDX_API int vdxports_remote_requires_reserved(const char *host);
VDX_API void vdxports_auth_server(const char *name);
VDX_API void vdxports_db(resdb *handle);

VDX_END_DECLS

/* Internal: a configured range, "low-high" or one port; numbers 1 to 65535
 * with low <= high. Null, or the error naming the bad value. */
errinfo *vdxports_parse_range(const char *text, int *low, int *high);

#endif
