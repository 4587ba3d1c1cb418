// Memory and counting streams and the filters, checked byte for byte against
// libtirpc (through test_xdr_ref.h) and against RFC 4506 wire forms.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rpc/test_xdr_ref.h"
#include "rpc/xdr.h"
#include "rpc/xdr_int.h"

using tref::Bytes;
using tref::F;

namespace {

// Encodes with our filter of kind f; decode fills v.
bool ours(XDR *x, F f, tref::V &v, unsigned max, unsigned opaque_len = 0) {
    // Each case copies the wide field of v into a variable of the exact C type the filter takes,
    // runs the filter in the direction held by the stream, and copies the result back. The same
    // code therefore serves encoding and decoding. For scalars the copy back happens even when the
    // filter fails, so v means something only when the result is true.
    switch (f) {
    case F::Int: {
        int t = (int)v.i;
        bool ok = __zent_xdr_int(x, &t);
        v.i = t;
        return ok;
    }
    case F::UInt: {
        u_int t = (u_int)v.u;
        bool ok = __zent_xdr_u_int(x, &t);
        v.u = t;
        return ok;
    }
    case F::Long: {
        // A long has 64 bits on LP64 but travels as one 32-bit word; the copy into v.i keeps
        // whatever extension the filter applied, which the tests look at.
        long t = (long)v.i;
        bool ok = __zent_xdr_long(x, &t);
        v.i = t;
        return ok;
    }
    case F::ULong: {
        u_long t = (u_long)v.u;
        bool ok = __zent_xdr_u_long(x, &t);
        v.u = t;
        return ok;
    }
    case F::Short: {
        short t = (short)v.i;
        bool ok = __zent_xdr_short(x, &t);
        v.i = t;
        return ok;
    }
    case F::UShort: {
        u_short t = (u_short)v.u;
        bool ok = __zent_xdr_u_short(x, &t);
        v.u = t;
        return ok;
    }
    case F::Char: {
        char t = (char)v.i;
        bool ok = __zent_xdr_char(x, &t);
        // Plain char is unsigned on some platforms; the cast makes byte 0xff come back as -1 on
        // those as well.
        v.i = (signed char)t;
        return ok;
    }
    case F::UChar: {
        u_char t = (u_char)v.u;
        bool ok = __zent_xdr_u_char(x, &t);
        v.u = t;
        return ok;
    }
    case F::Bool: {
        bool_t t = (bool_t)v.i;
        bool ok = __zent_xdr_bool(x, &t);
        v.i = t;
        return ok;
    }
    case F::Enum: {
        enum_t t = (enum_t)v.i;
        bool ok = __zent_xdr_enum(x, &t);
        v.i = t;
        return ok;
    }
    case F::Float: {
        float t = v.f;
        bool ok = __zent_xdr_float(x, &t);
        v.f = t;
        return ok;
    }
    case F::Double: {
        double t = v.d;
        bool ok = __zent_xdr_double(x, &t);
        v.d = t;
        return ok;
    }
    case F::Hyper: {
        zt_off64_t t = (zt_off64_t)v.i;
        bool ok = xdr_zt_off64_t(x, &t);
        v.i = t;
        return ok;
    }
    case F::UHyper: {
        zt_uint64_t t = (zt_uint64_t)v.u;
        bool ok = xdr_zt_uint64_t(x, &t);
        v.u = t;
        return ok;
    }
    case F::Opaque: {
        // Opaque data has no length on the wire, so the decoder can't discover it: the caller
        // passes opaque_len and the buffer is sized before the filter runs.
        std::string t = x->x_op == XDR_ENCODE ? v.s : std::string(opaque_len, '\0');
        bool ok = __zent_xdr_opaque(x, t.data(), (u_int)t.size());
        v.s = t;
        return ok;
    }
    case F::Bytes: {
        // Encoding points at the caller's text; decoding starts from null, which makes the filter
        // allocate the buffer.
        char *p = x->x_op == XDR_ENCODE ? v.s.data() : nullptr;
        u_int n = (u_int)v.s.size();
        bool ok = __zent_xdr_bytes(x, &p, &n, max);
        if (x->x_op == XDR_DECODE) {
            if (ok)
                v.s.assign(p ? p : "", p ? n : 0);
            // Runs after failed decodes too. The string filter's free pass releases the buffer and
            // accepts null, which is what a zero-length decode leaves here.
            __zent_xdr_free((xdrproc_t)__zent_xdr_wrapstring, &p);
        }
        return ok;
    }
    case F::String: {
        char *p = x->x_op == XDR_ENCODE ? v.s.data() : nullptr;
        bool ok = __zent_xdr_string(x, &p, max);
        if (x->x_op == XDR_DECODE) {
            if (ok)
                v.s = p;
            __zent_xdr_free((xdrproc_t)__zent_xdr_wrapstring, &p);
        }
        return ok;
    }
    }
    // Reached only for a value of f that no case handles.
    return false;
}

bool our_encode(F f, const tref::V &v, Bytes &out, unsigned max = ~0u) {
    std::vector<char> buf(1 << 20);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    // Works on a copy because ours writes its result back, while v is const and often an entry of
    // the shared table.
    tref::V t = v;
    bool ok = ours(&x, f, t, max);
    // Whatever was written is handed out, even after a failure, so the result must be checked
    // before the bytes are used.
    out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    return ok;
}

bool our_decode(F f, const Bytes &in, tref::V &v, unsigned max = ~0u, unsigned olen = 0) {
    // The stream takes a non-const pointer, hence a private copy of the input.
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    bool ok = ours(&x, f, v, max, olen);
    // Success also requires that the whole input was consumed. Opaque "a" is 61000000 on the wire:
    // a decoder that took the one byte and left the three padding bytes would return the right
    // text but stop at position 1, not 4.
    return ok && XDR_GETPOS(&x) == in.size();
}

std::string hex(const Bytes &b) {
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

Bytes unhex(const char *h) {
    Bytes b;
    // Takes two digits at a time and stops when fewer than two are left, so a single trailing
    // digit adds no byte: "abc" gives the one byte ab.
    for (; h[0] && h[1]; h += 2)
        b.push_back((uint8_t)strtoul(std::string(h, 2).c_str(), nullptr, 16));
    return b;
}

// One row of the table below: the kind, the value in the field that this kind reads, and the bytes
// both libraries must produce.
struct Case {
    F f;
    tref::V v;
    const char *wire; // expected bytes (hex)
};

// This helper and the four after it each set the single field that a group of kinds reads in ours,
// so that a table row fits on one line. Signed kinds, Bool, Enum and Hyper use i, the unsigned
// ones u, and text, opaque and counted bytes s.
tref::V I(int64_t i) {
    tref::V v;
    v.i = i;
    return v;
}
tref::V U(uint64_t u) {
    tref::V v;
    v.u = u;
    return v;
}
tref::V Fl(float f) {
    tref::V v;
    v.f = f;
    return v;
}
tref::V D(double d) {
    tref::V v;
    v.d = d;
    return v;
}
tref::V S(std::string s) {
    tref::V v;
    v.s = std::move(s);
    return v;
}

// Everything up to 32 bits fills one big-endian word, with signed types sign-extended: the short
// -3 becomes fffffffd. Hyper and double take 8 bytes. Opaque data is padded with zeros to a
// multiple of four; counted bytes and strings put a length word in front, so "abcde" is 00000005,
// five bytes of text and three of padding, 12 bytes in all. Lengths on both sides of a multiple of
// four are present because the padding changes there.
const Case kScalars[] = {
    {F::Int, I(0), "00000000"},
    {F::Int, I(1), "00000001"},
    {F::Int, I(-1), "ffffffff"},
    {F::Int, I(INT32_MIN), "80000000"},
    {F::Int, I(INT32_MAX), "7fffffff"},
    {F::UInt, U(0xdeadbeef), "deadbeef"},
    {F::Long, I(-2), "fffffffe"},
    {F::Long, I(0x12345678), "12345678"},
    {F::ULong, U(0xffffffffu), "ffffffff"},
    {F::Short, I(-3), "fffffffd"},
    {F::Short, I(32767), "00007fff"},
    {F::UShort, U(65535), "0000ffff"},
    {F::Char, I(-1), "ffffffff"},
    {F::Char, I('a'), "00000061"},
    {F::UChar, U(255), "000000ff"},
    {F::Bool, I(1), "00000001"},
    {F::Bool, I(0), "00000000"},
    {F::Enum, I(-7), "fffffff9"},
    {F::Float, Fl(1.5f), "3fc00000"},
    {F::Float, Fl(-0.0f), "80000000"},
    {F::Double, D(1.0), "3ff0000000000000"},
    {F::Double, D(-2.5), "c004000000000000"},
    {F::Double, D(1e-310), "000012688b70e62b"},
    {F::Hyper, I(-1), "ffffffffffffffff"},
    {F::Hyper, I(INT64_MIN), "8000000000000000"},
    {F::UHyper, U(0x100000002ull), "0000000100000002"},
    {F::UHyper, U(0xfedcba9876543210ull), "fedcba9876543210"},
    {F::Opaque, S(""), ""},
    {F::Opaque, S("a"), "61000000"},
    {F::Opaque, S("abcd"), "61626364"},
    {F::Opaque, S("abcde"), "6162636465000000"},
    {F::Bytes, S(""), "00000000"},
    {F::Bytes, S("x"), "0000000178000000"},
    {F::Bytes, S(std::string("\0\1\2", 3)), "0000000300010200"},
    {F::Bytes, S("12345678"), "000000083132333435363738"},
    {F::String, S(""), "00000000"},
    {F::String, S("abc"), "0000000361626300"},
    {F::String, S("ab"),
     "000000026162"
     "0000"},
    {F::String, S("abcd"), "0000000461626364"},
    {F::String, S("abcde"), "000000056162636465000000"},
};

bool same(F f, const tref::V &a, const tref::V &b) {
    switch (f) {
    case F::Float:
        // Comparing the bits tells -0.0 from 0.0, which == would treat as equal.
        return memcmp(&a.f, &b.f, 4) == 0;
    case F::Double:
        return memcmp(&a.d, &b.d, 8) == 0;
    case F::Opaque:
    case F::Bytes:
    case F::String:
        return a.s == b.s;
    case F::Long:
        // libtirpc's decode of a long zero-extends the word on LP64 (its
        // getlong stores the unsigned word); the library sign-extends, as a
        // signed 32-bit word means. Both agree on the 32 bits.
        return (int32_t)a.i == (int32_t)b.i;
    case F::UInt:
    case F::ULong:
    case F::UShort:
    case F::UChar:
    case F::UHyper:
        return a.u == b.u;
    default:
        return a.i == b.i;
    }
}

} // namespace

TEST(XdrFilters, WireBytesEqualLibtirpcAndEachDecodesTheOther) {
    for (const Case &c : kScalars) {
        SCOPED_TRACE(std::string("wire ") + c.wire);
        Bytes mine, theirs;
        ASSERT_TRUE(our_encode(c.f, c.v, mine));
        ASSERT_TRUE(tref::encode(c.f, c.v, theirs));
        // Both encoders are compared with the literal bytes and not just with each other, so a
        // mistake common to both would still show.
        EXPECT_EQ(hex(mine), c.wire);
        EXPECT_EQ(hex(theirs), c.wire);
        // Matters to opaque rows only; the other kinds ignore it.
        unsigned olen = (unsigned)c.v.s.size();
        tref::V a, b;
        // Decoding is crossed on purpose: each library reads what the other wrote, and both must
        // arrive at the table's value.
        ASSERT_TRUE(our_decode(c.f, theirs, a, ~0u, olen));
        EXPECT_TRUE(same(c.f, a, c.v));
        ASSERT_TRUE(tref::decode(c.f, mine, b, ~0u, olen));
        EXPECT_TRUE(same(c.f, b, c.v));
    }
}

TEST(XdrFilters, DecodeNarrowsAndNormalisesLikeLibtirpc) {
    // Words that do not fit the C type: short/char keep their low bits, bool
    // stores 1 for any non-zero word, u_long is zero-extended, long signed.
    struct {
        // Only one of i and u is meaningful in a row, depending on the kind. The char row keeps
        // the low byte of 0x180, 0x80, which is -128 as a signed value; the unsigned short row
        // drops the upper half of fffe0001 and leaves 1.
        F f;
        const char *wire;
        int64_t i;
        uint64_t u;
    } cases[] = {
        {F::Short, "00012345", 0x2345, 0},   {F::UShort, "fffe0001", 0, 1},
        {F::Char, "00000180", -128, 0},      {F::UChar, "12345678", 0, 0x78},
        {F::Bool, "00000100", 1, 0},         {F::ULong, "80000000", 0, 0x80000000u},
        {F::Long, "80000000", INT32_MIN, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.wire);
        tref::V a, b;
        ASSERT_TRUE(our_decode(c.f, unhex(c.wire), a));
        ASSERT_TRUE(tref::decode(c.f, unhex(c.wire), b));
        // These kinds are decoded into u and the others into i, so the comparison has to use the
        // same field.
        if (c.f == F::UShort || c.f == F::UChar || c.f == F::ULong) {
            EXPECT_EQ(a.u, c.u);
            EXPECT_EQ(b.u, c.u);
        } else if (c.f == F::Long) {
            EXPECT_EQ(a.i, c.i);
            EXPECT_EQ((int32_t)b.i, c.i) << "libtirpc zero-extends";
        } else {
            EXPECT_EQ(a.i, c.i);
            EXPECT_EQ(b.i, c.i);
        }
    }
}

TEST(XdrFilters, EncodeSendsOneForAnyTrueBool) {
    Bytes mine;
    // A plain integer encoding of 42 would give 0000002a.
    ASSERT_TRUE(our_encode(F::Bool, I(42), mine));
    EXPECT_EQ(hex(mine), "00000001");
}

TEST(XdrFilters, StringTerminatorIsTheSinglePaddingByte) {
    // "abc" goes as one put of four bytes: the text's own terminator pads.
    struct Rec {
        std::vector<u_int> puts;
    } rec;
    // The lambdas in the table must convert to plain function pointers and so can't capture rec;
    // they reach it through this static pointer, which has to be set before the filter is called.
    static Rec *r;
    r = &rec;
    // Only the two put operations are filled in: the one for a word, which carries the length and
    // is not recorded, and the one for bytes. The other slots are null, so this encode has to
    // manage with those two.
    static const xdr_ops ops = {nullptr,
                                [](XDR *, const int32_t *) -> bool_t { return TRUE; },
                                nullptr,
                                [](XDR *, const char *, u_int n) -> bool_t {
                                    r->puts.push_back(n);
                                    return TRUE;
                                },
                                nullptr,
                                nullptr,
                                nullptr,
                                nullptr};
    XDR x{};
    x.x_op = XDR_ENCODE;
    x.x_ops = &ops;
    char text[] = "abc";
    char *p = text;
    ASSERT_TRUE(__zent_xdr_string(&x, &p, 100));
    // Three characters need one byte of padding, which the terminating zero supplies, so text and
    // padding go out together as 4 bytes.
    EXPECT_EQ(rec.puts, std::vector<u_int>{4});
    rec.puts.clear();
    char text2[] = "ab";
    p = text2;
    ASSERT_TRUE(__zent_xdr_string(&x, &p, 100));
    // Two characters need two bytes of padding and the terminator is only one, so the text and the
    // padding are put separately, 2 bytes each.
    EXPECT_EQ(rec.puts, (std::vector<u_int>{2, 2}));
}

TEST(XdrFilters, NullStringEncodesAsEmpty) {
    // libtirpc would dereference the null pointer; the library sends length 0.
    char buf[8];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    char *p = nullptr;
    ASSERT_TRUE(__zent_xdr_wrapstring(&x, &p));
    // Just the length word is written; an empty string has neither data nor padding.
    EXPECT_EQ(XDR_GETPOS(&x), 4u);
    EXPECT_EQ(memcmp(buf, "\0\0\0\0", 4), 0);
}

TEST(XdrFilters, LengthAboveMaximumFailsBeforeAllocating) {
    for (F f : {F::String, F::Bytes}) {
        // Length 5, the text abcde and three padding bytes.
        Bytes wire = unhex("0000000561626364650000000");
        char *p = nullptr;
        // A recognisable value, so that a write to the caller's length by a refused decode would
        // be seen.
        u_int n = 77;
        std::vector<char> buf(wire.begin(), wire.end());
        XDR x;
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
        // The limit 4 is below the announced 5, so both filters must refuse as soon as they have
        // read the length.
        bool ok = f == F::String ? __zent_xdr_string(&x, &p, 4) : __zent_xdr_bytes(&x, &p, &n, 4);
        EXPECT_FALSE(ok);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(n, 77u) << "the caller's length is not changed";
        // At the maximum it decodes.
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
        ok = f == F::String ? __zent_xdr_string(&x, &p, 5) : __zent_xdr_bytes(&x, &p, &n, 5);
        EXPECT_TRUE(ok);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(memcmp(p, "abcde", 5), 0);
        // The filter allocated this buffer and the caller now owns it; plain free is enough.
        free(p);
    }
}

TEST(XdrFilters, ImpossibleLengthsAreRefusedWithoutOverrun) {
    // Length words whose "length + padding" wraps 32 bits, or that announce
    // more than the stream holds, fail cleanly; nothing stays allocated.
    for (uint32_t len : {0xffffffffu, 0xfffffffeu, 0xfffffffdu, 0xfffffffcu, 0x7fffffffu, 9u}) {
        SCOPED_TRACE(len);
        // Four bytes of length leave 8 bytes of data, so 9 is the smallest length that can't fit.
        // At the other end, 0xfffffffd needs three bytes of padding, and the sum wraps to 0: a
        // bounds check on the wrapped sum would let it through.
        char buf[12] = {};
        uint32_t be = htonl(len);
        memcpy(buf, &be, 4);
        XDR x;
        __zent_xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
        char *p = nullptr;
        EXPECT_FALSE(__zent_xdr_wrapstring(&x, &p));
        EXPECT_EQ(p, nullptr);
        __zent_xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
        u_int n = 0;
        EXPECT_FALSE(__zent_xdr_bytes(&x, &p, &n, ~0u));
        EXPECT_EQ(p, nullptr);
    }
}

TEST(XdrFilters, DecodeIntoCallerBuffer) {
    Bytes wire = unhex("0000000361626300");
    char out[8];
    memset(out, 'z', sizeof out);
    // A pointer that is not null makes the filter decode into that memory instead of allocating.
    char *p = out;
    XDR x;
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
    // A string needs room for its terminator: with 8 bytes of buffer the largest limit that fits
    // is 7.
    ASSERT_TRUE(__zent_xdr_string(&x, &p, 7));
    EXPECT_EQ(p, out);
    EXPECT_STREQ(out, "abc");
    Bytes wire2 = unhex("000000056162636465000000");
    memset(out, 'z', sizeof out);
    u_int n = 0;
    __zent_xdrmem_create(&x, (char *)wire2.data(), (u_int)wire2.size(), XDR_DECODE);
    // Counted bytes get no terminator, so here the limit can be the full 8 bytes of the buffer.
    ASSERT_TRUE(__zent_xdr_bytes(&x, &p, &n, 8));
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(memcmp(out, "abcdezzz", 8), 0) << "padding goes to scratch, not the buffer";
    // 4 bytes of length, 5 of data and 3 of padding: the padding is consumed although it is not
    // stored.
    EXPECT_EQ(XDR_GETPOS(&x), 12u);
}

TEST(XdrFilters, ZeroLengthBytesLeavesPointer) {
    Bytes wire = unhex("00000000");
    // An address that must never be touched. With a length of 0 the filter neither allocates nor
    // writes, so the pointer has to come back as it was, while n drops from 9 to 0.
    char *p = (char *)0x1234;
    u_int n = 9;
    XDR x;
    __zent_xdrmem_create(&x, (char *)wire.data(), 4, XDR_DECODE);
    ASSERT_TRUE(__zent_xdr_bytes(&x, &p, &n, 10));
    EXPECT_EQ(p, (char *)0x1234);
    EXPECT_EQ(n, 0u);
}

TEST(XdrFilters, FreeNullIsNoOpAndDoubleFreeIsHarmless) {
    // Neither free routine may hand a null object to the filter, which would dereference it.
    __zent_xdr_free((xdrproc_t)__zent_xdr_wrapstring, nullptr);
    __zent_xdr_free_pointer((xdrproc_t)__zent_xdr_wrapstring, nullptr);
    char *s = strdup("text");
    // The filter sets s to null after releasing the text, and that is why the repeated call below
    // finds nothing to free.
    __zent_xdr_free((xdrproc_t)__zent_xdr_wrapstring, &s);
    EXPECT_EQ(s, nullptr);
    __zent_xdr_free((xdrproc_t)__zent_xdr_wrapstring, &s);
    // free_pointer releases the object too.
    char **holder = (char **)malloc(sizeof(char *));
    *holder = strdup("x");
    __zent_xdr_free_pointer((xdrproc_t)__zent_xdr_wrapstring, holder);
    // The free routines share the global stream __xdr and leave its direction at XDR_FREE.
    EXPECT_EQ(__xdr.x_op, XDR_FREE);
}

TEST(XdrFilters, InvalidDirectionFailsEveryFilter) {
    char buf[64] = {};
    XDR x;
    // 3 lies outside the three XDR directions, which are 0 to 2.
    __zent_xdrmem_create(&x, buf, sizeof buf, (enum xdr_op)3);
    int i = 0;
    char *s = nullptr;
    u_int n = 0;
    double d = 0;
    char op[4];
    EXPECT_FALSE(__zent_xdr_int(&x, &i));
    EXPECT_FALSE(__zent_xdr_bool(&x, &i));
    EXPECT_FALSE(__zent_xdr_double(&x, &d));
    EXPECT_FALSE(__zent_xdr_wrapstring(&x, &s));
    EXPECT_FALSE(__zent_xdr_bytes(&x, &s, &n, 10));
    EXPECT_FALSE(__zent_xdr_opaque(&x, op, 4));
    // No bytes would have to move for a length of 0, yet the direction must still be checked
    // first.
    EXPECT_FALSE(__zent_xdr_opaque(&x, op, 0));
    EXPECT_FALSE(__zent_xdr_pointer(&x, &s, 4, (xdrproc_t)__zent_xdr_int));
    EXPECT_FALSE(__zent_xdr_reference(&x, &s, 4, (xdrproc_t)__zent_xdr_int));
    EXPECT_FALSE(__zent_xdr_vector(&x, op, 1, 4, (xdrproc_t)__zent_xdr_int));
    EXPECT_FALSE(__zent_xdr_array(&x, &s, &n, 10, 4, (xdrproc_t)__zent_xdr_int));
}

TEST(XdrArray, MatchesLibtirpc) {
    for (std::vector<int> a : {std::vector<int>{}, {1}, {1, -2, 3}, std::vector<int>(1000, 7)}) {
        Bytes theirs = tref::enc_int_array(a);
        // The encoding takes 4 + 4n bytes, at most 4004 here; the extra room also keeps the buffer
        // from being empty when n is 0.
        std::vector<char> buf(8 + a.size() * 4);
        XDR x;
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
        // Encoding only reads through p, so it may point straight into the vector.
        char *p = (char *)a.data();
        u_int n = (u_int)a.size();
        ASSERT_TRUE(__zent_xdr_array(&x, &p, &n, ~0u, sizeof(int), (xdrproc_t)__zent_xdr_int));
        ASSERT_EQ(Bytes(buf.begin(), buf.begin() + XDR_GETPOS(&x)), theirs);
        // Ours decodes theirs.
        __zent_xdrmem_create(&x, (char *)theirs.data(), (u_int)theirs.size(), XDR_DECODE);
        char *q = nullptr;
        // Preset to a wrong count so that the empty array must really store 0.
        u_int m = 99;
        ASSERT_TRUE(__zent_xdr_array(&x, &q, &m, ~0u, sizeof(int), (xdrproc_t)__zent_xdr_int));
        ASSERT_EQ(m, a.size());
        if (!a.empty())
            EXPECT_EQ(memcmp(q, a.data(), a.size() * 4), 0);
        else
            EXPECT_EQ(q, nullptr);
        // The array filter takes six arguments and doesn't fit the two-argument form that
        // __zent_xdr_free calls, so the free pass is run by hand: set the direction on the shared
        // stream and call the filter again. It releases the elements and the array, then sets q to
        // null.
        __xdr.x_op = XDR_FREE;
        ASSERT_TRUE(__zent_xdr_array(&__xdr, &q, &m, ~0u, sizeof(int), (xdrproc_t)__zent_xdr_int));
        EXPECT_EQ(q, nullptr);
        std::vector<int> back;
        ASSERT_TRUE(tref::dec_int_array(theirs, back));
        EXPECT_EQ(back, a);
    }
}

TEST(XdrArray, CountAboveMaximumFailsAndHugeCountsAllocateLittle) {
    Bytes wire = unhex("00000003000000010000000200000003");
    XDR x;
    char *q = nullptr;
    u_int m = 0;
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
    // The count 3 exceeds the limit 2, so the filter refuses before allocating and q stays null.
    EXPECT_FALSE(__zent_xdr_array(&x, &q, &m, 2, sizeof(int), (xdrproc_t)__zent_xdr_int));
    EXPECT_EQ(q, nullptr);
    // A count of 2^32-1 elements of 4 KiB with 12 bytes behind it fails
    // without reserving terabytes; what was allocated is freed by the free pass.
    Bytes big = unhex("ffffffff000000010000000200000003");
    __zent_xdrmem_create(&x, (char *)big.data(), (u_int)big.size(), XDR_DECODE);
    EXPECT_FALSE(__zent_xdr_array(&x, &q, &m, ~0u, 4096, (xdrproc_t)__zent_xdr_int));
    // The unary plus turns the lambda into a function pointer, which can then be cast to
    // xdrproc_t.
    __zent_xdr_free((xdrproc_t) + [](XDR *xs, void *) -> bool_t { return xs->x_op == XDR_FREE; },
                    nullptr);
    // The failed decode may have left a partly filled array in q, which remains the caller's to
    // release. The free pass needs the same m and element size that the decode used.
    __xdr.x_op = XDR_FREE;
    EXPECT_TRUE(__zent_xdr_array(&__xdr, &q, &m, ~0u, 4096, (xdrproc_t)__zent_xdr_int));
    EXPECT_EQ(q, nullptr);
}

namespace {
// A list node that owns two allocations, its name and its successor, so that a decode can break
// off between them.
struct snode {
    int v;
    char *name;
    snode *next;
};
// One filter serves encoding, decoding and freeing. It recurses once per node through the optional
// next pointer, whose flag word 0 ends the list on the wire; && stops at the first failure,
// leaving what was decoded so far reachable from the head.
bool_t xdr_snode(XDR *x, snode *n) {
    return __zent_xdr_int(x, &n->v) && __zent_xdr_wrapstring(x, &n->name) &&
           __zent_xdr_pointer(x, (char **)&n->next, sizeof(snode), (xdrproc_t)xdr_snode);
}
struct inode {
    int v;
    inode *next;
};
// The value is followed by a flag that says whether another node comes. With the head encoded as
// an optional pointer too, the list {5} is 00000001 00000005 00000000 and an empty list is a
// single zero word.
bool_t xdr_inode(XDR *x, inode *n) {
    return __zent_xdr_int(x, &n->v) &&
           __zent_xdr_pointer(x, (char **)&n->next, sizeof(inode), (xdrproc_t)xdr_inode);
}
} // namespace

TEST(XdrPointer, ListMatchesLibtirpc) {
    for (std::vector<int> a : {std::vector<int>{}, {5}, {1, 2, 3, 4}}) {
        Bytes theirs = tref::enc_list(a);
        XDR x;
        // Null on entry, so that the decoder allocates the first node, and each further one in
        // turn.
        inode *head = nullptr;
        __zent_xdrmem_create(&x, (char *)theirs.data(), (u_int)theirs.size(), XDR_DECODE);
        ASSERT_TRUE(__zent_xdr_pointer(&x, (char **)&head, sizeof(inode), (xdrproc_t)xdr_inode));
        std::vector<int> got;
        // Walks the decoded list before it is encoded again, so a decoding error is reported apart
        // from an encoding one.
        for (inode *n = head; n; n = n->next)
            got.push_back(n->v);
        EXPECT_EQ(got, a);
        std::vector<char> buf(theirs.size() + 8);
        __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
        ASSERT_TRUE(__zent_xdr_pointer(&x, (char **)&head, sizeof(inode), (xdrproc_t)xdr_inode));
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + XDR_GETPOS(&x)), theirs);
        std::vector<int> back;
        ASSERT_TRUE(tref::dec_list(theirs, back));
        EXPECT_EQ(back, a);
        // Frees the nodes through the same filter; head must be null afterwards, for the empty
        // list as well.
        __xdr.x_op = XDR_FREE;
        EXPECT_TRUE(
            __zent_xdr_pointer(&__xdr, (char **)&head, sizeof(inode), (xdrproc_t)xdr_inode));
        EXPECT_EQ(head, nullptr);
    }
}

TEST(XdrPointer, PartialDecodeIsReleasedByTheFreePass) {
    // Two nodes, the second's name truncated: the first node and its name
    // stay allocated, and the free pass releases all (checked by ASan).
    Bytes wire = unhex("00000001"
                       "00000007"
                       "00000001"
                       "6100000000000001"
                       "00000002"
                       "00000009"
                       "6162");
    snode *head = nullptr;
    XDR x;
    __zent_xdrmem_create(&x, (char *)wire.data(), (u_int)wire.size(), XDR_DECODE);
    // The second name announces 2 characters, which take 4 bytes with padding, but only 2 bytes
    // are left in the stream.
    EXPECT_FALSE(__zent_xdr_pointer(&x, (char **)&head, sizeof(snode), (xdrproc_t)xdr_snode));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->v, 7);
    __zent_xdr_free(
        (xdrproc_t) + [](XDR *xs, void *o) -> bool_t {
            // The wrapper supplies the node size and filter, so the optional-pointer filter fits
            // the two arguments that the free routine passes. It receives the address of head,
            // which is how head itself can be set to null.
            return __zent_xdr_pointer(xs, (char **)o, sizeof(snode), (xdrproc_t)xdr_snode);
        },
        &head);
    EXPECT_EQ(head, nullptr);
}

namespace {
// The entry with a null filter ends the table; its value 0 is not an arm.
const xdr_discrim kArms[] = {
    {1, (xdrproc_t)__zent_xdr_int}, {2, (xdrproc_t)__zent_xdr_wrapstring}, {0, nullptr}};
// The discriminant decides which member is in use: the string for 2, the integer for 1 and for the
// default arm.
union Arm {
    int i;
    char *s;
};
} // namespace

TEST(XdrUnion, ArmsAndDefaultMatchLibtirpc) {
    // Discriminant 3 has no entry in the table. With a default filter the value goes out as an
    // unsigned word; without one the encode must fail. The same value appears in both rows, so the
    // default alone makes the difference.
    struct {
        int disc;
        int ival;
        const char *sval;
        bool with_default;
        bool ok;
    } cases[] = {
        {1, -5, "", false, true},
        {2, 0, "hello", false, true},
        {3, 77, "", true, true},
        {3, 77, "", false, false},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.disc);
        Bytes theirs = tref::enc_union(c.disc, c.ival, c.sval, c.with_default);
        std::string sv = c.sval;
        Arm arm;
        if (c.disc == 2)
            arm.s = sv.data();
        else
            arm.i = c.ival;
        char buf[64];
        XDR x;
        __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
        enum_t d = c.disc;
        bool ok = __zent_xdr_union(&x, &d, (char *)&arm, kArms,
                                   c.with_default ? (xdrproc_t)__zent_xdr_u_int : nullptr);
        EXPECT_EQ(ok, c.ok);
        if (!c.ok)
            continue;
        ASSERT_EQ(Bytes(buf, buf + XDR_GETPOS(&x)), theirs);
        __zent_xdrmem_create(&x, (char *)theirs.data(), (u_int)theirs.size(), XDR_DECODE);
        Arm out;
        // Must be null for the string arm, which would otherwise decode into whatever address the
        // union happened to hold.
        out.s = nullptr;
        d = 0;
        ASSERT_TRUE(__zent_xdr_union(&x, &d, (char *)&out, kArms,
                                     c.with_default ? (xdrproc_t)__zent_xdr_u_int : nullptr));
        EXPECT_EQ(d, c.disc);
        if (d == 2) {
            EXPECT_STREQ(out.s, c.sval);
            // The string arm allocated this copy during the decode.
            free(out.s);
        } else {
            EXPECT_EQ(out.i, c.ival);
        }
        int td = 0, ti = 0;
        std::string ts;
        ASSERT_TRUE(tref::dec_union(theirs, td, ti, ts, c.with_default));
        EXPECT_EQ(td, c.disc);
    }
}

TEST(XdrReference, AllocatesZeroedAndFrees) {
    // Only the object, 0x2a or 42, is on the wire: unlike the optional pointer, a reference has no
    // flag word in front.
    Bytes wire = unhex("0000002a");
    int *p = nullptr;
    XDR x;
    __zent_xdrmem_create(&x, (char *)wire.data(), 4, XDR_DECODE);
    ASSERT_TRUE(__zent_xdr_reference(&x, (char **)&p, sizeof(int), (xdrproc_t)__zent_xdr_int));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 42);
    __xdr.x_op = XDR_FREE;
    EXPECT_TRUE(__zent_xdr_reference(&__xdr, (char **)&p, 4, (xdrproc_t)__zent_xdr_int));
    EXPECT_EQ(p, nullptr);
    // p is already null, and freeing an absent object succeeds.
    EXPECT_TRUE(__zent_xdr_reference(&__xdr, (char **)&p, 4, (xdrproc_t)__zent_xdr_int));
}

TEST(XdrVector, StopsAtFirstFailure) {
    int v[3] = {1, 2, 3};
    // Room for two of the three elements: the third put fails and so does the vector, but the
    // words 1 and 2 have been written and are not taken back.
    char buf[8];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    EXPECT_FALSE(__zent_xdr_vector(&x, (char *)v, 3, sizeof(int), (xdrproc_t)__zent_xdr_int));
    EXPECT_EQ(memcmp(buf, "\0\0\0\1\0\0\0\2", 8), 0);
}

TEST(XdrNetobj, MaximumIs1024) {
    std::vector<char> buf(2048);
    std::vector<char> data(1025, 'q');
    netobj n{1025, data.data()};
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    EXPECT_FALSE(__zent_xdr_netobj(&x, &n));
    n.n_len = 1024;
    // Started afresh so that the position below counts this encode alone: 4 bytes of length and
    // 1024 of data, which need no padding, give 1028.
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    EXPECT_TRUE(__zent_xdr_netobj(&x, &n));
    EXPECT_EQ(XDR_GETPOS(&x), 1028u);
}

TEST(XdrOwnFilters, Uint64IsTwoWordsHighFirstLikeUHyper) {
    char buf[8];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    // The high word is 1 and the low word 2, so swapped halves would be noticed.
    zt_uint64_t v = (1ull << 32) + 2;
    ASSERT_TRUE(xdr_zt_uint64_t(&x, &v));
    EXPECT_EQ(memcmp(buf, "\0\0\0\1\0\0\0\2", 8), 0);
    Bytes theirs;
    ASSERT_TRUE(tref::encode(F::UHyper, U(v), theirs));
    EXPECT_EQ(Bytes(buf, buf + 8), theirs);
    // A negative value checks that the sign survives the trip through two words.
    zt_time64_t t = -2;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_zt_time64_t(&x, &t));
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    t = 0;
    ASSERT_TRUE(xdr_zt_time64_t(&x, &t));
    EXPECT_EQ(t, -2);
}

TEST(XdrOwnFilters, ZtuiIsTypeWordAndSixteenBytes) {
    // Each byte of the first four words has a different value, so an exchange of words or bytes
    // would show in the hex text.
    ztui_t id = {0x01020304, 0x05060708, 0x090a0b0c, 0x0d0e0f10, 0x7f000001};
    char buf[20];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_ztui_t(&x, &id));
    EXPECT_EQ(XDR_GETPOS(&x), 20u);
    EXPECT_EQ(hex(Bytes(buf, buf + 20)), "0102030405060708090a0b0c0d0e0f107f000001");
    ztui_t back{};
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_DECODE);
    ASSERT_TRUE(xdr_ztui_t(&x, &back));
    EXPECT_EQ(memcmp(&back, &id, sizeof id), 0);
    // One byte short of the five words, so the last word can't be read.
    __zent_xdrmem_create(&x, buf, 19, XDR_DECODE);
    EXPECT_FALSE(xdr_ztui_t(&x, &back));
}

TEST(XdrOwnFilters, ShaDigestIsTwentyBytes) {
    sha_digest d;
    // The products run from 0 to 247, so all 20 bytes differ and none wraps.
    for (int i = 0; i < 20; i++)
        d[i] = (unsigned char)(i * 13);
    char buf[24];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_sha_digest(&x, d));
    // A fixed-size digest has no length word, and 20 is a multiple of four, so there is no padding
    // either.
    EXPECT_EQ(XDR_GETPOS(&x), 20u);
    EXPECT_EQ(memcmp(buf, d, 20), 0);
    sha_digest e{};
    __zent_xdrmem_create(&x, buf, 20, XDR_DECODE);
    ASSERT_TRUE(xdr_sha_digest(&x, e));
    EXPECT_EQ(memcmp(d, e, 20), 0);
}

TEST(XdrMem, SevenBytesTakeOneWordAndRefusalSticks) {
    char buf[7];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    int32_t w = 5;
    EXPECT_TRUE(XDR_PUTLONG(&x, &w));
    // After the first word 3 bytes remain, too few for another. The refusal is remembered: the
    // single byte tried next would fit into those 3 but is refused as well, while a put of no
    // bytes still succeeds.
    EXPECT_FALSE(XDR_PUTLONG(&x, &w));
    EXPECT_FALSE(XDR_PUTBYTES(&x, "a", 1)) << "even a put that would have fit";
    EXPECT_TRUE(XDR_PUTBYTES(&x, "a", 0));
}

TEST(XdrMem, PositionsAndInline) {
    // The buffer is aligned, so whether a position is aligned depends on the offset alone.
    alignas(8) char buf[16] = {};
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    int32_t w = 1;
    ASSERT_TRUE(XDR_PUTLONG(&x, &w));
    EXPECT_EQ(XDR_GETPOS(&x), 4u);
    // Returns the address of the next 8 bytes and moves the position from 4 to 12, which leaves
    // the 4 bytes that the next request finds too few.
    int32_t *in = XDR_INLINE(&x, 8);
    ASSERT_EQ(in, (int32_t *)(buf + 4));
    // Stores the word in big-endian order, so the highest byte, 0x11, comes first in memory.
    IXDR_PUT_INT32(in, 0x11223344);
    EXPECT_EQ((uint8_t)buf[4], 0x11);
    EXPECT_EQ(XDR_INLINE(&x, 8), nullptr) << "only 4 bytes left";
    EXPECT_EQ(XDR_INLINE(&x, -1), nullptr);
    // Position 16 is the end of the buffer and still allowed; 17 lies beyond it.
    EXPECT_TRUE(XDR_SETPOS(&x, 16));
    EXPECT_FALSE(XDR_SETPOS(&x, 17));
    EXPECT_TRUE(XDR_SETPOS(&x, 2));
    // The remaining room follows the position: 16 - 2 = 14. There would be space for 4 bytes
    // inline, but offset 2 is not a multiple of four.
    EXPECT_EQ(x.x_handy, 14);
    EXPECT_EQ(XDR_INLINE(&x, 4), nullptr) << "unaligned position";
    XDR_DESTROY(&x);
}

TEST(XdrCount, CountsEncodedSize) {
    zt_uint64_t n = 0;
    XDR x;
    // The stream stores no data, it only adds sizes to n, so it needs no buffer.
    xdrcount_create(&x, &n);
    EXPECT_EQ(x.x_op, XDR_ENCODE);
    zt_uint64_t v = 7;
    char text[] = "abc";
    char *p = text;
    ASSERT_TRUE(xdr_zt_uint64_t(&x, &v));
    ASSERT_TRUE(__zent_xdr_wrapstring(&x, &p));
    // 8 bytes for the 64-bit value, 4 for the string's length and 4 for "abc" with its padding.
    EXPECT_EQ(n, 16u);
    EXPECT_EQ(XDR_GETPOS(&x), 16u);
    int32_t w;
    char c[4];
    // There is nothing to read back, no earlier position to return to and no memory to hand out,
    // so these operations are refused.
    EXPECT_FALSE(XDR_GETLONG(&x, &w));
    EXPECT_FALSE(XDR_GETBYTES(&x, c, 4));
    EXPECT_FALSE(XDR_SETPOS(&x, 0));
    EXPECT_EQ(XDR_INLINE(&x, 4), nullptr);
}

TEST(XdrCopy, EqualsMemcpyAtEveryLengthAndAlignment) {
    for (bool dbl : {false, true}) {
        // The flag selects how xdrcopy moves data; each setting must give the same result.
        vdx::rpc::xdr::moves_doubles = dbl;
        alignas(16) unsigned char src[1200], dst[1300], ref[1300];
        for (size_t i = 0; i < sizeof src; i++)
            src[i] = (unsigned char)(i * 7 + 3);
        for (size_t so : {0, 1, 4, 8}) {
            for (size_t doff : {0, 3, 4, 8, 12}) {
                // Goes through each length up to 700, then in steps of 37, to 1070 at most. With
                // the largest offsets that reaches byte 1078 of src and 1082 of dst, inside both
                // arrays.
                for (size_t len = 0; len <= 1100; len += len < 700 ? 1 : 37) {
                    memset(dst, 0xee, sizeof dst);
                    memset(ref, 0xee, sizeof ref);
                    // The source comes first here, the reverse of memcpy on the next line. Both
                    // targets were filled with 0xee and are compared whole, so a byte written
                    // outside the range is caught too.
                    xdrcopy(src + so, dst + doff, len);
                    memcpy(ref + doff, src + so, len);
                    ASSERT_EQ(memcmp(dst, ref, sizeof dst), 0)
                        << dbl << " " << so << " " << doff << " " << len;
                }
            }
        }
    }
}

namespace {
std::string tmpdir() {
    return vdxtest::scratch_dir("xdrcp");
}
} // namespace

TEST(XdrCopyCalibration, EnvironmentDecidesWithoutTiming) {
    struct {
        const char *value;
        bool doubles;
    } cases[] = {{"yes", true}, {"Y", true}, {"no", false}, {"", false}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.value);
        // Each case in a child: the decision is made once per process.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("VDX_MOVES_DOUBLES", c.value, 1);
            // Starts from the opposite of the expected answer, so only the calibration can have
            // set it right.
            vdx::rpc::xdr::moves_doubles = !c.doubles;
            calibrate_xdrcopy(0);
            bool first = vdx::rpc::xdr::moves_doubles;
            // The environment now says the reverse; if the second call decided anew, the flag
            // would flip and the child would report failure.
            setenv("VDX_MOVES_DOUBLES", c.doubles ? "n" : "y", 1);
            calibrate_xdrcopy(1); // decided already
            // _exit ends the child without running the test framework's remaining code; the exit
            // status is the only result that the parent sees.
            _exit(first == c.doubles && vdx::rpc::xdr::moves_doubles == c.doubles ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

TEST(XdrCopyCalibration, MarkerFileOrProbeDecidesAndIsPublished) {
    std::string dir = tmpdir();
    setenv("VDX_DEBUG_DIR", dir.c_str(), 1);
    // The variable is consulted too, so it has to be absent for the marker file to be what
    // decides.
    unsetenv("VDX_MOVES_DOUBLES");
    // An argument of 0 forbids the probe, and the directory has no marker file yet, so the
    // question stays open for the call below. This works only if nothing in this process has
    // decided before; the previous test keeps its decisions in child processes.
    calibrate_xdrcopy(0);
    EXPECT_EQ(getenv("VDX_MOVES_DOUBLES"), nullptr) << "no probe: nothing decided";
    // The marker file has the variable's name and lies in the directory that VDX_DEBUG_DIR gives.
    FILE *f = fopen((dir + "/VDX_MOVES_DOUBLES").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("no thanks\n", f);
    fclose(f);
    // The file's text begins with n, which means false, so the flag is first set to true to make
    // the change visible.
    vdx::rpc::xdr::moves_doubles = true;
    calibrate_xdrcopy(1);
    EXPECT_FALSE(vdx::rpc::xdr::moves_doubles);
    ASSERT_NE(getenv("VDX_MOVES_DOUBLES"), nullptr);
    EXPECT_STREQ(getenv("VDX_MOVES_DOUBLES"), "n") << "published for children";
}

TEST(XdrReference, EncodingANullObjectFails) {
    char buf[8];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof buf, XDR_ENCODE);
    char *p = nullptr;
    // A reference has no flag word to say that the object is absent, so a null pointer can't be
    // encoded.
    EXPECT_FALSE(__zent_xdr_reference(&x, &p, 4, (xdrproc_t)__zent_xdr_int));
}
