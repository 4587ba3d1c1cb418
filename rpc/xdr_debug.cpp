// Tracing of connections: byte counts, a rolling checksum and a byte sum per
// direction, kept in a statistics file per connection, and the marker files
// of the debug directory that switch the transports' behaviour.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "rpc/xdr_int.h"
#include "rpc/xdr_stream.h"
#include "util/print.h"
#include "util/utf8.h"

// Gives a connection its fragment limit and byte accounting, both steered by files whose mere
// presence is tested. x_debug_init must come first, because x_debug_setup looks at the state's old
// descriptor before it chooses between plain counting and a statistics file. From then on
// x_debug_stats adds each piece of data to the counts of one direction and has the file rewritten
// in place. x_debug_close undoes the setup and can delete the file. The directories and the X_
// switches are read once per process, while the other markers are looked up when needed.
VDX_BEGIN_DECLS
int X_nowritev, X_noreadv;
VDX_END_DECLS

namespace {

constexpr u_long kDefaultFragmax = 104857600; // 100 MiB

bool vars_read = false;
std::string debug_dir;
std::string stats_dir = "/vdx/checksums";

std::string marker_path(const char *name) {
    return debug_dir + "/" + name;
}

// Only existence counts, and it is tested at each call, so a marker made while the process runs
// takes effect at the next lookup. debug_dir must be set by then, which is why x_noabortconn and
// x_debug_setup call x_debug_init_vars first.
bool marker(const char *name) {
    struct stat sb;
    return stat(marker_path(name).c_str(), &sb) == 0;
}

// "%u.%u.%u.%u:%u", "host:port", "port=%u" for localhost, or "".
std::string addr_text(const struct sockaddr_storage &ss) {
    if (ss.ss_family != AF_INET) {
        dprintf(1, "non-IP sock, cannot generate name\n");
        return "";
    }
    const struct sockaddr_in *sin = (const struct sockaddr_in *)(const void *)&ss;
    unsigned port = ntohs(sin->sin_port);
    char host[NI_MAXHOST];
    char buf[NI_MAXHOST + 16];
    // NI_NAMEREQD makes the lookup fail when the address has no name, so that case reaches the
    // numeric form below.
    if (getnameinfo((const struct sockaddr *)sin, sizeof *sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
        if (strcmp(host, "localhost") == 0)
            snprintf(buf, sizeof buf, "port=%u", port);
        else
            snprintf(buf, sizeof buf, "%s:%u", host, port);
    } else {
        const unsigned char *a = (const unsigned char *)&sin->sin_addr;
        snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", a[0], a[1], a[2], a[3], port);
    }
    return buf;
}

// The "no" marker of a connection, or of its name without "clnt"/"serv".
bool name_marker(const char *name) {
    std::string n = name ? name : "";
    if (marker(("no" + n).c_str()))
        return true;
    size_t len = n.size();
    // For "ab_clnt" the marker "noab_clnt" is tried first and then "noab", so one marker can cover
    // both ends of a connection.
    if (len >= 4 && (n.compare(len - 4, 4, "clnt") == 0 || n.compare(len - 4, 4, "serv") == 0)) {
        std::string s = n.substr(0, len - 4);
        if (!s.empty() && s.back() == '_')
            s.pop_back();
        return marker(("no" + s).c_str());
    }
    return false;
}

// A file that is missing, empty or not numeric gives the default, and so does 0. A 0 in the file
// therefore cannot switch the limit off, although xdrrec_set_fragmax takes 0 as no limit.
u_long read_fragmax() {
    int fd = open(marker_path("fragmax").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kDefaultFragmax;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return kDefaultFragmax;
    buf[n] = '\0';
    unsigned long v = 0;
    if (sscanf(buf, "%lu", &v) == 1 && v != 0)
        return v;
    return kDefaultFragmax;
}

} // namespace

VDX_BEGIN_DECLS

void x_debug_init(x_debug_state *dbg) {
    memset(dbg, 0, sizeof *dbg);
    dbg->fd = -1;
}

void x_debug_init_vars(void) {
    if (vars_read)
        return;
    vars_read = true;
    debug_dir = vdx::rpc::xdr::debug_dir_now();
    const char *c = ztgetenv("VDX_CHECKSUMS_DIR");
    if (c && *c)
        stats_dir = c;
    if (marker("nowritev"))
        X_nowritev = 1;
    if (marker("noreadv"))
        X_noreadv = 1;
    if (marker("nodelayeor"))
        X_nodelayeor = 1;
}

int x_noabortconn(void) {
    x_debug_init_vars();
    return marker("noabortconn");
}

int x_debug_setup(x_debug_state *dbg, XDR *rec, int sock, const char *name,
                  xdrrec_overflow_t overflow, void *ctx) {
    x_debug_init_vars();
    // Tracing started again under another name: the old file is not kept open.
    if (dbg->on && dbg->fd > 2) {
        close(dbg->fd);
        dbg->fd = -1;
    }
    // Set before the statistics directory is looked at, so the limit holds even when no file is
    // kept.
    xdrrec_set_fragmax(rec, read_fragmax(), overflow, ctx);
    struct stat sb;
    if (stat(stats_dir.c_str(), &sb) != 0 || !S_ISDIR(sb.st_mode)) {
        // No statistics directory: count bytes, keep no file.
        dbg->on = 1;
        dbg->cntonly = 1;
        return dbg->on;
    }
    dbg->on = 1;
    if (name_marker(name)) {
        dbg->cntonly = 1;
    } else {
        dbg->cntonly = marker("cntonly");
        struct sockaddr_storage local {
        }, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        char fname[sizeof dbg->fname];
        const char *n = name ? name : "";
        // Without a peer address the descriptor number takes the place of the two addresses in the
        // file name.
        if (getpeername(sock, (struct sockaddr *)&peer, &pl) == 0) {
            getsockname(sock, (struct sockaddr *)&local, &ll);
            snprintf(fname, sizeof fname, "%s,pid_%u,%s-%s", n, (unsigned)getpid(),
                     addr_text(local).c_str(), addr_text(peer).c_str());
        } else {
            snprintf(fname, sizeof fname, "%s,pid_%u,fd%u", n, (unsigned)getpid(), (unsigned)sock);
        }
        // The name is one file inside the statistics directory, whatever a
        // resolved host name holds.
        for (char *p = fname; *p; p++)
            if (*p == '/')
                *p = '_';
        // Kept in the state because x_debug_close builds the path again from it when it removes
        // the file.
        memcpy(dbg->fname, fname, sizeof fname);
        std::string path = stats_dir + "/" + fname;
        struct stat fs;
        // lstat looks at the entry itself, so a symbolic link is refused like a pipe or a device.
        // O_NOFOLLOW below covers a link that appears after this test.
        if (lstat(path.c_str(), &fs) == 0 && !S_ISREG(fs.st_mode)) {
            dprintf(1, "cannot use non regular stats file %s\n", path.c_str());
        } else {
            int fd =
                open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0) {
                dprintf(1, "%s: %s\n", path.c_str(), strerror(errno));
            } else {
                dbg->fd = fd;
                x_debug_write_stats(dbg);
            }
        }
    }
    if (marker("blockingonly"))
        dbg->blockingonly = 1;
    return dbg->on;
}

void x_debug_stats(x_debug_state *dbg, x_debug_counts *counts, const char *data, u_int len) {
    counts->bytes += len;
    if (!dbg->cntonly) {
        u_int ck = counts->cksum, sum = counts->sum;
        const unsigned char *p = (const unsigned char *)data;
        for (u_int i = 0; i < len; i++) {
            // Rotates right by one bit and adds the byte, modulo 2^32: from 1, the byte 2 gives
            // 0x80000002. The result depends on the order of the bytes but not on how they were
            // split over calls, while sum ignores the order.
            ck = ((ck >> 1) | (ck << 31)) + p[i];
            sum += p[i];
        }
        counts->cksum = ck;
        counts->sum = sum;
    }
    if (dbg->fd > 2)
        x_debug_write_stats(dbg);
}

void x_debug_write_stats(x_debug_state *dbg) {
    if (dbg->fd <= 2)
        return;
    // Even with 20-digit values a line takes at most 100 characters, so both fit.
    char text[256];
    int n = 0;
    const x_debug_counts *c[2] = {&dbg->wr, &dbg->rd};
    const char *label[2] = {"WROTE:", " READ:"};
    for (int i = 0; i < 2; i++) {
        if (dbg->cntonly)
            n +=
                snprintf(text + n, sizeof text - n, "%s\tcnt %10lu", label[i], (u_long)c[i]->bytes);
        else
            n += snprintf(text + n, sizeof text - n, "%s\tcrc %10lu\tsum %10lu\tcnt %10lu",
                          label[i], (u_long)c[i]->cksum, (u_long)c[i]->sum, (u_long)c[i]->bytes);
        if (c[i]->nblock)
            n += snprintf(text + n, sizeof text - n, "\tnblock %3u\n", c[i]->nblock);
        else
            n += snprintf(text + n, sizeof text - n, "\n");
    }
    // The file is overwritten from its start and not truncated, so the padded columns keep older
    // text from showing behind newer. After a failed or short write the file is given up, and
    // counting goes on without it.
    if (lseek(dbg->fd, 0, SEEK_SET) != 0 || write(dbg->fd, text, (size_t)n) != n) {
        close(dbg->fd);
        dbg->fd = -1;
    }
}

void x_debug_close(x_debug_state *dbg, XDR *rec, int remove) {
    if (!dbg->on)
        return;
    if (dbg->fd >= 0) {
        close(dbg->fd);
        dbg->fd = -1;
    }
    if (remove && dbg->fname[0] && !marker("noremove"))
        unlink((stats_dir + "/" + dbg->fname).c_str());
    // Lifts the fragment limit and drops the callback with its context, so the stream no longer
    // refers to them once tracing ends.
    xdrrec_set_fragmax(rec, 0, nullptr, nullptr);
    dbg->on = 0;
}

VDX_END_DECLS
