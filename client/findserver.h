/*
 * Server discovery: which host runs the backup server, from this host, the
 * names given, the server list of the local execution daemon, and, for the
 * functions that ask for it, a UDP broadcast to the servers' resource
 * databases (program 390109 version 2).
 */
#ifndef VDX_CLIENT_FINDSERVER_H
#define VDX_CLIENT_FINDSERVER_H

#include "resdb/attr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Never fails: the last resort is this host's name (caller frees). A host
 * that only answers the broadcast is taken only when the local execution
 * daemon's server list names it. */
VDX_API char *vdx_findserver(const char *name, const char *other, int verbose);
VDX_API vallist vdx_getservers(const char *client);
VDX_API vallist vdx_servers(const char *client, int first_only);
VDX_API vallist vdx_getclients(const char *server);
VDX_API void workaround(const char *progname);
VDX_API char *vdx_findadminserver(int verbose);
/* Null, with the message printed, when the current directory cannot be
 * found; buffer (1024 bytes) receives the resolved path. */
VDX_API char *vdx_findindex(const char *path, char *buffer, int verbose);

VDX_END_DECLS

#endif
