// Wire forms of the server daemon's records.
#include "client/vdxd_xdr.h"

#include <cstdlib>

#include "client/rlist_chain.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;
using vdxd_int::code_chain;

namespace {

template <class E> bool_t code_enum(XDR *x, E *e) {
    enum_t v = *e;
    if (!__zent_xdr_enum(x, &v))
        return FALSE;
    *e = static_cast<E>(v);
    return TRUE;
}

template <class T> bool_t opt(XDR *x, T **p, bool_t (*proc)(XDR *, T *)) {
    return __zent_xdr_pointer(x, reinterpret_cast<char **>(p), sizeof(T), as_proc(proc));
}

// A record passed by reference: no presence flag, the record must exist
// when encoding; decoding allocates it.
template <class T> bool_t ref(XDR *x, T **p, bool_t (*proc)(XDR *, T *)) {
    return __zent_xdr_reference(x, reinterpret_cast<char **>(p), sizeof(T), as_proc(proc));
}

bool_t code_u32(XDR *x, uint32_t *v) {
    return __zent_xdr_u_int(x, v);
}

bool_t code_i32(XDR *x, int32_t *v) {
    return __zent_xdr_int(x, v);
}

// The seven leading items of both session-start records.
template <class C> bool_t code_start(XDR *x, C *cs) {
    return xdr_ctxmode(x, &cs->cs_mode) && xdr_ctxpriority(x, &cs->cs_priority) &&
           code_u32(x, &cs->cs_size) && code_u32(x, &cs->cs_expiry) &&
           code_u32(x, &cs->cs_savetime) && xdr_vdxname(x, &cs->cs_name) &&
           code_u32(x, &cs->cs_level);
}

bool_t saveerrs_body(XDR *x, saveerrs *n) {
    return opt(x, &n->se_disp, xdr_disposition) && xdr_ssaverec(x, &n->se_rec);
}

bool_t ssc_body(XDR *x, ssc_info *n) {
    return code_u32(x, &n->sc_ssid) && code_u32(x, &n->sc_time) && xdr_rlist32p_t(x, &n->sc_rlist);
}

// Status first; the free direction releases every field whatever the
// status says, so that a reply whose decoding stopped half-way frees cleanly.
template <class R, class Body> bool_t code_reply(XDR *x, vdxstat *st, R *r, Body body) {
    if (r == nullptr)
        return FALSE;
    if (x->x_op == XDR_FREE) {
        xdr_vdxstat(x, st);
        return body(x);
    }
    return xdr_vdxstat(x, st) && body(x);
}

bool_t code_rstart(XDR *x, VDX_RSTART_args *a, bool_t (*list)(XDR *, rlist_t **)) {
    if (a == nullptr)
        return FALSE;
    return code_i32(x, &a->sessid) &&
           __zent_xdr_pointer(x, reinterpret_cast<char **>(&a->rlist), sizeof(rlist_t *),
                              as_proc(list)) &&
           code_u32(x, &a->count);
}

bool_t code_key_args(XDR *x, int32_t *sessid, vdx_key **key, vdx_qtime **qt) {
    return code_i32(x, sessid) && opt(x, key, xdr_vdx_key) && ref(x, qt, xdr_vdx_qtime);
}

} // namespace

extern "C" {

bool_t xdr_errstring(XDR *xdrs, errstring *text) {
    return __zent_xdr_string(xdrs, text, ERRSTRING_MAX);
}

bool_t xdr_vdxfx_stat(XDR *xdrs, vdxfx_stat *st) {
    return xdr_zt_uint64_t(xdrs, &st->st_w1) && xdr_zt_uint64_t(xdrs, &st->st_w2) &&
           xdr_zt_uint64_t(xdrs, &st->st_w3);
}

bool_t xdr_vdxfx_times(XDR *xdrs, vdxfx_times *times) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&times->vdxfx_times_val),
                            &times->vdxfx_times_len, XDR_NOBOUND, sizeof(zt_time64_t),
                            as_proc(xdr_zt_time64_t));
}

bool_t xdr_vdx_dtype(XDR *xdrs, vdx_dtype *type) {
    return code_enum(xdrs, type);
}

bool_t xdr_vdx_qtype(XDR *xdrs, vdx_qtype *type) {
    return code_enum(xdrs, type);
}

bool_t xdr_vdx_key(XDR *xdrs, vdx_key *key) {
    if (!xdr_vdx_dtype(xdrs, &key->k_type))
        return FALSE;
    switch (key->k_type) {
    case VDX_KEY_NAME:
        return xdr_vdxname(xdrs, &key->k_u.k_name);
    case VDX_KEY_FILEID:
        return xdr_fileid(xdrs, &key->k_u.k_fid);
    case VDX_KEY_NONE:
        return TRUE;
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_vdx_qtime(XDR *xdrs, vdx_qtime *qt) {
    if (!xdr_vdx_qtype(xdrs, &qt->q_type))
        return FALSE;
    switch (qt->q_type) {
    case VDX_QTIME_NONE:
        return TRUE;
    case VDX_QTIME_TIME:
        return code_u32(xdrs, &qt->q_time);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_vdxstatus(XDR *xdrs, vdxstatus *status) {
    return code_enum(xdrs, status);
}

bool_t xdr_vdxstat(XDR *xdrs, vdxstat *st) {
    if (st == nullptr)
        return FALSE;
    if (xdrs->x_op == XDR_FREE)
        return xdr_errinfo(xdrs, &st->vs_err);
    if (!xdr_vdxstatus(xdrs, &st->vs_status))
        return FALSE;
    switch (st->vs_status) {
    case VDXSTAT_OK:
        return TRUE;
    case VDXSTAT_ERROR:
        return xdr_errinfo(xdrs, &st->vs_err);
    }
    return FALSE;
}

bool_t xdr_ctxmode(XDR *xdrs, ctxmode *mode) {
    return code_enum(xdrs, mode);
}

bool_t xdr_ctxpriority(XDR *xdrs, ctxpriority *prio) {
    return code_enum(xdrs, prio);
}

bool_t xdr_ctxstart(XDR *xdrs, ctxstart *cs) {
    return code_start(xdrs, cs);
}

bool_t xdr_ctxstart_pools(XDR *xdrs, ctxstart_pools *cs) {
    return code_start(xdrs, cs) && xdr_attrlist_p(xdrs, &cs->cs_attrs);
}

bool_t xdr_ctxinfo(XDR *xdrs, ctxinfo *ci) {
    return code_reply(xdrs, &ci->ci_stat, ci, [&](XDR *x) {
        return code_i32(x, &ci->ci_sessid) && code_u32(x, &ci->ci_size) &&
               code_u32(x, &ci->ci_savetime);
    });
}

bool_t xdr_ctxstatus(XDR *xdrs, ctxstatus *cs) {
    return code_reply(xdrs, &cs->cs_stat, cs, [&](XDR *x) {
        return code_i32(x, &cs->cs_size) && code_i32(x, &cs->cs_files) &&
               code_u32(x, &cs->cs_elapsed);
    });
}

bool_t xdr_disposition(XDR *xdrs, disposition *d) {
    return code_i32(xdrs, &d->d_code) && xdr_vdxname(xdrs, &d->d_name);
}

bool_t xdr_verlist(XDR *xdrs, verlist *vl) {
    return xdr_disposition(xdrs, &vl->vl_disp) && opt(xdrs, &vl->vl_rec, xdr_ssaverec);
}

bool_t xdr_versions_reply(XDR *xdrs, versions_reply *r) {
    return code_reply(xdrs, &r->vr_stat, r, [&](XDR *x) {
        return __zent_xdr_array(x, reinterpret_cast<char **>(&r->vr_list), &r->vr_count,
                                VERSIONS_MAX, sizeof(verlist), as_proc(xdr_verlist));
    });
}

bool_t xdr_mverlist(XDR *xdrs, mverlist *vl) {
    return xdr_disposition(xdrs, &vl->vl_disp) && opt(xdrs, &vl->vl_rec, xdr_saverec2);
}

bool_t xdr_mversions_reply(XDR *xdrs, mversions_reply *r) {
    if (xdrs->x_op != XDR_FREE && !__zent_xdr_bool(xdrs, &r->mv_more))
        return FALSE;
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&r->mv_list), &r->mv_count, XDR_NOBOUND,
                            sizeof(mverlist), as_proc(xdr_mverlist));
}

bool_t xdr_ssreq(XDR *xdrs, ssreq *r) {
    return code_u32(xdrs, &r->sq_time) && code_u32(xdrs, &r->sq_w1) && code_u32(xdrs, &r->sq_w2) &&
           code_u32(xdrs, &r->sq_w3);
}

bool_t xdr_ssreqa(XDR *xdrs, ssreqa *a) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&a->ssreqa_val), &a->ssreqa_len,
                            XDR_NOBOUND, sizeof(ssreq), as_proc(xdr_ssreq));
}

bool_t xdr_volumes_reply(XDR *xdrs, volumes_reply *r) {
    return code_reply(xdrs, &r->vr_stat, r, [&](XDR *x) {
        return __zent_xdr_array(x, reinterpret_cast<char **>(&r->vr_disps), &r->vr_count,
                                XDR_NOBOUND, sizeof(disposition), as_proc(xdr_disposition));
    });
}

bool_t xdr_lookup_reply(XDR *xdrs, lookup_reply *r) {
    return code_reply(xdrs, &r->lr_stat, r,
                      [&](XDR *x) { return opt(x, &r->lr_rec, xdr_ssaverec); });
}

bool_t xdr_olookup_reply(XDR *xdrs, olookup_reply *r) {
    return code_reply(xdrs, &r->lr_stat, r,
                      [&](XDR *x) { return opt(x, &r->lr_rec, xdr_osaverec); });
}

bool_t xdr_mlookup_reply(XDR *xdrs, mlookup_reply *r) {
    return code_reply(xdrs, &r->lr_stat, r,
                      [&](XDR *x) { return opt(x, &r->lr_rec, xdr_saverec2); });
}

bool_t xdr_saveerrs(XDR *xdrs, saveerrs *first) {
    return code_chain(xdrs, first, saveerrs_body,
                      [](saveerrs *n) -> saveerrs *& { return n->se_next; });
}

bool_t xdr_save_reply(XDR *xdrs, save_reply *r) {
    return code_reply(xdrs, &r->sr_stat, r,
                      [&](XDR *x) { return opt(x, &r->sr_errs, xdr_saveerrs); });
}

bool_t xdr_rstatus_reply(XDR *xdrs, rstatus_reply *r) {
    if (xdrs->x_op == XDR_FREE) {
        xdr_errinfo(xdrs, &r->rs_err);
        return xdr_rlistp_t(xdrs, &r->rs_rlist);
    }
    return xdr_errinfo(xdrs, &r->rs_err) && xdr_rlistp_t(xdrs, &r->rs_rlist);
}

bool_t xdr_ssc_info(XDR *xdrs, ssc_info *first) {
    return code_chain(xdrs, first, ssc_body, [](ssc_info *n) -> ssc_info *& { return n->sc_next; });
}

bool_t xdr_rstart_reply(XDR *xdrs, rstart_reply *r) {
    if (xdrs->x_op == XDR_FREE) {
        xdr_errinfo(xdrs, &r->rr_err);
        xdr_rlistp_t(xdrs, &r->rr_rlist);
        return opt(xdrs, &r->rr_info, xdr_rs_info);
    }
    return xdr_errinfo(xdrs, &r->rr_err) && xdr_rlistp_t(xdrs, &r->rr_rlist) &&
           opt(xdrs, &r->rr_info, xdr_rs_info);
}

bool_t xdr_VDX_START_args(XDR *xdrs, VDX_START_args *a) {
    return xdr_vdxname(xdrs, &a->client) && ref(xdrs, &a->start, xdr_ctxstart);
}

bool_t xdr_VDX_START_POOLS_args(XDR *xdrs, VDX_START_POOLS_args *a) {
    return xdr_vdxname(xdrs, &a->client) && ref(xdrs, &a->start, xdr_ctxstart_pools);
}

bool_t xdr_VDX_RETRIEVE_args(XDR *xdrs, VDX_RETRIEVE_args *a) {
    return code_i32(xdrs, &a->sessid) && xdr_rlist32p_t(xdrs, &a->rlist);
}

bool_t xdr_VDX_VERSIONS_args(XDR *xdrs, VDX_VERSIONS_args *a) {
    return code_key_args(xdrs, &a->sessid, &a->key, &a->qtime) && code_u32(xdrs, &a->count);
}

bool_t xdr_VDX_LOOKUP_args(XDR *xdrs, VDX_LOOKUP_args *a) {
    return code_key_args(xdrs, &a->sessid, &a->key, &a->qtime);
}

bool_t xdr_VDX_RSTART32_args(XDR *xdrs, VDX_RSTART32_args *a) {
    return code_rstart(xdrs, a, xdr_rlist32p_t);
}

bool_t xdr_VDX_RSTART64_args(XDR *xdrs, VDX_RSTART64_args *a) {
    return code_rstart(xdrs, a, xdr_rlistp_t);
}

bool_t xdr_VDX_VOLUMES_args(XDR *xdrs, VDX_VOLUMES_args *a) {
    return code_i32(xdrs, &a->sessid) && ref(xdrs, &a->reqs, xdr_ssreqa);
}

bool_t xdr_idxrec6(XDR *xdrs, idxrec6 *rec) {
    return xdr_saverec(xdrs, rec);
}

} // extern "C"
