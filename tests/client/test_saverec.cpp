// Save-file headers and save records: wire bytes against libtirpc, decoding
// of each other's output, the session's overrides, limits and bad input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/names.h"
#include "client/saverec.h"
#include "client/saverec_int.h"
#include "client/session.h"
#include "client/test_saverec_ref.h"
#include "client/test_xbsa_ref.h"
#include "client/xbsa.h"
#include "util/print.h"

namespace {

using srref::Bytes;
using srref::Module;
using srref::Rec;

// Copies by length and adds a terminator, so embedded zero bytes survive and plain text still
// reads as a C string. The block comes from malloc because the record's free pass gives it back.
char *dup_bytes(const std::string &s) {
    char *p = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// tail holds the address of the link to fill next, so order is kept without a special case for the
// first node. An empty vector gives a null head, which to_rec reads back as has_args false.
idasm *make_ids(const std::vector<std::string> &names) {
    idasm *head = nullptr, **tail = &head;
    for (const auto &n : names) {
        *tail = idalloc(n.c_str());
        tail = &(*tail)->next;
    }
    return head;
}

asmrec *make_modules(const std::vector<Module> &mods) {
    asmrec *head = nullptr, **tail = &head;
    for (const auto &m : mods) {
        auto *a = static_cast<asmrec *>(std::calloc(1, sizeof(asmrec)));
        if (m.has_args)
            a->ar_args = make_ids(m.args);
        if (m.has_name) {
            // ar_name points to a pointer, so a present name takes two blocks, and an empty name
            // stays distinct from no name.
            a->ar_name = static_cast<vdxname *>(std::malloc(sizeof(vdxname)));
            *a->ar_name = dup_bytes(m.name);
        }
        *tail = a;
        tail = &a->ar_next;
    }
    return head;
}

// Fills a record the way a decoder would, so that the free pass releases it.
void fill(saverec &sr, const Rec &r) {
    std::memset(&sr, 0, sizeof sr);
    sr.sr_id = r.id;
    sr.sr_size = r.size;
    sr.sr_savetime = r.savetime;
    sr.sr_appid = r.appid;
    sr.sr_name = dup_bytes(r.name);
    sr.sr_fid.fileid_len = (u_int)r.fid.size();
    sr.sr_fid.fileid_val = r.fid.empty() ? nullptr : dup_bytes(r.fid);
    sr.sr_ar = make_modules(r.modules);
    sr.sr_catype = r.catype;
    sr.sr_cattr.clientattr_len = (u_int)r.cattr.size();
    sr.sr_cattr.clientattr_val = r.cattr.empty() ? nullptr : dup_bytes(r.cattr);
}

Rec to_rec(const saverec &sr) {
    Rec r;
    r.id = sr.sr_id;
    r.size = sr.sr_size;
    r.savetime = sr.sr_savetime;
    r.appid = sr.sr_appid;
    r.name = sr.sr_name ? sr.sr_name : "";
    r.fid.assign(sr.sr_fid.fileid_val ? sr.sr_fid.fileid_val : "", sr.sr_fid.fileid_len);
    for (const asmrec *a = sr.sr_ar; a; a = a->ar_next) {
        Module m;
        m.has_args = a->ar_args != nullptr;
        for (const idasm *i = a->ar_args; i; i = i->next)
            m.args.push_back(i->name);
        m.has_name = a->ar_name != nullptr;
        if (m.has_name)
            m.name = *a->ar_name ? *a->ar_name : "";
        r.modules.push_back(m);
    }
    r.catype = sr.sr_catype;
    r.cattr.assign(sr.sr_cattr.clientattr_val ? sr.sr_cattr.clientattr_val : "",
                   sr.sr_cattr.clientattr_len);
    return r;
}

void expect_same(const Rec &a, const Rec &b) {
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.savetime, b.savetime);
    EXPECT_EQ(a.appid, b.appid);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.fid, b.fid);
    // A fatal failure here returns from this helper only, before the loop could index past the
    // shorter vector; the calling test carries on.
    ASSERT_EQ(a.modules.size(), b.modules.size());
    for (size_t i = 0; i < a.modules.size(); i++) {
        EXPECT_EQ(a.modules[i].has_args, b.modules[i].has_args) << i;
        EXPECT_EQ(a.modules[i].args, b.modules[i].args) << i;
        EXPECT_EQ(a.modules[i].has_name, b.modules[i].has_name) << i;
        EXPECT_EQ(a.modules[i].name, b.modules[i].name) << i;
    }
    EXPECT_EQ(a.catype, b.catype);
    EXPECT_EQ(a.cattr, b.cattr);
}

// Runs a filter of ours over a fresh memory stream.
template <typename T>
bool encode(bool_t (*f)(XDR *, T *), T *obj, Bytes &out, u_int cap = 1 << 18) {
    std::vector<char> buf(cap);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), cap, XDR_ENCODE);
    bool ok = f(&x, obj);
    // The bytes are copied out whether or not the filter succeeded. Tests of failing encodes rely
    // on this: an unknown magic must leave out empty, and a failing start hook must still leave a
    // complete header.
    out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

template <typename T> bool decode(bool_t (*f)(XDR *, T *), T *obj, const Bytes &in) {
    std::vector<char> buf(in.begin(), in.end());
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    bool ok = f(&x, obj);
    XDR_DESTROY(&x);
    return ok;
}

// Only the operation is set, as a free pass walks the object and does not use the stream. Tests
// also run it after a failed decode, so a filter has to leave a partly filled object releasable.
template <typename T> void release(bool_t (*f)(XDR *, T *), T *obj) {
    XDR x;
    x.x_op = XDR_FREE;
    f(&x, obj);
}

// Tests pick records by position, so new ones belong at the end: 0 is empty, 1 has plain fields
// and no modules, 2 adds one module, 3 sits at the field bounds with three modules.
std::vector<Rec> sample_records() {
    std::vector<Rec> v;
    v.push_back(Rec{}); // every field empty
    Rec r;
    // Needs more than 32 bits, so the narrow forms visibly lose the top: 0x123456789 is carried as
    // 0x23456789.
    r.id = 0x123456789ULL;
    r.size = 0xFFFFFFFFULL;
    r.savetime = 1798000000;
    r.appid = 25;
    r.name = "db_piece_1a2b3c";
    r.fid = std::string("\x00\x01\x02", 3); // padded to 4
    r.catype = 0x05281983u;
    r.cattr = std::string("attr\0bytes!", 11);
    v.push_back(r);
    r.modules = {Module{true, {"-a", "", "-z"}, true, "uasm"}};
    v.push_back(r);
    r.modules = {Module{false, {}, true, "xlatasm"}, Module{true, {"one"}, false, ""},
                 Module{false, {}, false, ""}};
    r.name = std::string(1024, 'n');
    r.fid = std::string(1024, '\xfe');
    r.cattr = std::string(8192, 'c');
    v.push_back(r);
    return v;
}

constexpr uint32_t kMagics[] = {SF_MAGIC_32, SF_MAGIC_64, SF_MAGIC_WRAPPED};

// The 32-bit forms keep only the low words; the wrapped one has application id 1.
Rec as_carried(Rec r, uint32_t magic) {
    if (magic != SF_MAGIC_64) {
        r.id = (uint32_t)r.id;
        r.size = (uint32_t)r.size;
        r.savetime = (uint32_t)r.savetime;
    }
    if (magic == SF_MAGIC_WRAPPED)
        r.appid = 1;
    return r;
}

TEST(SaveRecWire, HeadersMatchLibtirpcAndDecodeEachOther) {
    for (uint32_t magic : kMagics) {
        for (const Rec &r : sample_records()) {
            SCOPED_TRACE(testing::Message() << std::hex << magic << std::dec << " name "
                                            << r.name.size() << " modules " << r.modules.size());
            sfhead h;
            std::memset(&h, 0, sizeof h);
            h.sf_magic = magic;
            h.sf_reserved = 0xA5A5F00Du;
            fill(h.sf_sr, r);
            Bytes ours, theirs;
            ASSERT_TRUE(encode(xdr_sfhead, &h, ours));
            // The header was cleared to zero, so a true flag here was set by the encoder itself; a
            // caller need not set sf_more.
            EXPECT_TRUE(h.sf_more);
            ASSERT_TRUE(srref::enc_sfhead(magic, 0xA5A5F00Du, r, theirs));
            EXPECT_EQ(ours, theirs);
            release(xdr_sfhead, &h);

            // libtirpc reads ours.
            bool more = false;
            uint32_t m = 0, res = 0;
            Rec back;
            ASSERT_TRUE(srref::dec_sfhead(ours, more, m, res, back));
            EXPECT_TRUE(more);
            EXPECT_EQ(m, magic);
            EXPECT_EQ(res, 0xA5A5F00Du);
            Rec expect = as_carried(r, magic);
            // dec_sfhead leaves appid at 0 for this form, while our own decoder is expected to
            // supply 1. Patching back lets both results be compared with the same expect.
            if (magic == SF_MAGIC_WRAPPED)
                back.appid = 1; // not on the wire
            expect_same(back, expect);

            // We read theirs.
            sfhead d;
            // d is uninitialised, so the decoder has to clear or set each field itself; a leftover
            // pointer would be followed by the release below.
            ASSERT_TRUE(decode(xdr_sfhead, &d, theirs));
            EXPECT_TRUE(d.sf_more);
            EXPECT_EQ(d.sf_magic, magic);
            EXPECT_EQ(d.sf_reserved, 0xA5A5F00Du);
            expect_same(to_rec(d.sf_sr), expect);
            release(xdr_sfhead, &d);
        }
    }
}

TEST(SaveRecWire, RecordsAndBodiesMatchLibtirpc) {
    for (const Rec &r : sample_records()) {
        saverec sr;
        fill(sr, r);
        for (bool wide : {true, false}) {
            Bytes ours, theirs;
            ASSERT_TRUE(encode(wide ? xdr_saverec : xdr_saverec2, &sr, ours));
            ASSERT_TRUE(srref::enc_saverec(r, wide, theirs));
            EXPECT_EQ(ours, theirs) << wide;
            saverec d{};
            ASSERT_TRUE(decode(wide ? xdr_saverec3 : xdr_saverec2, &d, theirs));
            expect_same(to_rec(d), wide ? r : as_carried(r, SF_MAGIC_32));
            release(xdr_saverec, &d);
        }
        Bytes body, theirs;
        // A shallow view that borrows sr's pointers. Only sr is released, or the same blocks would
        // be freed twice.
        osaverec o{sr.sr_name, sr.sr_fid, sr.sr_ar, sr.sr_catype, sr.sr_cattr};
        ASSERT_TRUE(encode(xdr_osaverec, &o, body));
        ASSERT_TRUE(srref::enc_body(r, theirs));
        EXPECT_EQ(body, theirs);
        release(xdr_saverec, &sr);
        EXPECT_EQ(sr.sr_name, nullptr);
        EXPECT_EQ(sr.sr_ar, nullptr);
    }
}

TEST(SaveRecWire, SmallFilters) {
    uint32_t sum = 0xDEADBEEF, two[2] = {1, 0x80000000u};
    Bytes a, b;
    ASSERT_TRUE(encode(xdr_checksum, &sum, a));
    EXPECT_EQ(a, (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_TRUE(encode(xdr_obsolete_2long, two, b));
    EXPECT_EQ(b, (Bytes{0, 0, 0, 1, 0x80, 0, 0, 0}));
}

// Each value has its top bit set. Sign extension would turn the size into 0xFFFFFFFF80000000 and
// the save time into -1 instead of 4294967295.
TEST(SaveRecWire, ThirtyTwoBitNumbersAreZeroExtended) {
    Rec r;
    r.id = 0xFFFFFFF0u;
    r.size = 0x80000000u;
    r.savetime = 0xFFFFFFFFu;
    for (uint32_t magic : {SF_MAGIC_32, SF_MAGIC_WRAPPED}) {
        Bytes theirs;
        ASSERT_TRUE(srref::enc_sfhead(magic, 0, r, theirs));
        sfhead d;
        ASSERT_TRUE(decode(xdr_sfhead, &d, theirs));
        EXPECT_EQ(d.sf_sr.sr_id, 0xFFFFFFF0ull);
        EXPECT_EQ(d.sf_sr.sr_size, 0x80000000ull);
        EXPECT_EQ(d.sf_sr.sr_savetime, (zt_time64_t)0xFFFFFFFFll);
        release(xdr_sfhead, &d);
    }
}

TEST(SaveRecHeader, EndOfStreamDecodesAsSuccessWithNothingElse) {
    Bytes end{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    sfhead d;
    // With 0x5A everywhere beforehand, the comparison with zeros below passes only if the decoder
    // clears the whole structure, padding included.
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_TRUE(decode(xdr_sfhead, &d, end));
    sfhead zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&d, &zero, sizeof d), 0);
}

TEST(SaveRecHeader, UnknownMagicFailsBothWays) {
    sfhead h;
    std::memset(&h, 0, sizeof h);
    h.sf_magic = 0x03175801u;
    Bytes out;
    EXPECT_FALSE(encode(xdr_sfhead, &h, out));
    // Not even the more-flag may be written, so the magic has to be checked before the first
    // output.
    EXPECT_TRUE(out.empty());
    Bytes in{0, 0, 0, 1, 0x03, 0x17, 0x58, 0x01, 0, 0, 0, 0};
    sfhead d;
    EXPECT_FALSE(decode(xdr_sfhead, &d, in));
    release(xdr_sfhead, &d);
}

// The hook is a bare function pointer with no context argument, so it reports through these
// globals. The test sets the count and the result before each encode.
int Hook_calls;
sfhead *Hook_head;
int Hook_result;
int hook(sfhead *head) {
    Hook_calls++;
    Hook_head = head;
    return Hook_result;
}

// With the session filled in like this, its numbers replace the record's: the id comes from
// sc_written, the size becomes 0, and save time and application id are the session's. Name, file
// id, modules and attributes still come from the record.
TEST(SaveRecHeader, SessionSaveTimeOverridesTheRecord) {
    vdx_sc *sc = vdx_getsc();
    sc->sc_savetime = 1798001234u;
    sc->sc_appid = 25;
    sc->sc_written = 0x100000010ULL;
    for (uint32_t magic : kMagics) {
        Rec r = sample_records()[2];
        sfhead h;
        std::memset(&h, 0, sizeof h);
        h.sf_magic = magic;
        fill(h.sf_sr, r);
        Bytes ours, theirs;
        ASSERT_TRUE(encode(xdr_sfhead, &h, ours));
        // The overrides are stored in the caller's header and not just on the wire. The structure
        // keeps the full 0x100000010 even for the 32-bit forms, whose wire word is 0x10.
        EXPECT_EQ(h.sf_sr.sr_id, 0x100000010ULL);
        EXPECT_EQ(h.sf_sr.sr_size, 0u);
        EXPECT_EQ(h.sf_sr.sr_savetime, 1798001234);
        EXPECT_EQ(h.sf_sr.sr_appid, 25u);
        r.id = 0x100000010ULL;
        r.size = 0;
        r.savetime = 1798001234;
        r.appid = 25;
        ASSERT_TRUE(srref::enc_sfhead(magic, 0, r, theirs));
        EXPECT_EQ(ours, theirs) << std::hex << magic;
        release(xdr_sfhead, &h);
    }
}

// A hook result of 1 lets the encode succeed and 0 makes it return false, with identical bytes in
// both cases, so a caller has to look at the return value and not at the output.
TEST(SaveRecHeader, StartHookSeesTheHeaderAndItsFailureCounts) {
    vdx_sc *sc = vdx_getsc();
    sc->sc_sfstart = hook;
    Rec r = sample_records()[1];
    for (int result : {1, 0}) {
        Hook_calls = 0;
        Hook_result = result;
        sfhead h;
        std::memset(&h, 0, sizeof h);
        h.sf_magic = SF_MAGIC_64;
        fill(h.sf_sr, r);
        Bytes ours, theirs;
        EXPECT_EQ(encode(xdr_sfhead, &h, ours), result == 1);
        EXPECT_EQ(Hook_calls, 1);
        EXPECT_EQ(Hook_head, &h);
        // The header is written all the same.
        ASSERT_TRUE(srref::enc_sfhead(SF_MAGIC_64, 0, r, theirs));
        EXPECT_EQ(ours, theirs);
        release(xdr_sfhead, &h);
    }
    sc->sc_sfstart = nullptr;
}

// A header whose body is bigger than the opaque of the wrapped form.
TEST(SaveRecLimits, BodiesAboveTheWrapLimitAreRefused) {
    Rec r = sample_records()[3]; // about 10 KB of body
    Module big{true, {}, false, ""};
    // Record 3 already has 1024 + 1024 + 8192 = 10240 bytes of data; seven arguments of 1000 bytes
    // bring it to 17240 before length words and flags, over the 16384 limit.
    big.args.assign(7, std::string(1000, 'x'));
    r.modules.push_back(big);
    saverec sr;
    fill(sr, r);
    Bytes body;
    ASSERT_TRUE(srref::enc_body(r, body));
    ASSERT_GT(body.size(), 16384u);
    ssaverec s{};
    EXPECT_FALSE(sr_clr_to_opq(&sr, &s));
    EXPECT_EQ(s.ssr_body.wrapclntrec_val, nullptr);
    sfhead h;
    std::memset(&h, 0, sizeof h);
    h.sf_magic = SF_MAGIC_WRAPPED;
    // A plain copy, so h and sr now share the same blocks; releasing h at the end is the one
    // release for both.
    h.sf_sr = sr;
    Bytes out;
    // The refusal must leave the record intact, because the same header is encoded again right
    // after it.
    EXPECT_FALSE(encode(xdr_sfhead, &h, out));
    h.sf_magic = SF_MAGIC_64; // the clear form carries it
    EXPECT_TRUE(encode(xdr_sfhead, &h, out));
    release(xdr_sfhead, &h);
}

TEST(SaveRecLimits, FieldsOneAboveTheirBoundFailToEncode) {
    struct Case {
        const char *what;
        size_t name, fid, cattr;
        bool ok;
    } cases[] = {
        {"at the bounds", 1024, 1024, 8192, true},
        {"name", 1025, 0, 0, false},
        {"file id", 0, 1025, 0, false},
        {"client attributes", 0, 0, 8193, false},
    };
    for (const auto &c : cases) {
        Rec r;
        r.name.assign(c.name, 'n');
        r.fid.assign(c.fid, 'f');
        r.cattr.assign(c.cattr, 'c');
        saverec sr;
        fill(sr, r);
        Bytes out;
        EXPECT_EQ(encode(xdr_saverec, &sr, out), c.ok) << c.what;
        // ... and a peer that sends them anyway is refused.
        Bytes theirs;
        // The result is ignored because the reference applies the same bounds and returns false
        // for the oversized cases; theirs then holds what was written up to the refused field.
        srref::enc_saverec(r, true, theirs);
        saverec d{};
        EXPECT_EQ(decode(xdr_saverec, &d, theirs), c.ok) << c.what;
        release(xdr_saverec, &d);
        release(xdr_saverec, &sr);
    }
}

TEST(SaveRecWrap, ClearToShortAndBack) {
    Rec r = sample_records()[2];
    r.id = 0x1FFFFFFFFULL;
    saverec sr;
    fill(sr, r);
    ssaverec s{};
    ASSERT_TRUE(sr_clr_to_opq(&sr, &s));
    EXPECT_EQ(s.ssr_id, 0xFFFFFFFFu);
    EXPECT_EQ(s.ssr_size, (uint32_t)r.size);
    EXPECT_EQ(s.ssr_savetime, (uint32_t)r.savetime);
    Bytes body(s.ssr_body.wrapclntrec_val, s.ssr_body.wrapclntrec_val + s.ssr_body.wrapclntrec_len);
    Bytes theirs;
    ASSERT_TRUE(srref::enc_body(r, theirs));
    EXPECT_EQ(body, theirs);
    saverec back;
    ASSERT_TRUE(sr_opq_to_clr(&s, &back));
    expect_same(to_rec(back), as_carried(r, SF_MAGIC_WRAPPED));
    release(xdr_saverec, &back);
    // A body cut short gives an empty record and failure.
    s.ssr_body.wrapclntrec_len -= 4;
    // The attributes are 11 bytes padded to 12, so the cut of 4 takes their last 3 bytes and the
    // pad. The 0x5A fill shows that the nulls below are set by the failing call.
    std::memset(&back, 0x5A, sizeof back);
    EXPECT_FALSE(sr_opq_to_clr(&s, &back));
    EXPECT_EQ(back.sr_name, nullptr);
    EXPECT_EQ(back.sr_ar, nullptr);
    release(xdr_ssaverec, &s);
    release(xdr_saverec, &sr);
}

// Every cut of a valid header fails cleanly and leaves nothing behind.
TEST(SaveRecBadInput, TruncatedHeadersFail) {
    for (uint32_t magic : kMagics) {
        Bytes full;
        ASSERT_TRUE(srref::enc_sfhead(magic, 7, sample_records()[2], full));
        // n stops one short of the full size, so no length tried is a complete header. At 0 even
        // the more-flag is missing; later cuts fall inside numbers, the module list or, for the
        // wrapped form, the opaque body.
        for (size_t n = 0; n < full.size(); n++) {
            Bytes cut(full.begin(), full.begin() + n);
            sfhead d;
            EXPECT_FALSE(decode(xdr_sfhead, &d, cut)) << std::hex << magic << std::dec << " " << n;
            release(xdr_sfhead, &d);
        }
    }
}

TEST(SaveRecBadInput, MalformedBodiesFail) {
    Bytes full;
    ASSERT_TRUE(srref::enc_sfhead(SF_MAGIC_64, 0, sample_records()[1], full));
    struct Case {
        const char *what;
        size_t at;
        uint32_t word;
    } cases[] = {
        {"name length above its bound", 40, 1025},
        {"name length beyond the data", 40, 0x7FFFFFF0},
        {"name length all ones", 40, 0xFFFFFFFF},
    };
    // Offset 40 is the name length in the 64-bit form: more-flag, magic and reserved word take 12
    // bytes, id, size and save time 24, and the application id 4.
    for (const auto &c : cases) {
        Bytes b = full;
        // Writes the word big-endian: 1025 is 0x00000401, so bytes 40 to 43 become 00 00 04 01.
        // Rounding 0xFFFFFFFF up to a multiple of four in 32 bits would wrap to 0, which is why
        // that length is tried.
        for (int i = 0; i < 4; i++)
            b[c.at + i] = (uint8_t)(c.word >> (24 - 8 * i));
        sfhead d;
        EXPECT_FALSE(decode(xdr_sfhead, &d, b)) << c.what;
        release(xdr_sfhead, &d);
    }
    // A wrapped body that is not a record body.
    Bytes w{0, 0, 0, 1, 0x09, 0x26, 0x59, 0x00, 0, 0, 0, 0, 0,    0,    0,    1,
            0, 0, 0, 2, 0,    0,    0,    3,    0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    // The outer words are valid (id 1, size 2, save time 3) and announce a 4-byte body. Read as a
    // record body, its 0xFF bytes are a name length of 0xFFFFFFFF, so it is the inner decode that
    // has to fail.
    sfhead d;
    EXPECT_FALSE(decode(xdr_sfhead, &d, w));
    release(xdr_sfhead, &d);
}

TEST(SaveRecModules, DupCopiesEveryNodeAndFreeStopsAtTheDefault) {
    Rec r = sample_records()[3];
    asmrec *list = make_modules(r.modules);
    asmrec *copy = ar_dup(list);
    ASSERT_NE(copy, nullptr);
    saverec a{}, b{};
    a.sr_ar = list;
    b.sr_ar = copy;
    Rec ra = to_rec(a), rb = to_rec(b);
    ASSERT_EQ(ra.modules.size(), 3u);
    expect_same(ra, rb);
    for (asmrec *p = list, *q = copy; p; p = p->ar_next, q = q->ar_next) {
        EXPECT_NE(p, q);
        if (p->ar_name) {
            // Compares the text pointers and not the holders: if the copy shared a string, the two
            // frees below would release it twice.
            EXPECT_NE(*p->ar_name, *q->ar_name);
        }
    }
    EXPECT_EQ(ar_dup(nullptr), nullptr);
    ar_free(nullptr);
    ar_free(Default_ar);
    // A list that ends in the default list is freed up to it.
    asmrec *last = copy;
    while (last->ar_next)
        last = last->ar_next;
    last->ar_next = Default_ar;
    ar_free(copy);
    ar_free(list);
    EXPECT_EQ(Default_ar->ar_args, nullptr);
    EXPECT_EQ(Default_ar->ar_next, nullptr);
}

TEST(SaveRecDos, ComponentsToText) {
    // The source is a component count, then components that each start with a length byte. The
    // first separator is ':' and later ones are '/', so a count of 3 with A, B and C gives A:B/C.
    // A count of 0 gives "./". A zero length ends the text after the separator is already written,
    // hence "A:" and "A:B/".
    struct Case {
        std::string src;
        const char *text;
    } cases[] = {
        {std::string("\0", 1), "./"},
        {std::string("\1\3SYS", 5), "SYS"},
        {std::string("\3\1A\1B\1C", 7), "A:B/C"},
        {std::string("\4\3SYS\3DIR\2SU\4FILE", 17), "SYS:DIR/SU/FILE"},
        {std::string("\3\1A\0", 4), "A:"},        // stopped after the first
        {std::string("\4\1A\1B\0", 6), "A:B/"},   // stopped later
        {std::string("\2\1A\1B\0\1C", 8), "A:B"}, // the count ends it first
    };
    for (const auto &c : cases) {
        std::vector<char> dst(DOSDCL_DECODE_MAX, 'x');
        char *end =
            dosdcl_decode(reinterpret_cast<const unsigned char *>(c.src.data()), dst.data());
        EXPECT_STREQ(dst.data(), c.text);
        EXPECT_EQ(end, dst.data() + std::strlen(c.text));
    }
}

TEST(SaveRecDos, LongestTextFitsTheStatedSize) {
    // The largest count byte, followed below by the largest length byte for each component: 255
    // components of 255 characters plus 254 separators make 65279 characters. The strict
    // comparison at the end leaves room for the terminator.
    std::string src(1, '\xff');
    for (int i = 0; i < 255; i++) {
        src += '\xff';
        src += std::string(255, 'a' + i % 26);
    }
    std::vector<char> dst(DOSDCL_DECODE_MAX);
    char *end = dosdcl_decode(reinterpret_cast<const unsigned char *>(src.data()), dst.data());
    EXPECT_EQ(end - dst.data(), 255 * 255 + 254);
    EXPECT_LT((size_t)(end - dst.data()), dst.size());
}

TEST(SaveRecBsa, DescriptorOfAnXbsaRecord) {
    cref::Bsa b;
    b.version = 2;
    b.bsa_owner = "orauser";
    b.pathname = "/db/piece";
    b.privatedata = "pd";
    cref::Bytes enc;
    ASSERT_TRUE(cref::enc_bsa(b, enc));
    Rec r;
    r.name = "/db/piece";
    r.catype = SR_CATTR_BSA;
    r.cattr.assign(enc.begin(), enc.end());
    saverec sr;
    fill(sr, r);
    vdxbsa_objectdescriptor_t d;
    ASSERT_TRUE(get_bsaattr(&sr, &d));
    EXPECT_EQ(d.version, 2u);
    EXPECT_STREQ(d.owner.bsa_owner, "orauser");
    EXPECT_STREQ(d.objectname.pathname, "/db/piece");
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vdxbsa_objectdescriptor_t), &d);

    // Only the type changes; the attribute bytes still hold a valid descriptor, so the refusal
    // rests on the type alone.
    sr.sr_catype = SR_CATTR_UNIX;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(get_bsaattr(&sr, &d));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown type (0x5281983) for object /db/piece"), std::string::npos) << err;
    release(xdr_saverec, &sr);
}

} // namespace

namespace {

// The debug lines of a failing header name the field that failed.
TEST(SaveRecHeader, FailuresAreReportedAtDebugLevelOne) {
    Bytes full;
    ASSERT_TRUE(srref::enc_sfhead(SF_MAGIC_32, 0, sample_records()[1], full));
    // Each cut ends inside the field its line reports. In the 32-bit form the magic starts at byte
    // 4, the id at 12, size at 16, save time at 20, application id at 24 and the body at 28, so 14
    // bytes end halfway through the id.
    struct Case {
        const char *what;
        Bytes in;
        const char *line;
    } cases[] = {
        {"nothing", {}, "cannot decode more\n"},
        {"no magic", Bytes(full.begin(), full.begin() + 6), "cannot decode numbers\n"},
        {"no id", Bytes(full.begin(), full.begin() + 14), "cannot decode sr_id\n"},
        {"no size", Bytes(full.begin(), full.begin() + 18), "cannot decode sr_size\n"},
        {"no save time", Bytes(full.begin(), full.begin() + 22), "cannot decode sr_savetime\n"},
        {"no appid", Bytes(full.begin(), full.begin() + 26), "cannot decode appid\n"},
        {"no body", Bytes(full.begin(), full.begin() + 30), "xdr_sfhead decode failed\n"},
        {"bad magic", {0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 0}, "unknown magic number 0x9\n"},
    };
    int saved = Debug;
    for (const auto &c : cases) {
        // Debug is a global, raised just for the decode and restored before the message is
        // checked, so later output is not affected.
        Debug = 1;
        testing::internal::CaptureStderr();
        sfhead d;
        EXPECT_FALSE(decode(xdr_sfhead, &d, c.in)) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        Debug = saved;
        EXPECT_NE(err.find(c.line), std::string::npos) << c.what << ": " << err;
        release(xdr_sfhead, &d);
    }
}

} // namespace
