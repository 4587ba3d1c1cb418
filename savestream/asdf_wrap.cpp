// Section wrappers and unwrappers: translation, compression, checksum and
// HSM stub. In-place operations write their header into the headroom in
// front of the section; compression writes into the output area the engine
// provides. Unwrappers read at most the outer payload and check every inner
// length against the outer one before they use it.
#include "rpc/xdr_int.h"
#include "savestream/asdf_wrap.h"

#include <cstring>

#include "client/asdf_frame.h"
#include "rpc/xdr.h"
#include "savestream/hsm.h"
#include "util/catalog.h"
#include "util/compress.h"
#include "util/crc.h"
#include "util/print.h"

using namespace vdx::savestream;
using vdx::rpc::xdr::load_be32;
using vdx::rpc::xdr::store_be32;

namespace {

inline char *payload_of(asdf_hdr *s) {
    return reinterpret_cast<char *>(s) + ASDF_HDR_SIZE;
}
inline asdf_hdr *hdr_at(char *p) {
    return reinterpret_cast<asdf_hdr *>(p);
}

// A section that becomes the payload of another goes into wire order.
inline void header_to_wire(asdf_hdr *s) {
    s->type = htonl(s->type);
    s->length = htonl(s->length);
}
inline void header_to_host(asdf_hdr *s) {
    s->type = ntohl(s->type);
    s->length = ntohl(s->length);
}

// The caller's bytes, when still held apart, move into the payload.
void resolve_deferred(asdf_hdr *s, void **deferred) {
    if (deferred == nullptr || *deferred == nullptr || *deferred == ASDF_BODY_IMMEDIATE)
        return;
    if (s->length != 0)
        std::memcpy(payload_of(s), *deferred, s->length);
    *deferred = nullptr;
}

// XOR of n bytes with the key word, byte i with byte i % 4 of the word read
// big-endian. Only the bytes themselves: the fill bytes of the last word are
// zeros on the stream whatever they hold in memory.
// From src into dst, which may be the same place.
void xor_key(char *dst, const char *src, uint64_t n) {
    unsigned char k[4];
    store_be32(k, xlate_key.word);
    uint64_t i = 0;
    uint32_t kw;
    std::memcpy(&kw, k, 4);
    uint64_t kk = (uint64_t)kw << 32 | kw;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, src + i, 8);
        w ^= kk;
        std::memcpy(dst + i, &w, 8);
    }
    for (; i < n; ++i)
        dst[i] = (char)(src[i] ^ k[i & 3]);
}

// The cksum value of n bytes, finished with the given length.
uint32_t cksum_of(const void *p, uint64_t n, uint64_t finish_len) {
    uint32_t st;
    init_posix_crc(&st);
    update_posix_crc(&st, p, (size_t)n);
    return final_posix_crc(&st, finish_len);
}

} // namespace

uint64_t asdf_inner_limit(typevers type, uint64_t clen) {
    if (type == ASDF_LZCOMPRESS) {
        // LZW: at least 9 bits a code, no string longer than the table.
        uint64_t codes = clen * 8 / 9;
        uint64_t longest = (codes < 65536 ? codes : 65536) + 1;
        return codes * longest;
    }
    // The block codec: 16 items of at most 18 bytes per 2-byte control word
    // and at least one byte each.
    return clen * 9 + 288;
}

VDX_BEGIN_DECLS

asdf_xlate_key xlate_key = {0x6C3F9E21u, 0x5D};

asdf_wrapper Xlate_wrapper = {"xlateasm", 1, 0, 1, 100, 8, 0, asdf_xlate_wrap, nullptr};
asdf_wrapper Compress_wrapper = {"compressasm",      0,      100, 128, 55, 8, 512,
                                 asdf_compress_wrap, nullptr};
asdf_wrapper PosixCRC_wrapper = {"posixcrcasm", 1, 0, 0, 100, 12, 0, asdf_posixcrc_wrap, nullptr};
asdf_wrapper Hsmstub = {"hsmstub", 0, 100, 560, 100, 0, 0, asdf_hsmstub_wrap, nullptr};

asdf_hdr *asdf_xlate_wrap(asdf_hdr *s, asdf_hdr *, asm_handle *, void **deferred) {
    uint32_t len = s->length;
    const char *src = payload_of(s);
    if (deferred != nullptr && *deferred != nullptr && *deferred != ASDF_BODY_IMMEDIATE) {
        src = static_cast<const char *>(*deferred);
        *deferred = nullptr;
    }
    xor_key(payload_of(s), src, len);
    header_to_wire(s);
    asdf_hdr *outer = hdr_at(reinterpret_cast<char *>(s) - ASDF_HDR_SIZE);
    outer->type = ASDF_XLATE;
    outer->length = len + ASDF_HDR_SIZE;
    return outer;
}

asdf_hdr *asdf_xlate_unwrap(asdf_hdr *s, char *payload, asdf_hdr *, asm_handle *) {
    uint32_t outer = s->length;
    if (outer < ASDF_HDR_SIZE)
        return nullptr;
    uint32_t inner = load_be32(payload + 4);
    if (inner > outer - ASDF_HDR_SIZE)
        return nullptr;
    xor_key(payload + ASDF_HDR_SIZE, payload + ASDF_HDR_SIZE, outer - ASDF_HDR_SIZE);
    asdf_hdr *in = hdr_at(payload);
    header_to_host(in);
    return in;
}

asdf_hdr *asdf_compress_wrap(asdf_hdr *s, asdf_hdr *out, asm_handle *h, void **deferred) {
    if (h->nocompress || out == nullptr)
        return s;
    uint32_t len = s->length;
    const char *src = payload_of(s);
    if (deferred != nullptr && *deferred != nullptr && *deferred != ASDF_BODY_IMMEDIATE)
        src = static_cast<const char *>(*deferred);
    uint32_t cap = out->length;
    int c = -1;
    if (len <= (uint32_t)INT32_MAX && cap <= (uint32_t)INT32_MAX)
        c = cv_compress(src, reinterpret_cast<char *>(out) + 16, (int)len, (int)cap);
    if (c < 0 || (uint32_t)c >= len) {
        if (++h->noshrink >= 3)
            h->nocompress = 1;
        return s;
    }
    out->type = ASDF_COMPRESS;
    out->length = (uint32_t)c + ASDF_HDR_SIZE;
    store_be32(payload_of(out), s->type);
    store_be32(payload_of(out) + 4, len);
    h->noshrink = 0;
    // The outer section lies in the output area: whatever the deferred
    // argument said, the framing now writes it from there.
    if (deferred != nullptr)
        *deferred = nullptr;
    return out;
}

namespace {

// Both decompressors: inner type and length from the payload, the rest
// decompressed behind the output header.
asdf_hdr *decompress(asdf_hdr *s, char *payload, asdf_hdr *out, asm_handle *h, bool lzw) {
    uint32_t outer = s->length;
    if (out == nullptr || outer < ASDF_HDR_SIZE)
        return nullptr;
    uint32_t type = load_be32(payload);
    uint32_t len = load_be32(payload + 4);
    uint32_t clen = outer - ASDF_HDR_SIZE;
    uint32_t cap = out->length;
    if (len > asdf_inner_limit(lzw ? ASDF_LZCOMPRESS : ASDF_COMPRESS, clen) || cap < len ||
        clen > (uint32_t)INT32_MAX || cap > (uint32_t)INT32_MAX)
        return nullptr;
    char *dst = payload_of(out);
    int got = lzw ? dcmprss(payload + 8, (int)clen, dst, (int)cap)
                  : cv_decompress(payload + 8, (int)clen, dst, (int)cap);
    if (got < 0 || (uint32_t)got != len) {
        printerr(ztcatgets(Catd, CAT_SET_ASM, 108, "decompress expected %lu bytes, got %d\n"),
                 (unsigned long)len, got);
        raise_status(h, ASM_STATUS_ERROR);
        return nullptr;
    }
    out->type = type;
    out->length = len;
    return out;
}

} // namespace

asdf_hdr *asdf_cvcompress_unwrap(asdf_hdr *s, char *payload, asdf_hdr *out, asm_handle *h) {
    return decompress(s, payload, out, h, false);
}

asdf_hdr *asdf_lzcompress_unwrap(asdf_hdr *s, char *payload, asdf_hdr *out, asm_handle *h) {
    return decompress(s, payload, out, h, true);
}

// The value covers exactly L bytes from the inner header and is finished
// with L, so the last 8 payload bytes are not covered. Stored save sets and
// their readers rely on this value: it stays as it is.
// Bytes still held apart are read where they are; the framing writes them
// from there behind the headers.
asdf_hdr *asdf_posixcrc_wrap(asdf_hdr *s, asdf_hdr *, asm_handle *, void **deferred) {
    uint32_t len = s->length;
    header_to_wire(s);
    const char *data = payload_of(s);
    if (deferred != nullptr && *deferred != nullptr && *deferred != ASDF_BODY_IMMEDIATE)
        data = static_cast<const char *>(*deferred);
    uint32_t st;
    init_posix_crc(&st);
    update_posix_crc(&st, s, len < ASDF_HDR_SIZE ? len : ASDF_HDR_SIZE);
    if (len > ASDF_HDR_SIZE)
        update_posix_crc(&st, data, len - ASDF_HDR_SIZE);
    uint32_t value = final_posix_crc(&st, len);
    char *p = reinterpret_cast<char *>(s);
    store_be32(p - 4, value);
    asdf_hdr *outer = hdr_at(p - 12);
    outer->type = ASDF_POSIXCRC;
    outer->length = len + 12;
    return outer;
}

asdf_hdr *asdf_posixcrc_unwrap(asdf_hdr *s, char *payload, asdf_hdr *, asm_handle *h) {
    uint32_t outer = s->length;
    if (outer < 12)
        return nullptr;
    uint32_t inner = load_be32(payload + 8);
    if (inner > outer - 12)
        return nullptr;
    uint32_t stored = load_be32(payload);
    uint32_t value = cksum_of(payload + 4, inner, inner);
    if (value != stored) {
        printerr(ztcatgets(Catd, CAT_SET_ASM, 109,
                           "CRC match failure! Calculated value of %lu != %lu.\n"),
                 (unsigned long)value, (unsigned long)stored);
        // The data is not handed on as good: the read fails.
        raise_status(h, ASM_STATUS_ERROR);
        return nullptr;
    }
    asdf_hdr *in = hdr_at(payload + 4);
    header_to_host(in);
    return in;
}

asdf_hdr *asdf_hsmstub_wrap(asdf_hdr *s, asdf_hdr *, asm_handle *h, void **deferred) {
    dprintf(3, "asdf_hsmstub_wrap: Entering for hsmstub_state = %d\n", h->hsmstub_state);
    if (h->hsmstub_state != 6) {
        dprintf(3, "asdf_hsmstub_wrap: not wrapping. hsmstub_state = %d\n", h->hsmstub_state);
        return s;
    }
    resolve_deferred(s, deferred);
    dprintf(3, "asdf_hsmstub_wrap: wrapping from state %d\n", h->hsmstub_state);
    uint32_t len = s->length;
    header_to_wire(s);
    asdf_hdr *outer = hdr_at(reinterpret_cast<char *>(s) - ASDF_HDR_SIZE);
    outer->type = ASDF_HSMSTUB;
    outer->length = len + ASDF_HDR_SIZE;
    h->hsmstub_state = 5;
    return outer;
}

// A stub file's first 0x4400 section carries the stub record; it is taken
// here and the section itself is handed back unchanged, which ends the
// unwrapping: the handler of 0x4400 does nothing with it. Later 0x4400
// sections (state 2) each carry one wrapped section.
asdf_hdr *asdf_hsmstub_unwrap(asdf_hdr *s, char *payload, asdf_hdr *, asm_handle *h) {
    dprintf(3, "asdf_hsmstub_unwrap: Entering : state = %d\n", h->hsmstub_state);
    uint32_t outer = s->length;
    if (h->hsmstub_state == 2) {
        dprintf(3, "asdf_hsmstub_unwrap: not unwrapping.\n");
        if (outer < ASDF_HDR_SIZE || load_be32(payload + 4) > outer - ASDF_HDR_SIZE)
            return nullptr;
        asdf_hdr *in = hdr_at(payload);
        header_to_host(in);
        return in;
    }
    if (outer < HSM_STUB_RECORD_SIZE)
        return nullptr;
    h->hsmdata = &Hsmhandle;
    Hsmhandle.bfid = &Hbfid;
    std::memcpy(Hbfid.hb_text1, payload, HSM_STUB_TEXT_SIZE);
    Hbfid.hb_text1[HSM_STUB_TEXT_SIZE] = '\0';
    std::memcpy(Hbfid.hb_text2, payload + 256, HSM_STUB_TEXT_SIZE);
    Hbfid.hb_text2[HSM_STUB_TEXT_SIZE] = '\0';
    for (int i = 0; i < 3; ++i)
        Hbfid.hb_words[i] = load_be32(payload + 512 + 4 * i);
    zt_uint64_t regoff = (zt_uint64_t)load_be32(payload + 536) << 32 | load_be32(payload + 540);
    if (xhsm_fill_region != nullptr) {
        if (xhsm_fill_region(&Hsmhandle.region, regoff) != 0)
            dprintf(1, "Failed to fill region structure.");
        else
            Hsmhandle.filled = 1;
    }
    dprintf(3, "asdf_hsmstub_unwrap: length = %d\n", (int)(outer - ASDF_HDR_SIZE));
    dprintf(3, "asdf_hsmstub_unwrap: data = %s %s %d %d %d\n", Hbfid.hb_text1, Hbfid.hb_text2,
            (int)Hbfid.hb_words[0], (int)Hbfid.hb_words[1], (int)Hbfid.hb_words[2]);
    h->hsmstub_state = 2;
    return s;
}

VDX_END_DECLS
