/* Checks of the embedded port mapper: libtirpc's mapper client and our own against it. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "test_svc_thread.h"
#include "rpc/clnt.h"
#include "rpc/pmap.h"
#include "rpc/pmap_svc.h"
#include "rpc/svc.h"
#include "util/ztinit.h"
#ifdef VDX_HAVE_SVC_PEER
#include "rpc/test_svc_peer.h"
#endif

namespace {

// Exercises the embedded port mapper through real loopback sockets. Most tests start a mapper on
// its own thread, which reports the two ports it was given, and then send it single requests
// through call and its two wrappers; each request opens and destroys a client of its own. Two
// tests call start_zentmapper on the test's thread instead: one feeds ready descriptors to the
// dispatcher by hand so that it can prove a reply is absent, the other expects the start to fail.
// The registration list is read on the thread that started the mapper.
struct sockaddr_in loop(u_short port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

/* The mapper's own ports: its first two registrations (TCP, then UDP). */
void own_ports(u_short *tcp, u_short *udp) {
    // The list order is relied on here: TCP entry first, UDP entry second. A failed ASSERT returns
    // from this function only, so the outputs keep the zeros the callers put there;
    // served_thread::run then stops on its own check for port 0.
    auto *r = static_cast<pmap_reg *>(get_rpc_svc_t_varp()->pmap_regs);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->pr_next, nullptr);
    EXPECT_EQ(r->pr_prot, 6u);
    EXPECT_EQ(r->pr_next->pr_prot, 17u);
    *tcp = (u_short)r->pr_port;
    *udp = (u_short)r->pr_next->pr_port;
}

/* A mapper on its own thread, served until stopped. */
struct mapper : served_thread {
    // The lambda runs on the new thread, so the mapper is started and its list is read where the
    // requests will later be served. Both ports are read back from the list because none is
    // requested.
    void start() {
        run([](u_short *tp, u_short *up) {
            if (!start_zentmapper(0, 0, 0, "test"))
                return false;
            own_ports(tp, up);
            return true;
        });
    }
};

/* One mapper call through our own client. */
template <typename A, typename R>
enum clnt_stat call(bool tcp, u_short port, u_long proc, xdrproc_t xa, A *a, xdrproc_t xr, R *r) {
    struct sockaddr_in addr = loop(port);
    // By the Sun RPC convention a negative descriptor makes the client open a socket itself, and
    // clnt_destroy then closes it.
    int sock = -1;
    // For UDP, wait is the interval after which an unanswered request is sent again; t bounds the
    // whole call, on either transport.
    struct timeval wait = {1, 0}, t = {10, 0};
    CLIENT *cl = tcp ? __zent_clnttcp_create(&addr, PMAPPROG, PMAPVERS, &sock, 0, 0)
                     : __zent_clntudp_create(&addr, PMAPPROG, PMAPVERS, wait, &sock);
    // A client that can't be created is turned into a status, so the caller's comparison fails
    // instead of a null client being used.
    if (cl == nullptr)
        return RPC_CANTSEND;
    enum clnt_stat st = clnt_call(cl, proc, xa, a, xr, r, t);
    clnt_destroy(cl);
    return st;
}

bool_t set_or_unset(bool tcp, u_short port, u_long proc, u_long prog, u_long vers, u_long prot,
                    u_long pport) {
    struct pmap m = {prog, vers, prot, pport};
    // Stays FALSE if no reply is decoded, so a failed call can't pass for an accepted request; the
    // status check reports it separately.
    bool_t res = FALSE;
    EXPECT_EQ(
        call(tcp, port, proc, (xdrproc_t)__zent_xdr_pmap, &m, (xdrproc_t)__zent_xdr_bool, &res),
        RPC_SUCCESS);
    return res;
}

u_int getport(bool tcp, u_short port, u_long prog, u_long vers, u_long prot) {
    struct pmap m = {prog, vers, prot, 0};
    // A value that no test expects. Were it 0, a reply that was never decoded would look like the
    // mapper's answer for an unregistered program.
    u_int res = 12345;
    EXPECT_EQ(call(tcp, port, PMAPPROC_GETPORT, (xdrproc_t)__zent_xdr_pmap, &m,
                   (xdrproc_t)__zent_xdr_u_int, &res),
              RPC_SUCCESS);
    return res;
}

TEST(SvcPmap, OwnRegistrationsAndRules) {
    mapper m;
    m.start();
    // The mapper lists itself, so asking for its own program must return the very port that was
    // asked, on each transport.
    EXPECT_EQ(getport(false, m.udp, PMAPPROG, PMAPVERS, 17), m.udp);
    EXPECT_EQ(getport(true, m.tcp, PMAPPROG, PMAPVERS, 6), m.tcp);
    /* SET: new, same again, another port. */
    EXPECT_TRUE(set_or_unset(true, m.tcp, PMAPPROC_SET, 400100, 4, 6, 5001));
    EXPECT_TRUE(set_or_unset(false, m.udp, PMAPPROC_SET, 400100, 4, 17, 5002));
    // Repeating an identical registration succeeds, but the next line shows that another port for
    // the same program, version and protocol is refused. The look-ups below still find 5001, so
    // the refused SET changed nothing.
    EXPECT_TRUE(set_or_unset(true, m.tcp, PMAPPROC_SET, 400100, 4, 6, 5001));
    EXPECT_FALSE(set_or_unset(true, m.tcp, PMAPPROC_SET, 400100, 4, 6, 5009));
    // Version 5 was not registered: the mapper falls back to the port of another version with the
    // same program and protocol, so 5/6 gives 5001 and 5/17 gives 5002. A protocol without an
    // entry, 99, gives 0.
    struct {
        u_long vers, prot;
        u_int port;
    } looks[] = {{4, 6, 5001}, {4, 17, 5002}, {5, 6, 5001}, {5, 17, 5002}, {4, 99, 0}};
    for (auto &l : looks) {
        SCOPED_TRACE(testing::Message() << l.vers << "/" << l.prot);
        EXPECT_EQ(getport(true, m.tcp, 400100, l.vers, l.prot), l.port);
    }
    // The fallback covers versions only; an unknown program yields 0.
    EXPECT_EQ(getport(true, m.tcp, 400101, 4, 6), 0u);
    /* UNSET takes both protocols of the version. */
    EXPECT_TRUE(set_or_unset(false, m.udp, PMAPPROC_UNSET, 400100, 4, 0, 0));
    // Nothing is left to remove the second time, which is reported as FALSE and not as a call
    // error.
    EXPECT_FALSE(set_or_unset(false, m.udp, PMAPPROC_UNSET, 400100, 4, 0, 0));
    EXPECT_EQ(getport(true, m.tcp, 400100, 4, 6), 0u);
    EXPECT_EQ(getport(true, m.tcp, 400100, 4, 17), 0u);
    /* Unknown procedure. */
    EXPECT_EQ(call(true, m.tcp, 9, (xdrproc_t)__zent_xdr_void, (void *)nullptr,
                   (xdrproc_t)__zent_xdr_void, (void *)nullptr),
              RPC_PROCUNAVAIL);
    EXPECT_EQ(call(false, m.udp, PMAPPROC_NULL, (xdrproc_t)__zent_xdr_void, (void *)nullptr,
                   (xdrproc_t)__zent_xdr_void, (void *)nullptr),
              RPC_SUCCESS);
}

TEST(SvcPmap, RemoteCallAnswersPingsOnly) {
    mapper m;
    m.start();
    EXPECT_TRUE(set_or_unset(true, m.tcp, PMAPPROC_SET, 400200, 1, 17, 6001));
    // Procedure 0 with an argument length of 0, hence neither argument data nor a filter for it.
    struct rmtcallargs a = {400200, 1, 0, 0, nullptr, nullptr};
    // The reply's port is decoded through the pointer stored in r, so this variable receives 6001,
    // the port of the UDP registration.
    u_long port = 0;
    struct rmtcallres r = {&port, 0, nullptr, nullptr};
    ASSERT_EQ(call(true, m.tcp, PMAPPROC_CALLIT, (xdrproc_t)__zent_xdr_rmtcall_args, &a,
                   (xdrproc_t)__zent_xdr_rmtcallres, &r),
              RPC_SUCCESS);
    EXPECT_EQ(port, 6001u);
    EXPECT_EQ(r.resultslen, 0u);
    // Any procedure other than 0 is not forwarded; 3 stands for such a one here, and over TCP the
    // caller gets an error status.
    a.proc = 3;
    EXPECT_EQ(call(true, m.tcp, PMAPPROC_CALLIT, (xdrproc_t)__zent_xdr_rmtcall_args, &a,
                   (xdrproc_t)__zent_xdr_rmtcallres, &r),
              RPC_SYSTEMERROR);
}

TEST(SvcPmap, RemoteCallOfTcpOnlyProgramGetsNoReply) {
    // No thread here: requests are handled only when the test calls the dispatcher, so it knows
    // when a reply would have been sent.
    ASSERT_TRUE(start_zentmapper(0, 0, 0, "test"));
    u_short tcp = 0, udp = 0;
    own_ports(&tcp, &udp);
    auto *own = static_cast<pmap_reg *>(get_rpc_svc_t_varp()->pmap_regs);
    /* A TCP-only registration, entered as SET would. */
    auto *r = static_cast<pmap_reg *>(calloc(1, sizeof(pmap_reg)));
    *r = {400300, 1, 6, 7001, nullptr};
    // Linked behind the mapper's own two entries. The pointer r is kept because the protocol of
    // this entry is changed in place further down.
    own->pr_next->pr_next = r;
    /* CALLIT(400300, 1, 0) as one datagram. */
    uint32_t w[] = {htonl(99),
                    htonl(0),
                    htonl(2),
                    htonl(PMAPPROG),
                    htonl(PMAPVERS),
                    htonl(PMAPPROC_CALLIT),
                    0,
                    0,
                    0,
                    0,
                    htonl(400300),
                    htonl(1),
                    htonl(0),
                    htonl(0)};
    // The array holds transaction id 99, message type 0 for a call, RPC version 2, the mapper's
    // program, version and procedure, four zero words for an empty credential and verifier, then
    // the target's program, version, procedure 0 and argument length 0: 14 words, 56 bytes.
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loop(udp);
    ASSERT_EQ(sendto(s, w, sizeof(w), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)),
              (ssize_t)sizeof(w));
    rpc_t *area = get_rpc_svc_t_varp();
    // Registrations hold ports, not descriptors, so the UDP transport is found by scanning the
    // transport table for its netid.
    int ufd = -1;
    for (int fd = 0; fd < RPC_FD_SETSIZE; fd++) {
        struct svc_xprtinfo info;
        SVCXPRT *x = area->xports[fd];
        if (x != nullptr && SVC_CONTROL(x, SVCGET_XPRTINFO, &info) &&
            strcmp(info.xi_netid, "udp") == 0)
            ufd = fd;
    }
    ASSERT_GE(ufd, 0);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(ufd, &set);
    __zent_svc_getreqset(&set);
    char buf[100];
    // Without MSG_DONTWAIT this would block, since no reply is expected; with it, an empty socket
    // gives -1 at once.
    EXPECT_LT(recv(s, buf, sizeof(buf), MSG_DONTWAIT), 0);
    /* The same for a UDP registration is answered. */
    r->pr_prot = 17;
    ASSERT_EQ(sendto(s, w, sizeof(w), 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)),
              (ssize_t)sizeof(w));
    FD_ZERO(&set);
    FD_SET(ufd, &set);
    __zent_svc_getreqset(&set);
    // Only the entry's protocol differs from the first round, so this reply shows that the silence
    // above came from the TCP registration and not from a malformed datagram.
    EXPECT_GT(recv(s, buf, sizeof(buf), MSG_DONTWAIT), 0);
    close(s);
}

TEST(SvcPmap, StartFailsOnPortInUse) {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loop(0);
    // The port is held on all interfaces, so a mapper asking for the same UDP port collides
    // whichever local address it binds. Port 0 lets the kernel pick a free one, which getsockname
    // reads back.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(s, reinterpret_cast<struct sockaddr *>(&a), &len);
    EXPECT_FALSE(start_zentmapper(ntohs(a.sin_port), 0, 0, nullptr));
    close(s);
}

#ifdef VDX_HAVE_SVC_PEER
TEST(SvcPmap, LibtirpcMapperClient) {
    mapper m;
    m.start();
    EXPECT_EQ(peer_pmap_getport(m.udp, PMAPPROG, PMAPVERS, 17), m.udp);
    EXPECT_TRUE(set_or_unset(true, m.tcp, PMAPPROC_SET, 400400, 2, 6, 8123));
    EXPECT_EQ(peer_pmap_getport(m.udp, 400400, 2, 6), 8123);
    // Version 3 is not registered, so the version fallback has to work for this client too.
    EXPECT_EQ(peer_pmap_getport(m.udp, 400400, 3, 6), 8123);
    char list[1024];
    ASSERT_EQ(peer_pmap_getmaps(m.tcp, list, sizeof(list)), 3);
    // The expected text fixes the order as well: the mapper's TCP and UDP entries come first and
    // the one added by SET comes last. 100000 is the port mapper's program number.
    std::string want = "100000 2 6 " + std::to_string(m.tcp) + ";100000 2 17 " +
                       std::to_string(m.udp) + ";400400 2 6 8123;";
    EXPECT_EQ(std::string(list), want);
}
#endif

} // namespace
