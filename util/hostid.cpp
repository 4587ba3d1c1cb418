// Host identity (name, IPv4 interface addresses over getifaddrs) and
// cluster awareness. Cluster facts come from the cluster's haget utility,
// run as a child with its arguments as separate words, never through a
// shell; without the utility every cluster question answers "no".
#include "util/env.h"
#include "util/hostid.h"
#include "util/hostid_int.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <mntent.h>
#include <net/if.h>
#include <netdb.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "util/catalog.h"
#include "util/path.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"

namespace {

// Replaceable for the tests: name resolution and the interface list.
struct hostent *(*resolve_fn)(const char *) = gethostbyname;
// This and the release function below belong together: a list is always given back through the
// partner of the function that made it.
int (*getifaddrs_fn)(struct ifaddrs **) = getifaddrs;
void (*freeifaddrs_fn)(struct ifaddrs *) = freeifaddrs;

char localhost_buf[LOCALHOST_SIZE];
bool localhost_done = false;

std::vector<struct sockaddr> my_addrs;
// -1 means not listed yet; 0 is a valid result, a host without IPv4 addresses.
int my_addr_count = -1;

// Each node owns both strings. New nodes go to the head, so the list runs newest first until
// clu_pathl_finalize turns it round.
struct pathl {
    char *path;
    char *host; // null until assigned
    pathl *next;
};
pathl *clu_pathl = nullptr;
// Used when a caller passes no comparison function of its own; may be null.
clu_compare_t host_compare = nullptr;

bool cluster_mode_done = false;
int cluster_mode = 0;
char *service_host = nullptr;
bool service_host_done = false;

// Where haget is: the fixed directories once per process, HA_UTIL on every
// call until found.
std::string haget_path;
bool haget_fixed_tried = false;

struct loghost {
    std::string name, vfstab;
};

std::vector<std::string> vfstab_list;
bool vfstab_list_done = false;
// Index of the table that clus_get_vfstabs returns next.
size_t vfstab_next = 0;

bool find_haget() {
    if (!haget_path.empty())
        return true;
    auto usable = [](const std::string &dir) {
        std::string p = dir + "/haget";
        return utf8_access(p.c_str(), X_OK) == 0 ? p : std::string();
    };
    if (!haget_fixed_tried) {
        // Set before the search, so a failed search of the fixed directories is not repeated
        // either.
        haget_fixed_tried = true;
        for (const char *d : {"/opt/SUNWcluster/bin", "/bin", "/sbin", "/usr/sbin", "/usr/bin"}) {
            haget_path = usable(d);
            if (!haget_path.empty())
                return true;
        }
    }
    // HA_UTIL names a directory, not the program: "/opt/ha" leads to "/opt/ha/haget".
    if (auto env = vdx::util::getenv_utf8("HA_UTIL"); env && !env->empty()) {
        haget_path = usable(env->c_str());
        if (!haget_path.empty())
            return true;
    }
    dprintf(3, "Cannot find the haget utility.  Use $HA_UTIL\n");
    return false;
}

// Runs haget with the given arguments; its output lines (at most 1024
// bytes each, line end removed, empty lines skipped) in order.
bool run_haget(const std::vector<std::string> &args, const std::string &command,
               std::vector<std::string> &lines) {
    const char *sys = syscalls_utf8dec_exact(haget_path.c_str());
    if (sys == nullptr) {
        dprintf(5, "Error popen'ing \"%s\" ...\n", command.c_str());
        return false;
    }
    std::string prog = sys;
    std::vector<char *> argv;
    argv.push_back(prog.data());
    // argv needs writable strings, and args is const. The copies must not be resized once their
    // addresses are in argv.
    std::vector<std::string> copies(args);
    for (auto &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // fds: the child's standard output; err: closed by a successful exec,
    // else it carries the exec's errno.
    int fds[2], err[2];
    // Both pipes are close-on-exec, so haget inherits only its standard output. On the err pipe
    // the flag also carries the signal: a successful exec closes the last write end and the parent
    // reads end of file.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        dprintf(5, "Error popen'ing \"%s\" ...\n", command.c_str());
        return false;
    }
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(fds[0]);
        close(fds[1]);
        dprintf(5, "Error popen'ing \"%s\" ...\n", command.c_str());
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        for (int fd : {fds[0], fds[1], err[0], err[1]})
            close(fd);
        dprintf(5, "Error popen'ing \"%s\" ...\n", command.c_str());
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec.
        if (fds[1] != STDOUT_FILENO) {
            dup2(fds[1], STDOUT_FILENO);
        } else {
            // If the parent ran with descriptor 1 closed, the pipe itself may have got that
            // number. dup2 onto the same descriptor would change nothing, so the close-on-exec
            // flag is cleared by hand; otherwise exec would close the output.
            int fl = fcntl(STDOUT_FILENO, F_GETFD);
            fcntl(STDOUT_FILENO, F_SETFD, fl & ~FD_CLOEXEC);
        }
        execv(argv[0], argv.data());
        // Saved at once, because write may change errno.
        int e = errno;
        if (write(err[1], &e, sizeof e) < 0)
            _exit(126);
        // _exit rather than exit: the child must not run the parent's exit handlers or flush its
        // copied stdio buffers.
        _exit(127);
    }
    // The parent must drop its own write ends before reading, or neither pipe would ever reach end
    // of file.
    close(fds[1]);
    close(err[1]);
    int exec_errno = 0;
    ssize_t got;
    // Waits until the exec has succeeded or failed. Zero bytes mean that haget is running;
    // anything read is the errno of a failed exec.
    while ((got = read(err[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    close(err[0]);
    if (got > 0) {
        close(fds[0]);
        int status;
        // The child has already given up, but it still has to be collected or it would stay a
        // zombie.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        dprintf(5, "Error popen'ing \"%s\" ...\n", command.c_str());
        return false;
    }
    FILE *in = fdopen(fds[0], "r");
    if (in == nullptr) {
        close(fds[0]);
    } else {
        char buf[1026];
        bool continuing = false; // the rest of an over-long line
        // fgets gets a size of 1025 and so stores at most 1024 bytes. A line of 1500 bytes arrives
        // in two pieces: the first has no line end and is kept, and continuing then makes the
        // second, 476 bytes and the line end, be dropped.
        while (fgets(buf, sizeof buf - 1, in) != nullptr) {
            size_t n = strlen(buf);
            bool whole = n > 0 && buf[n - 1] == '\n';
            if (whole)
                buf[--n] = '\0';
            if (!continuing && n > 0)
                lines.emplace_back(buf, n);
            continuing = !whole;
        }
        fclose(in);
    }
    int status;
    // The status is collected but not examined: true means that haget was started, not that it
    // reported success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

// Logical hosts of the kind ("mastered" or "all_logical_hosts") that have a
// file-system table, in reverse order of haget's lines.
std::vector<loghost> logical_hosts(const char *kind) {
    // Runs haget once for the names and once more for each name. Nothing is cached here, so every
    // call starts the children again.
    std::vector<loghost> hosts;
    if (!find_haget())
        return hosts;
    std::vector<std::string> names;
    std::string command = haget_path + " -f " + kind;
    if (!run_haget({"-f", kind}, command, names))
        return hosts;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        std::vector<std::string> out;
        std::string cmd = haget_path + " -f vfstab_file -h " + *it;
        // Only the first output line counts as the table's path; a host for which haget prints
        // nothing is left out.
        if (run_haget({"-f", "vfstab_file", "-h", *it}, cmd, out) && !out.empty())
            hosts.push_back({*it, out.front()});
    }
    return hosts;
}

// Gives callers a string they can free, unlike getlocalhost, which hands out the shared buffer.
char *local_copy() {
    return xstrdup(getlocalhost());
}

// The canonical name and aliases of a host, copied out of the resolver's
// static record.
struct resolved {
    bool ok = false;
    std::string canon;
    std::vector<std::string> aliases;
};

resolved resolve(const char *name) {
    resolved r;
    // A null name or a failed lookup leaves ok false. Copying everything out lets
    // clu_hosts_matchbyname hold two results at once, although the second lookup reuses the
    // resolver's record.
    struct hostent *h = name ? resolve_fn(name) : nullptr;
    if (h == nullptr || h->h_name == nullptr)
        return r;
    r.ok = true;
    r.canon = h->h_name;
    // At most nine aliases are taken over.
    for (int i = 0; h->h_aliases != nullptr && h->h_aliases[i] != nullptr && i < 9; i++)
        r.aliases.emplace_back(h->h_aliases[i]);
    return r;
}

bool list_addrs() {
    struct ifaddrs *ifa = nullptr;
    if (getifaddrs_fn(&ifa) != 0)
        return false;
    my_addrs.clear();
    for (struct ifaddrs *i = ifa; i != nullptr; i = i->ifa_next)
        if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
            struct sockaddr sa;
            // On Linux sockaddr and sockaddr_in are both 16 bytes, so an IPv4 address fits the
            // generic struct whole; users cast it back.
            memcpy(&sa, i->ifa_addr, sizeof(struct sockaddr_in));
            my_addrs.push_back(sa);
        }
    freeifaddrs_fn(ifa);
    return true;
}

} // namespace

// For the tests.
void vdx::util::hostid_set_resolver(struct hostent *(*fn)(const char *)) {
    // Names already decided stay as they are; hostid_reset must run before getlocalhost asks the
    // new resolver.
    resolve_fn = fn ? fn : gethostbyname;
}

void vdx::util::hostid_set_ifaddrs(int (*get)(struct ifaddrs **),
                                   void (*release)(struct ifaddrs *)) {
    getifaddrs_fn = get ? get : getifaddrs;
    freeifaddrs_fn = release ? release : freeifaddrs;
}

// Forget everything decided once.
void vdx::util::hostid_reset() {
    localhost_done = false;
    // Pointers handed out earlier by get_myaddrs become invalid here. The path list is not
    // touched; clu_pathl_free drops that.
    my_addrs.clear();
    my_addr_count = -1;
    cluster_mode_done = false;
    cluster_mode = 0;
    free(service_host);
    service_host = nullptr;
    service_host_done = false;
    haget_path.clear();
    haget_fixed_tried = false;
    vfstab_list.clear();
    vfstab_list_done = false;
    vfstab_next = 0;
    host_compare = nullptr;
}

VDX_BEGIN_DECLS

void *HA_handle = nullptr;
int (*HA_close)(void *ha) = nullptr;
void *HA = nullptr;

// Returns the shared static buffer, which callers must not free. The name is decided once: the
// resolver's canonical name in lower case, the plain gethostname result when the lookup fails, or
// "localhost" when there is no host name at all.
char *getlocalhost(void) {
    if (localhost_done)
        return localhost_buf;
    localhost_done = true;
    if (gethostname(localhost_buf, sizeof localhost_buf) != 0) {
        snprintf(localhost_buf, sizeof localhost_buf, "localhost");
        return localhost_buf;
    }
    // A name that had to be cut may come back without its terminator.
    localhost_buf[sizeof localhost_buf - 1] = '\0';
    resolved r = resolve(localhost_buf);
    if (r.ok) {
        // r.canon is a separate copy, so overwriting the buffer that was just looked up is fine.
        snprintf(localhost_buf, sizeof localhost_buf, "%s", r.canon.c_str());
        lcase(localhost_buf);
    }
    return localhost_buf;
}

// Picks the first IPv4 interface that is up and not loopback, falling back to the first loopback
// that is up. With lo up, eth0 down and eth1 up, eth1 wins. If nothing fits or the list cannot be
// read, the caller's struct keeps its old contents.
void __zent_get_myaddress(struct sockaddr_in *address) {
    if (address == nullptr)
        return;
    struct ifaddrs *ifa = nullptr;
    if (getifaddrs_fn(&ifa) != 0) {
        ztperror(ztcatgets(Catd, CAT_SET_COMMON, -1,
                           "get_myaddress: ioctl (get interface configuration)"));
        return;
    }
    const struct sockaddr_in *found = nullptr, *loopback = nullptr;
    for (struct ifaddrs *i = ifa; i != nullptr && found == nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
            continue;
        if (!(i->ifa_flags & IFF_UP))
            continue;
        auto *sin = reinterpret_cast<const struct sockaddr_in *>(i->ifa_addr);
        if (i->ifa_flags & IFF_LOOPBACK) {
            if (loopback == nullptr)
                loopback = sin;
        } else {
            found = sin;
        }
    }
    if (found == nullptr)
        found = loopback;
    // found points into the interface list, so the copy must come before the list is released.
    if (found != nullptr)
        memcpy(address, found, sizeof *address);
    freeifaddrs_fn(ifa);
}

// Lists the addresses on the first successful call and answers from the cache afterwards. A
// failure returns -1 and is not remembered, so the next call tries again. The array belongs to
// this module and must not be freed; it is null when the count is 0.
int get_myaddrs(struct sockaddr **result) {
    if (my_addr_count < 0) {
        if (!list_addrs()) {
            my_addr_count = -1;
            if (result)
                *result = nullptr;
            return -1;
        }
        my_addr_count = int(my_addrs.size());
    }
    if (result)
        *result = my_addrs.empty() ? nullptr : my_addrs.data();
    return my_addr_count;
}

int is_myaddr(int family, const void *address, int length) {
    if (address == nullptr)
        return 0;
    struct sockaddr *addrs;
    // A failed listing gives -1, so the loop does not run and the answer is 0.
    int n = get_myaddrs(&addrs);
    for (int i = 0; i < n; i++) {
        if (addrs[i].sa_family != family)
            continue;
        // For IPv4 the length is not consulted: address must point to the four bytes of an in_addr
        // in network order.
        if (family == AF_INET) {
            auto *sin = reinterpret_cast<const struct sockaddr_in *>(&addrs[i]);
            if (memcmp(&sin->sin_addr, address, 4) == 0)
                return 1;
        } else if (length > 0 && size_t(length) <= sizeof addrs[i].sa_data &&
                   memcmp(addrs[i].sa_data, address, size_t(length)) == 0) {
            return 1;
        }
    }
    return 0;
}

// The last call wins, and null removes the fallback comparison.
void clu_init(clu_compare_t compare) {
    host_compare = compare;
}

// Builds the list in stages: paths are added here, hosts are assigned by pathlist_add_a_clushost,
// and clu_pathl_finalize fills the gaps. Duplicates are not filtered out.
void clu_pathl_addpath(const char *path) {
    if (path == nullptr) {
        dprintf(2, "clu_pathl_addpath: pathname is NULL\n");
        return;
    }
    pathl *e = static_cast<pathl *>(xmalloc(sizeof *e));
    e->path = xstrdup(path);
    e->host = nullptr;
    e->next = clu_pathl;
    clu_pathl = e;
}

// Labels paths with their logical hosts and adds none, so the paths must be in the list
// beforehand. A host whose table cannot be opened is passed over.
void clu_pathl_addvirthosts(void) {
    for (const loghost &h : logical_hosts("all_logical_hosts")) {
        FILE *f = utf8_fopen(h.vfstab.c_str(), "r");
        if (f == nullptr)
            continue;
        struct mntent ent;
        char buf[4096];
        while (getmntent_r(f, &ent, buf, sizeof buf) != nullptr)
            if (ent.mnt_dir != nullptr && ent.mnt_dir[0] != '\0')
                pathlist_add_a_clushost(ent.mnt_dir, h.name.c_str());
        fclose(f);
    }
}

void pathlist_add_a_clushost(const char *path, const char *host) {
    if (path == nullptr || host == nullptr) {
        dprintf(1, "pathlist_add_a_clushost: parameter problems\n");
        return;
    }
    // The texts must be equal, so "/data/" does not find "/data". Only the first equal entry
    // changes, and a later call replaces the host set earlier. An unknown path is ignored.
    for (pathl *e = clu_pathl; e != nullptr; e = e->next)
        if (strcmp(e->path, path) == 0) {
            free(e->host);
            e->host = xstrdup(host);
            return;
        }
}

void clu_pathl_finalize(void) {
    const char *local = getlocalhost();
    if (local == nullptr) {
        dprintf(1, "clu_pathl_finalize: getlocalhost() is NULL\n");
        return;
    }
    // Paths that no logical host claimed belong to this machine. This has to follow the
    // assignments, although a later one would still replace the name.
    for (pathl *e = clu_pathl; e != nullptr; e = e->next)
        if (e->host == nullptr)
            e->host = xstrdup(local);
    // Restores the order in which the paths were added. Every call reverses the list, so a second
    // one would put it back to newest first.
    pathl *rev = nullptr;
    while (clu_pathl != nullptr) {
        pathl *next = clu_pathl->next;
        clu_pathl->next = rev;
        rev = clu_pathl;
        clu_pathl = next;
    }
    clu_pathl = rev;
}

// Finds the host that owns a path by the best matching entry in the list. Whenever no owner can be
// found the answer is the local host, and the caller frees the string in every case.
char *clu_pathl_gethost(const char *path) {
    if (path == nullptr) {
        dprintf(2, "clu_pathl_gethost: path is NULL\n");
        return local_copy();
    }
    char full[FULLPATH_SIZE];
    std::string p;
    if (fullpath2(path, full, sizeof full, FULLPATH_FOLLOW) != nullptr) {
        dprintf(5, "fullpath2() expanded %s to %s\n", path, full);
        p = full;
    } else if (path[0] == '/') {
        // An absolute path that cannot be expanded is not matched in its raw form. A relative one
        // still gets a chance below, joined to the working directory.
        dprintf(5, "fullpath2() couldn't expand %s\n", path);
        return local_copy();
    } else {
        char cwd[FULLPATH_SIZE];
        if (utf8_getcwd(cwd, sizeof cwd) == nullptr) {
            dprintf(5, "couldn't map rel path %s\n", path);
            return local_copy();
        }
        p = std::string(cwd) + "/" + path;
        dprintf(5, "partly mapped rel path to %s\n", p.c_str());
    }
    const pathl *best = nullptr;
    int best_len = 0;
    for (const pathl *e = clu_pathl; e != nullptr; e = e->next) {
        int n = preflen(p.c_str(), e->path);
        // The largest preflen result wins: of entries scoring 1 and 5, the second is taken. On a
        // tie the earlier entry stays, and a score of 0 never counts.
        if (n > best_len) {
            best_len = n;
            best = e;
        }
    }
    if (best == nullptr || best->host == nullptr)
        return local_copy();
    return xstrdup(best->host);
}

// Collects the paths whose host equals the given name, ignoring case, or is accepted by the
// comparison function. The caller owns the array and each string in it. Without a match the result
// is null, not an empty array.
void clu_pathl_getmounts(const char *host, char ***result, clu_compare_t compare) {
    if (result == nullptr)
        return;
    *result = nullptr;
    if (host == nullptr) {
        dprintf(1, "clu_pathl_getmounts: host is NULL\n");
        return;
    }
    if (compare == nullptr)
        compare = host_compare;
    std::vector<const char *> found;
    for (const pathl *e = clu_pathl; e != nullptr; e = e->next)
        if (e->host != nullptr &&
            (strcasecmp(e->host, host) == 0 || (compare != nullptr && compare(e->host, host))))
            found.push_back(e->path);
    if (found.empty())
        return;
    // The extra zeroed slot is the null that ends the array.
    char **v = static_cast<char **>(xcalloc(found.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < found.size(); i++)
        v[i] = xstrdup(found[i]);
    *result = v;
}

int clu_pathl_hostpath_match(const char *host, const char *path, clu_compare_t compare) {
    if (host == nullptr || path == nullptr) {
        dprintf(1, "clu_pathl_hostmatch: parameter problems\n");
        return 0;
    }
    // The owner is a private copy even when it is the local host, so it is freed after the
    // comparison.
    char *owner = clu_pathl_gethost(path);
    int r = clu_hosts_matchbyname(owner, host, compare);
    free(owner);
    return r;
}

int clu_hosts_matchbyname(const char *a, const char *b, clu_compare_t compare) {
    if (a == nullptr || b == nullptr)
        return 0;
    // The tests run from cheap to costly: the plain text, then the comparison function, and only
    // then two name lookups. An early match therefore works without a resolver.
    if (strcasecmp(a, b) == 0)
        return 1;
    if (compare == nullptr)
        compare = host_compare;
    if (compare != nullptr && compare(a, b))
        return 1;
    resolved ra = resolve(a), rb = resolve(b);
    if (!ra.ok || !rb.ok)
        return 0;
    if (strcasecmp(ra.canon.c_str(), rb.canon.c_str()) == 0 || ra.canon == b || rb.canon == a)
        return 1;
    // Covers a name that is only an alias: if b is "node7" and its record lists the alias "db1",
    // then "db1" as a matches.
    for (const std::string &alias : rb.aliases)
        if (alias == a || alias == ra.canon)
            return 1;
    return 0;
}

void clu_pathl_normalize(clu_map_t map) {
    if (map == nullptr)
        return;
    for (pathl *e = clu_pathl; e != nullptr; e = e->next)
        if (e->host != nullptr && e->host[0] != '\0') {
            char *old = e->host;
            // The entry takes ownership of what map returns, and clu_pathl_free later frees it. So
            // map must return a new heap string, never its own argument, which is freed on the
            // next line.
            e->host = map(old);
            free(old);
        }
}

int clu_is_pathl_created(void) {
    return clu_pathl != nullptr;
}

void clu_pathl_free(void) {
    while (clu_pathl != nullptr) {
        // Read before the node is freed.
        pathl *next = clu_pathl->next;
        free(clu_pathl->path);
        free(clu_pathl->host);
        free(clu_pathl);
        clu_pathl = next;
    }
    clu_pathl_free_solaris();
}

void clu_pathl_free_solaris(void) {
    if (HA_handle == nullptr)
        return;
    // Must come before dlclose: a function that was loaded through the handle cannot be called
    // once the library is gone.
    if (HA_close != nullptr && HA != nullptr)
        HA_close(HA);
    HA = nullptr;
    dlclose(HA_handle);
    HA_handle = nullptr;
}

// The first call with both arguments decides for the whole process, and later calls get that
// answer whatever they pass. Calls with a null argument return 0 and decide nothing.
int clu_is_cluster_mode(const char *name, const char *directory) {
    if (cluster_mode_done)
        return cluster_mode;
    if (name == nullptr || directory == nullptr)
        return 0;
    cluster_mode_done = true;
    std::string f = directory;
    if (!f.empty() && f.back() != '/')
        f += '/';
    // For the name "srv" and the directory "/x" the marker is "/x/srv.clustersvr". Only its
    // existence matters, not its contents.
    f += std::string(name) + ".clustersvr";
    zt_stat_t st;
    cluster_mode = zt_stat(f.c_str(), &st) == 0;
    return cluster_mode;
}

int clu_is_cluster_host(void) {
    return !logical_hosts("all_logical_hosts").empty();
}

// Asks haget afresh on every call, so a logical host that has moved is noticed. The name must
// match exactly, case included.
int clu_is_localvirthost(const char *name) {
    if (name == nullptr)
        return 0;
    for (const loghost &h : logical_hosts("mastered"))
        if (h.name == name)
            return 1;
    return 0;
}

// The first call fixes the service host, taking the name if there is one and else the owner of the
// path. Later arguments have no effect until hostid_reset. Each caller gets its own copy to free.
char *clus_get_hostname(const char *name, const char *path) {
    if (!service_host_done) {
        service_host_done = true;
        service_host = name != nullptr ? xstrdup(name) : clu_pathl_gethost(path);
    }
    return service_host ? xstrdup(service_host) : nullptr;
}

// Kind 1 is the local host and kind 2 the service host; others give null. For kind 2 a given name
// is looked up on every call, and a failed lookup returns null without settling the service host.
char *clus_get_service_hostname(const char *name, const char *path, int kind,
                                clu_compare_t compare) {
    (void)compare; // not consulted
    switch (kind) {
    case 1:
        return local_copy();
    case 2:
        if (name != nullptr) {
            resolved r = resolve(name);
            if (!r.ok)
                return nullptr;
            return clus_get_hostname(r.canon.c_str(), path);
        }
        return clus_get_hostname(nullptr, path);
    default:
        return nullptr;
    }
}

// Steps through the tables of all logical hosts: with two of them, successive calls give the
// first, the second and then null until restart is nonzero. The strings stay in vfstab_list, so
// callers must not free them, and hostid_reset makes them invalid.
char *clus_get_vfstabs(int restart) {
    if (!vfstab_list_done) {
        vfstab_list_done = true;
        for (const loghost &h : logical_hosts("all_logical_hosts"))
            vfstab_list.push_back(h.vfstab);
    }
    if (restart)
        vfstab_next = 0;
    if (vfstab_next >= vfstab_list.size())
        return nullptr;
    return vfstab_list[vfstab_next++].data();
}

VDX_END_DECLS

int vdx::util::host_family(const char *name) {
    if (name == nullptr || *name == '\0')
        return -1;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    // One socket type keeps getaddrinfo from listing each address once per type. The family stays
    // zero, which is AF_UNSPEC, so the first result decides between IPv4 and IPv6.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo *ai = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &ai) != 0 || ai == nullptr)
        return -1;
    // Taken out before the list is freed.
    int family = ai->ai_family;
    freeaddrinfo(ai);
    return family;
}
