/*
 * Port mapper client (program 100000 version 2, and the rpcbind address
 * lookup of version 3): every lookup asks the product's own mapper at 7938
 * before the standard one at 111, registrations go to both. Remote calls and
 * broadcasts through the mappers, and whether a name names this machine.
 */
#ifndef VDX_RPC_PMAP_H
#define VDX_RPC_PMAP_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/time.h>

#include "rpc/clnt.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

#define PMAPPORT 111
#define ZENT_PMAPPORT 7938
#define PMAPPROG 100000
#define PMAPVERS 2
#define RPCBVERS 3
#define PMAPPROC_NULL 0
#define PMAPPROC_SET 1
#define PMAPPROC_UNSET 2
#define PMAPPROC_GETPORT 3
#define PMAPPROC_DUMP 4
#define PMAPPROC_CALLIT 5
#define RPCBPROC_GETADDR 3

struct pmap {
    u_long pm_prog;
    u_long pm_vers;
    u_long pm_prot;
    u_long pm_port;
};

struct pmaplist {
    struct pmap pml_map;
    struct pmaplist *pml_next;
};

struct rmtcallargs {
    u_long prog;
    u_long vers;
    u_long proc;
    u_long arglen;
    void *args_ptr;
    xdrproc_t xdr_args;
};

struct rmtcallres {
    u_long *port_ptr;
    u_long resultslen;
    void *results_ptr;
    xdrproc_t xdr_results;
};

struct rpcb {
    u_long r_prog;
    u_long r_vers;
    char *r_netid;
    char *r_addr;
    char *r_owner;
};
typedef struct rpcb RPCB;

struct rpcblist {
    RPCB rpcb_map;
    struct rpcblist *rpcb_next;
};
typedef struct rpcblist RPCBLIST;
typedef struct rpcblist *rpcblist_ptr;

/* Answers a look-up that both mappers failed: a port or 0. */
typedef u_short (*pmap_fallback_t)(u_long prog, u_long vers, u_int prot);
/* Told each good reply of a broadcast; non-zero ends the broadcast. */
typedef bool_t (*resultproc_t)(void *results, struct sockaddr_in *addr);

VDX_API u_short __zent_pmap_getport(struct sockaddr_in *addr, u_long prog, u_long vers, u_int prot);
VDX_API pmap_fallback_t pmap_fallback(pmap_fallback_t fn);
VDX_API bool_t __zent_pmap_set(u_long prog, u_long vers, int prot, u_short port);
VDX_API bool_t __zent_pmap_unset(u_long prog, u_long vers);
VDX_API enum clnt_stat __zent_pmap_rmtcall(struct sockaddr_in *addr, u_long prog, u_long vers,
                                           u_long proc, xdrproc_t xargs, void *argsp,
                                           xdrproc_t xres, void *resp, struct timeval tout,
                                           u_long *port_ptr);
VDX_API enum clnt_stat zent_rpc_ping(struct in_addr *addr, struct timeval tout, u_short mapport,
                                     u_long prog, u_long vers, struct timeval *elapsed);
VDX_API enum clnt_stat __zent_clnt_broadcast(u_long prog, u_long vers, u_long proc, xdrproc_t xargs,
                                             void *argsp, xdrproc_t xres, void *resp,
                                             resultproc_t eachresult);
VDX_API bool_t __zent_rpcb_getaddr(u_long prog, u_long vers, struct sockaddr_in *addr);

VDX_API bool_t __zent_xdr_pmap(XDR *xdrs, struct pmap *regs);
VDX_API bool_t __zent_xdr_pmaplist(XDR *xdrs, struct pmaplist **rp);
VDX_API bool_t __zent_xdr_rmtcall_args(XDR *xdrs, struct rmtcallargs *cap);
VDX_API bool_t __zent_xdr_rmtcallres(XDR *xdrs, struct rmtcallres *crp);
VDX_API bool_t __zent_xdr_rpcb(XDR *xdrs, RPCB *objp);
VDX_API bool_t __zent_xdr_rpcblist(XDR *xdrs, rpcblist_ptr *rp);
VDX_API bool_t xdr_rpcblist_ptr(XDR *xdrs, rpcblist_ptr *rp);

VDX_API bool_t is_myname(const char *name, struct hostent **hep);

VDX_END_DECLS

/* Mapper ports asked in order (tests point them elsewhere). */
extern u_short rpc_pmap_ports[2];
/* Broadcast addresses used instead of the interface list when set (tests). */
extern struct in_addr *rpc_bcast_override;
extern int rpc_bcast_override_count;
/* Parses an RFC 1833 universal IPv4 address "h1.h2.h3.h4.p1.p2": the port, or -1. */
int rpc_uaddr_port(const char *uaddr);

#endif
