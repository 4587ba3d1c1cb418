/* Helpers of the RPC client tests: the libtirpc test server, an injected clock and poll. */
#ifndef VDX_TESTS_RPC_TEST_CLNT_UTIL_H
#define VDX_TESTS_RPC_TEST_CLNT_UTIL_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "rpc/clnt.h"
#include "rpc/clnt_int.h"
#include "util/ztinit.h"

/* The test program of rpc_testprog.x. */
#define VDXTESTPROG 0x20000f07
#define VDXTESTVERS 1
// Procedure numbers as sent in the call; some tests write them as plain numbers.
#define VDXT_ECHO 1
#define VDXT_SINK 2
#define VDXT_COUNT 3
#define VDXT_WHOAMI 4

namespace vdxtest {

// Takes the port in host order. Port 0 lets bind pick a free one, and makes a client creation ask
// the port mapper.
inline struct sockaddr_in loopback(unsigned short port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

/* The libtirpc server of the test program, started per test. */
struct tirpc_server {
    // Stays -1 until the fork. The destructor tests for a positive value, since kill with -1 would
    // signal every process it may reach.
    pid_t pid = -1;
    unsigned short tcp = 0, udp = 0, mapper = 0;
    std::string why; /* reason it could not start */

    // The server's standard output is a pipe on which it prints its TCP, UDP and mapper ports.
    // Reading them blocks until it has done so, which also serves as the wait for start-up.
    bool start(unsigned long extra_prog = 0) {
#ifndef VDX_RPC_TEST_SERVER
        why = "libtirpc or rpcgen missing at build time";
        return false;
#else
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            char prog[32];
            snprintf(prog, sizeof(prog), "%lu", extra_prog);
            execl(VDX_RPC_TEST_SERVER, VDX_RPC_TEST_SERVER, prog, (char *)nullptr);
            // Reached only when execl fails. _exit keeps the child from running the test process's
            // exit handlers.
            _exit(127);
        }
        // The parent must give up its write end, or a server that dies without printing would
        // leave fscanf waiting for an end of file.
        close(fds[1]);
        FILE *f = fdopen(fds[0], "r");
        unsigned t = 0, u = 0, m = 0;
        bool ok = f != nullptr && fscanf(f, "%u %u %u", &t, &u, &m) == 3;
        if (f != nullptr)
            fclose(f);
        tcp = (unsigned short)t;
        udp = (unsigned short)u;
        mapper = (unsigned short)m;
        if (!ok)
            why = "test server did not start";
        return ok;
#endif
    }
    // Waiting after the signal reaps the child, so no zombie stays behind.
    ~tirpc_server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A macro because GTEST_SKIP returns from the function it stands in, which has to be the test
// itself.
#define START_TIRPC_SERVER(srv, ...)                                                               \
    do {                                                                                           \
        if (!(srv).start(__VA_ARGS__))                                                             \
            GTEST_SKIP() << (srv).why;                                                             \
    } while (0)

/* An injected clock that every poll without events moves on by its time-out. */
struct fake_clock {
    // In milliseconds. install does not reset it, so tests measure the difference from a start
    // value they read.
    static inline unsigned long long now = 1000000;
    static inline int polls = 0;
    static inline int max_polls = 100000;
    /* Called before each poll (e.g. to inject traffic). */
    static inline void (*before)(struct pollfd *, nfds_t) = nullptr;

    static unsigned long long clock() { return now; }
    // Looks at the real descriptors without waiting. If nothing is ready, the whole time-out is
    // added to the clock at once, so a wait of 25 s costs no real time.
    static int poll(struct pollfd *fds, nfds_t n, int tmo) {
        if (++polls > max_polls) {
            errno = EIO; /* a wait that never ends: fail instead of hanging */
            return -1;
        }
        if (before != nullptr)
            before(fds, n);
        int r = ::poll(fds, n, 0);
        if (r != 0)
            return r;
        if (tmo > 0)
            now += (unsigned long long)tmo;
        return 0;
    }
    // Set before only after this or before it, but ahead of the call; remove clears it together
    // with both hooks.
    static void install() {
        polls = 0;
        zt_set_clock_hook(clock);
        rpc_set_poll_hook(poll);
    }
    static void remove() {
        zt_set_clock_hook(nullptr);
        rpc_set_poll_hook(nullptr);
        before = nullptr;
    }
};

/* A TCP listener on loopback that accepts nothing: connects succeed, nothing answers. */
struct silent_tcp {
    int fd = -1;
    unsigned short port = 0;
    // Binds to port 0 and reads back the port the kernel chose. The kernel completes connections
    // from the backlog without any accept.
    silent_tcp() {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
        listen(fd, 8);
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~silent_tcp() { close(fd); }
};

// Datagrams pile up in the socket's queue, so a test can count them after the call.
struct silent_udp {
    int fd = -1;
    unsigned short port = 0;
    silent_udp() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopback(0);
        bind(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
    }
    // Counting empties the queue, so a second call reports only what came since. An empty datagram
    // counts too, hence the comparison with zero.
    int pending() {
        int n = 0;
        char buf[9000];
        while (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) >= 0)
            n++;
        return n;
    }
    ~silent_udp() { close(fd); }
};

/* A TCP client over one end of a socket pair: the test plays the server on the other (sv[1]). */
struct pair_client {
    int sv[2] = {-1, -1};
    CLIENT *cl = nullptr;
    bool open() {
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            return false;
        int fd = sv[0];
        // Nothing connects to port 9, because the socket is already given; a port other than 0
        // avoids the mapper look-up.
        struct sockaddr_in a = loopback(9);
        cl = __zent_clnttcp_create(&a, VDXTESTPROG, VDXTESTVERS, &fd, 0, 0);
        return cl != nullptr;
    }
    pair_client() = default;
    // A copy would close the same descriptors and destroy the same client twice.
    pair_client(const pair_client &) = delete;
    pair_client &operator=(const pair_client &) = delete;
    ~pair_client() {
        if (cl != nullptr)
            CLNT_DESTROY(cl);
        for (int fd : sv)
            if (fd >= 0)
                close(fd);
    }
};

} // namespace vdxtest

#endif
