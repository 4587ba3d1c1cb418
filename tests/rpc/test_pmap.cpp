// Port mapper client against Debian's rpcbind and a libtirpc mapper; broadcast; is_myname.
#include <gtest/gtest.h>

#include <netdb.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/pmap.h"
#include "rpc/rpc_msg.h"
#include "rpc/test_clnt_util.h"
#include "util/hostid.h"

using namespace vdxtest;

namespace {

// A successful connection is enough; no RPC call is made.
bool rpcbind_reachable() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(PMAPPORT);
    bool ok = connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
    close(s);
    return ok;
}

// A macro for the same reason as START_TIRPC_SERVER: the skip has to return from the test itself.
#define NEED_RPCBIND()                                                                             \
    do {                                                                                           \
        if (!rpcbind_reachable())                                                                  \
            GTEST_SKIP() << "rpcbind not reachable at 127.0.0.1:111 (start it with rpcbind -f "    \
                            "-w as root)";                                                         \
    } while (0)

/* A program number of this test process (registrations of parallel tests never meet). */
u_long test_prog() {
    // The low 20 bits of the process id fill the lower digits: process 0x1234 gets 0x20f01234.
    return 0x20f00000u + (u_long)(getpid() & 0xfffff);
}
/* One that nobody registers (mappers answer for a program whatever the version). */
u_long unknown_prog() {
    // The same digits on another base, so this range and test_prog's never overlap.
    return 0x20e00000u + (u_long)(getpid() & 0xfffff);
}

// Error output is merged in, so a failed run of the tool shows up in the text that the assertions
// print.
std::string rpcinfo_p() {
    std::string out;
    FILE *p = popen("rpcinfo -p 127.0.0.1 2>&1", "r");
    if (p == nullptr)
        return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p) != nullptr)
        out += buf;
    pclose(p);
    return out;
}

// Searches for the program number as text, then parses from there and compares all four fields.
// The comparison of the parsed number also rejects a match that is only the start of a longer
// number.
bool listed(const std::string &table, u_long prog, u_long vers, const char *proto, unsigned port) {
    char line[128];
    snprintf(line, sizeof(line), "%lu", prog);
    size_t pos = 0;
    while ((pos = table.find(line, pos)) != std::string::npos) {
        // On a last line without a newline this is npos: substr then takes the rest, and the next
        // find from npos ends the loop.
        size_t end = table.find('\n', pos);
        std::string l = table.substr(pos, end - pos);
        unsigned long pr, v;
        char proto_s[16];
        unsigned pt;
        if (sscanf(l.c_str(), "%lu %lu %15s %u", &pr, &v, proto_s, &pt) == 4 && pr == prog &&
            v == vers && strcmp(proto_s, proto) == 0 && pt == port)
            return true;
        pos = end;
    }
    return false;
}

// Withdraws the mapping when the test ends, including an early return from a failed ASSERT.
// Otherwise the entry would outlive the process in rpcbind.
struct registration {
    u_long prog, vers;
    ~registration() { __zent_pmap_unset(prog, vers); }
};

TEST(Pmap, SetShowsInRpcinfoAndUnsetRemoves) {
    NEED_RPCBIND();
    registration r{test_prog(), 3};
    ASSERT_TRUE(__zent_pmap_set(r.prog, 3, IPPROTO_TCP, 12345));
    ASSERT_TRUE(__zent_pmap_set(r.prog, 3, IPPROTO_UDP, 12346));
    std::string t = rpcinfo_p();
    EXPECT_TRUE(listed(t, r.prog, 3, "tcp", 12345)) << t;
    EXPECT_TRUE(listed(t, r.prog, 3, "udp", 12346)) << t;
    // The look-up falls back from 7938 (nothing listens) to 111.
    struct sockaddr_in a = loopback(0);
    EXPECT_EQ(__zent_pmap_getport(&a, r.prog, 3, IPPROTO_TCP), 12345);
    // The look-up returns the port and leaves the caller's address as it was.
    EXPECT_EQ(a.sin_port, 0);
    EXPECT_EQ(__zent_pmap_getport(&a, r.prog, 3, IPPROTO_UDP), 12346);
    ASSERT_TRUE(__zent_pmap_unset(r.prog, 3));
    t = rpcinfo_p();
    EXPECT_FALSE(listed(t, r.prog, 3, "tcp", 12345)) << t;
    EXPECT_EQ(__zent_pmap_getport(&a, r.prog, 3, IPPROTO_TCP), 0);
    // A port of 0 alone does not tell why; the creation error separates an unknown program from a
    // mapper that failed.
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PROGNOTREGISTERED);
}

u_short fallback_port(u_long, u_long, u_int) {
    return 4321;
}

// The first mapper gives a valid answer of 0, which must not end the search. The number 2222 can
// only come from the second one, rpcbind.
TEST(Pmap, SecondMapperAfterTheFirstAnsweredZero) {
    NEED_RPCBIND();
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    rpc_pmap_ports[0] = srv.mapper; // a mapper that knows nothing
    registration r{test_prog(), 1};
    // SET is true when only one of the two mappers accepted it.
    ASSERT_TRUE(__zent_pmap_set(r.prog, 1, IPPROTO_TCP, 2222));
    struct sockaddr_in a = loopback(0);
    EXPECT_EQ(__zent_pmap_getport(&a, r.prog, 1, IPPROTO_TCP), 2222);
    EXPECT_EQ(__zent_pmap_getport(&a, unknown_prog(), 2, IPPROTO_TCP), 0);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PROGNOTREGISTERED);
    EXPECT_STREQ(__zent_clnt_spcreateerror("x"), "x: Program not registered\n");
    // The fallback is asked once both mappers know nothing. It must be taken out again, since it
    // is global.
    pmap_fallback(fallback_port);
    EXPECT_EQ(__zent_pmap_getport(&a, unknown_prog(), 2, IPPROTO_TCP), 4321);
    pmap_fallback(nullptr);
}

// Binding and closing a listener yields a port where connections are refused, and both mapper
// entries point to it.
TEST(Pmap, NoMapperIsAPortMapperFailure) {
    silent_tcp closed;
    unsigned short port = closed.port;
    close(closed.fd);
    // Keeps the destructor from closing a descriptor number that something else may have got in
    // the meantime.
    closed.fd = -1;
    rpc_pmap_ports[0] = port;
    rpc_pmap_ports[1] = port;
    struct sockaddr_in a = loopback(0);
    EXPECT_EQ(__zent_pmap_getport(&a, 1234, 1, IPPROTO_TCP), 0);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PMAPFAILURE);
    // A client asked for at port 0 fails with the mapper's status.
    int sock = -1;
    // The address has port 0, so creating the client starts with a look-up and must keep its
    // error.
    EXPECT_EQ(__zent_clnttcp_create(&a, 1234, 1, &sock, 0, 0), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PMAPFAILURE);
    EXPECT_FALSE(__zent_pmap_set(1234, 1, IPPROTO_TCP, 1));
}

// Declared early because the time-out test below uses it; the body follows further down.
int hybrid_poll(struct pollfd *fds, nfds_t n, int tmo);

/* A mapper that answers every GETPORT of one connection with the given word. */
void answer_getport(int listener, uint32_t word, int calls) {
    // The client makes a new connection for each mapper it asks, so one pass serves one request.
    for (int i = 0; i < calls; i++) {
        int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        unsigned char req[512];
        ssize_t n = recv(c, req, sizeof(req), 0);
        // The request must at least hold the record mark and the transaction id, as the id is
        // copied into the reply.
        if (n >= 8) {
            // mark, xid, REPLY, accepted, null verifier, success, the word
            unsigned char r[32] = {0x80, 0, 0, 28};
            memcpy(r + 4, req + 4, 4);
            r[11] = 1;
            uint32_t w = htonl(word);
            // The port is the last word: 4 bytes of mark, then id, REPLY, accepted, two verifier
            // words and success make 28.
            memcpy(r + 28, &w, 4);
            // If the client has already closed, this fails with an error instead of raising
            // SIGPIPE, which would end the test process.
            send(c, r, sizeof(r), MSG_NOSIGNAL);
        }
        close(c);
    }
}

// Cut to 16 bits, 0x12345678 would pass as port 0x5678 and 0x10000 as 0. Both must count as not
// registered, while 0xffff is the highest port that is valid.
TEST(Pmap, AnswerAbove16BitsIsNotRegistered) {
    for (uint32_t word : {0x12345678u, 0x10000u, 0xffffu}) {
        SCOPED_TRACE(word);
        silent_tcp mapper;
        rpc_pmap_ports[0] = mapper.port;
        rpc_pmap_ports[1] = mapper.port;
        // Both entries lead to this listener, so a refused answer brings a second request. A good
        // answer needs one, and the thread then waits in its second accept.
        std::thread t(answer_getport, mapper.fd, word, 2);
        struct sockaddr_in a = loopback(0);
        u_short port = __zent_pmap_getport(&a, 1234, 1, IPPROTO_TCP);
        shutdown(mapper.fd, SHUT_RDWR); // ends the accept that no client will answer
        t.join();
        if (word > 0xffff) {
            EXPECT_EQ(port, 0);
            EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PROGNOTREGISTERED);
        } else {
            EXPECT_EQ(port, word);
        }
    }
}

// The real mapper answers at once and costs no time on the injected clock, so the total is the 25
// s of the silent one, whichever comes first. The status is that of the mapper asked last.
TEST(Pmap, SilentMapperTimesOutAfter25Seconds) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    silent_tcp silent;
    struct {
        unsigned short first, second;
        enum clnt_stat stat, inner;
        const char *text;
    } cases[] = {
        {silent.port, srv.mapper, RPC_PROGNOTREGISTERED, RPC_SUCCESS,
         "m: Program not registered\n"},
        {srv.mapper, silent.port, RPC_PMAPFAILURE, RPC_TIMEDOUT,
         "m: Port mapper failure - Timed out\n"},
    };
    for (auto &c : cases) {
        rpc_pmap_ports[0] = c.first;
        rpc_pmap_ports[1] = c.second;
        fake_clock::install();
        // Has to follow install, which sets its own poll. That one never waits, and the real
        // mapper would have no time to answer.
        rpc_set_poll_hook(hybrid_poll);
        unsigned long long t0 = fake_clock::now;
        struct sockaddr_in a = loopback(0);
        EXPECT_EQ(__zent_pmap_getport(&a, unknown_prog(), 1, IPPROTO_TCP), 0);
        fake_clock::remove();
        EXPECT_EQ(fake_clock::now - t0, 25000u);
        EXPECT_EQ(__get_rpc_createerr()->cf_stat, c.stat);
        if (c.stat == RPC_PMAPFAILURE) {
            // The inner status has a meaning only under a mapper failure, so it is left out for
            // the other case.
            EXPECT_EQ(__get_rpc_createerr()->cf_error.re_status, c.inner);
        }
        EXPECT_STREQ(__zent_clnt_spcreateerror("m"), c.text);
    }
}

// The server does not serve this program number; only the port that the mapper hands back is
// checked.
TEST(Pmap, ClientFoundThroughTheMapper) {
    NEED_RPCBIND();
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    // Each test process has its own server: register under this process's program.
    registration mine{test_prog(), VDXTESTVERS};
    ASSERT_TRUE(__zent_pmap_set(mine.prog, VDXTESTVERS, IPPROTO_TCP, srv.tcp));
    struct sockaddr_in a = loopback(0);
    u_short port = __zent_pmap_getport(&a, mine.prog, VDXTESTVERS, IPPROTO_TCP);
    EXPECT_EQ(port, srv.tcp);
}

TEST(Pmap, UdpClientFindsItsPortThroughTheMapper) {
    NEED_RPCBIND();
    tirpc_server srv;
    // Here a call is made, so the server must also serve this process's program, not just have its
    // port registered.
    START_TIRPC_SERVER(srv, test_prog());
    registration r{test_prog(), VDXTESTVERS};
    ASSERT_TRUE(__zent_pmap_set(r.prog, VDXTESTVERS, IPPROTO_UDP, srv.udp));
    struct sockaddr_in a = loopback(0);
    int sock = -1;
    struct timeval retry = {1, 0};
    CLIENT *cl = __zent_clntudp_create(&a, r.prog, VDXTESTVERS, retry, &sock);
    ASSERT_NE(cl, nullptr) << __zent_clnt_spcreateerror("udp");
    // Unlike the plain look-up, creating a client stores the port it found in the caller's
    // address.
    EXPECT_EQ(ntohs(a.sin_port), srv.udp);
    struct timeval t = {5, 0};
    EXPECT_EQ(CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, t),
              RPC_SUCCESS);
    CLNT_DESTROY(cl);
}

// The last two parts are the port's high and low byte in decimal: 3.232 is 3 * 256 + 232 = 1000
// and 144.10 is 36874. The rest must give -1: too few or too many parts, an empty part, a value
// above 255, letters or hex.
TEST(Rpcb, UniversalAddresses) {
    struct {
        const char *uaddr;
        int port;
    } cases[] = {
        {"127.0.0.1.0.111", 111},     {"127.0.0.1.3.232", 1000}, {"10.1.2.3.144.10", 36874},
        {"127.0.0.1.255.255", 65535}, {"127.0.0.1.0", -1},       {"127.0.0.1.0.111.", -1},
        {"127.0.0.1.1.256", -1},      {"127.0.0.1.a.1", -1},     {"", -1},
        {"127.0.0.1.0x1.2", -1},      {"127.0.0.1.1.2.3", -1},   {"127..0.1.1.2", -1},
    };
    for (auto &c : cases)
        EXPECT_EQ(rpc_uaddr_port(c.uaddr), c.port) << c.uaddr;
    EXPECT_EQ(rpc_uaddr_port(nullptr), -1);
}

TEST(Rpcb, GetaddrAsksRpcbindAt111) {
    NEED_RPCBIND();
    registration r{test_prog(), 2};
    // A port whose high octet is not zero: reading it as hex would give another port.
    ASSERT_TRUE(__zent_pmap_set(r.prog, 2, IPPROTO_TCP, 20517));
    struct sockaddr_in a = loopback(0);
    ASSERT_TRUE(__zent_rpcb_getaddr(r.prog, 2, &a)) << __zent_clnt_spcreateerror("rpcb");
    EXPECT_EQ(ntohs(a.sin_port), 20517);
    struct sockaddr_in b = loopback(0);
    EXPECT_FALSE(__zent_rpcb_getaddr(unknown_prog(), 2, &b));
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_PROGUNAVAIL);
    // Without an address to fill there is no host to ask, which has its own status.
    EXPECT_FALSE(__zent_rpcb_getaddr(r.prog, 2, nullptr));
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_UNKNOWNHOST);
}

TEST(Pmap, DumpListDecodes) {
    NEED_RPCBIND();
    struct sockaddr_in a = loopback(PMAPPORT);
    int sock = -1;
    // The address already names port 111, so the client goes straight to rpcbind without a
    // look-up.
    CLIENT *cl = clntgen_create(reinterpret_cast<struct sockaddr *>(&a), PMAPPROG, PMAPVERS,
                                nullptr, &sock, 0, 0);
    ASSERT_NE(cl, nullptr);
    // Has to be null: the decoder allocates elements where it finds a null pointer.
    struct pmaplist *list = nullptr;
    struct timeval t = {25, 0};
    ASSERT_EQ(CLNT_CALL(cl, PMAPPROC_DUMP, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_pmaplist), &list, t),
              RPC_SUCCESS);
    bool mapper = false;
    int n = 0;
    // rpcbind lists itself, which gives one entry that is certain to be there whatever else is
    // registered.
    for (struct pmaplist *p = list; p != nullptr; p = p->pml_next, n++)
        mapper |= p->pml_map.pm_prog == PMAPPROG && p->pml_map.pm_port == PMAPPORT;
    EXPECT_TRUE(mapper);
    EXPECT_GT(n, 0);
    // Free direction: the next pointer is read before its element goes.
    EXPECT_TRUE(CLNT_FREERES(cl, reinterpret_cast<xdrproc_t>(__zent_xdr_pmaplist), &list));
    EXPECT_EQ(list, nullptr);
    CLNT_DESTROY(cl);
}

TEST(Pmap, ListRoundTrip) {
    struct pmaplist e2 = {{5, 6, 17, 8}, nullptr}, e1 = {{1, 2, 6, 4}, &e2};
    struct pmaplist *head = &e1;
    char buf[128];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_ENCODE);
    ASSERT_TRUE(__zent_xdr_pmaplist(&x, &head));
    // Each element is a flag word and four words of mapping, 20 bytes; a final zero flag ends the
    // list, which gives 44.
    EXPECT_EQ(XDR_GETPOS(&x), 4u + 2 * 20u);
    struct pmaplist *back = nullptr;
    // Exactly the 44 bytes written, so reading past the end flag would fail.
    __zent_xdrmem_create(&x, buf, 44, XDR_DECODE);
    ASSERT_TRUE(__zent_xdr_pmaplist(&x, &back));
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->pml_next, nullptr);
    EXPECT_EQ(back->pml_next->pml_map.pm_port, 8u);
    EXPECT_EQ(back->pml_next->pml_next, nullptr);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_pmaplist), &back);
    // A list cut short fails and leaves nothing behind after the free.
    __zent_xdrmem_create(&x, buf, 30, XDR_DECODE);
    back = nullptr;
    EXPECT_FALSE(__zent_xdr_pmaplist(&x, &back));
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_pmaplist), &back);
}

TEST(Pmap, RemoteCallReplyCutShortHandsBackItsPort) {
    // No port word of the caller's: the decoder's own allocation comes back, even on failure.
    char buf[4] = {0, 0, 0x1f, (char)0x90};
    // Length 0 lacks even the port word, and length 4 has the port 0x1f90, which is 8080, but
    // nothing after it.
    for (u_int len : {0u, 4u}) {
        struct rmtcallres r = {nullptr, 0, nullptr, nullptr};
        XDR x;
        __zent_xdrmem_create(&x, buf, len, XDR_DECODE);
        EXPECT_FALSE(__zent_xdr_rmtcallres(&x, &r)); // the result length is missing
        ASSERT_NE(r.port_ptr, nullptr) << len;
        if (len == 4) {
            EXPECT_EQ(*r.port_ptr, 8080u);
        }
        // The decoder allocated this word because port_ptr was null, and the caller owns it even
        // though decoding failed.
        free(r.port_ptr);
    }
}

TEST(Pmap, RemoteCallArgumentsCarryTheirLength) {
    u_int v = 77;
    // The length is passed as 0, so the 4 expected below has to be worked out by the encoder from
    // the argument it wrote.
    struct rmtcallargs a = {100, 2, 3, 0, &v, reinterpret_cast<xdrproc_t>(__zent_xdr_u_int)};
    char buf[64];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_ENCODE);
    ASSERT_TRUE(__zent_xdr_rmtcall_args(&x, &a));
    EXPECT_EQ(XDR_GETPOS(&x), 20u);
    // The fourth word is the length and the fifth the argument; both are small, so their lowest
    // bytes at 15 and 19 are enough.
    EXPECT_EQ((unsigned char)buf[15], 4u); // the argument length
    EXPECT_EQ((unsigned char)buf[19], 77u);
}

/* Waits for real peers a little, then lets the injected clock run. */
int hybrid_poll(struct pollfd *fds, nfds_t n, int tmo) {
    // Waits at most 300 ms of real time. If nothing came and the caller wanted longer, the full
    // time-out goes onto the injected clock; a shorter wait has really run its length and leaves
    // that clock alone.
    int r = ::poll(fds, n, tmo < 300 ? tmo : 300);
    if (r != 0)
        return r;
    if (tmo > 300)
        fake_clock::now += (unsigned long long)tmo;
    return 0;
}

TEST(Pmap, RemoteCallAndPingThroughRpcbind) {
    NEED_RPCBIND();
    tirpc_server srv;
    START_TIRPC_SERVER(srv, test_prog());
    registration r{test_prog(), 1};
    ASSERT_TRUE(__zent_pmap_set(r.prog, 1, IPPROTO_UDP, srv.udp));
    fake_clock::install();
    rpc_set_poll_hook(hybrid_poll);
    struct sockaddr_in a = loopback(0);
    u_long port = 0;
    struct timeval t = {10, 0};
    enum clnt_stat st =
        __zent_pmap_rmtcall(&a, r.prog, 1, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                            reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, t, &port);
    fake_clock::remove();
    // rpcbind stays silent when it does not forward calls, which looks like any other time-out.
    // The skip therefore also covers a lost answer.
    if (st == RPC_TIMEDOUT)
        GTEST_SKIP() << "rpcbind does not forward remote calls (start it with -r)";
    ASSERT_EQ(st, RPC_SUCCESS);
    // The port comes out of the mapper's reply, through the last argument, and the address stays
    // at port 0.
    EXPECT_EQ(port, srv.udp);
    EXPECT_EQ(a.sin_port, 0);
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    // Starts below zero, so the check on tv_sec shows that the ping really stored the elapsed
    // time.
    struct timeval el = {-1, -1};
    EXPECT_EQ(zent_rpc_ping(&lo, t, PMAPPORT, r.prog, 1, &el), RPC_SUCCESS);
    EXPECT_GE(el.tv_sec, 0);
    EXPECT_LT(el.tv_sec, 10);
}

// With no callback there is nobody to hand answers to, so the call must return success after
// sending, without waiting for an answer.
TEST(Broadcast, WithoutCallbackReturnsAfterOneRound) {
    silent_udp peer;
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    // Sends to loopback instead of the real interfaces. It points to a local variable, so it has
    // to be cleared before the test returns.
    rpc_bcast_override = &lo;
    rpc_bcast_override_count = 1;
    rpc_pmap_ports[0] = peer.port;
    rpc_pmap_ports[1] = peer.port;
    EXPECT_EQ(__zent_clnt_broadcast(100, 1, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void),
                                    nullptr, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                                    nullptr),
              RPC_SUCCESS);
    EXPECT_EQ(peer.pending(), 2); // once per mapper port
    rpc_bcast_override = nullptr;
}

int g_answers = 0;
// FALSE tells the broadcast to go on collecting answers.
bool_t count_answer(void *, struct sockaddr_in *) {
    g_answers++;
    return FALSE;
}

// Nothing answers, so the callback is never run. Two rounds to two mapper entries give four
// datagrams, and the waits of 3 and 6 s add up to 9.
TEST(Broadcast, CallbackThatNeverStopsEndsWithTimedOut) {
    silent_udp peer;
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    rpc_bcast_override = &lo;
    rpc_bcast_override_count = 1;
    rpc_pmap_ports[0] = peer.port;
    rpc_pmap_ports[1] = peer.port;
    fake_clock::install();
    unsigned long long t0 = fake_clock::now;
    EXPECT_EQ(__zent_clnt_broadcast(100, 1, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void),
                                    nullptr, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                                    count_answer),
              RPC_TIMEDOUT);
    EXPECT_EQ(fake_clock::now - t0, 9000u); // rounds of 3 and 6 seconds
    fake_clock::remove();
    EXPECT_EQ(peer.pending(), 4);
    EXPECT_EQ(g_answers, 0);
    rpc_bcast_override = nullptr;
}

struct sockaddr_in g_from;
// TRUE ends the broadcast with success. The address is copied because the test looks at it after
// the call has returned.
bool_t first_answer(void *, struct sockaddr_in *from) {
    g_from = *from;
    return TRUE;
}

TEST(Broadcast, AnswerThroughRpcbind) {
    NEED_RPCBIND();
    tirpc_server srv;
    START_TIRPC_SERVER(srv, test_prog());
    registration r{test_prog(), 1};
    ASSERT_TRUE(__zent_pmap_set(r.prog, 1, IPPROTO_UDP, srv.udp));
    struct in_addr lo;
    lo.s_addr = htonl(INADDR_LOOPBACK);
    rpc_bcast_override = &lo;
    rpc_bcast_override_count = 1;
    fake_clock::install();
    rpc_set_poll_hook(hybrid_poll);
    enum clnt_stat st =
        __zent_clnt_broadcast(r.prog, 1, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                              reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, first_answer);
    fake_clock::remove();
    rpc_bcast_override = nullptr;
    if (st == RPC_TIMEDOUT)
        GTEST_SKIP() << "rpcbind does not forward remote calls (start it with -r)";
    ASSERT_EQ(st, RPC_SUCCESS);
    // The callback must see the port of the server that did the work, not that of the mapper the
    // request went through.
    EXPECT_EQ(ntohs(g_from.sin_port), srv.udp);
    EXPECT_EQ(g_from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
}

// A null name stands for this host, and LOCALHOST is matched whatever its case.
TEST(IsMyname, Names) {
    EXPECT_TRUE(is_myname("LOCALHOST", nullptr));
    EXPECT_TRUE(is_myname(nullptr, nullptr));
    // A pointer that is not null, so the check below shows that a failed look-up overwrites it. It
    // is never followed.
    struct hostent *he = reinterpret_cast<struct hostent *>(1);
    EXPECT_FALSE(is_myname("no-such-host.invalid", &he));
    EXPECT_EQ(he, nullptr);
    char host[256];
    ASSERT_EQ(gethostname(host, sizeof(host)), 0);
    EXPECT_TRUE(is_myname(host, nullptr));
}

// An unknown host and an unsupported transport must stay distinguishable: the first has its own
// status, the second is a system error with EPFNOSUPPORT.
TEST(ClntCreate, TransportNames) {
    EXPECT_EQ(clnt_buf_create("no-such-host.invalid", 1, 1, "circuit_v", 0, 0), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_UNKNOWNHOST);
    EXPECT_EQ(clnt_buf_create("localhost", 1, 1, "ipx", 0, 0), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, EPFNOSUPPORT);
    EXPECT_EQ(__zent_clnt_create("localhost", 1, 1, "sctp"), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, EPFNOSUPPORT);
}

TEST(ClntCreate, ByHostAndTransport) {
    NEED_RPCBIND();
    tirpc_server srv;
    START_TIRPC_SERVER(srv, test_prog());
    registration r{test_prog(), VDXTESTVERS};
    // Only the TCP port is registered, so every case, including the one named udp, has to connect
    // over TCP.
    ASSERT_TRUE(__zent_pmap_set(r.prog, VDXTESTVERS, IPPROTO_TCP, srv.tcp));
    char host[256];
    gethostname(host, sizeof(host));
    struct Case {
        const char *host, *proto;
        long total;
    };
    // The transport name decides the default total: 25 s for udp and 30 s for the others. A null
    // host means this one, and a null transport is accepted too.
    std::vector<Case> cases = {{"localhost", "udp", 25},
                               {nullptr, "spp", 30},
                               {"localhost", nullptr, 30},
                               {"localhost", "CIRCUIT_V", 30}};
    // The own name goes to loopback only when it names an interface address;
    // a name mapped to another loopback address (Debian's 127.0.1.1) is
    // reached there, where the test server does not listen.
    struct hostent *he = gethostbyname(host);
    if (he != nullptr && he->h_addrtype == AF_INET && he->h_length == 4 &&
        is_myaddr(AF_INET, he->h_addr_list[0], 4))
        cases.push_back({host, "tcp", 30});
    else
        std::printf("%s is not an interface address: its case left out\n", host);
    // The transport must come from the arguments here, not from the environment the tests run in.
    unsetenv("VDX_TRANSPORT");
    for (auto &c : cases) {
        CLIENT *cl = clnt_buf_create(c.host, r.prog, VDXTESTVERS, c.proto, 0, 0);
        ASSERT_NE(cl, nullptr) << (c.proto ? c.proto : "null") << __zent_clnt_spcreateerror("c");
        // Starts at zero, so a request that stored nothing would fail the comparison.
        struct timeval t = {};
        CLNT_CONTROL(cl, CLGET_TIMEOUT, &t);
        EXPECT_EQ(t.tv_sec, c.total);
        struct sockaddr_in sa = {};
        CLNT_CONTROL(cl, CLGET_SERVER_ADDR, &sa);
        EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_LOOPBACK)); // this host: loopback
        EXPECT_EQ(ntohs(sa.sin_port), srv.tcp);
        struct timeval k = {25, 0};
        EXPECT_EQ(CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                            reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k),
                  RPC_SUCCESS);
        CLNT_DESTROY(cl);
    }
}

} // namespace
