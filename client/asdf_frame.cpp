// Save-stream section framing: sections onto and off an XDR stream in the
// bucketless and the bucketized form, the cut-off check before every write,
// and the read buffer with its headroom for the unwrappers.
#include "client/asdf_frame.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/isave.h"
#include "client/session.h"
#include "client/sscont.h"
#include "rpc/xdr_int.h"
#include "util/env.h"
#include "util/print.h"

namespace {

using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

// The write chunk size: read once per process from VDX_CHUNK_SIZE.
bool chunk_size_read = false;
u_int chunk_size = 0;

// Largest body length whose buffer (length + 64, rounded up to 4) still fits
// a 32-bit size; the framing's own words are 32-bit.
constexpr uint32_t max_body = UINT32_MAX - ASDF_BODY_OFFSET - 3;

inline uint64_t round4(uint64_t n) {
    return (n + 3) & ~uint64_t{3};
}

void init_chunk_size() {
    if (chunk_size_read)
        return;
    chunk_size_read = true;
    if (auto v = vdx::util::getenv_utf8("VDX_CHUNK_SIZE")) {
        chunk_size = (u_int)std::atoi(v->c_str());
        if (chunk_size != 0 && (Vflag > 1 || Debug > 0))
            dprintf(0, "write chunk size %u\n", chunk_size);
    } else if (is_immediate_save()) {
        chunk_size = 0;
    }
}

// One run through the stream's put operation, cut at the chunk size.
bool put_run(XDR *xdrs, const char *p, u_int n) {
    if (chunk_size != 0) {
        while (n > chunk_size) {
            if (!XDR_PUTBYTES(xdrs, p, chunk_size))
                return false;
            p += chunk_size;
            n -= chunk_size;
        }
    }
    return n == 0 || XDR_PUTBYTES(xdrs, p, n);
}

// A byte run of len bytes at buf with its zero padding; with body, the first
// head bytes are at buf and the remaining len - head bytes held apart.
bool asdf_write_bytes(XDR *xdrs, char *buf, u_int len, const char *body, u_int head) {
    init_chunk_size();
    if (len == 0)
        return true;
    if (body == nullptr) {
        u_int padded = (u_int)round4(len);
        std::memset(buf + len, 0, padded - len);
        return put_run(xdrs, buf, padded);
    }
    if (!put_run(xdrs, buf, head))
        return false;
    u_int blen = len - head;
    u_int whole = blen & ~3u;
    if (!put_run(xdrs, body, whole))
        return false;
    if (u_int rest = blen - whole; rest != 0) {
        // The head is whole words, so the body's tail is completed to one.
        char word[4] = {0, 0, 0, 0};
        std::memcpy(word, body + whole, rest);
        return put_run(xdrs, word, 4);
    }
    return true;
}

bool get_u32(XDR *xdrs, uint32_t *w) {
    return __zent_xdr_u_int(xdrs, w) != 0;
}

// n bytes into dst, then the stream's zero padding dropped. The padding never
// lands in the buffer, so a piece of odd length in the middle of a section
// cannot push the next one past the body.
bool get_padded(XDR *xdrs, char *dst, u_int n) {
    if (n != 0 && !XDR_GETBYTES(xdrs, dst, n))
        return false;
    if (u_int pad = (u_int)(round4(n) - n); pad != 0) {
        char scratch[4];
        return XDR_GETBYTES(xdrs, scratch, pad) != 0;
    }
    return true;
}

// The body of a bucketized section: remaining bytes, the first piece's body
// part already announced. A piece longer than what remains of the body is a
// broken stream, not something to read past the buffer for.
bool asdf_read_pieces(XDR *xdrs, uint32_t remaining, uint32_t n, char *pos) {
    for (;;) {
        if (n > remaining) {
            dprintf(1, "section piece of %u bytes exceeds the %u bytes left\n", n, remaining);
            return false;
        }
        if (!get_padded(xdrs, pos, n))
            return false;
        remaining -= n;
        pos += n;
        if (remaining == 0)
            return true;
        uint32_t flag;
        if (!get_u32(xdrs, &flag) || !get_u32(xdrs, &n))
            return false;
    }
}

} // namespace

VDX_BEGIN_DECLS

uint32_t Vdx_read_size = 65536;
uint32_t Vdx_read_align = 8192;
uint32_t Try_inline = 1;

bool_t xdr_asdf_hdr(XDR *xdrs, asdf_hdr *hdr) {
    if (xdrs->x_op == XDR_DECODE) {
        if (int32_t *p = XDR_INLINE(xdrs, 2 * BYTES_PER_XDR_UNIT)) {
            hdr->type = IXDR_GET_U_INT32(p);
            hdr->length = IXDR_GET_U_INT32(p);
            return TRUE;
        }
    }
    return __zent_xdr_u_int(xdrs, &hdr->type) && __zent_xdr_u_int(xdrs, &hdr->length);
}

int check_ss_cutoff(XDR *xdrs) {
    vdx_t *vt = vdx_get_t();
    vdx_sc *sc = &vt->vt_sc;
    if (sc->sc_media_failed)
        return 0;
    if (!vt->vt_direct)
        return 1;
    if (sc->sc_written < sc->sc_cutoff)
        return 1;
    char text[VDX_SSCONT_TEXT];
    text[0] = '\0';
    if (!sscont(xdrs, 1, text)) {
        dprintf(0, "continued save failed: %s\n", text);
        return 0;
    }
    return 1;
}

int asdf_write_section(XDR *xdrs, u_int allowance, asdf_hdr *hdr, void *body) {
    if (body != nullptr && body != ASDF_BODY_IMMEDIATE && allowance == 0)
        return asdf_write_section_split(xdrs, hdr, ASDF_HDR_SIZE, static_cast<const char *>(body));
    uint32_t len = hdr->length;
    // Header, body and padding must stay countable in 32 bits.
    if (len > max_body)
        return 0;
    hdr->type = htonl(hdr->type);
    hdr->length = htonl(len);
    char *sec = reinterpret_cast<char *>(hdr);
    u_int total = len + ASDF_HDR_SIZE;

    if (body == ASDF_BODY_IMMEDIATE) {
        u_int n = (u_int)round4(total);
        if (!set_immediate_buf(sec, n)) {
            dprintf(0, "failed immediate send of %u bytes\n", n);
            return 0;
        }
        return check_ss_cutoff(xdrs);
    }
    if (!check_ss_cutoff(xdrs))
        return 0;
    if (allowance == 0)
        return asdf_write_bytes(xdrs, sec, total, nullptr, 0) ? 1 : 0;
    if (body != nullptr) {
        dprintf(0, "internal incompatability format error\n");
        return 0;
    }
    // Pieces: the first carries the allowance and 8192 bytes more, every
    // later one 8192; the prefix of each goes into the 8 bytes before it.
    uint64_t remaining = total;
    uint64_t limit = (uint64_t)allowance + ASDF_PIECE_SIZE;
    char *p = sec;
    while (remaining > 0) {
        u_int n = (u_int)(remaining < limit ? remaining : limit);
        remaining -= n;
        store_be32(p - 8, 1);
        store_be32(p - 4, n);
        if (!asdf_write_bytes(xdrs, p - 8, n + 8, nullptr, 0))
            return 0;
        p += round4(n);
        limit = ASDF_PIECE_SIZE;
    }
    return 1;
}

void do_alignment(char **rawp, char **alignedp) {
    if (rawp == alignedp)
        return;
    if (*rawp == nullptr || Vdx_read_align == 0) {
        *alignedp = *rawp;
        return;
    }
    uintptr_t raw = reinterpret_cast<uintptr_t>(*rawp);
    uintptr_t mark = raw + Vdx_read_align + ASDF_HEADROOM;
    mark -= mark % Vdx_read_align;
    *alignedp = *rawp + (mark - ASDF_HEADROOM - raw);
}

int alloc_buffer(u_int size, char **rawp, char **alignedp, u_int *sizep) {
    uint64_t s4 = round4(size);
    if (*rawp != nullptr && *sizep >= s4)
        return 1;
    std::free(*rawp);
    *rawp = nullptr;
    void *mem = nullptr;
    if (s4 <= UINT32_MAX)
        mem = std::calloc(s4 + Vdx_read_align, 1);
    if (mem == nullptr) {
        *alignedp = nullptr;
        *sizep = 0;
        errno = ENOMEM;
        ztperror(getMyname());
        return 0;
    }
    *rawp = static_cast<char *>(mem);
    do_alignment(rawp, alignedp);
    *sizep = (u_int)s4;
    return 1;
}

int asdf_read_section_header(XDR *xdrs, int bucketless, u_int *firstp, asdf_hdr **hdrp, char **rawp,
                             char **alignedp, u_int *sizep) {
    *firstp = 0;
    asdf_hdr h{0, 0};
    if (!bucketless) {
        uint32_t flag;
        if (!get_u32(xdrs, &flag))
            return 0;
        if (flag != 0) {
            uint32_t first;
            if (!get_u32(xdrs, &first) || !xdr_asdf_hdr(xdrs, &h))
                return 0;
            // The first piece holds the 8 header bytes and at most the body.
            if (first < ASDF_HDR_SIZE || first - ASDF_HDR_SIZE > h.length) {
                dprintf(1, "bad first section piece of %u bytes for a body of %u\n", first,
                        h.length);
                return 0;
            }
            *firstp = first;
        }
    } else if (!xdr_asdf_hdr(xdrs, &h)) {
        return 0;
    }
    // A body cannot be longer than what the stream still holds, nor than a
    // 32-bit buffer size can carry.
    if (h.length > max_body || h.length > vdx::rpc::xdr::avail(xdrs)) {
        dprintf(1, "section length %u exceeds the stream\n", h.length);
        return 0;
    }
    u_int need = h.length + ASDF_BODY_OFFSET;
    if (*rawp != nullptr && need <= *sizep) {
        do_alignment(rawp, alignedp);
    } else {
        uint64_t least = (uint64_t)Vdx_read_size + ASDF_HEADROOM;
        u_int want = need;
        if (least > want)
            want = least > max_body ? max_body : (u_int)least;
        if (!alloc_buffer(want, rawp, alignedp, sizep))
            return 0;
    }
    auto *hp = reinterpret_cast<asdf_hdr *>(*alignedp + ASDF_HEADROOM);
    *hp = h;
    *hdrp = hp;
    return 1;
}

int asdf_read_section_body(XDR *xdrs, int bucketless, u_int first, int inline_ok, asdf_hdr **hdrp,
                           char **alignedp) {
    uint32_t len = (*hdrp)->length;
    if (len == 0)
        return 1;
    char *body = *alignedp + ASDF_BODY_OFFSET;
    if (!bucketless) {
        if (first < ASDF_HDR_SIZE || !asdf_read_pieces(xdrs, len, first - ASDF_HDR_SIZE, body))
            return 0;
        *alignedp = body;
        return 1;
    }
    uint64_t padded = round4(len);
    if (inline_ok && Try_inline && padded <= INT_MAX) {
        if (int32_t *p = XDR_INLINE(xdrs, (int)padded)) {
            *alignedp = reinterpret_cast<char *>(p);
            return 1;
        }
    }
    if (!XDR_GETBYTES(xdrs, body, (u_int)padded))
        return 0;
    *alignedp = body;
    return 1;
}

int asdf_read_section(XDR *xdrs, int bucketless, int inline_ok, asdf_hdr **hdrp, char **rawp,
                      char **alignedp, u_int *sizep) {
    u_int first = 0;
    if (!asdf_read_section_header(xdrs, bucketless, &first, hdrp, rawp, alignedp, sizep))
        return 0;
    return asdf_read_section_body(xdrs, bucketless, first, inline_ok, hdrp, alignedp);
}

VDX_END_DECLS

int asdf_write_section_split(XDR *xdrs, asdf_hdr *hdr, u_int head, const char *body) {
    uint32_t len = hdr->length;
    u_int total = len + ASDF_HDR_SIZE;
    if (len > max_body || head < ASDF_HDR_SIZE || head > total || head % 4 != 0)
        return 0;
    hdr->type = htonl(hdr->type);
    hdr->length = htonl(len);
    if (!check_ss_cutoff(xdrs))
        return 0;
    return asdf_write_bytes(xdrs, reinterpret_cast<char *>(hdr), total, body, head) ? 1 : 0;
}

void asdf_frame_reset_chunk_size(void) {
    chunk_size_read = false;
    chunk_size = 0;
}
