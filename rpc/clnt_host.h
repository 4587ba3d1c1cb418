/* Host identity for the RPC clients (not exported). */
#ifndef VDX_RPC_CLNT_HOST_H
#define VDX_RPC_CLNT_HOST_H

#include <netinet/in.h>

const char *rpc_localhost(void);
bool rpc_is_local_addr(const struct in_addr *a);
bool rpc_is_virthost(const char *name);

#endif
