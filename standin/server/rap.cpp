/* Stand-in for the backup server: the resource-access procedures over the
 * stand-in's resources, served by the execution daemon (program 390113
 * version 1), the resource-access program (390101 version 3) and the
 * server's resource database (390109 version 2). The resources are kept in
 * the state directory; an update must carry the stored sequence number plus
 * one, a delete the stored number (or 0), else "sequence number mismatch". */
#include "standin.h"

#include <strings.h>

#include <algorithm>

namespace standin {

using Attrs = std::vector<std::pair<std::string, std::vector<std::string>>>;

/* Every query attribute must be present; one with values needs one of them. */
static bool query_match(const Attrs &q, const Attrs &res) {
    // An empty query runs no pass of this loop and so matches every resource. The attributes of a
    // query are joined by "and", the values within one attribute by "or", and both names and
    // values are compared without regard to case.
    for (const auto &qa : q) {
        auto it = std::find_if(res.begin(), res.end(), [&](const auto &ra) {
            return strcasecmp(ra.first.c_str(), qa.first.c_str()) == 0;
        });
        if (it == res.end())
            return false;
        if (qa.second.empty())
            continue;
        // One common value is enough: a query for {a, b} matches a resource holding {B, c},
        // because b equals B here. A resource attribute without values cannot meet a query that
        // lists some.
        bool hit = false;
        for (const std::string &w : qa.second)
            for (const std::string &h : it->second)
                if (strcasecmp(w.c_str(), h.c_str()) == 0)
                    hit = true;
        if (!hit)
            return false;
    }
    return true;
}

// Compares with memcmp because a key is binary and may hold zero bytes. The result points into
// g_state.resources, so it is good only until an element is added or erased; null means that no
// resource has the key.
static Resource *find_res(const unsigned char key[32]) {
    for (Resource &r : g_state.resources)
        if (std::memcmp(r.key, key, 32) == 0)
            return &r;
    return nullptr;
}

/* The identifier a reply gives for a resource. */
static void put_id(resid &id, const Resource &res) {
    std::memcpy(id.key, res.key, 32);
    id.seq = res.seq;
}

/* A resource's attributes as stored: in case-insensitive name order. */
static Attrs sorted_attrs(const attr *list) {
    Attrs v = attrs_from_wire(list);
    // The stable sort keeps names that differ only in case in the order the client sent them:
    // Name, comment, NAME becomes comment, Name, NAME. add_resource_spec uses the same order but
    // merges such names.
    std::stable_sort(v.begin(), v.end(), [](const auto &x, const auto &y) {
        return strcasecmp(x.first.c_str(), y.first.c_str()) < 0;
    });
    return v;
}

/* A new node at the end of a reply's list. */
template <class Node> static Node *append(Arena &a, Node **&tail) {
    Node *node = a.make<Node>();
    *tail = node;
    // tail is the address of the pointer to fill next: first the list head in the reply, then the
    // next field of the last node. The list keeps the order of the calls and is never walked.
    tail = &node->next;
    return node;
}

// Returns false only for a procedure number it does not know, before anything is sent, so the
// dispatcher may still offer the call to serve_zent or answer with svcerr_noproc. After true the
// call has been taken and neither may follow. prog serves only to ask fault_busy.
bool serve_rap(struct svc_req *rq, SVCXPRT *xprt, unsigned long prog) {
    const unsigned long proc = rq->rq_proc;
    // The status selects which arm of the reply union is encoded, so RAP_ERROR and the err arm
    // have to be set together.
    auto fail = [](rap_status &status, errinfo &err, Arena &a, int code, const char *text) {
        status = RAP_ERROR;
        err = make_err(a, code, text);
    };
    // True means the error answer is already filled in. The handlers ask before they touch the
    // resources, so a busy answer leaves the state as it was.
    auto busy = [&](rap_status &status, errinfo &err, Arena &a) {
        if (!fault_busy(prog, proc))
            return false;
        fail(status, err, a, kRapBusyCode, "resource database busy");
        return true;
    };
    /* The resource a change names; null after the error answer. */
    auto existing = [&](const RAPPROC_CHANGE_args &in, rap_status &status, errinfo &err,
                        Arena &a) -> Resource * {
        if (busy(status, err, a))
            return nullptr;
        // Looks up by key alone. The sequence number is left to the caller, because update and
        // delete apply different rules to it.
        Resource *res = find_res(reinterpret_cast<const unsigned char *>(in.res.id.key));
        if (!res)
            fail(status, err, a, kRapNotFound, "no such resource");
        return res;
    };
    /* An update names the version it makes (the stored number plus one), a
     * delete the version it removes (or none). */
    auto next_of = [](const RAPPROC_CHANGE_args &in, const Resource &res) {
        // The number after a wrap is 1, not 0, because a delete takes 0 as "no version given". A
        // stored 7 accepts 8, and a stored 4294967295 accepts 1. RAPPROC_UPDATE steps the stored
        // number in the same way, and the two must stay in line.
        return in.res.id.seq == (res.seq + 1 == 0 ? 1 : res.seq + 1);
    };
    switch (proc) {
    case 0:
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return true;
    case RAPPROC_GETIDS:
        serve<RAPPROC_GETIDS_args, getids_reply>(
            xprt, XP(xdr_RAPPROC_GETIDS_args), XP(xdr_getids_reply),
            [&](RAPPROC_GETIDS_args &in, getids_reply &r, Arena &a) {
                if (busy(r.status, r.getids_reply_u.err, a))
                    return true;
                Attrs q = attrs_from_wire(&in.query);
                r.status = RAP_SUCCESS;
                r.getids_reply_u.ok.stamp = now32();
                residlist **tail = &r.getids_reply_u.ok.ids;
                u_int n = 0;
                for (const Resource &res : g_state.resources) {
                    // Tested before the match, so a max of 0 gives no ids and the scan ends as
                    // soon as the list is full.
                    if (n >= in.max)
                        break;
                    if (!query_match(q, res.attrs))
                        continue;
                    put_id(append(a, tail)->id, res);
                    n++;
                }
                return true;
            });
        return true;
    case RAPPROC_RETRIEVE:
        serve<RAPPROC_RETRIEVE_args, retrieve_reply>(
            xprt, XP(xdr_RAPPROC_RETRIEVE_args), XP(xdr_retrieve_reply),
            [&](RAPPROC_RETRIEVE_args &in, retrieve_reply &r, Arena &a) {
                if (busy(r.status, r.retrieve_reply_u.err, a))
                    return true;
                Attrs sel = attrs_from_wire(in.select);
                r.status = RAP_SUCCESS;
                reslist **tail = &r.retrieve_reply_u.list;
                u_int n = 0;
                // The first id lies in the arguments themselves and the rest hang off next. n
                // counts resources returned, so an id that finds nothing does not use up max: with
                // max 2 and the ids A, unknown, B, both A and B come back.
                for (const residlist *id = &in.ids; id && n < in.max; id = id->next) {
                    Resource *res = find_res(reinterpret_cast<const unsigned char *>(id->id.key));
                    if (!res)
                        continue;
                    Attrs out;
                    for (const auto &at : res->attrs) {
                        // Without a selection all attributes are wanted. With one, a resource that
                        // has none of the named attributes is still returned, with an empty
                        // attribute list.
                        bool want = !in.select;
                        for (const auto &s : sel)
                            if (strcasecmp(s.first.c_str(), at.first.c_str()) == 0)
                                want = true;
                        if (want)
                            out.push_back(at);
                    }
                    reslist *node = append(a, tail);
                    node->res.attrs = attrs_to_wire(a, out);
                    put_id(node->res.id, *res);
                    n++;
                }
                return true;
            });
        return true;
    case RAPPROC_UPDATE:
        serve<RAPPROC_CHANGE_args, update_reply>(
            xprt, XP(xdr_RAPPROC_CHANGE_args), XP(xdr_update_reply),
            [&](RAPPROC_CHANGE_args &in, update_reply &r, Arena &a) {
                Resource *res = existing(in, r.status, r.update_reply_u.err, a);
                if (!res)
                    return true;
                // Checked before anything changes, so a client that worked from an older version
                // gets an error and the stored attributes stay.
                if (!next_of(in, *res)) {
                    fail(r.status, r.update_reply_u.err, a, kRapSeqCode,
                         "sequence number mismatch");
                    return true;
                }
                // The new list replaces the old one whole: an attribute missing from the request
                // is gone afterwards.
                res->attrs = sorted_attrs(in.res.attrs);
                if (++res->seq == 0)
                    res->seq = 1;
                resources_store();
                r.status = RAP_SUCCESS;
                // Taken after the increment, so the client learns the number on which its next
                // update must build.
                put_id(r.update_reply_u.id, *res);
                return true;
            });
        return true;
    case RAPPROC_CREATE:
        serve<RAPPROC_CHANGE_args, create_reply>(
            xprt, XP(xdr_RAPPROC_CHANGE_args), XP(xdr_create_reply),
            [&](RAPPROC_CHANGE_args &in, create_reply &r, Arena &a) {
                if (busy(r.status, r.create_reply_u.err, a))
                    return true;
                Resource res;
                // The id in the request is not read; the key is made here, and the reply tells the
                // client what it is.
                resource_newkey(res.key);
                res.attrs = sorted_attrs(in.res.attrs);
                g_state.resources.push_back(res);
                resources_store();
                r.status = RAP_SUCCESS;
                r.create_reply_u.res.attrs = attrs_to_wire(a, res.attrs);
                put_id(r.create_reply_u.res.id, res);
                return true;
            });
        return true;
    case RAPPROC_DELETE:
        serve<RAPPROC_CHANGE_args, delete_reply>(
            xprt, XP(xdr_RAPPROC_CHANGE_args), XP(xdr_delete_reply),
            [&](RAPPROC_CHANGE_args &in, delete_reply &r, Arena &a) {
                Resource *res = existing(in, r.status, r.delete_reply_u.err, a);
                if (!res)
                    return true;
                // With 7 stored, 0 and 7 pass, while 8, which an update would need, is refused.
                if (in.res.id.seq != 0 && in.res.id.seq != res->seq) {
                    fail(r.status, r.delete_reply_u.err, a, kRapSeqCode,
                         "sequence number mismatch");
                    return true;
                }
                // The distance from the start of the vector turns the pointer into an iterator.
                // erase moves the later elements down, so res must not be used after this.
                g_state.resources.erase(g_state.resources.begin() +
                                        (res - g_state.resources.data()));
                resources_store();
                r.status = RAP_SUCCESS;
                return true;
            });
        return true;
    default:
        return false;
    }
}

void dispatch_rap(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(RAPPROG, rq->rq_proc);
    // serve_zent is asked only when serve_rap has declined, so one call is never handled twice.
    if (!serve_rap(rq, xprt, RAPPROG) && !serve_zent(rq, xprt, RAPPROG))
        svcerr_noproc(xprt);
}

void dispatch_exec(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(EXECPROG, rq->rq_proc);
    if (!serve_rap(rq, xprt, EXECPROG))
        svcerr_noproc(xprt);
}

} // namespace standin

namespace standin {

void dispatch_rdb(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(RDBPROG, rq->rq_proc);
    // The procedure number is tested before serve_zent is called, so that under this program its
    // other procedures end in svcerr_noproc.
    if (!serve_rap(rq, xprt, RDBPROG) &&
        !(rq->rq_proc == RDB_ZENT_GETNONCE && serve_zent(rq, xprt, RDBPROG)))
        svcerr_noproc(xprt);
}

} // namespace standin
