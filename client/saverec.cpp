// Save-file headers and the three forms of save record.
#include "client/saverec.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/saverec_int.h"
#include "client/session.h"
#include "rpc/xdr_codec.h"
#include "util/print.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

namespace vdx::client::sr {

// The body fields, wherever they live.
bool_t code_body(XDR *x, vdxname *name, fileid *fid, asmrec **ar, uint32_t *catype,
                 clientattr *ca) {
    // The order here is the wire order, and the stream's x_op decides whether the same list
    // encodes, decodes or frees, so a field added or moved changes all three at once. Every form
    // of save record ends with this body, including the wrapped one, which carries it as counted
    // bytes.
    return fields(x, str(*name, VDXNAME_MAX), bytes(fid->fileid_val, fid->fileid_len, FILEID_MAX),
                  opt(*ar, xdr_asmrec), word(*catype),
                  bytes(ca->clientattr_val, ca->clientattr_len, CLIENTATTR_MAX));
}

bool_t code_body(XDR *x, saverec *sr) {
    return code_body(x, &sr->sr_name, &sr->sr_fid, &sr->sr_ar, &sr->sr_catype, &sr->sr_cattr);
}

} // namespace vdx::client::sr

using vdx::client::sr::code_body;

VDX_BEGIN_DECLS

bool_t xdr_vdxname(XDR *xdrs, vdxname *name) {
    return str(*name, VDXNAME_MAX).code(xdrs);
}

bool_t xdr_fileid(XDR *xdrs, fileid *fid) {
    return fields(xdrs, bytes(fid->fileid_val, fid->fileid_len, FILEID_MAX));
}

bool_t xdr_clientattr(XDR *xdrs, clientattr *ca) {
    return fields(xdrs, bytes(ca->clientattr_val, ca->clientattr_len, CLIENTATTR_MAX));
}

bool_t xdr_wrapclntrec(XDR *xdrs, wrapclntrec *wr) {
    return fields(xdrs, bytes(wr->wrapclntrec_val, wr->wrapclntrec_len, WRAPCLNTREC_MAX));
}

bool_t xdr_checksum(XDR *xdrs, uint32_t *sum) {
    return word(*sum).code(xdrs);
}

bool_t xdr_obsolete_2long(XDR *xdrs, uint32_t *two) {
    return fields(xdrs, word(two[0]), word(two[1]));
}

bool_t xdr_osaverec(XDR *xdrs, osaverec *osr) {
    return code_body(xdrs, &osr->sr_name, &osr->sr_fid, &osr->sr_ar, &osr->sr_catype,
                     &osr->sr_cattr);
}

// sfhead_decode reads these fields by hand in the same order, so a change here must be made there
// too.
bool_t xdr_saverec(XDR *xdrs, saverec *sr) {
    return fields(xdrs, u64(sr->sr_id), u64(sr->sr_size), u64(sr->sr_savetime), word(sr->sr_appid),
                  fn([sr](XDR *x) { return code_body(x, sr); }));
}

bool_t xdr_saverec3(XDR *xdrs, saverec *sr) {
    return xdr_saverec(xdrs, sr);
}

bool_t xdr_saverec2(XDR *xdrs, saverec *sr) {
    return fields(xdrs, low32(sr->sr_id), low32(sr->sr_size), low32(sr->sr_savetime),
                  word(sr->sr_appid), fn([sr](XDR *x) { return code_body(x, sr); }));
}

// This form has no application id on the wire; sr_opq_to_clr fills in 1 when it unpacks the body.
bool_t xdr_ssaverec(XDR *xdrs, ssaverec *ssr) {
    return fields(xdrs, word(ssr->ssr_id), word(ssr->ssr_size), word(ssr->ssr_savetime),
                  rec(ssr->ssr_body, xdr_wrapclntrec));
}

// On success the caller owns the buffer left in ssr_body and must free it; on failure opq is
// untouched. The application id is not carried over.
bool_t sr_clr_to_opq(const saverec *clr, ssaverec *opq) {
    char *buf = static_cast<char *>(std::malloc(WRAPCLNTREC_MAX));
    if (buf == nullptr) {
        errno = ENOMEM;
        ztperror(getMyname());
        return FALSE;
    }
    // Encoding only reads the record.
    saverec body = *clr;
    XDR x;
    __zent_xdrmem_create(&x, buf, WRAPCLNTREC_MAX, XDR_ENCODE);
    bool_t ok = code_body(&x, &body);
    // The position is the number of bytes really encoded, not the buffer's capacity, and must be
    // read before the stream is destroyed.
    u_int len = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    if (!ok) {
        std::free(buf);
        return FALSE;
    }
    // The casts keep the low 32 bits: an sr_id of 0x100000005 is stored as 5.
    opq->ssr_id = (uint32_t)clr->sr_id;
    opq->ssr_size = (uint32_t)clr->sr_size;
    opq->ssr_savetime = (uint32_t)clr->sr_savetime;
    opq->ssr_body.wrapclntrec_len = len;
    opq->ssr_body.wrapclntrec_val = buf;
    return TRUE;
}

// The record is cleared without being freed, so it must not own anything on entry. The wrapped
// bytes stay the caller's.
bool_t sr_opq_to_clr(const ssaverec *opq, saverec *clr) {
    std::memset(clr, 0, sizeof *clr);
    XDR x;
    __zent_xdrmem_create(&x, opq->ssr_body.wrapclntrec_val, opq->ssr_body.wrapclntrec_len,
                         XDR_DECODE);
    bool_t ok = code_body(&x, clr);
    XDR_DESTROY(&x);
    if (!ok) {
        // Hand back an empty record rather than a half-decoded one.
        XDR f;
        f.x_op = XDR_FREE;
        code_body(&f, clr);
        std::memset(clr, 0, sizeof *clr);
        return FALSE;
    }
    clr->sr_id = opq->ssr_id;
    clr->sr_size = opq->ssr_size;
    clr->sr_savetime = opq->ssr_savetime;
    clr->sr_appid = 1;
    return TRUE;
}

static bool_t known_magic(uint32_t magic) {
    return magic == SF_MAGIC_32 || magic == SF_MAGIC_64 || magic == SF_MAGIC_WRAPPED;
}

static bool_t sfhead_encode(XDR *xdrs, sfhead *head) {
    if (!known_magic(head->sf_magic)) {
        dprintf(1, "unknown magic number 0x%lx\n", (unsigned long)head->sf_magic);
        return FALSE;
    }
    saverec *sr = &head->sf_sr;
    vdx_sc *sc = vdx_getsc();
    // With a save time set, the session's values replace the caller's. The id is the stream offset
    // where the file starts and the size is not known yet; sf_end works it out from the offset, so
    // a file started at 1000 and ended with 5000 bytes written has size 4000.
    if (sc->sc_savetime != 0) {
        sr->sr_appid = sc->sc_appid;
        sr->sr_savetime = (zt_time64_t)sc->sc_savetime;
        sr->sr_id = sc->sc_written;
        sr->sr_size = 0;
    }
    bool_t result = TRUE;
    // The hook must run after the numbers are stamped, since sf_start copies the header for use at
    // the file's end. A failing hook does not stop the encoding, but the call still returns FALSE.
    if (sc->sc_sfstart != nullptr && !sc->sc_sfstart(head))
        result = FALSE;

    // Each header is preceded by a true boolean; savefile_fini or gen_ctxstatus writes the false
    // one that ends the list.
    head->sf_more = TRUE;
    if (!__zent_xdr_bool(xdrs, &head->sf_more) || !word(head->sf_magic).code(xdrs) ||
        !word(head->sf_reserved).code(xdrs)) {
        dprintf(1, "cannot encode numbers\n");
        return FALSE;
    }
    bool_t ok;
    switch (head->sf_magic) {
    case SF_MAGIC_WRAPPED: {
        ssaverec ssr{};
        ok = sr_clr_to_opq(sr, &ssr);
        if (ok) {
            ok = xdr_ssaverec(xdrs, &ssr);
            std::free(ssr.ssr_body.wrapclntrec_val);
        }
        break;
    }
    case SF_MAGIC_32:
        ok = xdr_saverec2(xdrs, sr);
        break;
    // Only SF_MAGIC_64 can get here, as known_magic has turned away everything else.
    default:
        ok = xdr_saverec(xdrs, sr);
        break;
    }
    if (!ok) {
        dprintf(1, "xdr_sfhead encode failed\n");
        return FALSE;
    }
    return result;
}

static bool_t sfhead_decode(XDR *xdrs, sfhead *head) {
    // Null pointers let the cleanup at the end free a half-decoded record. Whatever the header
    // held before is not freed.
    std::memset(head, 0, sizeof *head);
    if (!__zent_xdr_bool(xdrs, &head->sf_more)) {
        dprintf(1, "cannot decode more\n");
        return FALSE;
    }
    // The end of the list also counts as success, with the rest of the header zero, so callers
    // must look at sf_more.
    if (!head->sf_more)
        return TRUE;
    head->sf_more = TRUE;
    if (!word(head->sf_magic).code(xdrs) || !word(head->sf_reserved).code(xdrs)) {
        dprintf(1, "cannot decode numbers\n");
        goto failed;
    }
    if (!known_magic(head->sf_magic)) {
        dprintf(1, "unknown magic number 0x%lx\n", (unsigned long)head->sf_magic);
        return FALSE;
    }
    {
        // This block closes before the label because C++ forbids a goto that enters the scope of
        // an initialised variable.
        saverec *sr = &head->sf_sr;
        if (head->sf_magic == SF_MAGIC_64) {
            if (!xdr_zt_uint64_t(xdrs, &sr->sr_id) || !xdr_zt_uint64_t(xdrs, &sr->sr_size) ||
                !xdr_zt_time64_t(xdrs, &sr->sr_savetime)) {
                dprintf(1, "cannot decode numbers\n");
                goto failed;
            }
        } else {
            if (!low32(sr->sr_id).code(xdrs)) {
                dprintf(1, "cannot decode sr_id\n");
                goto failed;
            }
            if (!low32(sr->sr_size).code(xdrs)) {
                dprintf(1, "cannot decode sr_size\n");
                goto failed;
            }
            if (!low32(sr->sr_savetime).code(xdrs)) {
                dprintf(1, "cannot decode sr_savetime\n");
                goto failed;
            }
        }
        if (head->sf_magic != SF_MAGIC_WRAPPED) {
            if (!word(sr->sr_appid).code(xdrs)) {
                dprintf(1, "cannot decode appid\n");
                goto failed;
            }
            if (!code_body(xdrs, sr))
                goto failed;
            return TRUE;
        }
        ssaverec ssr{};
        // The numbers are saved first because sr_opq_to_clr zeroes sr before filling it.
        ssr.ssr_id = (uint32_t)sr->sr_id;
        ssr.ssr_size = (uint32_t)sr->sr_size;
        ssr.ssr_savetime = (uint32_t)sr->sr_savetime;
        bool_t ok = xdr_wrapclntrec(xdrs, &ssr.ssr_body) && sr_opq_to_clr(&ssr, sr);
        // The decoded record does not use the wrapped bytes, so they go on success and failure
        // alike.
        std::free(ssr.ssr_body.wrapclntrec_val);
        if (ok)
            return TRUE;
    }
failed:
    dprintf(1, "xdr_sfhead decode failed\n");
    {
        XDR f = free_stream();
        xdr_saverec(&f, &head->sf_sr);
    }
    return FALSE;
}

// The magic number picks the record's form, and each failure is reported.
bool_t xdr_sfhead(XDR *xdrs, sfhead *head) {
    switch (xdrs->x_op) {
    case XDR_ENCODE:
        return sfhead_encode(xdrs, head);
    case XDR_DECODE:
        return sfhead_decode(xdrs, head);
    case XDR_FREE:
        // One routine frees all forms: they differ on the wire, but fill the same saverec.
        return xdr_saverec(xdrs, &head->sf_sr);
    }
    return FALSE;
}

// The source is a count byte, then that many parts, each a length byte and its text. Three parts
// "C", "a", "b" give "C:a/b". The result points at the closing null, so a caller can append there;
// dst must have room for it all.
char *dosdcl_decode(const unsigned char *src, char *dst) {
    unsigned count = *src++;
    if (count == 0) {
        std::memcpy(dst, "./", 3);
        return dst + 2;
    }
    unsigned i = 0;
    for (; i < count; i++) {
        unsigned len = *src++;
        if (len == 0)
            break;
        if (i == 1)
            *dst++ = ':';
        else if (i > 1)
            *dst++ = '/';
        std::memcpy(dst, src, len);
        dst += len;
        src += len;
    }
    // A zero length ends the path early and leaves a trailing separator: "C" then an empty part
    // gives "C:", while "C", "a" and an empty part give "C:a/". An empty first part gives "/".
    if (i < count)
        *dst++ = i == 1 ? ':' : '/';
    *dst = '\0';
    return dst;
}

VDX_END_DECLS
