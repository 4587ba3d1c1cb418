/*
 * Port ranges: every socket the RPC layer binds takes its local port from a
 * configured range of its kind, in rotation from a random start, skipping
 * ports in use. The ranges live in the calling thread's RPC area.
 */
#ifndef VDX_RPC_RPCPORT_H
#define VDX_RPC_RPCPORT_H

#include <netinet/in.h>

#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

#define RPCPORT_SERVICE 0
#define RPCPORT_CONNECTION 1
#define RPCPORT_RESERVED 2

struct rpcport_range {
    struct rpcport_range *next;
    int32_t low;
    int32_t high;
    int32_t cursor; /* next port to try */
};

struct rpcport_set {
    struct rpcport_set *next;
    int32_t kind;
    int32_t total; /* ports of all ranges */
    struct rpcport_range *ranges;
};

VDX_API void rpcport_init(void);
VDX_API void rpcport_add_range(int low, int high, int kind);
VDX_API int rpcport_get_unused(int sock, struct sockaddr_in *addr, int kind);
VDX_API int __zent_bindresvport(int sock, struct sockaddr_in *addr, int kind);
VDX_API int rpcport_get_range_total(int kind);
VDX_API void rpcport_reserved_only(void);
VDX_API bool_t rpcport_validate_port(int sock, int kind);
VDX_API void rpcport_print(int sock, const char *name);
VDX_API void rpcport_cleanup(void);

VDX_END_DECLS

struct rpc_t;
/* Frees the sets of an RPC area (its destructor). */
void rpcport_free_sets(struct rpc_t *area);
/* The calling thread's set of a kind, or null. */
struct rpcport_set *rpcport_find_set(int kind);

#endif
