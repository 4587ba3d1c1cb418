// Media database record conversion: ids, arrays, save sets, volumes,
// criteria, lists and replies between versions 5 and 6, and the version-4
// save set. Round trips compare the XDR bytes of the original and the
// result, so every field (strings, attributes, copies) takes part.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/mmdb_conv.h"
#include "resdb/attr.h"
#include "util/errinfo.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lets encode() and Owned serve all record types through one untyped routine. Since the cast drops
// the type, bytes_of and Owned take the routine and the object with the same T, which keeps them
// matched.
template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// Returns the outcome instead of asserting it, because one test expects an encoding to fail. The
// output is cut to the bytes written in either case.
bool encode(xdrproc_t proc, void *obj, Bytes *out) {
    // 4 MiB. The list of 20000 volumes must fit as a whole, which leaves about 209 bytes for each
    // node.
    const u_int cap = 1u << 22;
    out->assign(cap, 0);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(out->data()), cap, XDR_ENCODE);
    bool ok = xdr_call(proc, &x, obj);
    out->resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

// Turns a record into comparable bytes. Comparing these instead of memory follows the pointers, so
// two records with separately allocated but equal strings and arrays count as equal.
template <typename T> Bytes bytes_of(bool_t (*f)(XDR *, T *), T *obj) {
    Bytes b;
    EXPECT_TRUE(encode(P(f), obj, &b));
    return b;
}

// Owns a record whose parts came from a conversion.
template <typename T> struct Owned {
    bool_t (*proc)(XDR *, T *);
    T *p;
    // True if the conversion was given a null destination and allocated the record itself; false
    // if the record is a local of the test and just its parts are on the heap.
    bool heap;
    // The parts go first, as the routine needs the record to find them. A null p means that the
    // conversion failed and there is nothing to release. Copying an Owned would release the same
    // parts twice, so build it in place.
    ~Owned() {
        if (p != nullptr) {
            __zent_xdr_free(P(proc), p);
            if (heap)
                std::free(p);
        }
    }
};

// Builds an identifier from its words. The last three default to zero, which is the form that a
// version-5 id converts to.
ztui_t ui(uint32_t type, uint32_t priv, uint32_t t = 0, uint32_t c = 0, uint32_t a = 0) {
    ztui_t z{};
    z.ztui_type = type;
    z.ztui_private = priv;
    z.ztui_time = t;
    z.ztui_cnttime = c;
    z.ztui_addr = a;
    return z;
}

// Compares all the bytes, so a word that a conversion forgot to set shows up when the destination
// was filled with 0xAB beforehand.
bool same(const ztui_t &a, const ztui_t &b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- a filled version-5 save set held by the test ----

struct SS5 {
    // The record ss points into the strings and vectors next to it, so an SS5 must not be copied
    // or moved, and a change to a string or vector may require its pointer to be set again.
    std::string client, name;
    std::vector<ssfrag_t> frags0, frags1;
    std::vector<ssclone_t> clones;
    ss_t ss{};
    SS5(const std::string &c = "client.example", const std::string &n = "/db/piece_17")
        : client(c), name(n) {
        // In order: offset, volume id, signed word, three further words. The values sit at the
        // edges of 32 bits, so sign extension and zero extension give different 64-bit results.
        frags0 = {{0xFFFFFFFFu, 7, -5, {0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}},
                  {0, 0xFFFFFFFFu, INT32_MIN, {1, 2, 3}}};
        frags1 = {{42, 0, 0x7FFFFFFF, {0, 0, 0}}};
        clones.resize(3);
        // Takes the fragment pointers after the vectors are complete; adding a fragment later
        // could move the storage.
        clones[0] = {0xFFFFFFFFu, 1, {(u_int)frags0.size(), frags0.data()}};
        clones[1] = {0x7FFFFFFFu, 0xFFFFFFFFu, {(u_int)frags1.size(), frags1.data()}};
        clones[2] = {5, 6, {0, nullptr}}; // a copy without fragments
        ss.ss_rflags = 0xFFFFFFFFu;
        ss.ss_savetime = 0x7FFFFFFF;
        ss.ss_id = 1234;
        ss.ss_clientid = 0xFFFFFFFFu;
        ss.ss_client = client.data();
        ss.ss_name = name.data();
        ss.ss_level = -3;
        ss.ss_flags = 0x80010Fu;
        ss.ss_size = 0xFFFFFFFFu;
        ss.ss_count = 0x80000000u;
        ss.ss_expiry = SS_FOREVER;
        // Two values under one name: the version-6 group field takes the first, while the
        // attribute list must keep both.
        attrlist_add(&ss.ss_attrs, "group", "nightly");
        attrlist_add(&ss.ss_attrs, "group", "weekly");
        attrlist_add(&ss.ss_attrs, "annotation", "before upgrade");
        attrlist_add(&ss.ss_attrs, "browse policy", "30");
        // Has text after the number, which the conversion to a number must stop at: 365.
        attrlist_add(&ss.ss_attrs, "retention policy", "365 days");
        attrlist_add(&ss.ss_attrs, "backup type", "database");
        ss.ss_clones.ss_clones_len = (u_int)clones.size();
        ss.ss_clones.ss_clones_val = clones.data();
    }
    // Frees just the attribute list, since the strings, copies and fragments belong to the
    // members. A test that frees the list early must set the pointer to null.
    ~SS5() { attrlist_free(ss.ss_attrs); }
};

// Checks the fixed mapping: 0 and 0xFFFFFFFF become the two special identifiers, and any other
// tested id becomes type 1 with the id as its private word. So 1234 gives (1, 1234, 0, 0, 0) and
// converts down to 1234 again.
TEST(MmdbConvIds, Table) {
    struct Case {
        uint32_t v5;
        ztui_t v6;
    } cases[] = {
        {0, Zero_ztui},      {0xFFFFFFFFu, Not_ztui},           {1, ui(1, 1)},
        {1234, ui(1, 1234)}, {0x7FFFFFFFu, ui(1, 0x7FFFFFFFu)}, {0xFFFFFFFEu, ui(1, 0xFFFFFFFEu)},
    };
    ztui_t zero{};
    EXPECT_TRUE(same(Zero_ztui, zero));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.v5);
        ztui_t a, b;
        // Filled with garbage, so words the conversion should set to zero cannot be zero by luck.
        std::memset(&a, 0xAB, sizeof a);
        std::memset(&b, 0xAB, sizeof b);
        EXPECT_EQ(ssid5_to_ssid6(c.v5, &a), &a);
        EXPECT_EQ(volid5_to_volid6(c.v5, &b), &b);
        EXPECT_TRUE(same(a, c.v6));
        EXPECT_TRUE(same(b, c.v6));
        ssid_t s = 1;
        volid_t v = 1;
        EXPECT_EQ(ssid6_to_ssid5(&a, &s), c.v5);
        EXPECT_EQ(s, c.v5);
        EXPECT_EQ(volid6_to_volid5(&b, &v), c.v5);
        EXPECT_EQ(v, c.v5);
        // A null destination is allowed on the way down: the value is then just returned, and
        // nothing is allocated.
        EXPECT_EQ(ssid6_to_ssid5(&a, nullptr), c.v5);
        EXPECT_TRUE(is_old_ssid(&a));
        // On the way up a null destination means that the result is allocated, and the caller has
        // to free it.
        ztui_t *h = ssid5_to_ssid6(c.v5, nullptr);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(same(*h, c.v6));
        std::free(h);
    }
    // Converting down takes the private word of any identifier.
    ztui_t made = ui(4, 99, 0x5000, 0x10001, 0x7F000001);
    EXPECT_EQ(ssid6_to_ssid5(&made, nullptr), 99u);
    EXPECT_EQ(Not_ztui.ztui_type, 0xFFFFFFFFu);
}

// The two checks accept different types: 0, 1, 3 and 0xFFFFFFFF for save sets, but 0, 1 and 2 for
// volumes. A caller must not use one in place of the other.
TEST(MmdbConvIds, WhichFitVersion5) {
    struct Case {
        uint32_t type;
        bool ss, vol;
    } cases[] = {{0, true, true},
                 {1, true, true},
                 {2, false, true},
                 {3, true, false},
                 {4, false, false},
                 {5, false, false},
                 {0xFFFFFFFFu, true, false},
                 {0x80000000u, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // Gives the remaining words nonzero values, so an identifier may count as old even though
        // converting it down loses them.
        ztui_t z = ui(c.type, 77, 1, 2, 3);
        EXPECT_EQ(!!is_old_ssid(&z), c.ss);
        EXPECT_EQ(!!is_old_volid(&z), c.vol);
    }
    // An id made on a version-6 server: converts down to its private word
    // only, so it does not come back the same.
    ztui_t fresh;
    ASSERT_NE(ztui_create(&fresh, 4, 555), nullptr);
    ztui_t back;
    // Goes down to one word and up again. The way up cannot restore type 4 or the creation words,
    // hence the difference.
    ssid5_to_ssid6(ssid6_to_ssid5(&fresh, nullptr), &back);
    EXPECT_FALSE(same(back, fresh));
    EXPECT_FALSE(is_old_ssid(&fresh));
}

// Times in these arrays are sign-extended on the way up, so -1 stays -1. This differs from clone
// and volume times, which are zero-extended.
TEST(MmdbConvArrays, TimesBothWays) {
    struct Up {
        time_t v5;
        zt_time64_t v6;
    } up[] = {{0, 0},
              {0x7FFFFFFF, 0x7FFFFFFF},
              {-1, -1},
              {INT32_MIN, INT32_MIN},
              {1700000000, 1700000000}};
    std::vector<time_t> t5;
    for (auto &c : up)
        t5.push_back(c.v5);
    times_t src{(u_int)t5.size(), t5.data()};
    times64_t dst;
    ASSERT_EQ(times5_to_times6(&src, &dst), &dst);
    Owned<times64_t> o6{xdr_times64_t, &dst, false};
    ASSERT_EQ(dst.times64_t_len, t5.size());
    for (size_t i = 0; i < t5.size(); ++i)
        EXPECT_EQ(dst.times64_t_val[i], up[i].v6) << i;
    // Down: the low 32 bits (a 32-bit time is signed).
    std::vector<zt_time64_t> t6 = {0x100000005LL, 0xFFFFFFFFLL, 0x7FFFFFFF, -2, 0x123456789ABCLL};
    std::vector<time_t> want = {5, -1, 0x7FFFFFFF, -2, (time_t)(int32_t)0x56789ABC};
    times64_t s6{(u_int)t6.size(), t6.data()};
    times_t *d5 = times6_to_times5(&s6, nullptr);
    ASSERT_NE(d5, nullptr);
    // The null destination above made the conversion allocate the array record too, so this owner
    // frees both the record and its elements.
    Owned<times_t> o5{xdr_times_t, d5, true};
    ASSERT_EQ(d5->times_t_len, want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(d5->times_t_val[i], want[i]) << i;
    // Round trip from version 5 is lossless, byte for byte.
    times_t back;
    ASSERT_NE(times6_to_times5(&dst, &back), nullptr);
    Owned<times_t> ob{xdr_times_t, &back, false};
    EXPECT_EQ(bytes_of(xdr_times_t, &back), bytes_of(xdr_times_t, &src));
}

TEST(MmdbConvArrays, EmptyAllocatesNothing) {
    times_t t{0, nullptr};
    times64_t t6;
    // Filled with garbage so that the null pointer expected below must have been written by the
    // conversion.
    std::memset(&t6, 0xAB, sizeof t6);
    ASSERT_EQ(times5_to_times6(&t, &t6), &t6);
    EXPECT_EQ(t6.times64_t_len, 0u);
    EXPECT_EQ(t6.times64_t_val, nullptr);
    ssids6_t s6{0, nullptr};
    ssids_t s5;
    std::memset(&s5, 0xAB, sizeof s5);
    ASSERT_EQ(ssids6_to_ssids5(&s6, &s5), &s5);
    EXPECT_EQ(s5.ssids_t_len, 0u);
    EXPECT_EQ(s5.ssids_t_val, nullptr);
}

TEST(MmdbConvArrays, Ssids) {
    std::vector<ssid_t> ids = {0, 1, 1234, 0x7FFFFFFF, 0xFFFFFFFEu, 0xFFFFFFFFu};
    ssids_t src{(u_int)ids.size(), ids.data()};
    ssids6_t *up = ssids5_to_ssids6(&src, nullptr);
    ASSERT_NE(up, nullptr);
    Owned<ssids6_t> ou{xdr_ssids6_t, up, true};
    ASSERT_EQ(up->ssids6_t_len, ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        ztui_t want;
        // Uses the single-id conversion as the yardstick: the array form must give the same
        // identifier for each element, the special values 0 and 0xFFFFFFFF included.
        ssid5_to_ssid6(ids[i], &want);
        EXPECT_TRUE(same(up->ssids6_t_val[i], want)) << i;
    }
    EXPECT_TRUE(same(up->ssids6_t_val[0], Zero_ztui));
    EXPECT_TRUE(same(up->ssids6_t_val[5], Not_ztui));
    ssids_t back;
    ASSERT_NE(ssids6_to_ssids5(up, &back), nullptr);
    Owned<ssids_t> ob{xdr_ssids_t, &back, false};
    EXPECT_EQ(bytes_of(xdr_ssids_t, &back), bytes_of(xdr_ssids_t, &src));
}

// Follows each field of the filled version-5 record into version 6, above all where a 32-bit value
// widens, where one value fills several fields, and where version 6 has a field without a source.
TEST(MmdbConvSaveSet, Version5To6Fields) {
    SS5 s;
    ss6_t d;
    ASSERT_EQ(ss5_to_ss6(&s.ss, &d), &d);
    Owned<ss6_t> o{xdr_ss6_t, &d, false};
    EXPECT_EQ(d.ss6_rflags, 0xFFFFFFFFu);
    EXPECT_TRUE(same(d.ss6_id, ui(1, 1234)));
    EXPECT_TRUE(same(d.ss6_clientid, Not_ztui));
    // The one version-5 save time fills the first three times; the fourth has no source and is
    // zero.
    EXPECT_EQ(d.ss6_times[0], 0x7FFFFFFF);
    EXPECT_EQ(d.ss6_times[1], 0x7FFFFFFF);
    EXPECT_EQ(d.ss6_times[2], 0x7FFFFFFF);
    EXPECT_EQ(d.ss6_times[3], 0);
    // Has no counterpart in version 5 and is set to the "not" identifier, not to zero.
    EXPECT_TRUE(same(d.ss6_other, Not_ztui));
    EXPECT_STREQ(d.ss6_client, "client.example");
    // The string must be a copy, because source and result are released separately.
    EXPECT_NE(d.ss6_client, s.ss.ss_client);
    EXPECT_STREQ(d.ss6_name, "/db/piece_17");
    EXPECT_STREQ(d.ss6_group, "nightly");
    EXPECT_STREQ(d.ss6_annotation, "before upgrade");
    // The version-6 level is unsigned, so -3 is seen again after a cast back to 32 signed bits.
    EXPECT_EQ((int32_t)d.ss6_level, -3);
    EXPECT_EQ(d.ss6_flags, 0x80010Fu);
    EXPECT_EQ(d.ss6_size, 0xFFFFFFFFull);
    EXPECT_EQ(d.ss6_count, 0x80000000ull);
    EXPECT_EQ(d.ss6_expiry, 0x7FFFFFFF);
    // Both numbers are read from the text of the policy attributes: "30" gives 30 and "365 days"
    // gives 365.
    EXPECT_EQ(d.ss6_browse, 30u);
    EXPECT_EQ(d.ss6_retention, 365u);
    // The whole list is kept, the four attributes too.
    EXPECT_TRUE(attrlist_equal(d.ss6_attrs, s.ss.ss_attrs));
    // An equal list at another address: a shared one would be freed twice, by the SS5 and by the
    // owner of d.
    EXPECT_NE(d.ss6_attrs, s.ss.ss_attrs);
    EXPECT_TRUE(attrlist_hasattr(d.ss6_attrs, "browse policy", "30"));
    ASSERT_EQ(d.ss6_clones.ss6_clones_len, 3u);
    const ssclone6_t &c0 = d.ss6_clones.ss6_clones_val[0];
    EXPECT_EQ(c0.sc6_time, 0xFFFFFFFFLL); // zero-extended
    EXPECT_EQ(c0.sc6_word, 1u);
    ASSERT_EQ(c0.sc6_frags.sc6_frags_len, 2u);
    const ssfrag6_t &f0 = c0.sc6_frags.sc6_frags_val[0];
    EXPECT_EQ(f0.sf6_offset, 0xFFFFFFFFLL);
    EXPECT_TRUE(same(f0.sf6_volid, ui(1, 7)));
    // The first count comes from the signed fragment word, the next two from unsigned words, and
    // the fourth word becomes the time. So -5 keeps its sign while 0x80000000 stays positive.
    EXPECT_EQ(f0.sf6_counts[0], (zt_uint64_t)-5); // sign-extended
    EXPECT_EQ(f0.sf6_counts[1], 0x80000000ull);
    EXPECT_EQ(f0.sf6_counts[2], 0xFFFFFFFFull);
    EXPECT_EQ(f0.sf6_time, 0x7FFFFFFF);
    const ssfrag6_t &f1 = c0.sc6_frags.sc6_frags_val[1];
    EXPECT_TRUE(same(f1.sf6_volid, Not_ztui));
    EXPECT_EQ((int64_t)f1.sf6_counts[0], (int64_t)INT32_MIN);
    const ssclone6_t &c2 = d.ss6_clones.ss6_clones_val[2];
    // A copy without fragments must give length 0 and a null pointer, not an empty allocation.
    EXPECT_EQ(c2.sc6_frags.sc6_frags_len, 0u);
    EXPECT_EQ(c2.sc6_frags.sc6_frags_val, nullptr);
    Bytes b;
    EXPECT_TRUE(encode(P(xdr_ss6_t), &d, &b));
}

// Converts up and down again and demands identical version-5 bytes. Each case edits a fresh SS5,
// so edits do not add up.
TEST(MmdbConvSaveSet, RoundTripFromVersion5) {
    struct Case {
        const char *what;
        std::function<void(SS5 &)> edit;
    } cases[] = {
        {"filled", [](SS5 &) {}},
        {"no attributes, no copies",
         [](SS5 &s) {
             attrlist_free(s.ss.ss_attrs);
             // Must be null, because the destructor frees whatever list is still attached.
             s.ss.ss_attrs = nullptr;
             s.ss.ss_clones.ss_clones_len = 0;
             s.ss.ss_clones.ss_clones_val = nullptr;
         }},
        {"absent strings",
         [](SS5 &s) {
             s.ss.ss_client = nullptr;
             s.ss.ss_name = nullptr;
         }},
        {"empty strings",
         [](SS5 &s) {
             s.client.clear();
             s.name.clear();
             // The string has no text but the pointer is not null, so this differs from the absent
             // case before it; the two must stay distinct through both conversions.
             s.ss.ss_client = s.client.data();
             s.ss.ss_name = s.name.data();
         }},
        {"64-byte strings",
         [](SS5 &s) {
             s.client.assign(64, 'c');
             // Assigning 64 characters may move the string's buffer, so the pointer is taken
             // again.
             s.ss.ss_client = s.client.data();
         }},
        {"negative save time and ids 0",
         [](SS5 &s) {
             s.ss.ss_savetime = -1;
             s.ss.ss_expiry = INT32_MIN;
             s.ss.ss_id = 0;
             s.ss.ss_clientid = 0;
             // Level -2 is also what old_ss_level returns for a version-4 word without a level;
             // here it has to pass through version 6 as an ordinary value.
             s.ss.ss_level = -2;
         }},
        {"large level and words",
         [](SS5 &s) {
             s.ss.ss_level = 9;
             s.ss.ss_flags = 0xFFFFFFFFu;
             s.ss.ss_rflags = 0;
         }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        SS5 s;
        c.edit(s);
        ss6_t *up = ss5_to_ss6(&s.ss, nullptr);
        ASSERT_NE(up, nullptr);
        Owned<ss6_t> ou{xdr_ss6_t, up, true};
        ss_t *back = ss6_to_ss5(up, nullptr);
        ASSERT_NE(back, nullptr);
        Owned<ss_t> ob{xdr_ss_t, back, true};
        // Compared with the edited record, not with the default one.
        EXPECT_EQ(bytes_of(xdr_ss_t, back), bytes_of(xdr_ss_t, &s.ss));
    }
}

// Feeds in values that need more than 32 bits and checks that each is cut without an error. The
// conversion gives no sign of the loss, so a caller who cares has to check the ranges beforehand.
TEST(MmdbConvSaveSet, Version6To5TakesLow32Bits) {
    std::vector<ssfrag6_t> frags(1);
    frags[0].sf6_offset = 0x100000010LL;
    frags[0].sf6_volid = ui(6, 0x99, 1, 2, 3);
    frags[0].sf6_counts[0] = 0xFFFFFFFFFFFFFFFEull;
    frags[0].sf6_counts[1] = 0x500000001ull;
    frags[0].sf6_counts[2] = 0x80000000ull;
    frags[0].sf6_time = 0x2000000003LL;
    std::vector<ssclone6_t> clones(1);
    clones[0].sc6_time = 0x100000000LL + 77;
    clones[0].sc6_word = 0xABCDEF01u;
    clones[0].sc6_frags = {1, frags.data()};
    std::string big(5000, 'x');
    ss6_t s{};
    s.ss6_rflags = 3;
    // Type 4 does not fit version 5, yet the conversion goes ahead and takes the private word
    // 0xDEAD.
    s.ss6_id = ui(4, 0xDEAD, 9, 9, 9);
    s.ss6_clientid = ui(1, 5);
    // The save time comes from the first of the four times: 0x1234567890 is cut to 0x34567890. The
    // other three are small and different, so a wrong index would show.
    s.ss6_times[0] = 0x1234567890LL;
    s.ss6_times[1] = 1;
    s.ss6_times[2] = 2;
    s.ss6_times[3] = 3;
    s.ss6_client = big.data();
    s.ss6_name = nullptr;
    s.ss6_group = (char *)"g";
    s.ss6_annotation = (char *)"a";
    s.ss6_level = (nulong_t)-2;
    s.ss6_flags = 0x104;
    s.ss6_size = 0x300000004ull;
    // The low half is zero, so the huge count arrives as 0.
    s.ss6_count = 0xFFFFFFFF00000000ull;
    s.ss6_expiry = 0x1FFFFFFFFLL;
    s.ss6_browse = 30;
    s.ss6_retention = 60;
    attrlist_add(&s.ss6_attrs, "client", "c1");
    s.ss6_clones = {1, clones.data()};
    ss_t d;
    ASSERT_EQ(ss6_to_ss5(&s, &d), &d);
    Owned<ss_t> o{xdr_ss_t, &d, false};
    EXPECT_EQ(d.ss_rflags, 3u);
    EXPECT_EQ(d.ss_savetime, 0x34567890);
    EXPECT_EQ(d.ss_id, 0xDEADu);
    EXPECT_EQ(d.ss_clientid, 5u);
    EXPECT_EQ(std::string(d.ss_client), big);
    // A null string stays null and is not turned into an empty one.
    EXPECT_EQ(d.ss_name, nullptr);
    EXPECT_EQ(d.ss_level, -2);
    EXPECT_EQ(d.ss_flags, 0x104u);
    EXPECT_EQ(d.ss_size, 4u);
    EXPECT_EQ(d.ss_count, 0u);
    EXPECT_EQ(d.ss_expiry, (time_t)-1); // low 32 bits of 0x1FFFFFFFF
    // Group, annotation and the policies only travel in the attribute list.
    EXPECT_TRUE(attrlist_equal(d.ss_attrs, s.ss6_attrs));
    // The group field was "g", but it is not written back into the attributes. A record built
    // directly in version 6 therefore loses it unless the list holds it as well.
    EXPECT_EQ(attrlist_find(d.ss_attrs, "group"), nullptr);
    ASSERT_EQ(d.ss_clones.ss_clones_len, 1u);
    EXPECT_EQ(d.ss_clones.ss_clones_val[0].sc_time, 77u);
    EXPECT_EQ(d.ss_clones.ss_clones_val[0].sc_word, 0xABCDEF01u);
    ASSERT_EQ(d.ss_clones.ss_clones_val[0].sc_frags.sc_frags_len, 1u);
    const ssfrag_t &f = d.ss_clones.ss_clones_val[0].sc_frags.sc_frags_val[0];
    EXPECT_EQ(f.sf_offset, 0x10u);
    EXPECT_EQ(f.sf_volid, 0x99u);
    // Low 32 bits of the first count, read as signed: 0xFFFFFFFE is -2.
    EXPECT_EQ(f.sf_word, -2);
    EXPECT_EQ(f.sf_words[0], 1u);
    EXPECT_EQ(f.sf_words[1], 0x80000000u);
    // The last word comes from the fragment time: 0x2000000003 is cut to 3.
    EXPECT_EQ(f.sf_words[2], 3u);
    // The 5000-byte name converts; the version-5 record fails only when encoded.
    Bytes b;
    EXPECT_FALSE(encode(P(xdr_ss_t), &d, &b));
    // This list belongs to the test; the converted record has its own copy, which its owner frees.
    attrlist_free(s.ss6_attrs);
}

// Checks how the group, annotation and policy fields are filled from the attribute list when
// entries are missing, empty or odd. In all cases the list itself must arrive unchanged.
TEST(MmdbConvSaveSet, PolicyAndGroupAttributes) {
    struct Case {
        const char *what;
        std::function<void(attrlist *)> build;
        const char *group, *annotation;
        nulong_t browse, retention;
    } cases[] = {
        {"none", [](attrlist *) {}, nullptr, nullptr, 0, 0},
        {"names differ in case",
         [](attrlist *l) {
             // Names are matched without regard to case, so "Group" and "BROWSE POLICY" are found.
             attrlist_add(l, "Group", "G1");
             attrlist_add(l, "BROWSE POLICY", "7");
         },
         "G1", nullptr, 7, 0},
        {"attribute without values",
         [](attrlist *l) {
             // The attribute exists but has no value to read, so the fields end up the same as if
             // it were absent.
             attrlist_setlist(l, "group", nullptr);
             attrlist_setlist(l, "browse policy", nullptr);
         },
         nullptr, nullptr, 0, 0},
        {"not a number",
         [](attrlist *l) {
             // Text without a number gives 0, and "-1" wraps to 0xFFFFFFFF in the unsigned field.
             attrlist_add(l, "browse policy", "month");
             attrlist_add(l, "retention policy", "-1");
         },
         nullptr, nullptr, 0, 0xFFFFFFFFu},
        {"empty annotation",
         [](attrlist *l) {
             // A value of zero length must give an empty string, as opposed to the null pointer
             // for a missing annotation.
             val *v = val_new("");
             attrlist_setlist(l, "annotation", v);
             val_free(v);
         },
         nullptr, "", 0, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        SS5 s;
        attrlist_free(s.ss.ss_attrs);
        // The freed list must be cleared before the case builds a new one, because the builders
        // add to whatever the pointer refers to.
        s.ss.ss_attrs = nullptr;
        c.build(&s.ss.ss_attrs);
        ss6_t d;
        ASSERT_NE(ss5_to_ss6(&s.ss, &d), nullptr);
        Owned<ss6_t> o{xdr_ss6_t, &d, false};
        if (c.group)
            EXPECT_STREQ(d.ss6_group, c.group);
        else
            EXPECT_EQ(d.ss6_group, nullptr);
        if (c.annotation)
            EXPECT_STREQ(d.ss6_annotation, c.annotation);
        else
            EXPECT_EQ(d.ss6_annotation, nullptr);
        EXPECT_EQ(d.ss6_browse, c.browse);
        EXPECT_EQ(d.ss6_retention, c.retention);
        EXPECT_TRUE(attrlist_equal(d.ss6_attrs, s.ss.ss_attrs));
    }
}

// ---- volumes ----

struct Vol5 {
    // Holds both special values and an ordinary id, so the embedded array is tested along with the
    // volume.
    std::vector<ssid_t> ids = {0, 77, 0xFFFFFFFFu};
    vol_t v{};
    Vol5() {
        // The strings are literals and the ids live in the vector, so a Vol5 owns no heap memory
        // through v and needs no destructor. Its v still points into ids, so it should not be
        // copied.
        v.vl_rflags = 0x80000001u;
        v.vl_id = 0xFFFFFFFEu;
        v.vl_name = (char *)"VOL001";
        v.vl_mediatype = (char *)"tape";
        v.vl_str3 = nullptr;
        v.vl_location = (char *)"";
        v.vl_str5 = (char *)"pool";
        v.vl_str6 = (char *)"barcode";
        // Gives each word its own number and sets the top bit. A word that lands in the wrong
        // field shows by its last digit, and a sign extension shows in the high half.
        for (int i = 0; i < 15; ++i)
            v.vl_words[i] = 0xF0000000u + (u_long)(i + 1); // word n: 0xF000000n
        v.vl_ssids = {(u_int)ids.size(), ids.data()};
    }
};

// Pins down where the fifteen version-5 words go: 1 to the first word, 2 to 6 to the counts, 7 to
// the first time, 8 to its own field, 9 to 11 to the next three times, and 12 to 15 to the last
// four words.
TEST(MmdbConvVolume, WordPlacement) {
    Vol5 s;
    vol6_t d;
    ASSERT_EQ(v5_to_v6(&s.v, &d), &d);
    Owned<vol6_t> o{xdr_vol6_t, &d, false};
    EXPECT_EQ(d.vl6_rflags, 0x80000001u);
    EXPECT_TRUE(same(d.vl6_id, ui(1, 0xFFFFFFFEu)));
    EXPECT_STREQ(d.vl6_name, "VOL001");
    EXPECT_STREQ(d.vl6_mediatype, "tape");
    EXPECT_EQ(d.vl6_str3, nullptr);
    EXPECT_STREQ(d.vl6_location, "");
    EXPECT_STREQ(d.vl6_str5, "pool");
    EXPECT_STREQ(d.vl6_str6, "barcode");
    auto w = [](int n) { return 0xF0000000ull + (unsigned)n; };
    EXPECT_EQ(d.vl6_word1, w(1));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.vl6_counts[i], w(2 + i)) << i;
    EXPECT_EQ(d.vl6_word8, w(8));
    // Times zero-extended: a 32-bit word with the top bit set stays positive.
    EXPECT_EQ(d.vl6_times[0], (zt_time64_t)w(7));
    EXPECT_EQ(d.vl6_times[1], (zt_time64_t)w(9));
    EXPECT_EQ(d.vl6_times[2], (zt_time64_t)w(10));
    EXPECT_EQ(d.vl6_times[3], (zt_time64_t)w(11));
    // Version 5 has no word for the fifth time, so it becomes zero.
    EXPECT_EQ(d.vl6_times[4], 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.vl6_words[i], w(12 + i)) << i;
    // Version-5 volumes have no attributes; the list must be null so that freeing the result
    // works.
    EXPECT_EQ(d.vl6_attrs, nullptr);
    ASSERT_EQ(d.vl6_ssids.ssids6_t_len, 3u);
    EXPECT_TRUE(same(d.vl6_ssids.ssids6_t_val[0], Zero_ztui));
    EXPECT_TRUE(same(d.vl6_ssids.ssids6_t_val[1], ui(1, 77)));
    EXPECT_TRUE(same(d.vl6_ssids.ssids6_t_val[2], Not_ztui));
    vol_t back;
    ASSERT_EQ(v6_to_v5(&d, &back), &back);
    Owned<vol_t> ob{xdr_vol_t, &back, false};
    EXPECT_EQ(bytes_of(xdr_vol_t, &back), bytes_of(xdr_vol_t, &s.v));
}

TEST(MmdbConvVolume, Version6DropsWhatVersion5Lacks) {
    std::vector<ztui_t> ids = {ui(2, 8, 1, 1, 1)};
    vol6_t s{};
    s.vl6_id = ui(2, 0x1234, 5, 5, 5);
    s.vl6_name = (char *)"V";
    s.vl6_word1 = 1;
    for (int i = 0; i < 5; ++i) {
        // The high half differs from zero in each element, and the low half is what should
        // survive: 0 to 4 for the counts, and 0, 10, 20, 30 and 40 for the times.
        s.vl6_counts[i] = 0x100000000ull * (i + 1) + (unsigned)i;
        s.vl6_times[i] = 0x200000000LL + 10 * i;
    }
    s.vl6_word8 = 8;
    for (int i = 0; i < 4; ++i)
        s.vl6_words[i] = 12 + i;
    attrlist_add(&s.vl6_attrs, "volume flags", "r");
    s.vl6_ssids = {1, ids.data()};
    vol_t *d = v6_to_v5(&s, nullptr);
    ASSERT_NE(d, nullptr);
    Owned<vol_t> o{xdr_vol_t, d, true};
    EXPECT_EQ(d->vl_id, 0x1234u);
    // Word 7 is the first time (0) and sits between the counts and word 8. Times 10, 20 and 30
    // follow as words 9 to 11, and the fifth time, 40, appears nowhere.
    const u_long want[15] = {1, 0, 1, 2, 3, 4, 0, 8, 10, 20, 30, 12, 13, 14, 15};
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(d->vl_words[i], want[i]) << "word " << i + 1;
    ASSERT_EQ(d->vl_ssids.ssids_t_len, 1u);
    // The volume's own save-set ids are cut the same way: the type-2 identifier leaves its private
    // word, 8.
    EXPECT_EQ(d->vl_ssids.ssids_t_val[0], 8u);
    attrlist_free(s.vl6_attrs);
}

TEST(MmdbConvCriteria, BothWays) {
    select_vol_info s{};
    s.svi_str1 = (char *)"pool";
    s.svi_str2 = nullptr;
    s.svi_str3 = (char *)"";
    s.svi_word1 = 0xFFFFFFFFu;
    s.svi_word2 = 2;
    s.svi_word3 = 0x80000000u;
    // Negative values in a range are sign-extended, the count too: -5 becomes the 64-bit pattern
    // of -5, not 0xFFFFFFFB.
    s.svi_range = {-1, 0x7FFFFFFF, -5};
    attrlist_add(&s.svi_attrs, "volume type", "tape");
    s.svi_volid = 0;
    s.svi_word = -7;
    select_vol6_info d;
    ASSERT_EQ(svi5_to_svi6(&s, &d), &d);
    Owned<select_vol6_info> o{xdr_select_vol6_info, &d, false};
    EXPECT_STREQ(d.svi6_str1, "pool");
    EXPECT_EQ(d.svi6_str2, nullptr);
    EXPECT_STREQ(d.svi6_str3, "");
    EXPECT_EQ(d.svi6_word1, 0xFFFFFFFFu);
    EXPECT_EQ(d.svi6_word3, 0x80000000u);
    EXPECT_EQ(d.svi6_range.mr6_first, -1);
    EXPECT_EQ(d.svi6_range.mr6_second, 0x7FFFFFFF);
    EXPECT_EQ(d.svi6_range.mr6_count, (zt_uint64_t)-5);
    EXPECT_TRUE(attrlist_equal(d.svi6_attrs, s.svi_attrs));
    EXPECT_TRUE(same(d.svi6_volid, Zero_ztui));
    EXPECT_EQ(d.svi6_word, -7);
    select_vol_info back;
    ASSERT_EQ(svi6_to_svi5(&d, &back), &back);
    Owned<select_vol_info> ob{xdr_select_vol_info, &back, false};
    EXPECT_EQ(bytes_of(xdr_select_vol_info, &back), bytes_of(xdr_select_vol_info, &s));
    // 64-bit range values down: low 32 bits.
    d.svi6_range.mr6_first = 0x100000002LL;
    d.svi6_range.mr6_count = 0x700000003ull;
    select_vol_info low;
    ASSERT_NE(svi6_to_svi5(&d, &low), nullptr);
    Owned<select_vol_info> ol{xdr_select_vol_info, &low, false};
    EXPECT_EQ(low.svi_range.mr_first, 2);
    EXPECT_EQ(low.svi_range.mr_count, 3);
    attrlist_free(s.svi_attrs);
}

// ---- lists ----

TEST(MmdbConvList, NodeWithoutRecordStaysEmpty) {
    SS5 a, c("other", "x");
    // Built from the tail, since each node needs the address of the next one. The middle node has
    // no record, and it must stay in the list because dropping it would change the encoded bytes.
    ss_lst n3{nullptr, &c.ss}, n2{&n3, nullptr}, n1{&n2, &a.ss};
    ss6_lst *up = sl5_to_sl6(&n1, nullptr);
    ASSERT_NE(up, nullptr);
    Owned<ss6_lst> ou{xdr_ss6_lst, up, true};
    ASSERT_NE(up->ss, nullptr);
    ASSERT_NE(up->next, nullptr);
    EXPECT_EQ(up->next->ss, nullptr);
    ASSERT_NE(up->next->next, nullptr);
    EXPECT_STREQ(up->next->next->ss->ss6_client, "other");
    EXPECT_EQ(up->next->next->next, nullptr);
    ss_lst back;
    // The first node is written to the caller's memory and the others are allocated, so heap is
    // false for the owner below while the rest of the list is still released.
    ASSERT_EQ(sl6_to_sl5(up, &back), &back);
    Owned<ss_lst> ob{xdr_ss_lst, &back, false};
    EXPECT_EQ(bytes_of(xdr_ss_lst, &back), bytes_of(xdr_ss_lst, &n1));
}

// Runs both directions over 20000 nodes. A conversion that recursed once for each node would use
// up stack in step with the length, so keep the walk iterative when changing it.
TEST(MmdbConvList, LongVolumeList) {
    const int n = 20000;
    // Both vectors get their full size at once. The nodes hold pointers into them, so they must
    // not grow afterwards.
    std::vector<Vol5> vols(n);
    std::vector<vol_lst> nodes(n);
    for (int i = 0; i < n; ++i) {
        vols[i].v.vl_id = (volid_t)i + 1;
        nodes[i].vol = &vols[i].v;
        nodes[i].next = i + 1 < n ? &nodes[i + 1] : nullptr;
    }
    vol6_lst first;
    ASSERT_EQ(vl5_to_vl6(&nodes[0], &first), &first);
    Owned<vol6_lst> o{xdr_vol6_lst, &first, false};
    int count = 0;
    for (vol6_lst *p = &first; p; p = p->next, ++count)
        ASSERT_TRUE(same(p->vol->vl6_id, ui(1, (uint32_t)count + 1)));
    EXPECT_EQ(count, n);
    vol_lst *back = vl6_to_vl5(&first, nullptr);
    ASSERT_NE(back, nullptr);
    Owned<vol_lst> ob{xdr_vol_lst, back, true};
    EXPECT_EQ(bytes_of(xdr_vol_lst, back), bytes_of(xdr_vol_lst, &nodes[0]));
}

// ---- replies ----

TEST(MmdbConvReply, RecordsAndErrors) {
    SS5 a;
    ss_lst l5{nullptr, &a.ss};
    Vol5 v;
    vol_lst vl5{nullptr, &v.v};
    // Records with a flag, records without a list, an error.
    for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(kind);
        ssr_rslt r{};
        volr_rslt q{};
        if (kind == 2) {
            r.status = q.status = 5;
            r.u.err = {30123, (char *)"no matches found"};
            // An error without a text: the null pointer must pass through both directions.
            q.u.err = {-1, nullptr};
        } else {
            r.status = q.status = MMDB_RECORDS;
            r.u.recs = {kind == 0 ? &l5 : nullptr, 7};
            q.u.recs = {kind == 0 ? &vl5 : nullptr, -1};
        }
        ss6r_rslt *r6 = ssr5_to_ssr6(&r, nullptr);
        ASSERT_NE(r6, nullptr);
        Owned<ss6r_rslt> o1{xdr_ss6r_rslt, r6, true};
        EXPECT_EQ(r6->status, r.status);
        if (kind == 2) {
            // Converting an error reply also makes it the current error of the program. This is
            // checked before the volume reply with code -1 is converted, which could replace it.
            EXPECT_EQ(vdx::util::err_current()->code, 30123);
            EXPECT_EQ(r6->u.err.code, 30123);
            EXPECT_STREQ(r6->u.err.text, "no matches found");
            // The text is copied, so the two replies can be freed independently.
            EXPECT_NE(r6->u.err.text, r.u.err.text);
        } else {
            EXPECT_EQ(r6->u.recs.flag, 7);
            EXPECT_EQ(r6->u.recs.list == nullptr, kind == 1);
        }
        vol6r_rslt q6;
        ASSERT_EQ(vol5r_to_vol6r(&q, &q6), &q6);
        Owned<vol6r_rslt> o2{xdr_vol6r_rslt, &q6, false};
        if (kind == 2) {
            EXPECT_EQ(q6.u.err.code, -1);
            EXPECT_EQ(q6.u.err.text, nullptr);
        } else {
            EXPECT_EQ(q6.u.recs.flag, -1);
        }
        // Down again: same bytes as the originals.
        ssr_rslt *r5 = ssr6_to_ssr5(r6, nullptr);
        ASSERT_NE(r5, nullptr);
        Owned<ssr_rslt> o3{xdr_ssr_rslt, r5, true};
        EXPECT_EQ(bytes_of(xdr_ssr_rslt, r5), bytes_of(xdr_ssr_rslt, &r));
        volr_rslt q5;
        ASSERT_NE(vol6r_to_vol5r(&q6, &q5), nullptr);
        Owned<volr_rslt> o4{xdr_volr_rslt, &q5, false};
        EXPECT_EQ(bytes_of(xdr_volr_rslt, &q5), bytes_of(xdr_volr_rslt, &q));
        // The single-record replies.
        ss6_rslt s6{};
        s6.status = r6->status;
        if (kind == 2)
            s6.u.err = r6->u.err;
        else
            s6.u.list = r6->u.recs.list;
        ss_rslt s5;
        ASSERT_NE(sr6_to_sr5(&s6, &s5), nullptr);
        Owned<ss_rslt> o5{xdr_ss_rslt, &s5, false};
        // The expected reply borrows from the test's own r in the same way and is just encoded,
        // not freed.
        ss_rslt want{};
        want.status = r.status;
        if (kind == 2)
            want.u.err = r.u.err;
        else
            want.u.list = r.u.recs.list;
        EXPECT_EQ(bytes_of(xdr_ss_rslt, &s5), bytes_of(xdr_ss_rslt, &want));
        vol6_rslt w6{};
        w6.status = q6.status;
        if (kind == 2)
            w6.u.err = q6.u.err;
        else
            w6.u.list = q6.u.recs.list;
        vol_rslt *w5 = vr6_to_vr5(&w6, nullptr);
        ASSERT_NE(w5, nullptr);
        Owned<vol_rslt> o6{xdr_vol_rslt, w5, true};
        vol_rslt wantv{};
        wantv.status = q.status;
        if (kind == 2)
            wantv.u.err = q.u.err;
        else
            wantv.u.list = q.u.recs.list;
        EXPECT_EQ(bytes_of(xdr_vol_rslt, w5), bytes_of(xdr_vol_rslt, &wantv));
    }
}

// ---- null sources ----

TEST(MmdbConvNull, SourceAbsent) {
    ss6_t s6;
    vol6_t v6;
    ss6_lst l6;
    vol6_lst vl6;
    ss6r_rslt r6;
    vol6r_rslt q6;
    select_vol6_info i6;
    select_vol_info i5;
    // Toward version 6 (and the criteria down): the destination unchanged.
    EXPECT_EQ(ss5_to_ss6(nullptr, &s6), &s6);
    EXPECT_EQ(v5_to_v6(nullptr, &v6), &v6);
    EXPECT_EQ(sl5_to_sl6(nullptr, &l6), &l6);
    EXPECT_EQ(vl5_to_vl6(nullptr, &vl6), &vl6);
    EXPECT_EQ(ssr5_to_ssr6(nullptr, &r6), &r6);
    EXPECT_EQ(vol5r_to_vol6r(nullptr, &q6), &q6);
    EXPECT_EQ(svi5_to_svi6(nullptr, &i6), &i6);
    EXPECT_EQ(svi6_to_svi5(nullptr, &i5), &i5);
    EXPECT_EQ(ss5_to_ss6(nullptr, nullptr), nullptr);
    // Toward version 5: null.
    ss_t s5;
    vol_t v5;
    ss_lst l5;
    vol_lst vl5;
    ss_rslt a;
    ssr_rslt b;
    vol_rslt c;
    volr_rslt d;
    EXPECT_EQ(ss6_to_ss5(nullptr, &s5), nullptr);
    EXPECT_EQ(v6_to_v5(nullptr, &v5), nullptr);
    EXPECT_EQ(sl6_to_sl5(nullptr, &l5), nullptr);
    EXPECT_EQ(vl6_to_vl5(nullptr, &vl5), nullptr);
    EXPECT_EQ(sr6_to_sr5(nullptr, &a), nullptr);
    EXPECT_EQ(ssr6_to_ssr5(nullptr, &b), nullptr);
    EXPECT_EQ(vr6_to_vr5(nullptr, &c), nullptr);
    EXPECT_EQ(vol6r_to_vol5r(nullptr, &d), nullptr);
    // An id has no null to return, so a missing identifier reads as 0, the same as the zero
    // identifier.
    EXPECT_EQ(ssid6_to_ssid5(nullptr, nullptr), 0u);
}

// ---- lack of memory ----

// Runs a conversion with the n-th allocation failing, for every n until one
// succeeds: each failure returns null and leaves nothing behind (ASan).
template <typename D>
void fail_each(const char *what, std::function<D *(D *)> conv, bool_t (*proc)(XDR *, D *)) {
    for (int given = 0; given < 2; ++given) {
        for (unsigned n = 1;; ++n) {
            SCOPED_TRACE(std::string(what) + (given ? " given" : " allocated") +
                         " n=" + std::to_string(n));
            // Stops a conversion that keeps failing from looping for ever. Raise the limit if a
            // source needs 199 allocations or more.
            ASSERT_LT(n, 200u);
            D mine;
            // Refilled on each round, so zeros found after a failure were written by that very
            // call.
            std::memset(&mine, 0xAB, sizeof mine);
            mmdbconv_fail_alloc_after(n);
            D *r = conv(given ? &mine : nullptr);
            // Switches the failure off at once, before later code allocates through the same hook.
            mmdbconv_fail_alloc_after(0);
            if (r != nullptr) {
                ASSERT_GT(n, 1u); // every case here allocates something
                __zent_xdr_free(P(proc), r);
                // Just the record that the conversion allocated itself; mine is on the stack.
                if (!given)
                    std::free(r);
                break;
            }
            if (given) {
                // After a failure the caller's record must be all zero bytes, with no pointer left
                // to a part that was already released.
                D zero;
                std::memset(&zero, 0, sizeof zero);
                EXPECT_EQ(std::memcmp(&mine, &zero, sizeof mine), 0);
            }
        }
    }
}

// Builds the sources once, with no failure armed, and then drives each conversion through
// fail_each. The sources are read again on each round, so a conversion must not change them.
TEST(MmdbConvMemory, EveryAllocationMayFail) {
    SS5 a, b("b", "n");
    // The middle node has no record, so this path is covered under failure too.
    ss_lst l3{nullptr, &b.ss}, l2{&l3, nullptr}, l1{&l2, &a.ss};
    ss6_t *a6 = ss5_to_ss6(&a.ss, nullptr);
    ASSERT_NE(a6, nullptr);
    Owned<ss6_t> oa6{xdr_ss6_t, a6, true};
    ss6_lst *l6 = sl5_to_sl6(&l1, nullptr);
    Owned<ss6_lst> ol6{xdr_ss6_lst, l6, true};
    Vol5 v;
    vol_lst vl{nullptr, &v.v};
    vol6_t *v6 = v5_to_v6(&v.v, nullptr);
    Owned<vol6_t> ov6{xdr_vol6_t, v6, true};
    // A stack node that borrows v6, which ov6 already owns; it therefore gets no owner of its own.
    vol6_lst vl6{nullptr, v6};
    ssr_rslt r{};
    r.status = MMDB_RECORDS;
    r.u.recs = {&l1, 1};
    ss6r_rslt r6{};
    // Any status other than MMDB_RECORDS selects the error arm, so this case tests the copying of
    // the error text.
    r6.status = 9;
    r6.u.err = {1, (char *)"text"};
    select_vol_info si{};
    si.svi_str1 = (char *)"a";
    si.svi_str2 = (char *)"b";
    si.svi_str3 = (char *)"c";
    std::vector<ssid_t> ids = {1, 2};
    ssids_t sids{2, ids.data()};

    // The record type is named explicitly because it cannot be deduced from a lambda passed as a
    // std::function.
    fail_each<ss6_t>(
        "ss5_to_ss6", [&](ss6_t *d) { return ss5_to_ss6(&a.ss, d); }, xdr_ss6_t);
    fail_each<ss_t>(
        "ss6_to_ss5", [&](ss_t *d) { return ss6_to_ss5(a6, d); }, xdr_ss_t);
    fail_each<vol6_t>(
        "v5_to_v6", [&](vol6_t *d) { return v5_to_v6(&v.v, d); }, xdr_vol6_t);
    fail_each<vol_t>(
        "v6_to_v5", [&](vol_t *d) { return v6_to_v5(v6, d); }, xdr_vol_t);
    fail_each<ss6_lst>(
        "sl5_to_sl6", [&](ss6_lst *d) { return sl5_to_sl6(&l1, d); }, xdr_ss6_lst);
    fail_each<ss_lst>(
        "sl6_to_sl5", [&](ss_lst *d) { return sl6_to_sl5(l6, d); }, xdr_ss_lst);
    fail_each<vol6_lst>(
        "vl5_to_vl6", [&](vol6_lst *d) { return vl5_to_vl6(&vl, d); }, xdr_vol6_lst);
    fail_each<vol_lst>(
        "vl6_to_vl5", [&](vol_lst *d) { return vl6_to_vl5(&vl6, d); }, xdr_vol_lst);
    fail_each<ss6r_rslt>(
        "ssr5_to_ssr6", [&](ss6r_rslt *d) { return ssr5_to_ssr6(&r, d); }, xdr_ss6r_rslt);
    fail_each<ssr_rslt>(
        "ssr6_to_ssr5", [&](ssr_rslt *d) { return ssr6_to_ssr5(&r6, d); }, xdr_ssr_rslt);
    fail_each<select_vol6_info>(
        "svi5_to_svi6", [&](select_vol6_info *d) { return svi5_to_svi6(&si, d); },
        xdr_select_vol6_info);
    std::vector<time_t> tv = {1, -1};
    times_t t5{2, tv.data()};
    times64_t *t6 = times5_to_times6(&t5, nullptr);
    Owned<times64_t> ot6{xdr_times64_t, t6, true};
    ssids6_t *s6 = ssids5_to_ssids6(&sids, nullptr);
    Owned<ssids6_t> os6{xdr_ssids6_t, s6, true};
    ss6_rslt sr{};
    sr.status = MMDB_RECORDS;
    // Borrowed from ol6, like the volume list below, so neither reply is freed as a whole.
    sr.u.list = l6;
    vol6_rslt vr{};
    vr.status = MMDB_RECORDS;
    vr.u.list = &vl6;
    volr_rslt qr{};
    qr.status = MMDB_RECORDS;
    qr.u.recs = {&vl, 0};
    vol6r_rslt qr6{};
    qr6.status = 3;
    qr6.u.err = {2, (char *)"e"};
    select_vol6_info *si6 = svi5_to_svi6(&si, nullptr);
    Owned<select_vol6_info> osi6{xdr_select_vol6_info, si6, true};
    fail_each<times64_t>(
        "times5_to_times6", [&](times64_t *d) { return times5_to_times6(&t5, d); }, xdr_times64_t);
    fail_each<times_t>(
        "times6_to_times5", [&](times_t *d) { return times6_to_times5(t6, d); }, xdr_times_t);
    fail_each<ssids_t>(
        "ssids6_to_ssids5", [&](ssids_t *d) { return ssids6_to_ssids5(s6, d); }, xdr_ssids_t);
    fail_each<ss_rslt>(
        "sr6_to_sr5", [&](ss_rslt *d) { return sr6_to_sr5(&sr, d); }, xdr_ss_rslt);
    fail_each<vol_rslt>(
        "vr6_to_vr5", [&](vol_rslt *d) { return vr6_to_vr5(&vr, d); }, xdr_vol_rslt);
    fail_each<vol6r_rslt>(
        "vol5r_to_vol6r", [&](vol6r_rslt *d) { return vol5r_to_vol6r(&qr, d); }, xdr_vol6r_rslt);
    fail_each<volr_rslt>(
        "vol6r_to_vol5r", [&](volr_rslt *d) { return vol6r_to_vol5r(&qr6, d); }, xdr_volr_rslt);
    fail_each<select_vol_info>(
        "svi6_to_svi5", [&](select_vol_info *d) { return svi6_to_svi5(si6, d); },
        xdr_select_vol_info);
    // Tested by hand: with a destination supplied, a single identifier has no parts to allocate,
    // and fail_each requires at least one allocation.
    mmdbconv_fail_alloc_after(1);
    EXPECT_EQ(ssid5_to_ssid6(5, nullptr), nullptr);
    mmdbconv_fail_alloc_after(0);
    fail_each<ssids6_t>(
        "ssids5_to_ssids6", [&](ssids6_t *d) { return ssids5_to_ssids6(&sids, d); }, xdr_ssids6_t);
}

// ---- version 4 ----

TEST(MmdbConvOld, LevelInTheFlagWord) {
    struct Case {
        u_long word;
        long level;
    } cases[] = {
        {0x10000000u | (5u << 24), 5},
        {0x10000000u | 0x20000000u | (5u << 24), -5},
        {5u << 24, -2},
        {0, -2},
        {0x10000000u, 0},
        {0x10000000u | (9u << 24) | 0xFFFFFFu, 9},
        {0x33000000u, -3},
    };
    for (auto &c : cases)
        EXPECT_EQ(old_ss_level(c.word), c.level) << std::hex << c.word;
}

// Packs level and flags into one word and takes them apart again. Level -3 sets both marks: 35 <<
// 24 is 0x23000000, and with 0x10000000 and the flags the word is 0x33000104.
TEST(MmdbConvOld, FlagWordBothWays) {
    struct Case {
        long level;
        u_long flags;
        u_long word;
    } cases[] = {
        {-2, 0x104u, 0x104u | 0x4u},
        {-3, 0x104u, 0x10000000u | (35u << 24) | 0x104u},
        {-1, 0x104u, 0x104u},
        {0, 0, 0x10000000u | 0x4u},
        {9, 0xFF000104u, 0x10000000u | (9u << 24) | 0x104u},
        {-2, 0x10104u, 0x10104u}, // aborted, not purged: no 0x4
        {-2, 0x10304u, 0x10304u}, // aborted and purged: 0x4 kept
        {-2, 0x10300u, 0x10304u},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(new_ss_oldflags(c.level, c.flags), c.word) << std::hex << c.flags;
    }
    // Levels -1 and -2 are both stored without the mark, so -1 would read back as -2; it is left
    // out of these checks.
    EXPECT_EQ(old_ss_level(new_ss_oldflags(-3, 0)), -3);
    EXPECT_EQ(old_ss_level(new_ss_oldflags(-2, 0)), -2);
    for (long l = 0; l <= 9; ++l)
        EXPECT_EQ(old_ss_level(new_ss_oldflags(l, 0x104)), l);
    // Reading the flags sets 0x100 and keeps just 0x4 of the four lowest bits, so 0x10B gives
    // 0x100. The high bits are dropped only if the level mark is set: 0x15000004 loses its top
    // byte, 0x05800004 does not.
    struct F {
        u_long word, flags;
    } fl[] = {
        {0, 0x100},
        {0xFu, 0x104u},
        {0x15000004u, 0x000104u},
        {0x05800004u, 0x05800104u},
        {0x0000010Bu, 0x100u},
    };
    for (auto &f : fl)
        EXPECT_EQ(old_ss_flags(f.word), f.flags) << std::hex << f.word;
}

TEST(MmdbConvOld, SaveSetBothWays) {
    ssidb_t old{};
    // A full field has no terminator, so the conversion has to stop at 64 bytes by itself and add
    // one.
    std::memset(old.sid_client, 'c', 64); // all 64 bytes, no null
    std::strcpy(old.sid_name, "piece");
    old.sid_savetime = 0x7FFFFFFF;
    old.sid_expiry = SS_FOREVER;
    old.sid_size = 0xFFFFFFFFu;
    old.sid_count = 3;
    old.sid_id = 1234;
    // Level mark, level 1 and flags 0x104 in one word; they are expected apart again below.
    old.sid_flags = 0x10000000u | (1u << 24) | 0x104u;
    old.sid_word = 0x55;
    ss_t ss;
    std::memset(&ss, 0xAB, sizeof ss);
    // Returns 1 or 0 here and not a pointer, unlike the conversions between versions 5 and 6.
    ASSERT_EQ(old_ss_new(&old, &ss), 1);
    Owned<ss_t> o{xdr_ss_t, &ss, false};
    // Fields that version 4 does not have must be cleared, since ss was filled with garbage and is
    // freed through its pointers.
    EXPECT_EQ(ss.ss_rflags, 0u);
    EXPECT_EQ(ss.ss_clientid, 0u);
    EXPECT_EQ(std::string(ss.ss_client), std::string(64, 'c'));
    EXPECT_STREQ(ss.ss_name, "piece");
    EXPECT_EQ(ss.ss_savetime, 0x7FFFFFFF);
    EXPECT_EQ(ss.ss_expiry, SS_FOREVER);
    EXPECT_EQ(ss.ss_size, 0xFFFFFFFFu);
    EXPECT_EQ(ss.ss_count, 3u);
    EXPECT_EQ(ss.ss_id, 1234u);
    EXPECT_EQ(ss.ss_level, 1);
    EXPECT_EQ(ss.ss_flags, 0x104u);
    EXPECT_EQ(ss.ss_attrs, nullptr);
    EXPECT_EQ(ss.ss_clones.ss_clones_len, 0u);
    ssidb_t again;
    std::memset(&again, 0xAB, sizeof again);
    new_ss_old(&ss, &again);
    EXPECT_EQ(std::memcmp(again.sid_client, old.sid_client, 64), 0);
    // Compares all 64 bytes, so the rest of the field after "piece" must be zero and not left over
    // from the 0xAB fill.
    EXPECT_EQ(std::memcmp(again.sid_name, old.sid_name, 64), 0);
    EXPECT_EQ(again.sid_flags, old.sid_flags);
    // A version-5 save set has no place for this word, so 0x55 is lost and comes back as 0.
    EXPECT_EQ(again.sid_word, 0u);
    EXPECT_EQ(again.sid_savetime, old.sid_savetime);
    EXPECT_EQ(again.sid_id, old.sid_id);
    rid_op zero{};
    EXPECT_EQ(std::memcmp(&again.sid_rid, &zero, sizeof zero), 0);
    // The wire form agrees once the word after the flags is cleared.
    old.sid_word = 0;
    EXPECT_EQ(bytes_of(xdr_ssidb_t, &again), bytes_of(xdr_ssidb_t, &old));
    // Lets the first allocation succeed and the second fail. What was made by then must be
    // released again and its pointer cleared.
    mmdbconv_fail_alloc_after(2);
    ss_t lost;
    EXPECT_EQ(old_ss_new(&old, &lost), 0);
    mmdbconv_fail_alloc_after(0);
    EXPECT_EQ(lost.ss_client, nullptr);
}

// Version-4 names hold at most 64 bytes and longer ones are cut without an error. The cut falls
// between characters: 63 letters and a two-byte character would need 65 bytes, so just the 63
// letters are stored.
TEST(MmdbConvOld, LongNamesAreCut) {
    struct Case {
        std::string name;
        std::string stored;
    } cases[] = {
        {"", ""},
        {std::string(63, 'a'), std::string(63, 'a')},
        {std::string(64, 'b'), std::string(64, 'b')},
        {std::string(200, 'c'), std::string(64, 'c')},
        // 63 ASCII bytes then a two-byte character: the character is not split.
        {std::string(63, 'd') + "\xC3\xA9"
                                "e",
         std::string(63, 'd')},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name.size());
        ss_t ss{};
        ss.ss_client = c.name.data();
        ssidb_t old;
        new_ss_old(&ss, &old);
        // Bounded at 64, because a name that fills the field has no terminator to stop at.
        EXPECT_EQ(std::string(old.sid_client, strnlen(old.sid_client, 64)), c.stored);
        // The source name is null here, which must give an empty field and not a crash.
        EXPECT_EQ(old.sid_name[0], 0);
    }
}

// The time goes into bytes 0 to 3 and the word into bytes 4 to 7, both high byte first, so
// 0x01020304 is stored as 1, 2, 3, 4 on any machine.
TEST(MmdbConvOld, CloneWordsInTheRecordTag) {
    ssclone_t c{0xFFFFFFFFu, 0x01020304u, {0, nullptr}};
    ssidb_t old{};
    // Marks the whole tag, to prove that the last four bytes are left alone.
    std::memset(old.sid_rid.rid_bytes, 0x77, 12);
    new_ssclone_old(&c, &old);
    const unsigned char want[12] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 0x77, 0x77, 0x77, 0x77};
    EXPECT_EQ(std::memcmp(old.sid_rid.rid_bytes, want, 12), 0);
    ssclone_t back{};
    // Takes the destination first, whereas new_ssclone_old above takes the source first.
    old_ssclone_new(&back, &old);
    EXPECT_EQ(back.sc_time, 0xFFFFFFFFu);
    EXPECT_EQ(back.sc_word, 0x01020304u);
}

} // namespace
