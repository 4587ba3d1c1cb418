/* Stand-in for the backup server: the media database (program 390107,
 * versions 5 and 6) over the committed save sets and one volume. */
#include "standin.h"

#include <strings.h>

namespace standin {

constexpr uint32_t kVolume = 1;
static const char kVolumeName[] = "standin.001";

static ztui_t ztui(uint32_t id) {
    ztui_t z{};
    if (id == 0xFFFFFFFFu) {
        z.type = z.priv = z.time = z.counter = z.addr = 0xFFFFFFFFu;
    } else if (id != 0) {
        z.type = 1;
        z.priv = id;
    }
    return z;
}

static ss6_t *ss6_to_wire(Arena &a, const SaveSet &s, bool details) {
    ss6_t *w = a.make<ss6_t>();
    w->ssid = ztui(s.ssid);
    w->savetime = s.savetime;
    w->client = a.str(s.client);
    w->name = a.str(s.name);
    w->group = a.str("");
    w->annotation = a.str("");
    w->level = static_cast<u_int>(s.level);
    w->flags = s.flags;
    w->size = s.size;
    w->count2 = s.files;
    w->expiry = s.expiry;
    if (details) {
        ssclone6_t *c = a.make<ssclone6_t>();
        c->time = s.savetime;
        ssfrag6_t *f = a.make<ssfrag6_t>();
        f->volid = ztui(kVolume);
        c->frags.frags_len = 1;
        c->frags.frags_val = f;
        w->clones.clones_len = 1;
        w->clones.clones_val = c;
    }
    return w;
}

/* A list of save-set records, in the form of either version. */
template <class Lst, class W>
static Lst *ss_list(Arena &a, const std::vector<const SaveSet *> &v, bool details,
                    W *(*to_wire)(Arena &, const SaveSet &, bool)) {
    Lst *head = nullptr, **tail = &head;
    for (const SaveSet *s : v) {
        Lst *n = a.make<Lst>();
        n->ss = to_wire(a, *s, details);
        *tail = n;
        tail = &n->next;
    }
    return head;
}

static std::vector<const SaveSet *> by_name(const char *client, const char *name) {
    std::vector<const SaveSet *> v;
    for (const auto &[id, s] : g_state.savesets)
        if (strcasecmp(s.client.c_str(), client ? client : "") == 0 && s.name == (name ? name : ""))
            v.push_back(&s);
    return v;
}

static std::vector<const SaveSet *> by_ids(const uint32_t *ids, size_t n) {
    std::vector<const SaveSet *> v;
    for (size_t i = 0; i < n; i++)
        if (auto it = g_state.savesets.find(ids[i]); it != g_state.savesets.end())
            v.push_back(&it->second);
    return v;
}

static errinfo delete_ss(Arena &a, uint32_t ssid) {
    if (!g_state.savesets.count(ssid))
        return make_err(a, kNotFoundCode, "no save set " + std::to_string(ssid));
    saveset_remove(ssid);
    note("save set %u deleted\n", ssid);
    return make_err(a, 0, "");
}

/* The one volume's texts, alike in both versions. */
template <class Vol> static Vol *volume_rec(Arena &a) {
    Vol *v = a.make<Vol>();
    v->name = a.str(kVolumeName);
    v->mtype = a.str("tape");
    v->str3 = a.str("");
    v->location = a.str("");
    v->str5 = a.str("");
    v->str6 = a.str("");
    return v;
}

/* The committed save sets' identifiers in a version's form. */
template <class Id> static Id *volume_ssids(Arena &a, u_int &len, Id (*id)(uint32_t)) {
    len = static_cast<u_int>(g_state.savesets.size());
    Id *ids = a.make<Id>(g_state.savesets.size());
    size_t i = 0;
    for (const auto &kv : g_state.savesets)
        ids[i++] = id(kv.first);
    return ids;
}

static ssid_t plain_id(uint32_t id) {
    return id;
}

static vol_t *volume(Arena &a) {
    vol_t *v = volume_rec<vol_t>(a);
    v->volid = kVolume;
    v->ssids.ssids_t_val = volume_ssids(a, v->ssids.ssids_t_len, plain_id);
    return v;
}

static vol6_t *volume6(Arena &a) {
    vol6_t *v = volume_rec<vol6_t>(a);
    v->volid = ztui(kVolume);
    v->ssids.ssids6_t_val = volume_ssids(a, v->ssids.ssids6_t_len, ztui);
    return v;
}

static bool busy(mmdb_status &status, errinfo &err, Arena &a, unsigned long proc) {
    if (!fault_busy(MMDBPROG, proc))
        return false;
    status = static_cast<mmdb_status>(1);
    err = make_err(a, kBusyCode, "media database busy");
    return true;
}

/* A bare error answer carries no status. */
static bool busy(errinfo &err, Arena &a, unsigned long proc) {
    mmdb_status unused;
    return busy(unused, err, a, proc);
}

/* The union members of the save-set answers differ by version; these
 * reach them uniformly. */
static errinfo &err_of(ss_rslt &r) {
    return r.ss_rslt_u.err;
}
static errinfo &err_of(ss6_rslt &r) {
    return r.ss6_rslt_u.err;
}
static void set_list(ss_rslt &r, Arena &a, const std::vector<const SaveSet *> &v, bool details) {
    r.ss_rslt_u.list = ss_list<ss_lst>(a, v, details, ss_to_wire);
}
static void set_list(ss6_rslt &r, Arena &a, const std::vector<const SaveSet *> &v, bool details) {
    r.ss6_rslt_u.list = ss_list<ss6_lst>(a, v, details, ss6_to_wire);
}

static errinfo &err_of(vol_rslt &r) {
    return r.vol_rslt_u.err;
}
static errinfo &err_of(vol6_rslt &r) {
    return r.vol6_rslt_u.err;
}

/* An answer with records: busy, or the records body() puts in. */
template <class Args, class Rslt, class Body>
static void answer(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc, Body body) {
    serve<Args, Rslt>(xprt, xargs, xres, [&](Args &in, Rslt &r, Arena &a) {
        if (busy(r.status, err_of(r), a, proc))
            return true;
        r.status = MMDB_RECORDS;
        body(in, r, a);
        return true;
    });
}

/* A save-set look-up of either version: the records select() picks. */
template <class Args, class Rslt, class Select>
static void fetch_ss(SVCXPRT *xprt, xdrproc_t xargs, xdrproc_t xres, unsigned long proc,
                     Select select) {
    answer<Args, Rslt>(xprt, xargs, xres, proc, [&](Args &in, Rslt &r, Arena &a) {
        set_list(r, a, select(in), in.details);
    });
}

/* The list of the one volume, in either version's form. */
template <class Lst, class Vol> static Lst *one_volume(Arena &a, Vol *(*make)(Arena &)) {
    Lst *n = a.make<Lst>();
    n->vol = make(a);
    return n;
}

/* Both versions' look-ups by name take the same arguments. */
static const auto by_name_of = [](const auto &in) { return by_name(in.client, in.name); };

void dispatch_mmdb(struct svc_req *rq, SVCXPRT *xprt) {
    fault_delay(MMDBPROG, rq->rq_proc);
    const unsigned long proc = rq->rq_proc;
    const bool v6 = rq->rq_vers == MMDBVERS6;
    if (proc == 0) {
        svc_sendreply(xprt, XP(xdr_void), nullptr);
        return;
    }
    if (!v6) {
        switch (proc) {
        case MMDB_FETCHSS_NAME:
            fetch_ss<MMDB_FETCHSS_NAME_args, ss_rslt>(xprt, XP(xdr_MMDB_FETCHSS_NAME_args),
                                                      XP(xdr_ss_rslt), proc, by_name_of);
            return;
        case MMDB_FETCHSS_ID:
            fetch_ss<MMDB_FETCHSS_ID_args, ss_rslt>(
                xprt, XP(xdr_MMDB_FETCHSS_ID_args), XP(xdr_ss_rslt), proc,
                [](MMDB_FETCHSS_ID_args &in) {
                    return by_ids(in.ids.ssids_t_val, in.ids.ssids_t_len);
                });
            return;
        case MMDB_FETCHSS_TIME:
            fetch_ss<MMDB_FETCHSS_TIME_args, ss_rslt>(
                xprt, XP(xdr_MMDB_FETCHSS_TIME_args), XP(xdr_ss_rslt), proc,
                [](MMDB_FETCHSS_TIME_args &in) {
                    std::vector<const SaveSet *> v;
                    for (const auto &[id, s] : g_state.savesets)
                        for (u_int i = 0; i < in.times.times_t_len; i++)
                            if (s.savetime == in.times.times_t_val[i] &&
                                strcasecmp(s.client.c_str(), in.client ? in.client : "") == 0)
                                v.push_back(&s);
                    return v;
                });
            return;
        case MMDB_DELETE_SS:
            serve<MMDB_DELETE_SS_args, errinfo>(xprt, XP(xdr_MMDB_DELETE_SS_args), XP(xdr_errinfo),
                                                [&](MMDB_DELETE_SS_args &in, errinfo &r, Arena &a) {
                                                    if (busy(r, a, proc))
                                                        return true;
                                                    r = delete_ss(a, in.ssid);
                                                    return true;
                                                });
            return;
        case MMDB_FETCHVOL_ID:
            answer<MMDB_FETCHVOL_ID_args, vol_rslt>(
                xprt, XP(xdr_MMDB_FETCHVOL_ID_args), XP(xdr_vol_rslt), proc,
                [](MMDB_FETCHVOL_ID_args &in, vol_rslt &r, Arena &a) {
                    if (in.volid == kVolume)
                        r.vol_rslt_u.list = one_volume<vol_lst>(a, volume);
                });
            return;
        default:
            svcerr_noproc(xprt);
            return;
        }
    }
    switch (proc) {
    case MMDB_FETCHSS6_NAME:
        fetch_ss<MMDB_FETCHSS6_NAME_args, ss6_rslt>(xprt, XP(xdr_MMDB_FETCHSS6_NAME_args),
                                                    XP(xdr_ss6_rslt), proc, by_name_of);
        return;
    case MMDB_FETCHSS6_ID:
        fetch_ss<MMDB_FETCHSS6_ID_args, ss6_rslt>(
            xprt, XP(xdr_MMDB_FETCHSS6_ID_args), XP(xdr_ss6_rslt), proc,
            [](MMDB_FETCHSS6_ID_args &in) {
                std::vector<uint32_t> ids;
                for (u_int i = 0; i < in.ids.ssids6_t_len; i++)
                    if (in.ids.ssids6_t_val[i].type == 1)
                        ids.push_back(in.ids.ssids6_t_val[i].priv);
                return by_ids(ids.data(), ids.size());
            });
        return;
    case MMDB_DELETE_SS6:
        serve<MMDB_DELETE_SS6_args, errinfo>(
            xprt, XP(xdr_MMDB_DELETE_SS6_args), XP(xdr_errinfo),
            [&](MMDB_DELETE_SS6_args &in, errinfo &r, Arena &a) {
                if (busy(r, a, proc))
                    return true;
                r = in.ssid && in.ssid->type == 1 ? delete_ss(a, in.ssid->priv)
                                                  : make_err(a, kNotFoundCode, "no such save set");
                return true;
            });
        return;
    case MMDB_FETCHVOL6_ID:
        answer<MMDB_FETCHVOL6_ID_args, vol6_rslt>(
            xprt, XP(xdr_MMDB_FETCHVOL6_ID_args), XP(xdr_vol6_rslt), proc,
            [](MMDB_FETCHVOL6_ID_args &in, vol6_rslt &r, Arena &a) {
                if (in.volid && in.volid->type == 1 && in.volid->priv == kVolume)
                    r.vol6_rslt_u.list = one_volume<vol6_lst>(a, volume6);
            });
        return;
    default:
        svcerr_noproc(xprt);
    }
}

} // namespace standin
