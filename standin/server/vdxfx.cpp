/* Stand-in for the backup server: the client file index (program 390105,
 * versions 5 and 6): sessions, stored entries and look-ups by name. */
#include "standin.h"

#include <strings.h>

namespace standin {

static std::string token_of(const vdxfx_handle &h) {
    return std::string(h.vdxfx_handle_val ? h.vdxfx_handle_val : "", h.vdxfx_handle_len);
}

static bool start(const VDXFX_START_args &in, vdxfx_start_res &r, Arena &a, unsigned long proc) {
    if (fault_busy(VDXFXPROG, proc)) {
        r.status = VDX_ERROR;
        r.vdxfx_start_res_u.err = make_err(a, kBusyCode, "index busy");
        return true;
    }
    std::string tok = "standin-index-" + std::to_string(g_state.next_token++);
    g_state.index_tokens[tok] = {in.client ? in.client : "", in.ns};
    r.status = VDX_OK;
    r.vdxfx_start_res_u.handle.vdxfx_handle_len = static_cast<u_int>(tok.size());
    r.vdxfx_start_res_u.handle.vdxfx_handle_val = a.str(tok);
    return true;
}

static bool end(const VDXFX_END_args &in, vdxstat &r, Arena &a, unsigned long proc) {
    if (fault_busy(VDXFXPROG, proc)) {
        r.status = VDX_ERROR;
        r.vdxstat_u.err = make_err(a, kBusyCode, "index busy");
        return true;
    }
    if (g_state.index_tokens.erase(token_of(in.handle)) == 0) {
        r.status = VDX_ERROR;
        r.vdxstat_u.err = make_err(a, kNotFoundCode, "no such index session");
        return true;
    }
    r.status = VDX_OK;
    return true;
}

/* Stores an entry; the reply is sent only when the caller waits for it. */
static bool store(const vdxfx_handle &h, bool wait, const IndexEntry *e, vdxstat &r, Arena &a,
                  unsigned long proc) {
    auto it = g_state.index_tokens.find(token_of(h));
    if (fault_busy(VDXFXPROG, proc)) {
        r.status = VDX_ERROR;
        r.vdxstat_u.err = make_err(a, kBusyCode, "index busy");
        return wait;
    }
    if (it == g_state.index_tokens.end()) {
        r.status = VDX_ERROR;
        r.vdxstat_u.err = make_err(a, kNotFoundCode, "no such index session");
        return wait;
    }
    if (e) {
        IndexEntry x = *e;
        x.client = it->second.first;
        x.ns = it->second.second;
        g_state.index.push_back(x);
        note("index entry `%s' of `%s'\n", x.name.c_str(), x.client.c_str());
    }
    r.status = VDX_OK;
    return wait;
}

static std::string bytes(const char *p, u_int n) {
    return std::string(p ? p : "", n);
}

static std::vector<const IndexEntry *> lookup(const vdxfx_handle &h, const char *name, uint32_t ns,
                                              u_int count, bool &known) {
    std::vector<const IndexEntry *> v;
    auto it = g_state.index_tokens.find(token_of(h));
    known = it != g_state.index_tokens.end();
    if (!known)
        return v;
    for (auto e = g_state.index.rbegin(); e != g_state.index.rend() && v.size() < count; ++e)
        if (strcasecmp(e->client.c_str(), it->second.first.c_str()) == 0 &&
            e->name == (name ? name : "") && (ns == 0 || e->ns == ns))
            v.push_back(&*e);
    return v;
}

void dispatch_vdxfx(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(VDXFXPROG, rq->rq_proc);
    const unsigned long proc = rq->rq_proc;
    const bool v6 = rq->rq_vers == VDXFXVERS6;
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
            serve<VDXFX_STORE_6_args, vdxstat>(
                xprt, XP(xdr_VDXFX_STORE_6_args), XP(xdr_vdxstat),
                [&](VDXFX_STORE_6_args &in, vdxstat &r, Arena &a) {
                    IndexEntry e;
                    if (in.rec) {
                        e.id = in.rec->id;
                        e.size = in.rec->size;
                        e.savetime = in.rec->savetime;
                        e.appid = in.rec->appid;
                        e.name = in.rec->name ? in.rec->name : "";
                        e.fid = bytes(in.rec->fid.fileid_val, in.rec->fid.fileid_len);
                        e.cakind = in.rec->cakind;
                        e.ca = bytes(in.rec->ca.clientattr_val, in.rec->ca.clientattr_len);
                    }
                    return store(in.handle, in.wait, in.rec ? &e : nullptr, r, a, proc);
                });
        } else {
            serve<VDXFX_STORE_args, vdxstat>(
                xprt, XP(xdr_VDXFX_STORE_args), XP(xdr_vdxstat),
                [&](VDXFX_STORE_args &in, vdxstat &r, Arena &a) {
                    IndexEntry e;
                    e.id = in.rec.id;
                    e.size = in.rec.size;
                    e.savetime = in.rec.savetime;
                    e.appid = in.rec.appid;
                    e.name = in.rec.name ? in.rec.name : "";
                    e.fid = bytes(in.rec.fid.fileid_val, in.rec.fid.fileid_len);
                    e.cakind = in.rec.cakind;
                    e.ca = bytes(in.rec.ca.clientattr_val, in.rec.ca.clientattr_len);
                    return store(in.handle, in.wait, &e, r, a, proc);
                });
        }
        return;
    case VDXFX_LOOKUP:
        if (v6)
            break;
        serve<VDXFX_LOOKUP_args, vdxfx_lookup_res>(
            xprt, XP(xdr_VDXFX_LOOKUP_args), XP(xdr_vdxfx_lookup_res),
            [&](VDXFX_LOOKUP_args &in, vdxfx_lookup_res &r, Arena &a) {
                bool known = false;
                if (fault_busy(VDXFXPROG, proc)) {
                    r.status = VDX_ERROR;
                    r.vdxfx_lookup_res_u.err = make_err(a, kBusyCode, "index busy");
                    return true;
                }
                auto v = lookup(in.handle, in.query.name, 0, in.count, known);
                if (!known) {
                    r.status = VDX_ERROR;
                    r.vdxfx_lookup_res_u.err = make_err(a, kNotFoundCode, "no such index session");
                    return true;
                }
                r.status = VDX_OK;
                auto &recs = r.vdxfx_lookup_res_u.ok.recs;
                recs.sreca_len = static_cast<u_int>(v.size());
                recs.sreca_val = a.make<saverecp>(v.size());
                for (size_t i = 0; i < v.size(); i++) {
                    v5idxrec *w = a.make<v5idxrec>();
                    w->id = static_cast<u_int>(v[i]->id);
                    w->size = static_cast<u_int>(v[i]->size);
                    w->savetime = static_cast<u_int>(v[i]->savetime);
                    w->appid = v[i]->appid;
                    w->name = a.str(v[i]->name);
                    w->fid.fileid_len = static_cast<u_int>(v[i]->fid.size());
                    w->fid.fileid_val = a.str(v[i]->fid);
                    w->cakind = v[i]->cakind;
                    w->ca.clientattr_len = static_cast<u_int>(v[i]->ca.size());
                    w->ca.clientattr_val = a.str(v[i]->ca);
                    recs.sreca_val[i] = w;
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
                bool known = false;
                if (fault_busy(VDXFXPROG, proc)) {
                    r.status = VDX_ERROR;
                    r.vdxfx6_lookup_res_u.err = make_err(a, kBusyCode, "index busy");
                    return true;
                }
                auto v = lookup(in.handle, in.query.name, in.query.ns, in.count, known);
                if (!known) {
                    r.status = VDX_ERROR;
                    r.vdxfx6_lookup_res_u.err = make_err(a, kNotFoundCode, "no such index session");
                    return true;
                }
                r.status = VDX_OK;
                auto &recs = r.vdxfx6_lookup_res_u.ok.recs;
                recs.idxrec6a_len = static_cast<u_int>(v.size());
                recs.idxrec6a_val = a.make<idxrec6p>(v.size());
                for (size_t i = 0; i < v.size(); i++) {
                    idxrec6 *w = a.make<idxrec6>();
                    w->id = v[i]->id;
                    w->size = v[i]->size;
                    w->savetime = v[i]->savetime;
                    w->appid = v[i]->appid;
                    w->name = a.str(v[i]->name);
                    w->fid.fileid_len = static_cast<u_int>(v[i]->fid.size());
                    w->fid.fileid_val = a.str(v[i]->fid);
                    w->cakind = v[i]->cakind;
                    w->ca.clientattr_len = static_cast<u_int>(v[i]->ca.size());
                    w->ca.clientattr_val = a.str(v[i]->ca);
                    recs.idxrec6a_val[i] = w;
                }
                return true;
            });
        return;
    default:
        break;
    }
    svcerr_noproc(xprt);
}

} // namespace standin
