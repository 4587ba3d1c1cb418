// The POSIX cksum CRC. Blocks of save streams pass through here when
// checksums are on, so the update folds 128 bytes at a time with carry-less
// multiplication where the processor has it; elsewhere slicing by 8 tables.
#include "util/crc.h"
#include "util/crc_int.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#define VDX_CRC_CLMUL 1
#endif

namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;

using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; k++)
            c = (c & 0x80000000u) ? (c << 1) ^ kPoly : c << 1;
        t[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++)
            t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr Tables kTab = make_tables();

inline uint32_t load_be32(const unsigned char *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

uint32_t crc_bytes(uint32_t c, const unsigned char *p, size_t n) {
    for (; n >= 8; p += 8, n -= 8) {
        uint32_t a = c ^ load_be32(p);
        uint32_t b = load_be32(p + 4);
        c = kTab[7][a >> 24] ^ kTab[6][(a >> 16) & 0xFF] ^ kTab[5][(a >> 8) & 0xFF] ^
            kTab[4][a & 0xFF] ^ kTab[3][b >> 24] ^ kTab[2][(b >> 16) & 0xFF] ^
            kTab[1][(b >> 8) & 0xFF] ^ kTab[0][b & 0xFF];
    }
    for (; n > 0; p++, n--)
        c = (c << 8) ^ kTab[0][(c >> 24) ^ *p];
    return c;
}

#ifdef VDX_CRC_CLMUL
// x^n mod P, the folding constants.
constexpr uint64_t xpow_mod(unsigned n) {
    uint64_t v = 1;
    for (unsigned i = 0; i < n; i++) {
        v <<= 1;
        if (v & 0x100000000ull)
            v ^= 0x100000000ull | kPoly;
    }
    return v;
}

// A 128-bit register holds 16 message bytes with the first byte's top bit as
// the coefficient of x^127. Folding X over D further bits: X * x^D ==
// hi64 * (x^(D+64) mod P) + lo64 * (x^D mod P).
__attribute__((target("pclmul,ssse3"))) inline __m128i fold(__m128i x, __m128i k, __m128i d) {
    __m128i h = _mm_clmulepi64_si128(x, k, 0x11);
    __m128i l = _mm_clmulepi64_si128(x, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(h, l), d);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i load_be128(const unsigned char *q,
                                                                  __m128i swap) {
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), swap);
}

__attribute__((target("pclmul,ssse3"))) uint32_t crc_clmul(uint32_t c, const unsigned char *p,
                                                           size_t n) {
    const __m128i swap = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i k1024 = _mm_set_epi64x(xpow_mod(1024 + 64), xpow_mod(1024));
    const __m128i k128 = _mm_set_epi64x(xpow_mod(128 + 64), xpow_mod(128));

    // Eight independent accumulators keep the multipliers busy.
    __m128i x0 = load_be128(p, swap), x1 = load_be128(p + 16, swap);
    __m128i x2 = load_be128(p + 32, swap), x3 = load_be128(p + 48, swap);
    __m128i x4 = load_be128(p + 64, swap), x5 = load_be128(p + 80, swap);
    __m128i x6 = load_be128(p + 96, swap), x7 = load_be128(p + 112, swap);
    // The running state enters as the first 32 message bits.
    x0 = _mm_xor_si128(x0, _mm_set_epi32(int(c), 0, 0, 0));
    p += 128;
    n -= 128;
    for (; n >= 128; p += 128, n -= 128) {
        x0 = fold(x0, k1024, load_be128(p, swap));
        x1 = fold(x1, k1024, load_be128(p + 16, swap));
        x2 = fold(x2, k1024, load_be128(p + 32, swap));
        x3 = fold(x3, k1024, load_be128(p + 48, swap));
        x4 = fold(x4, k1024, load_be128(p + 64, swap));
        x5 = fold(x5, k1024, load_be128(p + 80, swap));
        x6 = fold(x6, k1024, load_be128(p + 96, swap));
        x7 = fold(x7, k1024, load_be128(p + 112, swap));
    }
    __m128i acc = fold(x0, k128, x1);
    acc = fold(acc, k128, x2);
    acc = fold(acc, k128, x3);
    acc = fold(acc, k128, x4);
    acc = fold(acc, k128, x5);
    acc = fold(acc, k128, x6);
    acc = fold(acc, k128, x7);
    for (; n >= 16; p += 16, n -= 16)
        acc = fold(acc, k128, load_be128(p, swap));

    // acc is congruent to the message so far; its CRC from a zero state is
    // the state after it.
    alignas(16) unsigned char bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(bytes), _mm_shuffle_epi8(acc, swap));
    c = crc_bytes(0, bytes, 16);
    return crc_bytes(c, p, n);
}

bool detect_clmul() {
    unsigned a, b, c, d;
    return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL) && (c & bit_SSSE3);
}

const bool have_clmul = detect_clmul();
#endif

} // namespace

// For the tests: the table path on its own.
uint32_t vdx::util::crc_update_portable(uint32_t state, const void *buffer, size_t length) {
    return crc_bytes(state, static_cast<const unsigned char *>(buffer), length);
}

VDX_BEGIN_DECLS

void init_posix_crc(uint32_t *state) {
    *state = 0;
}

void update_posix_crc(uint32_t *state, const void *buffer, size_t length) {
    auto p = static_cast<const unsigned char *>(buffer);
#ifdef VDX_CRC_CLMUL
    if (length >= 256 && have_clmul) {
        *state = crc_clmul(*state, p, length);
        return;
    }
#endif
    *state = crc_bytes(*state, p, length);
}

uint32_t final_posix_crc(uint32_t *state, zt_uint64_t total_length) {
    uint32_t c = *state;
    for (; total_length != 0; total_length >>= 8)
        c = (c << 8) ^ kTab[0][(c >> 24) ^ (total_length & 0xFF)];
    *state = ~c;
    return *state;
}

int crc(int fd, uint32_t *crc_out, zt_uint64_t *length_out) {
    // 128 KiB reads run about an eighth faster than 16 KiB ones; 16 KiB on
    // the stack when the memory is not there.
    constexpr size_t kBig = 128u << 10;
    unsigned char small[16384];
    std::unique_ptr<unsigned char[]> big(new (std::nothrow) unsigned char[kBig]);
    unsigned char *buf = big ? big.get() : small;
    const size_t piece = big ? kBig : sizeof small;
    uint32_t state;
    uint64_t total = 0; // 64 bits: files of 4 GiB and more
    init_posix_crc(&state);
    for (;;) {
        ssize_t got = read(fd, buf, piece);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        if (got == 0)
            break;
        update_posix_crc(&state, buf, size_t(got));
        total += uint64_t(got);
    }
    *crc_out = final_posix_crc(&state, total);
    *length_out = total;
    return 0;
}

VDX_END_DECLS
