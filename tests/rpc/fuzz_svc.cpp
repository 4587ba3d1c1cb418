/* Fuzz target of the server's request path: record marking, call decoding, authentication
 * (sessions included: ids are counted from 1 per input), dispatch; over TCP and as datagrams. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "fuzz_svc_feed.h"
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

/* Session ids from a counter, the sessions dropped per input: every run is the same. */
uint32_t g_next_id = 0;
uint32_t counted_id() {
    return ++g_next_id;
}

/* The record bodies of a record-marked stream (a whole record each); none when it is not one. */
std::vector<std::pair<const uint8_t *, size_t>> records(const uint8_t *data, size_t size) {
    std::vector<std::pair<const uint8_t *, size_t>> out;
    size_t at = 0;
    while (out.size() < 8 && size - at >= 4) {
        uint32_t h = (uint32_t)data[at] << 24 | (uint32_t)data[at + 1] << 16 |
                     (uint32_t)data[at + 2] << 8 | data[at + 3];
        size_t len = h & 0x7fffffffu;
        if (!(h & 0x80000000u) || len > size - at - 4)
            break;
        out.emplace_back(data + at + 4, len);
        at += 4 + len;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static SVCXPRT *udp = nullptr;
    static int peer = -1;
    static bool ready = [] {
        svcauth_zent_set_idsource(counted_id);
        udp = __zent_svcudp_create(-1);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        return __zent_svc_register(nullptr, 0x20000f07, 1, dispatch, 0) &&
               __zent_svc_register(nullptr, 0x20000f07, 4, dispatch, 0);
    }();
    if (!ready)
        return 0;
    if (size > 60000)
        size = 60000;

    svcauth_zent_reset();
    g_next_id = 0;
    fuzzfeed::serve_stream(data, size);

    /* The same records as datagrams, one each (the whole input when it holds none). */
    if (udp != nullptr && peer >= 0) {
        svcauth_zent_reset();
        g_next_id = 0;
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(udp->xp_port);
        auto grams = records(data, size);
        if (grams.empty())
            grams.emplace_back(data, size);
        for (auto &g : grams) {
            size_t n = g.second < 8800 ? g.second : 8800;
            if (sendto(peer, g.first, n, 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)) !=
                (ssize_t)n)
                continue;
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
