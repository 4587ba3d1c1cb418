// Remote paths: a path on a file system mounted from another host, as that
// host names it.
#include "client/rpath.h"

#include <cstring>
#include <mntent.h>
#include <netdb.h>
#include <string>
#include <sys/socket.h>

#include "util/catalog.h"
#include "util/fstab.h"
#include "util/path.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

constexpr const char *kDefaultMounts = "/proc/self/mounts";
std::string g_mounts_path = kDefaultMounts;

// The longest leading part of the path that exists, made absolute with its
// links resolved, and the rest put back behind it.
bool absolute_path(const char *path, std::string &out) {
    std::string p = path, rest;
    zt_stat_t st;
    while (!p.empty() && zt_lstat(p.c_str(), &st) != 0) {
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) { // exists nowhere: below the current directory
            rest = "/" + p + rest;
            p = ".";
            break;
        }
        rest = p.substr(slash) + rest;
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    if (p.empty())
        p = ".";
    char buf[FULLPATH_SIZE];
    if (fullpath2(p.c_str(), buf, sizeof buf, FULLPATH_FOLLOW) == nullptr)
        return false;
    out = buf;
    if (!rest.empty() && out == "/")
        out.clear();
    out += rest;
    return true;
}

// A copy of the host's official name, or of the name as given when the name
// service does not know it.
char *official_name(const std::string &host) {
    addrinfo hints = {};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    char *name = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res && res->ai_canonname)
        name = xstrdup(res->ai_canonname);
    if (res)
        freeaddrinfo(res);
    return name ? name : xstrdup(host.c_str());
}

} // namespace

void rpath_set_mounts_path(const char *path) {
    g_mounts_path = path ? path : kDefaultMounts;
}

VDX_BEGIN_DECLS

int vdx_rpath(char *path_io, char **host_out, int verbose) {
    if (path_io == nullptr || host_out == nullptr)
        return 0;
    std::string path;
    if (!absolute_path(path_io, path))
        return 0;

    FILE *f = setmntent(g_mounts_path.c_str(), "r");
    if (f == nullptr) {
        printerr(ztcatgets(Catd, CAT_SET_CLIENT, 145, "Unable to open mount table `%s'\n"),
                 g_mounts_path.c_str());
        return 0;
    }
    std::string special, mountp;
    int best = 0;
    mntent buf;
    char line[4096];
    while (getmntent_r(f, &buf, line, sizeof line)) {
        if (buf.mnt_dir == nullptr || buf.mnt_fsname == nullptr)
            continue;
        int n = preflen(path.c_str(), buf.mnt_dir);
        if (n > 0 && n >= best) { // a later mount over the same point hides the earlier
            best = n;
            special = buf.mnt_fsname;
            mountp = buf.mnt_dir;
        }
    }
    endmntent(f);

    // "host:dir"; an IPv6 host has colons of its own: "[addr]:dir", or
    // "addr:/dir" split where the directory begins.
    size_t colon = special.find(":/");
    if (colon == std::string::npos)
        colon = special.find(':');
    size_t skip = 0;
    if (!special.empty() && special[0] == '[') {
        size_t close = special.find(']');
        colon =
            close != std::string::npos && close + 1 < special.size() && special[close + 1] == ':'
                ? close + 1
                : std::string::npos;
        skip = 1;
    }
    if (best == 0 || colon == std::string::npos || colon <= 2 * skip)
        return 0;
    std::string host = special.substr(skip, colon - 2 * skip);
    std::string rdir = special.substr(colon + 1);
    std::string rest = path.substr(static_cast<size_t>(best));
    std::string remote = rdir;
    if (rest.empty() || rest[0] != '/') {
        if (remote.empty() || remote.back() != '/')
            remote += '/';
    } else if (!remote.empty() && remote.back() == '/') {
        remote.pop_back(); // "host:/" holds "/a" as "/a", not "//a"
    }
    remote += rest;
    if (remote.size() >= FULLPATH_SIZE)
        return 0;

    if (verbose == 1)
        printinfo(ztcatgets(Catd, CAT_SET_CLIENT, 146, "Path %s is within %s:%s\n"), path.c_str(),
                  host.c_str(), rdir.c_str());
    else if (verbose)
        printinfo(
            ztcatgets(Catd, CAT_SET_CLIENT, 147, "Path %s is within %s:%s (remote path %s)\n"),
            path.c_str(), host.c_str(), rdir.c_str(), remote.c_str());
    memcpy(path_io, remote.c_str(), remote.size() + 1);
    *host_out = official_name(host);
    return 1;
}

VDX_END_DECLS
