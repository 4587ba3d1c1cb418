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

/* Prints the catalogue text of a failed bind into the connection range. */
void rpc_print_nobind(void);

/* TCP client state reached by tests. */
struct clnt_tcp_state;
/* Maximum fragment length that control 69 installs for a traced client (0: none). */
extern unsigned long rpc_trace_fragmax;

#endif
