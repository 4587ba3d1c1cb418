// DOS attribute records: bytes against libtirpc's encoding of the same
// record, both directions of decoding, the name limit and damaged input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/dosattr.h"
#include "client/test_xbsa_ref.h"
#include "common/xdr_bytes.h"

namespace {

using cref::Bytes;

using vdxtest::xdrbytes::cat;
using vdxtest::xdrbytes::w;
using vdxtest::xdrbytes::xstr;

// Serialises obj through a scratch buffer of 1 MiB, so a record that encodes to more than that
// fails here. Only the bytes written, as XDR_GETPOS counts them, go to out; after a failure out
// still holds its earlier contents.
template <class T> bool encode(xdrproc_t proc, T *obj, Bytes &out) {
    std::vector<char> buf(1 << 20);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    bool ok = xdr_call(proc, &x, obj);
    if (ok)
        out.assign(buf.begin(), buf.begin() + XDR_GETPOS(&x));
    return ok;
}

// The stream is exactly as long as the input, so a read past its end fails. Zeroing obj first
// makes XDR allocate the pointers itself and leaves null wherever decoding stopped. That is why
// callers can run the free pass after a failed decode too, and must, to release a partly built
// list.
template <class T> bool decode(xdrproc_t proc, const Bytes &in, T *obj) {
    std::vector<char> buf(in.begin(), in.end());
    memset(obj, 0, sizeof *obj);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_DECODE);
    return xdr_call(proc, &x, obj);
}

const xdrproc_t kAttr = (xdrproc_t)xdr_dosattr;

// Our record holding copies of the reference's names (freed by the free pass).
dosattr build(const cref::Dos &d) {
    dosattr a{};
    a.fattr = {d.attrib, d.time1, d.time2};
    if (!d.has_names)
        return a;
    // tail is the address of the link to fill next, so names are appended in order and the first
    // needs no special case. calloc leaves next null, which ends the list after each step.
    dosdirentry **tail = &a.entries;
    for (const std::string &n : d.names) {
        *tail = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
        (*tail)->name = strdup(n.c_str());
        tail = &(*tail)->next;
    }
    return a;
}

// Follows the links in a loop, as the list may hold 200000 entries; a null list gives an empty
// vector.
std::vector<std::string> names_of(const dosattr &a) {
    std::vector<std::string> v;
    for (const dosdirentry *e = a.entries; e; e = e->next)
        v.push_back(e->name);
    return v;
}

TEST(DosattrWire, MatchesLibtirpcBothWays) {
    struct Case {
        const char *what;
        cref::Dos d;
    };
    // The edges covered are negative and largest times, the top attribute bit, and a name of 1561
    // bytes, the longest accepted. An empty name still makes a list of one entry, unlike no names
    // at all.
    const Case cases[] = {
        {"no names", {0x10000010, 123, -1, false, {}}},
        {"one name", {0x20, 0x7FFFFFFF, 0, true, {"AUTOEXEC.BAT"}}},
        {"three names", {0x80000000, 1, 2, true, {"a", "bc", std::string(1561, 'n')}}},
        {"empty name", {0, 0, 0, true, {""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes ref, ours;
        ASSERT_TRUE(cref::enc_dos(c.d, ref));
        dosattr a = build(c.d);
        ASSERT_TRUE(encode(kAttr, &a, ours));
        EXPECT_EQ(ours, ref);
        __zent_xdr_free(kAttr, &a);
        EXPECT_EQ(a.entries, nullptr);

        dosattr b;
        ASSERT_TRUE(decode(kAttr, ref, &b));
        EXPECT_EQ(b.fattr.attrib, c.d.attrib);
        EXPECT_EQ(b.fattr.time1, c.d.time1);
        EXPECT_EQ(b.fattr.time2, c.d.time2);
        EXPECT_EQ(b.entries != nullptr, c.d.has_names);
        EXPECT_EQ(names_of(b), c.d.names);
        // The decoded record must encode to the same bytes again, and the reference must be able
        // to read them.
        Bytes again;
        ASSERT_TRUE(encode(kAttr, &b, again));
        EXPECT_EQ(again, ref);
        cref::Dos back;
        ASSERT_TRUE(cref::dec_dos(again, back));
        EXPECT_EQ(back.names, c.d.names);
        __zent_xdr_free(kAttr, &b);
    }
}

TEST(DosattrWire, LayoutOfTheRecord) {
    // Without names: the three words, then presence 0.
    dosattr a{};
    a.fattr = {7, 8, 9};
    Bytes out;
    ASSERT_TRUE(encode(kAttr, &a, out));
    EXPECT_EQ(out, cat({w(7), w(8), w(9), w(0)}));
    // Three names: presence 1, then name, 1, name, 1, name, 0.
    dosattr b = build({7, 8, 9, true, {"x", "yy", "zzz"}});
    ASSERT_TRUE(encode(kAttr, &b, out));
    // Each of these names takes 8 bytes, a length word and one padded word, so the record is 12 +
    // 4 + 3 * (8 + 4) = 52 bytes.
    EXPECT_EQ(out,
              cat({w(7), w(8), w(9), w(1), xstr("x"), w(1), xstr("yy"), w(1), xstr("zzz"), w(0)}));
    __zent_xdr_free(kAttr, &b);
}

TEST(DosattrWire, NameTypes) {
    // The short name always takes 16 bytes; libtirpc's fixed opaque agrees.
    dosfilename20 s;
    // Twelve characters and two nulls fill the 14 bytes; XDR pads opaque data to a multiple of
    // four, hence 16.
    memcpy(s, "ABCDEFGH.TXT\0\0", 14);
    Bytes out;
    ASSERT_TRUE(encode((xdrproc_t)xdr_dosfilename20, s, out));
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(out, cref::enc_fixed14(s));
    dosfilename20 back;
    ASSERT_TRUE(decode((xdrproc_t)xdr_dosfilename20, out, &back));
    EXPECT_EQ(0, memcmp(back, s, 14));

    for (xdrproc_t p : {(xdrproc_t)xdr_dospath, (xdrproc_t)xdr_dosfilename}) {
        std::string at(1561, 'q'), over(1562, 'q');
        char *t = at.data();
        ASSERT_TRUE(encode(p, &t, out));
        EXPECT_EQ(out, xstr(at));
        t = over.data();
        EXPECT_FALSE(encode(p, &t, out));
        char *d = nullptr;
        EXPECT_FALSE(decode(p, xstr(over), &d));
        __zent_xdr_free(p, &d);
        ASSERT_TRUE(decode(p, xstr(at), &d));
        EXPECT_EQ(std::string(d), at);
        __zent_xdr_free(p, &d);
        EXPECT_EQ(d, nullptr);
    }

    ndmp_bridge_status st = 5;
    ASSERT_TRUE(encode((xdrproc_t)xdr_ndmp_bridge_status, &st, out));
    EXPECT_EQ(out, w(5));
    dosfattr f{0xDEADBEEF, -2, 3};
    ASSERT_TRUE(encode((xdrproc_t)xdr_dosfattr, &f, out));
    EXPECT_EQ(out, cat({w(0xDEADBEEF), w(0xFFFFFFFE), w(3)}));
}

TEST(DosattrWire, DamagedInputFailsAndFreesCleanly) {
    Bytes ref;
    ASSERT_TRUE(cref::enc_dos({1, 2, 3, true, {"one", "two", "three"}}, ref));
    // Cuts the record at each length from 0 to one byte short. Even the last cut must fail,
    // because the closing 0 word is then incomplete.
    for (size_t n = 0; n < ref.size(); n++) {
        dosattr a;
        EXPECT_FALSE(decode(kAttr, Bytes(ref.begin(), ref.begin() + n), &a)) << n;
        __zent_xdr_free(kAttr, &a);
        EXPECT_EQ(a.entries, nullptr);
    }
    // Any non-zero more-word continues the list, as rpcgen's code reads it.
    Bytes two = cat({w(1), w(2), w(3), w(1), xstr("a"), w(2), xstr("b"), w(0)});
    dosattr a;
    ASSERT_TRUE(decode(kAttr, two, &a));
    ASSERT_NE(a.entries, nullptr);
    ASSERT_NE(a.entries->next, nullptr);
    EXPECT_STREQ(a.entries->next->name, "b");
    EXPECT_EQ(a.entries->next->next, nullptr);
    __zent_xdr_free(kAttr, &a);
    // A name longer than 1561 bytes in the list.
    Bytes longname = cat({w(1), w(2), w(3), w(1), xstr(std::string(1562, 'L')), w(0)});
    EXPECT_FALSE(decode(kAttr, longname, &a));
    __zent_xdr_free(kAttr, &a);
    // A huge name length with nothing behind it.
    EXPECT_FALSE(decode(kAttr, cat({w(1), w(2), w(3), w(1), w(0xFFFFFFF0)}), &a));
    __zent_xdr_free(kAttr, &a);
}

TEST(DosattrWire, LongListNeedsNoRecursion) {
    // 200000 names: a recursive coder would run deep; ours loops.
    const size_t n = 200000;
    Bytes in = cat({w(0), w(0), w(0), w(1)});
    // The more-word is 1 for the first 199999 names and 0 for the last.
    for (size_t i = 0; i < n; i++) {
        Bytes e = cat({xstr("n"), w(i + 1 < n)});
        in.insert(in.end(), e.begin(), e.end());
    }
    dosattr a;
    ASSERT_TRUE(decode(kAttr, in, &a));
    EXPECT_EQ(names_of(a).size(), n);
    // The record is 16 + 200000 * 12 = 2400016 bytes, too big for the buffer in encode, so
    // xdr_dosattr is called directly. With a buffer of exactly this size, one extra word would
    // make it fail.
    std::vector<char> buf(in.size());
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    ASSERT_TRUE(xdr_dosattr(&x, &a));
    EXPECT_EQ(Bytes(buf.begin(), buf.end()), in);
    __zent_xdr_free(kAttr, &a);
}

} // namespace
