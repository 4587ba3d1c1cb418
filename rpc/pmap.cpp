/* Port mapper client, remote calls, broadcast, the rpcbind address lookup and is_myname. */
#include "rpc/pmap.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "rpc/auth.h"
#include "rpc/clnt_int.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr_codec.h"
#include "util/catalog.h"
#include "rpc/clnt_host.h"
#include "util/print.h"
#include "util/ztinit.h"

// Talks to up to two mappers, walking these ports in order and building a fresh client for each
// call. A lookup or remote call moves to the second port only when the first gives no result,
// while registrations and broadcasts visit both. The single-mapper helpers do the exchange and
// leave the failure reason in the RPC create-error record, which the lookups fill and callers read
// after a zero or FALSE. The XDR filters define the wire form of these exchanges, and the
// broadcast reuses the remote-call filters on a datagram socket it drives itself.
u_short rpc_pmap_ports[2] = {ZENT_PMAPPORT, PMAPPORT};
struct in_addr *rpc_bcast_override = nullptr;
int rpc_bcast_override_count = 0;

namespace {

// Consulted by __zent_pmap_getport after both mappers have yielded 0; null means there is no such
// last resort.
pmap_fallback_t g_fallback = nullptr;

/* Longest text of an rpcbind record and longest list accepted from a peer. */
constexpr u_int k_rpcb_maxstr = 1024;
// Bounds the entries taken from one mapper list, so a peer's more-words cannot keep the decoder
// allocating without end.
constexpr int k_maxlist = 65536;

// These limits apply to one call to one mapper. A lookup that times out on both can therefore
// spend 2 x 25 = 50 seconds in the calls alone.
const struct timeval k_getport_tmo = {25, 0};
const struct timeval k_set_tmo = {60, 0};
const struct timeval k_unset_tmo = {5, 0};
const struct timeval k_rpcb_tmo = {60, 0};

// Records a two-level failure: the outer status says which stage failed, the inner error says why.
// A later call overwrites the record, so after a lookup through both mappers it describes the last
// attempt.
void createerr_inner(enum clnt_stat outer, const struct rpc_err &inner) {
    struct rpc_createerr *ce = __get_rpc_createerr();
    ce->cf_stat = outer;
    ce->cf_error = inner;
}

// Asks one mapper for a port and returns 0 for every kind of failure. The create-error record then
// separates a mapper that could not be asked (RPC_PMAPFAILURE) from one that answered without a
// usable port (RPC_PROGNOTREGISTERED).
u_short getport_one(const struct sockaddr_in *addr, u_short mport, u_long prog, u_long vers,
                    u_int prot) {
    // Works on a copy, so the mapper's port never shows up in the caller's address.
    struct sockaddr_in a = *addr;
    a.sin_port = htons(mport);
    int sock = -1;
    CLIENT *cl = clntgen_create(reinterpret_cast<struct sockaddr *>(&a), PMAPPROG, PMAPVERS,
                                nullptr, &sock, 400, 400);
    if (cl == nullptr) {
        struct rpc_createerr *ce = __get_rpc_createerr();
        // Client creation left its reason in the same record that is about to be rewritten. It is
        // copied out first, and the old outer status moves into re_status so that it survives
        // beneath RPC_PMAPFAILURE.
        struct rpc_err inner = ce->cf_error;
        inner.re_status = ce->cf_stat;
        createerr_inner(RPC_PMAPFAILURE, inner);
        return 0;
    }
    struct pmap parms = {prog, vers, prot, 0};
    /* The answer is a whole word: one that is no port is no registration. */
    u_int answer = 0;
    enum clnt_stat st =
        CLNT_CALL(cl, PMAPPROC_GETPORT, reinterpret_cast<xdrproc_t>(__zent_xdr_pmap), &parms,
                  reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &answer, k_getport_tmo);
    // The range is tested before narrowing: an answer of 65647 cast straight to u_short would
    // become 111 and pass for a real port, whereas here it becomes 0.
    u_short port = answer <= 0xffff ? (u_short)answer : 0;
    if (st != RPC_SUCCESS) {
        struct rpc_err e;
        // The error belongs to the client handle, so it has to be fetched before CLNT_DESTROY
        // below.
        CLNT_GETERR(cl, &e);
        createerr_inner(RPC_PMAPFAILURE, e);
        port = 0;
    } else if (port == 0) {
        struct rpc_err e;
        memset(&e, 0, sizeof(e));
        createerr_inner(RPC_PROGNOTREGISTERED, e);
    }
    CLNT_DESTROY(cl);
    return port;
}

// Sends one SET or UNSET to a mapper on the loopback address, so registrations concern this
// machine only. The mapper's own boolean is the result; a client that cannot be created or a
// failed call counts as FALSE.
bool_t setunset_one(u_short mport, u_long proc, struct pmap *parms) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(mport);
    int sock = -1;
    CLIENT *cl = clntgen_create(reinterpret_cast<struct sockaddr *>(&a), PMAPPROG, PMAPVERS,
                                nullptr, &sock, 400, 400);
    if (cl == nullptr)
        return FALSE;
    bool_t answer = FALSE;
    enum clnt_stat st = CLNT_CALL(cl, proc, reinterpret_cast<xdrproc_t>(__zent_xdr_pmap), parms,
                                  reinterpret_cast<xdrproc_t>(__zent_xdr_bool), &answer,
                                  proc == PMAPPROC_SET ? k_set_tmo : k_unset_tmo);
    if (st != RPC_SUCCESS) {
        // Only a failed registration is reported on standard error. A failed removal is silent,
        // and so is a mapper that answers a SET with FALSE, since that call itself succeeded.
        if (proc == PMAPPROC_SET)
            dprintf(2, "%s",
                    __zent_clnt_sperror(
                        cl, ztcatgets(Catd, CAT_SET_RPC, 77, "Cannot register service")));
        answer = FALSE;
    }
    CLNT_DESTROY(cl);
    return answer;
}

// Has one mapper forward a call to a program on its host over UDP. The caller's address is used
// directly: its port is set to the mapper's for the call and is 0 on return, whatever the outcome.
// RPC_FAILED is returned when no client could be created.
enum clnt_stat rmtcall_one(struct sockaddr_in *addr, u_short mport, struct timeval retry,
                           u_long prog, u_long vers, u_long proc, xdrproc_t xargs, void *argsp,
                           xdrproc_t xres, void *resp, struct timeval tout, u_long *port_ptr) {
    addr->sin_port = htons(mport);
    int sock = -1;
    CLIENT *cl = __zent_clntudp_create(addr, PMAPPROG, PMAPVERS, retry, &sock);
    enum clnt_stat st = RPC_FAILED;
    if (cl != nullptr) {
        u_long port = 0;
        struct rmtcallargs a = {prog, vers, proc, 0, argsp, xargs};
        // The reply begins with the port of the program that answered. When the caller does not
        // want it, a local word receives it, so the decoder has a place to write and allocates
        // nothing.
        struct rmtcallres r = {port_ptr != nullptr ? port_ptr : &port, 0, resp, xres};
        st = CLNT_CALL(cl, PMAPPROC_CALLIT, reinterpret_cast<xdrproc_t>(__zent_xdr_rmtcall_args),
                       &a, reinterpret_cast<xdrproc_t>(__zent_xdr_rmtcallres), &r, tout);
        CLNT_DESTROY(cl);
    }
    addr->sin_port = 0;
    return st;
}

} // namespace

// Returns the port in host byte order, or 0. The caller must store it in the address itself,
// because an AF_INET address comes back with its port cleared.
u_short __zent_pmap_getport(struct sockaddr_in *addr, u_long prog, u_long vers, u_int prot) {
    if (addr == nullptr) {
        struct rpc_err e;
        memset(&e, 0, sizeof(e));
        createerr_inner(RPC_UNKNOWNHOST, e);
        return 0;
    }
    u_short port = getport_one(addr, rpc_pmap_ports[0], prog, vers, prot);
    if (port == 0)
        port = getport_one(addr, rpc_pmap_ports[1], prog, vers, prot);
    // The fallback does not touch the create-error record here, so after it supplies a port the
    // record may still hold the mappers' failure. Callers should judge by the return value.
    if (port == 0 && g_fallback != nullptr)
        port = g_fallback(prog, vers, prot);
    if (addr->sin_family == AF_INET)
        addr->sin_port = 0;
    return port;
}

pmap_fallback_t pmap_fallback(pmap_fallback_t fn) {
    // Passing null switches the last resort off, since __zent_pmap_getport tests the pointer
    // before calling it.
    g_fallback = fn;
    return g_fallback;
}

bool_t __zent_pmap_set(u_long prog, u_long vers, int prot, u_short port) {
    struct pmap parms = {prog, vers, (u_long)prot, port};
    bool_t ok = FALSE;
    // The |= does not short-circuit, so the second mapper is told even when the first accepted.
    // One acceptance is enough for TRUE, which means TRUE does not prove that both hold the
    // registration.
    for (u_short mport : rpc_pmap_ports)
        ok |= setunset_one(mport, PMAPPROC_SET, &parms);
    return ok ? TRUE : FALSE;
}

bool_t __zent_pmap_unset(u_long prog, u_long vers) {
    // Protocol and port are sent as 0; the program and version alone select what is removed.
    struct pmap parms = {prog, vers, 0, 0};
    bool_t ok = FALSE;
    for (u_short mport : rpc_pmap_ports)
        ok |= setunset_one(mport, PMAPPROC_UNSET, &parms);
    return ok ? TRUE : FALSE;
}

enum clnt_stat __zent_pmap_rmtcall(struct sockaddr_in *addr, u_long prog, u_long vers, u_long proc,
                                   xdrproc_t xargs, void *argsp, xdrproc_t xres, void *resp,
                                   struct timeval tout, u_long *port_ptr) {
    const struct timeval retry = {3, 0};
    enum clnt_stat st = rmtcall_one(addr, rpc_pmap_ports[0], retry, prog, vers, proc, xargs, argsp,
                                    xres, resp, tout, port_ptr);
    // Any failure leads to the second mapper, a timeout included, so the wait can approach twice
    // tout. A procedure whose first reply was lost may also run a second time.
    if (st != RPC_SUCCESS)
        st = rmtcall_one(addr, rpc_pmap_ports[1], retry, prog, vers, proc, xargs, argsp, xres, resp,
                         tout, port_ptr);
    return st;
}

// Times a call of procedure 0, with no arguments or results, through the one mapper port given;
// there is no second port to try. The measured time includes creating and destroying the client,
// and elapsed is written only on success.
enum clnt_stat zent_rpc_ping(struct in_addr *addr, struct timeval tout, u_short mapport,
                             u_long prog, u_long vers, struct timeval *elapsed) {
    // The same value serves as retry interval and total limit, so a zero timeout is raised to one
    // microsecond to keep both non-zero.
    if (tout.tv_sec == 0 && tout.tv_usec == 0)
        tout.tv_usec = 1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    if (addr != nullptr)
        a.sin_addr = *addr;
    struct timeval t0, t1;
    if (gettimeofday(&t0, nullptr) != 0)
        return RPC_FAILED;
    enum clnt_stat st =
        rmtcall_one(&a, mapport, tout, prog, vers, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void),
                    nullptr, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, tout, nullptr);
    if (gettimeofday(&t1, nullptr) != 0)
        return RPC_FAILED;
    if (st == RPC_SUCCESS && elapsed != nullptr) {
        timersub(&t1, &t0, elapsed);
    }
    return st;
}

/* Filters. */

namespace codec = vdx::rpc::codec;
using codec::fields;
using codec::opt;
using codec::str;
using codec::word;

// Four words in protocol order, used both for single requests and for each entry of a mapper list.
bool_t __zent_xdr_pmap(XDR *xdrs, struct pmap *regs) {
    return fields(xdrs, word(regs->pm_prog), word(regs->pm_vers), word(regs->pm_prot),
                  word(regs->pm_port));
}

namespace {

// The mapper's lists: a presence word, then each entry and its more-word.
bool_t pmap_nodes(XDR *xdrs, struct pmaplist *first) {
    return codec::list(
        xdrs, first, &pmaplist::pml_next,
        [](XDR *x, pmaplist *n) { return __zent_xdr_pmap(x, &n->pml_map); },
        codec::zeroed_node<pmaplist>(), k_maxlist);
}

bool_t rpcb_nodes(XDR *xdrs, struct rpcblist *first) {
    return codec::list(
        xdrs, first, &rpcblist::rpcb_next,
        [](XDR *x, rpcblist *n) { return __zent_xdr_rpcb(x, &n->rpcb_map); },
        codec::zeroed_node<rpcblist>(), k_maxlist);
}

} // namespace

// A null pointer stands for the empty list. When decoding, nodes start zeroed, so a list cut short
// has no wild pointers for a later free to follow.
bool_t __zent_xdr_pmaplist(XDR *xdrs, struct pmaplist **rp) {
    return opt(*rp, pmap_nodes).code(xdrs);
}

// Each of the three strings is limited separately, so one oversized string fails the whole record.
bool_t __zent_xdr_rpcb(XDR *xdrs, RPCB *objp) {
    return fields(xdrs, word(objp->r_prog), word(objp->r_vers), str(objp->r_netid, k_rpcb_maxstr),
                  str(objp->r_addr, k_rpcb_maxstr), str(objp->r_owner, k_rpcb_maxstr));
}

bool_t __zent_xdr_rpcblist(XDR *xdrs, rpcblist_ptr *rp) {
    return opt(*rp, rpcb_nodes).code(xdrs);
}

bool_t xdr_rpcblist_ptr(XDR *xdrs, rpcblist_ptr *rp) {
    return __zent_xdr_rpcblist(xdrs, rp);
}

// The argument length comes before the arguments on the wire but is known only after they are
// encoded. A placeholder is written, the arguments follow, and the length is then patched in. The
// stream must therefore support XDR_SETPOS when encoding.
bool_t __zent_xdr_rmtcall_args(XDR *xdrs, struct rmtcallargs *cap) {
    if (!__zent_xdr_u_long(xdrs, &cap->prog) || !__zent_xdr_u_long(xdrs, &cap->vers) ||
        !__zent_xdr_u_long(xdrs, &cap->proc))
        return FALSE;
    u_int lenpos = XDR_GETPOS(xdrs);
    if (!__zent_xdr_u_long(xdrs, &cap->arglen))
        return FALSE;
    u_int argpos = XDR_GETPOS(xdrs);
    if (cap->xdr_args != nullptr && !xdr_call(cap->xdr_args, xdrs, cap->args_ptr))
        return FALSE;
    u_int endpos = XDR_GETPOS(xdrs);
    if (xdrs->x_op != XDR_ENCODE)
        return TRUE;
    // Starting at position 0 with four-byte words, the length sits at 12 and the arguments at 16.
    // Two integer arguments end at 24, so arglen becomes 24 - 16 = 8.
    cap->arglen = (u_long)endpos - (u_long)argpos;
    if (!XDR_SETPOS(xdrs, lenpos) || !__zent_xdr_u_long(xdrs, &cap->arglen))
        return FALSE;
    // The position must return to the end, or whatever is encoded next, and the length taken by
    // XDR_GETPOS, would start right after the patched word and lose the arguments.
    return XDR_SETPOS(xdrs, endpos);
}

bool_t __zent_xdr_rmtcallres(XDR *xdrs, struct rmtcallres *crp) {
    // The reference filter takes a char pointer it may replace, so the port pointer goes through a
    // local and is stored back before the result is checked.
    char *port = reinterpret_cast<char *>(crp->port_ptr);
    bool_t ok = __zent_xdr_reference(xdrs, &port, sizeof(u_long),
                                     reinterpret_cast<xdrproc_t>(__zent_xdr_u_long));
    /* What the decoder allocated is the caller's to free, even when the reply is cut short. */
    crp->port_ptr = reinterpret_cast<u_long *>(port);
    if (!ok)
        return FALSE;
    if (!__zent_xdr_u_long(xdrs, &crp->resultslen))
        return FALSE;
    // Without a result filter the result bytes stay unread in the stream and the reply still
    // counts as decoded.
    if (crp->xdr_results == nullptr)
        return TRUE;
    return xdr_call(crp->xdr_results, xdrs, crp->results_ptr);
}

/* The rpcbind address lookup. */

int rpc_uaddr_port(const char *uaddr) {
    if (uaddr == nullptr)
        return -1;
    /* Six decimal fields of 0..255 separated by dots. */
    unsigned v[6];
    int n = 0;
    const char *p = uaddr;
    while (n < 6) {
        if (*p < '0' || *p > '9')
            return -1;
        unsigned x = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9') {
            x = x * 10 + (unsigned)(*p - '0');
            // Checking at each digit keeps x at 2559 or less, so it cannot overflow, and also
            // refuses padded fields such as 0001.
            if (++digits > 3 || x > 255)
                return -1;
            p++;
        }
        v[n++] = x;
        if (n < 6) {
            if (*p != '.')
                return -1;
            p++;
        }
    }
    if (*p != '\0')
        return -1;
    // The last two fields are the high and low bytes of the port: 127.0.0.1.31.2 gives 31 * 256 +
    // 2 = 7938. The four host fields are checked for form but not returned.
    return (int)(v[4] * 256 + v[5]);
}

// Asks only the second mapper port, using version 3 of the protocol. On success the port is stored
// in addr in network byte order; on failure addr is untouched and the create-error record says
// why.
bool_t __zent_rpcb_getaddr(u_long prog, u_long vers, struct sockaddr_in *addr) {
    struct rpc_err none;
    memset(&none, 0, sizeof(none));
    if (addr == nullptr) {
        createerr_inner(RPC_UNKNOWNHOST, none);
        return FALSE;
    }
    struct sockaddr_in a = *addr;
    a.sin_port = htons(rpc_pmap_ports[1]);
    int sock = -1;
    CLIENT *cl = clntgen_create(reinterpret_cast<struct sockaddr *>(&a), PMAPPROG, RPCBVERS,
                                nullptr, &sock, 400, 400);
    if (cl == nullptr) {
        struct rpc_err inner = none;
        inner.re_status = RPC_PROGNOTREGISTERED;
        createerr_inner(RPC_PMAPFAILURE, inner);
        return FALSE;
    }
    // The record's string members are plain char pointers, so writable arrays are used instead of
    // literals.
    char netid[] = "tcp", empty1[] = "", empty2[] = "";
    RPCB parms = {prog, vers, netid, empty1, empty2};
    char *uaddr = nullptr;
    enum clnt_stat st =
        CLNT_CALL(cl, RPCBPROC_GETADDR, reinterpret_cast<xdrproc_t>(__zent_xdr_rpcb), &parms,
                  reinterpret_cast<xdrproc_t>(__zent_xdr_wrapstring), &uaddr, k_rpcb_tmo);
    bool_t ok = FALSE;
    if (st != RPC_SUCCESS) {
        struct rpc_err e;
        CLNT_GETERR(cl, &e);
        createerr_inner(st, e);
    } else if (uaddr == nullptr || *uaddr == '\0') {
        createerr_inner(RPC_PROGUNAVAIL, none);
    } else {
        int port = rpc_uaddr_port(uaddr);
        // Port 0 is refused together with malformed text, because no connection can be made to it.
        if (port <= 0) {
            createerr_inner(RPC_UNKNOWNADDR, none);
        } else {
            addr->sin_port = htons((u_short)port);
            ok = TRUE;
        }
    }
    // The decoder allocates the string, possibly even in a call that then fails, so it is released
    // on every path.
    if (uaddr != nullptr)
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_wrapstring), &uaddr);
    CLNT_DESTROY(cl);
    return ok;
}

/* Broadcast. */

namespace {

constexpr int k_max_bcast = 20;

// Lists where to broadcast, at most k_max_bcast addresses. A non-null override replaces the
// interfaces completely, even with a count of 0, and a failed interface query gives an empty list.
std::vector<struct in_addr> broadcast_addrs() {
    std::vector<struct in_addr> out;
    if (rpc_bcast_override != nullptr) {
        for (int i = 0; i < rpc_bcast_override_count && i < k_max_bcast; i++)
            out.push_back(rpc_bcast_override[i]);
        return out;
    }
    struct ifaddrs *ifa = nullptr;
    if (getifaddrs(&ifa) != 0) {
        ztperror(
            ztcatgets(Catd, CAT_SET_RPC, 79, "broadcast: ioctl (get interface configuration)"));
        return out;
    }
    for (struct ifaddrs *i = ifa; i != nullptr && (int)out.size() < k_max_bcast; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_BROADCAST))
            continue;
        if (i->ifa_broadaddr != nullptr && i->ifa_broadaddr->sa_family == AF_INET) {
            out.push_back(reinterpret_cast<struct sockaddr_in *>(i->ifa_broadaddr)->sin_addr);
        } else {
            struct in_addr a = reinterpret_cast<struct sockaddr_in *>(i->ifa_addr)->sin_addr;
            if (i->ifa_netmask != nullptr)
                a.s_addr &= reinterpret_cast<struct sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr;
            out.push_back(a);
        }
    }
    freeifaddrs(ifa);
    return out;
}

void bcast_perror(int number, const char *text) {
    ztperror(ztcatgets(Catd, CAT_SET_RPC, number, text));
}

} // namespace

// Sends one call to every broadcast address on both mapper ports, then hands each good reply to
// eachresult until it returns non-zero. RPC_SUCCESS then means the callback stopped it; if it
// never does, the result is RPC_TIMEDOUT even though replies arrived. With no callback the packets
// go out once and nothing is awaited.
enum clnt_stat __zent_clnt_broadcast(u_long prog, u_long vers, u_long proc, xdrproc_t xargs,
                                     void *argsp, xdrproc_t xres, void *resp,
                                     resultproc_t eachresult) {
    AUTH *auth = __zent_authsys_create_default();
    if (auth == nullptr)
        auth = __zent_authnone_create();
    enum clnt_stat st = RPC_SUCCESS;
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int on = 1;
    if (sock < 0) {
        bcast_perror(81, "Cannot create socket for broadcast rpc");
        AUTH_DESTROY(auth);
        return RPC_CANTSEND;
    }
    if (setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        bcast_perror(82, "Cannot set socket option SO_BROADCAST");
        close(sock);
        AUTH_DESTROY(auth);
        return RPC_CANTSEND;
    }
    std::vector<struct in_addr> addrs = broadcast_addrs();

    char outbuf[1400];
    struct rpc_msg msg;
    memset(&msg, 0, sizeof(msg));
    // The packet is encoded once and resent unchanged, so both rounds share this identifier and a
    // late answer to the first round still counts in the second.
    uint32_t xid = rpc_new_xid();
    msg.rm_xid = xid;
    msg.rm_call.cb_prog = PMAPPROG;
    msg.rm_call.cb_vers = PMAPVERS;
    struct rmtcallargs a = {prog, vers, proc, 0, argsp, xargs};
    XDR x;
    __zent_xdrmem_create(&x, outbuf, sizeof(outbuf), XDR_ENCODE);
    int32_t procw = PMAPPROC_CALLIT;
    bool ok = __zent_xdr_callhdr(&x, &msg) && XDR_PUTLONG(&x, &procw) && AUTH_MARSHALL(auth, &x) &&
              __zent_xdr_rmtcall_args(&x, &a);
    u_int outlen = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    // Arguments that do not fit in the 1400-byte buffer end here, before anything is sent.
    if (!ok) {
        close(sock);
        AUTH_DESTROY(auth);
        return RPC_CANTENCODEARGS;
    }

    std::vector<char> inbuf(8800);
    // Milliseconds to listen after each sending, so a broadcast nobody ends lasts about 3 + 6 = 9
    // seconds.
    const unsigned long long waits[2] = {3000, 6000};
    bool done = false;
    for (int round = 0; round < 2 && !done; round++) {
        for (u_short mport : rpc_pmap_ports) {
            for (const struct in_addr &ia : addrs) {
                struct sockaddr_in to;
                memset(&to, 0, sizeof(to));
                to.sin_family = AF_INET;
                to.sin_addr = ia;
                to.sin_port = htons(mport);
                if (sendto(sock, outbuf, outlen, 0, reinterpret_cast<struct sockaddr *>(&to),
                           sizeof(to)) != (ssize_t)outlen) {
                    bcast_perror(83, "Cannot send broadcast packet");
                    st = RPC_CANTSEND;
                    // One failed send abandons the whole broadcast; the flag carries the exit out
                    // through the port and round loops.
                    done = true;
                    break;
                }
            }
            if (done)
                break;
        }
        if (done)
            break;
        if (eachresult == nullptr) {
            st = RPC_SUCCESS;
            break;
        }
        /* The round ends at its deadline whatever arrives meanwhile. */
        unsigned long long deadline = zt_clock_ms() + waits[round];
        for (;;) {
            unsigned long long now = zt_clock_ms();
            if (now >= deadline) {
                // This leaves only the listening loop. The first timeout leads to a resend, and
                // the status stands if the second round ends the same way.
                st = RPC_TIMEDOUT;
                break;
            }
            struct pollfd pfd = {sock, POLLIN, 0};
            // The wait is recomputed on each pass, so interruptions and stray packets use up the
            // round instead of extending it. The test above keeps the difference positive, since a
            // negative timeout would make poll wait forever.
            int n = rpc_poll(&pfd, 1, (int)(deadline - now));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                bcast_perror(84, "Broadcast select problem");
                st = RPC_CANTRECV;
                done = true;
                break;
            }
            if (n == 0)
                continue;
            struct sockaddr_in from;
            socklen_t fromlen = sizeof(from);
            // A socket reported readable can still have nothing to deliver, for example after a
            // datagram is dropped for a bad checksum. Not blocking keeps the deadline in force.
            ssize_t got = recvfrom(sock, inbuf.data(), inbuf.size(), MSG_DONTWAIT,
                                   reinterpret_cast<struct sockaddr *>(&from), &fromlen);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                    continue;
                bcast_perror(85, "Cannot receive reply to broadcast");
                st = RPC_CANTRECV;
                done = true;
                break;
            }
            // Fewer than four bytes cannot even hold the transaction identifier.
            if (got < 4)
                continue;
            struct rpc_msg reply;
            memset(&reply, 0, sizeof(reply));
            u_long port = 0;
            struct rmtcallres r = {&port, 0, resp, xres};
            reply.acpted_rply.ar_verf = __zent_null_auth;
            reply.acpted_rply.ar_results.where = &r;
            reply.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__zent_xdr_rmtcallres);
            XDR in;
            __zent_xdrmem_create(&in, inbuf.data(), (u_int)got, XDR_DECODE);
            // The identifier shows that the packet answers this broadcast, as anything may arrive
            // on the socket. Refused, failed or undecodable replies are dropped without ending the
            // round.
            bool good = __zent_xdr_replymsg(&in, &reply) && (uint32_t)reply.rm_xid == xid &&
                        reply.rm_reply.rp_stat == MSG_ACCEPTED &&
                        reply.acpted_rply.ar_stat == SUCCESS;
            XDR_DESTROY(&in);
            bool stop = false;
            if (good) {
                // The packet came from the mapper's port; replacing it with the port in the reply
                // lets the callback use the address to reach the service directly.
                from.sin_port = htons((u_short)port);
                stop = eachresult(resp, &from) != 0;
            }
            // The same resp is decoded into for every reply, so what the filter allocated is
            // released each time, after bad replies too. The callback must copy anything it wants
            // to keep.
            if (xres != nullptr)
                __zent_xdr_free(xres, resp);
            if (reply.rm_reply.rp_stat == MSG_ACCEPTED)
                __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth),
                                &reply.acpted_rply.ar_verf);
            if (stop) {
                st = RPC_SUCCESS;
                done = true;
                break;
            }
        }
    }
    close(sock);
    AUTH_DESTROY(auth);
    return st;
}

/* Whether a name names this machine. */

bool_t is_myname(const char *name, struct hostent **hep) {
    // Cleared first, so a caller sees a host entry only when the function got as far as the end.
    // An answer from the name or address checks leaves it null even when it is TRUE.
    if (hep != nullptr)
        *hep = nullptr;
    if (name == nullptr || strcasecmp(name, "localhost") == 0)
        return TRUE;
    // The comparisons of names come before the resolver, so the common names are answered without
    // a lookup that could block.
    const char *me = rpc_localhost();
    if (me != nullptr && strcasecmp(name, me) == 0)
        return TRUE;
    struct hostent *he = gethostbyname(name);
    if (he == nullptr)
        return FALSE;
    if (he->h_addrtype == AF_INET) {
        // One local address among all those the name resolves to is enough.
        for (char **ap = he->h_addr_list; ap != nullptr && *ap != nullptr; ap++)
            if (rpc_is_local_addr(reinterpret_cast<struct in_addr *>(*ap)))
                return TRUE;
    }
    // The entry is the resolver's static storage: it is not to be freed, and a later gethostbyname
    // may overwrite it. It is handed over both for a foreign host and for a name that
    // rpc_is_virthost accepts.
    if (hep != nullptr)
        *hep = he;
    return rpc_is_virthost(name) ? TRUE : FALSE;
}
