/*
 * The TCP client: its local port from the connection range, waits in steps
 * with a wait callback that may cancel, a total time-out that is one deadline
 * for the whole call (never, for the default), a ceiling on reply records,
 * fall-back to weaker authentication, pings drained while a write waits, and
 * tracing of its traffic.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include "rpc/clnt.h"
#include "rpc/clnt_int.h"
#include "rpc/clnt_tcp_int.h"
#include "rpc/iov_rest.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"
#include "rpc/rpcport.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

// Makes remote procedure calls over a TCP connection as records on an XDR stream. tcp_call encodes
// the call and reads records until one carries its transaction id; the stream moves bytes through
// readtcp and writetcp. These two share ct_state with the call: they stop at its deadline, ask the
// wait callback whether to go on, and leave the reason for a failure in ct->err, which tcp_call
// prefers to its own general status. A write that has to wait may read ahead, and readtcp hands
// out those bytes first. __zent_clnttcp_create builds the client and tcp_destroy releases it.
constexpr int k_mode_false = 0;
constexpr int k_mode_true = 1;
constexpr int k_mode_must = 2;
// Process-wide choice from VDX_BLOCKING_RPC; use_blocking combines it with the state of each
// client.
int g_blocking = k_mode_true;
// Set by the first client creation or by clnt_tcp_set_blocking_mode; once set, read_settings does
// nothing.
bool g_settings_read = false;

// Upper bound on the bytes given to one sendmsg; a longer write takes further rounds of the loop
// in writetcp.
constexpr size_t k_maxio = 2147483644u;
// Reply ceiling given to new clients. Existing clients keep their own copy in ct->maxreply, so a
// change here does not reach them.
u_long g_maxreply = CLNT_TCP_MAXREPLY;

ct_state *state(CLIENT *cl) {
    return static_cast<ct_state *>(cl->cl_private);
}

// Decides whether this transfer may sleep in the kernel. Outside MUST and blockingonly, that needs
// a time-out that never expires and no wait callback, since a sleeping read could serve neither.
// With both conditions met, CLSET_NONBLOCK still gets non-blocking transfers, but only when the
// process mode is FALSE; under TRUE the flag does not change the choice.
bool use_blocking(ct_state *ct) {
    return g_blocking == k_mode_must || ct->dbg.blockingonly ||
           (ct->tstate == CT_TIMEOUT_DEFAULT && ct->wait_cb == nullptr &&
            !(g_blocking == k_mode_false && ct->nonblock));
}

/* Puts the socket in the mode of this read or write. */
void set_mode(ct_state *ct, bool blocking) {
    // The mode is recorded only when the switch succeeded, so a failed one is tried again on the
    // next transfer. An unknown mode (-1) differs from both values and so forces the first switch.
    if (blocking) {
        if (ct->mode != 1 && rpc_block(ct->sock))
            ct->mode = 1;
    } else if (ct->mode != 0 && rpc_nonblock(ct->sock)) {
        ct->mode = 0;
    }
}

// Asks the wait callback whether to stop; a non-zero answer cancels. The callback is given zero
// elapsed time before a transfer, the time spent so far after a wait step, and a null pointer once
// the transfer is over, so it must accept null.
bool cancelled(ct_state *ct, struct timeval *elapsed) {
    if (ct->wait_cb != nullptr && ct->wait_cb(elapsed, ct->wait_ctx) != 0) {
        ct->err.re_status = RPC_CANCELLED;
        return true;
    }
    return false;
}

// Records the reason where tcp_call looks for it; callers then return -1 to the stream, which
// carries no reason itself.
void fail(ct_state *ct, enum clnt_stat st, int err) {
    ct->err.re_status = st;
    ct->err.re_errno = err;
}

/* True (status 5 set) when the call's deadline has passed. */
bool past_deadline(ct_state *ct) {
    // A deadline of 0 means none, which is why call_deadline never stores 0 for a call that has
    // one.
    if (ct->deadline == 0 || zt_clock_ms() < ct->deadline)
        return false;
    fail(ct, RPC_TIMEDOUT, 0);
    return true;
}

/*
 * A peer that keeps the data coming never makes a read wait: every read of a
 * call after its first checks the deadline before it starts. (Writes carry
 * only the call's own bytes: a peer can delay them only by making them wait.)
 */
bool read_past_deadline(ct_state *ct) {
    if (!ct->reading) {
        ct->reading = 1;
        return false;
    }
    return past_deadline(ct);
}

// Counts a transfer that found the socket not ready; nothing is counted while tracing is off.
void count_notready(ct_state *ct, x_debug_counts *counts) {
    if (ct->dbg.on)
        counts->nblock++;
}

void trace(ct_state *ct, x_debug_counts *counts, const char *data, size_t len) {
    if (ct->dbg.on && len > 0)
        x_debug_stats(&ct->dbg, counts, data, (u_int)len);
}

/*
 * One wait step for the events. Returns 1 when ready (revents set), 0 to try
 * again after the step, -1 with the status set (time-out or cancellation).
 * The step never runs past the call's deadline; elapsed, for the wait
 * callback, counts from the start of the current read or write.
 */
int wait_step(ct_state *ct, short events, short *revents, unsigned long long start,
              enum clnt_stat errstat) {
    struct pollfd pfd = {ct->sock, events, 0};
    unsigned long long step = rpc_tv_ms(ct->wait);
    // The deadline shortens the last step: with a wait of 500 ms, a deadline at 1000 and the clock
    // at 900, the step is 100 ms.
    if (ct->deadline != 0) {
        unsigned long long now = zt_clock_ms();
        unsigned long long left = ct->deadline > now ? ct->deadline - now : 0;
        if (left < step)
            step = left;
    }
    // A zero step would make poll return at once and turn the caller's retry loop into a busy
    // loop.
    if (step == 0)
        step = 1;
    int tmo = step > 0x7fffffffULL ? 0x7fffffff : (int)step;
    int n = rpc_poll(&pfd, 1, tmo);
    // An interrupted poll is no failure: it goes on to the deadline check and the callback like a
    // step that ran out.
    if (n < 0 && errno != EINTR) {
        fail(ct, errstat, errno);
        return -1;
    }
    // Checked before the poll result is used, so a socket that becomes ready too late still ends
    // the call with a time-out.
    if (past_deadline(ct))
        return -1;
    if (n > 0) {
        *revents = pfd.revents;
        return 1;
    }
    unsigned long long now = zt_clock_ms();
    struct timeval el = rpc_ms_tv(now > start ? now - start : 0);
    if (cancelled(ct, &el))
        return -1;
    return 0;
}

/*
 * Reads zero words (server pings) that arrived while a write waits. False
 * when input should no longer be watched: a reply has begun, or the
 * connection ended or failed (the next read or write reports it).
 */
bool drain_pings(ct_state *ct) {
    for (;;) {
        // Four bytes are held when they were not a ping: they begin a reply and must stay until
        // readtcp takes them.
        if (ct->ndrained >= 4)
            return false;
        // Asks for no more than the rest of one word, so nothing beyond the first four bytes of a
        // reply leaves the socket here. MSG_DONTWAIT keeps this from sleeping whatever the mode of
        // the socket.
        ssize_t n = recv(ct->sock, ct->drained + ct->ndrained, 4 - ct->ndrained, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                count_notready(ct, &ct->dbg.rd);
                return true;
            }
            return false;
        }
        if (n == 0)
            return false;
        trace(ct, &ct->dbg.rd, ct->drained + ct->ndrained, (size_t)n);
        ct->ndrained += (int)n;
        // Part of a word is kept across calls: two bytes now and two later are judged together as
        // one word.
        if (ct->ndrained < 4)
            return true;
        static const char zero[4] = {0, 0, 0, 0};
        if (memcmp(ct->drained, zero, 4) != 0)
            return false;
        ct->ndrained = 0;
    }
}

// Read routine of the record stream. Fills dst first and lets the surplus run into buf, so the
// result can be larger than dlen: with dlen 4 and blen 100, a result of 60 means 4 bytes in dst
// and 56 in buf. Returns -1 with the status set on failure, end of connection included.
int readtcp(void *handle, char *dst, int dlen, char *buf, int blen) {
    ct_state *ct = static_cast<ct_state *>(handle);
    if (dlen <= 0)
        return 0;
    if (ct->sock < 0) {
        fail(ct, RPC_CANTRECV, EBADF);
        return -1;
    }
    if (read_past_deadline(ct))
        return -1;
    bool blocking = use_blocking(ct);
    set_mode(ct, blocking);
    struct timeval zero = {0, 0};
    if (cancelled(ct, &zero))
        return -1;
    if (buf == nullptr)
        blen = 0;

    int got = 0;
    // Bytes taken by drain_pings come before anything still in the socket, or the stream would
    // lose its place. They were traced when received, so they are not traced again here.
    if (ct->ndrained > 0) {
        int n = ct->ndrained < dlen ? ct->ndrained : dlen;
        memcpy(dst, ct->drained, (size_t)n);
        int rest = ct->ndrained - n;
        if (rest > 0 && blen > 0) {
            int m = rest < blen ? rest : blen;
            memcpy(buf, ct->drained + n, (size_t)m);
            n += m;
            rest -= m;
        }
        // Moves what did not fit to the front. With 4 bytes held, dlen 1 and no buf, one byte is
        // delivered and the other three move down from index 1.
        memmove(ct->drained, ct->drained + (ct->ndrained - rest), (size_t)rest);
        ct->ndrained = rest;
        got = n;
    } else {
        unsigned long long start = zt_clock_ms();
        for (;;) {
            ssize_t n;
            if (blen > 0 && !X_noreadv) {
                struct iovec iov[2] = {{dst, (size_t)dlen}, {buf, (size_t)blen}};
                n = readv(ct->sock, iov, 2);
            } else {
                n = read(ct->sock, dst, (size_t)dlen);
            }
            if (n > 0) {
                got = (int)n;
                break;
            }
            // The peer closed the connection while data was expected; this is reported like a
            // reset.
            if (n == 0) {
                fail(ct, RPC_CANTRECV, ECONNRESET);
                return -1;
            }
            int e = errno;
            // Without a deadline or callback to look at, an interrupted blocking read simply
            // starts again. In non-blocking mode it goes through wait_step, which looks at both.
            if (e == EINTR && blocking)
                continue;
            if (e != EINTR && e != EAGAIN && e != EWOULDBLOCK && e != ENOMEM && e != EINPROGRESS) {
                fail(ct, RPC_CANTRECV, e);
                return -1;
            }
            if (e != EINTR)
                count_notready(ct, &ct->dbg.rd);
            if (blocking) {
                set_mode(ct, true);
                continue;
            }
            short rev = 0;
            int w = wait_step(ct, POLLIN | POLLPRI, &rev, start, RPC_CANTRECV);
            if (w < 0)
                return -1;
            // Urgent data alone gives read nothing to return, so it is treated as a broken
            // connection instead of being polled for again.
            if (w > 0 && (rev & POLLPRI) && !(rev & POLLIN)) {
                fail(ct, RPC_CANTRECV, ECONNRESET);
                return -1;
            }
        }
        // Traces the two buffers separately, since they need not be adjacent in memory.
        if (got <= dlen) {
            trace(ct, &ct->dbg.rd, dst, (size_t)got);
        } else {
            trace(ct, &ct->dbg.rd, dst, (size_t)dlen);
            trace(ct, &ct->dbg.rd, buf, (size_t)(got - dlen));
        }
    }
    if (cancelled(ct, nullptr))
        return -1;
    return got > 0 ? got : -1;
}

// Write routine of the record stream: sends hbuf, then data, and returns only when all of it is
// written or the call has failed. A missing or negative-length piece counts as empty.
int writetcp(void *handle, char *hbuf, int hlen, char *data, int dlen) {
    ct_state *ct = static_cast<ct_state *>(handle);
    if (ct->sock < 0) {
        fail(ct, RPC_CANTSEND, EBADF);
        return -1;
    }
    bool blocking = use_blocking(ct);
    set_mode(ct, blocking);
    struct timeval zero = {0, 0};
    if (cancelled(ct, &zero))
        return -1;
    if (hbuf == nullptr || hlen < 0)
        hlen = 0;
    if (data == nullptr || dlen < 0)
        dlen = 0;
    size_t total = (size_t)hlen + (size_t)dlen;
    if (total == 0)
        return 0;

    struct iovec iov[2] = {{hbuf, (size_t)hlen}, {data, (size_t)dlen}};
    // Skips an empty header piece, so the vector passed on starts with a piece that has bytes.
    // With hlen 0 and dlen 100, first is 1 and count is 1.
    int first = hlen > 0 ? 0 : 1;
    int count = (hlen > 0 && dlen > 0) ? 2 : 1;
    size_t done = 0;
    unsigned long long start = zt_clock_ms();
    while (done < total) {
        /* Skip what is written and cap one call. */
        struct iovec cur[2];
        int nc = vdx::rpc::iov_rest(iov + first, count, done, k_maxio, cur);
        struct msghdr mh;
        memset(&mh, 0, sizeof(mh));
        mh.msg_iov = cur;
        mh.msg_iovlen = (size_t)nc;
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that could end the process.
        ssize_t n = sendmsg(ct->sock, &mh, MSG_NOSIGNAL | (ct->more ? MSG_MORE : 0));
        if (n >= 0) {
            /* Trace the pieces written. */
            size_t left = (size_t)n;
            // A short write can end inside either piece: of a 28-byte header and 1000 bytes of
            // data, a result of 500 is traced as 28 and 472 bytes.
            for (int i = 0; i < nc && left > 0; i++) {
                size_t len = cur[i].iov_len < left ? cur[i].iov_len : left;
                trace(ct, &ct->dbg.wr, static_cast<char *>(cur[i].iov_base), len);
                left -= len;
            }
            done += (size_t)n;
            continue;
        }
        int e = errno;
        if (e == EINTR)
            continue;
        if (e != EAGAIN && e != EWOULDBLOCK && e != ENOMEM && e != EINPROGRESS) {
            fail(ct, RPC_CANTSEND, e);
            return -1;
        }
        count_notready(ct, &ct->dbg.wr);
        if (blocking) {
            set_mode(ct, true);
            continue;
        }
        short events = POLLOUT | POLLPRI;
        // Input is watched as well for a client set non-blocking, so that server pings are taken
        // in while the output is stuck.
        if (ct->nonblock)
            events |= POLLIN;
        for (;;) {
            short rev = 0;
            int w = wait_step(ct, events, &rev, start, RPC_CANTSEND);
            if (w < 0)
                return -1;
            if (w == 0)
                continue;
            if ((rev & POLLPRI) && !(rev & (POLLOUT | POLLIN))) {
                fail(ct, RPC_CANTSEND, ECONNRESET);
                return -1;
            }
            // Readable but not writable: take the pings and keep waiting. Once drain_pings says
            // stop, POLLIN must go, since the unread input would make each further poll return at
            // once.
            if ((rev & POLLIN) && !(rev & POLLOUT)) {
                if (!drain_pings(ct))
                    events &= ~POLLIN;
                continue;
            }
            // Writable, or an error or hang-up without urgent data or input: go back to sendmsg,
            // which makes progress or reports the error.
            break;
        }
    }
    if (cancelled(ct, nullptr))
        return -1;
    return (int)done;
}

/* The connection cannot be trusted to be in step any more: close it (status 4, EFBIG). */
void drop_connection(ct_state *ct) {
    // Closes the socket whatever closeit says. The -1 makes later reads and writes fail with EBADF
    // and keeps tcp_destroy from closing the descriptor a second time.
    if (ct->sock >= 0)
        close(ct->sock);
    ct->sock = -1;
    fail(ct, RPC_CANTRECV, EFBIG);
}

// Passed to x_debug_setup as the handler for an oversized fragment on a traced client.
void overflow(void *ctx, u_long fraglen) {
    dprintf(0, "pid %u frag size %lu, closing connection\n", (unsigned)getpid(), fraglen);
    drop_connection(static_cast<ct_state *>(ctx));
}

// Called by the record stream when a reply record goes over the limit set through
// xdrrec_set_recmax.
void reply_overflow(void *ctx, u_long len) {
    dprintf(0, "pid %u reply of %lu bytes or more above the limit, closing connection\n",
            (unsigned)getpid(), len);
    drop_connection(static_cast<ct_state *>(ctx));
}

/* Clears the call's deadline however the call ends. */
struct call_deadline {
    ct_state *ct;
    call_deadline(ct_state *c, const struct timeval &total) : ct(c) {
        ct->deadline = 0;
        ct->reading = 0;
        if (ct->tstate != CT_TIMEOUT_DEFAULT) {
            unsigned long long ms = rpc_tv_ms(total);
            unsigned long long now = zt_clock_ms();
            // The sum is capped below the largest value so that it cannot wrap into the past. With
            // the clock at 1000 and a total of 25000 ms the deadline is 26000.
            ct->deadline = now + (ms > ~0ULL - now - 1 ? ~0ULL - now - 1 : ms);
            if (ct->deadline == 0)
                ct->deadline = 1;
        }
    }
    ~call_deadline() { ct->deadline = 0; }
    // Not copyable: destroying a copy would clear the deadline while the call is still running.
    call_deadline(const call_deadline &) = delete;
    call_deadline &operator=(const call_deadline &) = delete;
};

// Performs one call, repeating it while rpc_judge_reply asks for that. Each attempt sends one
// record, then reads records until the transaction id matches. The deadline is set outside the
// loop, so all attempts share it.
enum clnt_stat tcp_call(CLIENT *cl, u_long proc, xdrproc_t xargs, void *argsp, xdrproc_t xres,
                        void *resp, struct timeval timeout) {
    ct_state *ct = state(cl);
    XDR *xdrs = &ct->xdrs;
    // Until CLSET_TIMEOUT is used, the time-out argument of each call sets the total, and the wait
    // step too unless a callback is installed.
    if (ct->tstate == CT_TIMEOUT_UNSET) {
        ct->total = timeout;
        if (ct->wait_cb == nullptr)
            ct->wait = timeout;
    }
    // A null result routine with a zero time-out marks a batched call: it is sent without a flush
    // and gets no reply.
    bool oneway = xres == nullptr && timeout.tv_sec == 0 && timeout.tv_usec == 0;
    int refreshes = 2;
    /* Sending, waiting, and reading records that are not the reply all count. */
    call_deadline guard(ct, ct->total);

    for (;;) {
        // The status must start as success: the checks below take any other value as the more
        // exact reason left by readtcp or writetcp.
        memset(&ct->err, 0, sizeof(ct->err));
        /* Every attempt takes a new transaction id. */
        uint32_t xid = ((uint32_t)(unsigned char)ct->hdr[0] << 24) |
                       ((uint32_t)(unsigned char)ct->hdr[1] << 16) |
                       ((uint32_t)(unsigned char)ct->hdr[2] << 8) | (unsigned char)ct->hdr[3];
        // Only the first four bytes of the stored header change, in network order: 00 00 01 00
        // becomes 00 00 00 ff. Counting down from 0 wraps to ff ff ff ff.
        xid--;
        ct->hdr[0] = (char)(xid >> 24);
        ct->hdr[1] = (char)(xid >> 16);
        ct->hdr[2] = (char)(xid >> 8);
        ct->hdr[3] = (char)xid;

        xdrs->x_op = XDR_ENCODE;
        /* A batched call leaves with the next call that is not: let the kernel gather them. */
        ct->more = oneway;
        int32_t procw = (int32_t)proc;
        if (!XDR_PUTBYTES(xdrs, ct->hdr, ct->hdrlen) || !XDR_PUTLONG(xdrs, &procw) ||
            !AUTH_MARSHALL(cl->cl_auth, xdrs) ||
            (xargs != nullptr && !xdr_call(xargs, xdrs, argsp))) {
            // The record is still ended and flushed, so that the next call starts on a record
            // boundary. The flag goes first, or the kernel might hold back this last piece.
            ct->more = 0;
            if (ct->err.re_status == RPC_SUCCESS)
                ct->err.re_status = RPC_CANTENCODEARGS;
            __zent_xdrrec_endofrecord(xdrs, TRUE);
            return ct->err.re_status;
        }
        bool_t sent = __zent_xdrrec_endofrecord(xdrs, oneway ? FALSE : TRUE);
        ct->more = 0;
        if (!sent) {
            if (ct->err.re_status == RPC_SUCCESS)
                ct->err.re_status = RPC_CANTSEND;
            return ct->err.re_status;
        }
        if (oneway)
            return RPC_SUCCESS;
        // A zero time-out with a result routine sends the call but does not wait, and reports a
        // time-out.
        if (timeout.tv_sec == 0 && timeout.tv_usec == 0) {
            ct->err.re_status = RPC_TIMEDOUT;
            return RPC_TIMEDOUT;
        }

        struct rpc_msg reply;
        xdrs->x_op = XDR_DECODE;
        for (bool first = true;; first = false) {
            // Several records can sit in the stream's buffer and be skipped without a read, so the
            // deadline is checked here as well as in readtcp.
            if (!first && past_deadline(ct))
                return RPC_TIMEDOUT;
            memset(&reply, 0, sizeof(reply));
            reply.acpted_rply.ar_verf = __zent_null_auth;
            // No result routine is given here: the results stay in the stream until
            // rpc_judge_reply has validated the verifier.
            reply.acpted_rply.ar_results.where = nullptr;
            reply.acpted_rply.ar_results.proc = nullptr;
            if (!__zent_xdrrec_skiprecord(xdrs)) {
                if (ct->err.re_status == RPC_SUCCESS)
                    fail(ct, RPC_CANTRECV, 0);
                return ct->err.re_status;
            }
            if (!__zent_xdr_replymsg(xdrs, &reply)) {
                rpc_free_reply_verf(&reply);
                if (ct->err.re_status != RPC_SUCCESS)
                    return ct->err.re_status;
                // A record that does not decode as a reply, with no transport error, is passed
                // over like a reply to another call.
                continue;
            }
            // An answer to an earlier attempt or to a call that timed out has a different id and
            // is dropped. The matching reply keeps its verifier, which rpc_judge_reply frees.
            if ((uint32_t)reply.rm_xid == xid)
                break;
            rpc_free_reply_verf(&reply);
        }

        if (rpc_judge_reply(cl, &reply, &ct->err, &ct->authfixed, &refreshes, xdrs, xres, resp))
            continue;
        return ct->err.re_status;
    }
}

void tcp_abort(CLIENT *) {}

void tcp_geterr(CLIENT *cl, struct rpc_err *errp) {
    *errp = state(cl)->err;
}

// Borrows the stream to run the result routine in its freeing direction, then restores the
// operation it had.
bool_t tcp_freeres(CLIENT *cl, xdrproc_t xres, void *resp) {
    XDR *xdrs = &state(cl)->xdrs;
    enum xdr_op op = xdrs->x_op;
    xdrs->x_op = XDR_FREE;
    bool_t r = xdr_call(xres, xdrs, resp);
    xdrs->x_op = op;
    return r;
}

void tcp_destroy(CLIENT *cl) {
    ct_state *ct = state(cl);
    x_debug_close(&ct->dbg, &ct->xdrs, 0);
    // A descriptor supplied by the caller stays open unless CLSET_FD_CLOSE was used; one closed by
    // drop_connection is already -1.
    if (ct->closeit && ct->sock >= 0) {
        if (ct->mode != 1)
            rpc_block(ct->sock);
        close(ct->sock);
    }
    XDR_DESTROY(&ct->xdrs);
    free(ct);
    free(cl);
}

bool_t sockopt_get(ct_state *ct, int opt, void *info) {
    if (info == nullptr)
        return FALSE;
    int v = 0;
    socklen_t len = sizeof(v);
    if (getsockopt(ct->sock, SOL_SOCKET, opt, &v, &len) != 0)
        return FALSE;
    *static_cast<int *>(info) = v;
    return TRUE;
}

// Reads or changes one client setting. Depending on the request, info is a pointer to a value, the
// value itself (buffer sizes, reply limit) or a flag that is true when not null.
bool_t tcp_control(CLIENT *cl, u_int request, void *info) {
    ct_state *ct = state(cl);
    switch (request) {
    case CLSET_TIMEOUT:
        // Null selects the time-out that never expires. The total still gets a number, which
        // CLGET_TIMEOUT returns and the wait step uses.
        if (info == nullptr) {
            ct->total.tv_sec = CLNT_DEFAULT_TIMEOUT;
            ct->total.tv_usec = 0;
            ct->tstate = CT_TIMEOUT_DEFAULT;
        } else {
            ct->total = *static_cast<struct timeval *>(info);
            ct->tstate = CT_TIMEOUT_SET;
        }
        // The step follows the total only while no callback is installed; a callback keeps the
        // interval it was registered with.
        if (ct->wait_cb == nullptr)
            ct->wait = ct->total;
        return TRUE;
    case CLGET_TIMEOUT:
        if (info == nullptr)
            return FALSE;
        *static_cast<struct timeval *>(info) = ct->total;
        return TRUE;
    case CLGET_SERVER_ADDR:
        if (info == nullptr)
            return FALSE;
        memcpy(info, &ct->addr, sizeof(ct->addr));
        return TRUE;
    case CLGET_FD:
        if (info == nullptr)
            return FALSE;
        *static_cast<int *>(info) = ct->sock;
        return TRUE;
    case CLSET_FD_CLOSE:
        ct->closeit = 1;
        return TRUE;
    case CLSET_FD_NCLOSE:
        ct->closeit = 0;
        return TRUE;
    case CLGET_RCVBUF:
        return sockopt_get(ct, SO_RCVBUF, info);
    case CLSET_RCVBUF:
    case CLSET_SNDBUF: {
        int v = (int)(intptr_t)info;
        return setsockopt(ct->sock, SOL_SOCKET, request == CLSET_RCVBUF ? SO_RCVBUF : SO_SNDBUF, &v,
                          sizeof(v)) == 0;
    }
    case CLGET_SNDBUF:
        return sockopt_get(ct, SO_SNDBUF, info);
    case CLSET_WAIT:
        // Null removes the callback and makes the step equal to the total again.
        if (info == nullptr) {
            ct->wait = ct->total;
            ct->wait_cb = nullptr;
            ct->wait_ctx = nullptr;
        } else {
            const struct clnt_wait *w = static_cast<const struct clnt_wait *>(info);
            ct->wait.tv_sec = w->cw_sec;
            ct->wait.tv_usec = w->cw_usec;
            ct->wait_cb = w->cw_callback;
            ct->wait_ctx = w->cw_ctx;
        }
        return TRUE;
    case CLGET_WAIT: {
        if (info == nullptr)
            return FALSE;
        struct clnt_wait *w = static_cast<struct clnt_wait *>(info);
        w->cw_sec = ct->wait.tv_sec;
        w->cw_usec = ct->wait.tv_usec;
        w->cw_callback = ct->wait_cb;
        w->cw_ctx = ct->wait_ctx;
        return TRUE;
    }
    case CLSET_NONBLOCK:
        ct->nonblock = info != nullptr;
        return TRUE;
    case CLSET_AUTHFIXED:
        ct->authfixed = info != nullptr;
        return TRUE;
    case CLSET_NODELAY: {
        int v = info != nullptr ? 1 : 0;
        return setsockopt(ct->sock, IPPROTO_TCP, TCP_NODELAY, &v, sizeof(v)) == 0;
    }
    case CLSET_MAXREPLY:
        ct->maxreply = (u_long)(uintptr_t)info;
        // The limit is enforced inside the record stream, so changing ct->maxreply alone would
        // have no effect.
        xdrrec_set_recmax(&ct->xdrs, ct->maxreply, reply_overflow, ct);
        return TRUE;
    case CLGET_MAXREPLY:
        if (info == nullptr)
            return FALSE;
        *static_cast<u_long *>(info) = ct->maxreply;
        return TRUE;
    case CLSET_DEBUG:
        if (info != nullptr)
            return x_debug_setup(&ct->dbg, &ct->xdrs, ct->sock, static_cast<const char *>(info),
                                 overflow, ct) != 0;
        x_debug_close(&ct->dbg, &ct->xdrs, 1);
        return TRUE;
    default:
        return FALSE;
    }
}

const struct clnt_ops k_tcp_ops = {tcp_call,    tcp_abort,   tcp_geterr,
                                   tcp_freeres, tcp_destroy, tcp_control};

void read_settings() {
    if (g_settings_read)
        return;
    g_settings_read = true;
    (void)rpc_area(); /* reads the tracing switches */
    const char *m = ztgetenv("VDX_RPC_MAXREPLY");
    if (m != nullptr && *m != '\0') {
        char *end = nullptr;
        // strtoull reports overflow through errno, which must therefore be cleared first. The
        // whole text must be a number: "1048576" is taken, while "10k" stops at the k and leaves
        // the default.
        errno = 0;
        unsigned long long n = strtoull(m, &end, 10);
        if (errno == 0 && end != m && *end == '\0' && n <= ULONG_MAX)
            g_maxreply = (u_long)n;
    }
    const char *v = ztgetenv("VDX_BLOCKING_RPC");
    if (v == nullptr)
        return;
    // The words match in either case; an unknown one leaves the mode as it is.
    if (strcasecmp(v, "TRUE") == 0)
        g_blocking = k_mode_true;
    else if (strcasecmp(v, "FALSE") == 0)
        g_blocking = k_mode_false;
    else if (strcasecmp(v, "MUST") == 0)
        g_blocking = k_mode_must;
}

/* A new connected socket bound from the connection range, or -1 with the creation error set. */
int connect_new(struct sockaddr_in *raddr) {
    // Allows two attempts per port of the connection range, and at least two: 100 ports give 200
    // attempts.
    int tries = 2 * rpcport_get_range_total(RPCPORT_CONNECTION);
    if (tries < 2)
        tries = 2;
    for (int attempt = 0;; attempt++) {
        int sock = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (sock < 0) {
            rpc_set_createerr(RPC_SYSTEMERROR, errno);
            return -1;
        }
        // A failed bind does not end the attempt: connect then lets the kernel choose the local
        // port.
        if (__zent_bindresvport(sock, nullptr, RPCPORT_CONNECTION) != 0 && errno == EADDRNOTAVAIL)
            rpc_print_nobind();
        int r;
        do {
            r = connect(sock, reinterpret_cast<struct sockaddr *>(raddr), sizeof(*raddr));
        } while (r != 0 && errno == EINTR);
        if (r == 0) {
            // A client whose time-out never expires has no deadline to end a read; keep-alive
            // probes let the kernel notice a peer that has vanished.
            int on = 1;
            setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
            return sock;
        }
        // Saved before close, which may change errno. An address in use is worth another attempt
        // with a new socket; other errors end the search.
        int e = errno;
        close(sock);
        if (e != EADDRINUSE || attempt + 1 >= tries) {
            rpc_set_createerr(RPC_SYSTEMERROR, e);
            return -1;
        }
    }
}

} // namespace

ct_state *clnt_tcp_state(CLIENT *cl) {
    return state(cl);
}

void clnt_tcp_set_blocking_mode(int mode) {
    // Keeps a later client creation from replacing the mode with the environment's. Called before
    // the first creation, it also leaves the reply ceiling at its built-in value.
    g_settings_read = true;
    g_blocking = mode;
}

// Creates a client on a new connection, or on *sockp when that is not negative. A zero port is
// looked up through the port mapper and written back to raddr; a new socket is written back to
// sockp. Returns null on failure.
CLIENT *__zent_clnttcp_create(struct sockaddr_in *raddr, u_long prog, u_long vers, int *sockp,
                              u_int sendsz, u_int recvsz) {
    read_settings();
    CLIENT *cl = static_cast<CLIENT *>(calloc(1, sizeof(CLIENT)));
    ct_state *ct = static_cast<ct_state *>(calloc(1, sizeof(ct_state)));
    if (cl == nullptr || ct == nullptr || raddr == nullptr) {
        free(cl);
        free(ct);
        rpc_set_createerr(RPC_SYSTEMERROR, raddr == nullptr ? EINVAL : ENOMEM);
        return nullptr;
    }
    if (raddr->sin_port == 0) {
        u_short port = __zent_pmap_getport(raddr, prog, vers, IPPROTO_TCP);
        if (port == 0) {
            free(cl);
            free(ct);
            return nullptr;
        }
        raddr->sin_port = htons(port);
    }
    int sock = sockp != nullptr ? *sockp : -1;
    if (sock < 0) {
        sock = connect_new(raddr);
        if (sock < 0) {
            free(cl);
            free(ct);
            return nullptr;
        }
        if (sockp != nullptr)
            *sockp = sock;
        // A new socket starts out blocking and belongs to the client. The mode of a caller's
        // socket is unknown, and the caller remains responsible for closing it.
        ct->mode = 1;
        ct->closeit = 1;
    } else {
        ct->mode = -1;
        ct->closeit = 0;
    }
    ct->sock = sock;
    ct->addr = *raddr;
    ct->tstate = CT_TIMEOUT_UNSET;
    ct->total.tv_sec = -1;
    ct->total.tv_usec = -1;

    /* The call header, encoded once. */
    struct rpc_msg msg;
    memset(&msg, 0, sizeof(msg));
    msg.rm_xid = rpc_new_xid();
    msg.rm_call.cb_prog = prog;
    msg.rm_call.cb_vers = vers;
    XDR hx;
    // Encoded into memory and kept, so tcp_call only has to change the id and append the procedure
    // number, credentials and arguments.
    __zent_xdrmem_create(&hx, ct->hdr, sizeof(ct->hdr), XDR_ENCODE);
    bool ok = __zent_xdr_callhdr(&hx, &msg);
    ct->hdrlen = XDR_GETPOS(&hx);
    XDR_DESTROY(&hx);

    x_debug_init(&ct->dbg);
    if (!ok || !xdrrecw2_create(&ct->xdrs, sendsz, recvsz, ct, readtcp, writetcp)) {
        // Only a socket opened here is closed; the caller's own is left alone.
        if (ct->closeit)
            close(sock);
        free(cl);
        free(ct);
        rpc_set_createerr(RPC_SYSTEMERROR, ENOMEM);
        return nullptr;
    }
    ct->maxreply = g_maxreply;
    xdrrec_set_recmax(&ct->xdrs, ct->maxreply, reply_overflow, ct);
    cl->cl_ops = &k_tcp_ops;
    cl->cl_private = ct;
    cl->cl_auth = __zent_authnone_create();
    return cl;
}
