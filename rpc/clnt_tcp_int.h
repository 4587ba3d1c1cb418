/* Private state of the TCP client (not exported; tests look inside). */
#ifndef VDX_RPC_CLNT_TCP_INT_H
#define VDX_RPC_CLNT_TCP_INT_H

#include <netinet/in.h>
#include <sys/time.h>

#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "rpc/xdr_stream.h"

/* States of the total time-out. */
#define CT_TIMEOUT_UNSET 0   /* each call's own time-out is used */
#define CT_TIMEOUT_SET 1     /* set by CLSET_TIMEOUT */
#define CT_TIMEOUT_DEFAULT 2 /* never expires */

struct ct_state {
    int sock;
    int closeit;
    struct timeval total;
    int tstate;
    struct sockaddr_in addr;
    struct rpc_err err;
    char hdr[24];
    u_int hdrlen;
    XDR xdrs;
    struct timeval wait;
    clnt_waitfn_t wait_cb;
    void *wait_ctx;
    int mode; /* 1 blocking, 0 non-blocking, -1 not known */
    int nonblock;
    int ndrained;
    char drained[4];
    x_debug_state dbg;
    int authfixed;
    int more; /* a batched call is being written: more data follows */
    /* End of the current call on zt_clock_ms (0: none, the default total time-out). */
    unsigned long long deadline;
    int reading;     /* a read of the current call has run */
    u_long maxreply; /* largest reply record accepted, bytes (0: no limit) */
};

ct_state *clnt_tcp_state(CLIENT *cl);
/* Overrides the process's VDX_BLOCKING_RPC choice (0 FALSE, 1 TRUE, 2 MUST). */
void clnt_tcp_set_blocking_mode(int mode);

#endif
