/* The embedded port mapper (RFC 1833 version 2) over the server transports. */
#include "rpc/pmap_svc.h"

#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/pmap.h"
#include "rpc/svc.h"
#include "rpc/svc_int.h"
#include "util/print.h"

namespace {

// Answers port mapper calls from a linked list of registrations hung on the calling thread's RPC
// area. start_zentmapper comes first: it binds a UDP and a TCP socket, enters the mapper itself in
// the list and registers pmap_svc_dispatch. The dispatcher then decodes each call, reads or edits
// the list and replies, and cleanup_mappers frees the list through a hook. regs_of returns a
// reference to the list head, so callers can relink the list through it.
pmap_reg *&regs_of(rpc_t *a) {
    return reinterpret_cast<pmap_reg *&>(a->pmap_regs);
}

// A null progname silences the mapper's error messages.
void say(const char *progname, const char *what) {
    if (progname == nullptr)
        return;
    // snprintf may change errno, so the value left by the failed call is put back before ztperror
    // runs.
    int e = errno;
    char msg[512];
    snprintf(msg, sizeof(msg), "%s %s", progname, what);
    errno = e;
    ztperror(msg);
}

// Returns false only when allocation fails, with the list unchanged. Duplicates are not looked for
// here; PMAPPROC_SET does that before calling. The position matters, because find falls back to
// the last entry that matches.
bool add_reg(rpc_t *a, u_int prog, u_int vers, u_int prot, u_int port, bool front) {
    auto *r = static_cast<pmap_reg *>(calloc(1, sizeof(pmap_reg)));
    if (r == nullptr)
        return false;
    r->pr_prog = prog;
    r->pr_vers = vers;
    r->pr_prot = prot;
    r->pr_port = port;
    pmap_reg *&head = regs_of(a);
    if (front || head == nullptr) {
        r->pr_next = head;
        head = r;
        return true;
    }
    pmap_reg *p = head;
    while (p->pr_next != nullptr)
        p = p->pr_next;
    p->pr_next = r;
    return true;
}

/* GETPORT's rule: the exact version, else the last of the program and protocol. */
pmap_reg *find(rpc_t *a, u_long prog, u_long vers, u_long prot) {
    // With versions 1 and 3 registered in that order for one protocol, asking for 1 returns 1 at
    // once, while asking for 2 runs to the end and returns 3.
    pmap_reg *other = nullptr;
    for (pmap_reg *r = regs_of(a); r != nullptr; r = r->pr_next) {
        if (r->pr_prog != prog || r->pr_prot != prot)
            continue;
        if (r->pr_vers == vers)
            return r;
        other = r;
    }
    return other;
}

// The XDR filter reads a bool_t through a pointer, so the C++ bool is first turned into one.
void reply_bool(SVCXPRT *x, bool v) {
    bool_t b = v ? TRUE : FALSE;
    __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_bool, &b);
}

} // namespace

// Arguments are decoded before the list is touched, so a call that fails to decode gets an error
// reply and changes nothing.
void pmap_svc_dispatch(struct svc_req *rq, SVCXPRT *x) {
    rpc_t *a = get_rpc_svc_t_varp();
    struct pmap m;
    memset(&m, 0, sizeof(m));
    switch (rq->rq_proc) {
    case PMAPPROC_NULL:
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_void, nullptr)) {
            __zent_svcerr_decode(x);
            return;
        }
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_void, nullptr);
        return;
    case PMAPPROC_SET: {
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_pmap, &m)) {
            __zent_svcerr_decode(x);
            return;
        }
        pmap_reg *same = nullptr;
        for (pmap_reg *r = regs_of(a); r != nullptr; r = r->pr_next)
            if (r->pr_prog == m.pm_prog && r->pr_vers == m.pm_vers && r->pr_prot == m.pm_prot)
                same = r;
        if (same != nullptr) {
            // Setting an existing entry again succeeds only for the same port, and adds nothing.
            // If the entry has port 2049, a call with 2049 answers true; one with 2050 answers
            // false and the entry keeps 2049.
            reply_bool(x, same->pr_port == m.pm_port);
            return;
        }
        reply_bool(x, add_reg(a, (u_int)m.pm_prog, (u_int)m.pm_vers, (u_int)m.pm_prot,
                              (u_int)m.pm_port, false));
        return;
    }
    case PMAPPROC_UNSET: {
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_pmap, &m)) {
            __zent_svcerr_decode(x);
            return;
        }
        bool any = false;
        // pp addresses the link that leads to the current entry, so removing the head needs no
        // special case. After a removal pp stays put, since that link already leads to the next
        // entry.
        pmap_reg **pp = &regs_of(a);
        while (*pp != nullptr) {
            pmap_reg *r = *pp;
            // The protocol is not compared, so one call removes both the UDP and the TCP entry of
            // a version.
            if (r->pr_prog == m.pm_prog && r->pr_vers == m.pm_vers) {
                *pp = r->pr_next;
                free(r);
                any = true;
            } else {
                pp = &r->pr_next;
            }
        }
        reply_bool(x, any);
        return;
    }
    case PMAPPROC_GETPORT: {
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_pmap, &m)) {
            __zent_svcerr_decode(x);
            return;
        }
        pmap_reg *r = find(a, m.pm_prog, m.pm_vers, m.pm_prot);
        // Port 0 tells the caller that the program is not registered.
        u_int port = r != nullptr ? r->pr_port : 0;
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_u_int, &port);
        return;
    }
    case PMAPPROC_DUMP: {
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_void, nullptr)) {
            __zent_svcerr_decode(x);
            return;
        }
        /* The list as the wire filter sees it. */
        size_t n = 0;
        for (pmap_reg *r = regs_of(a); r != nullptr; r = r->pr_next)
            n++;
        // One block holds the whole list, chained from item to item, so a single free releases it.
        // With no registrations, items stays null and an empty list is sent.
        struct pmaplist *items =
            n > 0 ? static_cast<struct pmaplist *>(calloc(n, sizeof(struct pmaplist))) : nullptr;
        if (n > 0 && items == nullptr) {
            __zent_svcerr_systemerr(x);
            return;
        }
        size_t i = 0;
        for (pmap_reg *r = regs_of(a); r != nullptr; r = r->pr_next, i++) {
            items[i].pml_map.pm_prog = r->pr_prog;
            items[i].pml_map.pm_vers = r->pr_vers;
            items[i].pml_map.pm_prot = r->pr_prot;
            items[i].pml_map.pm_port = r->pr_port;
            items[i].pml_next = i + 1 < n ? &items[i + 1] : nullptr;
        }
        // The filter takes the address of a list pointer and may move it, so a separate head is
        // passed and items still holds the block's start for free.
        struct pmaplist *head = items;
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_pmaplist, &head);
        free(items);
        return;
    }
    case PMAPPROC_CALLIT: {
        struct rmtcallargs ca;
        memset(&ca, 0, sizeof(ca));
        /* The arguments themselves are never decoded. */
        if (!svc_getargs(x, (xdrproc_t)__zent_xdr_rmtcall_args, &ca)) {
            __zent_svcerr_decode(x);
            return;
        }
        pmap_reg *r = find(a, ca.prog, ca.vers, IPPROTO_UDP);
        // An unregistered program gets no reply at all, so a broadcasting client hears only from
        // hosts that have it.
        if (r == nullptr)
            return;
        // Procedure 0 is answered right here with the program's port and a zeroed result, without
        // calling the program. Other procedures get a system error.
        if (ca.proc != 0) {
            __zent_svcerr_systemerr(x);
            return;
        }
        u_long port = r->pr_port;
        struct rmtcallres res;
        memset(&res, 0, sizeof(res));
        res.port_ptr = &port;
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_rmtcallres, &res);
        return;
    }
    default:
        __zent_svcerr_noproc(x);
    }
}

namespace {

// Returns a socket bound on all local addresses, or -1 with nothing left open.
int bound_socket(int type, int port, const char *progname) {
    int s = socket(AF_INET, type, 0);
    if (s < 0) {
        say(progname, "cannot create socket");
        return -1;
    }
    int on = 1;
    // Lets a restarted mapper bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((u_short)port);
    if (bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) != 0) {
        say(progname, "cannot bind");
        close(s);
        return -1;
    }
    return s;
}

} // namespace

void cleanup_mappers(rpc_t *area) {
    if (area == nullptr)
        return;
    pmap_reg *r = regs_of(area);
    while (r != nullptr) {
        // The link must be read before its entry is freed.
        pmap_reg *n = r->pr_next;
        free(r);
        r = n;
    }
    area->pmap_regs = nullptr;
}

bool_t start_zentmapper(int port, int, int, const char *progname) {
    rpc_t *a = get_rpc_svc_t_varp();
    if (a == nullptr)
        return FALSE;
    // Set before the first registration is added, so the list has its cleanup function from the
    // start.
    svc_pmap_cleanup_hook = cleanup_mappers;

    int us = bound_socket(SOCK_DGRAM, port, progname);
    if (us < 0)
        return FALSE;
    SVCXPRT *ux = __zent_svcudp_create(us);
    if (ux == nullptr) {
        say(progname, "couldn't do udp_create");
        close(us);
        return FALSE;
    }
    if (!add_reg(a, PMAPPROG, PMAPVERS, IPPROTO_UDP, ux->xp_port, true))
        return FALSE;

    int ts = bound_socket(SOCK_STREAM, port, progname);
    if (ts < 0)
        return FALSE;
    SVCXPRT *tx = __zent_svctcp_create(ts, 400, 400);
    if (tx == nullptr) {
        say(progname, "couldn't do tcp_create");
        close(ts);
        return FALSE;
    }
    // Both entries go to the front, so the list begins with TCP, then UDP.
    if (!add_reg(a, PMAPPROG, PMAPVERS, IPPROTO_TCP, tx->xp_port, true))
        return FALSE;
    return __zent_svc_register(tx, PMAPPROG, PMAPVERS, pmap_svc_dispatch, 0);
}
