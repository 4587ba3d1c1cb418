/* The server side: per-thread transports and services, the dispatcher and the standard replies. */
#include "rpc/svc.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "rpc/pmap.h"
#include "rpc/svc_auth.h"
#include "rpc/svc_int.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

namespace {

/* The area being destroyed: transports destroyed with it must not look the area up again. */
thread_local rpc_t *t_cleaning = nullptr;

// The fd_set-like bit words and the xports table are both indexed by descriptor, so this range
// check has to come before set_bit, clr_bit or any use of xports[fd]; none of those checks its
// index.
inline bool fd_ok(int fd) {
    return fd >= 0 && fd < RPC_FD_SETSIZE;
}

// The descriptor picks a word and a bit in it: with 64-bit longs, descriptor 70 is bit 6 of word
// 1. 1UL is needed because a plain int could not be shifted that far.
inline void set_bit(rpc_fdset_t *s, int fd) {
    s->fds_bits[fd / (8 * sizeof(unsigned long))] |= 1UL << (fd % (8 * sizeof(unsigned long)));
}
inline void clr_bit(rpc_fdset_t *s, int fd) {
    s->fds_bits[fd / (8 * sizeof(unsigned long))] &= ~(1UL << (fd % (8 * sizeof(unsigned long))));
}

/* Releases what the thread's server side holds: run by the RPC area's destructor. */
void svc_area_cleanup(rpc_t *area) {
    t_cleaning = area;
    for (int fd = 0; fd < RPC_FD_SETSIZE; fd++) {
        SVCXPRT *x = area->xports[fd];
        if (x == nullptr)
            continue;
        // The context is taken off the transport before SVC_DESTROY, since x may no longer be
        // readable afterwards, and is freed only once the transport's destroy callbacks have run.
        void *ctx = x->xp_handler_ctx;
        x->xp_handler_ctx = nullptr;
        SVC_DESTROY(x);
        // The slot is cleared here too, whether or not the destroy operation unregistered the
        // transport.
        area->xports[fd] = nullptr;
        free(ctx);
    }
    auto *s = static_cast<svc_callout *>(area->svc_head);
    while (s != nullptr) {
        svc_callout *n = s->sc_next;
        free(s);
        s = n;
    }
    area->svc_head = nullptr;
    if (svc_pmap_cleanup_hook != nullptr)
        svc_pmap_cleanup_hook(area);
    t_cleaning = nullptr;
}

// Fetches the thread's area and installs the cleanup on it. Both registration functions come
// through here, so an area that was given transports or services also gets svc_area_cleanup;
// setting it again is harmless.
rpc_t *area_for_svc() {
    rpc_t *a = get_rpc_svc_t_varp();
    if (a != nullptr)
        a->svc_cleanup = svc_area_cleanup;
    return a;
}

// Cached result of svc_time, shared by the whole process. It stays the same until svc_time_reset
// marks it stale, which the dispatcher does at the start of each call.
time_t g_svc_time = 0;
bool g_svc_time_valid = false;
time_t g_wall_base = 0;
bool g_wall_base_set = false;

bool reply_msg(SVCXPRT *xprt, struct rpc_msg *m) {
    m->rm_direction = REPLY;
    return SVC_REPLY(xprt, m);
}

// Builds an accepted reply that carries no results. Zeroing the message first matters because only
// a few fields are set; low and high are copied for PROG_MISMATCH alone. The verifier is whatever
// authentication left in the transport.
void accepted(SVCXPRT *xprt, enum accept_stat st, u_long low = 0, u_long high = 0) {
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_verf = xprt->xp_verf;
    m.acpted_rply.ar_stat = st;
    if (st == PROG_MISMATCH) {
        m.acpted_rply.ar_vers.low = low;
        m.acpted_rply.ar_vers.high = high;
    }
    reply_msg(xprt, &m);
}

// Handles one request: receive, authenticate, find the dispatch function by program and version,
// and call it or send the matching error. A failed receive ends it silently, with no reply.
void default_handling(SVCXPRT *xprt, rpc_t *area) {
    struct rpc_msg msg;
    memset(&msg, 0, sizeof(msg));
    svc_conn_bufs *bufs = svc_bufs(xprt);
    // The credential and verifier are decoded into the transport's own buffers, so both bases must
    // be set before SVC_RECV.
    msg.rm_call.cb_cred.oa_base = bufs->cred;
    msg.rm_call.cb_verf.oa_base = bufs->verf;
    if (!SVC_RECV(xprt, &msg))
        return;
    struct svc_req r;
    r.rq_prog = (u_int)msg.rm_call.cb_prog;
    r.rq_vers = (u_int)msg.rm_call.cb_vers;
    r.rq_proc = (u_int)msg.rm_call.cb_proc;
    r.rq_cred = msg.rm_call.cb_cred;
    // Starts as the transport's buffer, but authentication may put a larger heap block in its
    // place; the comparison at the end of this function relies on that.
    r.rq_clntcred = bufs->clntcred;
    r.rq_xprt = xprt;
    enum auth_stat why = __zent_authenticate(&r, &msg);
    if (why != AUTH_OK) {
        __zent_svcerr_auth(xprt, why);
    } else {
        bool prog_found = false;
        // Extreme starting values let the first entry of the program set both bounds. With
        // versions 2 and 4 registered, a request for version 3 is answered with low 2 and high 4.
        u_long low = ~0UL, high = 0;
        svc_dispatch_t fn = nullptr;
        for (auto *s = static_cast<svc_callout *>(area->svc_head); s != nullptr; s = s->sc_next) {
            if (s->sc_prog != r.rq_prog)
                continue;
            if (s->sc_vers == r.rq_vers) {
                fn = s->sc_dispatch;
                break;
            }
            prog_found = true;
            if (s->sc_vers < low)
                low = s->sc_vers;
            if (s->sc_vers > high)
                high = s->sc_vers;
        }
        if (fn != nullptr)
            fn(&r, xprt);
        else if (prog_found)
            __zent_svcerr_progvers(xprt, low, high);
        else
            __zent_svcerr_noprog(xprt);
    }
    // Only a block that replaced the transport's buffer is freed; the buffer itself belongs to the
    // transport and serves the next request.
    if (r.rq_clntcred != bufs->clntcred)
        free(r.rq_clntcred);
}

} // namespace

void (*svc_pmap_cleanup_hook)(rpc_t *area) = nullptr;

rpc_t *get_rpc_svc_t_varp(void) {
    return __get_svc_fdset();
}

// Enters the transport in the slot of its socket, replacing whatever was there, and raises
// svc_maxfd so that the dispatcher's scan reaches it.
void __zent_xprt_register(SVCXPRT *xprt) {
    if (xprt == nullptr || !fd_ok(xprt->xp_sock))
        return;
    rpc_t *a = area_for_svc();
    if (a == nullptr)
        return;
    a->xports[xprt->xp_sock] = xprt;
    set_bit(&a->svc_fdset, xprt->xp_sock);
    if (xprt->xp_sock > a->svc_maxfd)
        a->svc_maxfd = xprt->xp_sock;
}

void __zent_xprt_unregister(SVCXPRT *xprt) {
    if (xprt == nullptr || !fd_ok(xprt->xp_sock))
        return;
    // During area cleanup the area comes from t_cleaning. A slot that holds a different transport
    // is left alone, so a late unregister cannot remove the transport that now uses the same
    // descriptor.
    rpc_t *a = t_cleaning != nullptr ? t_cleaning : get_rpc_svc_t_varp();
    if (a == nullptr || a->xports[xprt->xp_sock] != xprt)
        return;
    a->xports[xprt->xp_sock] = nullptr;
    clr_bit(&a->svc_fdset, xprt->xp_sock);
    // Only removal of the highest descriptor changes the maximum. With 3, 5 and 9 registered,
    // removing 9 searches down from 8 and stops at 5; with nothing left the result is 0.
    if (xprt->xp_sock == a->svc_maxfd) {
        int m = a->svc_maxfd - 1;
        while (m > 0 && a->xports[m] == nullptr)
            m--;
        a->svc_maxfd = m > 0 ? m : 0;
    }
}

// Returns a registered transport with the given operation table, in rotation. The search starts
// after the last one returned and covers the whole table: from 5 it tries 6 upwards, wraps to 0
// and tries 5 last, so a sole match is found again.
SVCXPRT *choosearbitrary(const struct xp_ops *ops) {
    rpc_t *a = get_rpc_svc_t_varp();
    if (a == nullptr)
        return nullptr;
    int start = a->svc_lastxprt;
    if (start < 0 || start >= RPC_FD_SETSIZE)
        start = 0;
    for (int i = 1; i <= RPC_FD_SETSIZE; i++) {
        int fd = (start + i) % RPC_FD_SETSIZE;
        SVCXPRT *x = a->xports[fd];
        if (x != nullptr && x->xp_ops == ops) {
            a->svc_lastxprt = fd;
            return x;
        }
    }
    return nullptr;
}

// Registering the same program, version and function again succeeds and still reaches the port
// mapper step; a different function for the pair is refused. Protocol 0 or a null transport skips
// the port mapper. When that step fails, the local entry stays in the list.
bool_t __zent_svc_register(SVCXPRT *xprt, u_long prog, u_long vers, svc_dispatch_t dispatch,
                           int protocol) {
    rpc_t *a = area_for_svc();
    if (a == nullptr)
        return FALSE;
    svc_callout *found = nullptr;
    for (auto *s = static_cast<svc_callout *>(a->svc_head); s != nullptr; s = s->sc_next)
        if (s->sc_prog == prog && s->sc_vers == vers)
            found = s;
    if (found != nullptr) {
        if (found->sc_dispatch != dispatch)
            return FALSE;
    } else {
        auto *s = static_cast<svc_callout *>(malloc(sizeof(svc_callout)));
        if (s == nullptr) {
            errno = ENOMEM;
            ztperror(getMyname() != nullptr ? getMyname() : "svc_register");
            return FALSE;
        }
        s->sc_prog = prog;
        s->sc_vers = vers;
        s->sc_dispatch = dispatch;
        s->sc_next = static_cast<svc_callout *>(a->svc_head);
        a->svc_head = s;
    }
    if (protocol != 0 && xprt != nullptr)
        return __zent_pmap_set(prog, vers, protocol, xprt->xp_port);
    return TRUE;
}

void __zent_svc_unregister(u_long prog, u_long vers) {
    rpc_t *a = get_rpc_svc_t_varp();
    if (a == nullptr)
        return;
    // Walking the address of each link lets the head and a middle entry be unlinked the same way.
    auto **pp = reinterpret_cast<svc_callout **>(&a->svc_head);
    while (*pp != nullptr) {
        svc_callout *s = *pp;
        if (s->sc_prog == prog && s->sc_vers == vers) {
            *pp = s->sc_next;
            free(s);
            __zent_pmap_unset(prog, vers);
            return;
        }
        pp = &s->sc_next;
    }
}

// The reply holds only a pointer to the result and its coding routine, so resp must stay valid
// until this returns. The return value is that of the transport's reply operation.
bool_t __zent_svc_sendreply(SVCXPRT *xprt, xdrproc_t xres, void *resp) {
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_verf = xprt->xp_verf;
    m.acpted_rply.ar_stat = SUCCESS;
    m.acpted_rply.ar_results.where = resp;
    m.acpted_rply.ar_results.proc = xres;
    return reply_msg(xprt, &m);
}

void __zent_svcerr_noproc(SVCXPRT *xprt) {
    accepted(xprt, PROC_UNAVAIL);
}
void __zent_svcerr_decode(SVCXPRT *xprt) {
    accepted(xprt, GARBAGE_ARGS);
}
void __zent_svcerr_systemerr(SVCXPRT *xprt) {
    accepted(xprt, SYSTEM_ERR);
}
void __zent_svcerr_noprog(SVCXPRT *xprt) {
    accepted(xprt, PROG_UNAVAIL);
}
void __zent_svcerr_progvers(SVCXPRT *xprt, u_long low, u_long high) {
    accepted(xprt, PROG_MISMATCH, low, high);
}

// A denied reply has its own arm in the message and carries no verifier, unlike the accepted ones.
void __zent_svcerr_auth(SVCXPRT *xprt, enum auth_stat why) {
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = AUTH_ERROR;
    m.rjcted_rply.rj_why = why;
    reply_msg(xprt, &m);
}

void __zent_svcerr_weakauth(SVCXPRT *xprt) {
    __zent_svcerr_auth(xprt, AUTH_TOOWEAK);
}

// Serves the descriptors set in readfds and consumes the set: the caller's bits are cleared as it
// goes. Bits above svc_maxfd are left as they were.
void svc_getreqset_varped(fd_set *readfds, rpc_t *area) {
    if (readfds == nullptr || area == nullptr)
        return;
    svc_time_reset();
    bool again = true;
    while (again) {
        again = false;
        for (int fd = 0; fd <= area->svc_maxfd && fd < RPC_FD_SETSIZE; fd++) {
            if (!FD_ISSET(fd, readfds))
                continue;
            // The bit is cleared before handling and set again only while the transport reports
            // more requests. With two requests buffered on one descriptor, the first pass serves
            // one, the second pass the other, and the loop then ends.
            FD_CLR(fd, readfds);
            SVCXPRT *x = area->xports[fd];
            if (x == nullptr)
                continue;
            if (x->xp_handler != nullptr)
                x->xp_handler(x);
            else
                default_handling(x, area);
            /* The handler may have destroyed it. */
            if (area->xports[fd] != x)
                continue;
            switch (SVC_STAT(x)) {
            case XPRT_MOREREQS:
                FD_SET(fd, readfds);
                again = true;
                break;
            case XPRT_DIED:
                SVC_DESTROY(x);
                break;
            default:
                break;
            }
        }
    }
}

void __zent_svc_getreqset(fd_set *readfds) {
    svc_getreqset_varped(readfds, get_rpc_svc_t_varp());
}

// The mask form covers descriptors 0 to 31 only: 0x28 selects 3 and 5. The unsigned copy keeps the
// test of bit 31 well defined.
void __zent_svc_getreq(int rdfds) {
    fd_set s;
    FD_ZERO(&s);
    const unsigned bits = static_cast<unsigned>(rdfds);
    for (int i = 0; i < 32; i++)
        if (bits & (1u << i))
            FD_SET(i, &s);
    __zent_svc_getreqset(&s);
}

void svc_invalidate(SVCXPRT *xprt) {
    if (xprt != nullptr)
        SVC_DESTROY(xprt);
}

// Destroys the calling thread's registered transports except xprt; a null xprt spares none.
void svc_invalidate_others(SVCXPRT *xprt) {
    rpc_t *a = get_rpc_svc_t_varp();
    if (a == nullptr)
        return;
    for (int fd = 0; fd < RPC_FD_SETSIZE; fd++) {
        SVCXPRT *x = a->xports[fd];
        if (x != nullptr && x != xprt)
            SVC_DESTROY(x);
    }
}

void svc_set_destroy_callback(SVCXPRT *xprt, svc_xprt_fn_t callback) {
    if (xprt != nullptr)
        xprt->xp_destroy_cb = callback;
}

// Caches one data area per transport, keyed by its initialiser. Asking with another initialiser
// replaces the cached pointer, and without a request or transport the area is looked up on each
// call.
void *rqstp_to_varp(struct svc_req *rqstp, varp_init_t init) {
    if (rqstp == nullptr || rqstp->rq_xprt == nullptr)
        return T_GetDataAreaPtr(init);
    SVCXPRT *x = rqstp->rq_xprt;
    if (x->xp_varp == nullptr || x->xp_varp_init != init) {
        x->xp_varp = T_GetDataAreaPtr(init);
        x->xp_varp_init = init;
    }
    return x->xp_varp;
}

time_t svc_time(void) {
    if (!g_svc_time_valid) {
        /* Wall-clock seconds that advance with the library's clock. */
        unsigned long long now = zt_clock_ms() / 1000;
        // The offset between wall clock and library clock is taken once, so later changes of the
        // system time have no effect. If the wall clock reads 1000005 when the library clock is at
        // 5 seconds, the base is 1000000, and at 65 seconds the result is 1000065.
        if (!g_wall_base_set) {
            g_wall_base = time(nullptr) - (time_t)now;
            g_wall_base_set = true;
        }
        g_svc_time = g_wall_base + (time_t)now;
        g_svc_time_valid = true;
    }
    return g_svc_time;
}

void svc_time_reset(void) {
    g_svc_time_valid = false;
}

bool_t notsupported_control(void) {
    return FALSE;
}
int svc_dummy1(void) {
    return 0;
}
int svc_dummy2(void) {
    return 0;
}

bool_t __zent_xdr_fd(XDR *xdrs, int *fdp) {
    return __zent_xdr_int(xdrs, fdp);
}

// Codes 8 zero bytes, two descriptors and four words, 32 bytes in all. Decoding discards the first
// 8, so xi_netid and xi_spare are not touched.
bool_t __zent_xdr_svcinfo(XDR *xdrs, struct svc_xprtinfo *info) {
    /* The leading words are memory images a peer cannot use: zeros go out. */
    char head[8] = {0};
    if (!__zent_xdr_opaque(xdrs, head, sizeof(head)))
        return FALSE;
    if (!__zent_xdr_fd(xdrs, &info->xi_fd) || !__zent_xdr_fd(xdrs, &info->xi_fd2))
        return FALSE;
    for (u_int &w : info->xi_w)
        if (!__zent_xdr_u_int(xdrs, &w))
            return FALSE;
    return TRUE;
}
