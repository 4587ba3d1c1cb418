// Sorted-array search routines, against the standard library's searches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "client/ssearch.h"

namespace {

// want is the exact result, -1, 0 or 1, and not just its sign.
struct U32Case {
    uint32_t a, b;
    int want;
};

TEST(SortedSearch, ComparisonsAreUnsignedAndSigned64) {
    // A signed comparison would read 0xFFFFFFFF as -1 and put it below 1, and one based on a
    // 32-bit difference would go wrong on the same pairs.
    const U32Case u32[] = {
        {0xFFFFFFFFu, 1, 1}, {1, 0xFFFFFFFFu, -1}, {0x80000000u, 0x7FFFFFFFu, 1}, {7, 7, 0},
        {0, 0, 0},           {0, 0xFFFFFFFFu, -1},
    };
    for (const auto &c : u32) {
        EXPECT_EQ(comp_u_long(&c.a, &c.b), c.want) << c.a << " " << c.b;
        EXPECT_EQ(comp_u_time(&c.a, &c.b), c.want) << c.a << " " << c.b;
    }
    // The high words decide first, as signed numbers. For -1 against 0 the low words alone,
    // 0xFFFFFFFF and 0, would give the opposite answer.
    struct {
        zt_time64_t a, b;
        int want;
    } t64[] = {
        {-1, 0, -1},
        {0x100000000LL, 0xFFFFFFFFLL, 1},
        {INT64_MIN, INT64_MAX, -1},
        {0x1FFFFFFFFLL, 0x100000000LL, 1}, // same high word, low words unsigned
        {-0x100000000LL, -1, -1},
        {42, 42, 0},
    };
    for (const auto &c : t64) {
        EXPECT_EQ(comp_zt_time(&c.a, &c.b), c.want) << c.a << " " << c.b;
        EXPECT_EQ(comp_zt_time(&c.b, &c.a), -c.want) << c.a << " " << c.b;
    }
}

TEST(SortedSearch, MembershipMatchesBinarySearch) {
    // A count of zero or less must give "not found" without reading the array, which may then be
    // null.
    EXPECT_FALSE(is_arraymem(5, nullptr, 0));
    const uint32_t one[] = {5};
    EXPECT_FALSE(is_arraymem(5, one, 0));
    EXPECT_FALSE(is_arraymem(5, one, -1));
    EXPECT_TRUE(is_arraymem(5, one, 1));

    // The fixed seed gives the same arrays on each run, so a failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 200; round++) {
        size_t n = rng() % 40;
        std::vector<uint32_t> a(n);
        std::vector<zt_time64_t> t(n);
        for (auto &v : a) // values across the sign bit so that a signed compare would fail
            v = (rng() % 4 == 0) ? 0xFFFFFF00u + rng() % 256 : rng() % 64;
        // Values run from -32 to 31, and about a third are moved up by 2 to the power 32, so
        // elements differ in either word or in both.
        for (auto &v : t)
            v = static_cast<zt_time64_t>(rng() % 64) - 32 + ((rng() % 3 == 0) ? (1LL << 32) : 0);
        std::sort(a.begin(), a.end());
        std::sort(t.begin(), t.end());
        for (int k = 0; k < 80; k++) {
            // Odd rounds draw from the small range and even rounds from the top 256 values, the
            // same two ranges that fill the array.
            uint32_t key = (k % 2) ? rng() % 64 : 0xFFFFFF00u + rng() % 256;
            bool want = std::binary_search(a.begin(), a.end(), key);
            EXPECT_EQ(is_arraymem(key, a.data(), static_cast<int>(n)) != 0, want);
            EXPECT_EQ(is_in_time_array(key, a.data(), static_cast<int>(n)) != 0, want);
            zt_time64_t tk =
                static_cast<zt_time64_t>(rng() % 64) - 32 + ((k % 3) ? 0 : (1LL << 32));
            EXPECT_EQ(is_in_zt_time_array(tk, t.data(), static_cast<int>(n)) != 0,
                      std::binary_search(t.begin(), t.end(), tk));
        }
    }
}

// Every call the search makes, to check the order of the arguments.
std::vector<std::pair<const void *, const void *>> calls;
// The comparison function gets no context argument, so the log is a global that must be cleared
// before each search.
int logged_cmp(const void *a, const void *b) {
    calls.emplace_back(a, b);
    return comp_u_long(a, b);
}

TEST(SortedSearch, FirstOfEqualElementsWhereverTheSearchLands) {
    const uint32_t a[] = {1, 2, 2, 2, 5};
    uint32_t key = 2;
    EXPECT_EQ(bfsearch(&key, a, 5, sizeof a[0], comp_u_long), &a[1]);
    // Every run of twos, wherever it starts, must give its first element.
    for (size_t lead = 0; lead < 6; lead++) {
        // With lead 2 and run 3 the array is 1 1 2 2 2 9 and the answer must be element 2. Varying
        // both lengths moves the spot where the binary search first hits a two.
        for (size_t run = 1; run < 9; run++) {
            std::vector<uint32_t> v(lead, 1);
            v.insert(v.end(), run, 2);
            v.push_back(9);
            calls.clear();
            auto *got = static_cast<uint32_t *>(
                bfsearch(&key, v.data(), v.size(), sizeof(uint32_t), logged_cmp));
            EXPECT_EQ(got, &v[lead]) << lead << "+" << run;
            for (const auto &c : calls) // after the search: (element, its predecessor)
                if (c.first != &key) {
                    EXPECT_EQ(static_cast<const char *>(c.second),
                              static_cast<const char *>(c.first) - sizeof(uint32_t));
                }
        }
    }
    uint32_t absent = 3;
    EXPECT_EQ(bfsearch(&absent, a, 5, sizeof a[0], comp_u_long), nullptr);
    EXPECT_EQ(bfsearch(&key, a, 0, sizeof a[0], comp_u_long), nullptr);
    const uint32_t all[] = {2, 2, 2};
    // With no smaller element in front, the walk back has to end at the array's first element and
    // not compare with memory before it.
    EXPECT_EQ(bfsearch(&key, all, 3, sizeof all[0], comp_u_long), &all[0]); // stops at the start
}

TEST(SortedSearch, FirstEqualMatchesLowerBound) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; round++) {
        std::vector<zt_time64_t> v(rng() % 50);
        // Up to 49 elements share the 12 values from -6 to 5, so repeats are common. The keys from
        // -8 to 8 also cover absent values on both sides.
        for (auto &x : v)
            x = static_cast<zt_time64_t>(rng() % 12) - 6;
        std::sort(v.begin(), v.end());
        for (zt_time64_t key = -8; key <= 8; key++) {
            auto lb = std::lower_bound(v.begin(), v.end(), key);
            // lower_bound gives the first element not below the key, which is the wanted one only
            // if it equals the key. Otherwise, and for an empty array, null is expected.
            void *want = (lb != v.end() && *lb == key) ? &*lb : nullptr;
            EXPECT_EQ(bfsearch(&key, v.data(), v.size(), sizeof key, comp_zt_time), want);
        }
    }
}

} // namespace
