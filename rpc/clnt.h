/*
 * RPC clients: the handle every client is reached through, its operation
 * table, call statuses and errors, the calling thread's creation error and
 * RPC area, creation by host and transport name, and the TCP and UDP clients.
 */
#ifndef VDX_RPC_CLNT_H
#define VDX_RPC_CLNT_H

#include <netinet/in.h>
#include <sys/time.h>
#include <sys/types.h>

#include "rpc/auth.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* RPC version 2 of the message protocol. */
#define RPC_MSG_VERSION 2

enum clnt_stat VDX_WIRE_ENUM {
    RPC_SUCCESS = 0,
    RPC_CANTENCODEARGS = 1,
    RPC_CANTDECODERES = 2,
    RPC_CANTSEND = 3,
    RPC_CANTRECV = 4,
    RPC_TIMEDOUT = 5,
    RPC_VERSMISMATCH = 6,
    RPC_AUTHERROR = 7,
    RPC_PROGUNAVAIL = 8,
    RPC_PROGVERSMISMATCH = 9,
    RPC_PROCUNAVAIL = 10,
    RPC_CANTDECODEARGS = 11,
    RPC_SYSTEMERROR = 12,
    RPC_UNKNOWNHOST = 13,
    RPC_PMAPFAILURE = 14,
    RPC_PROGNOTREGISTERED = 15,
    RPC_FAILED = 16,
    RPC_UNKNOWNPROTO = 17,
    RPC_INTR = 18,
    RPC_UNKNOWNADDR = 19,
    RPC_TLIERROR = 20,
    RPC_NOBROADCAST = 21,
    RPC_N2AXLATEFAILURE = 22,
    RPC_UDERROR = 23,
    RPC_INPROGRESS = 24,
    RPC_STALERACHANDLE = 25,
    RPC_INVALID_HANDLE = 26,
    RPC_CANCELLED = 27
};
#define RPC_LAST_STAT 27

/* The error of a call. */
struct rpc_err {
    enum clnt_stat re_status;
    union {
        int RE_errno;          /* system error number */
        enum auth_stat RE_why; /* authentication reason */
        struct {
            u_long low;  /* lowest version supported */
            u_long high; /* highest version supported */
        } RE_vers;
        struct {
            long s1;
            long s2;
        } RE_lb; /* other statuses: two words */
    } ru;
};
#define re_errno ru.RE_errno
#define re_why ru.RE_why
#define re_vers ru.RE_vers
#define re_lb ru.RE_lb

typedef struct CLIENT CLIENT;

struct clnt_ops {
    enum clnt_stat (*cl_call)(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *argsp,
                              xdrproc_t xres, void *resp, struct timeval timeout);
    void (*cl_abort)(CLIENT *clnt);
    void (*cl_geterr)(CLIENT *clnt, struct rpc_err *errp);
    bool_t (*cl_freeres)(CLIENT *clnt, xdrproc_t xres, void *resp);
    void (*cl_destroy)(CLIENT *clnt);
    bool_t (*cl_control)(CLIENT *clnt, u_int request, void *info);
};

struct CLIENT {
    AUTH *cl_auth;
    const struct clnt_ops *cl_ops;
    void *cl_private;
};

#define CLNT_CALL(c, proc, xa, a, xr, r, t) (*(c)->cl_ops->cl_call)(c, proc, xa, a, xr, r, t)
#define CLNT_ABORT(c) (*(c)->cl_ops->cl_abort)(c)
#define CLNT_GETERR(c, e) (*(c)->cl_ops->cl_geterr)(c, e)
#define CLNT_FREERES(c, xr, r) (*(c)->cl_ops->cl_freeres)(c, xr, r)
#define CLNT_DESTROY(c) (*(c)->cl_ops->cl_destroy)(c)
#define CLNT_CONTROL(c, rq, in) (*(c)->cl_ops->cl_control)(c, rq, in)
#define clnt_call(c, proc, xa, a, xr, r, t) CLNT_CALL(c, proc, xa, a, xr, r, t)
#define clnt_abort(c) CLNT_ABORT(c)
#define clnt_geterr(c, e) CLNT_GETERR(c, e)
#define clnt_freeres(c, xr, r) CLNT_FREERES(c, xr, r)
#define clnt_destroy(c) CLNT_DESTROY(c)
#define clnt_control(c, rq, in) CLNT_CONTROL(c, rq, in)

/* Control requests. */
#define CLSET_TIMEOUT 1
#define CLGET_TIMEOUT 2
#define CLGET_SERVER_ADDR 3
#define CLSET_RETRY_TIMEOUT 4
#define CLGET_RETRY_TIMEOUT 5
#define CLGET_FD 6
#define CLSET_FD_CLOSE 8
#define CLSET_FD_NCLOSE 9
#define CLGET_RCVBUF 20
#define CLSET_RCVBUF 21
#define CLGET_SNDBUF 22
#define CLSET_SNDBUF 23
#define CLSET_WAIT 24
#define CLGET_WAIT 25
#define CLSET_NONBLOCK 26
#define CLSET_AUTHFIXED 27
#define CLSET_NODELAY 28
/* Largest reply record of a TCP client in bytes, by value (0: no limit); get: u_long. */
#define CLSET_MAXREPLY 29
#define CLGET_MAXREPLY 30
#define CLSET_DEBUG 69

/*
 * Default ceiling on one reply record of a TCP client, fragment headers
 * included: 104857600 bytes (100 MiB, the largest fragment that the product
 * itself accepts on a traced connection). VDX_RPC_MAXREPLY (bytes, read with
 * VDX_BLOCKING_RPC on the first creation; 0: no limit) replaces it for the
 * process, CLSET_MAXREPLY for one client. A reply that would pass it fails
 * the call with status 4 (RPC_CANTRECV) and system error EFBIG, and the
 * connection is closed.
 */
#define CLNT_TCP_MAXREPLY 104857600UL

/* Total time-out that never expires: only the wait callback ends such a call. */
#define CLNT_DEFAULT_TIMEOUT 86400

/*
 * Called after every wait step with the time waited so far in the current
 * read or write, and with null when it has finished; non-zero cancels the call.
 */
typedef int (*clnt_waitfn_t)(struct timeval *elapsed, void *ctx);

/* Argument of CLSET_WAIT and CLGET_WAIT. */
struct clnt_wait {
    long cw_sec;
    long cw_usec;
    clnt_waitfn_t cw_callback;
    void *cw_ctx;
};

/* The creation error of a thread. */
struct rpc_createerr {
    enum clnt_stat cf_stat;
    struct rpc_err cf_error;
};

struct SVCXPRT;
#define RPC_FD_SETSIZE 1024

/* Descriptor set of the server transports (Part of the dispatcher). */
typedef struct {
    unsigned long fds_bits[RPC_FD_SETSIZE / (8 * sizeof(unsigned long))];
} rpc_fdset_t;

/* The per-thread RPC area. */
typedef struct rpc_t {
    rpc_fdset_t svc_fdset;
    int svc_maxfd;
    int svc_lastxprt;
    struct SVCXPRT *xports[RPC_FD_SETSIZE];
    authzent_callout_t authzent_callout;
    void *svc_head;   /* registered services */
    char errbuf[132]; /* error texts */
    struct rpc_createerr createerr;
    void *pmap_regs;               /* embedded port mapper's registrations */
    struct rpcport_set *port_sets; /* port ranges */
    /* Installed by the server side: releases the transports, services and registrations. */
    void (*svc_cleanup)(struct rpc_t *area);
} rpc_t;

VDX_API extern rpc_t *Global_rpc_t_varp;

VDX_API struct rpc_createerr *__get_rpc_createerr(void);
VDX_API void *rpc_t_init(void (**cleanup)(void *));
VDX_API void rpc_t_cleanup(void *area);
VDX_API rpc_t *__get_svc_fdset(void);
VDX_API int __zent_rpc_dtablesize(void);
VDX_API bool_t rpc_nonblock(int fd);
VDX_API bool_t rpc_block(int fd);
VDX_API int rpc_close(int fd);

/* Creation by name. */
VDX_API CLIENT *clnt_buf_create(const char *host, u_long prog, u_long vers, const char *proto,
                                u_int sendsz, u_int recvsz);
VDX_API CLIENT *__zent_clnt_create(const char *host, u_long prog, u_long vers, const char *proto);
VDX_API CLIENT *clntgen_create(struct sockaddr *addr, u_long prog, u_long vers, void *wait,
                               int *sockp, u_int sendsz, u_int recvsz);
VDX_API CLIENT *__zent_clnttcp_create(struct sockaddr_in *raddr, u_long prog, u_long vers,
                                      int *sockp, u_int sendsz, u_int recvsz);
VDX_API CLIENT *__zent_clntudp_bufcreate(struct sockaddr_in *raddr, u_long prog, u_long vers,
                                         struct timeval wait, int *sockp, u_int sendsz,
                                         u_int recvsz);
VDX_API CLIENT *__zent_clntudp_create(struct sockaddr_in *raddr, u_long prog, u_long vers,
                                      struct timeval wait, int *sockp);

/* Texts of statuses and errors (in the calling thread's text buffer). */
VDX_API char *__zent_clnt_sperrno(enum clnt_stat stat);
VDX_API void __zent_clnt_perrno(enum clnt_stat stat);
VDX_API char *__zent_clnt_sperror(CLIENT *clnt, const char *prefix);
VDX_API void __zent_clnt_perror(CLIENT *clnt, const char *prefix);
VDX_API char *__zent_clnt_spcreateerror(const char *prefix);
VDX_API void __zent_clnt_pcreateerror(const char *prefix);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::rpc {
/* Gives a client another authentication (or none), destroying the one it had. */
inline void replace_auth(CLIENT *c, AUTH *a) {
    if (c->cl_auth != nullptr && c->cl_auth != a)
        AUTH_DESTROY(c->cl_auth);
    c->cl_auth = a;
}

/* Destroys a client with its authentication and clears the pointer. */
inline void destroy_client(CLIENT *&c) {
    if (c == nullptr)
        return;
    replace_auth(c, nullptr);
    CLNT_DESTROY(c);
    c = nullptr;
}
} // namespace vdx::rpc
#endif

#endif
