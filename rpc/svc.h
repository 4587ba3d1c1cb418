/*
 * RPC servers: the server transport every request arrives through, its
 * operation table, the request as a dispatch function sees it, the calling
 * thread's transports and services, the dispatcher, the standard replies,
 * and the TCP (listener and connection) and UDP transports.
 */
#ifndef VDX_RPC_SVC_H
#define VDX_RPC_SVC_H

#include <netinet/in.h>
#include <sys/select.h>
#include <sys/types.h>

#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"
#include "util/ztinit.h"

VDX_BEGIN_DECLS

/* Results of a transport's stat. */
enum xprt_stat { XPRT_DIED = 0, XPRT_MOREREQS = 1, XPRT_IDLE = 2 };

typedef struct SVCXPRT SVCXPRT;

struct xp_ops {
    bool_t (*xp_recv)(SVCXPRT *xprt, struct rpc_msg *msg);
    enum xprt_stat (*xp_stat)(SVCXPRT *xprt);
    bool_t (*xp_getargs)(SVCXPRT *xprt, xdrproc_t xargs, void *argsp);
    bool_t (*xp_reply)(SVCXPRT *xprt, struct rpc_msg *msg);
    bool_t (*xp_freeargs)(SVCXPRT *xprt, xdrproc_t xargs, void *argsp);
    bool_t (*xp_control)(SVCXPRT *xprt, u_int request, void *info);
    void (*xp_destroy)(SVCXPRT *xprt);
};

typedef void (*svc_xprt_fn_t)(SVCXPRT *xprt);

struct SVCXPRT {
    int xp_sock;
    u_short xp_port; /* in host order */
    u_short xp_pad;
    const struct xp_ops *xp_ops;
    int xp_addrlen;
    struct sockaddr_in xp_raddr; /* sender of the current request */
    svc_xprt_fn_t xp_destroy_cb; /* called once when destroyed */
    svc_xprt_fn_t xp_closehook;  /* called when destroyed (session cleanup) */
    svc_xprt_fn_t xp_handler;    /* replaces the default request handling */
    void *xp_handler_ctx;        /* freed with the RPC area */
    int xp_keep;                 /* control 71: sessions never expire nor are reused */
    struct opaque_auth xp_verf;  /* verifier of replies */
    void *xp_p1;                 /* connection, listener or datagram buffer */
    void *xp_p2;                 /* UDP state */
    void *xp_varp;               /* cached per-thread data area */
    varp_init_t xp_varp_init;    /* its initialiser */
};

#define SVC_RECV(x, m) (*(x)->xp_ops->xp_recv)(x, m)
#define SVC_STAT(x) (*(x)->xp_ops->xp_stat)(x)
#define SVC_GETARGS(x, xa, a) (*(x)->xp_ops->xp_getargs)(x, xa, a)
#define SVC_REPLY(x, m) (*(x)->xp_ops->xp_reply)(x, m)
#define SVC_FREEARGS(x, xa, a) (*(x)->xp_ops->xp_freeargs)(x, xa, a)
#define SVC_CONTROL(x, rq, in) (*(x)->xp_ops->xp_control)(x, rq, in)
#define SVC_DESTROY(x) (*(x)->xp_ops->xp_destroy)(x)
#define svc_getargs(x, xa, a) SVC_GETARGS(x, xa, a)
#define svc_freeargs(x, xa, a) SVC_FREEARGS(x, xa, a)
#define svc_getcaller(x) (&(x)->xp_raddr)

/* Control requests of server transports. */
#define SVCGET_XPRTINFO 1
#define SVCSET_XID 2
#define SVCGET_XID 3
#define SVCSET_DEBUG 69
#define SVCGET_DEBUGBYTES 70
#define SVCSET_KEEP 71

/* Size of the decoded-credential area of a request. */
#define RQCRED_SIZE MAX_AUTH_BYTES

struct svc_req {
    u_int rq_prog;
    u_int rq_vers;
    u_int rq_proc;
    struct opaque_auth rq_cred;
    void *rq_clntcred; /* decoded credential */
    SVCXPRT *rq_xprt;
};

typedef void (*svc_dispatch_t)(struct svc_req *rqstp, SVCXPRT *xprt);

struct svc_callout {
    struct svc_callout *sc_next;
    u_long sc_prog;
    u_long sc_vers;
    svc_dispatch_t sc_dispatch;
};

/* Transport description of SVCGET_XPRTINFO (32 bytes). */
struct svc_xprtinfo {
    const char *xi_netid;
    int xi_spare;
    int xi_fd;
    int xi_fd2;
    u_int xi_w[4];
};

VDX_API void __zent_xprt_register(SVCXPRT *xprt);
VDX_API void __zent_xprt_unregister(SVCXPRT *xprt);
VDX_API SVCXPRT *choosearbitrary(const struct xp_ops *ops);
VDX_API bool_t __zent_svc_register(SVCXPRT *xprt, u_long prog, u_long vers, svc_dispatch_t dispatch,
                                   int protocol);
VDX_API void __zent_svc_unregister(u_long prog, u_long vers);

VDX_API bool_t __zent_svc_sendreply(SVCXPRT *xprt, xdrproc_t xres, void *resp);
VDX_API void __zent_svcerr_noproc(SVCXPRT *xprt);
VDX_API void __zent_svcerr_decode(SVCXPRT *xprt);
VDX_API void __zent_svcerr_systemerr(SVCXPRT *xprt);
VDX_API void __zent_svcerr_noprog(SVCXPRT *xprt);
VDX_API void __zent_svcerr_progvers(SVCXPRT *xprt, u_long low, u_long high);
VDX_API void __zent_svcerr_auth(SVCXPRT *xprt, enum auth_stat why);
VDX_API void __zent_svcerr_weakauth(SVCXPRT *xprt);

VDX_API void svc_getreqset_varped(fd_set *readfds, rpc_t *varp);
VDX_API void __zent_svc_getreqset(fd_set *readfds);
VDX_API void __zent_svc_getreq(int rdfds);

VDX_API SVCXPRT *__zent_svctcp_create(int sock, u_int sendsize, u_int recvsize);
VDX_API SVCXPRT *__zent_svcfd_create(int fd, u_int sendsize, u_int recvsize);
VDX_API SVCXPRT *__zent_svcudp_bufcreate(int sock, u_int sendsize, u_int recvsize);
VDX_API SVCXPRT *__zent_svcudp_create(int sock);

VDX_API bool_t svc_ping(SVCXPRT *xprt);
VDX_API void svc_invalidate(SVCXPRT *xprt);
VDX_API void svc_invalidate_others(SVCXPRT *xprt);
VDX_API void svc_set_destroy_callback(SVCXPRT *xprt, svc_xprt_fn_t callback);

VDX_API void *rqstp_to_varp(struct svc_req *rqstp, varp_init_t init);
VDX_API rpc_t *get_rpc_svc_t_varp(void);

VDX_API time_t svc_time(void);
VDX_API void svc_time_reset(void);

VDX_API bool_t notsupported_control(void);
VDX_API int svc_dummy1(void);
VDX_API int svc_dummy2(void);

VDX_API bool_t __zent_xdr_fd(XDR *xdrs, int *fdp);
VDX_API bool_t __zent_xdr_svcinfo(XDR *xdrs, struct svc_xprtinfo *info);

VDX_END_DECLS

#endif
