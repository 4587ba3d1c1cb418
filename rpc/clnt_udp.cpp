/*
 * The UDP client: one call per datagram, sent again after each retry
 * interval until the total time-out. The time-out is a deadline on the
 * library's clock: datagrams that are not the reply never extend it.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/clnt_int.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"
#include "rpc/rpcport.h"
#include "util/ztinit.h"

namespace {

// Makes remote procedure calls over UDP, with one datagram for the call and one for the reply.
// __zent_clntudp_bufcreate encodes the call header once at the front of the output buffer;
// udp_call then changes the id there, appends the rest behind xdrpos and sends the same bytes at
// each retry interval until a datagram with that id arrives or the total time-out is used up.
// Client state and both buffers share one allocation, which udp_destroy releases. The last outcome
// stays in err for udp_geterr.
struct cu_state {
    int sock;
    // Non-zero when udp_destroy closes the socket: set for one opened here, clear for one supplied
    // by the caller, and changed by control requests.
    int closeit;
    struct sockaddr_in raddr;
    int rlen;
    struct timeval wait;  /* retry interval */
    struct timeval total; /* -1, -1: not set */
    struct rpc_err err;
    XDR outxdrs;
    u_int xdrpos; /* end of the call header */
    u_int sendsz;
    // Points into this same allocation, just behind the receive buffer, so it is never freed by
    // itself.
    char *outbuf;
    u_int recvsz;
    int authfixed;
    char inbuf[1]; /* recvsz bytes, then the output buffer */
};

cu_state *state(CLIENT *cl) {
    return static_cast<cu_state *>(cl->cl_private);
}

// Settles a buffer size: 0 gives 8800, 1 to 99 give 4000, and others are rounded up to a multiple
// of 4, the XDR unit, so 101 becomes 104.
u_int fix_size(u_int s) {
    if (s == 0)
        return 8800;
    if (s < 100)
        return 4000;
    return (s + 3) & ~3u;
}

// Performs one call. The outer loop runs once per attempt with a new id, as rpc_judge_reply
// demands; the inner loop sends, waits and sends again until the reply to that attempt is in.
enum clnt_stat udp_call(CLIENT *cl, u_long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                        void *resp, struct timeval utimeout) {
    cu_state *cu = state(cl);
    // A total set through CLSET_TIMEOUT overrides the argument; the pair -1, -1 stands for not
    // set.
    struct timeval timeout =
        (cu->total.tv_sec == -1 && cu->total.tv_usec == -1) ? utimeout : cu->total;
    unsigned long long total_ms = rpc_tv_ms(timeout);
    unsigned long long retry_ms = rpc_tv_ms(cu->wait);
    // With an interval of zero the call would be sent again on each pass without any wait.
    if (retry_ms == 0)
        retry_ms = 1;
    int refreshes = 2;

    for (;;) {
        memset(&cu->err, 0, sizeof(cu->err));
        XDR *xdrs = &cu->outxdrs;
        /* A fresh stream: an earlier overflow leaves the old one failed. */
        XDR_DESTROY(xdrs);
        __zent_xdrmem_create(xdrs, cu->outbuf, cu->sendsz, XDR_ENCODE);
        if (!XDR_SETPOS(xdrs, cu->xdrpos)) {
            cu->err.re_status = RPC_CANTENCODEARGS;
            return RPC_CANTENCODEARGS;
        }
        /* A new attempt: the high 16 bits of the id move on, the low ones stay. */
        unsigned char *id = reinterpret_cast<unsigned char *>(cu->outbuf);
        uint32_t xid =
            ((uint32_t)id[0] << 24) | ((uint32_t)id[1] << 16) | ((uint32_t)id[2] << 8) | id[3];
        // With id 0x0001abcd the next attempt uses 0x0002abcd; a high half of 0xffff wraps to 0.
        // Only the two high bytes need writing back.
        xid = (xid & 0xffffu) | (((xid >> 16) + 1) << 16);
        id[0] = (unsigned char)(xid >> 24);
        id[1] = (unsigned char)(xid >> 16);
        int32_t procw = (int32_t)proc;
        if (!XDR_PUTLONG(xdrs, &procw) || !AUTH_MARSHALL(cl->cl_auth, xdrs) ||
            (xargs != nullptr && !xdr_call(xargs, xdrs, argsp))) {
            cu->err.re_status = RPC_CANTENCODEARGS;
            return RPC_CANTENCODEARGS;
        }
        size_t outlen = XDR_GETPOS(xdrs);

        unsigned long long start = zt_clock_ms();
        unsigned long long next_send = start;
        bool got_reply = false;
        struct rpc_msg reply;
        while (!got_reply) {
            unsigned long long now = zt_clock_ms();
            if (now >= next_send) {
                // The total is checked when a send is due. With a total of 5000 ms and an interval
                // of 2000, sends go out at 0, 2000 and 4000, and the time-out comes at 6000. The
                // test against start lets the first send through even with a total of zero.
                if (now - start >= total_ms && now != start) {
                    cu->err.re_status = RPC_TIMEDOUT;
                    return RPC_TIMEDOUT;
                }
                ssize_t n =
                    sendto(cu->sock, cu->outbuf, outlen, 0,
                           reinterpret_cast<struct sockaddr *>(&cu->raddr), (socklen_t)cu->rlen);
                // A datagram that went out short cannot be completed by a second send, so it
                // counts as a failure.
                if (n != (ssize_t)outlen) {
                    cu->err.re_status = RPC_CANTSEND;
                    cu->err.re_errno = n < 0 ? errno : EMSGSIZE;
                    return RPC_CANTSEND;
                }
                // A zero total means send once and do not wait for an answer.
                if (total_ms == 0) {
                    cu->err.re_status = RPC_TIMEDOUT;
                    return RPC_TIMEDOUT;
                }
                next_send = now + retry_ms;
            }
            struct pollfd pfd = {cu->sock, POLLIN, 0};
            // The wait is measured against the fixed time of the next send, so stray datagrams and
            // interrupted polls do not put the next send off.
            unsigned long long left = next_send > now ? next_send - now : 0;
            int tmo = left > 0x7fffffffULL ? 0x7fffffff : (int)left;
            int r = rpc_poll(&pfd, 1, tmo);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                cu->err.re_status = RPC_CANTRECV;
                cu->err.re_errno = errno;
                return RPC_CANTRECV;
            }
            if (r == 0)
                continue;
            ssize_t got;
            do {
                // MSG_DONTWAIT matters for a caller's socket, which may be blocking: poll can
                // report a datagram that is gone by the time of the receive.
                got = recv(cu->sock, cu->inbuf, cu->recvsz, MSG_DONTWAIT);
            } while (got < 0 && errno == EINTR);
            if (got < 0) {
                int e = errno;
                // A refused connection reports that an earlier datagram found no listener. The
                // server may be restarting, so the call goes on with its retries.
                if (e == EAGAIN || e == EWOULDBLOCK || e == ENOMEM || e == EINPROGRESS ||
                    e == ECONNREFUSED)
                    continue;
                cu->err.re_status = RPC_CANTRECV;
                cu->err.re_errno = e;
                return RPC_CANTRECV;
            }
            // Compares the ids as raw bytes, both in network order. Repeated sends of one attempt
            // share an id, so an answer to any of them will do; answers to earlier attempts differ
            // in the high half and are dropped.
            if (got < 4 || memcmp(cu->inbuf, cu->outbuf, 4) != 0)
                continue;

            XDR in;
            __zent_xdrmem_create(&in, cu->inbuf, (u_int)got, XDR_DECODE);
            memset(&reply, 0, sizeof(reply));
            reply.acpted_rply.ar_verf = __zent_null_auth;
            // Unlike the TCP client, results are decoded together with the reply, because the
            // input stream ends with this pass. A null result routine is replaced by the one that
            // decodes nothing.
            reply.acpted_rply.ar_results.where = resp;
            reply.acpted_rply.ar_results.proc =
                xres != nullptr ? xres : reinterpret_cast<xdrproc_t>(__zent_xdr_void);
            bool ok = __zent_xdr_replymsg(&in, &reply);
            XDR_DESTROY(&in);
            // The id matched, so this was the answer: the call fails here and does not wait for
            // another datagram.
            if (!ok) {
                rpc_free_reply_verf(&reply);
                cu->err.re_status = RPC_CANTDECODERES;
                return RPC_CANTDECODERES;
            }
            got_reply = true;
        }

        /* The results were decoded with the reply. */
        if (rpc_judge_reply(cl, &reply, &cu->err, &cu->authfixed, &refreshes, nullptr, nullptr,
                            nullptr))
            continue;
        return cu->err.re_status;
    }
}

void udp_abort(CLIENT *) {}

void udp_geterr(CLIENT *cl, struct rpc_err *errp) {
    *errp = state(cl)->err;
}

// Uses the output stream only to carry the freeing operation to the result routine, and restores
// it afterwards.
bool_t udp_freeres(CLIENT *cl, xdrproc_t xres, void *resp) {
    XDR *xdrs = &state(cl)->outxdrs;
    enum xdr_op op = xdrs->x_op;
    xdrs->x_op = XDR_FREE;
    bool_t r = xdr_call(xres, xdrs, resp);
    xdrs->x_op = op;
    return r;
}

void udp_destroy(CLIENT *cl) {
    cu_state *cu = state(cl);
    if (cu->closeit && cu->sock >= 0)
        close(cu->sock);
    // The stream is part of cu and must be destroyed before cu is freed; that one free also
    // releases both buffers.
    XDR_DESTROY(&cu->outxdrs);
    free(cu);
    free(cl);
}

bool_t udp_control(CLIENT *cl, u_int request, void *info) {
    cu_state *cu = state(cl);
    // Null is refused for all requests, even those that ignore the value, such as CLSET_FD_CLOSE.
    if (info == nullptr)
        return FALSE;
    switch (request) {
    case CLSET_TIMEOUT:
        cu->total = *static_cast<struct timeval *>(info);
        return TRUE;
    case CLGET_TIMEOUT:
        *static_cast<struct timeval *>(info) = cu->total;
        return TRUE;
    case CLGET_SERVER_ADDR:
        memcpy(info, &cu->raddr, sizeof(cu->raddr));
        return TRUE;
    case CLSET_RETRY_TIMEOUT:
        // Takes effect with the next call, since udp_call reads the interval once at its start.
        cu->wait = *static_cast<struct timeval *>(info);
        return TRUE;
    case CLGET_RETRY_TIMEOUT:
        *static_cast<struct timeval *>(info) = cu->wait;
        return TRUE;
    case CLGET_FD:
        *static_cast<int *>(info) = cu->sock;
        return TRUE;
    case CLSET_FD_CLOSE:
        cu->closeit = 1;
        return TRUE;
    case CLSET_FD_NCLOSE:
        cu->closeit = 0;
        return TRUE;
    case CLSET_AUTHFIXED:
        // Can be switched on but not off: the content of info is not looked at.
        cu->authfixed = 1;
        return TRUE;
    default:
        return FALSE;
    }
}

const struct clnt_ops k_udp_ops = {udp_call,    udp_abort,   udp_geterr,
                                   udp_freeres, udp_destroy, udp_control};

} // namespace

// Creates a client on a new socket, or on *sockp when that is not negative. Sizes are adjusted
// first because the allocation depends on them. A zero port is looked up through the port mapper
// and written back to raddr.
CLIENT *__zent_clntudp_bufcreate(struct sockaddr_in *raddr, u_long prog, u_long vers,
                                 struct timeval wait, int *sockp, u_int sendsz, u_int recvsz) {
    sendsz = fix_size(sendsz);
    recvsz = fix_size(recvsz);
    CLIENT *cl = static_cast<CLIENT *>(calloc(1, sizeof(CLIENT)));
    cu_state *cu =
        static_cast<cu_state *>(calloc(1, sizeof(cu_state) + (size_t)sendsz + (size_t)recvsz));
    if (cl == nullptr || cu == nullptr || raddr == nullptr) {
        free(cl);
        free(cu);
        rpc_set_createerr(RPC_SYSTEMERROR, raddr == nullptr ? EINVAL : ENOMEM);
        return nullptr;
    }
    // The receive buffer takes the first recvsz bytes from inbuf and the output buffer the sendsz
    // bytes after it.
    cu->outbuf = cu->inbuf + recvsz;
    if (raddr->sin_port == 0) {
        u_short port = __zent_pmap_getport(raddr, prog, vers, IPPROTO_UDP);
        if (port == 0) {
            free(cl);
            free(cu);
            return nullptr;
        }
        raddr->sin_port = htons(port);
    }
    cu->raddr = *raddr;
    cu->rlen = sizeof(cu->raddr);
    cu->wait = wait;
    cu->total.tv_sec = -1;
    cu->total.tv_usec = -1;
    cu->sendsz = sendsz;
    cu->recvsz = recvsz;

    struct rpc_msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.rm_xid = rpc_new_xid();
    msg.rm_call.cb_prog = prog;
    msg.rm_call.cb_vers = vers;
    __zent_xdrmem_create(&cu->outxdrs, cu->outbuf, sendsz, XDR_ENCODE);
    if (!__zent_xdr_callhdr(&cu->outxdrs, &msg)) {
        XDR_DESTROY(&cu->outxdrs);
        free(cl);
        free(cu);
        rpc_set_createerr(RPC_CANTENCODEARGS, 0);
        return nullptr;
    }
    // Each attempt moves the stream back to this position, which keeps the header and overwrites
    // the procedure number, credentials and arguments.
    cu->xdrpos = XDR_GETPOS(&cu->outxdrs);

    int sock = sockp != nullptr ? *sockp : -1;
    if (sock < 0) {
        sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0) {
            XDR_DESTROY(&cu->outxdrs);
            free(cl);
            free(cu);
            rpc_set_createerr(RPC_SYSTEMERROR, errno);
            return nullptr;
        }
        // A failed bind is not fatal: the kernel assigns a local port with the first send.
        if (__zent_bindresvport(sock, nullptr, RPCPORT_CONNECTION) != 0 && errno == EADDRNOTAVAIL)
            rpc_print_nobind();
        rpc_nonblock(sock);
        cu->closeit = 1;
        if (sockp != nullptr)
            *sockp = sock;
    } else {
        cu->closeit = 0;
    }
    cu->sock = sock;
    cl->cl_ops = &k_udp_ops;
    cl->cl_private = cu;
    cl->cl_auth = __zent_authnone_create();
    return cl;
}

CLIENT *__zent_clntudp_create(struct sockaddr_in *raddr, u_long prog, u_long vers,
                              struct timeval wait, int *sockp) {
    return __zent_clntudp_bufcreate(raddr, prog, vers, wait, sockp, 8800, 8800);
}
