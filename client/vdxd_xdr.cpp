// Wire forms of the server daemon's records.
#include "client/vdxd_xdr.h"

#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

namespace {

// The seven leading items of both session-start records.
template <class C> bool_t code_start(XDR *x, C *cs) {
    // The order of the items is the wire order, so moving one breaks the exchange with the peer.
    // One coder serves encoding, decoding and freeing, as the operation in the XDR handle says. It
    // is a template because the two start records are separate types that share these member
    // names.
    return fields(x, word(cs->cs_mode), word(cs->cs_priority), word(cs->cs_size),
                  word(cs->cs_expiry), word(cs->cs_savetime), str(cs->cs_name, VDXNAME_MAX),
                  word(cs->cs_level));
}

// Codes one element without its se_next link; codec::list follows the links in xdr_saveerrs.
bool_t saveerrs_body(XDR *x, saveerrs *n) {
    return fields(x, opt(n->se_disp, xdr_disposition), rec(n->se_rec, xdr_ssaverec));
}

// Codes one element; the sc_next link is left to codec::list, as with saveerrs_body.
bool_t ssc_body(XDR *x, ssc_info *n) {
    return fields(x, word(n->sc_ssid), word(n->sc_time), ptr(n->sc_rlist, xdr_rlist32p_t));
}

// The two restart requests share this layout, and the list coder passed in decides how the list is
// written. That coder is applied through opt, so a null rlist is a valid request, while a null
// record fails.
bool_t code_rstart(XDR *x, VDX_RSTART_args *a, bool_t (*list)(XDR *, rlist_t **)) {
    return a != nullptr && fields(x, word(a->sessid), opt(a->rlist, list), word(a->count));
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_errstring(XDR *xdrs, errstring *text) {
    return str(*text, ERRSTRING_MAX).code(xdrs);
}

bool_t xdr_vdxfx_stat(XDR *xdrs, vdxfx_stat *st) {
    return fields(xdrs, u64(st->st_w1), u64(st->st_w2), u64(st->st_w3));
}

bool_t xdr_vdxfx_times(XDR *xdrs, vdxfx_times *times) {
    return fields(xdrs, array(times->vdxfx_times_val, times->vdxfx_times_len, xdr_zt_time64_t));
}

bool_t xdr_vdx_dtype(XDR *xdrs, vdx_dtype *type) {
    return word(*type).code(xdrs);
}

bool_t xdr_vdx_qtype(XDR *xdrs, vdx_qtype *type) {
    return word(*type).code(xdrs);
}

// A union: the type word picks the arm.
bool_t xdr_vdx_key(XDR *xdrs, vdx_key *key) {
    // The type goes first because decoding needs it to choose the arm. When freeing, the type
    // already in memory chooses what to release, so it must not be changed between decoding and
    // freeing.
    if (!xdr_vdx_dtype(xdrs, &key->k_type))
        return FALSE;
    switch (key->k_type) {
    case VDX_KEY_NAME:
        return fields(xdrs, str(key->k_u.k_name, VDXNAME_MAX));
    case VDX_KEY_FILEID:
        // A file id is counted bytes, so it may contain zero bytes, unlike the name arm;
        // FILEID_MAX bounds its length.
        return fields(xdrs,
                      bytes(key->k_u.k_fid.fileid_val, key->k_u.k_fid.fileid_len, FILEID_MAX));
    case VDX_KEY_NONE:
        return TRUE;
    }
    // A type without an arm fails encoding and decoding. Freeing such a key succeeds, since no arm
    // holds anything to release; this lets a caller clean up after a failed decode.
    return xdrs->x_op == XDR_FREE;
}

// A union: the type word says whether the time follows.
bool_t xdr_vdx_qtime(XDR *xdrs, vdx_qtime *qt) {
    if (!xdr_vdx_qtype(xdrs, &qt->q_type))
        return FALSE;
    switch (qt->q_type) {
    case VDX_QTIME_NONE:
        return TRUE;
    case VDX_QTIME_TIME:
        // q_time is coded for this type alone; with VDX_QTIME_NONE, decoding leaves the member as
        // it was.
        return word(qt->q_time).code(xdrs);
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_vdxstatus(XDR *xdrs, vdxstatus *status) {
    return word(*status).code(xdrs);
}

bool_t xdr_vdxstat(XDR *xdrs, vdxstat *st) {
    // The test has to come first, since both the lambda and the status_reply call below use st.
    if (st == nullptr)
        return FALSE;
    // The error record follows an error status only (no other status has an
    // arm); freeing releases it whatever the status says.
    auto err = [st](XDR *x) {
        // The status is tested before xdr_errinfo runs, so a status that is neither OK nor an
        // error fails without touching vs_err. With VDXSTAT_OK, no_arm is used and nothing follows
        // the status word.
        return (st->vs_status == VDXSTAT_ERROR || x->x_op == XDR_FREE) &&
               xdr_errinfo(x, &st->vs_err);
    };
    return status_reply(xdrs, &st->vs_status, VDXSTAT_OK, no_arm, err);
}

bool_t xdr_ctxmode(XDR *xdrs, ctxmode *mode) {
    return word(*mode).code(xdrs);
}

bool_t xdr_ctxpriority(XDR *xdrs, ctxpriority *prio) {
    return word(*prio).code(xdrs);
}

bool_t xdr_ctxstart(XDR *xdrs, ctxstart *cs) {
    return code_start(xdrs, cs);
}

bool_t xdr_ctxstart_pools(XDR *xdrs, ctxstart_pools *cs) {
    // The common items are coded first by code_start, wrapped as a single item, and the attributes
    // follow. A change to code_start therefore alters both start requests.
    return fields(xdrs, fn([cs](XDR *x) { return code_start(x, cs); }),
                  ptr(cs->cs_attrs, xdr_attrlist_p));
}

bool_t xdr_ctxinfo(XDR *xdrs, ctxinfo *ci) {
    // The three words follow the status whatever it says, so an error reply carries them too.
    return fields(xdrs, rec(ci->ci_stat, xdr_vdxstat), word(ci->ci_sessid), word(ci->ci_size),
                  word(ci->ci_savetime));
}

bool_t xdr_ctxstatus(XDR *xdrs, ctxstatus *cs) {
    return fields(xdrs, rec(cs->cs_stat, xdr_vdxstat), word(cs->cs_size), word(cs->cs_files),
                  word(cs->cs_elapsed));
}

bool_t xdr_disposition(XDR *xdrs, disposition *d) {
    return fields(xdrs, word(d->d_code), str(d->d_name, VDXNAME_MAX));
}

bool_t xdr_verlist(XDR *xdrs, verlist *vl) {
    // The disposition is part of the entry, while the save record is optional: a null vl_rec is
    // coded as absent.
    return fields(xdrs, rec(vl->vl_disp, xdr_disposition), opt(vl->vl_rec, xdr_ssaverec));
}

bool_t xdr_versions_reply(XDR *xdrs, versions_reply *r) {
    // VERSIONS_MAX limits vr_count in both directions, so a longer list fails when it is encoded
    // as well as when it is decoded.
    return fields(xdrs, rec(r->vr_stat, xdr_vdxstat),
                  array(r->vr_list, r->vr_count, xdr_verlist, VERSIONS_MAX));
}

bool_t xdr_mverlist(XDR *xdrs, mverlist *vl) {
    return fields(xdrs, rec(vl->vl_disp, xdr_disposition), opt(vl->vl_rec, xdr_saverec2));
}

bool_t xdr_mversions_reply(XDR *xdrs, mversions_reply *r) {
    // This reply has no status record in front, unlike versions_reply; the flag is its first item.
    return fields(xdrs, flag(r->mv_more), array(r->mv_list, r->mv_count, xdr_mverlist));
}

bool_t xdr_ssreq(XDR *xdrs, ssreq *r) {
    return fields(xdrs, word(r->sq_time), word(r->sq_w1), word(r->sq_w2), word(r->sq_w3));
}

bool_t xdr_ssreqa(XDR *xdrs, ssreqa *a) {
    return fields(xdrs, array(a->ssreqa_val, a->ssreqa_len, xdr_ssreq));
}

bool_t xdr_volumes_reply(XDR *xdrs, volumes_reply *r) {
    return fields(xdrs, rec(r->vr_stat, xdr_vdxstat),
                  array(r->vr_disps, r->vr_count, xdr_disposition));
}

bool_t xdr_lookup_reply(XDR *xdrs, lookup_reply *r) {
    // The three lookup replies share this shape and differ in the form of the record: ssaverec
    // here, osaverec and saverec2 in the next two. A null lr_rec is a valid reply.
    return fields(xdrs, rec(r->lr_stat, xdr_vdxstat), opt(r->lr_rec, xdr_ssaverec));
}

bool_t xdr_olookup_reply(XDR *xdrs, olookup_reply *r) {
    return fields(xdrs, rec(r->lr_stat, xdr_vdxstat), opt(r->lr_rec, xdr_osaverec));
}

bool_t xdr_mlookup_reply(XDR *xdrs, mlookup_reply *r) {
    return fields(xdrs, rec(r->lr_stat, xdr_vdxstat), opt(r->lr_rec, xdr_saverec2));
}

bool_t xdr_saveerrs(XDR *xdrs, saveerrs *first) {
    // This codes the first element and then those reached through se_next, so it cannot express an
    // empty list. xdr_save_reply does that by holding the head through opt.
    return codec::list(xdrs, first, &saveerrs::se_next, saveerrs_body);
}

bool_t xdr_save_reply(XDR *xdrs, save_reply *r) {
    return fields(xdrs, rec(r->sr_stat, xdr_vdxstat), opt(r->sr_errs, xdr_saveerrs));
}

bool_t xdr_rstatus_reply(XDR *xdrs, rstatus_reply *r) {
    // The reply opens with a full errinfo rather than a vdxstat, so there is no status word in
    // front of the error.
    return fields(xdrs, rec(r->rs_err, xdr_errinfo), ptr(r->rs_rlist, xdr_rlistp_t));
}

bool_t xdr_ssc_info(XDR *xdrs, ssc_info *first) {
    return codec::list(xdrs, first, &ssc_info::sc_next, ssc_body);
}

bool_t xdr_rstart_reply(XDR *xdrs, rstart_reply *r) {
    // Error record, list and optional information are coded in turn; none of them depends on what
    // the error says.
    return fields(xdrs, rec(r->rr_err, xdr_errinfo), ptr(r->rr_rlist, xdr_rlistp_t),
                  opt(r->rr_info, xdr_rs_info));
}

bool_t xdr_VDX_START_args(XDR *xdrs, VDX_START_args *a) {
    // start goes through ref, not opt, because it is not optional; clntvdx_start_2 turns a null
    // one away before it gets here.
    return fields(xdrs, str(a->client, VDXNAME_MAX), ref(a->start, xdr_ctxstart));
}

bool_t xdr_VDX_START_POOLS_args(XDR *xdrs, VDX_START_POOLS_args *a) {
    return fields(xdrs, str(a->client, VDXNAME_MAX), ref(a->start, xdr_ctxstart_pools));
}

bool_t xdr_VDX_RETRIEVE_args(XDR *xdrs, VDX_RETRIEVE_args *a) {
    return fields(xdrs, word(a->sessid), ptr(a->rlist, xdr_rlist32p_t));
}

bool_t xdr_VDX_VERSIONS_args(XDR *xdrs, VDX_VERSIONS_args *a) {
    // Only the key is optional here. The order of the items matches the initialiser in
    // clntvdx_versions_2, and both must change together with the record.
    return fields(xdrs, word(a->sessid), opt(a->key, xdr_vdx_key), ref(a->qtime, xdr_vdx_qtime),
                  word(a->count));
}

bool_t xdr_VDX_LOOKUP_args(XDR *xdrs, VDX_LOOKUP_args *a) {
    return fields(xdrs, word(a->sessid), opt(a->key, xdr_vdx_key), ref(a->qtime, xdr_vdx_qtime));
}

bool_t xdr_VDX_RSTART32_args(XDR *xdrs, VDX_RSTART32_args *a) {
    // xdr_rlist32p_t fits the same parameter as xdr_rlistp_t, so both requests use one list type
    // in memory and differ on the wire.
    return code_rstart(xdrs, a, xdr_rlist32p_t);
}

bool_t xdr_VDX_RSTART64_args(XDR *xdrs, VDX_RSTART64_args *a) {
    return code_rstart(xdrs, a, xdr_rlistp_t);
}

bool_t xdr_VDX_VOLUMES_args(XDR *xdrs, VDX_VOLUMES_args *a) {
    return fields(xdrs, word(a->sessid), ref(a->reqs, xdr_ssreqa));
}

bool_t xdr_idxrec6(XDR *xdrs, idxrec6 *rec) {
    // The index record has no wire form of its own; any change to xdr_saverec changes this one as
    // well.
    return xdr_saverec(xdrs, rec);
}

VDX_END_DECLS
