// The network resource database: binding to a resource location, the
// network handle and its operations, and the completion of value-less
// attributes from a resource's own server.
#include "resdb/resnet.h"

#include <cstdlib>
#include <cstring>

#include "resdb/zauth.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "util/catalog.h"

// Builds handles to a resource database and carries out their operations over RPC. rap_bind turns
// a location into a connected client with credentials; resdb_net wraps such a client in a netdb,
// and as_net leads from the public pointer back to it at the start of an operation. A null client
// in the handle is the main switch: reads then go out with a null client, while changes bind to
// the resource's own server first. A handle from resdb_net lives until netdb_close, which releases
// its client and location copy.
int _Retries_Rap_Seq_Err = 0;

namespace {

constexpr u_long kServerDaemonProg = 390103;

// Callers hold the address of base, whose rdb_state points back at the whole struct; that is how
// netdb_close finds what to delete. clnt and loc belong to the handle and end with it.
struct netdb {
    resdb base;
    CLIENT *clnt = nullptr; // null: works through the local agent
    attrlist loc = nullptr; // copy of the location
    int mode = 0;
    int agent = 0; // 1: found or working through the local agent
    // Used for the change that decides the result; the copy sent on to the agent goes with
    // RAP_DIR_LOCAL_AGENT instead.
    rap_direction direction = RAP_DIR_CHANGE;
};

errinfo *rap_err(int code, int number, const char *text) {
    return err_setstr(ERR_TYPE_RAP, code, "%s", ztcatgets(Catd, CAT_SET_RESDB, number, text));
}

// The entries are positional and must follow the member order of resdb_ops. The address of this
// table also marks a handle as a netdb, which is what as_net tests.
const resdb_ops netdb_table = {netdb_create,   netdb_delete_retry, netdb_update_retry,
                               netdb_retrieve, netdb_retlist,      netdb_getids,
                               netdb_modtime,  netdb_close};

netdb *as_net(resdb *db) {
    // A handle of another back end has a different table, so its state is refused here before the
    // cast.
    if (db == nullptr || db->rdb_ops != &netdb_table || db->rdb_state == nullptr)
        return nullptr;
    return static_cast<netdb *>(db->rdb_state);
}

// The result points into the list and is good only while the list lives. Null covers both a
// missing attribute and one without values.
const char *first_value(attrlist list, const char *name) {
    const attr *a = attrlist_find(list, name);
    return a != nullptr && a->a_values != nullptr ? a->a_values->v_text : nullptr;
}

// A program or version number: decimal digits only, 1 to 2^32 - 1.
bool parse_number(const char *text, u_long *out) {
    // 4294967295 has ten digits, so longer text is refused at once and the sum below, at most
    // 9999999999, cannot overflow 64 bits. Leading zeros count towards the ten.
    if (text == nullptr || *text == '\0' || strlen(text) > 10)
        return false;
    unsigned long long v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    // 4294967296 passes the length test and is refused here. *out is written only on success.
    if (v == 0 || v > 0xFFFFFFFFULL)
        return false;
    *out = static_cast<u_long>(v);
    return true;
}

// A network handle's client waits for the resource-access deadline, never
// for a whole day.
void bounded_timeout(CLIENT *clnt) {
    // Whole seconds only: a limit of 2500 ms becomes 2 s.
    struct timeval tv = {static_cast<time_t>(rap_wait_limit_ms() / 1000), 0};
    CLNT_CONTROL(clnt, CLSET_TIMEOUT, &tv);
}

// Collects bare names, with the flag choosing the side: resnet_refresh asks for attributes that
// have values, dynamic_query for those that have none. No match gives a null list.
attrlist names_of(attrlist attrs, bool with_values) {
    attrlist names = nullptr;
    for (const attr *a = attrs; a != nullptr; a = a->a_next)
        if ((a->a_values != nullptr) == with_values)
            attrlist_add(&names, a->a_name, nullptr);
    return names;
}

// Retrieves one resource by identifier; null list when it is not there.
errinfo *retrieve_one(const resid &id, attrlist select, CLIENT *clnt, reslist **got) {
    residlist one;
    // Zeroing leaves ril_next null, so the request is a list of exactly one.
    memset(&one, 0, sizeof one);
    one.ril_id = id;
    return rap_retrieve(&one, select, got, clnt);
}

using rap_op = errinfo *(*)(resource *, rap_direction, CLIENT *);

// One change: on a bound handle at its database; through the local agent at
// the resource's own server, then passed on to the agent (whose answer is
// not reported).
errinfo *change(netdb *h, resource *res, rap_op op) {
    if (h->clnt != nullptr)
        return op(res, h->direction, h->clnt);
    CLIENT *own = nullptr;
    errinfo *err = rap_bind(res, &own);
    if (err != nullptr)
        return err;
    err = op(res, h->direction, own);
    rap_destroyclnt(own);
    if (err != nullptr)
        return err;
    // Reached only after the server accepted the change, so a refused one is not passed on. For an
    // update the copy already carries the raised sequence number.
    resource copy;
    res_dup2(res, &copy);
    op(&copy, RAP_DIR_LOCAL_AGENT, nullptr);
    attrlist_free(copy.res_attrs);
    return nullptr;
}

// 5 becomes 6, but 4294967295 becomes 1, because 0 is reserved for a resource not stored yet.
uint32_t seq_up(uint32_t s) {
    return s + 1 == 0 ? 1 : s + 1;
}

} // namespace

// On success the caller owns *clnt; after the argument check, any failure leaves it null. The
// address may come from the location or from a retrieved record, but login, password and domain
// are read from the caller's own attributes only.
errinfo *rap_bind(resource *location, CLIENT **clnt) {
    if (clnt == nullptr || location == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    *clnt = nullptr;
    attrlist mine = location->res_attrs;
    attrlist where = mine;
    reslist *found = nullptr;
    // If one of the three is missing, all address values come from the retrieved record; the two
    // sources are not mixed. Only presence counts here: a hostname without a value passes this
    // test and ends in error 7 below.
    if (attrlist_find(mine, "hostname") == nullptr ||
        attrlist_find(mine, "ONC program number") == nullptr ||
        attrlist_find(mine, "ONC version number") == nullptr) {
        // The lookup goes by identifier, so a location that was never stored cannot be completed.
        if (location->res_id.rid_seq == 0)
            return err_setstr(ERR_TYPE_RAP, 7,
                              ztcatgets(Catd, CAT_SET_RESDB, 10, "Need %s, %s, and %s"), "hostname",
                              "ONC program number", "ONC version number");
        attrlist sel =
            attrlist_build("hostname", nullptr, "ONC program number", nullptr, "ONC version number",
                           nullptr, "ONC transport", nullptr, nullptr);
        errinfo *err = retrieve_one(location->res_id, sel, nullptr, &found);
        attrlist_free(sel);
        if (err != nullptr)
            return err;
        if (found == nullptr)
            return err_set(ERR_TYPE_RAP, 12);
        where = found->rl_res.res_attrs;
    }
    const char *host = first_value(where, "hostname");
    const char *prog = first_value(where, "ONC program number");
    const char *vers = first_value(where, "ONC version number");
    const char *transport = first_value(where, "ONC transport");
    u_long pnum = 0, vnum = 0;
    errinfo *err = nullptr;
    if (host == nullptr || *host == '\0')
        err = err_set(ERR_TYPE_RAP, 7);
    else if (!parse_number(prog, &pnum))
        err = err_set(ERR_TYPE_RAP, 9);
    else if (!parse_number(vers, &vnum))
        err = err_set(ERR_TYPE_RAP, 8);
    CLIENT *cl = nullptr;
    if (err == nullptr) {
        cl = __zent_clnt_create(host, pnum, vnum, transport);
        if (cl == nullptr)
            err = err_set(ERR_TYPE_RPC, __get_rpc_createerr()->cf_stat);
        else if (pnum == kServerDaemonProg)
            zent_authinit(host, nullptr, -1, nullptr);
    }
    // host, prog, vers and transport may point into this list, so it must outlive the client's
    // creation.
    reslist_free(found);
    if (err != nullptr)
        return err;
    set_authzent_callout(zent_reauth);
    const char *login = first_value(mine, "login");
    // Without a login the client gets default credentials and binding is done; a password on its
    // own has no effect.
    if (login == nullptr) {
        auth_create_default(cl, nullptr, nullptr, 0);
        *clnt = cl;
        return nullptr;
    }
    // A login without a password is refused here rather than sent with an
    // empty one.
    const char *password = first_value(mine, "password");
    char digest[64];
    memset(digest, 0, sizeof digest);
    AUTH *a = nullptr;
    if (password != nullptr && zent_password_digest(cl, password, digest))
        a = authzent_login_create(cl, login, digest, first_value(mine, "domain"));
    memset(digest, 0, sizeof digest);
    if (a == nullptr) {
        // The connection exists but has no credentials for the login asked for, so it is closed,
        // not handed back.
        rap_destroyclnt(cl);
        return err_set(ERR_TYPE_RPC, RPC_AUTHERROR);
    }
    vdx::rpc::replace_auth(cl, a);
    *clnt = cl;
    return nullptr;
}

// Tries three ways in order: no location gives an agent handle; a location that binds gives a
// bound handle; otherwise the agent is asked for a resource matching the location, and that one is
// bound. Once db is known to be non-null, every failure leaves *db null.
errinfo *resdb_net(resource *location, int mode, rap_direction direction, resdb **db) {
    if (db == nullptr)
        return rap_err(17, 191, "resdb_net: illegal argument");
    *db = nullptr;
    netdb *h = new netdb;
    memset(&h->base, 0, sizeof h->base);
    h->base.rdb_ops = &netdb_table;
    h->base.rdb_state = h;
    h->mode = mode;
    h->direction = direction;
    if (location == nullptr) {
        // A missing agent is an error only in RESNET_MODE_NEED_AGENT; in other modes the handle is
        // returned all the same, with a null client.
        if (rap_client(0, nullptr, 1) == nullptr && mode == RESNET_MODE_NEED_AGENT) {
            delete h;
            return rap_err(20, 192, "No RAP local agent found");
        }
        h->agent = 1;
        *db = &h->base;
        return nullptr;
    }
    resource loc;
    memset(&loc, 0, sizeof loc);
    // The list is borrowed, not copied. The identifier stays zero, so rap_bind refuses a location
    // with missing address attributes and control goes on to the agent query below.
    loc.res_attrs = location->res_attrs;
    errinfo *err = rap_bind(&loc, &h->clnt);
    if (err == nullptr) {
        bounded_timeout(h->clnt);
        h->loc = attrlist_dup(location->res_attrs);
        *db = &h->base;
        return nullptr;
    }
    // Not reachable directly: the local agent may know the database.
    errinfo *saved = err_save(err);
    errinfo *other = nullptr;
    bool found = false;
    CLIENT *agent = rap_client(0, nullptr, 1);
    if (agent != nullptr) {
        residlist *ids = nullptr;
        int32_t stamp = 0;
        // Asks for one match at most; the first resource retrieved for it is the one bound.
        other = rap_getids(location->res_attrs, 1, &ids, &stamp, agent);
        if (other == nullptr && ids != nullptr) {
            reslist *got = nullptr;
            other = rap_retrieve(ids, nullptr, &got, agent);
            if (other == nullptr && got != nullptr) {
                found = true;
                other = rap_bind(&got->rl_res, &h->clnt);
            }
            reslist_free(got);
        }
        residlist_free(ids);
        // Holds a copy of the error across rap_clearclient, so that clearing the client cannot
        // disturb what is reported.
        errinfo keep = {0, nullptr};
        if (other != nullptr)
            err_dup2(other, &keep);
        rap_clearclient();
        other = other != nullptr ? err_restore(&keep) : nullptr;
    }
    // A null other is not enough, since the agent may answer without a match; the saved error of
    // the first bind is then the one returned.
    if (found && other == nullptr) {
        bounded_timeout(h->clnt);
        h->loc = attrlist_dup(location->res_attrs);
        h->agent = 1;
        *db = &h->base;
        free(saved->text);
        saved->text = nullptr;
        return nullptr;
    }
    delete h;
    if (other != nullptr)
        return other;
    return err_restore(saved);
}

errinfo *resdb_timeout(resdb *db, struct timeval *timeout) {
    netdb *h = as_net(db);
    if (h == nullptr)
        return rap_err(17, 193, "resdb_timeout: illegal argument");
    // An agent handle has no client of its own: the call succeeds and changes nothing.
    if (h->clnt != nullptr)
        CLNT_CONTROL(h->clnt, CLSET_TIMEOUT, timeout);
    return nullptr;
}

void *resnet_share_handle(resdb *db) {
    return db != nullptr ? db->rdb_spare : nullptr;
}

errinfo *resnet_refresh(resdb *db, resource *res) {
    netdb *h = as_net(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 201, "resnet_refresh: illegal argument");
    // With a bound handle and a stored version number, res is left as it is and nothing is sent.
    if (h->clnt != nullptr && res->res_id.rid_seq != 0)
        return nullptr;
    // Names only the attributes that already have values; filling in the others is the work of
    // dynamic_query.
    attrlist select = names_of(res->res_attrs, true);
    CLIENT *own = nullptr;
    errinfo *err = nullptr;
    if (h->clnt == nullptr)
        err = rap_bind(res, &own);
    reslist *got = nullptr;
    if (err == nullptr)
        err = retrieve_one(res->res_id, select, h->clnt != nullptr ? h->clnt : own, &got);
    rap_destroyclnt(own);
    attrlist_free(select);
    // An empty answer is not an error here: res keeps its attributes and identifier.
    if (err == nullptr && got != nullptr) {
        attrlist_merge(&got->rl_res.res_attrs, &res->res_attrs);
        res->res_id = got->rl_res.res_id;
    }
    reslist_free(got);
    return err;
}

// Best effort: a failed bind or retrieval is dropped and the attributes stay without values. The
// server's address comes from res itself, through its attributes or else its identifier.
void dynamic_query(resource *res) {
    if (res == nullptr)
        return;
    attrlist want = names_of(res->res_attrs, false);
    if (want == nullptr)
        return;
    CLIENT *own = nullptr;
    if (rap_bind(res, &own) == nullptr) {
        reslist *got = nullptr;
        if (retrieve_one(res->res_id, want, own, &got) == nullptr && got != nullptr)
            attrlist_merge(&got->rl_res.res_attrs, &res->res_attrs);
        reslist_free(got);
        rap_destroyclnt(own);
    }
    attrlist_free(want);
}

errinfo *netdb_create(resdb *db, resource *res) {
    netdb *h = as_net(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 195, "netdb_create: illegal argument");
    return change(h, res, rap_create);
}

errinfo *netdb_delete(resdb *db, resource *res) {
    netdb *h = as_net(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 196, "netdb_delete: illegal argument");
    return change(h, res, rap_delete);
}

errinfo *netdb_update(resdb *db, resource *res) {
    netdb *h = as_net(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 197, "netdb_update: illegal argument");
    uint32_t before = res->res_id.rid_seq;
    // The new version number is sent with the change: a resource held at 7 goes out as 8. Failure
    // puts 7 back, so another attempt sends 8 again and not 9.
    res->res_id.rid_seq = seq_up(before);
    errinfo *err = change(h, res, rap_update);
    if (err != nullptr)
        res->res_id.rid_seq = before;
    return err;
}

// A conflict with another writer's newer version is the caller's to
// resolve (read the resource again and re-apply the change): resending with
// a higher number would overwrite or delete that version unseen.
errinfo *netdb_update_retry(resdb *db, resource *res) {
    return netdb_update(db, res);
}

errinfo *netdb_delete_retry(resdb *db, resource *res) {
    return netdb_delete(db, res);
}

errinfo *netdb_retrieve(resdb *db, resource *res) {
    netdb *h = as_net(db);
    if (h == nullptr || res == nullptr)
        return rap_err(17, 198, "netdb_retrieve: illegal argument");
    reslist *got = nullptr;
    errinfo *err = retrieve_one(res->res_id, nullptr, h->clnt, &got);
    if (err != nullptr)
        return err;
    if (got == nullptr)
        return err_set(ERR_TYPE_RAP, 12);
    // The old attributes go only once the new ones are in hand; an error or an empty answer
    // returns above with res untouched.
    attrlist_free(res->res_attrs);
    res->res_attrs = got->rl_res.res_attrs;
    res->res_id = got->rl_res.res_id;
    // The list now belongs to res; without this line reslist_free would free it as well.
    got->rl_res.res_attrs = nullptr;
    reslist_free(got);
    return nullptr;
}

errinfo *netdb_retlist(resdb *db, residlist *ids, attrlist select, reslist **list) {
    netdb *h = as_net(db);
    if (h == nullptr || list == nullptr)
        return rap_err(17, 199, "netdb_retlist: illegal argument");
    errinfo *err = rap_retrieve(ids, select, list, h->clnt);
    // Completes the agent's answer from each resource's own server. That can cost one bind per
    // entry, though entries with no value-less attribute return early from dynamic_query.
    if (err == nullptr && h->clnt == nullptr && select != nullptr)
        for (reslist *r = *list; r != nullptr; r = r->rl_next)
            dynamic_query(&r->rl_res);
    return err;
}

errinfo *netdb_getids(resdb *db, attrlist query, int max, residlist **ids) {
    netdb *h = as_net(db);
    if (h == nullptr || ids == nullptr)
        return rap_err(17, 200, "netdb_getids: illegal argument");
    int32_t stamp = 0;
    // A negative max becomes 0 and not a huge unsigned count. The stamp is not passed on to the
    // caller.
    return rap_getids(query, max > 0 ? static_cast<u_int>(max) : 0, ids, &stamp, h->clnt);
}

// Refused with code 1 on any handle; *when is not written.
errinfo *netdb_modtime(resdb *db, time_t *when) {
    (void)db;
    (void)when;
    return err_set(ERR_TYPE_RAP, 1);
}

errinfo *netdb_close(resdb *db) {
    netdb *h = as_net(db);
    if (h == nullptr)
        return rap_err(17, 194, "netdb_close: illegal argument");
    attrlist_free(h->loc);
    rap_destroyclnt(h->clnt);
    // base is part of this object, so the caller's pointer is dead from here on.
    delete h;
    return nullptr;
}
