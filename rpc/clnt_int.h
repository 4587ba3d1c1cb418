/* Internal helpers shared by the RPC clients (not exported). */
#ifndef VDX_RPC_CLNT_INT_H
#define VDX_RPC_CLNT_INT_H

#include <poll.h>
#include <stdint.h>

#include "rpc/clnt.h"

/* The calling thread's RPC area. */
rpc_t *rpc_area(void);

/* Every wait of the clients goes through this poll; tests replace it (null restores poll). */
typedef int (*rpc_poll_fn)(struct pollfd *fds, nfds_t nfds, int timeout_ms);
void rpc_set_poll_hook(rpc_poll_fn fn);
int rpc_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms);

/* Transaction id of a new client: process id ^ seconds ^ microseconds. */
uint32_t rpc_new_xid(void);

/* Milliseconds of a time-out, saturated; negative parts count as zero. */
unsigned long long rpc_tv_ms(const struct timeval &tv);
struct timeval rpc_ms_tv(unsigned long long ms);

/* Sets the calling thread's creation error: the status with a system error. */
void rpc_set_createerr(enum clnt_stat st, int err);

struct rpc_msg;
/* Frees the verifier of a decoded reply (only an accepted one has one). */
void rpc_free_reply_verf(struct rpc_msg *reply);

/*
 * The judgement of a reply of the client's call, the same for every
 * transport: fills err from the reply; an accepted one must carry a verifier
 * that the client's authentication validates (else status 7, reason 6), then
 * the results are decoded from xdrs with xres (xdrs null: they were decoded
 * with the reply) and the client's authentication counts as fixed. Frees the
 * reply's verifier. True when the call must be made again: with the next
 * weaker flavour after a rejected credential while the authentication is not
 * fixed, else after a refresh while *refreshes (counted down) lasts.
 */
bool rpc_judge_reply(CLIENT *cl, struct rpc_msg *reply, struct rpc_err *err, int *authfixed,
                     int *refreshes, XDR *xdrs, xdrproc_t xres, void *resp);

/* Prints the catalogue text of a failed bind into the connection range. */
void rpc_print_nobind(void);

/* TCP client state reached by tests. */
struct clnt_tcp_state;
/* Maximum fragment length that control 69 installs for a traced client (0: none). */
extern unsigned long rpc_trace_fragmax;

#endif
