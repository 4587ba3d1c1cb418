// Wire forms of the client file index's records.
#include "client/index_xdr.h"

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;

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

bool_t code_u32(XDR *x, uint32_t *v) {
    return __zent_xdr_u_int(x, v);
}

bool_t code_i32(XDR *x, int32_t *v) {
    return __zent_xdr_int(x, v);
}

// A 64-bit value sent as its low 32-bit word; decoding clears the high word.
template <class T> bool_t code_low32(XDR *x, T *v) {
    uint32_t w = static_cast<uint32_t>(*v);
    if (!__zent_xdr_u_int(x, &w))
        return FALSE;
    if (x->x_op == XDR_DECODE)
        *v = static_cast<T>(w);
    return TRUE;
}

bool_t code_low32_time(XDR *x, zt_time64_t *v) {
    return code_low32(x, v);
}

bool_t opt_last(XDR *x, vdxfx_last **p) {
    return __zent_xdr_pointer(x, reinterpret_cast<char **>(p), sizeof(vdxfx_last),
                              as_proc(xdr_vdxfx_last));
}

bool_t opt_fid(XDR *x, fileid **p) {
    return opt(x, p, xdr_fileid);
}

// A reply: the status picks the arm; freeing releases both arms.
template <class Ok> bool_t code_res(XDR *x, vdxstatus *st, errinfo *err, Ok ok) {
    if (x->x_op == XDR_FREE) {
        ok(x);
        return xdr_errinfo(x, err);
    }
    if (!xdr_vdxstatus(x, st))
        return FALSE;
    switch (*st) {
    case VDXSTAT_OK:
        return ok(x);
    case VDXSTAT_ERROR:
        return xdr_errinfo(x, err);
    }
    return FALSE;
}

} // namespace

extern "C" {

bool_t xdr_vdxfx_handle(XDR *xdrs, vdxfx_handle *h) {
    return __zent_xdr_bytes(xdrs, &h->vdxfx_handle_val, &h->vdxfx_handle_len, XDR_NOBOUND);
}

bool_t xdr_vdxfx_stype(XDR *xdrs, vdxfx_stype *t) {
    return code_enum(xdrs, t);
}

bool_t xdr_vdxfx_endop(XDR *xdrs, vdxfx_endop *op) {
    return code_enum(xdrs, op);
}

bool_t xdr_vdxfxmanage_action(XDR *xdrs, vdxfxmanage_action *a) {
    return code_enum(xdrs, a);
}

bool_t xdr_vdxfx_last(XDR *xdrs, char *last) {
    return __zent_xdr_opaque(xdrs, last, VDXFX_LAST_SIZE);
}

bool_t xdr_vdxfx_time_match(XDR *xdrs, vdxfx_time_match *m) {
    return code_enum(xdrs, m);
}

bool_t xdr_vdxfx_qtime(XDR *xdrs, vdxfx_qtime *qt) {
    if (!xdr_vdxfx_time_match(xdrs, &qt->qt_match))
        return FALSE;
    if (qt->qt_match == VDXFX_TM_NONE)
        return TRUE;
    return code_i32(xdrs, &qt->qt_time);
}

bool_t xdr_vdxfx_query(XDR *xdrs, vdxfx_query *q) {
    return xdr_vdxname(xdrs, &q->q_name) && opt_fid(xdrs, &q->q_fid) &&
           xdr_vdxfx_qtime(xdrs, &q->q_time);
}

bool_t xdr_vdxfx6_timerange(XDR *xdrs, vdxfx6_timerange *tr) {
    return xdr_zt_time64_t(xdrs, &tr->tr_from) && xdr_zt_time64_t(xdrs, &tr->tr_to);
}

bool_t xdr_vdxfx6_qtime(XDR *xdrs, vdxfx6_qtime *qt) {
    if (!xdr_vdxfx_time_match(xdrs, &qt->qt_match))
        return FALSE;
    switch (qt->qt_match) {
    case VDXFX_TM_NONE:
        return TRUE;
    case VDXFX_TM_RANGE:
        return xdr_vdxfx6_timerange(xdrs, &qt->qt_u.qt_range);
    default:
        return xdr_zt_time64_t(xdrs, &qt->qt_u.qt_time);
    }
}

bool_t xdr_vdxfx6_query(XDR *xdrs, vdxfx6_query *q) {
    return xdr_vdxname(xdrs, &q->q_name) && opt_fid(xdrs, &q->q_fid) && code_u32(xdrs, &q->q_ns) &&
           xdr_vdxfx6_qtime(xdrs, &q->q_time);
}

bool_t xdr_v5idxrec(XDR *xdrs, v5idxrec *rec) {
    return xdr_saverec2(xdrs, rec);
}

bool_t xdr_saverecp(XDR *xdrs, saverecp *p) {
    return opt(xdrs, p, xdr_v5idxrec);
}

bool_t xdr_sreca(XDR *xdrs, sreca *a) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&a->sreca_val), &a->sreca_len,
                            XDR_NOBOUND, sizeof(saverecp), as_proc(xdr_saverecp));
}

bool_t xdr_idxrec6p(XDR *xdrs, idxrec6p *p) {
    return opt(xdrs, p, xdr_idxrec6);
}

bool_t xdr_idxrec6a(XDR *xdrs, idxrec6a *a) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&a->idxrec6a_val), &a->idxrec6a_len,
                            XDR_NOBOUND, sizeof(idxrec6p), as_proc(xdr_idxrec6p));
}

bool_t xdr_vdxfx_start_res(XDR *xdrs, vdxfx_start_res *r) {
    return code_res(xdrs, &r->sr_status, &r->sr_err,
                    [r](XDR *x) { return xdr_vdxfx_handle(x, &r->sr_handle); });
}

bool_t xdr_VDXFX_START_args(XDR *xdrs, VDXFX_START_args *a) {
    return xdr_vdxname(xdrs, &a->client) && code_u32(xdrs, &a->ns) &&
           xdr_vdxfx_stype(xdrs, &a->stype);
}

bool_t xdr_VDXFX_START_6_args(XDR *xdrs, VDXFX_START_6_args *a) {
    return xdr_VDXFX_START_args(xdrs, a);
}

bool_t xdr_VDXFX_END_args(XDR *xdrs, VDXFX_END_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_vdxfx_endop(xdrs, &a->op);
}

bool_t xdr_VDXFX_END_6_args(XDR *xdrs, VDXFX_END_6_args *a) {
    return xdr_VDXFX_END_args(xdrs, a);
}

bool_t xdr_VDXFX_STORE_args(XDR *xdrs, VDXFX_STORE_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_v5idxrec(xdrs, &a->rec) &&
           __zent_xdr_bool(xdrs, &a->wait);
}

bool_t xdr_VDXFX_STORE_6_args(XDR *xdrs, VDXFX_STORE_6_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && __zent_xdr_bool(xdrs, &a->wait) &&
           opt(xdrs, &a->rec, xdr_idxrec6);
}

bool_t xdr_VDXFX_DELETE_args(XDR *xdrs, VDXFX_DELETE_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_vdxfx_query(xdrs, &a->query) &&
           __zent_xdr_bool(xdrs, &a->wait);
}

bool_t xdr_vdxfx5_times(XDR *xdrs, vdxfx5_times *t) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&t->vdxfx5_times_val),
                            &t->vdxfx5_times_len, XDR_NOBOUND, sizeof(zt_time64_t),
                            as_proc(code_low32_time));
}

bool_t xdr_VDXFX_DELETE_SS_args(XDR *xdrs, VDXFX_DELETE_SS_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_vdxfx5_times(xdrs, &a->times) &&
           __zent_xdr_bool(xdrs, &a->wait);
}

bool_t xdr_VDXFX_DELETE_SS_6_args(XDR *xdrs, VDXFX_DELETE_SS_6_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_vdxfx_times(xdrs, &a->times);
}

bool_t xdr_VDXFX_UPDATE_args(XDR *xdrs, VDXFX_UPDATE_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && xdr_vdxfx_query(xdrs, &a->query) &&
           xdr_v5idxrec(xdrs, &a->rec);
}

bool_t xdr_VDXFX_LOOKUP_args(XDR *xdrs, VDXFX_LOOKUP_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && opt_last(xdrs, &a->last) &&
           xdr_vdxfx_query(xdrs, &a->query) && code_u32(xdrs, &a->count);
}

bool_t xdr_VDXFX_LOOKUP_6_args(XDR *xdrs, VDXFX_LOOKUP_6_args *a) {
    return xdr_vdxfx_handle(xdrs, &a->handle) && opt_last(xdrs, &a->last) &&
           xdr_vdxfx6_query(xdrs, &a->query) && code_u32(xdrs, &a->count);
}

bool_t xdr_VDXFX_MANAGE_args(XDR *xdrs, VDXFX_MANAGE_args *a) {
    return xdr_vdxname(xdrs, &a->name) && xdr_vdxfxmanage_action(xdrs, &a->action) &&
           __zent_xdr_bool(xdrs, &a->b1) && code_i32(xdrs, &a->word) &&
           __zent_xdr_bool(xdrs, &a->b2);
}

bool_t xdr_VDXFX_MANAGE_6_args(XDR *xdrs, VDXFX_MANAGE_6_args *a) {
    return xdr_vdxname(xdrs, &a->name) && xdr_vdxfxmanage_action(xdrs, &a->action);
}

bool_t xdr_VDXFX_INFO_args(XDR *xdrs, VDXFX_INFO_args *a) {
    return xdr_vdxname(xdrs, &a->name) && code_u32(xdrs, &a->word) &&
           xdr_vdxfx_query(xdrs, &a->query);
}

bool_t xdr_VDXFX_INFO_6_args(XDR *xdrs, VDXFX_INFO_6_args *a) {
    return xdr_vdxname(xdrs, &a->name) && xdr_vdxfx6_query(xdrs, &a->query);
}

bool_t xdr_vdxfx_lookup_res(XDR *xdrs, vdxfx_lookup_res *r) {
    return code_res(xdrs, &r->lr_status, &r->lr_err, [r](XDR *x) -> bool_t {
        if (x->x_op == XDR_FREE) {
            opt_last(x, &r->lr_last);
            return xdr_sreca(x, &r->lr_recs);
        }
        return static_cast<bool_t>(opt_last(x, &r->lr_last) && xdr_sreca(x, &r->lr_recs));
    });
}

bool_t xdr_vdxfx6_lookup_res(XDR *xdrs, vdxfx6_lookup_res *r) {
    return code_res(xdrs, &r->lr_status, &r->lr_err, [r](XDR *x) -> bool_t {
        if (x->x_op == XDR_FREE) {
            opt_last(x, &r->lr_last);
            return xdr_idxrec6a(x, &r->lr_recs);
        }
        return static_cast<bool_t>(opt_last(x, &r->lr_last) && xdr_idxrec6a(x, &r->lr_recs));
    });
}

bool_t xdr_vdxfx5_stat(XDR *xdrs, vdxfx5_stat *st) {
    return code_low32(xdrs, &st->st_w1) && code_low32(xdrs, &st->st_w2) &&
           code_low32(xdrs, &st->st_w3);
}

bool_t xdr_vdxfx_info_res(XDR *xdrs, vdxfx_info_res *r) {
    return code_res(xdrs, &r->ir_status, &r->ir_err,
                    [r](XDR *x) { return xdr_vdxfx5_stat(x, &r->ir_stat); });
}

bool_t xdr_vdxfx6_info_res(XDR *xdrs, vdxfx6_info_res *r) {
    return code_res(xdrs, &r->ir_status, &r->ir_err,
                    [r](XDR *x) { return xdr_vdxfx_stat(x, &r->ir_stat); });
}

bool_t xdr_vdxfx_sinfo(XDR *xdrs, vdxfx_sinfo *s) {
    if (xdrs->x_op == XDR_FREE) {
        xdr_vdxname(xdrs, &s->si_s1);
        xdr_vdxname(xdrs, &s->si_s2);
        xdr_vdxname(xdrs, &s->si_s3);
        return xdr_vdxname(xdrs, &s->si_s4);
    }
    return xdr_vdxname(xdrs, &s->si_s1) && xdr_vdxname(xdrs, &s->si_s2) &&
           code_u32(xdrs, &s->si_word) && xdr_vdxfx_stype(xdrs, &s->si_stype) &&
           xdr_vdxname(xdrs, &s->si_s3) && xdr_vdxname(xdrs, &s->si_s4);
}

bool_t xdr_vdxfx_sessions(XDR *xdrs, vdxfx_sessions *s) {
    return __zent_xdr_array(xdrs, reinterpret_cast<char **>(&s->vdxfx_sessions_val),
                            &s->vdxfx_sessions_len, XDR_NOBOUND, sizeof(vdxfx_sinfo),
                            as_proc(xdr_vdxfx_sinfo));
}

bool_t xdr_vdxfx_sessions_res(XDR *xdrs, vdxfx_sessions_res *r) {
    return code_res(xdrs, &r->ss_status, &r->ss_err,
                    [r](XDR *x) { return xdr_vdxfx_sessions(x, &r->ss_sessions); });
}

} // extern "C"
