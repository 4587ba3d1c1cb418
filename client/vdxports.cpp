// Port ranges of a host through its execution daemon or the local resource
// database, and the thread's execution-daemon client.
#include "client/vdxports.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/child.h"
#include "client/session.h"
#include "resdb/rap.h"
#include "resdb/zauth.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/rpcport.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/print.h"

namespace {

const char *g_auth_server = nullptr; // kept by reference
resdb *g_local_db = nullptr;

// Every failure to find the resource or the attribute goes through here with the same text, so
// only the number tells callers them apart. vdxlib_init tests for number 11.
errinfo *not_supported(int code) {
    return err_setstr(
        ERR_TYPE_RAP, code, "%s",
        ztcatgets(Catd, CAT_SET_CLIENT, 991, "System does not support restricted port ranges."));
}

// The query matches on the resource type alone. The list belongs to the caller, which releases it
// with attrlist_free.
attrlist port_query() {
    attrlist q = nullptr;
    attrlist_add(&q, "type", VDXPORTS_TYPE);
    return q;
}

// The copy of the first attribute's values of what a query found.
errinfo *first_values(reslist *got, vallist *values) {
    // Number 11 means no port-range resource exists, while 30 means the resource came back without
    // the attribute asked for. The values are duplicated because both readers free the query
    // result straight afterwards.
    if (got == nullptr)
        return not_supported(11);
    if (got->rl_res.res_attrs == nullptr)
        return not_supported(30);
    *values = vallist_dup(got->rl_res.res_attrs->a_values);
    return nullptr;
}

// The identifier of the port-range resource of an execution daemon.
errinfo *find_exec(CLIENT *clnt, residlist **ids) {
    *ids = nullptr;
    // A thread with no cached client ends here with number 11, the same answer as a daemon without
    // the resource.
    if (clnt == nullptr)
        return not_supported(11);
    attrlist q = port_query();
    int32_t stamp = 0;
    errinfo *err = rap_getids(q, 1, ids, &stamp, clnt);
    attrlist_free(q);
    if (err == nullptr && *ids == nullptr)
        err = not_supported(11);
    return err;
}

// Two round trips: find_exec gets the identifier, then the retrieve asks for the one attribute
// called name. On success the caller owns the values and frees them with vallist_free.
errinfo *read_exec(CLIENT *clnt, const char *name, vallist *values) {
    *values = nullptr;
    residlist *ids = nullptr;
    errinfo *err = find_exec(clnt, &ids);
    if (err != nullptr)
        return err;
    attrlist sel = nullptr;
    attrlist_add(&sel, name, nullptr);
    reslist *got = nullptr;
    err = rap_retrieve(ids, sel, &got, clnt);
    attrlist_free(sel);
    residlist_free(ids);
    if (err == nullptr)
        err = first_values(got, values);
    reslist_free(got);
    return err;
}

// Gives the same result as read_exec from the database set by vdxports_db, in one query because no
// identifier is needed first.
errinfo *read_local(const char *name, vallist *values) {
    *values = nullptr;
    attrlist q = port_query();
    attrlist sel = nullptr;
    attrlist_add(&sel, name, nullptr);
    reslist *got = nullptr;
    errinfo *err = resdb_query(g_local_db, q, sel, 1, &got);
    attrlist_free(q);
    attrlist_free(sel);
    if (err == nullptr)
        err = first_values(got, values);
    reslist_free(got);
    return err;
}

// Read, modify, write: the resource is fetched, one attribute is replaced and the whole resource
// is sent back. Unlike read_exec it passes no selection list, because what is fetched is also what
// is written.
errinfo *set_exec(const char *name, vallist values) {
    CLIENT *clnt = vdx_get_t()->vt_execclnt;
    residlist *ids = nullptr;
    errinfo *err = find_exec(clnt, &ids);
    if (err != nullptr)
        return err;
    reslist *got = nullptr;
    err = rap_retrieve(ids, nullptr, &got, clnt);
    residlist_free(ids);
    if (err == nullptr && got == nullptr)
        err = not_supported(11);
    if (err == nullptr) {
        attrlist_setlist(&got->rl_res.res_attrs, name, values);
        // Zero is skipped when the sequence number wraps: 7 becomes 8, but 4294967295 plus 1 gives
        // 0 and is stored as 1.
        uint32_t s = got->rl_res.res_id.rid_seq + 1;
        got->rl_res.res_id.rid_seq = s == 0 ? 1 : s;
        err = rap_update(&got->rl_res, RAP_DIR_CHANGE, clnt);
    }
    reslist_free(got);
    return err;
}

using reader = errinfo *(*)(const char *name, vallist *values);

// Fits read_exec to the reader signature, so register_ranges can work from the daemon or from the
// local database.
errinfo *read_thread_exec(const char *name, vallist *values) {
    return read_exec(vdx_get_t()->vt_execclnt, name, values);
}

// Hands every value that parses to the allocator; the service ports first.
errinfo *register_ranges(reader read) {
    const struct {
        const char *name;
        int kind;
    } kinds[] = {{"service ports", RPCPORT_SERVICE}, {"connection ports", RPCPORT_CONNECTION}};
    for (const auto &k : kinds) {
        vallist values = nullptr;
        // A failed read ends the registration at once. Ranges added in the first round stay with
        // the allocator when the second one fails.
        errinfo *err = read(k.name, &values);
        if (err != nullptr)
            return err;
        for (const val *v = values; v != nullptr; v = v->v_next) {
            int low = 0, high = 0;
            // A value that does not parse is logged and skipped, so one bad entry does not cost
            // the host its other ranges.
            errinfo *bad = vdxports_parse_range(v->v_text, &low, &high);
            if (bad != nullptr)
                dprintf(1, "%s: %s\n", k.name, bad->text);
            else
                rpcport_add_range(low, high, k.kind);
        }
        vallist_free(values);
    }
    return nullptr;
}

// Client and host name are dropped and cleared together, since vdxports_system trusts the pair to
// decide whether a connection can be reused.
void drop_exec(vdx_t *vt) {
    rap_destroyclnt(vt->vt_execclnt);
    vt->vt_execclnt = nullptr;
    free(vt->vt_exechost);
    vt->vt_exechost = nullptr;
}

// Nothing listens there, or the name is unknown: waiting will not help.
bool hopeless() {
    // This reads the error left by the last client creation, so it has to be called right after a
    // failed attempt, before another RPC call can change it.
    const struct rpc_createerr *ce = __get_rpc_createerr();
    if (ce->cf_stat == RPC_UNKNOWNHOST)
        return true;
    return (ce->cf_stat == RPC_PMAPFAILURE || ce->cf_stat == RPC_SYSTEMERROR) &&
           ce->cf_error.re_errno == ECONNREFUSED;
}

bool is_this_host(const char *host) {
    const char *me = getlocalhost();
    return me != nullptr && strcasecmp(host, me) == 0;
}

void use_authunix(CLIENT *cl) {
    vdx::rpc::replace_auth(cl, __zent_authsys_create_default());
}

// A decimal port of 1 to 65535, the whole text.
bool port_number(const std::string &text, int *out) {
    // The length limit keeps atoi within range and the digit check rejects signs and blanks.
    // "70000" passes both and fails the range test below; "00080" is accepted as 80.
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    int v = std::atoi(text.c_str());
    if (v < 1 || v > 65535)
        return false;
    *out = v;
    return true;
}

} // namespace

// Blanks are trimmed only at the ends: " 7000-7010 " gives 7000 and 7010, and "7000" sets both
// bounds to 7000. "7000 - 7010", "1-2-3" and "10-5" are refused. Null counts as empty text and is
// refused too. After a failure low and high may already have been written, so use them only when
// null is returned.
errinfo *vdxports_parse_range(const char *text, int *low, int *high) {
    std::string t = text != nullptr ? text : "";
    size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
    t = b == std::string::npos ? std::string() : t.substr(b, e - b + 1);
    size_t dash = t.find('-');
    bool ok;
    if (dash == std::string::npos)
        ok = port_number(t, low) && port_number(t, high);
    else
        ok = port_number(t.substr(0, dash), low) && port_number(t.substr(dash + 1), high) &&
             *low <= *high;
    if (ok)
        return nullptr;
    std::string shown = t.size() > 64 ? t.substr(0, 64) + "..." : t;
    return err_setstr(
        ERR_TYPE_RAP, 17, "%s \"%s\"",
        ztcatgets(Catd, CAT_SET_CLIENT, 992, "Invalid range of ports configured on system."),
        shown.c_str());
}

// Leaves the thread with an authenticated client for host. A cached one is reused when the name
// matches, ignoring case, unless force is set. Otherwise the old client is dropped before
// connecting, so a failure leaves the thread with none.
errinfo *vdxports_system(const char *host, int force) {
    vdx_t *vt = vdx_get_t();
    if (host == nullptr)
        return err_set(ERR_TYPE_RAP, 7);
    if (vt->vt_execclnt != nullptr) {
        if (!force && vt->vt_exechost != nullptr && strcasecmp(vt->vt_exechost, host) == 0)
            return nullptr;
        drop_exec(vt);
    }
    CLIENT *cl = nullptr;
    for (int attempt = 1; attempt <= VDXPORTS_ATTEMPTS; attempt++) {
        cl = __zent_clnt_create(host, VDXEXEC_PROG, VDXEXEC_VERS, nullptr);
        // The order matters: hopeless is asked only after a failed create. Other failures are
        // retried, with up to VDXPORTS_ATTEMPTS sleeps of one second.
        if (cl != nullptr || hopeless())
            break;
        dprintf(1, "Waiting for vdxexecd to start.\n");
        snooze(1);
    }
    if (cl == nullptr)
        return err_setstr(ERR_TYPE_RAP, 17, "%s",
                          ztcatgets(Catd, CAT_SET_CLIENT, 990, "Service not available.\n"));
    // The local daemon gets system credentials; any other host goes through the authentication set
    // up with the server name from vdxports_auth_server.
    if (is_this_host(host)) {
        use_authunix(cl);
    } else {
        zent_authinit(g_auth_server, "vdxexec", -1, nullptr);
        auth_create_default(cl, nullptr, nullptr, 0);
    }
    vt->vt_execclnt = cl;
    vt->vt_exechost = xstrdup(host);
    return nullptr;
}

// A null host reads the local database and contacts no daemon. For a named host the allocator is
// initialised only once the connection stands, so an unreachable daemon leaves it untouched.
errinfo *vdxports_init(const char *host) {
    if (host == nullptr) {
        rpcport_init();
        return register_ranges(read_local);
    }
    errinfo *err = vdxports_system(host, 0);
    if (err != nullptr)
        return err;
    rpcport_init();
    err = register_ranges(read_thread_exec);
    errinfo keep = {0, nullptr};
    // The error is copied before the client is torn down and restored afterwards, so the teardown
    // cannot replace what the caller gets.
    if (err != nullptr)
        err_dup2(err, &keep);
    drop_exec(vdx_get_t());
    return err != nullptr ? err_restore(&keep) : nullptr;
}

// Failures are only printed, at debug level 3, and the caller is not told. Number 11 gets its own
// message because a host without the resource is an ordinary case.
void vdxlib_init(const char *host) {
    errinfo *err = vdxports_init(host);
    if (err == nullptr)
        return;
    dprintf(3, "Unable to contact system to determine port ranges: %s\n",
            host != nullptr ? host : "");
    if (ERR_TYPE(err->code) == ERR_TYPE_RAP && ERR_NUMBER(err->code) == 11)
        dprintf(3, "System does not support configured network ports.\n");
    else
        dprintf(3, "%s\n", err->text != nullptr ? err->text : "");
}

// Works on the thread's cached client, so vdxports_system must have succeeded first. vdxports_init
// drops that client before it returns, and a call after it fails with number 11.
errinfo *vdxports_get_svc_ports(vallist *values) {
    return read_thread_exec("service ports", values);
}

errinfo *vdxports_get_conn_ports(vallist *values) {
    return read_thread_exec("connection ports", values);
}

errinfo *vdxports_set_svc_ports(vallist values) {
    return set_exec("service ports", values);
}

errinfo *vdxports_set_conn_ports(vallist values) {
    return set_exec("connection ports", values);
}

// Answers 1 unless the host's connection ports can be read. A null host, a failed connection and a
// missing attribute therefore all count as requiring them. There is a single connection attempt,
// without the retries of vdxports_system.
int vdxports_remote_requires_reserved(const char *host) {
    if (host == nullptr)
        return 1;
    CLIENT *cl = __zent_clnt_create(host, VDXEXEC_PROG, VDXEXEC_VERS, nullptr);
    if (cl == nullptr)
        return 1;
    use_authunix(cl);
    vdx_t *vt = vdx_get_t();
    // A cached client for another host is left alone and the new one is destroyed after use.
    // Otherwise the new client takes over the cache and must not be destroyed here.
    bool keep_cached = vt->vt_execclnt != nullptr && vt->vt_exechost != nullptr &&
                       strcasecmp(vt->vt_exechost, host) != 0;
    if (!keep_cached) {
        drop_exec(vt);
        vt->vt_execclnt = cl;
        vt->vt_exechost = xstrdup(host);
    }
    vallist values = nullptr;
    errinfo *err = read_exec(cl, "connection ports", &values);
    vallist_free(values);
    if (keep_cached)
        rap_destroyclnt(cl);
    return err != nullptr ? 1 : 0;
}

// The string must outlive later connections to other hosts, as only the pointer is stored.
void vdxports_auth_server(const char *name) {
    g_auth_server = name;
}

// Must be set before vdxports_init is called with a null host, which queries this handle.
void vdxports_db(resdb *handle) {
    g_local_db = handle;
}
