/* Feeding fuzz input to the server side: as a TCP stream over a socket pair, served until the
 * transport is gone. */
#ifndef VDX_TESTS_RPC_FUZZ_SVC_FEED_H
#define VDX_TESTS_RPC_FUZZ_SVC_FEED_H

#include <stddef.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/svc.h"

namespace fuzzfeed {

inline void serve_until_gone(int fd, SVCXPRT *x) {
    rpc_t *a = get_rpc_svc_t_varp();
    for (int i = 0; i < 4096 && a->xports[fd] == x; i++) {
        fd_set s;
        FD_ZERO(&s);
        FD_SET(fd, &s);
        __zent_svc_getreqset(&s);
    }
    if (a->xports[fd] == x)
        SVC_DESTROY(x);
}

/* The bytes as a TCP stream of records, ended by the peer. */
inline void serve_stream(const uint8_t *data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return;
    int big = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    ssize_t w = send(sv[1], data, size, MSG_DONTWAIT);
    (void)w;
    shutdown(sv[1], SHUT_WR);
    SVCXPRT *x = __zent_svcfd_create(sv[0], 0, 0);
    if (x != nullptr)
        serve_until_gone(sv[0], x);
    else
        close(sv[0]);
    close(sv[1]);
}

} // namespace fuzzfeed

#endif
