/* Stand-in for the backup server: the client file index (program 390105,
 * versions 5 and 6): sessions, stored entries and look-ups by name. */
#include "standin.h"

#include <strings.h>

namespace standin {

// Copies the handle by its length instead of stopping at a zero byte, so the result compares equal
// to the key that start() put into index_tokens.
static std::string token_of(const vdxfx_handle &h) {
    return std::string(h.vdxfx_handle_val ? h.vdxfx_handle_val : "", h.vdxfx_handle_len);
}

/* An error answer: status and error of any of the index's results. */
static void fail(vdxstatus &status, errinfo &err, Arena &a, int code, const char *text) {
    status = VDX_ERROR;
    err = make_err(a, code, text);
}

// True means the error answer is already filled in and the caller has only to return. Callers test
// this before they change any state, so a call refused as busy leaves sessions and entries as they
// were.
static bool busy(vdxstatus &status, errinfo &err, Arena &a, unsigned long proc) {
    if (!fault_busy(VDXFXPROG, proc))
        return false;
    fail(status, err, a, kBusyCode, "index busy");
    return true;
}

static void unknown_session(vdxstatus &status, errinfo &err, Arena &a) {
    fail(status, err, a, kNotFoundCode, "no such index session");
}

// The returned bool tells whether a reply goes out, not whether the call succeeded: errors travel
// in r.status, and an error is answered with true as well.
static bool start(const VDXFX_START_args &in, vdxfx_start_res &r, Arena &a, unsigned long proc) {
    if (busy(r.status, r.vdxfx_start_res_u.err, a, proc))
        return true;
    // The counter moves on with each session, so no two share a token: at 7 the token is
    // "standin-index-7" and the next session gets 8.
    std::string tok = "standin-index-" + std::to_string(g_state.next_token++);
    // Client and name space are kept here once per session. store() and lookup() take the client
    // from this pair and not from their own requests. A null client is kept as an empty name.
    g_state.index_tokens[tok] = {in.client ? in.client : "", in.ns};
    r.status = VDX_OK;
    // The length leaves out the terminating zero, 15 for "standin-index-7"; token_of() relies on
    // it when the handle comes back.
    r.vdxfx_start_res_u.handle.vdxfx_handle_len = static_cast<u_int>(tok.size());
    // tok ends with this function but the reply is encoded afterwards, so the text has to come
    // from the arena.
    r.vdxfx_start_res_u.handle.vdxfx_handle_val = a.str(tok);
    return true;
}

static bool end(const VDXFX_END_args &in, vdxstat &r, Arena &a, unsigned long proc) {
    if (busy(r.status, r.vdxstat_u.err, a, proc))
        return true;
    // erase() gives the number of keys removed, so one call both checks and ends the session;
    // ending it twice gives the not-found error. Entries stored through the session stay in the
    // index.
    if (g_state.index_tokens.erase(token_of(in.handle)) == 0) {
        unknown_session(r.status, r.vdxstat_u.err, a);
        return true;
    }
    r.status = VDX_OK;
    return true;
}

/* Stores an entry; the reply is sent only when the caller waits for it. */
static bool store(const vdxfx_handle &h, bool wait, const IndexEntry *e, vdxstat &r, Arena &a,
                  unsigned long proc) {
    auto it = g_state.index_tokens.find(token_of(h));
    // Each exit returns wait, the errors too: a caller that does not wait is not told that its
    // entry was refused.
    if (busy(r.status, r.vdxstat_u.err, a, proc))
        return wait;
    if (it == g_state.index_tokens.end()) {
        unknown_session(r.status, r.vdxstat_u.err, a);
        return wait;
    }
    // A null e stores nothing, yet a known session still gets VDX_OK.
    if (e) {
        IndexEntry x = *e;
        // entry_of() leaves client and ns unset because the records do not supply them; they come
        // from the session. Without these two lines lookup() could not match the entry to its
        // client.
        x.client = it->second.first;
        x.ns = it->second.second;
        // Appending keeps the index in order of arrival, which lookup() depends on to find the
        // newest first. An entry with the same name as an older one is added beside it and
        // replaces nothing.
        g_state.index.push_back(x);
        note("index entry `%s' of `%s'\n", x.name.c_str(), x.client.c_str());
    }
    r.status = VDX_OK;
    return wait;
}

static std::string bytes(const char *p, u_int n) {
    return std::string(p ? p : "", n);
}

/* An entry as either version stores it. */
template <class Rec> static IndexEntry entry_of(const Rec &rec) {
    IndexEntry e;
    e.id = rec.id;
    e.size = rec.size;
    e.savetime = rec.savetime;
    e.appid = rec.appid;
    // A null name becomes empty, the same replacement lookup() makes for the queried name, so an
    // entry without a name is found by a query without one.
    e.name = rec.name ? rec.name : "";
    e.fid = bytes(rec.fid.fileid_val, rec.fid.fileid_len);
    e.cakind = rec.cakind;
    e.ca = bytes(rec.ca.clientattr_val, rec.ca.clientattr_len);
    return e;
}

/* The newest entries of the session's client by name (and name space
 * unless 0); false after setting the error answer. */
static bool lookup(const vdxfx_handle &h, const char *name, uint32_t ns, u_int count,
                   std::vector<const IndexEntry *> &v, vdxstatus &status, errinfo &err, Arena &a,
                   unsigned long proc) {
    if (busy(status, err, a, proc))
        return false;
    auto it = g_state.index_tokens.find(token_of(h));
    if (it == g_state.index_tokens.end()) {
        unknown_session(status, err, a);
        return false;
    }
    /* one more than asked for tells whether more exist */
    const size_t want = count < 0xFFFFFFFFu ? size_t(count) + 1 : size_t(count);
    // Walks from the newest entry back and stops as soon as want is reached: a count of 2 collects
    // up to 3 matches, a count of 0 up to 1. The client is compared without regard to case, the
    // entry name exactly.
    for (auto e = g_state.index.rbegin(); e != g_state.index.rend() && v.size() < want; ++e)
        if (strcasecmp(e->client.c_str(), it->second.first.c_str()) == 0 &&
            e->name == (name ? name : "") && (ns == 0 || e->ns == ns))
            v.push_back(&*e);
    // Finding no entry is a success with an empty list, not an error.
    status = VDX_OK;
    return true;
}

/* A position token when more entries exist than were asked for (the
 * stand-in does not continue from it: it only says that there are more). */
static vdxfx_last *more_token(Arena &a, std::vector<const IndexEntry *> &v, u_int count) {
    if (v.size() <= count)
        return nullptr;
    // Cuts off the extra entry that lookup() collected as a probe: with a count of 2 and 3 found,
    // 2 remain and a token is returned. This changes the caller's vector, so it must run before
    // records() takes its size.
    v.resize(count);
    vdxfx_last *t = a.make<vdxfx_last>();
    // The 21 bytes are the text without its terminating zero.
    std::memcpy(*t, "standin: more entries", 21);
    return t;
}

/* The found entries as records of either version. */
template <class Rec, class Ptr>
static void records(Arena &a, const std::vector<const IndexEntry *> &v, u_int &len, Ptr *&val) {
    len = static_cast<u_int>(v.size());
    // The reply holds an array of pointers, with each record allocated on its own and linked in
    // below.
    val = a.make<Ptr>(v.size());
    for (size_t i = 0; i < v.size(); i++) {
        Rec *w = a.make<Rec>();
        // The casts go to whatever type the field has in Rec, so one body serves both versions; a
        // value too large for a narrower field does not survive the cast.
        w->id = static_cast<decltype(w->id)>(v[i]->id);
        w->size = static_cast<decltype(w->size)>(v[i]->size);
        w->savetime = static_cast<decltype(w->savetime)>(v[i]->savetime);
        w->appid = v[i]->appid;
        w->name = a.str(v[i]->name);
        w->fid.fileid_len = static_cast<u_int>(v[i]->fid.size());
        w->fid.fileid_val = a.str(v[i]->fid);
        w->cakind = v[i]->cakind;
        w->ca.clientattr_len = static_cast<u_int>(v[i]->ca.size());
        w->ca.clientattr_val = a.str(v[i]->ca);
        val[i] = w;
    }
}

void dispatch_vdxfx(struct svc_req *rq, SVCXPRT *xprt) {
    // The delay comes before the test for procedure 0, so it can hold up even that call, whereas
    // the busy fault is tested only inside the handlers.
    fault_delay(VDXFXPROG, rq->rq_proc);
    const unsigned long proc = rq->rq_proc;
    const bool v6 = rq->rq_vers == VDXFXVERS6;
    // Procedure 0 is the customary RPC ping: no arguments, an empty reply and no session.
    if (proc == 0) {
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    }
    switch (proc) {
    case VDXFX_START:
        serve<VDXFX_START_args, vdxfx_start_res>(xprt, XP(xdr_VDXFX_START_args),
                                                 XP(xdr_vdxfx_start_res),
                                                 [&](VDXFX_START_args &in, vdxfx_start_res &r,
                                                     Arena &a) { return start(in, r, a, proc); });
        return;
    case VDXFX_END:
        serve<VDXFX_END_args, vdxstat>(
            xprt, XP(xdr_VDXFX_END_args), XP(xdr_vdxstat),
            [&](VDXFX_END_args &in, vdxstat &r, Arena &a) { return end(in, r, a, proc); });
        return;
    case VDXFX_STORE:
        if (v6) {
            serve<VDXFX_STORE_6_args, vdxstat>(xprt, XP(xdr_VDXFX_STORE_6_args), XP(xdr_vdxstat),
                                               [&](VDXFX_STORE_6_args &in, vdxstat &r, Arena &a) {
                                                   IndexEntry e;
                                                   // In version 6 the record is a pointer and may be
                                                   // null; store() is then given a null entry. Version
                                                   // 5 carries the record by value, so there it is
                                                   // always present.
                                                   if (in.rec)
                                                       e = entry_of(*in.rec);
                                                   return store(in.handle, in.wait,
                                                                in.rec ? &e : nullptr, r, a, proc);
                                               });
        } else {
            serve<VDXFX_STORE_args, vdxstat>(xprt, XP(xdr_VDXFX_STORE_args), XP(xdr_vdxstat),
                                             [&](VDXFX_STORE_args &in, vdxstat &r, Arena &a) {
                                                 IndexEntry e = entry_of(in.rec);
                                                 return store(in.handle, in.wait, &e, r, a, proc);
                                             });
        }
        return;
    case VDXFX_LOOKUP:
        // Each look-up belongs to one version. Asked for under the other, it leaves the switch and
        // is answered as an unknown procedure.
        if (v6)
            break;
        serve<VDXFX_LOOKUP_args, vdxfx_lookup_res>(
            xprt, XP(xdr_VDXFX_LOOKUP_args), XP(xdr_vdxfx_lookup_res),
            [&](VDXFX_LOOKUP_args &in, vdxfx_lookup_res &r, Arena &a) {
                auto &u = r.vdxfx_lookup_res_u;
                std::vector<const IndexEntry *> v;
                // The version 5 query passes no name space, so 0 is given and entries of every
                // name space match.
                if (lookup(in.handle, in.query.name, 0, in.count, v, r.status, u.err, a, proc)) {
                    u.ok.last = more_token(a, v, in.count);
                    records<v5idxrec>(a, v, u.ok.recs.sreca_len, u.ok.recs.sreca_val);
                }
                return true;
            });
        return;
    case VDXFX_LOOKUP_6:
        if (!v6)
            break;
        serve<VDXFX_LOOKUP_6_args, vdxfx6_lookup_res>(
            xprt, XP(xdr_VDXFX_LOOKUP_6_args), XP(xdr_vdxfx6_lookup_res),
            [&](VDXFX_LOOKUP_6_args &in, vdxfx6_lookup_res &r, Arena &a) {
                auto &u = r.vdxfx6_lookup_res_u;
                std::vector<const IndexEntry *> v;
                // Here the name space comes from the query, not from the session: a caller can
                // look outside the one it started with, or in all of them with 0.
                if (lookup(in.handle, in.query.name, in.query.ns, in.count, v, r.status, u.err, a,
                           proc)) {
                    u.ok.last = more_token(a, v, in.count);
                    records<idxrec6>(a, v, u.ok.recs.idxrec6a_len, u.ok.recs.idxrec6a_val);
                }
                return true;
            });
        return;
    default:
        break;
    }
    // Reached by unknown procedures and by a look-up of the wrong version; the other cases have
    // returned by now.
    svcerr_noproc(xprt);
}

} // namespace standin
