// The TCP client against a hostile peer: whatever the peer sends, a call ends
// within its time-out (or at the reply ceiling) and memory stays bounded.
//
// The peer is the other end of a socket pair, driven from the client's poll
// hook: at every wait it takes the request, sends its next piece and moves the
// injected clock on by one step, so every run is exact and waits for nothing.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/clnt_tcp_int.h"
#include "rpc/test_clnt_util.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VDX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VDX_TEST_ASAN 1
#endif
#ifdef VDX_TEST_ASAN
/* The sanitizer's own count of live heap bytes (its malloc is not glibc's). */
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

using namespace vdxtest;

namespace {

size_t heap_in_use() {
#ifdef VDX_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

std::string word(uint32_t w) {
    char b[4] = {(char)(w >> 24), (char)(w >> 16), (char)(w >> 8), (char)w};
    return std::string(b, 4);
}

/* A fragment of the record marking. */
std::string frag(const std::string &body, bool last) {
    return word((last ? 0x80000000u : 0) | (uint32_t)body.size()) + body;
}

/* Start of an accepted, successful reply: xid, REPLY, accepted, null verifier, SUCCESS. */
std::string reply_head(uint32_t xid) {
    return word(xid) + word(1) + word(0) + word(0) + word(0) + word(0);
}

/* The peer's script: the piece to send at the n-th wait (n from 0). */
using script = std::function<std::string(uint32_t xid, unsigned n)>;

struct hostile_peer {
    static inline int fd = -1;
    static inline script next;
    static inline std::string request;
    static inline unsigned sent = 0;
    static inline unsigned long long now = 5000000;
    static inline unsigned long long step_ms = 50;
    static inline int polls = 0;
    static inline size_t peak = 0;

    static unsigned long long clock() { return now; }
    static int poll(struct pollfd *fds, nfds_t n, int tmo) {
        if (++polls > 2000) {
            errno = EIO; // the call would go on for ever: fail instead
            return -1;
        }
        char buf[4096];
        ssize_t got;
        while ((got = recv(fd, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
            request.append(buf, (size_t)got);
        size_t h = heap_in_use();
        if (h > peak)
            peak = h;
        if (request.size() >= 8) {
            uint32_t xid = (uint32_t)(unsigned char)request[4] << 24 |
                           (uint32_t)(unsigned char)request[5] << 16 |
                           (uint32_t)(unsigned char)request[6] << 8 | (unsigned char)request[7];
            std::string piece = next(xid, sent++);
            if (!piece.empty())
                (void)send(fd, piece.data(), piece.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        now += (unsigned long long)tmo < step_ms ? (unsigned long long)tmo : step_ms;
        return ::poll(fds, n, 0);
    }
};

/* A list that the decoder grows node by node, as a peer's endless list would make it. */
struct node {
    int value;
    node *next;
};
bool_t xdr_nodes(XDR *x, node **head) {
    node **at = head;
    for (;;) {
        bool_t more = *at != nullptr;
        if (!__zent_xdr_bool(x, &more))
            return FALSE;
        if (x->x_op == XDR_FREE) {
            while (*head != nullptr) {
                node *n = *head;
                *head = n->next;
                free(n);
            }
            return TRUE;
        }
        if (!more)
            return TRUE;
        if (x->x_op == XDR_DECODE) {
            *at = static_cast<node *>(calloc(1, sizeof(node)));
            if (*at == nullptr)
                return FALSE;
        }
        if (!__zent_xdr_int(x, &(*at)->value))
            return FALSE;
        at = &(*at)->next;
    }
}

struct bytes_res {
    char *val;
    u_int len;
};
bool_t xdr_bytes_res(XDR *x, bytes_res *r) {
    return __zent_xdr_bytes(x, &r->val, &r->len, XDR_NOBOUND);
}

enum result_kind { RES_UINT, RES_BYTES, RES_LIST };

struct hostile_case {
    const char *name;
    script peer;
    result_kind res;
    unsigned long long step_ms;
    long total_s;
    u_long maxreply; /* 0: the default */
    enum clnt_stat want;
};

void PrintTo(const hostile_case &c, std::ostream *os) {
    *os << c.name;
}

const std::string k_filler(16384, 'x');

/* A reply whose bytes field never ends, in non-last fragments of 1 KiB, 16 a wait. */
std::string endless_1k(uint32_t xid, unsigned n) {
    std::string s;
    if (n == 0)
        s = frag(reply_head(xid) + word(0xfffffff0) + std::string(1024 - 28, 'y'), false);
    for (int i = 0; i < 16; i++)
        s += frag(std::string(1024, 'z'), false);
    return s;
}

std::vector<hostile_case> cases() {
    return {
        // A fragment of 2^31-1 bytes passes the ceiling at its header.
        {"huge_fragment",
         [](uint32_t xid, unsigned n) {
             return n == 0 ? word(0x7fffffff) + reply_head(xid) + word(0xfffffff0) : k_filler;
         },
         RES_BYTES, 50, 2, 0, RPC_CANTRECV},
        // Endless non-last fragments of 1 KiB: the deadline ends the call...
        {"endless_1k_fragments", endless_1k, RES_BYTES, 50, 2, 0, RPC_TIMEDOUT},
        // ... or, sooner, the client's reply ceiling.
        {"endless_1k_fragments_ceiling", endless_1k, RES_BYTES, 50, 2, 64 * 1024, RPC_CANTRECV},
        // A run of empty non-last fragments never reaches a byte of data.
        {"empty_fragments",
         [](uint32_t xid, unsigned n) {
             std::string s = n == 0 ? frag(reply_head(xid), false) : std::string();
             for (int i = 0; i < 4096; i++)
                 s += word(0);
             return s;
         },
         RES_UINT, 50, 2, 0, RPC_TIMEDOUT},
        // A good reply, one byte a second, is still too slow for a call of 2 s...
        {"trickled_reply",
         [](uint32_t xid, unsigned n) {
             std::string r = frag(reply_head(xid) + word(7), true);
             return n < r.size() ? r.substr(n, 1) : std::string();
         },
         RES_UINT, 1000, 2, 0, RPC_TIMEDOUT},
        // ... but arrives whole within a minute.
        {"trickled_reply_in_time",
         [](uint32_t xid, unsigned n) {
             std::string r = frag(reply_head(xid) + word(7), true);
             return n < r.size() ? r.substr(n, 1) : std::string();
         },
         RES_UINT, 1000, 60, 0, RPC_SUCCESS},
        // A string declared 0xfffffff0 long inside a large fragment, bytes coming on.
        {"long_string",
         [](uint32_t xid, unsigned n) {
             return n == 0 ? word(0x04000000) + reply_head(xid) + word(0xfffffff0) : k_filler;
         },
         RES_BYTES, 50, 2, 0, RPC_TIMEDOUT},
        // A list that never ends.
        {"endless_list",
         [](uint32_t xid, unsigned n) {
             std::string s = n == 0 ? word(0x04000000) + reply_head(xid) : std::string();
             for (int i = 0; i < 1024; i++)
                 s += word(1) + word((uint32_t)i);
             return s;
         },
         RES_LIST, 50, 2, 0, RPC_TIMEDOUT},
    };
}

class ClntTcpHostile : public ::testing::TestWithParam<hostile_case> {};

TEST_P(ClntTcpHostile, CallEndsInTimeWithBoundedMemory) {
    const hostile_case &c = GetParam();
    pair_client p;
    ASSERT_TRUE(p.open());
    CLIENT *cl = p.cl;
    struct timeval total = {c.total_s, 0};
    CLNT_CONTROL(cl, CLSET_TIMEOUT, &total);
    u_long maxreply = 0;
    ASSERT_TRUE(CLNT_CONTROL(cl, CLGET_MAXREPLY, &maxreply));
    EXPECT_EQ(maxreply, CLNT_TCP_MAXREPLY);
    if (c.maxreply != 0) {
        ASSERT_TRUE(CLNT_CONTROL(cl, CLSET_MAXREPLY, (void *)(uintptr_t)c.maxreply));
    }

    hostile_peer::fd = p.sv[1];
    hostile_peer::next = c.peer;
    hostile_peer::request.clear();
    hostile_peer::sent = 0;
    hostile_peer::polls = 0;
    hostile_peer::step_ms = c.step_ms;
    size_t base = heap_in_use();
    hostile_peer::peak = base;
    unsigned long long t0 = hostile_peer::now;
    zt_set_clock_hook(hostile_peer::clock);
    rpc_set_poll_hook(hostile_peer::poll);

    u_int num = 0;
    bytes_res bytes = {nullptr, 0};
    node *list = nullptr;
    xdrproc_t proc;
    void *res;
    switch (c.res) {
    case RES_UINT:
        proc = reinterpret_cast<xdrproc_t>(__zent_xdr_u_int);
        res = &num;
        break;
    case RES_BYTES:
        proc = reinterpret_cast<xdrproc_t>(xdr_bytes_res);
        res = &bytes;
        break;
    default:
        proc = reinterpret_cast<xdrproc_t>(xdr_nodes);
        res = &list;
        break;
    }
    enum clnt_stat st =
        CLNT_CALL(cl, 1, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, proc, res, total);
    size_t end = heap_in_use();
    if (end > hostile_peer::peak)
        hostile_peer::peak = end;
    zt_set_clock_hook(nullptr);
    rpc_set_poll_hook(nullptr);
    unsigned long long took = hostile_peer::now - t0;

    EXPECT_EQ(st, c.want) << __zent_clnt_sperror(cl, c.name);
    EXPECT_LE(took, (unsigned long long)c.total_s * 1000);
    EXPECT_LT(hostile_peer::peak - base, (size_t)4 << 20) << "peak heap growth";
    struct rpc_err e;
    CLNT_GETERR(cl, &e);
    int sock = 0;
    CLNT_CONTROL(cl, CLGET_FD, &sock);
    if (c.want == RPC_CANTRECV) {
        // Past the ceiling the stream is out of step: the connection is dropped.
        EXPECT_EQ(e.re_errno, EFBIG);
        EXPECT_EQ(sock, -1);
    } else if (c.want == RPC_TIMEDOUT) {
        EXPECT_EQ(took, (unsigned long long)c.total_s * 1000);
    } else {
        EXPECT_EQ(num, 7u);
    }
    CLNT_FREERES(cl, proc, res);
}

INSTANTIATE_TEST_SUITE_P(Peers, ClntTcpHostile, ::testing::ValuesIn(cases()),
                         [](const auto &i) { return std::string(i.param.name); });

/* The process default comes from VDX_RPC_MAXREPLY, read on the first creation. */
TEST(ClntTcpHostile, CeilingFromTheEnvironment) {
    setenv("VDX_RPC_MAXREPLY", "4096", 1);
    pair_client p;
    ASSERT_TRUE(p.open());
    u_long maxreply = 0;
    ASSERT_TRUE(CLNT_CONTROL(p.cl, CLGET_MAXREPLY, &maxreply));
    EXPECT_EQ(maxreply, 4096u);
}

} // namespace
