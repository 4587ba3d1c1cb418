// Wire forms of the client file index's records.
#include "client/index_xdr.h"

#include "resdb/rap.h"
#include "rpc/xdr_codec.h"

using namespace vdx::rpc::codec;

namespace {

// A reply: the status picks the arm (ok's fields or the error record; no
// other status has one); freeing releases both arms.
template <class Ok> bool_t code_res(XDR *x, vdxstatus *st, errinfo *err, Ok ok) {
    // For a status other than error this arm answers FALSE, unless the stream is freeing. Then
    // xdr_errinfo runs whatever the status says, so both arms of a record must be initialised
    // before it is freed.
    auto err_arm = [st, err](XDR *y) {
        return (*st == VDXSTAT_ERROR || y->x_op == XDR_FREE) && xdr_errinfo(y, err);
    };
    return status_reply(x, st, VDXSTAT_OK, ok, err_arm);
}

bool_t code_low32_time(XDR *x, zt_time64_t *v) {
    // The time is 64 bits wide in memory and travels as 32. It has a function of its own so that
    // xdr_vdxfx5_times can hand it to array as the element routine.
    return low32(*v).code(x);
}

// The last key seen, as the optional fields carry it.
bool_t last_key(XDR *x, vdxfx_last *k) {
    // The typed pointer lets opaque take the length, 32 bytes, from the array type, and gives opt
    // the kind of element routine it expects.
    return opaque(*k).code(x);
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_vdxfx_handle(XDR *xdrs, vdxfx_handle *h) {
    return fields(xdrs, bytes(h->vdxfx_handle_val, h->vdxfx_handle_len));
}

bool_t xdr_vdxfx_stype(XDR *xdrs, vdxfx_stype *t) {
    return word(*t).code(xdrs);
}

bool_t xdr_vdxfx_endop(XDR *xdrs, vdxfx_endop *op) {
    return word(*op).code(xdrs);
}

bool_t xdr_vdxfxmanage_action(XDR *xdrs, vdxfxmanage_action *a) {
    return word(*a).code(xdrs);
}

bool_t xdr_vdxfx_last(XDR *xdrs, char *last) {
    // The parameter is a bare pointer, so the length has to be given: the buffer must hold
    // VDXFX_LAST_SIZE bytes.
    return opaque(last, VDXFX_LAST_SIZE).code(xdrs);
}

bool_t xdr_vdxfx_time_match(XDR *xdrs, vdxfx_time_match *m) {
    return word(*m).code(xdrs);
}

// The match says whether the time follows.
bool_t xdr_vdxfx_qtime(XDR *xdrs, vdxfx_qtime *qt) {
    // The match goes first because the next test reads it: when decoding, this call is what fills
    // it. With VDXFX_TM_NONE qt_time is left untouched.
    if (!xdr_vdxfx_time_match(xdrs, &qt->qt_match))
        return FALSE;
    if (qt->qt_match == VDXFX_TM_NONE)
        return TRUE;
    return word(qt->qt_time).code(xdrs);
}

bool_t xdr_vdxfx_query(XDR *xdrs, vdxfx_query *q) {
    // The order of the arguments is the order on the wire. A null q_fid is sent as an absent
    // optional field.
    return fields(xdrs, str(q->q_name, VDXNAME_MAX), opt(q->q_fid, xdr_fileid),
                  rec(q->q_time, xdr_vdxfx_qtime));
}

bool_t xdr_vdxfx6_timerange(XDR *xdrs, vdxfx6_timerange *tr) {
    return fields(xdrs, u64(tr->tr_from), u64(tr->tr_to));
}

// A union: the match picks the arm.
bool_t xdr_vdxfx6_qtime(XDR *xdrs, vdxfx6_qtime *qt) {
    if (!xdr_vdxfx_time_match(xdrs, &qt->qt_match))
        return FALSE;
    switch (qt->qt_match) {
    case VDXFX_TM_NONE:
        return TRUE;
    case VDXFX_TM_RANGE:
        return fields(xdrs, u64(qt->qt_u.qt_range.tr_from), u64(qt->qt_u.qt_range.tr_to));
    // Takes VDXFX_TM_SETQUERY and other values not named above: one 64-bit time. So match 0 is
    // followed by nothing, 7 by one time and 8 by two.
    default:
        return u64(qt->qt_u.qt_time).code(xdrs);
    }
}

bool_t xdr_vdxfx6_query(XDR *xdrs, vdxfx6_query *q) {
    // Unlike in the version 5 query, the name space travels here, between the file id and the
    // time.
    return fields(xdrs, str(q->q_name, VDXNAME_MAX), opt(q->q_fid, xdr_fileid), word(q->q_ns),
                  rec(q->q_time, xdr_vdxfx6_qtime));
}

bool_t xdr_v5idxrec(XDR *xdrs, v5idxrec *rec) {
    return xdr_saverec2(xdrs, rec);
}

bool_t xdr_saverecp(XDR *xdrs, saverecp *p) {
    // A null pointer is a valid element, carried as an absent record.
    return opt(*p, xdr_v5idxrec).code(xdrs);
}

bool_t xdr_sreca(XDR *xdrs, sreca *a) {
    // The elements are pointers, so freeing has to go through xdr_saverecp to reach the records as
    // well as the array.
    return fields(xdrs, array(a->sreca_val, a->sreca_len, xdr_saverecp));
}

bool_t xdr_idxrec6p(XDR *xdrs, idxrec6p *p) {
    return opt(*p, xdr_idxrec6).code(xdrs);
}

bool_t xdr_idxrec6a(XDR *xdrs, idxrec6a *a) {
    return fields(xdrs, array(a->idxrec6a_val, a->idxrec6a_len, xdr_idxrec6p));
}

bool_t xdr_vdxfx_start_res(XDR *xdrs, vdxfx_start_res *r) {
    return code_res(xdrs, &r->sr_status, &r->sr_err,
                    [r](XDR *x) { return xdr_vdxfx_handle(x, &r->sr_handle); });
}

bool_t xdr_VDXFX_START_args(XDR *xdrs, VDXFX_START_args *a) {
    return fields(xdrs, str(a->client, VDXNAME_MAX), word(a->ns), word(a->stype));
}

bool_t xdr_VDXFX_START_6_args(XDR *xdrs, VDXFX_START_6_args *a) {
    // Both versions share one struct through a typedef, so a change to the version 5 layout
    // changes this one too.
    return xdr_VDXFX_START_args(xdrs, a);
}

bool_t xdr_VDXFX_END_args(XDR *xdrs, VDXFX_END_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), word(a->op));
}

bool_t xdr_VDXFX_END_6_args(XDR *xdrs, VDXFX_END_6_args *a) {
    return xdr_VDXFX_END_args(xdrs, a);
}

bool_t xdr_VDXFX_STORE_args(XDR *xdrs, VDXFX_STORE_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), rec(a->rec, xdr_v5idxrec), flag(a->wait));
}

bool_t xdr_VDXFX_STORE_6_args(XDR *xdrs, VDXFX_STORE_6_args *a) {
    // Here wait comes before the record and the record is optional; version 5 sends the record
    // first and by value.
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), flag(a->wait), opt(a->rec, xdr_idxrec6));
}

bool_t xdr_VDXFX_DELETE_args(XDR *xdrs, VDXFX_DELETE_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), rec(a->query, xdr_vdxfx_query),
                  flag(a->wait));
}

bool_t xdr_vdxfx5_times(XDR *xdrs, vdxfx5_times *t) {
    // Three times take 24 bytes in memory and, with the count in front, 16 on the wire.
    return fields(xdrs, array(t->vdxfx5_times_val, t->vdxfx5_times_len, code_low32_time));
}

bool_t xdr_VDXFX_DELETE_SS_args(XDR *xdrs, VDXFX_DELETE_SS_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), rec(a->times, xdr_vdxfx5_times),
                  flag(a->wait));
}

bool_t xdr_VDXFX_DELETE_SS_6_args(XDR *xdrs, VDXFX_DELETE_SS_6_args *a) {
    // There is no wait flag, and the times go through xdr_vdxfx_times instead of version 5's
    // 32-bit form.
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), rec(a->times, xdr_vdxfx_times));
}

bool_t xdr_VDXFX_UPDATE_args(XDR *xdrs, VDXFX_UPDATE_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), rec(a->query, xdr_vdxfx_query),
                  rec(a->rec, xdr_v5idxrec));
}

bool_t xdr_VDXFX_LOOKUP_args(XDR *xdrs, VDXFX_LOOKUP_args *a) {
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), opt(a->last, last_key),
                  rec(a->query, xdr_vdxfx_query), word(a->count));
}

bool_t xdr_VDXFX_LOOKUP_6_args(XDR *xdrs, VDXFX_LOOKUP_6_args *a) {
    // Differs from the version 5 arguments in the query alone, which takes its version 6 form.
    return fields(xdrs, rec(a->handle, xdr_vdxfx_handle), opt(a->last, last_key),
                  rec(a->query, xdr_vdxfx6_query), word(a->count));
}

bool_t xdr_VDXFX_MANAGE_args(XDR *xdrs, VDXFX_MANAGE_args *a) {
    return fields(xdrs, str(a->name, VDXNAME_MAX), word(a->action), flag(a->b1), word(a->word),
                  flag(a->b2));
}

bool_t xdr_VDXFX_MANAGE_6_args(XDR *xdrs, VDXFX_MANAGE_6_args *a) {
    // Of the version 5 arguments, the name and the action remain.
    return fields(xdrs, str(a->name, VDXNAME_MAX), word(a->action));
}

bool_t xdr_VDXFX_INFO_args(XDR *xdrs, VDXFX_INFO_args *a) {
    return fields(xdrs, str(a->name, VDXNAME_MAX), word(a->word), rec(a->query, xdr_vdxfx_query));
}

bool_t xdr_VDXFX_INFO_6_args(XDR *xdrs, VDXFX_INFO_6_args *a) {
    return fields(xdrs, str(a->name, VDXNAME_MAX), rec(a->query, xdr_vdxfx6_query));
}

bool_t xdr_vdxfx_lookup_res(XDR *xdrs, vdxfx_lookup_res *r) {
    return code_res(xdrs, &r->lr_status, &r->lr_err, [r](XDR *x) {
        // The optional position precedes the records. When freeing, both are released even if the
        // status was an error.
        return fields(x, opt(r->lr_last, last_key), rec(r->lr_recs, xdr_sreca));
    });
}

bool_t xdr_vdxfx6_lookup_res(XDR *xdrs, vdxfx6_lookup_res *r) {
    return code_res(xdrs, &r->lr_status, &r->lr_err, [r](XDR *x) {
        return fields(x, opt(r->lr_last, last_key), rec(r->lr_recs, xdr_idxrec6a));
    });
}

bool_t xdr_vdxfx5_stat(XDR *xdrs, vdxfx5_stat *st) {
    // The counters are 64 bits wide in memory and 32 on the wire, so a value above 4294967295
    // cannot travel whole.
    return fields(xdrs, low32(st->st_w1), low32(st->st_w2), low32(st->st_w3));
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
    // The second pair of names comes after the two words, in the same order as the struct's
    // fields.
    return fields(xdrs, str(s->si_s1, VDXNAME_MAX), str(s->si_s2, VDXNAME_MAX), word(s->si_word),
                  word(s->si_stype), str(s->si_s3, VDXNAME_MAX), str(s->si_s4, VDXNAME_MAX));
}

bool_t xdr_vdxfx_sessions(XDR *xdrs, vdxfx_sessions *s) {
    return fields(xdrs, array(s->vdxfx_sessions_val, s->vdxfx_sessions_len, xdr_vdxfx_sinfo));
}

bool_t xdr_vdxfx_sessions_res(XDR *xdrs, vdxfx_sessions_res *r) {
    return code_res(xdrs, &r->ss_status, &r->ss_err,
                    [r](XDR *x) { return xdr_vdxfx_sessions(x, &r->ss_sessions); });
}

VDX_END_DECLS
