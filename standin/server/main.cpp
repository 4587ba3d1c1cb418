/* Stand-in for the backup server: start-up, transports on 127.0.0.1, the
 * port mapper (program 100000 version 2) and the main loop. */
#include "standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <rpc/pmap_prot.h>
#include <rpc/svc_auth.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace standin {

// Sets the server up and runs it. run() fills g_cfg from the environment and the command line,
// loads the saved state, opens the port mapper and then one pair of sockets per service, and at
// last writes the ready file and polls for calls. Clients connect to the public socket of a pair,
// and start_relay() is given it together with the inner one that the RPC library serves.
// g_mappings ties the parts together: run() enters the public ports in it and dispatch_pmap()
// answers from it and lets clients change it.
Config g_cfg;
std::vector<Mapping> g_mappings;
static bool g_verbose = false;
static std::vector<std::string> g_skip; /* programs not served (--skip NAME) */

// The entry with the null name ends the table. pmap is listed so that fault knobs can name it.
const ProgName kProgNames[] = {
    {"pmap", kPmapProg}, {"vdxd", VDXPROG},    {"mm", MMPROG},
    {"mmdb", MMDBPROG},  {"vdxfx", VDXFXPROG}, {"rap", RAPPROG},
    {"exec", EXECPROG},  {"rdb", RDBPROG},     {nullptr, 0},
};

unsigned long prog_by_name(const std::string &name) {
    for (const ProgName *p = kProgNames; p->name; p++)
        if (name == p->name)
            return p->prog;
    // What is not a known name must be a decimal number: "100000" gives 100000, while "12x" and ""
    // give 0, which callers take as unknown.
    char *end = nullptr;
    unsigned long v = std::strtoul(name.c_str(), &end, 10);
    return (end && *end == 0 && !name.empty()) ? v : 0;
}

// Silent without --verbose, so nothing that has to reach the user may go through here.
void note(const char *fmt, ...) {
    if (!g_verbose)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("vdx-standin: ", stderr);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

errinfo make_err(Arena &a, int code, const std::string &text) {
    errinfo e;
    e.code = code;
    e.text = a.str(text);
    return e;
}

int32_t now32() {
    return static_cast<int32_t>(time(nullptr));
}

/* A socket bound to the loopback address at port (0: any free port). */
static int loopback_socket(int type, unsigned short port, unsigned short *bound) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    // Lets a restarted server take a fixed port again while old connections on it are still timing
    // out.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // run() has already refused a --bind value outside 127.x.y.z.
    inet_pton(AF_INET, g_cfg.bind.c_str(), &sin.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
        close(fd);
        return -1;
    }
    socklen_t len = sizeof sin;
    // For port 0 the kernel has chosen the number, and this is how it is learnt.
    getsockname(fd, reinterpret_cast<sockaddr *>(&sin), &len);
    *bound = ntohs(sin.sin_port);
    if (type == SOCK_STREAM && listen(fd, 64) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Port mapper, version 2: the registrations of this process. */
void dispatch_pmap(struct svc_req *rq, SVCXPRT *xprt) {
    // Comes before the switch, so delay and hold knobs for pmap act on each procedure, the null
    // one included.
    fault_delay(kPmapProg, rq->rq_proc);
    switch (rq->rq_proc) {
    case PMAPPROC_NULL:
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    case PMAPPROC_SET:
    case PMAPPROC_UNSET: {
        struct pmap m {};
        if (!svc_getargs(xprt, XP(xdr_pmap), reinterpret_cast<caddr_t>(&m))) {
            svcerr_decode(xprt);
            return;
        }
        bool_t ok = FALSE;
        if (rq->rq_proc == PMAPPROC_SET) {
            // An existing registration is not overwritten: with port 500 on record, SET with 500
            // answers TRUE, SET with 600 answers FALSE and 500 stays. A new triple of program,
            // version and protocol is appended.
            bool found = false;
            for (const Mapping &r : g_mappings)
                if (r.prog == m.pm_prog && r.vers == m.pm_vers && r.prot == m.pm_prot) {
                    found = true;
                    ok = r.port == m.pm_port;
                }
            if (!found) {
                g_mappings.push_back({m.pm_prog, m.pm_vers, m.pm_prot, m.pm_port});
                ok = TRUE;
            }
        } else {
            // UNSET does not look at the protocol, so the TCP and UDP entries of a version go
            // together.
            for (auto it = g_mappings.begin(); it != g_mappings.end();)
                if (it->prog == m.pm_prog && it->vers == m.pm_vers) {
                    // erase() returns the next element, so the iterator must not be advanced as
                    // well.
                    it = g_mappings.erase(it);
                    ok = TRUE;
                } else {
                    ++it;
                }
        }
        svc_sendreply(xprt, XP(xdr_bool), reinterpret_cast<caddr_t>(&ok));
        return;
    }
    case PMAPPROC_GETPORT: {
        struct pmap m {};
        if (!svc_getargs(xprt, XP(xdr_pmap), reinterpret_cast<caddr_t>(&m))) {
            svcerr_decode(xprt);
            return;
        }
        // 0 is the reply for a program that is not registered.
        u_long port = 0;
        for (const Mapping &r : g_mappings)
            if (r.prog == m.pm_prog && r.prot == m.pm_prot) {
                // With version 5 at port 100 and version 6 at 200, a request for 5 stops at 100,
                // and one for 7 runs to the end and gets 200. The client then learns of the
                // version mismatch from the service itself.
                port = r.port; /* else the last one of another version */
                if (r.vers == m.pm_vers)
                    break;
            }
        note("GETPORT %lu/%lu/%lu -> %lu\n", m.pm_prog, m.pm_vers, m.pm_prot, port);
        svc_sendreply(xprt, XP(xdr_u_long), reinterpret_cast<caddr_t>(&port));
        return;
    }
    case PMAPPROC_CALLIT: {
        /* Only the null procedure of a program served here is answered
         * (over UDP this is how discovery broadcasts reach the server);
         * anything else stays silent, as a broadcast expects. */
        struct {
            u_long prog, vers, proc;
        } c{};
        // Null makes xdr_bytes() allocate the buffer, which is freed after decoding.
        char *args = nullptr;
        u_int alen = 0;
        // Reads the call in its order on the wire: program, version, procedure, then up to 65536
        // bytes of arguments.
        auto decode = [&](XDR *x) {
            return xdr_u_long(x, &c.prog) && xdr_u_long(x, &c.vers) && xdr_u_long(x, &c.proc) &&
                   xdr_bytes(x, &args, &alen, 65536);
        };
        // The RPC library takes a plain function and one pointer. The capturing lambda cannot be
        // such a function, so its address travels in holder and xargs, which captures nothing,
        // calls it.
        struct Args {
            decltype(decode) *f;
        } holder{&decode};
        auto xargs = [](XDR *x, void *p) -> bool_t { return (*static_cast<Args *>(p)->f)(x); };
        if (!svc_getargs(xprt, reinterpret_cast<xdrproc_t>(+xargs),
                         reinterpret_cast<caddr_t>(&holder))) {
            svcerr_decode(xprt);
            return;
        }
        // The arguments can be dropped because the null procedure, the one answered here, has
        // none.
        std::free(args);
        u_long port = 0;
        // The request names no protocol, so none is compared; of several entries the last one
        // counts.
        for (const Mapping &r : g_mappings)
            if (r.prog == c.prog && r.vers == c.vers)
                port = r.port;
        note("CALLIT %lu/%lu/%lu -> %lu\n", c.prog, c.vers, c.proc, port);
        if (port == 0 || c.proc != 0)
            return;
        // The reply is the port followed by the length of the procedure's result, which is 0 for
        // the null procedure.
        auto xres = [](XDR *x, void *p) -> bool_t {
            u_int len = 0;
            return xdr_u_long(x, static_cast<u_long *>(p)) && xdr_u_int(x, &len);
        };
        svc_sendreply(xprt, reinterpret_cast<xdrproc_t>(+xres), reinterpret_cast<caddr_t>(&port));
        return;
    }
    case PMAPPROC_DUMP: {
        if (!svc_getargs(xprt, XP(xdr_void), nullptr)) {
            svcerr_decode(xprt);
            return;
        }
        // Sized in full before linking, because the nodes point at one another and must not move.
        // The vector outlives the reply and frees them on return.
        std::vector<pmaplist> nodes(g_mappings.size());
        for (size_t i = 0; i < nodes.size(); i++) {
            nodes[i].pml_map.pm_prog = g_mappings[i].prog;
            nodes[i].pml_map.pm_vers = g_mappings[i].vers;
            nodes[i].pml_map.pm_prot = g_mappings[i].prot;
            nodes[i].pml_map.pm_port = g_mappings[i].port;
            nodes[i].pml_next = i + 1 < nodes.size() ? &nodes[i + 1] : nullptr;
        }
        // An empty table is sent as a null head, which encodes as an empty list.
        pmaplist *head = nodes.empty() ? nullptr : &nodes[0];
        svc_sendreply(xprt, XP(xdr_pmaplist), reinterpret_cast<caddr_t>(&head));
        return;
    }
    default:
        svcerr_noproc(xprt);
    }
}

// One RPC program with its versions, which share a dispatcher and a port. The name is what --skip
// is compared with and what begins the program's lines in the ready file.
struct Service {
    const char *name;
    unsigned long prog;
    std::vector<unsigned long> vers;
    void (*dispatch)(struct svc_req *, SVCXPRT *);
};

// The port mapper is missing here because run() opens it by itself, over UDP as well and without a
// relay.
static const Service kServices[] = {
    {"vdxd", VDXPROG, {VDXVERS}, dispatch_vdxd},
    {"mm", MMPROG, {MMVERS}, dispatch_mm},
    {"mmdb", MMDBPROG, {MMDBVERS, MMDBVERS6}, dispatch_mmdb},
    {"vdxfx", VDXFXPROG, {VDXFXVERS, VDXFXVERS6}, dispatch_vdxfx},
    {"rap", RAPPROG, {RAPVERS}, dispatch_rap},
    {"exec", EXECPROG, {EXECVERS}, dispatch_exec},
    {"rdb", RDBPROG, {RDBVERS}, dispatch_rdb},
};

static void usage() {
    std::fprintf(
        stderr,
        "usage: vdx-standin [--pmap-port PORT] --state DIR [--host NAME] [--bind 127.x.y.z]\n"
        "         [--ready-file FILE] [--control FILE] [--fault KNOB]...\n"
        "         [--auth-key HEX64] [--index-entries Yes|No] [--ss-flags N]\n"
        "         [--ss-cutoff AMOUNT] [--discard-data]\n"
        "         [--resource SPEC]... [--skip PROGRAM]... [--verbose]\n");
    // Does not return, so callers need no path for going on after it.
    std::exit(2);
}

static bool write_ready(const std::string &path, const std::vector<std::string> &lines) {
    // Written under another name and renamed, so that a starter waiting for the file cannot read
    // half of it.
    std::string tmp = path + ".tmp";
    FILE *f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    for (const std::string &l : lines)
        std::fprintf(f, "%s\n", l.c_str());
    // Buffered text may reach the disk only at the close, so a full disk shows up here.
    if (std::fclose(f) != 0)
        return false;
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

// Returns 2 for a bad option value or key and 1 when start-up or polling fails; main() makes this
// the exit status.
static int run(int argc, char **argv) {
    // 32 characters and the terminator; the copy below leaves the terminator out.
    static const unsigned char default_key[33] = "Vardex zent credential key 30013";
    std::memcpy(g_cfg.key, default_key, 32);
    // Read before the options, so --auth-key replaces a key from the environment. Either way 64
    // hex digits make the 32 bytes.
    if (const char *k = std::getenv("VDX_STANDIN_AUTH_KEY"); k && *k) {
        if (!parse_key(k, g_cfg.key)) {
            std::fprintf(stderr, "vdx-standin: VDX_STANDIN_AUTH_KEY: want 64 hex digits\n");
            return 2;
        }
    }
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Steps i past the option's value, so the loop does not take the value for an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage();
            return argv[++i];
        };
        if (a == "--pmap-port") {
            std::string v = value();
            char *end = nullptr;
            unsigned long p = std::strtoul(v.c_str(), &end, 10);
            // The upper limit keeps the cast below from cutting the number; 0 is allowed and means
            // any free port.
            if (!end || *end || p > 65535)
                usage();
            g_cfg.pmap_port = static_cast<unsigned short>(p);
        } else if (a == "--state") {
            g_cfg.state_dir = value();
        } else if (a == "--host") {
            g_cfg.host = value();
        } else if (a == "--skip") {
            g_skip.push_back(value());
        } else if (a == "--bind") {
            g_cfg.bind = value();
            in_addr probe{};
            if (inet_pton(AF_INET, g_cfg.bind.c_str(), &probe) != 1 ||
                (ntohl(probe.s_addr) >> 24) != 127)
                usage();
        } else if (a == "--ready-file") {
            g_cfg.ready_file = value();
        } else if (a == "--control") {
            g_cfg.control_file = value();
        } else if (a == "--fault") {
            Fault f;
            std::string err;
            if (!parse_fault(value(), f, err)) {
                std::fprintf(stderr, "vdx-standin: --fault: %s\n", err.c_str());
                return 2;
            }
            // Knobs pile up in the order given and form the base that each control file reload
            // starts from.
            g_cfg.faults.push_back(f);
        } else if (a == "--auth-key") {
            if (!parse_key(value(), g_cfg.key)) {
                std::fprintf(stderr, "vdx-standin: --auth-key: want 64 hex digits\n");
                return 2;
            }
        } else if (a == "--index-entries") {
            g_cfg.index_entries = value();
        } else if (a == "--ss-cutoff") {
            g_cfg.ss_cutoff = value();
        } else if (a == "--immediate") {
            g_cfg.immediate = value();
        } else if (a == "--irec-size") {
            g_cfg.irec_size = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--irec-count") {
            g_cfg.irec_count = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--discard-data") {
            g_cfg.discard_data = true;
        } else if (a == "--ss-flags") {
            g_cfg.ss_flags = static_cast<unsigned>(std::strtoul(value().c_str(), nullptr, 0));
        } else if (a == "--resource") {
            g_cfg.resources.push_back(value());
        } else if (a == "--verbose") {
            g_verbose = true;
        } else {
            usage();
        }
    }
    if (g_cfg.state_dir.empty())
        usage();
    std::string err;
    if (!state_load(err)) {
        std::fprintf(stderr, "vdx-standin: state: %s\n", err.c_str());
        return 1;
    }
    // Comes after state_load(), so the specs are applied with the saved state already in place.
    for (const std::string &spec : g_cfg.resources)
        if (!add_resource_spec(spec, err)) {
            std::fprintf(stderr, "vdx-standin: --resource: %s\n", err.c_str());
            return 2;
        }
    // Done before any socket is open, so the control file's knobs apply from the first call on.
    reload_control_file();

    /* a client that goes away must not take the server with it */
    signal(SIGPIPE, SIG_IGN);
    // Must precede the first call: the library turns away credentials of a flavour it has no
    // handler for.
    if (svc_auth_reg(30013, auth_zent) < 0) {
        std::fprintf(stderr, "vdx-standin: cannot register flavour 30013\n");
        return 1;
    }

    /* The port mapper first, over TCP and UDP on the same port. */
    unsigned short pmport = 0;
    // TCP goes first because it settles the number; with port 0 the UDP socket must then ask for
    // what TCP was given.
    int tfd = loopback_socket(SOCK_STREAM, g_cfg.pmap_port, &pmport);
    if (tfd < 0) {
        std::fprintf(stderr, "vdx-standin: port mapper port %u: %s\n", g_cfg.pmap_port,
                     std::strerror(errno));
        return 1;
    }
    unsigned short uport = 0;
    int ufd = loopback_socket(SOCK_DGRAM, pmport, &uport);
    SVCXPRT *pt = svc_vc_create(tfd, 0, 0);
    // UDP is optional: when its port is taken, the port mapper runs over TCP alone and no UDP
    // mapping is entered.
    SVCXPRT *pu = ufd >= 0 ? svc_dg_create(ufd, 0, 0) : nullptr;
    // Protocol 0 keeps svc_register() from announcing the program to the system's own port mapper;
    // the dispatcher is merely entered in this process.
    if (!pt || !svc_register(pt, kPmapProg, kPmapVers, dispatch_pmap, 0) ||
        (pu && !svc_register(pu, kPmapProg, kPmapVers, dispatch_pmap, 0))) {
        std::fprintf(stderr, "vdx-standin: cannot serve the port mapper\n");
        return 1;
    }
    g_mappings.push_back({kPmapProg, kPmapVers, IPPROTO_TCP, pmport});
    if (pu)
        g_mappings.push_back({kPmapProg, kPmapVers, IPPROTO_UDP, pmport});

    std::vector<std::pair<int, int>> relays;
    std::vector<std::string> ready;
    ready.push_back("pmap " + std::to_string(pmport));
    for (const Service &s : kServices) {
        // A skipped program gets neither socket nor mapping, so GETPORT answers 0 for it.
        if (std::find(g_skip.begin(), g_skip.end(), s.name) != g_skip.end())
            continue;
        unsigned short port = 0;
        unsigned short inner_port = 0;
        int fd = loopback_socket(SOCK_STREAM, 0, &port);
        // inner_port appears in no table, since clients are meant to come in through the public
        // port.
        int inner = fd >= 0 ? loopback_socket(SOCK_STREAM, 0, &inner_port) : -1;
        /* Large receive buffers: a save's chunk calls are read in few
         * system calls, as a real media manager would. */
        SVCXPRT *x = inner >= 0 ? svc_vc_create(inner, 0, 1u << 16) : nullptr;
        if (!x) {
            std::fprintf(stderr, "vdx-standin: cannot serve %s\n", s.name);
            return 1;
        }
        relays.emplace_back(fd, inner);
        // The versions share one transport: mmdb gets two mappings and two ready lines, both with
        // the same port.
        for (unsigned long v : s.vers) {
            if (!svc_register(x, s.prog, v, s.dispatch, 0)) {
                std::fprintf(stderr, "vdx-standin: cannot register %lu/%lu\n", s.prog, v);
                return 1;
            }
            g_mappings.push_back({s.prog, v, IPPROTO_TCP, port});
            ready.push_back(std::string(s.name) + " " + std::to_string(s.prog) + " " +
                            std::to_string(v) + " " + std::to_string(port));
        }
    }
    for (const auto &[pub, inner] : relays)
        start_relay(pub, inner);
    // Written last, since a starter takes the file as the sign that everything listens. A call
    // that comes before the loop below waits in its socket's queue.
    if (!g_cfg.ready_file.empty() && !write_ready(g_cfg.ready_file, ready)) {
        std::fprintf(stderr, "vdx-standin: cannot write %s\n", g_cfg.ready_file.c_str());
        return 1;
    }
    note("port mapper at %s:%u\n", g_cfg.bind.c_str(), pmport);

    for (;;) {
        int n = svc_max_pollfd;
        // The library changes its own array as connections open and close, so each round takes a
        // fresh copy, and poll() writes its results there.
        std::vector<pollfd> fds(svc_pollfd, svc_pollfd + n);
        int r = poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            std::perror("vdx-standin: poll");
            return 1;
        }
        if (r > 0) {
            // Comes before the dispatch, so a knob written before a client makes its call already
            // applies to that call. Without traffic the file is not looked at, as poll() waits
            // without limit.
            reload_control_file();
            svc_getreq_poll(fds.data(), r);
        }
    }
}

} // namespace standin

int main(int argc, char **argv) {
    return standin::run(argc, argv);
}
