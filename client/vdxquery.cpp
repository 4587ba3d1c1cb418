// Session operations besides start and end: save through the daemon,
// look-ups, versions, volumes, retrieve, direct index and NDMP walk set-ups.
#include "client/vdxquery.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "client/index.h"
#include "client/savefile.h"
#include "client/saveglue.h"
#include "client/vdxsess.h"
#include "resdb/rap.h"
#include "rpc/xdr_codec.h"
#include "rpc/xdr_stream.h"
#include "util/catalog.h"
#include "util/print.h"

using vdx::rpc::as_proc;

namespace {

errinfo *not_found() {
    return err_set(ERR_TYPE_SYSTEM, ENOENT);
}

// A short record of the server converted into a new clear record.
saverec *clear_copy(const ssaverec *opq) {
    auto *clr = static_cast<saverec *>(std::calloc(1, sizeof(saverec)));
    if (clr == nullptr)
        return nullptr;
    if (!sr_opq_to_clr(opq, clr)) {
        __zent_xdr_free(as_proc(xdr_saverec2), clr);
        std::free(clr);
        return nullptr;
    }
    return clr;
}

// Asks the daemon for one version more than wanted, to learn whether others exist. With count 5,
// six entries back give five and mv_more true; four back give four and mv_more false. On failure
// the reply holds nothing to free.
errinfo *versions_call(vdx_t *vt, vdx_key *key, uint32_t when, u_int count,
                       mversions_reply *reply) {
    // The extra entry must still fit the wire limit: a count of 200 becomes 99, so 100 are
    // requested.
    if (count > VERSIONS_MAX - 1)
        count = VERSIONS_MAX - 1;
    vdx_qtime qt = {VDX_QTIME_TIME, when};
    versions_reply r;
    if (clntvdx_versions_2(vt->vt_sessid, key, &qt, count + 1, vt->vt_clnt, &r) == nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    if (r.vr_stat.vs_status != VDXSTAT_OK) {
        errinfo *e = rap_seterr(&r.vr_stat.vs_err);
        __zent_xdr_free(as_proc(xdr_versions_reply), &r);
        return e;
    }
    // A first entry without a record is taken as nothing found, even if more entries follow.
    if (r.vr_count == 0 || r.vr_list[0].vl_rec == nullptr) {
        __zent_xdr_free(as_proc(xdr_versions_reply), &r);
        dprintf(1, "got back nothing usable from versions on %s\n",
                vt->vt_server != nullptr ? vt->vt_server : "");
        return not_found();
    }
    const u_int take = count < r.vr_count ? count : r.vr_count;
    reply->mv_more = count < r.vr_count;
    reply->mv_list = static_cast<mverlist *>(std::calloc(take ? take : 1, sizeof(mverlist)));
    if (reply->mv_list == nullptr) {
        __zent_xdr_free(as_proc(xdr_versions_reply), &r);
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    for (u_int i = 0; i < take; i++) {
        mverlist &m = reply->mv_list[i];
        m.vl_disp = r.vr_list[i].vl_disp;
        // The name now belongs to the new list. Clearing it here keeps the release of r from
        // freeing it a second time.
        r.vr_list[i].vl_disp.d_name = nullptr;
        // The count is raised before the record is converted, so the clean-up after a failed
        // conversion also covers the name just moved into this entry.
        reply->mv_count = i + 1;
        if (r.vr_list[i].vl_rec != nullptr) {
            m.vl_rec = clear_copy(r.vr_list[i].vl_rec);
            if (m.vl_rec == nullptr) {
                __zent_xdr_free(as_proc(xdr_versions_reply), &r);
                __zent_xdr_free(as_proc(xdr_mversions_reply), reply);
                std::memset(reply, 0, sizeof *reply);
                return err_set(ERR_TYPE_SYSTEM, ENOMEM);
            }
        }
    }
    __zent_xdr_free(as_proc(xdr_versions_reply), &r);
    return nullptr;
}

} // namespace

VDX_BEGIN_DECLS

errinfo *vdx_save(vdx_save_writer_t writer) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    save_request req = {vt->vt_sessid, writer, nullptr};
    if (vt->vt_direct && sc->sc_ssid != VDX_NO_SSID) {
        // A missing or failing writer is reported as the RPC layer would report arguments it could
        // not encode, so both paths fail alike.
        if (writer == nullptr || !writer(&sc->sc_xdrs, &req))
            return err_set(ERR_TYPE_RPC, RPC_CANTENCODEARGS);
        return nullptr;
    }
    if (vt->vt_clnt == nullptr || vt->vt_sessid == -1)
        return vdx_no_connection();
    save_reply r;
    if (clntvdx_save_2(&req, vt->vt_clnt, &r) == nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    errinfo *e = nullptr;
    // Only the overall status reaches the caller. The error list in sr_errs is released with the
    // reply.
    if (r.sr_stat.vs_status != VDXSTAT_OK)
        e = rap_seterr(&r.sr_stat.vs_err);
    __zent_xdr_free(as_proc(xdr_save_reply), &r);
    return e;
}

// Looks in the open index in direct mode, unless vt_lookup_server sends the question to the
// daemon. Both paths give a clear record that the caller owns.
errinfo *vdx_lookup(vdx_key *key, vdx_qtime *when, mlookup_reply *result) {
    if (result == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // Cleared first, so a failed lookup leaves an empty result. It also leaves lr_stat at zero,
    // which is VDXSTAT_OK; the success paths never set it.
    std::memset(result, 0, sizeof *result);
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    if (vt->vt_direct && !vt->vt_lookup_server) {
        if (sc->sc_index == nullptr)
            return vdx_no_connection();
        vdxfx_query q;
        index_setquery(&q, key, when);
        saverec *rec = nullptr;
        errinfo *e = index_lookup_1(sc->sc_index, &q, &rec);
        if (e != nullptr)
            return e;
        if (rec == nullptr)
            return not_found();
        result->lr_rec = rec;
        return nullptr;
    }
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    // The time goes over the wire by reference and cannot be absent, so a null when is replaced by
    // an explicit "no time".
    vdx_qtime none = {VDX_QTIME_NONE, 0};
    lookup_reply r;
    if (clntvdx_lookup_2(vt->vt_sessid, key, when != nullptr ? when : &none, vt->vt_clnt, &r) ==
        nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    errinfo *e = nullptr;
    if (r.lr_stat.vs_status != VDXSTAT_OK || r.lr_rec == nullptr) {
        e = rap_seterr(&r.lr_stat.vs_err);
        // A good status without a record may carry no error at all; it still has to fail, so it
        // becomes ENOENT.
        if (e == nullptr)
            e = not_found();
    } else {
        result->lr_rec = clear_copy(r.lr_rec);
        if (result->lr_rec == nullptr)
            e = err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    __zent_xdr_free(as_proc(xdr_lookup_reply), &r);
    return e;
}

// Tries the path as given, then once more with a slash added: "/a/b" is followed by "/a/b/". A
// path already ending in a slash gets one try. Returns 1 with a reply the caller must free, or 0.
// The lookup's error is not passed on.
int getlr(const char *path, uint32_t when, mlookup_reply *reply) {
    if (path == nullptr || reply == nullptr)
        return 0;
    std::string name = path;
    vdx_key key;
    std::memset(&key, 0, sizeof key);
    key.k_type = VDX_KEY_NAME;
    vdx_qtime qt = {VDX_QTIME_TIME, when};
    for (;;) {
        // Taken again on each round because appending the slash can move the string's storage.
        key.k_u.k_name = const_cast<char *>(name.c_str());
        if (vdx_lookup(&key, &qt, reply) == nullptr)
            break;
        if (!name.empty() && name.back() == '/')
            return 0;
        name += '/';
    }
    if (reply->lr_stat.vs_status != VDXSTAT_ERROR && reply->lr_rec != nullptr)
        return 1;
    __zent_xdr_free(as_proc(xdr_mlookup_reply), reply);
    std::memset(reply, 0, sizeof *reply);
    return 0;
}

// Success means only that the daemon accepted the request. The restored data is still to be read
// from rr_xdrs by the caller.
errinfo *vdx_retrieve(rlist32_t *rlist, retrieve_results *result) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    if (result == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (errinfo *e = vdx_rlist_check32(rlist); e != nullptr)
        return e;
    // Set before the call, and it stays set if the call fails.
    vt->vt_recov32 = 1;
    if (clntvdx_retrieve_2(vt->vt_sessid, rlist, vt->vt_clnt, result) == nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    if (result->rr_stat.vs_status != VDXSTAT_OK)
        return rap_seterr(&result->rr_stat.vs_err);
    return nullptr;
}

// Pairs index records with the dispositions the daemon gives for them. It takes over recs and the
// records in it on success and failure alike, so the caller must not touch them afterwards.
errinfo *build_mversions_reply(saverec **recs, u_int count, mversions_reply *reply) {
    if (recs == nullptr || count == 0) {
        std::free(recs);
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    }
    vdx_t *vt = vdx_get_t();
    reply->mv_list = static_cast<mverlist *>(std::calloc(count, sizeof(mverlist)));
    ssreqa req = {count, static_cast<ssreq *>(std::calloc(count, sizeof(ssreq)))};
    if (reply->mv_list == nullptr || req.ssreqa_val == nullptr) {
        for (u_int i = 0; i < count; i++) {
            __zent_xdr_free(as_proc(xdr_saverec2), recs[i]);
            std::free(recs[i]);
        }
        std::free(recs);
        std::free(reply->mv_list);
        std::free(req.ssreqa_val);
        reply->mv_list = nullptr;
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    reply->mv_count = count;
    for (u_int i = 0; i < count; i++) {
        reply->mv_list[i].vl_rec = recs[i];
        // An absent record leaves a zeroed request in its place, so request, disposition and
        // record keep the same index.
        if (recs[i] != nullptr)
            req.ssreqa_val[i] = {static_cast<uint32_t>(recs[i]->sr_savetime),
                                 static_cast<u_int>(recs[i]->sr_id),
                                 static_cast<u_int>(recs[i]->sr_size), 0};
    }
    // Only the array goes; the records now belong to mv_list.
    std::free(recs);
    volumes_reply r;
    errinfo *e = nullptr;
    if (vt->vt_clnt == nullptr) {
        e = vdx_no_connection();
    } else if (clntvdx_volumes_2(vt->vt_sessid, &req, vt->vt_clnt, &r) == nullptr) {
        e = vdx_rpc_error(vt->vt_clnt);
    } else {
        if (r.vr_stat.vs_status != VDXSTAT_OK) {
            e = rap_seterr(&r.vr_stat.vs_err);
        } else if (r.vr_count == count) {
            for (u_int i = 0; i < count; i++) {
                reply->mv_list[i].vl_disp = r.vr_disps[i];
                // The name has moved to the reply and must not be freed with r.
                r.vr_disps[i].d_name = nullptr;
            }
        } else {
            dprintf(1, "got back %u instead of %u dispositions!\n", r.vr_count, count);
            e = err_set(ERR_TYPE_SYSTEM, EINVAL);
        }
        __zent_xdr_free(as_proc(xdr_volumes_reply), &r);
    }
    std::free(req.ssreqa_val);
    if (e != nullptr) {
        // This releases the records as well, since they were already moved into the list.
        __zent_xdr_free(as_proc(xdr_mversions_reply), reply);
        std::memset(reply, 0, sizeof *reply);
    }
    return e;
}

// Without direct mode the daemon supplies records and dispositions together. In direct mode the
// records come from the index, and build_mversions_reply asks the daemon for the dispositions, so
// a client is needed either way.
errinfo *vdx_versions(vdx_key *key, uint32_t when, u_int count, mversions_reply *reply) {
    vdx_t *vt = vdx_get_t();
    if (reply == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    std::memset(reply, 0, sizeof *reply);
    if (!vt->vt_direct)
        return versions_call(vt, key, when, count, reply);
    if (vt->vt_sc.sc_index == nullptr)
        return vdx_no_connection();
    vdxfx_query q;
    vdx_qtime qt = {VDX_QTIME_TIME, when};
    index_setquery(&q, key, &qt);
    // Must follow index_setquery, which fills in the query; this replaces the match it chose.
    q.q_time.qt_match = VDXFX_TM_SETQUERY;
    vdxfx_last *last = nullptr;
    // Goes in as the limit and comes back as the number of records found.
    uint32_t n = count;
    saverec **recs = nullptr;
    errinfo *e = index_lookup(vt->vt_sc.sc_index, &last, &q, &n, &recs);
    if (e != nullptr)
        return e;
    // A position handed back means the index stopped before the end. It serves only as that sign
    // and is not used to continue.
    if (last != nullptr) {
        reply->mv_more = TRUE;
        std::free(last);
    }
    const bool more = reply->mv_more;
    e = build_mversions_reply(recs, n, reply);
    // Applied after the build, which clears the reply when it fails; a failed call never claims
    // more versions.
    reply->mv_more = more && e == nullptr;
    return e;
}

errinfo *vdx_volumes(ssreqa *reqs, volumes_reply *reply) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_clnt == nullptr)
        return vdx_no_connection();
    if (reply == nullptr || reqs == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (clntvdx_volumes_2(vt->vt_sessid, reqs, vt->vt_clnt, reply) == nullptr)
        return vdx_rpc_error(vt->vt_clnt);
    // Any decoded reply proves that the daemon knows the procedure, even one with an error status,
    // so this comes before the status check.
    vt->vt_volumes = 1;
    if (reply->vr_stat.vs_status != VDXSTAT_OK)
        return rap_seterr(&reply->vr_stat.vs_err);
    return nullptr;
}

// vt_volumes remembers the answer: positive for supported, negative for not, zero for unknown.
// Only zero with a client leads to a probe, made with an empty request list.
int vdx_volumes_supported(void) {
    vdx_t *vt = vdx_get_t();
    if (vt->vt_volumes > 0)
        return 1;
    if (vt->vt_volumes < 0 || vt->vt_clnt == nullptr)
        return 0;
    ssreqa none = {0, nullptr};
    volumes_reply r;
    if (clntvdx_volumes_2(vt->vt_sessid, &none, vt->vt_clnt, &r) != nullptr) {
        __zent_xdr_free(as_proc(xdr_volumes_reply), &r);
        vt->vt_volumes = 1;
        return 1;
    }
    struct rpc_err re;
    std::memset(&re, 0, sizeof re);
    CLNT_GETERR(vt->vt_clnt, &re);
    // Only an unknown procedure is remembered as a no. Other failures, such as a timeout, leave
    // the state at zero and the next call probes again.
    if (re.re_status == RPC_PROCUNAVAIL)
        vt->vt_volumes = -1;
    else
        dprintf(1, "unexpected VDX_VOLUMES RPC error %d on probe\n", re.re_status);
    return 0;
}

// Describes the session as attributes for vdx_direct_index_connect. A null vt means the calling
// thread's, and any stype but VDXFX_ST_SAVE is announced as a recover.
errinfo *vdx_direct_index_setup(vdx_t *vt, int stype) {
    if (vt == nullptr)
        vt = vdx_get_t();
    attrlist attrs =
        attrlist_build("auth mode", stype == VDXFX_ST_SAVE ? "save" : "recover", nullptr,
                       "auth server", vt->vt_server != nullptr ? vt->vt_server : "", nullptr,
                       "auth index", vt->vt_sc.sc_client, nullptr, nullptr);
    errinfo *e = vdx_direct_index_connect(vt, attrs, stype);
    attrlist_free(attrs);
    return e;
}

// Prepares the thread for a direct save without a daemon session: connect to the index service,
// open a session for the client, then create the stream. The thread's settings are changed first
// and stay changed when a later step fails.
errinfo *vdx_ndmp_setup_walk(const char *server, const char *client, uint32_t savetime) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    vt->vt_direct = 1;
    sc->sc_sfstart = vdxdmpix_sf_start;
    sc->sc_sfend = vdxdmpix_sf_end;
    vt->vt_sessid = -1;
    sc->sc_savetime = savetime;
    sc->sc_incont = 1; // no marks
    // A null client keeps the name already in sc_client. Longer names are cut to 63 characters.
    if (client != nullptr)
        std::snprintf(sc->sc_client, sizeof sc->sc_client, "%.63s", client);
    errinfo *e = index_connect(server, &sc->sc_indexclnt, 3);
    if (e != nullptr) {
        printerr(vdx_catfmt(2, -1, "Can't connect to index service on %s\n"),
                 server != nullptr ? server : "");
        return e;
    }
    e = index_start(sc->sc_indexclnt, sc->sc_client, 1, VDXFX_ST_SAVE, 1, &sc->sc_index);
    if (e != nullptr) {
        printerr(vdx_catfmt(2, -1, "Can't open session for client %s to index service on %s\n"),
                 sc->sc_client, server != nullptr ? server : "");
        return e;
    }
    // This is the stream vdx_save gives to the writer in direct mode. It is created last, so it
    // exists only once the index session is open.
    xdrcount_create(&sc->sc_xdrs, &sc->sc_written);
    return nullptr;
}

VDX_END_DECLS
