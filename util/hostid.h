/* Who am I: this host's name and IPv4 interface addresses, and on a cluster
   node the logical host that owns a path (from the cluster's haget utility,
   absent here: every cluster question then answers "not a cluster"). */
#ifndef VDX_UTIL_HOSTID_H
#define VDX_UTIL_HOSTID_H

#include <netinet/in.h>
#include <sys/socket.h>

#include "util/vdx_api.h"

/* Size of the local host name buffer. */
#define LOCALHOST_SIZE 256

/* Non-zero when the two names name the same host. */
typedef int (*clu_compare_t)(const char *a, const char *b);
/* Maps an owner name to a new allocation. */
typedef char *(*clu_map_t)(char *owner);

VDX_BEGIN_DECLS
/* The host program's cluster-library handle; this library only closes it. */
VDX_API extern void *HA_handle;
VDX_API extern int (*HA_close)(void *ha);
VDX_API extern void *HA;

VDX_API char *getlocalhost(void);
VDX_API void __zent_get_myaddress(struct sockaddr_in *address);
VDX_API int get_myaddrs(struct sockaddr **result);
VDX_API int is_myaddr(int family, const void *address, int length);

VDX_API void clu_init(clu_compare_t compare);
VDX_API void clu_pathl_addpath(const char *path);
VDX_API void clu_pathl_addvirthosts(void);
VDX_API void pathlist_add_a_clushost(const char *path, const char *host);
VDX_API void clu_pathl_finalize(void);
VDX_API char *clu_pathl_gethost(const char *path);
VDX_API void clu_pathl_getmounts(const char *host, char ***result, clu_compare_t compare);
VDX_API int clu_pathl_hostpath_match(const char *host, const char *path, clu_compare_t compare);
VDX_API int clu_hosts_matchbyname(const char *a, const char *b, clu_compare_t compare);
VDX_API void clu_pathl_normalize(clu_map_t map);
VDX_API int clu_is_pathl_created(void);
VDX_API void clu_pathl_free(void);
VDX_API void clu_pathl_free_solaris(void);
VDX_API int clu_is_cluster_mode(const char *name, const char *directory);
VDX_API int clu_is_cluster_host(void);
VDX_API int clu_is_localvirthost(const char *name);
VDX_API char *clus_get_hostname(const char *name, const char *path);
VDX_API char *clus_get_service_hostname(const char *name, const char *path, int kind,
                                        clu_compare_t compare);
VDX_API char *clus_get_vfstabs(int restart);
VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {
/* The address family of the first address a host name resolves to, or -1
 * when it resolves to none. */
int host_family(const char *name);
} // namespace vdx::util
#endif

#endif
