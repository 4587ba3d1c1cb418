/* Server transports: the TCP listener, TCP connections and UDP. */
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "rpc/iov_rest.h"
#include "rpc/rpcport.h"
#include "rpc/svc.h"
#include "rpc/svc_int.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

/* Largest piece of one write call. */
constexpr size_t k_maxio = 2147483644;

// State of a listening socket. sendsize and recvsize are not used by the listener itself:
// listener_recv passes them to __zent_svcfd_create, so they set the stream buffer sizes of the
// connections it accepts.
struct tcp_listener {
    svc_conn_bufs bufs;
    u_int sendsize;
    u_int recvsize;
};

// State of one TCP connection, reached through xp_p1. conn_read, conn_write and conn_overflow set
// state to 0 when the stream can no longer be used; conn_recv, conn_stat and conn_reply test it,
// and conn_stat then reports XPRT_DIED. Nothing sets it back to nonzero, so a dead connection can
// only be destroyed.
struct tcp_conn {
    svc_conn_bufs bufs;
    int state; /* 0 dead */
    uint32_t xid;
    XDR xdrs;
    char verf_body[MAX_AUTH_BYTES];
    x_debug_state dbg;
    /* Record marking of the bytes read so far: reads never pass the current record's end. */
    int hdr_have;
    unsigned char hdr[4];
    // Bytes of the current fragment not yet read from the socket. It has meaning while in_body is
    // true; otherwise hdr is being filled and hdr_have counts the bytes it holds, from 0 to 3
    // between reads.
    uint32_t frag_left;
    bool in_body;
    bool last;
};

// State of a UDP transport, kept in xp_p2 because xp_p1 holds the datagram buffer. That one buffer
// of bufsize bytes takes both the request and the reply, so arguments have to be decoded before
// udp_reply encodes over them.
struct udp_state {
    svc_conn_bufs bufs;
    u_int bufsize;
    uint32_t xid;
    XDR xdrs;
    char verf_body[MAX_AUTH_BYTES];
};

// Declared ahead of their definitions because listener_recv compares transports against conn_ops,
// while the tables need the functions below to be declared first. The address of a table also
// identifies the transport kind in svc_bufs and svc_ping.
extern const struct xp_ops listener_ops;
extern const struct xp_ops conn_ops;
extern const struct xp_ops udp_ops;

// Valid only for a transport whose xp_ops is conn_ops; for the other kinds xp_p1 points at
// something else and the cast would misread it.
tcp_conn *conn(SVCXPRT *x) {
    return static_cast<tcp_conn *>(x->xp_p1);
}
udp_state *udp(SVCXPRT *x) {
    return static_cast<udp_state *>(x->xp_p2);
}

void sys_msg(const char *text) {
    int e = errno;
    errno = e;
    ztperror(text);
}

void cat_msg(int number, const char *text) {
    sys_msg(ztcatgets(Catd, CAT_SET_RPC, number, text));
}

// Counts bytes moved on the connection, and does nothing unless debugging is on, so callers may
// pass every piece they read or write without testing first.
void trace(tcp_conn *c, x_debug_counts *counts, const char *data, size_t len) {
    if (c->dbg.on && len > 0)
        x_debug_stats(&c->dbg, counts, data, (u_int)len);
}

/* Runs the destroy callback once and the close hook; unregisters and closes the socket. */
void destroy_common(SVCXPRT *x) {
    // The callback pointer is cleared before the call, so a callback that leads back here does not
    // run a second time. The transport is still registered and its socket open while the callback
    // and the close hook run.
    svc_xprt_fn_t cb = x->xp_destroy_cb;
    x->xp_destroy_cb = nullptr;
    if (cb != nullptr)
        cb(x);
    if (x->xp_closehook != nullptr)
        x->xp_closehook(x);
    if (x->xp_sock >= 0) {
        // Unregistering comes before close, because the kernel may hand the same descriptor number
        // to another socket as soon as it is closed. Setting xp_sock to -1 makes a repeated call
        // skip this block.
        __zent_xprt_unregister(x);
        close(x->xp_sock);
        x->xp_sock = -1;
    }
}

/* Binds an unbound socket from the service port range, else to any port. */
bool bind_service(int sock) {
    struct sockaddr_in a;
    socklen_t len = sizeof(a);
    memset(&a, 0, sizeof(a));
    // A nonzero port means the caller has already bound the socket, and that binding is kept.
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&a), &len) == 0 && a.sin_port != 0)
        return true;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    if (__zent_bindresvport(sock, &a, RPCPORT_SERVICE) == 0)
        return true;
    // Running out of ports in the configured range is reported but is not fatal: control goes on
    // to the bind below, which asks for port 0 and so lets the kernel choose.
    if (errno == EADDRNOTAVAIL) {
        const char *host = getlocalhost();
        printerr(ztcatgets(Catd, CAT_SET_RPC, 165,
                           "Cannot bind socket to service port in configured port range on "
                           "system %s.\n"),
                 host != nullptr ? host : "");
    }
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    // EINVAL is what bind gives for a socket that already has an address, so it counts as success
    // here. Callers still check local_port for a nonzero result.
    return bind(sock, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0 || errno == EINVAL;
}

/* ---- TCP connections ---- */

/* Bytes that may be read without passing the end of the current record. */
size_t read_limit(const tcp_conn *c) {
    // Inside a fragment the limit is the rest of that fragment; between fragments it is the rest
    // of the 4-byte mark. With 1 mark byte held, for example, 3 more may be read. This is what
    // lets follow assume that one read never spans a mark and a body.
    if (c->in_body)
        return c->frag_left;
    return (size_t)(4 - c->hdr_have);
}

/* Follows the record marking over n bytes just read (never more than read_limit). */
void follow(tcp_conn *c, const char *a, size_t alen, const char *b, size_t n) {
    if (c->in_body) {
        c->frag_left -= (uint32_t)n;
    } else {
        // The n bytes may be split over the two areas of a readv: the first alen are in a, the
        // rest in b. A mark can also arrive over several reads, so hdr_have carries the count from
        // call to call.
        for (size_t i = 0; i < n; i++)
            c->hdr[c->hdr_have++] = (unsigned char)(i < alen ? a[i] : b[i - alen]);
        if (c->hdr_have < 4)
            return;
        uint32_t h = ((uint32_t)c->hdr[0] << 24) | ((uint32_t)c->hdr[1] << 16) |
                     ((uint32_t)c->hdr[2] << 8) | c->hdr[3];
        c->hdr_have = 0;
        // The top bit of the big-endian mark flags the last fragment and the other 31 bits give
        // its length. The mark 80 00 00 10 is thus a final fragment of 16 bytes, and 00 00 00 00
        // is an empty one that is not final.
        c->last = (h & 0x80000000u) != 0;
        c->frag_left = h & 0x7fffffffu;
        c->in_body = true;
    }
    // Reached after a body read and after a complete mark. An empty fragment therefore goes
    // straight back to reading a mark, instead of leaving a read limit of 0 that would look like
    // end of file.
    if (c->in_body && c->frag_left == 0)
        c->in_body = false;
}

// Read routine of the record stream. It fills dst first and uses buf for read-ahead, both cut to
// read_limit, then passes the bytes to follow. End of file and errors other than EINTR mark the
// connection dead and return -1.
int conn_read(void *handle, char *dst, int dlen, char *buf, int blen) {
    SVCXPRT *x = static_cast<SVCXPRT *>(handle);
    tcp_conn *c = conn(x);
    if (buf == nullptr || blen < 0)
        blen = 0;
    /* Never buffer bytes of the next record: the dispatcher learns of a
       further call from the socket, and the stream stays at a record boundary. */
    size_t limit = read_limit(c);
    // dst has first claim on the limit and buf gets what remains. With 100 bytes left in the
    // fragment, dlen 40 and blen 4000, dl becomes 40 and bl 60.
    size_t dl = (size_t)dlen < limit ? (size_t)dlen : limit;
    size_t bl = (size_t)blen < limit - dl ? (size_t)blen : limit - dl;
    ssize_t n;
    for (;;) {
        if (bl > 0 && dl > 0 && !X_noreadv) {
            struct iovec iov[2] = {{dst, dl}, {buf, bl}};
            n = readv(x->xp_sock, iov, 2);
        } else if (dl > 0) {
            n = read(x->xp_sock, dst, dl);
        } else {
            n = read(x->xp_sock, buf, bl);
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (n <= 0) {
        c->state = 0;
        return -1;
    }
    const char *first = dl > 0 ? dst : buf;
    size_t flen = dl > 0 ? dl : bl;
    follow(c, first, flen, buf, (size_t)n);
    // A readv fills the first area completely before the second, so a count above flen means the
    // excess lies at the start of buf.
    if ((size_t)n <= flen) {
        trace(c, &c->dbg.rd, first, (size_t)n);
    } else {
        trace(c, &c->dbg.rd, first, flen);
        trace(c, &c->dbg.rd, buf, (size_t)n - flen);
    }
    return (int)n;
}

/* True when a whole record waits on the socket (within what one look sees). */
bool record_waiting(int sock) {
    int avail = 0;
    // Fewer than 4 bytes cannot hold a record mark, so the peek is skipped.
    if (ioctl(sock, FIONREAD, &avail) != 0 || avail < 4)
        return false;
    static thread_local char peek[65536];
    size_t want = (size_t)avail < sizeof(peek) ? (size_t)avail : sizeof(peek);
    // MSG_PEEK leaves the bytes in the socket for conn_read, and MSG_DONTWAIT keeps the dispatcher
    // from blocking here. A record that does not fit in the peek buffer is reported as not
    // waiting.
    ssize_t got = recv(sock, peek, want, MSG_PEEK | MSG_DONTWAIT);
    if (got < 4)
        return false;
    size_t at = 0, left = (size_t)got;
    // Walks from mark to mark until a last fragment is complete. A final mark for 16 bytes
    // followed by 16 bytes gives true; followed by 10 it gives false, since reading that record
    // could block.
    while (left - at >= 4) {
        uint32_t h = ((uint32_t)(unsigned char)peek[at] << 24) |
                     ((uint32_t)(unsigned char)peek[at + 1] << 16) |
                     ((uint32_t)(unsigned char)peek[at + 2] << 8) | (unsigned char)peek[at + 3];
        at += 4;
        size_t fl = h & 0x7fffffffu;
        if (fl > left - at)
            return false;
        at += fl;
        if (h & 0x80000000u)
            return true;
    }
    return false;
}

// Write routine of the record stream: sends hbuf and then data as one run of bytes, going on after
// partial sends until all are out. It returns the full count, or -1 with the connection marked
// dead, even if part of the data was already sent.
int conn_write(void *handle, char *hbuf, int hlen, char *data, int dlen) {
    SVCXPRT *x = static_cast<SVCXPRT *>(handle);
    tcp_conn *c = conn(x);
    if (hbuf == nullptr || hlen < 0)
        hlen = 0;
    if (data == nullptr || dlen < 0)
        dlen = 0;
    struct iovec iov[2] = {{hbuf, (size_t)hlen}, {data, (size_t)dlen}};
    size_t total = (size_t)hlen + (size_t)dlen, done = 0;
    while (done < total) {
        struct iovec cur[2];
        // The pieces are rebuilt on each turn from done, so a partial send resumes at the first
        // unsent byte, whichever of the two areas that falls in.
        int nc = vdx::rpc::iov_rest(iov, 2, done, k_maxio, cur);
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = cur;
        mh.msg_iovlen = (size_t)nc;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the server process.
        ssize_t n = sendmsg(x->xp_sock, &mh, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            c->state = 0;
            return -1;
        }
        size_t left = (size_t)n;
        for (int i = 0; i < nc && left > 0; i++) {
            size_t len = cur[i].iov_len < left ? cur[i].iov_len : left;
            trace(c, &c->dbg.wr, static_cast<char *>(cur[i].iov_base), len);
            left -= len;
        }
        done += (size_t)n;
    }
    return (int)done;
}

void conn_overflow(void *ctx, u_long fraglen) {
    SVCXPRT *x = static_cast<SVCXPRT *>(ctx);
    printerr(ztcatgets(Catd, CAT_SET_RPC, 152, "pid %u frag size %lu, invalidating connection\n"),
             (unsigned)getpid(), fraglen);
    conn(x)->state = 0;
}

bool_t conn_recv(SVCXPRT *x, struct rpc_msg *msg) {
    tcp_conn *c = conn(x);
    XDR *xd = &c->xdrs;
    xd->x_op = XDR_DECODE;
    if (c->state == 0)
        return FALSE;
    if (__zent_xdr_callmsg(xd, msg)) {
        // The call's transaction id is kept because conn_reply has to put the same id into the
        // answer. SVCSET_XID can replace it in between.
        c->xid = (uint32_t)msg->rm_xid;
        return TRUE;
    }
    return FALSE;
}

enum xprt_stat conn_stat(SVCXPRT *x) {
    tcp_conn *c = conn(x);
    if (c->state == 0)
        return XPRT_DIED;
    // With a handler set, the current record is not skipped and no look is taken at the socket, so
    // the stream position stays as it is.
    if (x->xp_handler != nullptr)
        return XPRT_IDLE;
    /* Finish the current record (the stream then holds nothing beyond it). */
    c->xdrs.x_op = XDR_DECODE;
    // Skipping the rest of the record drops arguments that were not decoded and leaves the stream
    // at a mark, which record_waiting relies on when it peeks. The skip may read from the socket,
    // hence the second test of state.
    if (!__zent_xdrrec_skiprecord(&c->xdrs) || c->state == 0) {
        c->state = 0;
        return XPRT_DIED;
    }
    return record_waiting(x->xp_sock) ? XPRT_MOREREQS : XPRT_IDLE;
}

// Relies on conn_recv having left the stream in decode mode just after the call header. Once
// conn_reply has switched it to encode, arguments can no longer be read.
bool_t conn_getargs(SVCXPRT *x, xdrproc_t xargs, void *argsp) {
    return xdr_call(xargs, &conn(x)->xdrs, argsp);
}

// Releasing arguments needs no transport: one routine serves them all.
bool_t free_args(SVCXPRT *, xdrproc_t xargs, void *argsp) {
    XDR fx;
    memset(&fx, 0, sizeof(fx));
    fx.x_op = XDR_FREE;
    return xdr_call(xargs, &fx, argsp);
}

bool_t conn_reply(SVCXPRT *x, struct rpc_msg *msg) {
    tcp_conn *c = conn(x);
    if (c->state == 0)
        return FALSE;
    XDR *xd = &c->xdrs;
    xd->x_op = XDR_ENCODE;
    msg->rm_xid = c->xid;
    bool_t ok = __zent_xdr_replymsg(xd, msg);
    // The record is closed even when encoding the message failed, and TRUE asks for it to be sent
    // at once. A write failure during that flush shows through state, which conn_write clears, so
    // the result tests it again.
    __zent_xdrrec_endofrecord(xd, TRUE);
    return ok && c->state != 0;
}

void fill_info(SVCXPRT *x, void *info, const char *netid) {
    auto *si = static_cast<svc_xprtinfo *>(info);
    memset(si, 0, sizeof(*si));
    // Only the pointer is stored, so netid must outlive the caller's structure; the callers here
    // pass string literals.
    si->xi_netid = netid;
    si->xi_fd = x->xp_sock;
    si->xi_fd2 = -1;
}

// The requests every connection and datagram transport answers alike.
bool_t common_control(SVCXPRT *x, u_int rq, void *info, const char *netid, uint32_t *xid) {
    switch (rq) {
    case SVCGET_XPRTINFO:
        if (info == nullptr)
            return FALSE;
        fill_info(x, info, netid);
        return TRUE;
    case SVCSET_XID:
        if (info == nullptr)
            return FALSE;
        *xid = *static_cast<uint32_t *>(info);
        return TRUE;
    case SVCGET_XID:
        if (info == nullptr)
            return FALSE;
        *static_cast<uint32_t *>(info) = *xid;
        return TRUE;
    case SVCSET_KEEP:
        // For this request info is not an address: the number itself travels in the pointer, so a
        // null info is valid and means 0.
        x->xp_keep = (int)(intptr_t)info;
        return TRUE;
    default:
        return FALSE;
    }
}

bool_t conn_control(SVCXPRT *x, u_int rq, void *info) {
    tcp_conn *c = conn(x);
    switch (rq) {
    // A non-null info is the setup text and turns debugging on; null turns it off. The transport
    // is passed along so that conn_overflow can mark this connection dead.
    case SVCSET_DEBUG:
        if (info != nullptr) {
            x_debug_setup(&c->dbg, &c->xdrs, x->xp_sock, static_cast<const char *>(info),
                          conn_overflow, x);
        } else {
            x_debug_close(&c->dbg, &c->xdrs, 1);
        }
        return TRUE;
    case SVCGET_DEBUGBYTES:
        if (!c->dbg.on || info == nullptr)
            return FALSE;
        *static_cast<u_int *>(info) = c->dbg.rd.bytes;
        return TRUE;
    default:
        return common_control(x, rq, info, "tcp", &c->xid);
    }
}

void conn_destroy(SVCXPRT *x) {
    tcp_conn *c = conn(x);
    // The common part runs first, while callback and hook can still use the connection. The debug
    // state and the stream are then closed before c is freed, because both lie inside it.
    destroy_common(x);
    x_debug_close(&c->dbg, &c->xdrs, 0);
    XDR_DESTROY(&c->xdrs);
    free(c);
    free(x);
}

/* ---- TCP listener ---- */

bool_t listener_recv(SVCXPRT *x, struct rpc_msg *) {
    auto *l = static_cast<tcp_listener *>(x->xp_p1);
    struct sockaddr_in addr;
    socklen_t len;
    int s;
    for (;;) {
        len = sizeof(addr);
        s = accept(x->xp_sock, reinterpret_cast<struct sockaddr *>(&addr), &len);
        if (s >= 0)
            break;
        if (errno == EINTR)
            continue;
        // When the process is out of descriptors, one existing TCP connection is destroyed to free
        // one and the accept is tried again. Without a victim the loop ends, so it cannot spin.
        if (errno == EMFILE) {
            SVCXPRT *victim = choosearbitrary(&conn_ops);
            if (victim == nullptr)
                return FALSE;
            SVC_DESTROY(victim);
            continue;
        }
        return FALSE;
    }
    SVCXPRT *nx = __zent_svcfd_create(s, l->sendsize, l->recvsize);
    // __zent_svcfd_create does not close the descriptor when it fails, so that is done here.
    if (nx == nullptr) {
        close(s);
        return FALSE;
    }
    nx->xp_raddr = addr;
    nx->xp_addrlen = (int)len;
    // TCP_USER_TIMEOUT is in milliseconds: 259200000 is 72 hours, after which unacknowledged data
    // makes the kernel drop the connection.
    unsigned int tmo = 259200000;
    setsockopt(s, IPPROTO_TCP, TCP_USER_TIMEOUT, &tmo, sizeof(tmo));
    return FALSE;
}

enum xprt_stat listener_stat(SVCXPRT *) {
    return XPRT_IDLE;
}
bool_t listener_args(SVCXPRT *, xdrproc_t, void *) {
    return FALSE;
}
bool_t listener_reply(SVCXPRT *, struct rpc_msg *) {
    return FALSE;
}
bool_t listener_control(SVCXPRT *, u_int, void *) {
    return notsupported_control();
}

void listener_destroy(SVCXPRT *x) {
    destroy_common(x);
    free(x->xp_p1);
    free(x);
}

/* ---- UDP ---- */

bool_t udp_recv(SVCXPRT *x, struct rpc_msg *msg) {
    udp_state *u = udp(x);
    ssize_t n;
    for (;;) {
        // The length has to be set again on each turn because recvfrom overwrites it. The sender's
        // address goes into xp_raddr, where udp_reply takes the destination from, so each datagram
        // replaces the previous caller.
        socklen_t len = sizeof(x->xp_raddr);
        n = recvfrom(x->xp_sock, x->xp_p1, u->bufsize, 0,
                     reinterpret_cast<struct sockaddr *>(&x->xp_raddr), &len);
        x->xp_addrlen = (int)len;
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    // Rejects errors and datagrams shorter than four XDR words before any decoding.
    if (n < 16)
        return FALSE;
    XDR *xd = &u->xdrs;
    xd->x_op = XDR_DECODE;
    /* Only the bytes received are decodable. */
    __zent_xdrmem_create(xd, static_cast<char *>(x->xp_p1), (u_int)n, XDR_DECODE);
    if (!__zent_xdr_callmsg(xd, msg))
        return FALSE;
    u->xid = (uint32_t)msg->rm_xid;
    return TRUE;
}

enum xprt_stat udp_stat(SVCXPRT *) {
    return XPRT_IDLE;
}

bool_t udp_getargs(SVCXPRT *x, xdrproc_t xargs, void *argsp) {
    return xdr_call(xargs, &udp(x)->xdrs, argsp);
}

bool_t udp_reply(SVCXPRT *x, struct rpc_msg *msg) {
    udp_state *u = udp(x);
    XDR *xd = &u->xdrs;
    // Rebuilds the stream over the same buffer at its full size, since udp_recv had limited it to
    // the bytes received. This overwrites the request.
    __zent_xdrmem_create(xd, static_cast<char *>(x->xp_p1), u->bufsize, XDR_ENCODE);
    msg->rm_xid = u->xid;
    if (!__zent_xdr_replymsg(xd, msg))
        return FALSE;
    u_int len = XDR_GETPOS(xd);
    ssize_t n =
        sendto(x->xp_sock, x->xp_p1, len, 0, reinterpret_cast<struct sockaddr *>(&x->xp_raddr),
               (socklen_t)sizeof(x->xp_raddr));
    // A datagram goes out whole or not at all, so any count other than len is a failure.
    return n == (ssize_t)len;
}

bool_t udp_control(SVCXPRT *x, u_int rq, void *info) {
    return common_control(x, rq, info, "udp", &udp(x)->xid);
}

void udp_destroy(SVCXPRT *x) {
    udp_state *u = udp(x);
    destroy_common(x);
    XDR_DESTROY(&u->xdrs);
    free(x->xp_p1);
    free(u);
    free(x);
}

// The entries are positional and must follow the member order of xp_ops. listener_args appears
// twice because decoding and releasing arguments have the same signature and both are refused on a
// listener.
const struct xp_ops listener_ops = {listener_recv,   listener_stat, listener_args,
                                    listener_reply,  listener_args, listener_control,
                                    listener_destroy};
const struct xp_ops conn_ops = {conn_recv, conn_stat,    conn_getargs, conn_reply,
                                free_args, conn_control, conn_destroy};
const struct xp_ops udp_ops = {udp_recv,  udp_stat,    udp_getargs, udp_reply,
                               free_args, udp_control, udp_destroy};

SVCXPRT *new_xprt(int sock) {
    auto *x = static_cast<SVCXPRT *>(calloc(1, sizeof(SVCXPRT)));
    if (x != nullptr)
        x->xp_sock = sock;
    return x;
}

// Returns the port in host order, or 0 both when the call fails and when the socket is not bound.
// The create functions treat 0 as an error.
u_short local_port(int sock) {
    struct sockaddr_in a;
    socklen_t len = sizeof(a);
    memset(&a, 0, sizeof(a));
    if (getsockname(sock, reinterpret_cast<struct sockaddr *>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A failed create closes the socket only when it made it, keeping errno.
SVCXPRT *drop_made(bool made, int sock) {
    if (made) {
        int e = errno;
        close(sock);
        errno = e;
    }
    return nullptr;
}

} // namespace

svc_conn_bufs *svc_bufs(SVCXPRT *x) {
    if (x->xp_ops == &udp_ops)
        return &udp(x)->bufs;
    if (x->xp_ops == &conn_ops)
        return &conn(x)->bufs;
    if (x->xp_ops == &listener_ops)
        return &static_cast<tcp_listener *>(x->xp_p1)->bufs;
    return nullptr;
}

SVCXPRT *__zent_svctcp_create(int sock, u_int sendsize, u_int recvsize) {
    calibrate_xdrcopy(1);
    bool made = false;
    if (sock == -1) {
        sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0) {
            dprintf(1, "tcp socket creation problem: %s\n", strerror(errno));
            return nullptr;
        }
        made = true;
    }
    auto fail = [&] { return drop_made(made, sock); };
    // Descriptors at or above RPC_FD_SETSIZE are refused, also when the caller supplied them, and
    // reported as EMFILE.
    if (sock >= RPC_FD_SETSIZE) {
        errno = EMFILE;
        cat_msg(155, "svctcp - tcp socket creation problem");
        return fail();
    }
    if (!bind_service(sock) || local_port(sock) == 0) {
        cat_msg(154, "svctcp - cannot getsockname");
        return fail();
    }
    if (listen(sock, 20) != 0) {
        cat_msg(156, "svctcp - cannot listen");
        return fail();
    }
    SVCXPRT *x = new_xprt(sock);
    auto *l = static_cast<tcp_listener *>(calloc(1, sizeof(tcp_listener)));
    if (x == nullptr || l == nullptr) {
        free(x);
        free(l);
        errno = ENOMEM;
        sys_msg("svctcp_create");
        return fail();
    }
    l->sendsize = sendsize;
    l->recvsize = recvsize;
    x->xp_p1 = l;
    x->xp_ops = &listener_ops;
    x->xp_port = local_port(sock);
    x->xp_verf = __zent_null_auth;
    x->xp_verf.oa_base = l->bufs.verf;
    // Registered last, when all fields are set, so the dispatcher cannot meet a half-built
    // listener.
    __zent_xprt_register(x);
    return x;
}

// Wraps a connected socket in a transport. On failure fd stays open and still belongs to the
// caller; on success conn_destroy closes it through destroy_common.
SVCXPRT *__zent_svcfd_create(int fd, u_int sendsize, u_int recvsize) {
    if (fd < 0 || fd >= RPC_FD_SETSIZE) {
        errno = EMFILE;
        sys_msg("svc_tcp: svcfd_create");
        return nullptr;
    }
    SVCXPRT *x = new_xprt(fd);
    auto *c = static_cast<tcp_conn *>(calloc(1, sizeof(tcp_conn)));
    if (x == nullptr || c == nullptr) {
        free(x);
        free(c);
        errno = ENOMEM;
        sys_msg("svc_tcp: svcfd_create");
        return nullptr;
    }
    c->state = 2;
    x->xp_p1 = c;
    x->xp_ops = &conn_ops;
    // The transport itself is the handle given to conn_read and conn_write, so xp_p1 must already
    // be set before the stream can do any input or output.
    if (!xdrrecw2_create(&c->xdrs, sendsize, recvsize, x, conn_read, conn_write)) {
        free(c);
        free(x);
        errno = ENOMEM;
        sys_msg("svc_tcp: svcfd_create");
        return nullptr;
    }
    x->xp_port = local_port(fd);
    x->xp_verf = __zent_null_auth;
    x->xp_verf.oa_base = c->verf_body;
    socklen_t len = sizeof(x->xp_raddr);
    if (getpeername(fd, reinterpret_cast<struct sockaddr *>(&x->xp_raddr), &len) == 0)
        x->xp_addrlen = (int)len;
    __zent_xprt_register(x);
    x_debug_init(&c->dbg);
    int on = 1;
    // Without TCP_NODELAY a small reply could wait in the kernel for the acknowledgement of
    // earlier data.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    return x;
}

SVCXPRT *__zent_svcudp_bufcreate(int sock, u_int sendsize, u_int recvsize) {
    bool made = false;
    if (sock == -1) {
        sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        if (sock < 0) {
            cat_msg(157, "svcudp_create: socket creation problem");
            return nullptr;
        }
        made = true;
        // The result is not tested here: a socket left unbound has port 0, which the check of
        // local_port below catches.
        bind_service(sock);
    }
    auto fail = [&] { return drop_made(made, sock); };
    if (sock >= RPC_FD_SETSIZE) {
        errno = EMFILE;
        sys_msg("svcudp_create");
        return fail();
    }
    u_short port = local_port(sock);
    if (port == 0) {
        cat_msg(158, "svcudp_create - cannot getsockname");
        return fail();
    }
    // One buffer serves both directions, so it takes the larger size, rounded up to whole XDR
    // words. With sendsize 8000 and recvsize 8801 it has 8804 bytes. The minimum of 16 matches the
    // smallest datagram udp_recv accepts.
    u_int size = sendsize > recvsize ? sendsize : recvsize;
    size = (u_int)RNDUP(size);
    if (size < 16)
        size = 16;
    SVCXPRT *x = new_xprt(sock);
    auto *u = static_cast<udp_state *>(calloc(1, sizeof(udp_state)));
    char *buf = static_cast<char *>(malloc(size));
    if (x == nullptr || u == nullptr || buf == nullptr) {
        free(x);
        free(u);
        free(buf);
        errno = ENOMEM;
        sys_msg("svcudp_create");
        return fail();
    }
    u->bufsize = size;
    __zent_xdrmem_create(&u->xdrs, buf, size, XDR_DECODE);
    x->xp_p1 = buf;
    x->xp_p2 = u;
    x->xp_ops = &udp_ops;
    x->xp_port = port;
    x->xp_verf = __zent_null_auth;
    x->xp_verf.oa_base = u->verf_body;
    __zent_xprt_register(x);
    return x;
}

SVCXPRT *__zent_svcudp_create(int sock) {
    return __zent_svcudp_bufcreate(sock, 8800, 8800);
}

// Tests whether a TCP peer still seems reachable, without blocking. Null and transports of other
// kinds count as alive, as does a connection whose send buffer is merely full.
bool_t svc_ping(SVCXPRT *x) {
    if (x == nullptr || x->xp_ops != &conn_ops)
        return TRUE;
    struct pollfd p = {x->xp_sock, POLLPRI, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLPRI | POLLERR | POLLHUP | POLLNVAL)))
        return FALSE;
    // The environment is consulted once; later changes to the variable have no effect in this
    // process.
    static int enabled = -1;
    if (enabled < 0)
        enabled = ztgetenv("VDX_NO_PING") == nullptr ? 1 : 0;
    if (!enabled)
        return TRUE;
    tcp_conn *c = conn(x);
    int fl = fcntl(x->xp_sock, F_GETFL);
    fcntl(x->xp_sock, F_SETFL, fl | O_NONBLOCK);
    // Four zero bytes form the mark of an empty fragment that is not the last. A record reader
    // passes over it, so the probe adds nothing to the next reply, but it must be sent between
    // records.
    char zero[4] = {0, 0, 0, 0};
    ssize_t n = send(x->xp_sock, zero, sizeof(zero), MSG_NOSIGNAL);
    // errno is kept now because the calls that follow, including the one restoring the socket
    // flags, may change it.
    int e = errno;
    if (n > 0) {
        trace(c, &c->dbg.wr, zero, (size_t)n);
        struct sockaddr_in peer;
        socklen_t len = sizeof(peer);
        if (getpeername(x->xp_sock, reinterpret_cast<struct sockaddr *>(&peer), &len) != 0) {
            n = -1;
            e = errno;
        }
    }
    fcntl(x->xp_sock, F_SETFL, fl);
    if (n < 0 && e != EAGAIN && e != EWOULDBLOCK && e != ENOMEM && e != EINPROGRESS)
        return FALSE;
    return TRUE;
}
