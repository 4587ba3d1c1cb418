// Test helpers for save-stream sections: a growable XDR stream over a byte
// vector that records every put, a section buffer with headroom in front, and
// an encoder of both framings written from the wire tables alone (it shares
// no code with the library's framing).
#ifndef VDX_TESTS_CLIENT_ASDF_TEST_UTIL_H
#define VDX_TESTS_CLIENT_ASDF_TEST_UTIL_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "client/asdf_hdr.h"
#include "rpc/xdr.h"

namespace asdftest {

using Bytes = std::vector<unsigned char>;

inline void put_be32(Bytes &b, uint32_t v) {
    b.push_back((unsigned char)(v >> 24));
    b.push_back((unsigned char)(v >> 16));
    b.push_back((unsigned char)(v >> 8));
    b.push_back((unsigned char)v);
}

inline uint32_t get_be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

inline void pad4(Bytes &b) {
    while (b.size() % 4 != 0)
        b.push_back(0);
}

// Payload of length n that differs from position to position.
inline Bytes pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345;
        b[i] = (unsigned char)(x >> 16);
    }
    return b;
}

// Bucketless wire form: type, length, body, zero padding.
inline Bytes frame_bucketless(uint32_t type, const Bytes &body) {
    Bytes b;
    put_be32(b, type);
    put_be32(b, (uint32_t)body.size());
    b.insert(b.end(), body.begin(), body.end());
    pad4(b);
    return b;
}

// Bucketized wire form: the run header + body cut into pieces, the first of
// min(L + 8, allowance + 8192) bytes, every later one of min(rest, 8192).
inline Bytes frame_bucketized(uint32_t type, const Bytes &body, uint32_t allowance) {
    Bytes run;
    put_be32(run, type);
    put_be32(run, (uint32_t)body.size());
    run.insert(run.end(), body.begin(), body.end());
    Bytes b;
    size_t off = 0;
    size_t limit = allowance + 8192u;
    while (off < run.size()) {
        size_t n = std::min(run.size() - off, limit);
        put_be32(b, 1);
        put_be32(b, (uint32_t)n);
        b.insert(b.end(), run.begin() + (long)off, run.begin() + (long)(off + n));
        pad4(b);
        off += n;
        limit = 8192;
    }
    return b;
}

// A section in memory with room in front (for pieces and wrappers) and
// behind (for padding and growth).
struct SectionBuf {
    std::vector<char> mem;
    size_t front;
    explicit SectionBuf(const Bytes &payload, uint32_t type, size_t front_room = 64,
                        size_t back_room = 16)
        : mem(front_room + 8 + payload.size() + back_room, (char)0xEE), front(front_room) {
        asdf_hdr h{type, (uint32_t)payload.size()};
        std::memcpy(mem.data() + front, &h, sizeof h);
        if (!payload.empty())
            std::memcpy(mem.data() + front + 8, payload.data(), payload.size());
    }
    asdf_hdr *hdr() { return reinterpret_cast<asdf_hdr *>(mem.data() + front); }
    char *payload() { return mem.data() + front + 8; }
};

// An XDR stream over a byte vector: puts append (each put's length is
// recorded), gets take from the read position. inline serves runs from the
// vector when allowed, like a record stream lending its buffer.
struct VecStream {
    XDR x{};
    Bytes data;
    size_t rpos = 0;
    std::vector<u_int> puts;
    bool allow_inline = true;

    explicit VecStream(enum xdr_op op) {
        x.x_op = op;
        x.x_ops = &ops;
        x.x_private = reinterpret_cast<char *>(this);
    }
    VecStream(const Bytes &in, bool inl = true) : VecStream(XDR_DECODE) {
        data = in;
        allow_inline = inl;
    }
    static VecStream *self(XDR *x) { return reinterpret_cast<VecStream *>(x->x_private); }
    static bool_t getlong(XDR *x, int32_t *lp) {
        VecStream *s = self(x);
        if (s->data.size() - s->rpos < 4)
            return FALSE;
        *lp = (int32_t)get_be32(s->data.data() + s->rpos);
        s->rpos += 4;
        return TRUE;
    }
    static bool_t putlong(XDR *x, const int32_t *lp) {
        VecStream *s = self(x);
        put_be32(s->data, (uint32_t)*lp);
        s->puts.push_back(4);
        return TRUE;
    }
    static bool_t getbytes(XDR *x, char *a, u_int n) {
        VecStream *s = self(x);
        if (s->data.size() - s->rpos < n)
            return FALSE;
        if (n != 0)
            std::memcpy(a, s->data.data() + s->rpos, n);
        s->rpos += n;
        return TRUE;
    }
    static bool_t putbytes(XDR *x, const char *a, u_int n) {
        VecStream *s = self(x);
        s->data.insert(s->data.end(), a, a + n);
        s->puts.push_back(n);
        return TRUE;
    }
    static u_int getpos(XDR *) { return ~0u; }
    static bool_t setpos(XDR *, u_int) { return FALSE; }
    static int32_t *inl(XDR *x, int n) {
        VecStream *s = self(x);
        if (!s->allow_inline || x->x_op != XDR_DECODE || n < 0 ||
            s->data.size() - s->rpos < (size_t)n || ((s->rpos & 3) != 0))
            return nullptr;
        auto *p = reinterpret_cast<int32_t *>(s->data.data() + s->rpos);
        s->rpos += (size_t)n;
        return p;
    }
    static void destroy(XDR *) {}
    static constexpr xdr_ops ops = {getlong, putlong, getbytes, putbytes,
                                    getpos,  setpos,  inl,      destroy};
};

} // namespace asdftest

#endif
