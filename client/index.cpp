// Client of the client file index: sessions, stores, look-ups, purge lists.
#include "client/index.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/session.h"
#include "client/vdxsess.h"
#include "util/print.h"
#include "util/ztinit.h"

namespace {

// Talks to the file index over RPC and gives callers one set of operations for protocol versions 5
// and 6. index_connect authenticates, then index_pconn opens the client and records the version in
// vt_index5, which v5() reads when a stub is chosen. index_start yields a handle holding the
// session token; stores, deletes and look-ups send that token, and index_end makes the last call
// and frees the handle. call_vdxstat and call_status handle retries and release replies for calls
// answered by a bare status, while batch sends calls that nobody waits for. The purge list and the
// name-space table at the end make no calls.
template <class T> xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

// Pauses between tries, in milliseconds: 20 * 1000 is 20 seconds for a session that cannot start
// yet, 5 * 1000 is 5 seconds for an operation that found the index busy.
constexpr unsigned long kStartSnoozeMs = 20 * 1000;
constexpr unsigned long kBusySleepMs = 5 * 1000;

// Read afresh at each use, so one index_pconn switches all later operations that ask. The flag
// lives in the session record, not in the handle.
bool v5() {
    return vdx_get_t()->vt_index5 != 0;
}

// Turns the client's last failure into an error record. Call it before anything else is sent on
// the same client, since a new call replaces the status. Zeroing first leaves a defined status if
// the client fills in nothing.
errinfo *rpc_error(CLIENT *clnt) {
    struct rpc_err e;
    std::memset(&e, 0, sizeof e);
    CLNT_GETERR(clnt, &e);
    return err_set(ERR_TYPE_RPC, e.re_status);
}

// EBADF is the answer to a missing client or handle and, in the store, delete and update
// operations, to a missing record or query. It is given before anything is sent.
errinfo *bad_handle() {
    return err_set(ERR_TYPE_SYSTEM, EBADF);
}

// Builds the version 6 form of a version 5 query. The name and file id are borrowed pointers, so
// what they point at must outlive the result. The name space comes from vt_indextype, as last set
// by index_start, and not from the query.
vdxfx6_query widen(const vdxfx_query &q) {
    vdxfx6_query w{};
    w.q_name = q.q_name;
    w.q_fid = q.q_fid;
    w.q_ns = static_cast<uint32_t>(vdx_get_t()->vt_indextype);
    w.q_time.qt_match = q.q_time.qt_match;
    const zt_time64_t t = static_cast<zt_time64_t>(q.q_time.qt_time);
    // A single time becomes a range with equal ends: 1000 with VDXFX_TM_RANGE gives {1000, 1000}.
    // With VDXFX_TM_NONE the time stays as w{} left it.
    if (q.q_time.qt_match == VDXFX_TM_RANGE)
        w.q_time.qt_u.qt_range = {t, t};
    else if (q.q_time.qt_match != VDXFX_TM_NONE)
        w.q_time.qt_u.qt_time = t;
    return w;
}

// The error carried in a reply, kept past the reply's release: the current
// error record takes over a copy of its text.
template <class Free> errinfo *reply_error(const errinfo &e, Free release) {
    // The text is copied first because release() frees the reply that e refers to; e must not be
    // touched after that.
    errinfo slot = {e.code, e.text != nullptr ? strdup(e.text) : nullptr};
    release();
    if (slot.text != nullptr)
        return err_restore(&slot);
    // Reached when the reply had no text or strdup failed; the error then keeps only its code.
    return err_dup(&slot);
}

// How a reply-carried busy error is handled by an operation.
enum class Busy { Return, Sleep };

// Calls a stub until it answers or fails for good. A failed call whose error
// is busy is repeated at once; a busy error in the reply is slept on when the
// operation asks for it. Returns null or the error record (a duplicate for
// reply-carried errors).
template <class R, class Call>
errinfo *call_status(CLIENT *clnt, bool_t (*xres)(XDR *, R *), Call call, vdxstat R::*st,
                     Busy busy) {
    // Handed to every vdx_retry_busy call of this operation. Declared inside the loop it would be
    // reset on each try.
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        R reply;
        // A null return needs no release here: the stub has already freed what it decoded, and
        // there is no status to read.
        if (call(&reply) == nullptr) {
            errinfo *e = rpc_error(clnt);
            if (vdx_retry_busy(e, &since))
                continue;
            return e;
        }
        vdxstat &s = reply.*st;
        if (s.vs_status == VDXSTAT_OK) {
            // A good reply may hold decoded memory too, so it is released on this path as well.
            __zent_xdr_free(as_proc(xres), &reply);
            return nullptr;
        }
        // The order of the tests matters: with Busy::Return, vdx_retry_busy is not asked and a
        // busy reply goes straight to the caller as an error. The reply is freed only after the
        // test, which reads the error inside it.
        if (busy == Busy::Sleep && vdx_retry_busy(&s.vs_err, &since)) {
            __zent_xdr_free(as_proc(xres), &reply);
            dprintf(2, "Index busy. sleeping...\n");
            zt_sleep_ms(kBusySleepMs);
            continue;
        }
        return reply_error(s.vs_err, [&] { __zent_xdr_free(as_proc(xres), &reply); });
    }
}

// Gives a bare vdxstat the shape call_status expects: a reply type whose status can be named by a
// member pointer.
struct StatReply {
    vdxstat s;
};

// A call answered by vdxstat.
template <class Call> errinfo *call_vdxstat(CLIENT *clnt, Call call, Busy busy) {
    // The lambdas take the wrapper off again, so that the stub and the XDR routine both work on
    // the inner vdxstat. The unary plus turns the captureless one into the plain function pointer
    // that xres takes.
    return call_status<StatReply>(
        clnt, +[](XDR *x, StatReply *r) { return xdr_vdxstat(x, &r->s); },
        [&](StatReply *r) -> void * { return call(&r->s); }, &StatReply::s, busy);
}

// A call sent without waiting: buffered in the client with no reply routine
// and a zero time-out; it leaves with the next call that waits.
template <class A> errinfo *batch(CLIENT *clnt, u_long proc, bool_t (*xargs)(XDR *, A *), A *a) {
    // With no reply routine the index's verdict does not come back: a null return means the call
    // was handed to the client, not that the index carried it out.
    struct timeval zero = {0, 0};
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        enum clnt_stat st = CLNT_CALL(clnt, proc, as_proc(xargs), a, nullptr, nullptr, zero);
        // A zero time-out can end as RPC_TIMEDOUT simply because nothing was waited for, so that
        // counts as sent. Other statuses are errors, repeated while vdx_retry_busy allows it.
        if (st == RPC_SUCCESS || st == RPC_TIMEDOUT)
            return nullptr;
        errinfo *e = rpc_error(clnt);
        if (vdx_retry_busy(e, &since))
            continue;
        return e;
    }
}

struct Space {
    int number;
    const char *name;
};

// Searched from the top by itoitype and itypetoi. The order of the entries is free, but the null
// name must stay last because it ends both loops.
const Space kSpaces[] = {
    {0, "all"},     {1, "backup"},    {2, "migrated"},   {3, "archive"}, {4, "vdx"},
    {18, "ccmail"}, {13, "informix"}, {16, "msexch"},    {21, "msmail"}, {14, "mssql"},
    {17, "notes"},  {20, "sapmssql"}, {19, "saporacle"}, {15, "sybase"}, {27, "db2"},
    {25, "oracle"}, {-1, nullptr},
};

} // namespace

VDX_BEGIN_DECLS

errinfo *index_pconn(zentsvc_parms *svc, zentauth_ocred *cred, CLIENT **out) {
    if (svc == nullptr || out == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    vdx_t *vt = vdx_get_t();
    // An unexpected program or version is only logged. vt_index5 then keeps its former value and
    // the connection is still tried, so later calls speak the version that was set before.
    if (svc->zs_prog != VDXFXPROG) {
        dprintf(1, "index_pconn got prog %lu instead of %lu\n",
                static_cast<unsigned long>(svc->zs_prog), static_cast<unsigned long>(VDXFXPROG));
    } else if (svc->zs_vers == VDXFXVERS) {
        vt->vt_index5 = 1;
    } else if (svc->zs_vers == VDXFXVERS6) {
        vt->vt_index5 = 0;
    } else {
        dprintf(1, "index_pconn got unexpected vers %lu\n",
                static_cast<unsigned long>(svc->zs_vers));
    }
    CLIENT *c = nullptr;
    // *out is written only once this has succeeded; on failure the caller's variable is unchanged.
    errinfo *e = clnt_authzent_create(svc, cred, 16384, 10240, 3, &c);
    if (e != nullptr)
        return e;
    CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    u_int sndbuf = 30720;
    CLNT_CONTROL(c, CLSET_SNDBUF, &sndbuf);
    *out = c;
    return nullptr;
}

errinfo *index_connect(const char *server, CLIENT **out, int tries) {
    if (out == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    attrlist attrs =
        attrlist_build("auth index preferred version", index_vers_str(), nullptr, nullptr);
    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    errinfo *e = nullptr;
    // n counts the retries already made, so tries = 3 allows four attempts with three 10-second
    // pauses between them, and tries = 0 allows a single attempt.
    for (int n = 0;; n++) {
        e = zent_auth(server, nullptr, "vdxindexd", attrs, -1, nullptr, nullptr, &cred, &len, &svc);
        if (e == nullptr)
            break;
        // The error code holds its type above the last four digits. ERR_TYPE_RPC * 10000 + 4017,
        // for example, divides down to ERR_TYPE_RPC and has 4 as its thousands digit, so it is
        // retried like a busy code. Other errors end the loop at once.
        const bool rpc_down = e->code / 10000 == ERR_TYPE_RPC && (e->code / 1000) % 10 == 4;
        if (!(vdx_busy_code(e->code) || rpc_down) || n >= tries)
            break;
        dprintf(2, "Auth server unavailable.  sleeping...\n");
        zt_sleep_ms(10 * 1000);
    }
    // Freed only here, because every attempt sends the same list.
    attrlist_free(attrs);
    if (e != nullptr)
        return e;
    // oc only points at cred, which stays owned here and is freed after index_pconn whether or not
    // that succeeded.
    zentauth_ocred oc = {len, cred};
    e = index_pconn(svc, &oc, out);
    std::free(cred);
    if (svc != nullptr) {
        // Two steps are needed: the XDR pass frees what the record points at, std::free the record
        // itself.
        __zent_xdr_free(as_proc(xdr_zentsvc_parms), svc);
        std::free(svc);
    }
    return e;
}

// Drops local memory only. The client stays open because the handle does not own it, and the index
// is told nothing; ending the session is the work of index_end.
void index_free_handle(index_handle *h) {
    if (h == nullptr)
        return;
    std::free(h->token.vdxfx_handle_val);
    std::free(h);
}

// With wait set, a busy reply is retried after a 20-second snooze; without it, the busy error is
// returned at once. A busy RPC failure is retried in both cases. On success the caller owns *out
// and gives it up through index_end.
errinfo *index_start(CLIENT *clnt, char *client, uint32_t ns, vdxfx_stype stype, int wait,
                     index_handle **out) {
    if (clnt == nullptr || out == nullptr)
        return bad_handle();
    // Kept for widen, which puts it into version 6 queries. It stays set even when the start
    // fails.
    vdx_get_t()->vt_indextype = static_cast<int>(ns);
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        vdxfx_start_res r;
        vdxfx_start_res *got = v5() ? clntvdxfx_start_5(client, ns, stype, clnt, &r)
                                    : clntvdxfx_start_6_6(client, ns, stype, clnt, &r);
        if (got == nullptr) {
            errinfo *e = rpc_error(clnt);
            if (vdx_retry_busy(e, &since))
                continue;
            return e;
        }
        if (r.sr_status != VDXSTAT_OK) {
            if (wait && vdx_retry_busy(&r.sr_err, &since)) {
                // Printed before the release, because the text belongs to the reply.
                dprintf(2, "Index busy: `%s', snoozing...\n",
                        r.sr_err.text != nullptr ? r.sr_err.text : "");
                __zent_xdr_free(as_proc(xdr_vdxfx_start_res), &r);
                zt_sleep_ms(kStartSnoozeMs);
                continue;
            }
            return reply_error(r.sr_err,
                               [&] { __zent_xdr_free(as_proc(xdr_vdxfx_start_res), &r); });
        }
        auto *h = static_cast<index_handle *>(std::calloc(1, sizeof(index_handle)));
        if (h == nullptr) {
            __zent_xdr_free(as_proc(xdr_vdxfx_start_res), &r);
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        }
        h->client = clnt;
        h->token = r.sr_handle;
        // The token's bytes now belong to the handle. Emptying the reply's copy keeps the release
        // below from freeing them.
        r.sr_handle = vdxfx_handle{};
        __zent_xdr_free(as_proc(xdr_vdxfx_start_res), &r);
        *out = h;
        return nullptr;
    }
}

// wait chooses between batch and an answered call. In the answered form a busy index comes back as
// an error, and the caller decides whether to try again.
errinfo *index_store(index_handle *h, saverec *rec, int wait) {
    if (h == nullptr || h->client == nullptr || rec == nullptr)
        return bad_handle();
    CLIENT *c = h->client;
    if (v5()) {
        if (!wait) {
            VDXFX_STORE_args a = {h->token, *rec, FALSE};
            return batch(c, VDXFX_STORE, xdr_VDXFX_STORE_args, &a);
        }
        return call_vdxstat(
            c, [&](vdxstat *r) { return clntvdxfx_store_5(h->token, *rec, TRUE, c, r); },
            Busy::Return);
    }
    if (!wait) {
        VDXFX_STORE_6_args a = {h->token, FALSE, rec};
        return batch(c, VDXFX_STORE_6, xdr_VDXFX_STORE_6_args, &a);
    }
    return call_vdxstat(
        c, [&](vdxstat *r) { return clntvdxfx_store_6_6(h->token, TRUE, rec, c, r); },
        Busy::Return);
}

errinfo *index_delete_ss(index_handle *h, u_int count, zt_time64_t *times, int wait) {
    if (h == nullptr || h->client == nullptr)
        return bad_handle();
    CLIENT *c = h->client;
    if (v5()) {
        // t only points at the caller's array; the times are not copied and the array stays the
        // caller's.
        vdxfx5_times t = {count, times};
        if (!wait) {
            VDXFX_DELETE_SS_args a = {h->token, t, FALSE};
            return batch(c, VDXFX_DELETE_SS, xdr_VDXFX_DELETE_SS_args, &a);
        }
        return call_vdxstat(
            c, [&](vdxstat *r) { return clntvdxfx_delete_ss_5(h->token, t, TRUE, c, r); },
            Busy::Return);
    }
    vdxfx_times t = {count, times};
    // The version 6 arguments have no wait flag, so the choice shows only in whether a reply is
    // awaited.
    if (!wait) {
        VDXFX_DELETE_SS_6_args a = {h->token, t};
        return batch(c, VDXFX_DELETE_SS_6, xdr_VDXFX_DELETE_SS_6_args, &a);
    }
    return call_vdxstat(
        c, [&](vdxstat *r) { return clntvdxfx_delete_ss_6_6(h->token, t, c, r); }, Busy::Return);
}

// One form of the call serves here: it is sent without asking v5(), unlike index_store and
// index_delete_ss.
errinfo *index_delete(index_handle *h, vdxfx_query *query, int wait) {
    if (h == nullptr || h->client == nullptr || query == nullptr)
        return bad_handle();
    CLIENT *c = h->client;
    if (!wait) {
        VDXFX_DELETE_args a = {h->token, *query, FALSE};
        return batch(c, VDXFX_DELETE, xdr_VDXFX_DELETE_args, &a);
    }
    return call_vdxstat(
        c, [&](vdxstat *r) { return clntvdxfx_delete_5(h->token, *query, TRUE, c, r); },
        Busy::Return);
}

// There is no unawaited form, so the result reflects the index's answer, with a busy index
// reported as an error.
errinfo *index_update(index_handle *h, vdxfx_query *query, v5idxrec *rec) {
    if (h == nullptr || h->client == nullptr || query == nullptr || rec == nullptr)
        return bad_handle();
    CLIENT *c = h->client;
    return call_vdxstat(
        c, [&](vdxstat *r) { return clntvdxfx_update_5(h->token, *query, *rec, c, r); },
        Busy::Return);
}

// *count holds the number asked for on entry and the number received on return. *last is what the
// previous call gave back, or null at the start. On success the caller owns *last and *recs; on
// failure *last, *count and *recs are left unchanged.
errinfo *index_lookup(index_handle *h, vdxfx_last **last, vdxfx_query *query, uint32_t *count,
                      saverec ***recs) {
    if (h == nullptr || h->client == nullptr)
        return bad_handle();
    if (query == nullptr || count == nullptr || recs == nullptr || last == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    CLIENT *c = h->client;
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        if (v5()) {
            vdxfx_lookup_res r;
            if (clntvdxfx_lookup_5(h->token, *last, *query, *count, c, &r) == nullptr) {
                errinfo *e = rpc_error(c);
                if (vdx_retry_busy(e, &since))
                    continue;
                return e;
            }
            // Only a busy RPC failure is retried in a look-up; a busy reply reaches the caller as
            // an error.
            if (r.lr_status != VDXSTAT_OK) {
                return reply_error(r.lr_err,
                                   [&] { __zent_xdr_free(as_proc(xdr_vdxfx_lookup_res), &r); });
            }
            // The old value was an argument of the call just made, so it can be freed only now.
            // The reply itself is not released, because its pointers pass to the caller.
            std::free(*last);
            *last = r.lr_last;
            *count = r.lr_recs.sreca_len;
            *recs = r.lr_recs.sreca_val;
            return nullptr;
        }
        vdxfx6_lookup_res r;
        if (clntvdxfx_lookup_6_6(h->token, *last, widen(*query), *count, c, &r) == nullptr) {
            errinfo *e = rpc_error(c);
            if (vdx_retry_busy(e, &since))
                continue;
            return e;
        }
        if (r.lr_status != VDXSTAT_OK) {
            return reply_error(r.lr_err,
                               [&] { __zent_xdr_free(as_proc(xdr_vdxfx6_lookup_res), &r); });
        }
        std::free(*last);
        *last = r.lr_last;
        *count = r.lr_recs.idxrec6a_len;
        *recs = r.lr_recs.idxrec6a_val;
        return nullptr;
    }
}

// Asks index_lookup for one record, starting with no earlier position. Finding nothing is not an
// error: the function returns null and leaves *rec as it was, so the caller must set *rec
// beforehand to tell the two cases apart.
errinfo *index_lookup_1(index_handle *h, vdxfx_query *query, saverec **rec) {
    vdxfx_last *last = nullptr;
    uint32_t count = 1;
    saverec **recs = nullptr;
    errinfo *e = index_lookup(h, &last, query, &count, &recs);
    if (e != nullptr)
        return e;
    std::free(last);
    if (count > 0 && recs[0] != nullptr && rec != nullptr) {
        *rec = recs[0];
        // Clearing the slot takes the record out of the array, so the release below does not free
        // what the caller now owns. When rec is null the record stays in the array and goes with
        // it.
        recs[0] = nullptr;
    }
    // The rest of the array, and the array itself.
    sreca rest = {count, recs};
    __zent_xdr_free(as_proc(xdr_sreca), &rest);
    return nullptr;
}

// Nothing is copied: q_name and q_fid point into key, which must outlive the query. A null key or
// when leaves its part of the query zeroed.
void index_setquery(vdxfx_query *query, const vdx_key *key, const vdx_qtime *when) {
    if (query == nullptr)
        return;
    *query = vdxfx_query{};
    if (key != nullptr && key->k_type == VDX_KEY_NAME)
        query->q_name = key->k_u.k_name;
    else if (key != nullptr && key->k_type == VDX_KEY_FILEID)
        query->q_fid = const_cast<fileid *>(&key->k_u.k_fid);
    if (when != nullptr && when->q_type != VDX_QTIME_NONE) {
        query->q_time.qt_match = VDXFX_TM_SETQUERY;
        query->q_time.qt_time = static_cast<int32_t>(when->q_time);
    }
}

// The handle is freed whatever the outcome, so it must not be used again, not even after an error.
errinfo *index_end(index_handle *h, vdxfx_endop op) {
    if (h == nullptr)
        return bad_handle();
    CLIENT *c = h->client;
    errinfo *e = nullptr;
    if (c == nullptr) {
        e = bad_handle();
    } else if (op == VDXFX_END_ABORT) {
        // An abort is sent once and its outcome ignored: the function returns null even if the
        // call fails. The reply is released only when there is one.
        vdxstat r;
        vdxstat *got =
            v5() ? clntvdxfx_end_5(h->token, op, c, &r) : clntvdxfx_end_6_6(h->token, op, c, &r);
        if (got != nullptr)
            __zent_xdr_free(as_proc(xdr_vdxstat), &r);
    } else {
        // Other endings sleep while the index is busy. The caller could not repeat the call, as
        // the handle is gone by the time this function returns.
        e = call_vdxstat(
            c,
            [&](vdxstat *r) {
                return v5() ? clntvdxfx_end_5(h->token, op, c, r)
                            : clntvdxfx_end_6_6(h->token, op, c, r);
            },
            Busy::Sleep);
    }
    index_free_handle(h);
    return e;
}

errinfo *index_rmhost(char *client, CLIENT *clnt) {
    if (clnt == nullptr)
        return bad_handle();
    return call_vdxstat(
        clnt,
        [&](vdxstat *r) {
            return v5() ? clntvdxfx_delete_client_5(client, clnt, r)
                        : clntvdxfx_delete_client_6_6(client, clnt, r);
        },
        Busy::Sleep);
}

errinfo *index_crossck(char *name, bool_t b1, int word, bool_t b2, CLIENT *clnt) {
    if (clnt == nullptr)
        return bad_handle();
    return call_vdxstat(
        clnt,
        [&](vdxstat *r) {
            // b1, word and b2 travel only in the version 5 call; the version 6 call has no place
            // for them.
            return v5() ? clntvdxfx_manage_5(name, VDXFX_MANAGE_CROSSCHECK, b1, word, b2, clnt, r)
                        : clntvdxfx_manage_6_6(name, VDXFX_MANAGE_CROSSCHECK, clnt, r);
        },
        Busy::Sleep);
}

errinfo *index_info(char *name, uint32_t ns, vdxfx_query *query, CLIENT *clnt,
                    zt_uint64_t counters[3]) {
    if (clnt == nullptr)
        return bad_handle();
    if (query == nullptr || counters == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        vdxstatus st;
        errinfo err{};
        zt_uint64_t w[3] = {0, 0, 0};
        // Guards st and err, which are filled in only when the stub returned a reply.
        bool called;
        vdxfx_info_res r5;
        vdxfx6_info_res r6;
        if (v5()) {
            called = clntvdxfx_info_5(name, ns, *query, clnt, &r5) != nullptr;
            if (called) {
                st = r5.ir_status;
                // A shallow copy: the text still lies inside the reply, so the reply must live
                // until the text has been used or copied.
                err = r5.ir_err;
                w[0] = r5.ir_stat.st_w1, w[1] = r5.ir_stat.st_w2, w[2] = r5.ir_stat.st_w3;
            }
        } else {
            vdxfx6_query q = widen(*query);
            called = clntvdxfx_info_6_6(name, q, clnt, &r6) != nullptr;
            if (called) {
                st = r6.ir_status;
                err = r6.ir_err;
                w[0] = r6.ir_stat.st_w1, w[1] = r6.ir_stat.st_w2, w[2] = r6.ir_stat.st_w3;
            }
        }
        if (!called) {
            errinfo *e = rpc_error(clnt);
            if (vdx_retry_busy(e, &since))
                continue;
            return e;
        }
        // Asks v5() again to pick the reply to free, so vt_index5 must not change between the call
        // and this point.
        auto release = [&] {
            if (v5())
                __zent_xdr_free(as_proc(xdr_vdxfx_info_res), &r5);
            else
                __zent_xdr_free(as_proc(xdr_vdxfx6_info_res), &r6);
        };
        if (st == VDXSTAT_OK) {
            release();
            counters[0] = w[0], counters[1] = w[1], counters[2] = w[2];
            return nullptr;
        }
        if (vdx_retry_busy(&err, &since)) {
            release();
            dprintf(2, "Index busy. sleeping...\n");
            zt_sleep_ms(kBusySleepMs);
            continue;
        }
        // release is passed in and not called here, because reply_error must copy the text before
        // the reply goes.
        return reply_error(err, release);
    }
}

errinfo *index_sessions(CLIENT *clnt, vdxfx_sessions *out) {
    if (clnt == nullptr)
        return bad_handle();
    if (out == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        vdxfx_sessions_res r;
        if (clntvdxfx_sessions_5(clnt, &r) == nullptr) {
            errinfo *e = rpc_error(clnt);
            if (vdx_retry_busy(e, &since))
                continue;
            return e;
        }
        if (r.ss_status == VDXSTAT_OK) {
            *out = r.ss_sessions;
            // The same hand-over as for the token in index_start: the list is emptied in the reply
            // so that the release leaves the caller's copy intact.
            r.ss_sessions = vdxfx_sessions{};
            __zent_xdr_free(as_proc(xdr_vdxfx_sessions_res), &r);
            return nullptr;
        }
        if (vdx_retry_busy(&r.ss_err, &since)) {
            __zent_xdr_free(as_proc(xdr_vdxfx_sessions_res), &r);
            dprintf(2, "Index busy. sleeping...\n");
            zt_sleep_ms(kBusySleepMs);
            continue;
        }
        return reply_error(r.ss_err, [&] { __zent_xdr_free(as_proc(xdr_vdxfx_sessions_res), &r); });
    }
}

errinfo *index_flush(char *name, CLIENT *clnt) {
    if (clnt == nullptr)
        return bad_handle();
    unsigned long long since = VDX_NO_DEADLINE;
    for (;;) {
        // The answer carries no status, so success means only that the call went through. A busy
        // failure is repeated with no sleep in this loop.
        if (clntvdxfx_flush_5(name, clnt) != nullptr)
            return nullptr;
        errinfo *e = rpc_error(clnt);
        if (!vdx_retry_busy(e, &since))
            return e;
    }
}

void index_purgelist(index_purgenode **head, const char *name, long savetime) {
    if (head == nullptr || name == nullptr)
        return;
    // at points at a link, not at a node, so one insertion serves the head, the middle and the end
    // of the list. The search ignores case and stops at the first node of that name.
    index_purgenode **at = head;
    while (*at != nullptr && strcasecmp((*at)->name, name) != 0)
        at = &(*at)->next;
    if (*at != nullptr && (*at)->count < INDEX_PURGE_MAX) {
        (*at)->times[(*at)->count++] = static_cast<zt_int64_t>(savetime);
        return;
    }
    // Reached when the name is new or its first node is full. The 101st time for a name goes into
    // a new node placed before the full one, so the next search meets the node with room first;
    // 250 times end up as nodes of 50, 100 and 100.
    auto *n = static_cast<index_purgenode *>(std::calloc(1, sizeof(index_purgenode)));
    // Without memory the list stays as it was and this time is not recorded.
    if (n == nullptr)
        return;
    n->name = strdup(name);
    if (n->name == nullptr) {
        std::free(n);
        return;
    }
    n->times[n->count++] = static_cast<zt_int64_t>(savetime);
    n->next = *at;
    *at = n;
}

void index_purgelist_free(index_purgenode *list) {
    while (list != nullptr) {
        index_purgenode *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
}

// 13 gives "informix"; a number not in the table gives null. The text is the table's own constant,
// so it must be neither changed nor freed, despite the plain char *.
char *itoitype(int number) {
    for (const Space *s = kSpaces; s->name != nullptr; s++)
        if (s->number == number)
            return const_cast<char *>(s->name);
    return nullptr;
}

// A null or empty name counts as "backup", which is matched in any case; the other names must
// match exactly. So "oracle" gives 25, while "Oracle" gives 0, the same number as "all".
int itypetoi(const char *name) {
    if (name == nullptr || *name == '\0' || strcasecmp(name, "backup") == 0)
        return 1;
    for (const Space *s = kSpaces; s->name != nullptr; s++)
        if (std::strcmp(s->name, name) == 0)
            return s->number;
    return 0;
}

VDX_END_DECLS
