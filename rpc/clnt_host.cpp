/*
 * Host identity as the RPC clients need it: the local host's name, whether an
 * address is one of this host's, and whether a name is a virtual host of the
 * local cluster. Forwards to the utility layer's host identity.
 */
#include "rpc/clnt_host.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <string.h>
#include <unistd.h>

#if __has_include("util/hostid.h")
#include "util/hostid.h"
#define VDX_HAVE_HOSTID 1
#endif

const char *rpc_localhost(void) {
#ifdef VDX_HAVE_HOSTID
    return getlocalhost();
#else
    static char name[256];
    if (name[0] == '\0' && gethostname(name, sizeof(name) - 1) != 0)
        strcpy(name, "localhost");
    return name;
#endif
}

bool rpc_is_local_addr(const struct in_addr *a) {
#ifdef VDX_HAVE_HOSTID
    return is_myaddr(AF_INET, (char *)a, 4) != 0;
#else
    if (ntohl(a->s_addr) >> 24 == 127)
        return true;
    struct ifaddrs *ifa = nullptr;
    if (getifaddrs(&ifa) != 0)
        return false;
    bool mine = false;
    for (struct ifaddrs *i = ifa; i != nullptr && !mine; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET &&
            reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr == a->s_addr)
            mine = true;
    freeifaddrs(ifa);
    return mine;
#endif
}

bool rpc_is_virthost(const char *name) {
#ifdef VDX_HAVE_HOSTID
    return clu_is_localvirthost(name) != 0;
#else
    (void)name;
    return false; /* not a cluster */
#endif
}
