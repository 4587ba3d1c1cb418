/* Front door of the stand-in's daemons. The real server runs each daemon
 * as its own process, so a connection that stops inside a record (a client
 * may leave a record's empty last fragment in its buffer until its next
 * call, while it talks to another daemon) holds up that daemon only. This
 * process serves every daemon from one thread with libtirpc's blocking
 * record reads, which would wait there for the rest of the record. So each
 * daemon's public port is served by relay threads that pass calls on to the
 * libtirpc transport only once a record is whole, fragment headers and all
 * as the client framed them, so libtirpc still judges the framing. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "standin.h"

namespace standin {

namespace {

/* Records larger than this are passed on as they come: the transport
 * refuses them anyway, and the relay must not hold them whole. */
constexpr size_t kMaxHeld = size_t(1) << 30;

bool read_full(int fd, unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

/* A record being gathered: grows by doubling, kept from record to record,
 * never zero-filled. */
struct Gather {
    std::unique_ptr<unsigned char[]> p;
    size_t cap = 0, len = 0;
    unsigned char *grow(size_t n) {
        if (len + n > cap) {
            size_t c = cap ? cap : size_t(1) << 20;
            while (c < len + n)
                c *= 2;
            std::unique_ptr<unsigned char[]> q(new unsigned char[c]);
            if (len > 0)
                std::memcpy(q.get(), p.get(), len);
            p = std::move(q);
            cap = c;
        }
        unsigned char *at = p.get() + len;
        len += n;
        return at;
    }
};

/* Client to daemon: whole records only. */
void calls(int client, int daemon) {
    Gather rec;
    bool held = true;
    for (;;) {
        unsigned char hdr[4];
        if (!read_full(client, hdr, 4))
            break;
        uint32_t h =
            (uint32_t(hdr[0]) << 24) | (uint32_t(hdr[1]) << 16) | (uint32_t(hdr[2]) << 8) | hdr[3];
        size_t len = h & 0x7fffffffu;
        if (held && rec.len + 4 + len > kMaxHeld) {
            if (!write_all(daemon, rec.p.get(), rec.len))
                break;
            rec.len = 0;
            held = false;
        }
        if (!held) {
            /* pass on as it comes, in pieces of bounded size */
            if (!write_all(daemon, hdr, 4))
                break;
            unsigned char buf[1 << 16];
            bool ok = true;
            while (ok && len > 0) {
                size_t n = len < sizeof buf ? len : sizeof buf;
                ok = read_full(client, buf, n) && write_all(daemon, buf, n);
                len -= n;
            }
            if (!ok)
                break;
            if (h & 0x80000000u)
                held = true;
            continue;
        }
        std::memcpy(rec.grow(4), hdr, 4);
        if (!read_full(client, rec.grow(len), len))
            break;
        if (h & 0x80000000u) {
            if (!write_all(daemon, rec.p.get(), rec.len))
                break;
            rec.len = 0;
        }
    }
    shutdown(daemon, SHUT_WR);
    shutdown(client, SHUT_RD);
}

/* Moves what the daemon sends to the client through a pipe, so retrieved
 * save sets cross without a copy here; false when no pipe can be made. */
bool splice_through(int daemon, int client) {
    int pipefd[2];
    if (pipe2(pipefd, O_CLOEXEC) != 0)
        return false;
    fcntl(pipefd[1], F_SETPIPE_SZ, 1 << 20);
    for (bool ok = true; ok;) {
        ssize_t r = splice(daemon, nullptr, pipefd[1], nullptr, 1 << 20, SPLICE_F_MOVE);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        while (ok && r > 0) {
            ssize_t w =
                splice(pipefd[0], nullptr, client, nullptr, static_cast<size_t>(r), SPLICE_F_MOVE);
            if (w < 0 && errno == EINTR)
                continue;
            ok = w > 0;
            r -= w;
        }
    }
    close(pipefd[0]);
    close(pipefd[1]);
    return true;
}

/* Daemon to client: as it comes. A daemon that drops the connection drops
 * the client's. */
void replies(int daemon, int client) {
    if (!splice_through(daemon, client)) {
        unsigned char buf[1 << 16];
        for (;;) {
            ssize_t r = read(daemon, buf, sizeof buf);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || !write_all(client, buf, static_cast<size_t>(r)))
                break;
        }
    }
    shutdown(client, SHUT_RDWR);
    shutdown(daemon, SHUT_RDWR);
}

void serve_connection(int client, sockaddr_in sin) {
    int daemon = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (daemon < 0 || connect(daemon, reinterpret_cast<sockaddr *>(&sin), sizeof sin) < 0) {
        if (daemon >= 0)
            close(daemon);
        close(client);
        return;
    }
    int one = 1;
    setsockopt(daemon, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::thread back(replies, daemon, client);
    calls(client, daemon);
    back.join();
    close(daemon);
    close(client);
}

void accept_loop(int listener, sockaddr_in inner) {
    for (;;) {
        int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE)
                continue;
            return;
        }
        std::thread(serve_connection, c, inner).detach();
    }
}

} // namespace

void start_relay(int listener, int inner) {
    sockaddr_in sin{};
    socklen_t len = sizeof sin;
    getsockname(inner, reinterpret_cast<sockaddr *>(&sin), &len);
    std::thread(accept_loop, listener, sin).detach();
}

} // namespace standin
