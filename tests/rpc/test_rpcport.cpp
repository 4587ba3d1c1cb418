// Port ranges: merging, rotation, exhaustion, defaults and validation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "rpc/rpcport.h"

namespace {

// Drives the port range code with real loopback sockets and checks which port each request ends up
// on. A test starts with rpcport_init, adds ranges for one kind of port or relies on the built-in
// ones, then asks for a port and reads the result back from the socket through sock::port. sock
// closes its descriptor when it goes out of scope, so a port comes free between loop rounds.
// held_block supplies port numbers known to be ours, and shared_sock sets the option needed to
// bind on top of them.
struct sock {
    int fd;
    sock() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~sock() { close(fd); }
    int port() const {
        struct sockaddr_in a;
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
        return ntohs(a.sin_port);
    }
};

struct sockaddr_in loop_addr() {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

/* A block of n consecutive loopback ports, each held by a socket of ours
 * while the test runs, so no other process can take one meanwhile. The first
 * comes from the kernel (port 0); the rest are the ones after it. With
 * shared, the holders let sockets that also set SO_REUSEPORT bind there. */
struct held_block {
    int base = -1;
    std::vector<sock> held;
    // Makes up to 100 tries; base stays -1 if none gives a full run of ports, so a test has to
    // check it before use.
    held_block(int n, bool shared) {
        int one = 1;
        for (int tries = 0; tries < 100 && base < 0; tries++) {
            // Moving in the new vector swaps buffers without copying a sock, and closes the
            // descriptors of a failed try exactly once.
            held = std::vector<sock>(n);
            bool ok = true;
            for (int i = 0; i < n && ok; i++) {
                if (shared)
                    setsockopt(held[i].fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
                struct sockaddr_in a = loop_addr();
                a.sin_port = htons(i == 0 ? 0 : (uint16_t)(held[0].port() + i));
                ok = bind(held[i].fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) == 0;
            }
            // With a first port of 65535 the cast above turns 65536 into 0, for which bind picks
            // some other port and succeeds. 65535 + 2 - 1 = 65536 fails here and a new try begins.
            if (ok && held[0].port() + n - 1 <= 65535)
                base = held[0].port();
        }
    }
};

/* A socket that may bind where a shared block's holders are. */
struct shared_sock : sock {
    shared_sock() {
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    }
};

TEST(RpcPort, OverlappingRangesMerge) {
    rpcport_init();
    rpcport_add_range(700, 703, RPCPORT_SERVICE);
    rpcport_add_range(702, 900, RPCPORT_SERVICE);
    struct rpcport_set *s = rpcport_find_set(RPCPORT_SERVICE);
    ASSERT_NE(s, nullptr);
    ASSERT_NE(s->ranges, nullptr);
    EXPECT_EQ(s->ranges->next, nullptr);
    EXPECT_EQ(s->ranges->low, 700);
    EXPECT_EQ(s->ranges->high, 900);
    // Both ends count: 900 - 700 + 1 = 201, and 950 to 960 then adds 11.
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 201);
    rpcport_add_range(950, 960, RPCPORT_SERVICE);
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 212);
    ASSERT_NE(s->ranges->next, nullptr);
    EXPECT_EQ(s->ranges->low, 950); // new ranges go to the front
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_CONNECTION), 0);
}

TEST(RpcPort, CursorStartsInsideTheRange) {
    rpcport_init();
    rpcport_add_range(20000, 20010, RPCPORT_CONNECTION);
    rpcport_add_range(5000, 5000, RPCPORT_CONNECTION);
    struct rpcport_set *s = rpcport_find_set(RPCPORT_CONNECTION);
    // The newest range is at the front, so this is the one-port range, whose cursor has a single
    // possible start.
    EXPECT_EQ(s->ranges->cursor, 5000);
    EXPECT_GE(s->ranges->next->cursor, 20000);
    EXPECT_LT(s->ranges->next->cursor, 20010);
}

TEST(RpcPort, RotatesAndWrapsAround) {
    held_block b(2, true);
    int base = b.base;
    ASSERT_GT(base, 0);
    rpcport_init();
    rpcport_add_range(base, base + 1, RPCPORT_CONNECTION);
    // The starting cursor is not fixed, so it is set by hand to make the expected order known; the
    // third request must wrap from base + 1 to base.
    rpcport_find_set(RPCPORT_CONNECTION)->ranges->cursor = base;
    int want[] = {base, base + 1, base};
    for (int w : want) {
        shared_sock s;
        struct sockaddr_in a = loop_addr();
        ASSERT_EQ(rpcport_get_unused(s.fd, &a, RPCPORT_CONNECTION), 0);
        EXPECT_EQ(s.port(), w);
        EXPECT_TRUE(rpcport_validate_port(s.fd, RPCPORT_CONNECTION));
    }
}

TEST(RpcPort, ExhaustedSetFailsWithAddrNotAvail) {
    held_block b(3, false);
    int base = b.base;
    ASSERT_GT(base, 0);
    for (sock &h : b.held)
        listen(h.fd, 1);
    rpcport_init();
    rpcport_add_range(base, base + 2, RPCPORT_SERVICE);
    sock s;
    struct sockaddr_in a = loop_addr();
    errno = 0;
    EXPECT_EQ(rpcport_get_unused(s.fd, &a, RPCPORT_SERVICE), -1);
    EXPECT_EQ(errno, EADDRNOTAVAIL);
    // Exactly one pass: every cursor has moved on once and wrapped to its start.
    struct rpcport_range *r = rpcport_find_set(RPCPORT_SERVICE)->ranges;
    EXPECT_GE(r->cursor, base);
    EXPECT_LE(r->cursor, base + 3);
}

TEST(RpcPort, DefaultServiceRange) {
    rpcport_init();
    sock s;
    struct sockaddr_in a = loop_addr();
    ASSERT_EQ(rpcport_get_unused(s.fd, &a, RPCPORT_SERVICE), 0);
    EXPECT_GE(s.port(), 10001);
    EXPECT_LE(s.port(), 30000);
    // 30000 - 10001 + 1 = 20000; init itself adds no range, the request does.
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 20000);
}

TEST(RpcPort, ReservedRangeMergesIntoItself) {
    rpcport_init();
    for (int i = 0; i < 3; i++) {
        sock s;
        struct sockaddr_in a = loop_addr();
        rpcport_get_unused(s.fd, &a, RPCPORT_RESERVED); // may fail without privilege
        // The range 600 to 1023 holds 424 ports; if a repeated request added it without merging,
        // the second round would see 848.
        EXPECT_EQ(rpcport_get_range_total(RPCPORT_RESERVED), 424);
    }
}

TEST(RpcPort, BindresvportChecksTheFamily) {
    rpcport_init();
    sock s;
    struct sockaddr_in a = loop_addr();
    a.sin_family = AF_INET6;
    errno = 0;
    EXPECT_EQ(__zent_bindresvport(s.fd, &a, RPCPORT_CONNECTION), -1);
    EXPECT_EQ(errno, EPFNOSUPPORT);
    sock t;
    EXPECT_EQ(__zent_bindresvport(t.fd, nullptr, RPCPORT_CONNECTION), 0);
    EXPECT_GE(t.port(), 10001);
    EXPECT_LE(t.port(), 30000);
}

TEST(RpcPort, ValidateOutsideAndWithoutSet) {
    rpcport_init();
    sock s;
    struct sockaddr_in a = loop_addr();
    ASSERT_EQ(bind(s.fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
    EXPECT_TRUE(rpcport_validate_port(s.fd, RPCPORT_SERVICE)); // no set: anything goes
    // The kernel does not hand out ports 1 or 2 for a bind to port 0, so the bound port is certain
    // to lie outside.
    rpcport_add_range(1, 2, RPCPORT_SERVICE);
    EXPECT_FALSE(rpcport_validate_port(s.fd, RPCPORT_SERVICE));
    rpcport_cleanup();
    EXPECT_EQ(rpcport_find_set(RPCPORT_SERVICE), nullptr);
}

TEST(RpcPort, ReservedOnlyTakesEveryRequest) {
    rpcport_init();
    rpcport_reserved_only();
    sock s;
    struct sockaddr_in a = loop_addr();
    int r = rpcport_get_unused(s.fd, &a, RPCPORT_SERVICE);
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 424);
    if (r == 0) {
        EXPECT_GE(s.port(), 600);
        EXPECT_LE(s.port(), 1023);
    }
}

} // namespace
