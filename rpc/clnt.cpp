/* The per-thread RPC area, creation errors and client creation by host and transport name. */
#include "rpc/clnt.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rpc/clnt_int.h"
#include "rpc/rpcport.h"
#include "rpc/xdr_stream.h"
#include "util/env.h"
#include "util/catalog.h"
#include "rpc/clnt_host.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

// Provides each thread with its RPC area and turns a host and transport name into a connected
// client. clnt_buf_create picks the transport, create_one resolves the host and sets the time-out,
// and clntgen_create hands the address to the TCP client, which serves every accepted transport
// name. Failures found along the way are left in the thread's area, where __get_rpc_createerr
// finds them. The small helpers between convert times, switch descriptor modes and route polling
// through a replaceable hook. This pointer holds the area created last, by whichever thread that
// was.
rpc_t *Global_rpc_t_varp = nullptr;

void *rpc_t_init(void (**cleanup)(void *)) {
    void *area;
    // Waits two seconds and tries again until memory is available, so callers of rpc_area need not
    // handle a failed allocation here.
    while ((area = calloc(1, sizeof(rpc_t))) == nullptr)
        zt_sleep_ms(2000);
    *cleanup = rpc_t_cleanup;
    x_debug_init_vars();
    Global_rpc_t_varp = static_cast<rpc_t *>(area);
    return area;
}

void rpc_t_cleanup(void *p) {
    rpc_t *area = static_cast<rpc_t *>(p);
    if (area == nullptr)
        return;
    // The server side's hook needs the transports and services still in the area, so it runs
    // before anything is released.
    if (area->svc_cleanup != nullptr)
        area->svc_cleanup(area);
    rpcport_free_sets(area);
    // Another thread may have created its area since; its pointer must then stay.
    if (Global_rpc_t_varp == area)
        Global_rpc_t_varp = nullptr;
    free(area);
}

rpc_t *rpc_area(void) {
    return static_cast<rpc_t *>(T_GetDataAreaPtr(rpc_t_init));
}

rpc_t *__get_svc_fdset(void) {
    return rpc_area();
}

struct rpc_createerr *__get_rpc_createerr(void) {
    return &rpc_area()->createerr;
}

int __zent_rpc_dtablesize(void) {
    static int size = 0;
    if (size == 0) {
        long n = sysconf(_SC_OPEN_MAX);
        // sysconf gives -1 on error or when there is no limit. The cap matches the arrays indexed
        // by descriptor: a limit of 65536 becomes 1024, one of 256 stays. The result is cached, so
        // a later change of the limit goes unnoticed.
        size = (n <= 0 || n > RPC_FD_SETSIZE) ? RPC_FD_SETSIZE : (int)n;
    }
    return size;
}

bool_t rpc_nonblock(int fd) {
    // The current flags are read first so that only O_NONBLOCK changes and the others survive.
    int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) >= 0;
}

bool_t rpc_block(int fd) {
    int fl = fcntl(fd, F_GETFL, 0);
    return fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) >= 0;
}

int rpc_close(int fd) {
    return close(fd);
}

/* Helpers shared by the clients. */

namespace {
rpc_poll_fn g_poll = nullptr;
}

// The hook applies to the whole process, not to one thread; null brings back the system's poll.
void rpc_set_poll_hook(rpc_poll_fn fn) {
    g_poll = fn;
}

int rpc_poll(struct pollfd *fds, nfds_t nfds, int timeout_ms) {
    if (g_poll != nullptr)
        return g_poll(fds, nfds, timeout_ms);
    return poll(fds, nfds, timeout_ms);
}

uint32_t rpc_new_xid(void) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    return (uint32_t)getpid() ^ (uint32_t)now.tv_sec ^ (uint32_t)now.tv_usec;
}

// Negative parts count as zero, and microseconds round up so that a short wait does not become
// none: 1 s and 1 us give 1001 ms. Capping the seconds keeps the product well inside 64 bits.
unsigned long long rpc_tv_ms(const struct timeval &tv) {
    unsigned long long s = tv.tv_sec > 0 ? (unsigned long long)tv.tv_sec : 0;
    unsigned long long us = tv.tv_usec > 0 ? (unsigned long long)tv.tv_usec : 0;
    if (s > 1000000000ULL)
        s = 1000000000ULL;
    return s * 1000 + (us + 999) / 1000;
}

struct timeval rpc_ms_tv(unsigned long long ms) {
    struct timeval tv;
    tv.tv_sec = (time_t)(ms / 1000);
    tv.tv_usec = (suseconds_t)((ms % 1000) * 1000);
    return tv;
}

void rpc_print_nobind(void) {
    const char *host = rpc_localhost();
    printerr(ztcatgets(Catd, CAT_SET_RPC, 164,
                       "Cannot bind socket to connection port in configured port range on "
                       "system %s.\n"),
             host != nullptr ? host : "");
}

/* Creation by name. */

namespace {

// The status is stored twice because readers may look at the outer field or at the nested error.
void set_createerr(enum clnt_stat st, int err) {
    struct rpc_createerr *ce = __get_rpc_createerr();
    ce->cf_stat = st;
    ce->cf_error.re_status = st;
    ce->cf_error.re_errno = err;
}

/* One transport: a TCP client for every name that creation knows. */
CLIENT *create_one(const char *host, u_long prog, u_long vers, const char *proto, u_int sendsz,
                   u_int recvsz) {
    if (proto == nullptr || *proto == '\0')
        return nullptr;
    bool spx = strcasecmp(proto, "spx") == 0 || strcasecmp(proto, "ipx") == 0;
    std::string hostname = host != nullptr ? host : "";
    // For these two names an empty host or localhost is replaced by this machine's own name, so a
    // real address is looked up instead of using loopback directly.
    if (spx && (hostname.empty() || strcasecmp(hostname.c_str(), "localhost") == 0)) {
        const char *me = rpc_localhost();
        if (me != nullptr)
            hostname = me;
    }

    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (!hostname.empty()) {
        struct hostent he, *res = nullptr;
        std::vector<char> buf(8192);
        int herr = 0;
        // ERANGE means that the buffer was too small. It doubles from 8 KiB up to 1 MiB; if that
        // is still too little, res stays null and the host counts as unknown. The result points
        // into buf, which must therefore outlive its use below.
        while (gethostbyname_r(hostname.c_str(), &he, buf.data(), buf.size(), &res, &herr) ==
                   ERANGE &&
               buf.size() < (1u << 20))
            buf.resize(buf.size() * 2);
        if (res == nullptr || res->h_addr_list == nullptr || res->h_addr_list[0] == nullptr) {
            set_createerr(RPC_UNKNOWNHOST, 0);
            return nullptr;
        }
        if (res->h_addrtype != AF_INET || res->h_length != 4) {
            set_createerr(RPC_SYSTEMERROR, EAFNOSUPPORT);
            return nullptr;
        }
        memcpy(&addr.sin_addr, res->h_addr_list[0], 4);
        // An address of this machine is replaced by loopback, except for spx, which keeps the
        // address it resolved.
        if (strcasecmp(proto, "spx") != 0 && rpc_is_local_addr(&addr.sin_addr))
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }

    long total;
    // The name only decides the total time-out in seconds. It is checked after the lookup, so an
    // unknown host is reported before an unknown transport; ipx passes the host step above but is
    // refused here.
    if (strcasecmp(proto, "tcp") == 0 || strcasecmp(proto, "spx") == 0 ||
        strcasecmp(proto, "pipe") == 0 || strcasecmp(proto, "shm") == 0 ||
        strcasecmp(proto, "spp") == 0)
        total = 30;
    else if (strcasecmp(proto, "udp") == 0)
        total = 25;
    else {
        set_createerr(RPC_SYSTEMERROR, EPFNOSUPPORT);
        return nullptr;
    }
    int sock = -1;
    CLIENT *cl = clntgen_create(reinterpret_cast<struct sockaddr *>(&addr), prog, vers, nullptr,
                                &sock, sendsz, recvsz);
    if (cl == nullptr)
        return nullptr;
    struct timeval tv = {total, 0};
    CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
    return cl;
}

} // namespace

CLIENT *clnt_buf_create(const char *host, u_long prog, u_long vers, const char *proto, u_int sendsz,
                        u_int recvsz) {
    std::string name;
    // An explicit transport wins, then VDX_TRANSPORT, then tcp.
    if (proto == nullptr || *proto == '\0') {
        name = vdx::util::getenv_utf8("VDX_TRANSPORT").value_or("");
        if (name.empty())
            name = "tcp";
    } else {
        name = proto;
    }
    if (strcasecmp(name.c_str(), "circuit_v") != 0)
        return create_one(host, prog, vers, name.c_str(), sendsz, recvsz);

    static const char *const circuit[] = {"tcp"};
    bool have_first = false;
    struct rpc_createerr first;
    memset(&first, 0, sizeof(first));
    for (const char *t : circuit) {
        CLIENT *cl = create_one(host, prog, vers, t, sendsz, recvsz);
        if (cl != nullptr)
            return cl;
        struct rpc_createerr *ce = __get_rpc_createerr();
        // An error other than an unknown host replaces the one remembered, as it says more about
        // the failure. It is copied out because each attempt may overwrite the thread's error.
        if (!have_first || ce->cf_stat != RPC_UNKNOWNHOST) {
            first = *ce;
            have_first = true;
        }
    }
    *__get_rpc_createerr() = first;
    return nullptr;
}

CLIENT *__zent_clnt_create(const char *host, u_long prog, u_long vers, const char *proto) {
    // Zero sizes leave the choice of buffer sizes to the TCP client.
    return clnt_buf_create(host, prog, vers, proto, 0, 0);
}

CLIENT *clntgen_create(struct sockaddr *addr, u_long prog, u_long vers, void *wait, int *sockp,
                       u_int sendsz, u_int recvsz) {
    (void)wait;
    calibrate_xdrcopy(0);
    // Only IPv4 addresses are taken; for others null is returned without setting a creation error
    // here.
    if (addr == nullptr || addr->sa_family != AF_INET)
        return nullptr;
    return __zent_clnttcp_create(reinterpret_cast<struct sockaddr_in *>(addr), prog, vers, sockp,
                                 sendsz, recvsz);
}
