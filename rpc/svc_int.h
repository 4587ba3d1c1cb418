/* Internal parts of the server side shared by the dispatcher, transports and authentication. */
#ifndef VDX_RPC_SVC_INT_H
#define VDX_RPC_SVC_INT_H

#include "rpc/svc.h"

/* Bodies of the current request's credential and verifier, and its decoded credential. */
struct svc_conn_bufs {
    alignas(8) char clntcred[RQCRED_SIZE];
    char cred[MAX_AUTH_BYTES];
    char verf[MAX_AUTH_BYTES];
};

/* The request buffers of a transport (every transport kind has them). */
svc_conn_bufs *svc_bufs(SVCXPRT *xprt);

/* Set by the embedded port mapper: frees its registrations with the RPC area. */
extern void (*svc_pmap_cleanup_hook)(rpc_t *area);

#endif
