// The TCP client against a libtirpc server and against silent peers with an injected clock.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/clnt_tcp_int.h"
#include "rpc/rpc_msg.h"
#include "rpc/test_clnt_util.h"

using namespace vdxtest;

namespace {

// Exercises the TCP client end to end against three kinds of peer: a libtirpc server process, a
// socket that accepts connections but never answers, and scripted repliers on the far end of a
// socket pair. A test creates a client, sets it up through CLNT_CONTROL, issues CLNT_CALL with XDR
// routines for arguments and results, then checks the status, the decoded data and what the client
// reports about itself. Scripted peers run on a second thread that is joined before their findings
// are read. Clock hooks, environment variables and the descriptor limit belong to the whole
// process, not to one client.
struct blob {
    u_int len;
    char *val;
};
// One routine serves encoding, decoding and freeing, chosen by the stream's operation. Callers
// decode into a null val so that the storage is allocated for them, and give it back with
// CLNT_FREERES.
bool_t xdr_blob(XDR *x, blob *b) {
    return __zent_xdr_bytes(x, &b->val, &b->len, XDR_NOBOUND);
}

// The server's view of the caller's credential. uid, gid and ngroups stay zero and machine stays
// empty unless the flavour that arrived was AUTH_SYS.
struct who {
    int flavor;
    u_int uid, gid, ngroups;
    char *machine;
    u_int credlen;
};
// The order of the calls is the order on the wire. The chain stops at the first failure and leaves
// later members as they were, which is why whoami zeroes the struct beforehand.
bool_t xdr_who(XDR *x, who *w) {
    return __zent_xdr_int(x, &w->flavor) && __zent_xdr_u_int(x, &w->uid) &&
           __zent_xdr_u_int(x, &w->gid) && __zent_xdr_u_int(x, &w->ngroups) &&
           __zent_xdr_string(x, &w->machine, XDR_NOBOUND) && __zent_xdr_u_int(x, &w->credlen);
}

// k25 is the ordinary per-call limit, and a total set with CLSET_TIMEOUT takes precedence over it.
// k0 turns a call without a result routine into a batched one and a call with a result routine
// into a send-only one.
const struct timeval k25 = {25, 0};
const struct timeval k0 = {0, 0};

// A descriptor of -1 asks the client to create and connect a socket of its own and to store its
// number in *sockp. Callers that pass nothing can still get the number through CLGET_FD. The
// result is null on failure, with the reason in __get_rpc_createerr().
CLIENT *tcp_client(unsigned short port, int *sockp = nullptr) {
    struct sockaddr_in a = loopback(port);
    int sock = -1;
    if (sockp == nullptr)
        sockp = &sock;
    return __zent_clnttcp_create(&a, VDXTESTPROG, VDXTESTVERS, sockp, 0, 0);
}

// The memset gives the decoder a null machine pointer, so a name from an earlier call must be
// released with free_who before w is used again.
enum clnt_stat whoami(CLIENT *cl, who *w) {
    memset(w, 0, sizeof(*w));
    return CLNT_CALL(cl, VDXT_WHOAMI, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                     reinterpret_cast<xdrproc_t>(xdr_who), w, k25);
}

// Runs xdr_who in its freeing mode, which releases the machine name; the numbers own nothing.
void free_who(who *w) {
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_who), w);
}

/* A blob whose server name "srv" sits at offset 16, the rest filler: body of len bytes. */
std::vector<char> make_blob(size_t len) {
    // len must be at least 24, because eight bytes are copied to offset 16 without a check. Those
    // bytes form an XDR string: the length 3, three letters and one pad byte to reach a multiple
    // of four.
    std::vector<char> b(len, 'b');
    const unsigned char name[8] = {0, 0, 0, 3, 's', 'r', 'v', 0};
    memcpy(b.data() + 16, name, sizeof(name));
    return b;
}

TEST(ClntTcp, NullCallAndEcho) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr) << __zent_clnt_spcreateerror("create");
    EXPECT_EQ(CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k25),
              RPC_SUCCESS);
    // The sizes cover an empty body, two that need three pad bytes (1 and 4093 both leave a
    // remainder of 1 when divided by 4), and 1 MiB, which cannot travel in a single TCP segment.
    for (size_t size : {size_t(0), size_t(1), size_t(4093), size_t(1) << 20}) {
        std::vector<char> data(size);
        // The pattern depends on both offset and size, so shifted data or data left from an
        // earlier round fails the comparison. The first byte is 1 for size 1, but 253 as an
        // unsigned value for size 4093.
        for (size_t i = 0; i < size; i++)
            data[i] = (char)(i * 131 + size);
        blob in = {(u_int)size, data.data()}, out = {0, nullptr};
        ASSERT_EQ(CLNT_CALL(cl, VDXT_ECHO, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                            reinterpret_cast<xdrproc_t>(xdr_blob), &out, k25),
                  RPC_SUCCESS)
            << size << __zent_clnt_sperror(cl, "echo");
        ASSERT_EQ(out.len, size);
        // An empty echo may leave out.val null, so the size is tested before memcmp sees the
        // pointer.
        EXPECT_TRUE(size == 0 || memcmp(out.val, data.data(), size) == 0);
        EXPECT_TRUE(CLNT_FREERES(cl, reinterpret_cast<xdrproc_t>(xdr_blob), &out));
        EXPECT_EQ(out.val, nullptr);
    }
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, BatchedAndSendOnlyCalls) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    std::vector<char> data(10240, 'x');
    blob in = {(u_int)data.size(), data.data()};
    // With no result routine and a zero time-out the calls are batched: success means only that
    // the request was accepted for sending. The server sends no reply to this procedure, so
    // nothing piles up in front of the next real reply.
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(CLNT_CALL(cl, VDXT_SINK, reinterpret_cast<xdrproc_t>(xdr_blob), &in, nullptr,
                            nullptr, k0),
                  RPC_SUCCESS);
    // Send-only: sent at once, a time-out without reading.
    EXPECT_EQ(CLNT_CALL(cl, VDXT_SINK, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k0),
              RPC_TIMEDOUT);
    // An ordinary call pushes out whatever is still queued, and TCP keeps the order, so the server
    // has handled every sink call before it counts. The 50 batched calls and the send-only one
    // make 51, which shows that the timed-out call was delivered too.
    u_int count = 0;
    ASSERT_EQ(CLNT_CALL(cl, VDXT_COUNT, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &count, k25),
              RPC_SUCCESS);
    EXPECT_EQ(count, 51u);
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, AuthUnixReachesTheServer) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    const int gids[3] = {10, 20, 30};
    // The credential is replaced directly on the handle, so the next call marshals this one. The
    // values differ from one another so that swapped fields would show up in the reply.
    cl->cl_auth = __zent_authsys_create("somehost", 1234, 567, 3, gids);
    ASSERT_NE(cl->cl_auth, nullptr);
    who w;
    ASSERT_EQ(whoami(cl, &w), RPC_SUCCESS);
    EXPECT_EQ(w.flavor, AUTH_UNIX);
    EXPECT_EQ(w.uid, 1234u);
    EXPECT_EQ(w.gid, 567u);
    EXPECT_EQ(w.ngroups, 3u);
    EXPECT_STREQ(w.machine, "somehost");
    free_who(&w);
    // The credential is destroyed separately and first, since its pointer is read from cl, which
    // is gone after CLNT_DESTROY.
    AUTH_DESTROY(cl->cl_auth);
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, ProductFlavourFallsBackOnAStandardServer) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    std::vector<char> b = make_blob(380); // credential body of 388 bytes: within 400
    // The new credential is also installed in cl->cl_auth, which is why no assignment follows.
    AUTH *a = auth_create_default(cl, "srv", b.data(), (u_int)b.size());
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->ah_cred.oa_flavor, AUTH_ZENT);
    // A kind word, a length word and the 380 blob bytes make 388. RPC allows at most 400 bytes in
    // a credential body, so the server can decode the header and reject the flavour instead of
    // failing on the message.
    EXPECT_LE(a->ah_cred.oa_length, 400u);
    who w;
    ASSERT_EQ(whoami(cl, &w), RPC_SUCCESS) << __zent_clnt_sperror(cl, "whoami");
    // One whoami call covered both the rejection and the repeat with AUTH_UNIX. From here on the
    // test reads the credential through cl, because the fallback changed which one the client
    // carries.
    EXPECT_EQ(cl->cl_auth->ah_cred.oa_flavor, AUTH_UNIX);
    EXPECT_EQ(w.flavor, AUTH_UNIX);
    uid_t ruid;
    get_saved_uids(&ruid, nullptr);
    EXPECT_EQ(w.uid, (u_int)ruid);
    free_who(&w);

    // Once a reply was accepted, a rejected credential no longer falls back.
    AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = authzent_create(cl, "srv", b.data(), (u_int)b.size());
    ASSERT_NE(cl->cl_auth, nullptr);
    // This is the same flavour and the same server as before, but the client now remembers an
    // accepted reply, so the rejection reaches the caller. No result was decoded, so w holds no
    // name to free.
    EXPECT_EQ(whoami(cl, &w), RPC_AUTHERROR);
    struct rpc_err e;
    CLNT_GETERR(cl, &e);
    EXPECT_EQ(e.re_why, AUTH_REJECTEDCRED);
    EXPECT_EQ(cl->cl_auth->ah_cred.oa_flavor, AUTH_ZENT);
    AUTH_DESTROY(cl->cl_auth);
    CLNT_DESTROY(cl);
}

// Descriptor 1500 lies beyond the 1024 that a standard fd_set can hold, so this passes only if the
// client's waits do not depend on select with such a set.
TEST(ClntTcp, DescriptorAbove1024) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_max < 1600)
        GTEST_SKIP() << "descriptor limit below 1600";
    // dup2 can only produce numbers below the soft limit, and an unprivileged process may raise
    // that limit no further than the hard one. Hence the skip above and the raise here.
    if (rl.rlim_cur < 1600) {
        rl.rlim_cur = 1600;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopback(srv.tcp);
    ASSERT_EQ(connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    // The duplicate refers to the same connection, so closing the low-numbered original leaves it
    // open.
    ASSERT_EQ(dup2(s, 1500), 1500);
    close(s);
    int fd = 1500;
    CLIENT *cl = tcp_client(srv.tcp, &fd);
    ASSERT_NE(cl, nullptr);
    // A descriptor supplied by the caller is not closed by CLNT_DESTROY by default, as the
    // socket-pair tests show by closing theirs themselves. This request hands it over.
    CLNT_CONTROL(cl, CLSET_FD_CLOSE, nullptr);
    // The total of 5 seconds replaces the 25 passed with the call, so the client has a deadline to
    // watch while 1 MiB goes out and comes back.
    struct timeval t = {5, 0};
    CLNT_CONTROL(cl, CLSET_TIMEOUT, &t);
    std::vector<char> data(1 << 20, 'q');
    blob in = {(u_int)data.size(), data.data()}, out = {0, nullptr};
    ASSERT_EQ(CLNT_CALL(cl, VDXT_ECHO, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                        reinterpret_cast<xdrproc_t>(xdr_blob), &out, k25),
              RPC_SUCCESS);
    EXPECT_EQ(out.len, data.size());
    CLNT_FREERES(cl, reinterpret_cast<xdrproc_t>(xdr_blob), &out);
    CLNT_DESTROY(cl);
}

/* Time-outs against a peer that never answers, on the injected clock. */

struct wait_log {
    // Elapsed times the callback was given, in call order; reports of zero are left out.
    std::vector<unsigned long long> elapsed_ms;
    int finished = 0;
    // The largest possible value means that the callback never cancels.
    unsigned long long cancel_at_ms = ~0ull;
};

// A non-null el carries the time waited so far, and a non-zero return cancels the call. A null el
// only announces that a wait has ended, so its return value is a plain 0.
int log_wait(struct timeval *el, void *ctx) {
    wait_log *log = static_cast<wait_log *>(ctx);
    if (el == nullptr) {
        log->finished++;
        return 0;
    }
    unsigned long long ms = (unsigned long long)el->tv_sec * 1000 + el->tv_usec / 1000;
    // Dropping zero reports keeps entry i equal to i + 1 whole steps, which the test relies on.
    if (ms > 0)
        log->elapsed_ms.push_back(ms);
    return ms >= log->cancel_at_ms ? 1 : 0;
}

// One row of the time-out table. In "cancelled" the callback runs at 1000, 2000 and 3000 ms and
// lets the call go on; at 4000 it returns 1, so the call ends as RPC_CANCELLED with the clock
// advanced by 4000.
struct timeout_case {
    const char *name;
    int total_state; /* 0 never set, 1 set to total_s, 2 default */
    long total_s;
    long step_s; /* 0: no wait callback */
    unsigned long long cancel_at_ms;
    enum clnt_stat want;
    unsigned long long want_ms; /* clock advance */
};

class ClntTcpTimeout : public ::testing::TestWithParam<timeout_case> {};

TEST_P(ClntTcpTimeout, SilentPeer) {
    const timeout_case &c = GetParam();
    silent_tcp peer;
    CLIENT *cl = tcp_client(peer.port);
    ASSERT_NE(cl, nullptr);
    // The clock is swapped only after the connection is made, and t0 is taken after the swap, so
    // want_ms measures the call alone.
    fake_clock::install();
    unsigned long long t0 = fake_clock::now;
    // State 0 leaves the total unset and the 25 seconds of the call apply. State 1 overrides them,
    // which is why "client_total" ends at 3000 ms although k25 is passed.
    if (c.total_state == 1) {
        struct timeval t = {c.total_s, 0};
        CLNT_CONTROL(cl, CLSET_TIMEOUT, &t);
    } else if (c.total_state == 2) {
        CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr);
    }
    wait_log log;
    log.cancel_at_ms = c.cancel_at_ms;
    if (c.step_s != 0) {
        struct clnt_wait w = {c.step_s, 0, log_wait, &log};
        CLNT_CONTROL(cl, CLSET_WAIT, &w);
    }
    enum clnt_stat st = CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                                  reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k25);
    fake_clock::remove();
    EXPECT_EQ(st, c.want);
    EXPECT_EQ(fake_clock::now - t0, c.want_ms);
    if (c.step_s != 0) {
        ASSERT_FALSE(log.elapsed_ms.empty());
        // The times are cumulative, not per step: with a step of 1 second the entries read 1000,
        // 2000, 3000 and so on.
        for (size_t i = 0; i < log.elapsed_ms.size(); i++)
            EXPECT_EQ(log.elapsed_ms[i], (i + 1) * (unsigned long long)c.step_s * 1000);
    }
    CLNT_DESTROY(cl);
}

// The wanted clock advances are exact. In "default_waits" the callback runs every 3600 seconds and
// cancels from 100000 on: 27 steps give 97200, which is too early, so the 28th at 100800 ends the
// call.
INSTANTIATE_TEST_SUITE_P(
    States, ClntTcpTimeout,
    ::testing::Values(timeout_case{"call_timeout", 0, 0, 0, ~0ull, RPC_TIMEDOUT, 25000},
                      timeout_case{"client_total", 1, 3, 0, ~0ull, RPC_TIMEDOUT, 3000},
                      timeout_case{"stepped_total", 1, 3, 1, ~0ull, RPC_TIMEDOUT, 3000},
                      timeout_case{"cancelled", 1, 30, 1, 4000, RPC_CANCELLED, 4000},
                      // The default total never expires: only the callback ends the call.
                      timeout_case{"default_waits", 2, 0, 3600, 100000ull * 1000, RPC_CANCELLED,
                                   100800ull * 1000}),
    [](const auto &i) { return std::string(i.param.name); });

// Both calls have a zero time-out and differ only in the result routine. With one, the missing
// reply counts as a time-out; without one the call is batched and succeeds. No fake clock is
// needed, as neither waits.
TEST(ClntTcp, ZeroTimeOutWithResultsReturnsAtOnce) {
    silent_tcp peer;
    CLIENT *cl = tcp_client(peer.port);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k0),
              RPC_TIMEDOUT);
    EXPECT_EQ(CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, nullptr,
                        nullptr, k0),
              RPC_SUCCESS);
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, TransactionIdsDecrease) {
    silent_tcp peer;
    CLIENT *cl = tcp_client(peer.port);
    ASSERT_NE(cl, nullptr);
    // The client connected when it was created, so the connection is already queued here and
    // accept does not block.
    int conn = accept(peer.fd, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    for (int i = 0; i < 2; i++)
        CLNT_CALL(cl, 7, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                  reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k0);
    unsigned char buf[256];
    ssize_t n = 0, got;
    // TCP may deliver the two records in pieces or joined, so the loop collects bytes until both
    // 44-byte records are in or the stream ends.
    while (n < 2 * 44 && (got = recv(conn, buf + n, sizeof(buf) - n, 0)) > 0)
        n += got;
    ASSERT_EQ(n, 88); // record mark, 40-byte call with AUTH_NONE, twice
    // Reads a big-endian word at a byte offset, as XDR lays out its integers.
    auto word = [&](int off) {
        return (uint32_t)buf[off] << 24 | buf[off + 1] << 16 | buf[off + 2] << 8 | buf[off + 3];
    };
    // The top bit marks the last fragment of a record, and 0x28 is the 40 bytes of the call.
    EXPECT_EQ(word(0), 0x80000028u);
    // The second record starts at 44, so its id is at 48. The subtraction is unsigned and also
    // holds if the id wraps below zero.
    EXPECT_EQ(word(4) - 1, word(48));
    // Five words precede the procedure: id, direction, RPC version, program and program version.
    EXPECT_EQ(word(4 + 20), 7u); // the procedure
    close(conn);
    CLNT_DESTROY(cl);
}

/* A peer on a socket pair that answers one call with the reply given. */
void answer_one(int fd, const std::vector<char> &early, const std::vector<char> &rest) {
    if (!early.empty())
        send(fd, early.data(), early.size(), MSG_NOSIGNAL);
    // Read the whole request record (one fragment) before answering.
    char hdr[4];
    // MSG_WAITALL returns fewer than four bytes only on an error, an interruption or the end of
    // the stream, and then there is nothing to answer.
    if (recv(fd, hdr, 4, MSG_WAITALL) != 4)
        return;
    // The casts to unsigned char stop bytes of 0x80 and above from being sign-extended into the
    // higher bits. The mask removes the last-fragment bit and leaves the length.
    uint32_t len = ((uint32_t)(unsigned char)hdr[0] << 24 | (unsigned char)hdr[1] << 16 |
                    (unsigned char)hdr[2] << 8 | (unsigned char)hdr[3]) &
                   0x7fffffff;
    std::vector<char> req(len);
    size_t got = 0;
    while (got < len) {
        ssize_t n = recv(fd, req.data() + got, len - got, 0);
        if (n <= 0)
            return;
        got += (size_t)n;
    }
    std::vector<char> reply = rest;
    // The client matches replies by id, so the first four bytes of rest are only a placeholder.
    // Both the request and rest must hold at least four bytes.
    memcpy(reply.data(), req.data(), 4); // the transaction id
    send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

TEST(ClntTcp, PingsAreDrainedWhileAWriteWaits) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // With buffers this small the 1 MiB request cannot be absorbed by the sockets, so the client
    // has to wait in the middle of its write, which is when it can meet the early bytes.
    int small = 4096;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    int fd = sv[0];
    // The address is never contacted, since the client is given an already connected socket.
    struct sockaddr_in a = loopback(9);
    CLIENT *cl = __zent_clnttcp_create(&a, VDXTESTPROG, VDXTESTVERS, &fd, 0, 0);
    ASSERT_NE(cl, nullptr);
    CLNT_CONTROL(cl, CLSET_NONBLOCK, (void *)1);
    // The peer pings (a zero word), then starts its reply with the record mark,
    // and only then reads the request: the client must hold the mark for its read.
    const unsigned char mark[4] = {0x80, 0, 0, 28};
    std::vector<char> early = {
        0, 0, 0, 0, (char)mark[0], (char)mark[1], (char)mark[2], (char)mark[3]};
    // xid, REPLY, accepted, null verifier, success, result 99
    std::vector<char> rest = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99};
    // At the end of the write the client holds the mark, the ping discarded.
    static std::string held;
    held.clear();
    // The wait callback is a plain function pointer, so its lambda cannot capture anything; the
    // client and the saved bytes have to be static.
    static CLIENT *me;
    me = cl;
    struct clnt_wait w = {25, 0,
                          [](struct timeval *el, void *) {
                              ct_state *ct = clnt_tcp_state(me);
                              // Only the first end of a wait with four drained bytes is recorded,
                              // because the later read uses up the mark and empties the store.
                              if (el == nullptr && held.empty() && ct->ndrained == 4)
                                  held.assign(ct->drained, 4);
                              return 0;
                          },
                          nullptr};
    CLNT_CONTROL(cl, CLSET_WAIT, &w);
    std::thread peer(answer_one, sv[1], early, rest);
    std::vector<char> data(1 << 20, 'd');
    blob in = {(u_int)data.size(), data.data()};
    u_int result = 0;
    enum clnt_stat st = CLNT_CALL(cl, VDXT_ECHO, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                                  reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &result, k25);
    peer.join();
    EXPECT_EQ(st, RPC_SUCCESS) << __zent_clnt_sperror(cl, "call");
    EXPECT_EQ(result, 99u);
    // Reading the reply must start with the held mark and leave nothing behind. Otherwise the next
    // record would be read from the wrong offset.
    EXPECT_EQ(clnt_tcp_state(cl)->ndrained, 0);
    EXPECT_EQ(held, std::string(reinterpret_cast<const char *>(mark), 4));
    CLNT_DESTROY(cl);
    close(sv[0]);
    close(sv[1]);
}

TEST(ClntTcp, TracedClientRefusesOversizedFragments) {
    // The debug directory's "fragmax" marker limits the fragments a traced client accepts.
    std::string dir = vdxtest::scratch_dir("fragmax");
    ASSERT_FALSE(dir.empty());
    FILE *f = fopen((dir + "/fragmax").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("100\n", f);
    fclose(f);
    // The variables are set before the client exists and before tracing is turned on, so the
    // marker is already in place whenever it is looked up.
    setenv("VDX_DEBUG_DIR", dir.c_str(), 1);
    setenv("VDX_CHECKSUMS_DIR", (dir + "/none").c_str(), 1);
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_DEBUG, (void *)"conn"));
    // A successful echo reply is 24 bytes of header, a length word and the data. That makes 68
    // bytes for the small blob, under the limit of 100, and 1028 for the big one.
    std::vector<char> small(40, 's'), big(1000, 'b');
    for (auto *d : {&small, &big}) {
        blob in = {(u_int)d->size(), d->data()}, out = {0, nullptr};
        enum clnt_stat st = CLNT_CALL(cl, VDXT_ECHO, reinterpret_cast<xdrproc_t>(xdr_blob), &in,
                                      reinterpret_cast<xdrproc_t>(xdr_blob), &out, k25);
        CLNT_FREERES(cl, reinterpret_cast<xdrproc_t>(xdr_blob), &out);
        if (d == &small) {
            EXPECT_EQ(st, RPC_SUCCESS);
            continue;
        }
        EXPECT_EQ(st, RPC_CANTRECV);
        struct rpc_err e;
        CLNT_GETERR(cl, &e);
        EXPECT_EQ(e.re_errno, EFBIG);
        int fd = 0;
        CLNT_CONTROL(cl, CLGET_FD, &fd);
        // The refused fragment's body is still unread in the stream, so no later record could be
        // found on this connection.
        EXPECT_EQ(fd, -1); // the connection was closed
    }
    CLNT_CONTROL(cl, CLSET_DEBUG, nullptr);
    CLNT_DESTROY(cl);
    // rmdir removes only an empty directory, so the marker goes first.
    unlink((dir + "/fragmax").c_str());
    rmdir(dir.c_str());
}

// Reads the mode from the descriptor itself. The client settles it when a call is made, so the
// tests issue a call before they ask.
bool nonblocking(CLIENT *cl) {
    int fd = -1;
    CLNT_CONTROL(cl, CLGET_FD, &fd);
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// Procedure 0 takes and returns nothing, which makes it the cheapest way to have the client apply
// its current settings.
enum clnt_stat null_call(CLIENT *cl) {
    return CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                     reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k25);
}

TEST(ClntTcp, BlockingChoiceFollowsTheTimeOutState) {
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    // A limit to watch: non-blocking with waits.
    ASSERT_EQ(null_call(cl), RPC_SUCCESS);
    EXPECT_TRUE(nonblocking(cl));
    // The default total and no callback: plain blocking I/O.
    CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr);
    ASSERT_EQ(null_call(cl), RPC_SUCCESS);
    EXPECT_FALSE(nonblocking(cl));
    // A callback needs the waits again.
    struct clnt_wait w = {1, 0, [](struct timeval *, void *) { return 0; }, nullptr};
    CLNT_CONTROL(cl, CLSET_WAIT, &w);
    ASSERT_EQ(null_call(cl), RPC_SUCCESS);
    EXPECT_TRUE(nonblocking(cl));
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, BlockingMustFromTheEnvironment) {
    // The value takes effect only if no client was created earlier in this process, and it then
    // also holds for clients created later.
    setenv("VDX_BLOCKING_RPC", "must", 1); // read once, on the first creation
    tirpc_server srv;
    START_TIRPC_SERVER(srv);
    CLIENT *cl = tcp_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    ASSERT_EQ(null_call(cl), RPC_SUCCESS);
    // The same call with the same 25-second limit uses non-blocking I/O in the test above, so the
    // variable alone makes the difference.
    EXPECT_FALSE(nonblocking(cl));
    CLNT_DESTROY(cl);
}

/* A peer that answers every call with stale replies first, then (maybe) the real one. */
void stale_then_real(int fd, int stale, bool real) {
    char hdr[4];
    if (recv(fd, hdr, 4, MSG_WAITALL) != 4)
        return;
    uint32_t len = ((uint32_t)(unsigned char)hdr[0] << 24 | (unsigned char)hdr[1] << 16 |
                    (unsigned char)hdr[2] << 8 | (unsigned char)hdr[3]) &
                   0x7fffffff;
    std::vector<char> req(len);
    if (recv(fd, req.data(), len, MSG_WAITALL) != (ssize_t)len)
        return;
    // mark, xid, REPLY, accepted, null verifier, success, result 7
    std::vector<char> reply = {(char)0x80, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                               0,          0, 0, 0,  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7};
    // The id follows the four-byte record mark. It is copied before old is cloned, so both replies
    // start from the genuine id.
    memcpy(reply.data() + 4, req.data(), 4);
    std::vector<char> old = reply;
    // Byte 7 is the lowest byte of the id; flipping one bit makes it differ while the rest of the
    // reply stays well formed.
    old[7] ^= 1; // another attempt's id
    for (int i = 0; i < stale; i++)
        if (send(fd, old.data(), old.size(), MSG_NOSIGNAL) < 0)
            return;
    if (real)
        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

// Never reset between uses, which is harmless because only differences between readings matter.
unsigned long long g_ticks = 0;
unsigned long long ticking_clock() {
    return g_ticks += 1000;
} // a second per reading

TEST(ClntTcp, StaleRepliesAreSkippedButNeverExtendTheTimeOut) {
    for (bool real : {true, false}) {
        pair_client p;
        ASSERT_TRUE(p.open());
        CLIENT *cl = p.cl;
        struct timeval t = {30, 0};
        CLNT_CONTROL(cl, CLSET_TIMEOUT, &t);
        // With real set, three stale replies come before the genuine one. Otherwise 200 arrive and
        // each clock reading costs a second, so the 30-second total runs out after about thirty
        // readings. A client that restarted its limit on every stale reply would keep going far
        // longer.
        std::thread peer(stale_then_real, p.sv[1], real ? 3 : 200, real);
        if (!real)
            zt_set_clock_hook(ticking_clock);
        u_int result = 0;
        enum clnt_stat st = CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                                      reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &result, k25);
        zt_set_clock_hook(nullptr);
        peer.join();
        if (real) {
            EXPECT_EQ(st, RPC_SUCCESS);
            EXPECT_EQ(result, 7u);
        } else {
            EXPECT_EQ(st, RPC_TIMEDOUT);
        }
    }
}

/* One request record from the socket, decoded as a call; false at the end. */
bool read_call(int fd, struct rpc_msg *m, std::vector<char> &cred) {
    char hdr[4];
    if (recv(fd, hdr, 4, MSG_WAITALL) != 4)
        return false;
    uint32_t len = ((uint32_t)(unsigned char)hdr[0] << 24 | (unsigned char)hdr[1] << 16 |
                    (unsigned char)hdr[2] << 8 | (unsigned char)hdr[3]) &
                   0x7fffffff;
    std::vector<char> req(len);
    if (recv(fd, req.data(), len, MSG_WAITALL) != (ssize_t)len)
        return false;
    // Null credential pointers make the decoder allocate the bodies, which the free further down
    // releases.
    memset(m, 0, sizeof(*m));
    XDR x;
    __zent_xdrmem_create(&x, req.data(), len, XDR_DECODE);
    if (!__zent_xdr_callmsg(&x, m))
        return false;
    // The credential is copied out before the message is freed. Afterwards only plain members of
    // m, such as the id, may still be used.
    cred.assign(m->rm_call.cb_cred.oa_base,
                m->rm_call.cb_cred.oa_base + m->rm_call.cb_cred.oa_length);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), m);
    return true;
}

void send_reply(int fd, struct rpc_msg *r, u_int result) {
    char buf[256];
    XDR x;
    // Encoding starts four bytes in, leaving room for the record mark, whose value is known only
    // once the body has been written.
    __zent_xdrmem_create(&x, buf + 4, sizeof(buf) - 4, XDR_ENCODE);
    r->rm_direction = REPLY;
    r->acpted_rply.ar_results.where = &result;
    r->acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__zent_xdr_u_int);
    // A failed assertion returns from this helper alone, before anything is sent.
    ASSERT_TRUE(__zent_xdr_replymsg(&x, r));
    u_int n = XDR_GETPOS(&x);
    // For a result with an empty verifier n is 28, which gives the mark 0x8000001c.
    uint32_t mark = htonl(0x80000000u | n);
    memcpy(buf, &mark, 4);
    send(fd, buf, n + 4, MSG_NOSIGNAL);
}

/* A server of flavour 30013: opens a session, later forgets it, then accepts the base again. */
void zent_server(int fd, std::vector<std::vector<char>> *seen) {
    // A credential body of kind 1 with the number 7. It is handed out as the verifier of the first
    // reply and must come back as the credential of the second request.
    char session[8] = {0, 0, 0, 1, 0, 0, 0, 7};
    for (int i = 0; i < 3; i++) {
        struct rpc_msg m;
        std::vector<char> cred;
        if (!read_call(fd, &m, cred))
            return;
        seen->push_back(cred);
        struct rpc_msg r;
        memset(&r, 0, sizeof(r));
        r.rm_xid = m.rm_xid;
        // The first request opens the session, the second is denied as if the session were lost,
        // and the third is accepted with an empty verifier. The result 100 + i tells the test
        // which request was answered.
        if (i == 1) {
            r.rm_reply.rp_stat = MSG_DENIED;
            r.rjcted_rply.rj_stat = AUTH_ERROR;
            r.rjcted_rply.rj_why = AUTH_BADCRED; // the session is gone
        } else {
            r.rm_reply.rp_stat = MSG_ACCEPTED;
            r.acpted_rply.ar_stat = SUCCESS;
            r.acpted_rply.ar_verf = i == 0 ? opaque_auth{AUTH_ZENT, session, 8} : __zent_null_auth;
        }
        send_reply(fd, &r, 100 + i);
    }
}

TEST(ClntTcp, ProductFlavourSessionAndRefresh) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int fd = sv[0];
    struct sockaddr_in a = loopback(9);
    CLIENT *cl = __zent_clnttcp_create(&a, VDXTESTPROG, VDXTESTVERS, &fd, 0, 0);
    ASSERT_NE(cl, nullptr);
    std::vector<char> b = make_blob(40);
    ASSERT_NE(auth_create_default(cl, "srv", b.data(), (u_int)b.size()), nullptr);
    // Filled by the peer thread and read here only after the join, so it needs no lock.
    std::vector<std::vector<char>> seen;
    std::thread peer(zent_server, sv[1], &seen);
    u_int r1 = 0, r2 = 0;
    EXPECT_EQ(CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &r1, k25),
              RPC_SUCCESS);
    EXPECT_EQ(r1, 100u);
    // The session credential is rejected; refresh returns to the base and the call is repeated.
    EXPECT_EQ(CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_u_int), &r2, k25),
              RPC_SUCCESS);
    // 102 belongs to the third request, so the second CLNT_CALL sent two: the denied one and its
    // repeat.
    EXPECT_EQ(r2, 102u);
    peer.join();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].size(), 48u); // {kind 0, blob of 40}
    // The session credential is byte for byte the verifier of the first reply.
    EXPECT_EQ(seen[1], std::vector<char>({0, 0, 0, 1, 0, 0, 0, 7}));
    EXPECT_EQ(seen[2], seen[0]);
    AUTH_DESTROY(cl->cl_auth);
    CLNT_DESTROY(cl);
    close(sv[0]);
    close(sv[1]);
}

TEST(ClntTcp, ControlRequests) {
    silent_tcp peer;
    int sock = -1;
    CLIENT *cl = tcp_client(peer.port, &sock);
    ASSERT_NE(cl, nullptr);
    struct timeval t = {7, 5};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, &t));
    struct timeval g = {};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_TIMEOUT, &g));
    EXPECT_EQ(g.tv_sec, 7);
    EXPECT_EQ(g.tv_usec, 5);
    // A null pointer restores the default total, as the next query confirms.
    ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_TIMEOUT, nullptr));
    CLNT_CONTROL(cl, CLGET_TIMEOUT, &g);
    EXPECT_EQ(g.tv_sec, CLNT_DEFAULT_TIMEOUT);
    struct clnt_wait w = {};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_WAIT, &w));
    EXPECT_EQ(w.cw_sec, CLNT_DEFAULT_TIMEOUT); // no callback: the step follows the total
    int fd = -1;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_FD, &fd));
    EXPECT_EQ(fd, sock);
    struct sockaddr_in sa = {};
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_SERVER_ADDR, &sa));
    EXPECT_EQ(ntohs(sa.sin_port), peer.port);
    // For this request the argument is the value itself cast to a pointer, not the address of a
    // value.
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_SNDBUF, (void *)65536));
    int v = 0;
    EXPECT_TRUE(CLNT_CONTROL(cl, CLGET_SNDBUF, &v));
    // Linux doubles the requested buffer size for its own bookkeeping, so the size read back may
    // be larger.
    EXPECT_GE(v, 65536);
    EXPECT_TRUE(CLNT_CONTROL(cl, CLSET_NODELAY, (void *)1));
    EXPECT_FALSE(CLNT_CONTROL(cl, 99, nullptr));
    CLNT_DESTROY(cl);
    // The client owned the socket and closed it.
    EXPECT_EQ(fcntl(sock, F_GETFD), -1);
}

TEST(ClntTcp, ConnectionRangeBindsTheLocalPort) {
    silent_tcp peer;
    int sock = -1;
    CLIENT *cl = tcp_client(peer.port, &sock);
    ASSERT_NE(cl, nullptr);
    struct sockaddr_in me;
    socklen_t len = sizeof(me);
    getsockname(sock, reinterpret_cast<struct sockaddr *>(&me), &len);
    // The client binds its own end to a port from 10001 to 30000 instead of leaving the choice to
    // the system.
    EXPECT_GE(ntohs(me.sin_port), 10001);
    EXPECT_LE(ntohs(me.sin_port), 30000);
    CLNT_DESTROY(cl);
}

TEST(ClntTcp, RefusedConnectionIsASystemError) {
    silent_tcp peer;
    // The port is saved before the listener is closed; connecting to it afterwards is refused
    // because nothing listens there any more.
    unsigned short port = peer.port;
    close(peer.fd);
    peer.fd = -1;
    EXPECT_EQ(tcp_client(port), nullptr);
    EXPECT_EQ(__get_rpc_createerr()->cf_stat, RPC_SYSTEMERROR);
    EXPECT_EQ(__get_rpc_createerr()->cf_error.re_errno, ECONNREFUSED);
}

TEST(ClntTcp, BrokenConnectionReportsReceiveFailure) {
    silent_tcp peer;
    CLIENT *cl = tcp_client(peer.port);
    ASSERT_NE(cl, nullptr);
    int conn = accept(peer.fd, nullptr, nullptr);
    close(conn);
    enum clnt_stat st = CLNT_CALL(cl, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                                  reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, k25);
    // Closing the accepted end lets the client's write still succeed and its read find the end of
    // the stream, or a reset can already fail the write. Timing decides which, so both are
    // accepted.
    EXPECT_TRUE(st == RPC_CANTRECV || st == RPC_CANTSEND) << st;
    CLNT_DESTROY(cl);
}

} // namespace
