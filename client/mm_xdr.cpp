// XDR routines of the media manager protocol.
#include "client/mm_xdr.h"

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"

using resdb::as_proc;

namespace {

bool_t u32(XDR *xdrs, u_int *v) {
    return __zent_xdr_u_int(xdrs, v);
}

bool_t ssid(XDR *xdrs, ssid_t *v) {
    return __zent_xdr_nulong_t(xdrs, v);
}

// The status of the replies: only the three known values have an arm.
bool_t status_arm(XDR *xdrs, mmstatus *s) {
    if (!xdr_mmstatus(xdrs, s))
        return FALSE;
    return *s == MM_OK || *s == MM_ERROR || *s == MM_BUSY;
}

} // namespace

extern "C" {

bool_t xdr_mmstatus(XDR *xdrs, mmstatus *s) {
    enum_t v = static_cast<enum_t>(*s);
    if (!__zent_xdr_enum(xdrs, &v))
        return FALSE;
    *s = static_cast<mmstatus>(v);
    return TRUE;
}

bool_t xdr_sstart_reply(XDR *xdrs, sstart_reply *r) {
    if (!status_arm(xdrs, &r->status))
        return FALSE;
    if (r->status == MM_OK)
        return ssid(xdrs, &r->ssid) && __zent_xdr_nulong_t(xdrs, &r->savetime);
    return xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_mm_reply(XDR *xdrs, mm_reply *r) {
    if (!status_arm(xdrs, &r->status))
        return FALSE;
    if (r->status == MM_OK)
        return TRUE;
    return xdr_errinfo(xdrs, &r->err);
}

bool_t xdr_chunk_t(XDR *xdrs, chunk_t *c) {
    return __zent_xdr_bytes(xdrs, &c->chunk_t_val, &c->chunk_t_len, ~0u);
}

// Encoding only: the two runs back to back as one counted byte string. The
// save stream's buffers are whole words, so the total needs no padding;
// other totals are padded as a chunk_t would be.
bool_t xdr_chunk2_t(XDR *xdrs, chunk2_t *c) {
    if (xdrs->x_op == XDR_FREE)
        return TRUE;
    if (xdrs->x_op != XDR_ENCODE)
        return FALSE;
    if (c->len1 > ~0u - c->len2)
        return FALSE;
    u_int total = c->len1 + c->len2;
    if (!ssid(xdrs, &c->ssid) || !u32(xdrs, &total))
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
    return u32(xdrs, &c->files) && u32(xdrs, &c->rec) && u32(xdrs, &c->off) && u32(xdrs, &c->len);
}

bool_t xdr_ichunk_setup_results(XDR *xdrs, ichunk_setup_results *r) {
    return xdr_vdxname(xdrs, &r->name) && u32(xdrs, &r->size) && u32(xdrs, &r->hdr_off) &&
           u32(xdrs, &r->maparg) && u32(xdrs, &r->kept);
}

bool_t xdr_handoff_info(XDR *xdrs, handoff_info *h) {
    return u32(xdrs, &h->w1) && u32(xdrs, &h->w2) && xdr_zt_uint64_t(xdrs, &h->n1) &&
           xdr_zt_uint64_t(xdrs, &h->n2);
}

bool_t xdr_mm_host_device_reply(XDR *xdrs, mm_host_device_reply *r) {
    return __zent_xdr_string(xdrs, &r->s1, ~0u) && __zent_xdr_string(xdrs, &r->s2, ~0u) &&
           __zent_xdr_string(xdrs, &r->s3, ~0u);
}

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
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(&a->ss), sizeof(ss_t),
                              as_proc(xdr_ss_t)) &&
           __zent_xdr_nulong_t(xdrs, &a->now) && ssid(xdrs, &a->ssid);
}

bool_t xdr_MM_CHUNK_args(XDR *xdrs, MM_CHUNK_args *a) {
    return ssid(xdrs, &a->ssid) && xdr_chunk_t(xdrs, &a->chunk);
}

bool_t xdr_MM_MARK_args(XDR *xdrs, MM_MARK_args *a) {
    return ssid(xdrs, &a->ssid) && u32(xdrs, &a->files);
}

bool_t xdr_MM_SEND_args(XDR *xdrs, MM_SEND_args *a) {
    return ssid(xdrs, &a->ssid) && __zent_xdr_bool(xdrs, &a->flag) && u32(xdrs, &a->files);
}

static bool_t rstart_args(XDR *xdrs, MM_RSTART_args *a, bool_t (*list)(XDR *, rlist_t **)) {
    return __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(&a->host), sizeof(vdxname),
                              as_proc(xdr_vdxname)) &&
           __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(&a->rlist), sizeof(rlist_t *),
                              as_proc(list)) &&
           u32(xdrs, &a->word);
}

bool_t xdr_MM_RSTART32_args(XDR *xdrs, MM_RSTART32_args *a) {
    return rstart_args(xdrs, a, xdr_rlist32p_t);
}

bool_t xdr_MM_RSTART64_args(XDR *xdrs, MM_RSTART64_args *a) {
    return rstart_args(xdrs, a, xdr_rlistp_t);
}

bool_t xdr_MM_CHECK_args(XDR *xdrs, MM_CHECK_args *a) {
    return xdr_vdxname(xdrs, &a->s1) && xdr_vdxname(xdrs, &a->s2);
}

bool_t xdr_MM_ICHUNK_SETUP_args(XDR *xdrs, MM_ICHUNK_SETUP_args *a) {
    return ssid(xdrs, &a->ssid) && u32(xdrs, &a->layout);
}

bool_t xdr_MM_ONE_ICHUNK_args(XDR *xdrs, MM_ONE_ICHUNK_args *a) {
    return ssid(xdrs, &a->ssid) && xdr_ichunk_t(xdrs, &a->chunk);
}

} // extern "C"
