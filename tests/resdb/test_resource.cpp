// Resources, resource lists and resource identifiers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "resdb/resource.h"
#include "resdb_test_util.h"
#include "util/hostid.h"

using namespace rtest;

namespace {

// Clears the whole struct first, so key bytes that are not listed are zero and whole identifiers
// can be compared with memcmp. make_id({10, 20}, 3) gives key bytes 10 and 20, thirty zeros, and
// sequence number 3. The list must hold at most 32 numbers.
resid make_id(std::initializer_list<int> bytes, uint32_t seq) {
    resid id;
    memset(&id, 0, sizeof id);
    int i = 0;
    for (int b : bytes)
        id.rid_key[i++] = static_cast<unsigned char>(b);
    id.rid_seq = seq;
    return id;
}

std::string text_of(const resid &id) {
    return resid_string(&id);
}

} // namespace

TEST(Resid, LayoutIs36Bytes) {
    static_assert(sizeof(resid) == 36);
    EXPECT_EQ(offsetof(resid, rid_seq), 32u);
}

// Zero bytes at the end of the key are dropped from the text, while those in front of a nonzero
// byte stay: 0, 0, 9 becomes "0.0.9". An all-zero key is written as a single 0.
TEST(Resid, TextForm) {
    struct {
        resid id;
        const char *text;
    } cases[] = {
        {make_id({}, 7), "0(7)"},
        {make_id({1, 2, 3}, 5), "1.2.3(5)"},
        {make_id({0, 0, 9}, 0), "0.0.9(0)"},
        {make_id({255}, 4294967295u), "255(4294967295)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.id), c.text);
    // The longest possible text: 32 groups of "255" with 31 dots make 127 characters and
    // "(4294967295)" adds 12, so these 139 and the terminator must fit RESID_STRSIZE.
    resid full;
    memset(full.rid_key, 255, sizeof full.rid_key);
    full.rid_seq = 4294967295u;
    std::string t = text_of(full);
    EXPECT_LT(t.size(), size_t{RESID_STRSIZE});
    resid back;
    string_resid(t.c_str(), &back);
    EXPECT_EQ(memcmp(&back, &full, sizeof full), 0);
}

// The returned pointer stops just behind the character that ended the key part, not behind the
// whole text: for "10.20(3)" that is offset 6, at the digit 3. With 33 numbers the reader stops
// after the 32nd and its dot: nine numbers of two characters and 23 of three, dots counted, make
// 18 + 69 = 87.
TEST(Resid, Parse) {
    struct {
        const char *text;
        resid id;
        size_t end; // offset string_resid returns
    } cases[] = {
        {"10.20(3)", make_id({10, 20}, 3), 6},
        {"10.20", make_id({10, 20}, 0), 5}, // ends at the terminator, never past it
        {"10.20 rest", make_id({10, 20}, 0), 6},
        {"0(12)", make_id({}, 12), 2},
        {"256.257(1)", make_id({0, 1}, 1), 8}, // low 8 bits
        {"", make_id({}, 0), 0},
        {"1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.21.22.23.24.25.26.27.28.29.30.31."
         "32.33",
         make_id({1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32},
                 0),
         87},
    };
    for (const auto &c : cases) {
        resid got;
        // Filled with 0xAA so that a byte string_resid leaves unwritten fails the comparison, the
        // unused end of the key included.
        memset(&got, 0xAA, sizeof got);
        const char *end = string_resid(c.text, &got);
        EXPECT_EQ(memcmp(&got, &c.id, sizeof got), 0) << c.text;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.end) << c.text;
    }
    // Round trip of the written form.
    resid id = make_id({3, 0, 200, 0, 0, 1}, 99);
    resid back;
    string_resid(resid_string(&id), &back);
    EXPECT_EQ(resid_cmp(&id, &back), 0);
}

// The key holds a two-byte counter, the low 16 bits of the process id, four bytes of time and four
// of IPv4 address, then twenty zeros. The counters 1 and 2 come out only if nothing in the process
// has called resid_set before. A sequence number of 0 becomes 1, while the 7 is kept.
TEST(Resid, SetMakesKeysFromProcessHostAndTime) {
    time_t before = time(nullptr);
    resid a = make_id({9, 9, 9}, 7), b = make_id({}, 0);
    // Leftovers in the part that must come out zero; the loop at the end shows that resid_set
    // overwrites them.
    memset(a.rid_key + 20, 0x55, 12);
    resid_set(&a);
    resid_set(&b);
    time_t after = time(nullptr);
    EXPECT_EQ(a.rid_seq, 7u);
    EXPECT_EQ(b.rid_seq, 1u);
    EXPECT_EQ(a.rid_key[0] << 8 | a.rid_key[1], 1);
    EXPECT_EQ(b.rid_key[0] << 8 | b.rid_key[1], 2);
    EXPECT_EQ(memcmp(a.rid_key + 2, b.rid_key + 2, 30), 0); // only the counter differs
    EXPECT_EQ(a.rid_key[2] << 8 | a.rid_key[3], getpid() & 0xFFFF);
    uint32_t t;
    memcpy(&t, a.rid_key + 4, 4);
    // The time is stored in network byte order. The clock readings taken before and after the
    // calls bound it.
    t = ntohl(t);
    EXPECT_GE(t, static_cast<uint32_t>(before));
    EXPECT_LE(t, static_cast<uint32_t>(after));
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof sin);
    __zent_get_myaddress(&sin);
    EXPECT_EQ(memcmp(a.rid_key + 8, &sin.sin_addr.s_addr, 4), 0);
    for (int i = 12; i < 32; i++)
        EXPECT_EQ(a.rid_key[i], 0) << i;
}

// The counter is 16 bits: when it goes round the time part moves on, so
// that a process never hands out the same key twice.
TEST(Resid, CounterGoingRoundKeepsKeysUnique) {
    resid id = make_id({}, 0);
    resid_set(&id);
    resid first = id;
    int c0 = id.rid_key[0] << 8 | id.rid_key[1];
    // A 16-bit counter without 0 has 65535 values, so 65535 further calls lead back to the first
    // one.
    for (int i = 0; i < 65535; i++) {
        resid_set(&id);
        ASSERT_NE(memcmp(id.rid_key, first.rid_key, RESID_KEYSIZE), 0) << i;
    }
    // Round once (0 is skipped): the first counter again, with a later time.
    EXPECT_EQ(id.rid_key[0] << 8 | id.rid_key[1], c0);
    // Big-endian bytes sort like the number they hold, so memcmp is enough to show a later time.
    EXPECT_GT(memcmp(id.rid_key + 4, first.rid_key + 4, 4), 0);
}

TEST(Resid, Comparisons) {
    resid a = make_id({1, 2}, 5), b = make_id({1, 0x90}, 5);
    EXPECT_GT(resnum_cmp(a.rid_key, b.rid_key), 0); // signed bytes: 0x90 is negative
    // 0x90 as a signed byte is -112, so the result is 2 - (-112) = 114.
    EXPECT_EQ(resnum_cmp(a.rid_key, b.rid_key), 2 - static_cast<signed char>(0x90));
    EXPECT_EQ(resnum_cmp(a.rid_key, a.rid_key), 0);
    resid c = make_id({1, 2}, 9);
    EXPECT_EQ(resid_cmp(&a, &c), -4);
    EXPECT_EQ(resid_cmp(&c, &a), 4);
    // Far apart sequence numbers keep the right sign.
    resid lo = make_id({1}, 0), hi = make_id({1}, 4294967295u);
    // The true difference, -4294967295, cut to 32 bits would be 1, which has the wrong sign.
    EXPECT_LT(resid_cmp(&lo, &hi), 0);
    EXPECT_GT(resid_cmp(&hi, &lo), 0);
    residlist *x = resid_new(&a), *y = resid_new(&c);
    // The sequence numbers 5 and 9 differ, but only the keys count here.
    EXPECT_EQ(resid_cmpnum(x, y), 0);
    resid_free(x);
    resid_free(y);
}

TEST(Residlist, AddMergeIntersect) {
    residlist *l = nullptr;
    resid k1 = make_id({1}, 0), k2 = make_id({2}, 0), k3 = make_id({3}, 0);
    // Keys go in as 3, 1, 2 and must come out sorted. The head is passed by address because a
    // smaller key can become the new first node.
    residlist_add(&l, k3.rid_key, 30);
    residlist_add(&l, k1.rid_key, 10);
    residlist_add(&l, k2.rid_key, 20);
    residlist_add(&l, k1.rid_key, 11); // present: only the sequence number moves
    std::vector<std::pair<int, uint32_t>> got;
    for (residlist *p = l; p; p = p->ril_next)
        got.emplace_back(p->ril_id.rid_key[0], p->ril_id.rid_seq);
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{1, 11}, {2, 20}, {3, 30}}));

    residlist *src = nullptr;
    resid k4 = make_id({4}, 0);
    residlist_add(&src, k2.rid_key, 99);
    residlist_add(&src, k4.rid_key, 40);
    // Key 2 is in both lists and takes the sequence number of src, 99 in place of 20; key 4 is new
    // and is added.
    residlist_merge(&src, &l);
    got.clear();
    for (residlist *p = l; p; p = p->ril_next)
        got.emplace_back(p->ril_id.rid_key[0], p->ril_id.rid_seq);
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{1, 11}, {2, 99}, {3, 30}, {4, 40}}));
    ASSERT_NE(src, nullptr); // src unchanged
    EXPECT_EQ(src->ril_id.rid_seq, 99u);

    // Only keys that src also holds stay in l, so 1 and 3 go.
    residlist_intersect(&src, &l);
    got.clear();
    for (residlist *p = l; p; p = p->ril_next)
        got.emplace_back(p->ril_id.rid_key[0], p->ril_id.rid_seq);
    EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{2, 99}, {4, 40}}));

    residlist *d = residlist_dup(l);
    EXPECT_NE(d, l);
    EXPECT_EQ(resid_cmp(&d->ril_next->ril_id, &l->ril_next->ril_id), 0);
    FILE *f = tmpfile();
    residlist_print(f, d);
    rewind(f);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    // Each entry is followed by a blank, the last one too, and then comes the newline.
    EXPECT_STREQ(line, "2(99) 4(40) \n");
    fclose(f);
    EXPECT_EQ(residlist_free(d), nullptr);
    residlist_free(l);
    residlist_free(src);
}

TEST(Resource, NewDupFindFree) {
    resid id = make_id({7, 7}, 3);
    resource *r = res_new(&id, make_attrs({{"type", {"NSR"}}, {"name", {"x"}}}));
    resource *d = res_dup(r);
    EXPECT_EQ(resid_cmp(&d->res_id, &id), 0);
    EXPECT_NE(d->res_attrs, r->res_attrs);
    EXPECT_EQ(attrlist_equal(d->res_attrs, r->res_attrs), 1);
    resource copy;
    // res_dup2 fills a struct the caller owns, so only the copied attribute list is freed
    // afterwards.
    res_dup2(r, &copy);
    EXPECT_EQ(attrlist_equal(copy.res_attrs, r->res_attrs), 1);
    attrlist_free(copy.res_attrs);
    res_free(d);
    res_free(r);
    resource *z = res_new(nullptr, nullptr);
    resid zero = make_id({}, 0);
    EXPECT_EQ(memcmp(&z->res_id, &zero, sizeof zero), 0);
    res_free(z);

    reslist *l = reslist_new(&id, make_attrs({{"a", {"1"}}}));
    resid id2 = make_id({8}, 1);
    l->rl_next = reslist_new(&id2, nullptr);
    reslist *ld = reslist_dup(l);
    // The search goes by key and returns the node inside the list, so its address can be compared.
    EXPECT_EQ(reslist_find(ld, id2.rid_key), ld->rl_next);
    EXPECT_EQ(reslist_find(ld, id.rid_key), ld);
    resid id3 = make_id({9}, 1);
    EXPECT_EQ(reslist_find(ld, id3.rid_key), nullptr);
    EXPECT_EQ(named(ld->rl_res.res_attrs), (Named{{"a", {"1"}}}));
    EXPECT_EQ(reslist_free(ld), nullptr);
    reslist_free(l);
}
