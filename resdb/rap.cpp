// The resource-access client: its areas, the cached default client and the
// operations with their retry rules.
#include "resdb/rap.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resdb/xdr_proc.h"
#include "resdb/zauth.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "util/catalog.h"
#include "util/hostid.h"
#include "util/sysutil.h"
#include "util/ztinit.h"

namespace {

// The host tried when no server answers on this host.
char g_default_host[256];

// Releases what a record owns but not the record itself, which resinfo_free frees afterwards.
void free_extras(resinfo *r) {
    free(r->ri_name);
    free(r->ri_text);
    // The two extra texts belong to the record only under this flag; without it the pointers must
    // be left alone.
    if (r->ri_flags & RESINFO_EXTRA_TEXTS) {
        free(r->ri_extra1);
        free(r->ri_extra2);
    }
    vallist_free(r->ri_vals1);
    vallist_free(r->ri_vals2);
    if (r->ri_sub != nullptr) {
        attrlist_free(r->ri_sub->rs_attrs);
        free(r->ri_sub->rs_text);
        free(r->ri_sub);
    }
}

} // namespace

void resinfo_free(resinfo *list) {
    while (list != nullptr) {
        resinfo *next = list->ri_next;
        free_extras(list);
        free(list);
        list = next;
    }
}

// Frees one handler and its info chain without following h_next; handlist_free is the one that
// walks the chain, saving the link before each call.
void handler_free(handler *h) {
    if (h == nullptr)
        return;
    resinfo_free(h->h_info);
    free(h);
}

void handlist_free(handler *list) {
    while (list != nullptr) {
        handler *next = list->h_next;
        handler_free(list);
        list = next;
    }
}

void typelist_free(restype *list) {
    while (list != nullptr) {
        restype *next = list->t_next;
        attrlist_free(list->t_attrs);
        handlist_free(list->t_hand1);
        handlist_free(list->t_hand2);
        free(list);
        list = next;
    }
}

void rap_p_clean(void *area) {
    rap_p *p = static_cast<rap_p *>(area);
    if (p == nullptr)
        return;
    handlist_free(p->rp_handlers1);
    handlist_free(p->rp_handlers2);
    typelist_free(p->rp_types);
    free(p->rp_server);
    memset(p->rp_key, 0, sizeof p->rp_key);
    free(p);
}

// The zero fill sets the starting state: no handlers, no server, and rp_noretry 0, so retries are
// on until rap_retryerrs(0).
void *rap_p_init(varp_clean_t *clean) {
    if (clean != nullptr)
        *clean = rap_p_clean;
    rap_p *p = static_cast<rap_p *>(xcalloc(1, sizeof(rap_p)));
    p->rp_authnum = 0;
    zent_builtin_key(p->rp_key);
    zent_builtin_key2(p->rp_key2);
    return p;
}

void rap_t_clean(void *area) {
    rap_t *t = static_cast<rap_t *>(area);
    if (t == nullptr)
        return;
    if (t->rt_clnt != nullptr)
        rap_destroyclnt(t->rt_clnt);
    free(t->rt_text);
    free(t->rt_service);
    free(t->rt_ucname);
    free(t);
}

// A zeroed area means no cached client, so the thread's first rap_client call has to create one.
void *rap_t_init(varp_clean_t *clean) {
    if (clean != nullptr)
        *clean = rap_t_clean;
    return xcalloc(1, sizeof(rap_t));
}

rap_p *rap_p_area(void) {
    return static_cast<rap_p *>(P_GetDataAreaPtr(rap_p_init));
}

rap_t *rap_t_area(void) {
    return static_cast<rap_t *>(T_GetDataAreaPtr(rap_t_init));
}

unsigned long long rap_wait_limit_ms(void) {
    // The 1000ULL factor keeps the product in unsigned long long. The default of 300 seconds gives
    // 300000.
    return 1000ULL * getenv_ulong(RAP_DEADLINE_SETTING, 0);
}

/* The default client. */

void rap_destroyclnt(CLIENT *clnt) {
    vdx::rpc::destroy_client(clnt);
}

// Makes the next rap_client call search for a server again. rt_kind may keep its old value because
// it is consulted only when a client is cached.
void rap_clearclient(void) {
    rap_t *t = rap_t_area();
    if (t->rt_clnt != nullptr)
        rap_destroyclnt(t->rt_clnt);
    t->rt_clnt = nullptr;
    t->rt_uses = 0;
}

// The name is shared by the whole process, while clients are cached per thread. Null or an empty
// name switches this fall-back off; a name longer than 255 characters is cut. Clients already
// cached are not touched.
void rap_default_host(const char *host) {
    if (host == nullptr) {
        g_default_host[0] = '\0';
        return;
    }
    snprintf(g_default_host, sizeof g_default_host, "%s", host);
}

// The flag is stored inverted. It governs only errors the server reports as ERR_TYPE_RAP; failed
// calls on the default client are retried either way.
void rap_retryerrs(int on) {
    rap_p_area()->rp_noretry = !on;
}

// Returns the thread's cached client or makes one, trying this host first, then the default host,
// then this host by its own name. The cache owns the result, so a caller must not destroy it, and
// a later call may replace it.
CLIENT *rap_client(int kind, void *spare, int no_wait) {
    (void)spare;
    const char *transport = nullptr;
    switch (kind) {
    case RAP_KIND_TCP:
        transport = "tcp";
        break;
    case RAP_KIND_UDP:
        transport = "udp";
        break;
    case RAP_KIND_SPP:
        transport = "spp";
        break;
    // Any other kind leaves transport null, the same as RAP_KIND_ANY.
    default:
        break;
    }
    rap_t *t = rap_t_area();
    // A client on this host (count 0) is reused without limit. A fall-back client starts at 1 and
    // each reuse adds one, so after 19 reuses the count is 20, this test fails, and the server on
    // this host is tried again.
    if (t->rt_clnt != nullptr && t->rt_kind == kind && t->rt_uses <= 19) {
        if (t->rt_uses != 0)
            t->rt_uses++;
        return t->rt_clnt;
    }
    CLIENT *cl = nullptr;
    int uses = 0;
    unsigned long long deadline = zt_clock_ms() + rap_wait_limit_ms();
    for (;;) {
        cl = __zent_clnt_create(nullptr, RAPPROG, RAPVERS, transport);
        if (cl != nullptr) {
            uses = 0;
            break;
        }
        // This host still has no server, so the client in hand is kept rather than searching the
        // other hosts. Its count restarts at 1, which puts off the next try by another 19 reuses.
        if (t->rt_clnt != nullptr) {
            t->rt_uses = 1;
            return t->rt_clnt;
        }
        if (g_default_host[0] != '\0')
            cl = __zent_clnt_create(g_default_host, RAPPROG, RAPVERS, transport);
        if (cl == nullptr) {
            const char *me = getlocalhost();
            if (me != nullptr && *me != '\0')
                cl = __zent_clnt_create(me, RAPPROG, RAPVERS, transport);
        }
        if (cl != nullptr) {
            uses = 1;
            break;
        }
        // Checked after a full round, so the hosts are tried at least once even with no time left.
        // Only the value 1 turns waiting off.
        if (no_wait == 1 || zt_clock_ms() >= deadline)
            return nullptr;
        zt_sleep_ms(2000);
    }
    // The old client is destroyed only now that its replacement exists; a failed search leaves it
    // usable.
    if (t->rt_clnt != nullptr)
        rap_destroyclnt(t->rt_clnt);
    // Each call on the new client may take 60 seconds, a limit separate from the retry deadline.
    struct timeval tv = {60, 0};
    CLNT_CONTROL(cl, CLSET_TIMEOUT, &tv);
    t->rt_clnt = cl;
    t->rt_uses = uses;
    t->rt_kind = kind;
    set_authzent_callout(zent_reauth);
    auth_create_default(cl, nullptr, nullptr, 0);
    return cl;
}

/* The operations. */

errinfo *rap_seterr(const errinfo *e) {
    int code = e->code;
    const char *text = e->text;
    if (text == nullptr)
        return err_setall(ERR_TYPE(code), ERR_SEVERITY(code), ERR_NUMBER(code), nullptr);
    // The record's text may be freed next: the thread's error keeps a copy.
    return err_setstr(ERR_TYPE(code), code % 10000, "%s", text);
}

namespace {

// Turns the client's last call status into an ERR_TYPE_RPC error, the type by which rap_loop tells
// a failed call from an error the server reported.
errinfo *rpc_error(CLIENT *clnt) {
    struct rpc_err e;
    memset(&e, 0, sizeof e);
    CLNT_GETERR(clnt, &e);
    return err_set(ERR_TYPE_RPC, e.re_status);
}

// One attempt: calls the stub into reply; on success takes the body.
// Returns null on success or the error record.
template <class R, class Stub, class Take>
errinfo *attempt(CLIENT *clnt, Stub stub, bool_t (*xres)(XDR *, R *), Take take) {
    R reply;
    // The decoder and the release below both need null pointers to start from.
    memset(static_cast<void *>(&reply), 0, sizeof reply);
    if (stub(clnt, &reply) == nullptr)
        return rpc_error(clnt);
    errinfo *err = nullptr;
    // A warning counts as success: its body is taken and its error record is dropped with the
    // reply.
    if (reply.status == RAP_ERROR)
        err = rap_seterr(&reply.err);
    else
        take(reply);
    // Frees whatever is still in the reply, so take must null each pointer it moves out, or the
    // caller's data would be freed here.
    __zent_xdr_free(vdx::resdb::as_proc(xres), &reply);
    return err;
}

// Repeats attempt until it succeeds, meets an error not worth repeating, or runs past the
// deadline. With a null given it uses the thread's default client and replaces it after each
// failure that is retried.
template <class R, class Stub, class Take>
errinfo *rap_loop(CLIENT *given, Stub stub, bool_t (*xres)(XDR *, R *), Take take) {
    bool retries = rap_p_area()->rp_noretry == 0;
    unsigned long pause = 0;
    unsigned long long deadline = zt_clock_ms() + rap_wait_limit_ms();
    int tries = 0;
    for (;;) {
        CLIENT *clnt = given != nullptr ? given : rap_client(0, nullptr, 0);
        if (clnt == nullptr)
            return err_set(ERR_TYPE_RPC, __get_rpc_createerr()->cf_stat);
        errinfo *err = attempt(clnt, stub, xres, take);
        if (err == nullptr)
            return nullptr;
        int type = ERR_TYPE(err->code);
        int sev = ERR_SEVERITY(err->code);
        // The wait grows by a second each time up to a ceiling: 1, 2, 3 and so on to 7, then 7 for
        // every later round.
        if (type == ERR_TYPE_RAP && sev == 3 && retries) {
            pause = pause < 7 ? pause + 1 : 7;
            zt_sleep_ms(pause * 1000);
        }
        // Only severity 3 is repeated. A failed call on the caller's own client is final, since
        // the loop cannot replace that client; a server error is repeated on either client if
        // retries are on.
        bool again = sev == 3 && ((type == ERR_TYPE_RPC && given == nullptr) ||
                                  (type == ERR_TYPE_RAP && retries));
        // A new default client is tried once even past the deadline.
        if (!again || (++tries > 1 && zt_clock_ms() >= deadline))
            return err;
        if (given == nullptr) {
            // The current error's text must survive the client's destruction.
            errinfo keep;
            err_dup2(err, &keep);
            rap_clearclient();
            rap_seterr(&keep);
            free(keep.text);
        }
    }
}

} // namespace

// Both outputs are optional and are cleared first, so a failure leaves them null and 0.
errinfo *rap_getids(attrlist query, u_int max, residlist **ids, int32_t *stamp, CLIENT *clnt) {
    if (ids != nullptr)
        *ids = nullptr;
    if (stamp != nullptr)
        *stamp = 0;
    if (query == nullptr)
        return err_setstr(ERR_TYPE_RAP, 17, "%s", ztcatgets(Catd, CAT_SET_RESDB, 11, "Null query"));
    return rap_loop(
        clnt, [&](CLIENT *c, getids_reply *r) { return clntrapproc_getids_3(max, query, c, r); },
        xdr_getids_reply,
        [&](getids_reply &r) {
            if (ids != nullptr) {
                residlist_free(*ids);
                *ids = r.ids;
                // Ownership passes to the caller. When ids is null the list stays in the reply and
                // is freed with it.
                r.ids = nullptr;
            }
            if (stamp != nullptr)
                *stamp = r.stamp;
        });
}

errinfo *rap_retrieve(residlist *ids, attrlist select, reslist **list, CLIENT *clnt) {
    if (list != nullptr)
        *list = nullptr;
    // An empty id list is a success with an empty result, and no call is made.
    if (ids == nullptr)
        return nullptr;
    return rap_loop(
        clnt,
        [&](CLIENT *c, retrieve_reply *r) {
            return clntrapproc_retrieve_3(RAP_RETRIEVE_MAX, ids, nullptr, select, c, r);
        },
        xdr_retrieve_reply,
        [&](retrieve_reply &r) {
            if (list != nullptr) {
                reslist_free(*list);
                *list = r.list;
                r.list = nullptr;
            }
        });
}

// On success the identifier in the reply replaces the caller's; on failure the resource is
// unchanged.
errinfo *rap_update(resource *res, rap_direction direction, CLIENT *clnt) {
    if (res == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    return rap_loop(
        clnt,
        [&](CLIENT *c, update_reply *r) { return clntrapproc_update_3(res, direction, c, r); },
        xdr_update_reply, [&](update_reply &r) { res->res_id = r.id; });
}

errinfo *rap_create(resource *res, rap_direction direction, CLIENT *clnt) {
    if (res == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    return rap_loop(
        clnt,
        [&](CLIENT *c, create_reply *r) { return clntrapproc_create_3(res, direction, c, r); },
        xdr_create_reply,
        [&](create_reply &r) {
            // The reply's attributes replace the caller's list, which is freed here. It must
            // therefore be a list the resource owns, and pointers into it are invalid after a
            // success.
            attrlist_free(res->res_attrs);
            res->res_attrs = r.res.res_attrs;
            res->res_id = r.res.res_id;
            r.res.res_attrs = nullptr;
        });
}

errinfo *rap_delete(resource *res, rap_direction direction, CLIENT *clnt) {
    if (res == nullptr)
        return err_set(ERR_TYPE_RAP, 17);
    return rap_loop(
        clnt,
        [&](CLIENT *c, delete_reply *r) { return clntrapproc_delete_3(res, direction, c, r); },
        xdr_delete_reply, [](delete_reply &) {});
}

// Runs in two steps on the default client: max bounds the identifiers found, then their resources
// are fetched. No match is a success with a null list.
errinfo *rap_query(attrlist query, attrlist select, u_int max, reslist **list) {
    if (list != nullptr)
        *list = nullptr;
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *err = rap_getids(query, max, &ids, &stamp, nullptr);
    if (err != nullptr)
        return err;
    if (ids == nullptr)
        return nullptr;
    reslist *got = nullptr;
    err = rap_retrieve(ids, select, &got, nullptr);
    residlist_free(ids);
    if (err != nullptr)
        return err;
    // With no selection the resources are returned as fetched, without asking their own servers.
    if (select != nullptr)
        for (reslist *r = got; r != nullptr; r = r->rl_next)
            dynamic_query(&r->rl_res);
    if (list != nullptr)
        *list = got;
    else
        reslist_free(got);
    return nullptr;
}

// Deletes one resource at a time and stops at the first failure; earlier deletions stand. The
// attrs list is lent to every call and stays the caller's.
errinfo *rap_query_delete(attrlist query, attrlist attrs, CLIENT *clnt) {
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *err = rap_getids(query, RAP_QUERY_DELETE_MAX, &ids, &stamp, clnt);
    if (err != nullptr)
        return err;
    for (residlist *n = ids; n != nullptr; n = n->ril_next) {
        resource r;
        r.res_attrs = attrs;
        r.res_id = n->ril_id;
        err = rap_delete(&r, RAP_DIR_QUERY_DELETE, clnt);
        if (err != nullptr)
            break;
    }
    residlist_free(ids);
    return err;
}

// A null host or a zero number matches anything; the conditions given must all hold. Numbers are
// compared as decimal text, so program 390101 looks for the value "390101".
int rap_hasloc(attrlist attrs, const char *host, u_long program, u_long version) {
    char num[32];
    if (host != nullptr && !attrlist_hasattr(attrs, "hostname", host))
        return 0;
    if (program != 0) {
        snprintf(num, sizeof num, "%lu", program);
        if (!attrlist_hasattr(attrs, "ONC program number", num))
            return 0;
    }
    if (version != 0) {
        snprintf(num, sizeof num, "%lu", version);
        if (!attrlist_hasattr(attrs, "ONC version number", num))
            return 0;
    }
    return 1;
}
