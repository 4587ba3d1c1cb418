// XDR routines of the media manager protocol.
#include "client/mm_xdr.h"

#include "resdb/rap.h"
#include "rpc/xdr_codec.h"

using namespace vdx::rpc::codec;

namespace {

// A reply: the status, then ok's fields with MM_OK or the error record with
// MM_ERROR and MM_BUSY; no other status has an arm.
template <class R, class Ok> bool_t mm_status_reply(XDR *x, R *r, Ok ok) {
    auto err = [r](XDR *y) {
        bool known = r->status == MM_ERROR || r->status == MM_BUSY || y->x_op == XDR_FREE;
        return known && xdr_errinfo(y, &r->err);
    };
    return status_reply(x, &r->status, MM_OK, ok, err);
}

} // namespace

VDX_BEGIN_DECLS

bool_t xdr_mmstatus(XDR *xdrs, mmstatus *s) {
    return word(*s).code(xdrs);
}

bool_t xdr_sstart_reply(XDR *xdrs, sstart_reply *r) {
    return mm_status_reply(xdrs, r,
                           [r](XDR *x) { return fields(x, word(r->ssid), word(r->savetime)); });
}

bool_t xdr_mm_reply(XDR *xdrs, mm_reply *r) {
    return mm_status_reply(xdrs, r, no_arm);
}

bool_t xdr_chunk_t(XDR *xdrs, chunk_t *c) {
    return fields(xdrs, bytes(c->chunk_t_val, c->chunk_t_len));
}

// Encoding only (two buffers make one counted string): the two runs back to back as one counted
// byte string. The save stream's buffers are whole words, so the total needs no padding; other
// totals are padded as a chunk_t would be.
bool_t xdr_chunk2_t(XDR *xdrs, chunk2_t *c) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op != XDR_ENCODE)
        return FALSE;
    if (c->len1 > ~0u - c->len2)
        return FALSE;
    u_int total = c->len1 + c->len2;
    if (!fields(xdrs, word(c->ssid), word(total)))
        return FALSE;
    if (c->len1 != 0 && !XDR_PUTBYTES(xdrs, const_cast<char *>(c->buf1), c->len1))
        return FALSE;
    if (c->len2 != 0 && !XDR_PUTBYTES(xdrs, const_cast<char *>(c->buf2), c->len2))
        return FALSE;
    u_int pad = (4 - total % 4) % 4;
    static char zeros[4];
    return pad == 0 || XDR_PUTBYTES(xdrs, zeros, pad);
}

bool_t xdr_ichunk_t(XDR *xdrs, ichunk_t *c) {
    return fields(xdrs, word(c->files), word(c->rec), word(c->off), word(c->len));
}

bool_t xdr_ichunk_setup_results(XDR *xdrs, ichunk_setup_results *r) {
    return fields(xdrs, str(r->name, VDXNAME_MAX), word(r->size), word(r->hdr_off), word(r->maparg),
                  word(r->kept));
}

bool_t xdr_ichunks_t(XDR *xdrs, ichunks_t *c) {
    return fields(xdrs, array(c->ichunks_t_val, c->ichunks_t_len, xdr_ichunk_t));
}

// The arm follows the type; a type without an arm fails to decode.
bool_t xdr_imm_recitem(XDR *xdrs, imm_recitem *r) {
    if (!word(r->type).code(xdrs))
        return FALSE;
    switch (r->type) {
    case IREC_SETUP_RESULTS:
        return xdr_ichunk_setup_results(xdrs, &r->u.setup);
    case IREC_CHUNK:
        return xdr_ichunk_t(xdrs, &r->u.chunk);
    case IREC_INLINE:
        return xdr_chunk_t(xdrs, &r->u.data);
    case IREC_RELEASE:
        return TRUE;
    }
    return xdrs->x_op == XDR_FREE;
}

bool_t xdr_ichunk_recitem(XDR *xdrs, ichunk_recitem *r) {
    return word(r->word).code(xdrs) && xdr_imm_recitem(xdrs, &r->item);
}

bool_t xdr_MM_ICHUNK_args(XDR *xdrs, MM_ICHUNK_args *a) {
    return fields(xdrs, word(a->ssid), rec(a->chunks, xdr_ichunks_t));
}

bool_t xdr_MM_IREC_SETUP_args(XDR *xdrs, MM_IREC_SETUP_args *a) {
    return fields(xdrs, word(a->recover_id), word(a->layout));
}

bool_t xdr_handoff_info(XDR *xdrs, handoff_info *h) {
    return fields(xdrs, word(h->w1), word(h->w2), u64(h->n1), u64(h->n2));
}

bool_t xdr_mm_host_device_reply(XDR *xdrs, mm_host_device_reply *r) {
    return fields(xdrs, str(r->s1), str(r->s2), str(r->s3));
}

// Decoding hands the stream itself to the reader of the restore stream.
bool_t xdr_mmretrieve_reply(XDR *xdrs, mmretrieve_reply *r) {
    switch (xdrs->x_op) {
    case XDR_DECODE:
        r->xdrs = xdrs;
        return TRUE;
    case XDR_FREE:
        return TRUE;
    default:
        return FALSE;
    }
}

bool_t xdr_MM_SSTART_args(XDR *xdrs, MM_SSTART_args *a) {
    return fields(xdrs, opt(a->ss, xdr_ss_t), word(a->now), word(a->ssid));
}

bool_t xdr_MM_CHUNK_args(XDR *xdrs, MM_CHUNK_args *a) {
    return fields(xdrs, word(a->ssid), bytes(a->chunk.chunk_t_val, a->chunk.chunk_t_len));
}

bool_t xdr_MM_MARK_args(XDR *xdrs, MM_MARK_args *a) {
    return fields(xdrs, word(a->ssid), word(a->files));
}

bool_t xdr_MM_SEND_args(XDR *xdrs, MM_SEND_args *a) {
    return fields(xdrs, word(a->ssid), flag(a->flag), word(a->files));
}

static bool_t rstart_args(XDR *xdrs, MM_RSTART_args *a, bool_t (*list)(XDR *, rlist_t **)) {
    return fields(xdrs, opt(a->host, xdr_vdxname), opt(a->rlist, list), word(a->word));
}

bool_t xdr_MM_RSTART32_args(XDR *xdrs, MM_RSTART32_args *a) {
    return rstart_args(xdrs, a, xdr_rlist32p_t);
}

bool_t xdr_MM_RSTART64_args(XDR *xdrs, MM_RSTART64_args *a) {
    return rstart_args(xdrs, a, xdr_rlistp_t);
}

bool_t xdr_MM_CHECK_args(XDR *xdrs, MM_CHECK_args *a) {
    return fields(xdrs, str(a->s1, VDXNAME_MAX), str(a->s2, VDXNAME_MAX));
}

bool_t xdr_MM_ICHUNK_SETUP_args(XDR *xdrs, MM_ICHUNK_SETUP_args *a) {
    return fields(xdrs, word(a->ssid), word(a->layout));
}

bool_t xdr_MM_ONE_ICHUNK_args(XDR *xdrs, MM_ONE_ICHUNK_args *a) {
    return fields(xdrs, word(a->ssid), rec(a->chunk, xdr_ichunk_t));
}

VDX_END_DECLS
