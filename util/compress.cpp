// The save stream's block compressor (LZRW3-A with a late entry of literal
// positions and a single replacement cycle) and the decoder of the older
// blocks written by Unix compress (LZW, at most 16 bits, block mode, no
// header). The block codec keeps its table on the stack; its hot loops
// handle 16 items per control word and check the buffer ends only near them.
#include "util/compress.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr int kItemMax = 18;             // longest copy
constexpr int kGroupSrc = 16 * kItemMax; // most a group can produce: 288
constexpr int kGroupIn = 2 * 16;         // most a group's items occupy: 32
constexpr int kTableSize = 4096;         // 512 sets of 8
const unsigned char kStart[kItemMax + 1] = "abcdefghijklmnopqr";

inline unsigned hash3(const unsigned char *p) {
    uint32_t h = ((uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 4) ^ p[2]) * 40543u;
    return (h >> 4) & 0x1FF;
}

// The table shared, in effect, by both sides: every update is made in the
// same order by the compressor and the decompressor.
struct Table {
    const unsigned char *e[kTableSize];
    unsigned cycle = 0;
    Table() {
        for (auto &p : e)
            p = kStart;
    }
    void put(unsigned set, const unsigned char *pos) {
        e[set * 8 + cycle] = pos;
        cycle = (cycle + 1) & 7;
    }
};

// Literal positions not yet entered: their hash needs the two bytes after them.
struct Pending {
    const unsigned char *pos[2];
    int n = 0;
    void literal(Table &t, const unsigned char *p) {
        if (n == 2) {
            t.put(hash3(pos[0]), pos[0]);
            pos[0] = pos[1];
            pos[1] = p;
        } else {
            pos[n++] = p;
        }
    }
    void copy(Table &t, unsigned index, const unsigned char *p) {
        for (int i = 0; i < n; i++)
            t.put(hash3(pos[i]), pos[i]);
        n = 0;
        t.put(index >> 3, p);
    }
};

inline uint64_t load64(const unsigned char *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// Length of the common start of a and b, at most 18; both have 18 bytes.
inline int match_len(const unsigned char *a, const unsigned char *b) {
    uint64_t d = load64(a) ^ load64(b);
    if (d != 0)
        return __builtin_ctzll(d) >> 3;
    d = load64(a + 8) ^ load64(b + 8);
    if (d != 0)
        return 8 + (__builtin_ctzll(d) >> 3);
    if (a[16] != b[16])
        return 16;
    return a[17] != b[17] ? 17 : 18;
}

} // namespace

VDX_BEGIN_DECLS

int cv_compress(const void *source, void *destination, int source_length,
                int destination_capacity) {
    // In 64 bits: a length near the largest int must not wrap past the check.
    if (source == nullptr || destination == nullptr || source_length <= 34 ||
        int64_t(destination_capacity) <= int64_t(source_length) + 34)
        return -1;
    const auto *src = static_cast<const unsigned char *>(source);
    auto *dst = static_cast<unsigned char *>(destination);
    const unsigned char *p = src, *end = src + source_length;
    const unsigned char *lit_only = end - kItemMax; // from here on: literals
    unsigned char *out = dst, *dst_limit = dst + source_length;

    Table t;
    Pending pend;
    unsigned char *ctl = out;
    out += 2;
    unsigned control = 0;
    int items = 0;

    while (p < end) {
        bool copied = false;
        if (p <= lit_only) {
            unsigned set = hash3(p);
            const unsigned char *const *cand = &t.e[set * 8];
            int best = 0, best_i = 0;
            for (int i = 0; i < 8; i++) {
                int len = match_len(cand[i], p);
                if (len > best) {
                    best = len;
                    best_i = i;
                    if (len == kItemMax)
                        break;
                }
            }
            if (best >= 3) {
                unsigned index = set * 8 + unsigned(best_i);
                out[0] = (unsigned char)(((index >> 8) << 4) | unsigned(best - 3));
                out[1] = (unsigned char)(index & 0xFF);
                out += 2;
                control |= 1u << items;
                pend.copy(t, index, p);
                p += best;
                copied = true;
            }
        }
        if (!copied) {
            *out++ = *p;
            pend.literal(t, p);
            p++;
        }
        if (++items == 16) {
            ctl[0] = (unsigned char)(control & 0xFF);
            ctl[1] = (unsigned char)(control >> 8);
            // A group adds at most 34 bytes, so stopping here keeps the
            // output within source length + 34.
            if (out > dst_limit)
                return -1;
            ctl = out;
            out += 2;
            control = 0;
            items = 0;
        }
    }
    if (items > 0) {
        ctl[0] = (unsigned char)(control & 0xFF);
        ctl[1] = (unsigned char)(control >> 8);
    } else {
        out -= 2; // no item behind the last control word
    }
    if (out > dst_limit)
        return -1;
    return int(out - dst);
}

int cv_decompress(const void *source, int source_length, void *destination,
                  int destination_capacity) {
    if (source == nullptr || destination == nullptr || source_length < 0 ||
        destination_capacity < 0)
        return -1;
    const auto *in = static_cast<const unsigned char *>(source);
    const unsigned char *in_end = in + source_length;
    auto *dst = static_cast<unsigned char *>(destination);
    unsigned char *out = dst;
    // Each group may produce 288 bytes: it starts only with that much room.
    const unsigned char *out_safe =
        destination_capacity >= kGroupSrc ? dst + (destination_capacity - kGroupSrc) : nullptr;

    Table t;
    Pending pend;
    while (in < in_end) {
        if (out_safe == nullptr || out > out_safe)
            return -1;
        if (in_end - in < 2)
            return -1;
        unsigned control = unsigned(in[0]) | unsigned(in[1]) << 8;
        in += 2;
        bool careful = in_end - in < kGroupIn;
        for (int item = 0; item < 16; item++, control >>= 1) {
            if (careful && in == in_end)
                break;
            if ((control & 1) == 0) {
                *out = *in++;
                pend.literal(t, out);
                out++;
                continue;
            }
            if (careful && in_end - in < 2)
                return -1;
            unsigned index = (unsigned(in[0] & 0xF0) << 4) | in[1];
            int len = (in[0] & 0x0F) + 3;
            in += 2;
            const unsigned char *from = t.e[index];
            unsigned char *at = out;
            if (from == kStart || out - from >= kItemMax) {
                // All 18 bytes: the group's room holds them and later items
                // overwrite what lies beyond this one.
                memcpy(out, from, kItemMax);
            } else {
                for (int i = 0; i < len; i++) // byte by byte: overlaps repeat
                    out[i] = from[i];
            }
            out += len;
            pend.copy(t, index, at);
        }
    }
    if (out_safe == nullptr || out > out_safe)
        return -1;
    return int(out - dst);
}

int dcmprss(const void *source, int source_length, void *destination, int destination_capacity) {
    if (source == nullptr || destination == nullptr || source_length <= 0 ||
        destination_capacity <= 0)
        return 0;
    constexpr int kMaxBits = 16;
    constexpr uint32_t kMaxMaxCode = 1u << kMaxBits;
    constexpr uint32_t kClear = 256, kFirst = 257;
    const auto *in = static_cast<const unsigned char *>(source);
    auto *dst = static_cast<unsigned char *>(destination);
    const uint64_t in_bits = uint64_t(source_length) * 8;
    const size_t cap = size_t(destination_capacity);

    // Per call, not static: prefixes, suffixes and the decode stack. Not
    // cleared: an entry is always written before a code can reach it.
    struct Tables {
        uint16_t prefix[kMaxMaxCode];
        unsigned char suffix[kMaxMaxCode];
        unsigned char stack[kMaxMaxCode + 1];
    };
    std::unique_ptr<Tables> tables(new (std::nothrow) Tables);
    if (!tables)
        return -1;
    uint16_t *prefix = tables->prefix;
    unsigned char *suffix = tables->suffix, *stack = tables->stack;
    const size_t stack_size = sizeof tables->stack;
    for (uint32_t i = 0; i < 256; i++)
        suffix[i] = (unsigned char)i;

    int n_bits = 9;
    uint32_t maxcode = (1u << n_bits) - 1;
    uint32_t free_ent = kFirst;
    uint64_t pos = 0, group_base = 0;
    int64_t oldcode = -1;
    unsigned finchar = 0;
    size_t outpos = 0;

    // Skip what is left of the current group (a width change or a clear).
    auto end_group = [&]() {
        uint64_t g = uint64_t(n_bits) * 8;
        pos = group_base + (pos - group_base + g - 1) / g * g;
        group_base = pos;
    };

    while (outpos < cap) {
        if (free_ent > maxcode) {
            end_group();
            ++n_bits;
            maxcode = n_bits == kMaxBits ? kMaxMaxCode : (1u << n_bits) - 1;
        }
        if (pos + uint64_t(n_bits) > in_bits)
            break;
        // Least significant bit first; a code spans at most three bytes.
        size_t byte = size_t(pos >> 3);
        uint32_t w = in[byte];
        if (byte + 1 < size_t(source_length))
            w |= uint32_t(in[byte + 1]) << 8;
        if (byte + 2 < size_t(source_length))
            w |= uint32_t(in[byte + 2]) << 16;
        uint32_t code = (w >> (pos & 7)) & ((1u << n_bits) - 1);
        pos += uint64_t(n_bits);

        if (code == kClear) {
            // The table starts over; a clear before the first code is
            // taken the same way.
            end_group();
            n_bits = 9;
            maxcode = (1u << n_bits) - 1;
            free_ent = oldcode < 0 ? kFirst : kClear;
            continue;
        }
        if (oldcode < 0) {
            if (code >= 256)
                return -1;
            finchar = code;
            oldcode = code;
            dst[outpos++] = (unsigned char)code;
            continue;
        }
        uint32_t incode = code;
        size_t sp = stack_size;
        if (code >= free_ent) {
            if (code > free_ent) // no such code yet: damaged data
                return -1;
            stack[--sp] = (unsigned char)finchar;
            code = uint32_t(oldcode);
        }
        while (code >= 256) {
            if (sp == 0)
                return -1;
            stack[--sp] = suffix[code];
            code = prefix[code];
        }
        if (sp == 0)
            return -1;
        finchar = suffix[code];
        stack[--sp] = (unsigned char)finchar;
        size_t n = stack_size - sp;
        if (n > cap - outpos)
            n = cap - outpos;
        memcpy(dst + outpos, &stack[sp], n);
        outpos += n;
        if (free_ent < kMaxMaxCode) {
            prefix[free_ent] = uint16_t(oldcode);
            suffix[free_ent] = (unsigned char)finchar;
            free_ent++;
        }
        oldcode = incode;
    }
    return int(outpos);
}

VDX_END_DECLS
