/* Fuzz target of the server's request path: record marking, call decoding, authentication,
 * dispatch. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "rpc/svc.h"
#include "rpc/svc_auth.h"

namespace {

bool_t xdr_blob(XDR *x, char **data, u_int *len) {
    return __zent_xdr_bytes(x, data, len, 65536);
}

struct blob {
    char *data;
    u_int len;
};
bool_t xdr_blob_rec(XDR *x, blob *b) {
    return xdr_blob(x, &b->data, &b->len);
}

void dispatch(struct svc_req *r, SVCXPRT *x) {
    if (r->rq_proc == 0) {
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_void, nullptr);
        return;
    }
    if (r->rq_proc == 1) {
        blob b{nullptr, 0};
        if (svc_getargs(x, (xdrproc_t)xdr_blob_rec, &b))
            __zent_svc_sendreply(x, (xdrproc_t)xdr_blob_rec, &b);
        else
            __zent_svcerr_decode(x);
        svc_freeargs(x, (xdrproc_t)xdr_blob_rec, &b);
        return;
    }
    __zent_svcerr_noproc(x);
}

void serve_until_gone(int fd, SVCXPRT *x) {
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SVCXPRT *udp = nullptr;
    static int peer = -1;
    static bool ready = [] {
        udp = __zent_svcudp_create(-1);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        return __zent_svc_register(nullptr, 0x20000f07, 1, dispatch, 0) &&
               __zent_svc_register(nullptr, 0x20000f07, 4, dispatch, 0);
    }();
    if (!ready)
        return 0;
    if (size > 60000)
        size = 60000;

    /* The bytes as a TCP stream of records, ended by the peer. */
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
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

    /* The same bytes as one datagram. */
    if (udp != nullptr && peer >= 0) {
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(udp->xp_port);
        size_t n = size < 8800 ? size : 8800;
        if (sendto(peer, data, n, 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) ==
            (ssize_t)n) {
            fd_set s;
            FD_ZERO(&s);
            FD_SET(udp->xp_sock, &s);
            __zent_svc_getreqset(&s);
            char buf[9000];
            while (recv(peer, buf, sizeof(buf), MSG_DONTWAIT) > 0) {
            }
        }
    }
    return 0;
}
