// SHA-1 (FIPS 180-1). The block transform uses the processor's SHA
// instructions when present, a portable transform otherwise.
#include "util/sha.h"
#include "util/sha_int.h"

#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
// Hashing goes from sha_init through any number of sha_update calls to sha_final, with all
// progress held in the caller's sha_ctx. Between calls fewer than 64 bytes wait in data and local
// counts them; complete blocks go through transform, which picks one of two implementations giving
// the same chaining words. sha_final pads and overwrites the context, so it must be initialised
// again before the next message. sha_stream runs the whole sequence over an open stream.
#define VDX_SHA_NI 1
#endif

namespace {

inline uint32_t rol(uint32_t x, int n) {
    // n must lie between 1 and 31, since a shift by 32 is undefined.
    return (x << n) | (x >> (32 - n));
}

inline uint32_t load_be32(const unsigned char *p) {
    // Assembling single bytes works at any alignment and on any host byte order.
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void transform_portable(uint32_t h[5], const unsigned char *p, size_t blocks) {
    for (; blocks > 0; blocks--, p += 64) {
        uint32_t w[80];
        for (int i = 0; i < 16; i++)
            w[i] = load_be32(p + 4 * i);
        // Each later word mixes four earlier ones: w[16] comes from w[13], w[8], w[2] and w[0].
        for (int i = 16; i < 80; i++)
            w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; i++) {
            uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999u;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1u;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDCu;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6u;
            }
            uint32_t t = rol(a, 5) + f + e + k + w[i];
            // The shifts run from e back to a, so each variable is read before it is overwritten.
            e = d;
            d = c;
            c = rol(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

#ifdef VDX_SHA_NI
// Lets these functions use the instructions without enabling them for the whole build; they may
// run only after detect_shani has succeeded.
#define VDX_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// One group of four rounds; the message schedule of later groups is advanced
// alongside (msg1 three groups ahead, the xor two, msg2 one).
template <int G>
VDX_SHA_TARGET inline void sha_group(__m128i &abcd, __m128i &e0, __m128i &e1, __m128i m[4]) {
    // The two registers swap roles by parity. `other` keeps abcd from before this group, and the
    // next group derives its E from it, so that copy must precede the rounds.
    __m128i &cur = (G % 2 == 0) ? e0 : e1;
    __m128i &other = (G % 2 == 0) ? e1 : e0;
    // The first group receives the plain E, which needs no rotation.
    if constexpr (G == 0)
        cur = _mm_add_epi32(cur, m[0]);
    else
        cur = _mm_sha1nexte_epu32(cur, m[G % 4]);
    other = abcd;
    if constexpr (G >= 3 && G <= 18)
        m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], m[G % 4]);
    // The last operand selects the round function and constant, changing every five groups: group
    // 7 uses number 1, for rounds 28 to 31.
    abcd = _mm_sha1rnds4_epu32(abcd, cur, G / 5);
    if constexpr (G >= 1 && G <= 16)
        m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], m[G % 4]);
    if constexpr (G >= 2 && G <= 17)
        m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], m[G % 4]);
}

// The comma fold runs the groups strictly from left to right, which the shared registers and
// schedule depend on.
template <int... G>
VDX_SHA_TARGET inline void sha_rounds(__m128i &abcd, __m128i &e0, __m128i &e1, __m128i m[4],
                                      std::integer_sequence<int, G...>) {
    (sha_group<G>(abcd, e0, e1, m), ...);
}

VDX_SHA_TARGET void transform_shani(uint32_t h[5], const unsigned char *p, size_t blocks) {
    // Reverses all 16 bytes, giving big-endian words with the first one in the highest lane, where
    // the instructions expect it.
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ll, 0x08090a0b0c0d0e0fll);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(int(h[4]), 0, 0, 0);
    for (; blocks > 0; blocks--, p += 64) {
        __m128i abcd_save = abcd, e0_save = e0, e1;
        __m128i m[4];
        for (int i = 0; i < 4; i++)
            m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)),
                                    swap);
        sha_rounds(abcd, e0, e1, m, std::make_integer_sequence<int, 20>{});
        // After group 19, e0 holds abcd from before the last four rounds. This step rotates its A
        // into the final E and adds the saved one.
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = uint32_t(_mm_extract_epi32(e0, 3));
}

bool detect_shani() {
    unsigned a, b, c, d;
    // The SHA flag alone is not enough: the byte shuffle needs SSSE3 and the final extract SSE4.1.
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSSE3) || !(c & bit_SSE4_1))
        return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & (1u << 29)); // SHA
}

// Until this initialiser has run the value is false, so earlier static initialisers get the
// portable transform.
const bool have_shani = detect_shani();
#endif

void transform(uint32_t h[5], const unsigned char *p, size_t blocks) {
#ifdef VDX_SHA_NI
    if (have_shani) {
        transform_shani(h, p, blocks);
        return;
    }
#endif
    transform_portable(h, p, blocks);
}

} // namespace

// For the tests: the portable transform on its own.
void vdx::util::sha_transform_portable(uint32_t h[5], const unsigned char *p, size_t blocks) {
    transform_portable(h, p, blocks);
}

VDX_BEGIN_DECLS

void sha_init(sha_ctx *ctx) {
    ctx->digest[0] = 0x67452301u;
    ctx->digest[1] = 0xEFCDAB89u;
    ctx->digest[2] = 0x98BADCFEu;
    ctx->digest[3] = 0x10325476u;
    ctx->digest[4] = 0xC3D2E1F0u;
    ctx->count_lo = ctx->count_hi = 0;
    ctx->local = 0;
}

void sha_update(sha_ctx *ctx, const void *buffer, size_t length) {
    if (length == 0)
        return;
    auto p = static_cast<const unsigned char *>(buffer);
    // The length is kept in bits, modulo 2^64, and covers bytes that are still pending.
    uint64_t bits = (uint64_t(ctx->count_hi) << 32 | ctx->count_lo) + uint64_t(length) * 8;
    ctx->count_lo = uint32_t(bits);
    ctx->count_hi = uint32_t(bits >> 32);
    // Older bytes must be completed first to keep the order. With 10 pending and 200 new bytes, 54
    // fill the block, 128 are hashed in place and 18 are kept.
    if (ctx->local > 0) {
        size_t take = 64 - size_t(ctx->local);
        if (take > length)
            take = length;
        memcpy(ctx->data + ctx->local, p, take);
        ctx->local += int32_t(take);
        p += take;
        length -= take;
        if (ctx->local < 64)
            return;
        transform(ctx->digest, ctx->data, 1);
        ctx->local = 0;
    }
    if (length >= 64) {
        transform(ctx->digest, p, length / 64);
        p += length & ~size_t(63);
        length &= 63;
    }
    if (length > 0) {
        memcpy(ctx->data, p, length);
        ctx->local = int32_t(length);
    }
}

unsigned char *sha_final(unsigned char *digest, sha_ctx *ctx) {
    uint32_t lo = ctx->count_lo, hi = ctx->count_hi;
    size_t n = size_t(ctx->local);
    // At most 63 bytes are pending, so the marker byte always fits.
    ctx->data[n++] = 0x80;
    // The last 8 bytes are reserved for the length. 55 pending bytes still fit in one block; 56 or
    // more need a second.
    if (n > 56) {
        memset(ctx->data + n, 0, 64 - n);
        transform(ctx->digest, ctx->data, 1);
        n = 0;
    }
    memset(ctx->data + n, 0, 56 - n);
    for (int i = 0; i < 4; i++) {
        ctx->data[56 + i] = (unsigned char)(hi >> (24 - 8 * i));
        ctx->data[60 + i] = (unsigned char)(lo >> (24 - 8 * i));
    }
    transform(ctx->digest, ctx->data, 1);
    ctx->local = 0;
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 4; j++)
            digest[4 * i + j] = (unsigned char)(ctx->digest[i] >> (24 - 8 * j));
    return digest;
}

unsigned char *sha_stream(sha_ctx *ctx, FILE *stream, unsigned char *digest) {
    unsigned char buf[8192];
    size_t got;
    sha_init(ctx);
    // A return of 0 ends the loop at end of file and on a read error alike; the stream stays open.
    while ((got = fread(buf, 1, sizeof buf, stream)) > 0)
        sha_update(ctx, buf, got);
    return sha_final(digest, ctx);
}

char *sha_to_string(const unsigned char *digest, char *text) {
    static const char hex[] = "0123456789abcdef";
    // text must hold SHA_STRING_LEN bytes: 40 digits, 4 blanks and the terminator.
    char *q = text;
    for (int i = 0; i < 20; i++) {
        if (i > 0 && i % 4 == 0)
            *q++ = ' ';
        *q++ = hex[digest[i] >> 4];
        *q++ = hex[digest[i] & 15];
    }
    *q = '\0';
    return text;
}

VDX_END_DECLS
