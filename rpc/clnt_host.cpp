/*
 * Host identity as the RPC clients need it: the local host's name, whether an
 * address is one of this host's, and whether a name is a virtual host of the
 * local cluster. Forwards to the utility layer's host identity.
 */
#include "rpc/clnt_host.h"

#include <sys/socket.h>

#include "util/hostid.h"

const char *rpc_localhost(void) {
    return getlocalhost();
}

bool rpc_is_local_addr(const struct in_addr *a) {
    return is_myaddr(AF_INET, a, 4) != 0;
}

bool rpc_is_virthost(const char *name) {
    return clu_is_localvirthost(name) != 0;
}
