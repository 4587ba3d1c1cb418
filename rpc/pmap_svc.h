/*
 * The embedded port mapper: program 100000 version 2 served from the calling
 * thread's registrations over a UDP and a TCP server transport.
 */
#ifndef VDX_RPC_PMAP_SVC_H
#define VDX_RPC_PMAP_SVC_H

#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* One registration of the embedded mapper. */
struct pmap_reg {
    u_int pr_prog;
    u_int pr_vers;
    u_int pr_prot; /* 6 TCP, 17 UDP */
    u_int pr_port;
    struct pmap_reg *pr_next;
};

VDX_API bool_t start_zentmapper(int port, int unused1, int unused2, const char *progname);
VDX_API void cleanup_mappers(rpc_t *area);

VDX_END_DECLS

struct svc_req;
/* Internal (reached by the fuzz target): the mapper's dispatcher over the calling thread's
 * registrations. */
void pmap_svc_dispatch(struct svc_req *rq, SVCXPRT *x);

#endif
