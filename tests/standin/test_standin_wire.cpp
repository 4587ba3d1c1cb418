/* The generated XDR of the protocol definitions against word sequences
 * written out by hand from the record layouts: lists as body and
 * more-flag, optional items as a presence word, strings counted and padded. */
#include "standin_test.h"

#include <arpa/inet.h>

#include <initializer_list>

using namespace standin_test;

namespace {

/* Builds expected wire bytes: words, and strings as length + padded bytes. */
struct Wire {
    // Grows by whole four-byte units as long as only the methods add to it. Tests that append raw
    // bytes here must add the padding themselves.
    std::string b;
    Wire &w(uint32_t v) {
        // XDR words are big-endian, so the value is converted before its bytes are taken.
        uint32_t n = htonl(v);
        b.append(reinterpret_cast<const char *>(&n), 4);
        return *this;
    }
    Wire &s(const std::string &t) {
        // The count is the length without padding.
        w(static_cast<uint32_t>(t.size()));
        b += t;
        // "piece" has 5 bytes and gets 3 zeros, "tape" has 4 and gets none. Without the outer
        // remainder a length divisible by four would get four zeros too many.
        b.append((4 - t.size() % 4) % 4, '\0');
        return *this;
    }
    Wire &ws(std::initializer_list<uint32_t> v) {
        for (uint32_t x : v)
            w(x);
        return *this;
    }
};

template <class T> std::string encode(xdrproc_t f, T &v) {
    std::string buf(1 << 16, '\0');
    XDR x;
    xdrmem_create(&x, buf.data(), static_cast<u_int>(buf.size()), XDR_ENCODE);
    bool ok = f(&x, &v);
    // The position is the number of bytes written and has to be read before the stream is
    // destroyed.
    u_int n = xdr_getpos(&x);
    xdr_destroy(&x);
    // A failed encode returns this marker in place of bytes. Tests of length limits compare with
    // it, and in EXPECT_WIRE it simply fails to match.
    return ok ? buf.substr(0, n) : std::string("<encode failed>");
}

std::string hex(const std::string &s) {
    std::string o;
    char b[4];
    for (size_t i = 0; i < s.size(); i++) {
        // Without the cast a byte such as 0xff could be sign-extended and print as ffffffff, which
        // does not fit in b.
        std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(s[i]));
        o += b;
        // A space after every fourth byte makes each group one XDR word, so a mismatch can be read
        // word by word.
        if (i % 4 == 3)
            o += ' ';
    }
    return o;
}

#define EXPECT_WIRE(got, want) EXPECT_EQ(hex(got), hex((want).b))

ss_t minimal_ss(uint32_t id) {
    ss_t s{};
    s.savetime = 1700000000;
    s.ssid = id;
    // The XDR types want char pointers, but encoding only reads them, so literals can be used
    // here.
    s.client = const_cast<char *>("cl");
    s.name = const_cast<char *>("piece");
    s.flags = 0x104;
    s.size = 4096;
    s.expiry = 0x7FFFFFFF;
    return s;
}

Wire &minimal_ss_wire(Wire &w, uint32_t id) {
    // These words must stay in step with minimal_ss; the zeros are fields it leaves unset. The
    // builder is returned so that the caller can add the more-flag.
    return w.ws({0, 1700000000, id, 0})
        .s("cl")
        .s("piece")
        .ws({0, 0x104, 4096, 0, 0x7FFFFFFF})
        .w(0)  /* no attributes */
        .w(0); /* no copies */
}

TEST(StandinWire, SaveSetListsAndTheirReplies) {
    ss_t a = minimal_ss(11), b = minimal_ss(12), c = minimal_ss(13);
    // Built from the tail, because each node needs the address of the next one.
    ss_lst l3{&c, nullptr}, l2{&b, &l3}, l1{&a, &l2};
    ss_rslt r{};
    r.status = MMDB_RECORDS;
    r.ss_rslt_u.list = &l1;
    Wire want;
    want.w(2).w(1); /* records follow; the list is present */
    // Each entry is a presence word for the record pointer, the record, and then 1 if another
    // entry follows or 0 at the end.
    minimal_ss_wire(want.w(1), 11).w(1);
    minimal_ss_wire(want.w(1), 12).w(1);
    minimal_ss_wire(want.w(1), 13).w(0);
    EXPECT_WIRE(encode(XP(xdr_ss_rslt), r), want);

    r.ss_rslt_u.list = nullptr; /* absent: 2, 0 */
    EXPECT_WIRE(encode(XP(xdr_ss_rslt), r), Wire().ws({2, 0}));

    ss_rslt e{};
    // Any status other than records selects the error arm, here the number 1, followed by code and
    // text.
    e.status = static_cast<mmdb_status>(1);
    e.ss_rslt_u.err.code = 53001;
    e.ss_rslt_u.err.text = const_cast<char *>("busy");
    EXPECT_WIRE(encode(XP(xdr_ss_rslt), e), Wire().ws({1, 53001}).s("busy"));

    /* a client name of 65 bytes does not fit a version-5 record */
    std::string longname(65, 'x');
    a.client = longname.data();
    EXPECT_EQ(encode(XP(xdr_ss_t), a), "<encode failed>");
}

TEST(StandinWire, VolumeAndCopies) {
    ssid_t ids[1] = {11};
    vol_t v{};
    v.volid = 1;
    v.name = const_cast<char *>("standin.001");
    v.mtype = const_cast<char *>("tape");
    // All four share one empty string, and each is written as a single zero word.
    v.str3 = v.location = v.str5 = v.str6 = const_cast<char *>("");
    v.ssids.ssids_t_len = 1;
    v.ssids.ssids_t_val = ids;
    Wire want;
    want.ws({0, 1}).s("standin.001").s("tape").s("").s("").s("").s("");
    // Fifteen zero words stand for the fields left unset between the strings and the save set ids.
    for (int i = 0; i < 15; i++)
        want.w(0);
    want.ws({1, 11});
    EXPECT_WIRE(encode(XP(xdr_vol_t), v), want);

    // The negative value goes out in two's complement, so -1 is expected as 0xFFFFFFFF.
    ssfrag_t f{0, 1, -1, 2, 3, 4};
    ssclone_t cl{1700000000, 7, {1, &f}};
    EXPECT_WIRE(encode(XP(xdr_ssclone_t), cl),
                Wire().ws({1700000000, 7, 1, 0, 1, 0xFFFFFFFF, 2, 3, 4}));
}

TEST(StandinWire, AttributesValuesAndResources) {
    val y{const_cast<char *>("y"), nullptr}, x{const_cast<char *>("x"), &y};
    attr b{const_cast<char *>("b"), nullptr, nullptr}, a{const_cast<char *>("a"), &x, &b};
    /* name, has-values, values (text, more), more-attributes */
    EXPECT_WIRE(encode(XP(xdr_attr), a),
                Wire().s("a").w(1).s("x").w(1).s("y").w(0).w(1).s("b").w(0).w(0));
    attrlist_p p = &a;
    // The same bytes as before with one presence word in front, because here the pointer is
    // encoded and not the record.
    EXPECT_WIRE(encode(XP(xdr_attrlist_p), p),
                Wire().w(1).s("a").w(1).s("x").w(1).s("y").w(0).w(1).s("b").w(0).w(0));
    std::string name64(64, 'n'), name65(65, 'n');
    attr big{name64.data(), nullptr, nullptr};
    EXPECT_NE(encode(XP(xdr_attr), big), "<encode failed>");
    big.name = name65.data();
    EXPECT_EQ(encode(XP(xdr_attr), big), "<encode failed>");

    resource res{};
    for (int i = 0; i < 32; i++)
        res.id.key[i] = static_cast<char>(i == 0 ? 10 : i == 1 ? 20 : 0);
    res.id.seq = 3;
    Wire want;
    want.w(0); /* no attributes */
    // The key is fixed-length opaque data, so no count precedes it, and 2 + 30 = 32 bytes need no
    // padding. The explicit length of 2 builds the string from exactly those two bytes.
    want.b += std::string("\x0a\x14", 2) + std::string(30, '\0');
    want.w(3);
    EXPECT_WIRE(encode(XP(xdr_resource), res), want);
}

TEST(StandinWire, AuthenticationReplies) {
    char blob[5] = {1, 2, 3, 4, 5};
    zentauth_ocred cred{5, blob};
    zentsvc_parms loc{const_cast<char *>("localhost"), 390104, 5, const_cast<char *>("tcp")};
    zentauth_reply r{};
    r.status = RAP_SUCCESS;
    r.zentauth_reply_u.ok.cred = &cred;
    r.zentauth_reply_u.ok.svc = &loc;
    Wire want;
    want.ws({0, 1, 5});
    // Five bytes of opaque data are filled up to eight. The words before them are the status, the
    // presence of the credential and its length.
    want.b += std::string(blob, 5) + std::string(3, '\0');
    want.w(1).s("localhost").ws({390104, 5}).s("tcp");
    EXPECT_WIRE(encode(XP(xdr_zentauth_reply), r), want);

    // The arms of the reply share storage, so writing the error replaces the pointers set above.
    // Only the arm chosen by the status is encoded.
    r.status = RAP_ERROR;
    r.zentauth_reply_u.err.code = 55001;
    r.zentauth_reply_u.err.text = const_cast<char *>("no");
    EXPECT_WIRE(encode(XP(xdr_zentauth_reply), r), Wire().ws({2, 55001}).s("no"));

    /* a parameter record: fields 2 to 11, then the more-flag */
    zentauth_parms p{};
    p.time1 = 1;
    p.time2 = 2;
    p.nskind = p.domain = const_cast<char *>("");
    p.host = const_cast<char *>("h");
    p.number = 9;
    p.user = const_cast<char *>("u");
    char *groups[1] = {const_cast<char *>("g")};
    p.groups.groups_len = 1;
    p.groups.groups_val = groups;
    EXPECT_WIRE(encode(XP(xdr_zentauth_parms), p),
                Wire().ws({1, 2}).s("").s("").w(0).s("h").w(9).s("u").w(1).s("g").w(0).w(0));
}

TEST(StandinWire, ServerDaemonAndMediaManagerReplies) {
    ctxinfo ci{};
    ci.sessid = 4;
    ci.savetime = 1700000000;
    EXPECT_WIRE(encode(XP(xdr_ctxinfo), ci), Wire().ws({0, 4, 0, 1700000000}));
    ci.stat.status = VDX_ERROR;
    ci.stat.vdxstat_u.err.code = 53001;
    ci.stat.vdxstat_u.err.text = const_cast<char *>("");
    // The error's code and text sit between the status and the session id, so the later fields
    // move back by two words; the empty text is one of them, a zero.
    EXPECT_WIRE(encode(XP(xdr_ctxinfo), ci), Wire().ws({1, 53001, 0, 4, 0, 1700000000}));

    rs_info info{const_cast<char *>("h"), 5, 77, nullptr, nullptr};
    rstart_reply rr{{0, const_cast<char *>("")}, nullptr, &info};
    // The first four words are the error code, its empty text, the absent recover list and the
    // present info. The two zeros at the end are the null pointers in info.
    EXPECT_WIRE(encode(XP(xdr_rstart_reply), rr), Wire().ws({0, 0, 0, 1}).s("h").ws({5, 77, 0, 0}));

    /* recover start arguments: session, two presence words, the list, count */
    rlist_t rl{nullptr, 1700000000, 11, nullptr};
    rlistp_t rp = &rl;
    VDX_RSTART64_args ra{3, &rp, 1};
    EXPECT_WIRE(encode(XP(xdr_VDX_RSTART64_args), ra),
                Wire().ws({3, 1, 1, 0, 1700000000, 11, 0, 1}));

    sstart_reply sr{};
    // The status stays zero from the initialiser, and that value selects the ok arm.
    sr.sstart_reply_u.ok.ssid = 11;
    sr.sstart_reply_u.ok.savetime = 1700000000;
    EXPECT_WIRE(encode(XP(xdr_sstart_reply), sr), Wire().ws({0, 11, 1700000000}));
    char data[6] = {'a', 'b', 'c', 'd', 'e', 'f'};
    MM_CHUNK_args ch{11, {6, data}};
    // Six bytes are counted as 6 and padded to eight.
    EXPECT_WIRE(encode(XP(xdr_MM_CHUNK_args), ch), Wire().ws({11}).s("abcdef"));
    MM_SEND_args se{11, FALSE, 1};
    EXPECT_WIRE(encode(XP(xdr_MM_SEND_args), se), Wire().ws({11, 0, 1}));
}

TEST(StandinWire, IndexRecords) {
    idxrec6 r{};
    // A 64-bit value is written high word first, so this id becomes the words 1 and 2, and the
    // size 3 becomes 0 and 3.
    r.id = 0x100000002ULL;
    r.size = 3;
    r.savetime = 4;
    r.appid = 25;
    r.name = const_cast<char *>("n");
    r.cakind = 0x05281983;
    EXPECT_WIRE(encode(XP(xdr_idxrec6), r),
                Wire().ws({1, 2, 0, 3, 0, 4, 25}).s("n").w(0).w(0).w(0x05281983).w(0));
    v5idxrec v{};
    v.id = 2;
    v.name = const_cast<char *>("n");
    // In version 5 the id takes a single word, where the version 6 record above needs two.
    EXPECT_WIRE(encode(XP(xdr_v5idxrec), v), Wire().ws({2, 0, 0, 0}).s("n").ws({0, 0, 0, 0}));
    vdxfx_qtime q{};
    q.match = VDXFX_TM_SETQUERY;
    q.vdxfx_qtime_u.time = 5;
    EXPECT_WIRE(encode(XP(xdr_vdxfx_qtime), q), Wire().ws({7, 5}));
    vdxfx6_qtime q6{};
    q6.match = VDXFX_TM_RANGE;
    q6.vdxfx6_qtime_u.range = {1, 2};
    // Each bound of the range is 64 bits wide here, so 1 and 2 take four words; the version 5 time
    // above takes one.
    EXPECT_WIRE(encode(XP(xdr_vdxfx6_qtime), q6), Wire().ws({8, 0, 1, 0, 2}));
}

} // namespace
