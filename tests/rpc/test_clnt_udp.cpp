// The UDP client: retransmission on the injected clock, junk datagrams, a libtirpc peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/test_clnt_util.h"

using namespace vdxtest;

namespace {

// Length and pointer travel together: xdr_blob hands the address of both to the bytes filter,
// which reads them when encoding and fills them when decoding.
struct blob {
    u_int len;
    char *val;
};
bool_t xdr_blob(XDR *x, blob *b) {
    return __zent_xdr_bytes(x, &b->val, &b->len, XDR_NOBOUND);
}

// The socket starts at -1, so the library opens one itself; pass sockp to learn which. Total
// time-out is not set here, only the interval between retransmissions.
CLIENT *udp_client(unsigned short port, long retry_s, int *sockp = nullptr) {
    struct sockaddr_in a = loopback(port);
    int sock = -1;
    struct timeval retry = {retry_s, 0};
    return __zent_clntudp_create(&a, VDXTESTPROG, VDXTESTVERS, retry, sockp ? sockp : &sock);
}

enum clnt_stat null_call(CLIENT *cl, long tmo_s) {
    struct timeval t = {tmo_s, 0};
    return CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                     reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, t);
}

// Here sends is the number of datagrams the peer must hold afterwards and end_ms the time that
// passed on the injected clock.
struct retry_case {
    const char *name;
    long retry_s, total_s;
    bool set_total; /* through CLSET_TIMEOUT, else the call's own */
    int sends;
    unsigned long long end_ms;
};

class ClntUdpRetry : public ::testing::TestWithParam<retry_case> {};

// With a 3 s interval and a 10 s total, datagrams leave at 0, 3, 6 and 9 s. The total is checked
// when a wait ends, so the call gives up at 12 s, not at 10.
TEST_P(ClntUdpRetry, SilentPeer) {
    const retry_case &c = GetParam();
    silent_udp peer;
    CLIENT *cl = udp_client(peer.port, c.retry_s);
    ASSERT_NE(cl, nullptr);
    if (c.set_total) {
        struct timeval t = {c.total_s, 0};
        ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &t));
    }
    fake_clock::install();
    unsigned long long t0 = fake_clock::now;
    // The 25 s passed here must lose to the total set by CLSET_TIMEOUT. If it were used, a 3 s
    // interval would give nine sends and an end at 27 s.
    enum clnt_stat st = null_call(cl, c.set_total ? 25 : c.total_s);
    fake_clock::remove();
    EXPECT_EQ(st, RPC_TIMEDOUT);
    EXPECT_EQ(fake_clock::now - t0, c.end_ms);
    EXPECT_EQ(peer.pending(), c.sends);
    CLNT_DESTROY(cl);
}

// A zero total still sends one datagram and returns without waiting. With equal interval and
// total, the first wait already ends the call.
INSTANTIATE_TEST_SUITE_P(Intervals, ClntUdpRetry,
                         ::testing::Values(retry_case{"r3t10", 3, 10, true, 4, 12000},
                                           retry_case{"call_own", 3, 10, false, 4, 12000},
                                           retry_case{"r5t5", 5, 5, true, 1, 5000},
                                           retry_case{"zero", 3, 0, true, 1, 0}),
                         [](const auto &i) { return std::string(i.param.name); });

/* Junk datagrams (foreign or stale transaction ids) arrive a second apart. */
int g_junk_fd = -1;
// Port 0 means the client's address is not known yet, so the test must zero this before the call.
struct sockaddr_in g_client_addr;
// Runs as fake_clock::before, ahead of every poll, and learns the client's port from the polled
// socket on its first run.
void send_junk(struct pollfd *fds, nfds_t) {
    if (g_client_addr.sin_port == 0) {
        socklen_t len = sizeof(g_client_addr);
        getsockname(fds[0].fd, reinterpret_cast<struct sockaddr *>(&g_client_addr), &len);
        g_client_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    const char junk[8] = {1, 2, 3, 4, 0, 0, 0, 1};
    sendto(g_junk_fd, junk, sizeof(junk), 0, reinterpret_cast<struct sockaddr *>(&g_client_addr),
           sizeof(g_client_addr));
    // Two bytes are too few to hold a transaction id, so this covers the short datagram as well as
    // the foreign id.
    sendto(g_junk_fd, junk, 2, 0, reinterpret_cast<struct sockaddr *>(&g_client_addr),
           sizeof(g_client_addr));
    // Let the datagrams land before the poll looks.
    struct pollfd p = {fds[0].fd, POLLIN, 0};
    ::poll(&p, 1, 100);
    // The junk makes the poll report an event, and then fake_clock::poll adds no time. Without
    // this step the clock would stand still.
    fake_clock::now += 1000;
}

TEST(ClntUdp, JunkNeverExtendsTheTotalTimeOut) {
    silent_udp peer;
    CLIENT *cl = udp_client(peer.port, 3);
    ASSERT_NE(cl, nullptr);
    g_junk_fd = socket(AF_INET, SOCK_DGRAM, 0);
    memset(&g_client_addr, 0, sizeof(g_client_addr));
    fake_clock::install();
    fake_clock::max_polls = 200;
    fake_clock::before = send_junk;
    unsigned long long t0 = fake_clock::now;
    enum clnt_stat st = null_call(cl, 10);
    fake_clock::remove();
    close(g_junk_fd);
    EXPECT_EQ(st, RPC_TIMEDOUT);
    // The silent case ends at 12 s; one more junk step of 1 s is allowed on top.
    EXPECT_LE(fake_clock::now - t0, 13000u);
    EXPECT_EQ(peer.pending(), 4);
    CLNT_DESTROY(cl);
}

// A zero time-out makes each call send exactly one datagram, so two calls show two successive ids.
TEST(ClntUdp, EachAttemptMovesTheHighHalfOfTheId) {
    silent_udp peer;
    CLIENT *cl = udp_client(peer.port, 3);
    ASSERT_NE(cl, nullptr);
    uint32_t ids[2];
    for (uint32_t &id : ids) {
        EXPECT_EQ(null_call(cl, 0), RPC_TIMEDOUT);
        unsigned char b[64];
        // A null call is ten words: six of header, two for the credential and two for the
        // verifier, all without bodies.
        ASSERT_GE(recv(peer.fd, b, sizeof(b), 0), 40);
        id = (uint32_t)b[0] << 24 | b[1] << 16 | b[2] << 8 | b[3];
    }
    EXPECT_EQ(ids[1] - ids[0], 0x10000u);
    CLNT_DESTROY(cl);
}

TEST(ClntUdp, LibtirpcPeer) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = udp_client(srv.udp, 1);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(null_call(cl, 5), RPC_SUCCESS) << __zent_clnt_sperror(cl, "null");
    std::vector<char> data(4000);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (char)(i ^ 0x5a);
    // The null pointer in out lets the decoder allocate the result, which CLNT_FREERES releases
    // below.
    blob in = {(u_int)data.size(), data.data()}, out = {0, nullptr};
    struct timeval t = {5, 0};
    ASSERT_EQ(CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                        reinterpret_cast<xdrproc_t>(xdr_blob), &out, t),
              RPC_SUCCESS);
    ASSERT_EQ(out.len, data.size());
    EXPECT_EQ(memcmp(out.val, data.data(), data.size()), 0);
    CLNT_FREERES(cl, reinterpret_cast<xdrproc_t>(xdr_blob), &out);
    // Arguments beyond the send buffer do not encode.
    std::vector<char> big(9000);
    blob bin = {(u_int)big.size(), big.data()};
    EXPECT_EQ(CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(xdr_blob), &bin,
                        reinterpret_cast<xdrproc_t>(xdr_blob), &out, t),
              RPC_CANTENCODEARGS);
    // An unknown procedure is reported as such.
    EXPECT_EQ(CLNT_CALL(cl, 77, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, t),
              RPC_PROCUNAVAIL);
    CLNT_DESTROY(cl);
}

TEST(ClntUdp, ControlRequests) {
    silent_udp peer;
    int sock = -1;
    CLIENT *cl = udp_client(peer.port, 3, &sock);
    ASSERT_NE(cl, nullptr);
    EXPECT_FALSE(CLNT_CONTROL(cl, CLSET_AUTHFIXED, nullptr));
    EXPECT_FALSE(CLNT_CONTROL(cl, CLSET_FD_NCLOSE, nullptr));
    struct timeval t = {};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_RETRY_TIMEOUT, &t));
    EXPECT_EQ(t.tv_sec, 3);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT, &t));
    // A total of -1 means none was set, so the time-out given to each call applies.
    EXPECT_EQ(t.tv_sec, -1);
    int fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_FD, &fd));
    EXPECT_EQ(fd, sock);
    EXPECT_TRUE(fcntl(sock, F_GETFL) & O_NONBLOCK);
    EXPECT_FALSE(CLNT_CONTROL(cl, 26, &t));
    CLNT_DESTROY(cl);
    // The library opened this socket, so destroying the client must close it, and the descriptor
    // is then invalid.
    EXPECT_EQ(fcntl(sock, F_GETFD), -1);
}

} // namespace
