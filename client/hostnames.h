/*
 * Host names, client names and remote devices: whether two names name the
 * same host, the client name a server knows a host by, remote device names
 * "rd=host:path", attribute lists packed into one line, the storage-node
 * monitors' lock files and how the server daemon may start on a cluster.
 */
#ifndef VDX_CLIENT_HOSTNAMES_H
#define VDX_CLIENT_HOSTNAMES_H

#include "resdb/resdb.h"
#include "util/vdx_api.h"

/* Cluster start modes. */
#define CLUS_START_UNDECIDED 4
#define CLUS_START_NOT_CLUSTER 1
#define CLUS_START_MAY 2
#define CLUS_START_MAY_NOT 3

VDX_BEGIN_DECLS

VDX_API void set_clientname_db(resdb *db);
VDX_API char *clientname(const char *host);
VDX_API vallist vallistbyname(const char *name);
VDX_API vallist vallistbyaddr(const void *address, int length, int type);
VDX_API int matchnames(vallist a, vallist b);
VDX_API int similarname(vallist list, const char *name);
VDX_API int similarnames(const char *a, const char *b);

/* The path part of a remote device name (inside device), or device itself. */
VDX_API char *device_path(const char *device);
VDX_API char *device_full(const char *path, const char *host);
VDX_API char *device_host(const char *device);
VDX_API int is_on_host(const char *device, const char *host);
VDX_API int check_addhost(const char *device, const char *host, const char *default_host,
                          char **full_out, int *ndmp_out);
VDX_API char *jukebox_device_host(resdb *db, const char *jukebox, const char *client,
                                  const char *server);

/* name: "value"; ... for the first value of every attribute that has one;
 * a double quote inside a value is written twice, so that unpacking gives
 * back every value. */
VDX_API errinfo *vdx_attr_pack(attrlist attrs, char **text_out);
VDX_API errinfo *vdx_attr_unpack(attrlist *attrs_io, const char *text);

VDX_API vallist get_client_vl(resdb *db, const char *client, const char *attribute);
VDX_API errinfo *mondaemon_check(int stop, int first_wait, const char *stage_prefix);

VDX_API char *vdx_getserverhost(void);
VDX_API void clu_pathl_create(const char *host, resdb *db);
VDX_API int clus_startmode(void);

VDX_END_DECLS

#endif
