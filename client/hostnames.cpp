// Host and client names, remote device names, packed attribute texts, the
// monitors' lock files and the cluster start mode.
#include "client/hostnames.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/child.h"
#include "client/mkdirs.h"
#include "client/svcdb.h"
#include "client/vdxdirs.h"
#include "rpc/pmap.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/print.h"

namespace {

// Maps host names to client names through a resource database, compares hosts by their aliases,
// and takes apart and builds device names of the form "rd=host:path". The database pointer set by
// set_clientname_db is shared by clientname and check_addhost, and clu_pathl_create replaces it
// for the length of its run. Host comparison rests on clientname too, since entry_names adds the
// client name to the lists that similarname and similarnames match. The rest packs attribute lists
// into text and back, stops monitors through their lock files, and decides once per process
// whether a cluster host may start the server.
resdb *g_names_db = nullptr;
// A cache of one entry, holding the last successful lookup. Failures are not stored, so an unknown
// host is looked up again on each call.
std::string g_cache_host, g_cache_name;
bool g_cached = false;
int g_startmode = CLUS_START_UNDECIDED;

void add_unique(vallist *list, const char *name) {
    // Null, empty and repeated names are dropped here, which lets callers pass the results of
    // clientname and the resolver unchecked.
    if (name != nullptr && *name != '\0' && vallist_find(*list, name) == nullptr)
        vallist_add(list, name);
}

// The first "name" of the "VDX client" resource whose attribute has host.
char *lookup_client(resdb *db, const char *attr_name, const char *host) {
    attrlist q = nullptr;
    attrlist_add(&q, "type", "VDX client");
    attrlist_add(&q, attr_name, host);
    attrlist sel = nullptr;
    attrlist_add(&sel, "name", nullptr);
    attrlist_add(&sel, "aliases", nullptr);
    reslist *got = nullptr;
    errinfo *err = resdb_query(db, q, sel, 1, &got);
    attrlist_free(q);
    attrlist_free(sel);
    char *out = nullptr;
    if (err == nullptr && got != nullptr) {
        const attr *a = attrlist_find(got->rl_res.res_attrs, "name");
        if (a != nullptr && a->a_values != nullptr) {
            out = xstrdup(a->a_values->v_text);
            // Client names come back in lower case whatever the resource holds. The cast matters
            // because tolower is undefined for negative char values.
            for (char *p = out; *p != '\0'; p++)
                *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
        }
    }
    reslist_free(got);
    return out;
}

resdb *open_local_names() {
    const char *path = find_vdxresfile();
    if (path == nullptr)
        return nullptr;
    attrlist files = nullptr;
    // The file's path is handed over as an attribute name without a value.
    attrlist_add(&files, path, nullptr);
    resdb *db = nullptr;
    if (resdb_file(files, O_RDONLY, 0644, &db) != nullptr)
        db = nullptr;
    attrlist_free(files);
    return db;
}

// Names of a host entry: its client name, official name and aliases.
void entry_names(const struct hostent *he, vallist *list) {
    if (he == nullptr)
        return;
    char *cn = he->h_name != nullptr ? clientname(he->h_name) : nullptr;
    add_unique(list, cn);
    free(cn);
    add_unique(list, he->h_name);
    for (char **al = he->h_aliases; al != nullptr && *al != nullptr; al++)
        add_unique(list, *al);
}

const char *first_value(attrlist list, const char *name) {
    const attr *a = attrlist_find(list, name);
    // The text still belongs to list, so it must be used or copied before the list is freed. A
    // missing attribute and one without values both give null.
    return a != nullptr && a->a_values != nullptr ? a->a_values->v_text : nullptr;
}

bool is_remote(const char *device) {
    return device != nullptr && strncasecmp(device, "rd=", 3) == 0;
}

// The ':' that ends the host part of a remote device name, or null. A host
// that holds ':' itself (an IPv6 address) is written in brackets.
const char *host_end(const char *device) {
    // The caller must have checked the "rd=" prefix, which is skipped unseen. In
    // "rd=[::1]:/dev/nst0" the result is the colon after the bracket; searching for the first
    // colon would stop inside the address. A bracket that is not closed and followed by a colon
    // gives null.
    const char *h = device + 3;
    if (*h == '[') {
        const char *close = strchr(h, ']');
        return close != nullptr && close[1] == ':' ? close + 1 : nullptr;
    }
    return strchr(h, ':');
}

char *map_clientname(char *host) {
    // The result is an allocated string in both cases, so the caller of this callback can treat a
    // mapped and an unmapped host alike.
    char *cn = clientname(host);
    return cn != nullptr ? cn : xstrdup(host);
}

int similar_cmp(const char *a, const char *b) {
    // Follows strcmp only in that 0 means equal. The 1 says nothing about order, so this cannot
    // serve for sorting.
    return similarnames(a, b) ? 0 : 1;
}

// The lock directory must be the owner's alone: root's or this user's, and
// nobody else may add or replace its entries.
bool safe_dir(const char *dir) {
    struct stat st;
    // lstat does not follow a symbolic link, so a link in place of the directory fails the S_ISDIR
    // test.
    if (dir == nullptr || lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st.st_uid != 0 && st.st_uid != geteuid())
        return false;
    // Mode 0755 passes. Mode 1777 fails, because the sticky bit does not make up for write
    // permission for group and others.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The process holding a write lock on the file, or 0 when none does.
pid_t lock_holder(int fd) {
    struct flock fl;
    // The zeroed start and length, with SEEK_SET, make the query cover the whole file.
    memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK takes no lock: it overwrites fl with a lock that would block this one, or sets
    // F_UNLCK. Since a write lock conflicts with read locks as well, the holder of a read lock is
    // also reported. Locks of the calling process are not.
    if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
        return 0;
    return fl.l_pid;
}

} // namespace

// ---- names ----

void set_clientname_db(resdb *db) {
    // Only the pointer is kept, and clientname does not close it. The owner must leave the
    // database open until another pointer, or null, is set here.
    g_names_db = db;
}

char *clientname(const char *host) {
    if (host == nullptr)
        return nullptr;
    // The real host name replaces "localhost" before the cache is consulted, so both spellings
    // share one cache entry.
    if (strcasecmp(host, "localhost") == 0)
        host = getlocalhost();
    if (g_cached && strcasecmp(g_cache_host.c_str(), host) == 0)
        return g_cache_name.empty() ? nullptr : xstrdup(g_cache_name.c_str());
    resdb *db = g_names_db;
    bool own = false;
    if (db == nullptr) {
        db = open_local_names();
        // Marks a database opened just for this call; one supplied through set_clientname_db must
        // stay open.
        own = db != nullptr;
    }
    if (db == nullptr)
        return nullptr;
    std::string asked = host;
    // A client whose own name is the host takes precedence over one that merely lists it as an
    // alias.
    char *name = lookup_client(db, "name", asked.c_str());
    if (name == nullptr)
        name = lookup_client(db, "aliases", asked.c_str());
    if (own)
        resdb_close(db);
    if (name == nullptr)
        return nullptr;
    // Reached only with a name in hand. The cache keeps its own copies, so the caller may free the
    // returned string.
    g_cache_host = asked;
    g_cache_name = name;
    g_cached = true;
    return name;
}

vallist vallistbyaddr(const void *address, int length, int type) {
    vallist list = nullptr;
    if (address == nullptr || length <= 0)
        return nullptr;
    struct hostent he, *res = nullptr;
    // The reentrant lookup stores the strings and pointers of the entry in this buffer, so res is
    // usable only while buf exists.
    std::vector<char> buf(8192);
    int herr = 0;
    if (gethostbyaddr_r(address, static_cast<socklen_t>(length), type, &he, buf.data(), buf.size(),
                        &res, &herr) == 0 &&
        res != nullptr) {
        entry_names(res, &list);
    } else if (type == AF_INET && length == 4) {
        // No name for the address: it stands for itself.
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, address, text, sizeof text) != nullptr)
            add_unique(&list, text);
    }
    return list;
}

vallist vallistbyname(const char *name) {
    if (name == nullptr)
        return nullptr;
    vallist list = nullptr;
    struct hostent he, *res = nullptr;
    std::vector<char> buf(8192);
    int herr = 0;
    if (gethostbyname_r(name, &he, buf.data(), buf.size(), &res, &herr) != 0)
        res = nullptr;
    std::vector<char> first;
    int type = 0;
    if (res != nullptr) {
        entry_names(res, &list);
        // Only the first address is kept for the reverse lookup below, which can add names that
        // the forward lookup did not give.
        if (res->h_addr_list[0] != nullptr && res->h_length <= 32) {
            first.assign(res->h_addr_list[0], res->h_addr_list[0] + res->h_length);
            type = res->h_addrtype;
        }
    }
    // Added even when the resolver fails, so a host that cannot be resolved still matches itself
    // by name.
    add_unique(&list, name);
    if (!first.empty()) {
        vallist more = vallistbyaddr(first.data(), static_cast<int>(first.size()), type);
        for (const val *v = more; v != nullptr; v = v->v_next)
            add_unique(&list, v->v_text);
        vallist_free(more);
    }
    return list;
}

int matchnames(vallist a, vallist b) {
    // One common name is enough. An empty list matches nothing, not even another empty list.
    for (const val *v = a; v != nullptr; v = v->v_next)
        if (vallist_find(b, v->v_text) != nullptr)
            return 1;
    return 0;
}

int similarname(vallist list, const char *name) {
    if (list == nullptr || name == nullptr)
        return 0;
    // The literal match comes first because it spares the resolver calls of vallistbyname.
    if (vallist_find(list, name) != nullptr)
        return 1;
    vallist other = vallistbyname(name);
    int r = matchnames(list, other);
    vallist_free(other);
    return r;
}

int similarnames(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return 0;
    if (strcasecmp(a, b) == 0)
        return 1;
    // Only a is expanded here; similarname expands b if its literal name is not already in the
    // list. Two different spellings can thus cost several resolver lookups.
    vallist la = vallistbyname(a);
    int r = similarname(la, b);
    vallist_free(la);
    return r;
}

// ---- devices ----

char *device_path(const char *device) {
    if (device == nullptr)
        return nullptr;
    const char *colon = is_remote(device) ? host_end(device) : nullptr;
    // The result points into device and must not be freed on its own. "rd=alpha:/dev/nst0" yields
    // "/dev/nst0"; a local name, or a remote one whose host part has no end, is returned whole.
    const char *p = colon != nullptr ? colon + 1 : device;
    dprintf(3, "device_path(), devpath: %s\n", p);
    return const_cast<char *>(p);
}

char *device_full(const char *path, const char *host) {
    if (path == nullptr)
        return nullptr;
    std::string full = path;
    // Host "alpha" gives "rd=alpha:/dev/nst0", and "::1" gives "rd=[::1]:/dev/nst0", which
    // host_end can split again. Without a host the path stays as it is.
    if (host != nullptr && *host != '\0')
        full = strchr(host, ':') != nullptr ? std::string("rd=[") + host + "]:" + path
                                            : std::string("rd=") + host + ":" + path;
    dprintf(3, "device_full(), devfull: %s.\n", full.c_str());
    return xstrdup(full.c_str());
}

char *device_host(const char *device) {
    if (!is_remote(device))
        return nullptr;
    const char *colon = host_end(device);
    if (colon == nullptr)
        return nullptr;
    dprintf(3, "device_host(), devfull: %s\n", device);
    const char *h = device + 3;
    // In the bracketed form colon lies just after ']', so ending at colon - 1 leaves out both
    // brackets: "rd=[::1]:/dev/nst0" gives "::1".
    std::string host = *h == '[' ? std::string(h + 1, colon - 1) : std::string(h, colon);
    return xstrdup(host.c_str());
}

int is_on_host(const char *device, const char *host) {
    char *h = device_host(device);
    // A host written in the device name decides alone; the host argument counts only when the name
    // has none.
    int r = h != nullptr ? is_myname(h, nullptr) : (host != nullptr && is_myname(host, nullptr));
    free(h);
    return r ? 1 : 0;
}

int check_addhost(const char *device, const char *host, const char *default_host, char **full_out,
                  int *ndmp_out) {
    if (full_out != nullptr)
        *full_out = nullptr;
    if (device == nullptr)
        return 0;
    char *dh = device_host(device);
    if (dh != nullptr) {
        // A device on another host can pass only as an NDMP device, and that is looked up only for
        // callers who supply ndmp_out.
        bool here = is_myname(dh, nullptr);
        free(dh);
        if (!here && ndmp_out == nullptr)
            return 0;
    } else if (host != nullptr && is_myname(host, nullptr)) {
        if (full_out != nullptr)
            *full_out = xstrdup(device);
        return 1;
    }
    const char *use = default_host != nullptr ? default_host : getlocalhost();
    const char *path = device_path(device);
    std::string as_written = use != nullptr ? use : "";
    bool ndmp = false, found = false;
    // The search needs a database set by set_clientname_db; unlike clientname, this method does
    // not open the local file. Without one, ndmp stays false.
    if (g_names_db != nullptr) {
        attrlist q = nullptr;
        attrlist_add(&q, "type", "VDX device");
        reslist *got = nullptr;
        if (resdb_query(g_names_db, q, nullptr, RESDB_QUERY_ALL, &got) == nullptr) {
            for (reslist *r = got; r != nullptr && !found; r = r->rl_next) {
                const char *name = first_value(r->rl_res.res_attrs, "name");
                // A resource without a name, or with a local device name, gives null here, and the
                // test of rh below then keeps strcmp from seeing a null path.
                char *rh = device_host(name);
                if (rh != nullptr && strcmp(device_path(name), path) == 0 &&
                    similarnames(rh, as_written.c_str())) {
                    // The host is taken over as the resource spells it, so full_out carries the
                    // configured device name rather than the caller's alias.
                    as_written = rh;
                    found = true;
                    const char *n = first_value(r->rl_res.res_attrs, "ndmp");
                    ndmp = n != nullptr && strcasecmp(n, "Yes") == 0;
                }
                free(rh);
            }
        }
        reslist_free(got);
        attrlist_free(q);
    }
    if (ndmp_out != nullptr)
        *ndmp_out = ndmp ? 1 : 0;
    bool local = use != nullptr && is_myname(use, nullptr);
    if (!local && !ndmp)
        return 0;
    if (full_out != nullptr)
        *full_out = device_full(path, as_written.c_str());
    return 1;
}

char *jukebox_device_host(resdb *db, const char *jukebox, const char *client, const char *server) {
    if (db == nullptr || jukebox == nullptr)
        return nullptr;
    attrlist q = nullptr;
    attrlist_add(&q, "type", "VDX jukebox");
    attrlist_add(&q, "name", jukebox);
    reslist *got = nullptr;
    char *out = nullptr;
    if (resdb_query(db, q, nullptr, 1, &got) == nullptr && got != nullptr) {
        attrlist a = got->rl_res.res_attrs;
        const char *model = first_value(a, "model");
        const attr *devs = attrlist_find(a, "devices");
        if (model != nullptr && strcasecmp(model, "Quillbox") == 0 && devs != nullptr &&
            devs->a_values != nullptr) {
            vallist nodes =
                client != nullptr ? get_client_vl(db, client, "storage nodes") : nullptr;
            // Looks for the first device whose host is one of the client's storage nodes. With no
            // client the node list is null, so the loop picks nothing and the fallback below
            // decides.
            for (const val *d = devs->a_values; d != nullptr && out == nullptr; d = d->v_next) {
                char *h = device_host(d->v_text);
                // A device without a host part counts as attached to the server, or to this host
                // if no server is given.
                const char *dh = h != nullptr ? h : (server != nullptr ? server : getlocalhost());
                for (const val *n = nodes; n != nullptr && out == nullptr; n = n->v_next) {
                    // The entry "vdxserverhost" is a placeholder for the server, so the real name
                    // is put in before hosts are compared.
                    const char *node =
                        strcasecmp(n->v_text, "vdxserverhost") == 0 && server ? server : n->v_text;
                    if (similarnames(node, dh))
                        out = xstrdup(dh);
                }
                free(h);
            }
            vallist_free(nodes);
            if (out == nullptr) {
                // No storage node matched: the host of the first device is used, then the server's
                // name.
                char *h = device_host(devs->a_values->v_text);
                out = h != nullptr ? h : (server != nullptr ? xstrdup(server) : nullptr);
            }
        }
    }
    reslist_free(got);
    attrlist_free(q);
    // Covers a failed query, an unsuitable resource and a missing fallback: the jukebox name may
    // itself carry a host. Null remains if it does not.
    if (out == nullptr)
        out = device_host(jukebox);
    return out;
}

// ---- packed attributes ----

errinfo *vdx_attr_pack(attrlist attrs, char **text_out) {
    if (text_out == nullptr)
        return err_set(ERR_TYPE_VARDEX, 17);
    *text_out = nullptr;
    std::string out;
    for (const attr *a = attrs; a != nullptr; a = a->a_next) {
        // An attribute without values leaves no trace in the text, and of several values only the
        // first is written.
        if (a->a_values == nullptr)
            continue;
        dprintf(3, "attr_pack al name: %s.\n", a->a_name);
        out += a->a_name;
        out += ": \"";
        for (const char *p = a->a_values->v_text; *p != '\0'; p++) {
            // Quotes are doubled so that the closing quote can be told apart: attribute dir with
            // value a"b becomes dir: "a""b"; with a space at the end.
            if (*p == '"')
                out += '"';
            out += *p;
        }
        out += "\"; ";
    }
    // Nothing to pack is not an error: the caller gets a null error and *text_out stays null.
    if (out.empty())
        return nullptr;
    dprintf(3, "attr_pack str_outp: %s.\n", out.c_str());
    *text_out = xstrdup(out.c_str());
    return nullptr;
}

errinfo *vdx_attr_unpack(attrlist *attrs_io, const char *text) {
    // The target list must start out null, so unpacking cannot be used to add to an existing list.
    if (attrs_io == nullptr || *attrs_io != nullptr || text == nullptr || *text == '\0')
        return err_setall(0, 0, 889,
                          ztcatgets(Catd, CAT_SET_CLIENT, 889, "vdx_attr_unpack, invalid entry"));
    dprintf(3, "attr_upack str_in: %s.\n", text);
    const char *p = text;
    for (;;) {
        const char *sep = strstr(p, ": \"");
        if (sep == nullptr)
            break;
        std::string name(p, sep);
        std::string value;
        const char *q = sep + 3;
        bool closed = false;
        while (*q != '\0') {
            // A doubled quote is consumed as a pair. A value containing "; is packed as ""; and
            // taking both quotes together keeps the second from being read as the end of the
            // value.
            if (q[0] == '"' && q[1] == '"') {
                value += '"';
                q += 2;
            } else if (q[0] == '"' && q[1] == ';' && q[2] == ' ') {
                closed = true;
                q += 3;
                break;
            } else {
                value += *q++;
            }
        }
        // An entry cut off before its end mark is dropped, while those already read stay in the
        // list and the call still returns null.
        if (!closed)
            break;
        dprintf(3, "attr_upack al_name: %s.\n", name.c_str());
        dprintf(3, "attr_upack val_start: %s.\n", value.c_str());
        vallist one = nullptr;
        vallist_add(&one, value.c_str());
        attrlist_setlist(attrs_io, name.c_str(), one);
        vallist_free(one);
        p = q;
    }
    return nullptr;
}

vallist get_client_vl(resdb *db, const char *client, const char *attribute) {
    if (db == nullptr || client == nullptr || attribute == nullptr)
        return nullptr;
    attrlist q = nullptr;
    attrlist_add(&q, "type", "VDX client");
    attrlist_add(&q, "name", client);
    attrlist sel = nullptr;
    attrlist_add(&sel, attribute, nullptr);
    reslist *got = nullptr;
    vallist out = nullptr;
    errinfo *err = resdb_query(db, q, sel, 1, &got);
    if (err != nullptr) {
        dprintf(1, "get_client_vl from resdb_query: %s\n", err->text != nullptr ? err->text : "");
    } else if (got != nullptr) {
        const attr *a = attrlist_find(got->rl_res.res_attrs, attribute);
        if (a != nullptr && a->a_values != nullptr) {
            // Duplicated because the result list is freed below; the caller owns the copy. Null
            // covers a failed query, an unknown client and an attribute without values alike.
            out = vallist_dup(a->a_values);
            dprintf(2, "get_client_vl %s: %s\n", attribute, out->v_text);
        }
    }
    reslist_free(got);
    attrlist_free(q);
    attrlist_free(sel);
    return out;
}

// ---- monitors ----

// Lock files "mondlck.<pid>" of running storage-node monitors. Only the
// process that holds a file's lock is signalled, whatever its name says.
errinfo *mondaemon_check(int stop, int first_wait, const char *stage_prefix) {
    const char *dir = find_vdxtmpdir();
    // Files here are deleted and their lock holders signalled, so a directory that others can
    // write to is refused before it is opened.
    if (!safe_dir(dir))
        return err_setstr(ERR_TYPE_VARDEX, 5000 + 888, "%s: unsafe lock directory",
                          dir != nullptr ? dir : "");
    for (int pass = 1; pass <= 3; pass++) {
        dprintf(3, "mondaemon_check count %d\n", pass);
        // The first pass asks with SIGUSR1 and allows first_wait seconds, or 60 if that is 0. The
        // next two use SIGKILL with 2 seconds each, so the default waits are 60, 2 and 2.
        int sig = pass == 1 ? SIGUSR1 : SIGKILL;
        unsigned wait = pass == 1 ? (first_wait != 0 ? static_cast<unsigned>(first_wait) : 60) : 2;
        bool sent = false;
        DIR *d = opendir(dir);
        if (d == nullptr)
            return err_setall(ERR_TYPE_SYSTEM, 0, errno, nullptr);
        // Working through this descriptor keeps openat and unlinkat in the directory that was
        // opened, even if its path is renamed meanwhile. It belongs to d, so closedir closes it.
        int dfd = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            const char *n = e->d_name;
            // Files with the stage prefix are removed without a lock test, in check mode as well
            // as in stop mode.
            if (stage_prefix != nullptr && *stage_prefix != '\0' &&
                strncmp(n, stage_prefix, strlen(stage_prefix)) == 0) {
                unlinkat(dfd, n, 0);
                continue;
            }
            if (strncmp(n, "mondlck.", 8) != 0)
                continue;
            // O_NOFOLLOW makes the open fail on a symbolic link, so a lock name cannot lead to a
            // file elsewhere.
            int fd = openat(dfd, n, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0) {
                dprintf(1, "mondaemon_check, open error\n");
                continue;
            }
            dprintf(3, "found lock file: %s.\n", n);
            pid_t holder = lock_holder(fd);
            // A file nobody has locked was left by a process that is gone, so it is deleted rather
            // than reported.
            if (holder <= 0) {
                dprintf(3, "removing lock file %s\n", n);
                close(fd);
                unlinkat(dfd, n, 0);
                continue;
            }
            close(fd);
            if (!stop) {
                dprintf(1, "locked file %s\n", n);
                // The name lives in the directory stream's storage, so it is copied before
                // closedir invalidates it.
                std::string name = n;
                closedir(d);
                return err_setstr(ERR_TYPE_VARDEX, 1888,
                                  ztcatgets(Catd, CAT_SET_CLIENT, 888,
                                            "locked file %s; active storage node detected"),
                                  name.c_str());
            }
            printinfo(ztcatgets(Catd, CAT_SET_CLIENT, 967, "stopping process %d\n"),
                      static_cast<int>(holder));
            // For kill, 0 and negative numbers address groups of processes, and 1 is the init
            // process; the test rules them out. Only a delivered signal makes another pass
            // worthwhile.
            if (holder > 1 && kill(holder, sig) == 0)
                sent = true;
        }
        closedir(d);
        // Without a signal sent there is nothing to wait for. Otherwise the next pass rescans,
        // deleting the files of processes that have ended and signalling those still holding a
        // lock.
        if (!sent)
            break;
        printinfo(ztcatgets(Catd, CAT_SET_CLIENT, 968, "sleeping %d seconds\n"),
                  static_cast<int>(wait));
        snooze(wait);
    }
    return nullptr;
}

// ---- cluster ----

void clu_pathl_create(const char *host, resdb *db) {
    // The path list is built once; later calls return here, whatever host or database they pass.
    if (clu_is_pathl_created())
        return;
    resdb *opened = nullptr;
    // A database passed in takes precedence over host. If neither gives one, the current names
    // database stays in use.
    if (db == nullptr && host != nullptr) {
        if (vdx_resdb_net(host, &opened) == nullptr)
            dprintf(1, "clientname() passed, for %s.\n", host);
        else
            opened = nullptr;
        db = opened;
    }
    // Saved because the replacement may be closed at the end, and clientname must not be left with
    // a pointer to it.
    resdb *before = g_names_db;
    if (db != nullptr)
        set_clientname_db(db);
    clu_init(similar_cmp);
    int error = 0;
    vallist mounts = local_saveset_list(&error);
    for (const val *v = mounts; v != nullptr; v = v->v_next)
        clu_pathl_addpath(v->v_text);
    vallist_free(mounts);
    clu_pathl_addvirthosts();
    clu_pathl_finalize();
    // This step calls back into clientname through map_clientname, so the database must still be
    // open and set here.
    clu_pathl_normalize(map_clientname);
    if (opened != nullptr)
        resdb_close(opened);
    set_clientname_db(before);
}

char *vdx_getserverhost(void) {
    // The path list has to exist before the host name is asked for. The null arguments leave the
    // names database unchanged.
    clu_pathl_create(nullptr, nullptr);
    return clus_get_hostname(nullptr, find_vdxresdir());
}

int clus_startmode(void) {
    // The decision is made once, so a refusal message is also printed only on the first call.
    if (g_startmode != CLUS_START_UNDECIDED)
        return g_startmode;
    if (!clu_is_cluster_mode("Vardex", find_vdxdir())) {
        g_startmode = CLUS_START_NOT_CLUSTER;
        return g_startmode;
    }
    // A cluster host may start the server unless the name found for the resource directory turns
    // out to be this machine's own, which the check below tests.
    g_startmode = CLUS_START_MAY;
    if (clu_is_cluster_host()) {
        char *h = vdx_getserverhost();
        if (h != nullptr && is_myname(h, nullptr)) {
            printerr(ztcatgets(Catd, CAT_SET_CLIENT, 1962,
                               "Cannot start vdxd because %s (/vdx) is local, and Vardex is "
                               "configured \nas a cluster server. Use cluster manager to check "
                               "Vardex service status.\n"),
                     find_vdxresdir());
            g_startmode = CLUS_START_MAY_NOT;
        }
        free(h);
    }
    return g_startmode;
}
