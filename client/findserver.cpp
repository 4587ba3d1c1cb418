// Server discovery and the lists of servers and clients.
#include "client/findserver.h"

#include <arpa/inet.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/hostnames.h"
#include "client/rpath.h"
#include "client/session.h"
#include "client/svcdb.h"
#include "resdb/rap.h"
#include "rpc/pmap.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/path.h"
#include "util/print.h"

namespace {

// Finds a backup server by probing hosts in order of preference; a host passes when a client
// handle to its server daemon can be created. If the direct candidates fail, vdx_findserver walks
// the configured list and then accepts a broadcast answer which that list confirms. Broadcast
// replies arrive in each_answer, which gathers them in the vt_bcast field of the vdx_t state while
// g_stop_first tells it when to stop, so vdx_servers sets up both before it broadcasts. The
// remaining functions resolve a path to its host first, or list the clients of a server.
constexpr u_long kServerDaemonProg = 390103, kServerDaemonVers = 2;
constexpr size_t kCacheSize = 1000;

// Empty until a broadcast finds a confirmed server; later searches then reuse the name instead of
// broadcasting again.
char g_bcast_server[kCacheSize]; // the first confirmed server a broadcast found
bool g_stop_first = false;

bool answers(const char *host, const char *transport = nullptr) {
    if (host == nullptr || *host == '\0')
        return false;
    // No remote procedure is called: getting a handle is the whole test, and the handle is
    // destroyed at once.
    CLIENT *c = __zent_clnt_create(host, kServerDaemonProg, kServerDaemonVers, transport);
    if (c == nullptr)
        return false;
    rap_destroyclnt(c);
    return true;
}

// The "servers" list of the local execution daemon's resource database.
vallist configured_servers(const char *me) {
    resource loc;
    memset(&loc, 0, sizeof loc);
    attrlist_add(&loc.res_attrs, "hostname", me);
    attrlist_add(&loc.res_attrs, "ONC program number", "390113");
    attrlist_add(&loc.res_attrs, "ONC version number", "1");
    resdb *db = nullptr;
    vallist out = nullptr;
    // The resource calls return an error object, so null means success and db is open only inside
    // this block.
    if (resdb_net(&loc, RESNET_MODE_NEED_AGENT, RAP_DIR_CHANGE, &db) == nullptr) {
        attrlist q = nullptr, sel = nullptr;
        attrlist_add(&q, "type", "VDXLA");
        attrlist_add(&sel, "servers", nullptr);
        reslist *got = nullptr;
        if (resdb_query(db, q, sel, 1, &got) == nullptr && got != nullptr) {
            // The values belong to the query result, so they are duplicated before reslist_free
            // releases them.
            const attr *a = attrlist_find(got->rl_res.res_attrs, "servers");
            if (a != nullptr)
                out = vallist_dup(a->a_values);
        }
        reslist_free(got);
        attrlist_free(q);
        attrlist_free(sel);
        resdb_close(db);
    }
    attrlist_free(loc.res_attrs);
    return out;
}

bool_t each_answer(void *, struct sockaddr_in *from) {
    vdx_t *vt = vdx_get_t();
    vallist names = vallistbyaddr(&from->sin_addr, sizeof from->sin_addr, AF_INET);
    // similarname also compares resolved aliases, so a host that answers from a second address can
    // be recognised and is then not listed twice.
    if (names != nullptr && !similarname(vt->vt_bcast, names->v_text))
        vallist_addsort(&vt->vt_bcast, names->v_text);
    vallist_free(names);
    // By the RPC broadcast convention TRUE ends the wait and FALSE keeps listening for more
    // answers.
    return g_stop_first ? TRUE : FALSE;
}

// Whether a server's resource database knows the client.
bool knows(const char *host, const char *client) {
    resdb *db = nullptr;
    if (vdx_resdb_net(host, &db) != nullptr)
        return false;
    // Without a client, a database that opens is enough; with one, the query must succeed and
    // return a resource.
    bool found = true;
    if (client != nullptr) {
        attrlist q = nullptr;
        attrlist_add(&q, "type", "VDX client");
        attrlist_add(&q, "name", client);
        reslist *got = nullptr;
        found = resdb_query(db, q, nullptr, 1, &got) == nullptr && got != nullptr;
        reslist_free(got);
        attrlist_free(q);
    }
    resdb_close(db);
    return found;
}

} // namespace

vallist vdx_servers(const char *client, int first_only) {
    vdx_t *vt = vdx_get_t();
    // each_answer adds to this list, so names left from an earlier call must go before the
    // broadcast starts.
    vt->vt_bcast = vallist_free(vt->vt_bcast);
    g_stop_first = first_only != 0;
    __zent_clnt_broadcast(390109, 2, 0, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                          reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, each_answer);
    // Ownership moves to found; clearing the field keeps the next call from freeing a list already
    // handed to a caller.
    vallist found = vt->vt_bcast;
    vt->vt_bcast = nullptr;
    // The quick form returns what was heard as it is: no resource database is opened, and client
    // has no effect.
    if (first_only)
        return found;
    vallist out = nullptr;
    for (const val *h = found; h != nullptr; h = h->v_next)
        if (knows(h->v_text, client))
            vallist_addsort(&out, h->v_text);
    vallist_free(found);
    return out;
}

vallist vdx_getservers(const char *client) {
    return vdx_servers(client, 0);
}

char *vdx_findserver(const char *name, const char *other, int verbose) {
    const char *me = getlocalhost();
    std::string found;
    // This host wins even when name is given; name and other are probed only after it fails. The
    // comparisons save a repeated probe: with name "alpha" and other "ALPHA", only one of them is
    // tried.
    if (answers(me)) {
        found = me;
    } else if (name != nullptr && strcasecmp(name, me) != 0 && answers(name)) {
        found = name;
    } else if (other != nullptr && (name == nullptr || strcasecmp(other, name) != 0) &&
               answers(other)) {
        found = other;
    }
    if (found.empty()) {
        vallist servers = configured_servers(me);
        for (const val *s = servers; s != nullptr && found.empty(); s = s->v_next)
            if (answers(s->v_text))
                found = s->v_text;
        // A broadcast answer is anyone's to give: it is taken only when the
        // configured list confirms it.
        if (found.empty() && servers != nullptr) {
            if (g_bcast_server[0] == '\0') {
                // The null client keeps each server whose resource database opens, whichever
                // clients it knows.
                vallist heard = vdx_servers(nullptr, 0);
                for (const val *h = heard; h != nullptr && g_bcast_server[0] == '\0'; h = h->v_next)
                    if (similarname(servers, h->v_text))
                        snprintf(g_bcast_server, sizeof g_bcast_server, "%s", h->v_text);
                vallist_free(heard);
            }
            if (g_bcast_server[0] != '\0')
                found = g_bcast_server;
        }
        vallist_free(servers);
    }
    // Nothing answered, so this name is a guess: a result from here does not prove that a server
    // is running there.
    if (found.empty())
        found = me != nullptr ? me : "localhost";
    if (verbose)
        ztfprintf(stderr, ztcatgets(Catd, CAT_SET_CLIENT, 1965, "Using %s as server\n"),
                  found.c_str());
    return xstrdup(found.c_str());
}

vallist vdx_getclients(const char *server) {
    resdb *db = nullptr;
    // Null means either a database that could not be opened or one without clients; the caller
    // cannot tell which.
    if (server == nullptr || vdx_resdb_net(server, &db) != nullptr)
        return nullptr;
    attrlist q = nullptr, sel = nullptr;
    attrlist_add(&q, "type", "VDX client");
    attrlist_add(&sel, "name", nullptr);
    reslist *got = nullptr;
    vallist out = nullptr;
    if (resdb_query(db, q, sel, 1024, &got) == nullptr)
        for (const reslist *r = got; r != nullptr; r = r->rl_next) {
            const attr *a = attrlist_find(r->rl_res.res_attrs, "name");
            for (const val *v = a != nullptr ? a->a_values : nullptr; v != nullptr; v = v->v_next)
                vallist_addsort(&out, v->v_text);
        }
    reslist_free(got);
    attrlist_free(q);
    attrlist_free(sel);
    resdb_close(db);
    return out;
}

void workaround(const char *progname) {
    const char *p = progname != nullptr ? progname : "";
    ztfprintf(stderr,
              ztcatgets(Catd, CAT_SET_CLIENT, 152,
                        "%s: unable to locate server. You should run '%s -s <servername>'\n"),
              p, p);
}

char *vdx_findadminserver(int verbose) {
    // When the daemon answers locally, the name comes from the cluster lookup in
    // vdx_getserverhost, with the plain host name as the substitute if that gives null.
    if (answers(getlocalhost(), "tcp")) {
        char *h = vdx_getserverhost();
        return h != nullptr ? h : xstrdup(getlocalhost());
    }
    char path[FULLPATH_SIZE] = ".";
    char *host = nullptr;
    vdx_rpath(path, &host, verbose);
    // The host found for the current directory is tried after this one. The result is a separate
    // copy, so host can be freed.
    char *server = vdx_findserver(host != nullptr ? host : getlocalhost(), nullptr, verbose);
    free(host);
    return server;
}

char *vdx_findindex(const char *path, char *buffer, int verbose) {
    char where[FULLPATH_SIZE];
    if (path == nullptr) {
        if (getcwd(where, sizeof where) == nullptr) {
            printerr("%s",
                     ztcatgets(Catd, CAT_SET_CLIENT, 153, "cannot discover current directory\n"));
            return nullptr;
        }
    } else {
        snprintf(where, sizeof where, "%s", path);
    }
    char *host = nullptr;
    vdx_rpath(where, &host, verbose);
    // The copy is made after vdx_rpath has worked on the path, so the caller sees the resolved
    // form; buffer needs FULLPATH_SIZE bytes.
    if (buffer != nullptr)
        snprintf(buffer, FULLPATH_SIZE, "%s", where);
    char *server = vdx_findserver(host != nullptr ? host : getlocalhost(), nullptr, verbose);
    free(host);
    return server;
}
