// 64-bit number texts and parsers, and the 64-bit time calls.
#include "util/utf8.h"
#include "util/ztypes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>

namespace {

// Checks the number texts, the number parsers and the time calls against tables of edge cases, and
// the first two also against the C library on random input. The plain text functions hand out a
// ring of 20 shared buffers, while the _buf forms write into the caller's. The parsers report
// their error through an argument, not just by the value. The clock test swaps in a fixed time
// source and has to put the real one back at its end.
TEST(Int64Text, Table) {
    EXPECT_STREQ(zt_uint64str(0), "0");
    EXPECT_STREQ(zt_int64str(0), "0");
    EXPECT_STREQ(zt_uint64xstr(0), "0");
    EXPECT_STREQ(zt_int64str(INT64_MIN), "-9223372036854775808");
    EXPECT_STREQ(zt_int64str(INT64_MAX), "9223372036854775807");
    EXPECT_STREQ(zt_uint64str(UINT64_MAX), "18446744073709551615");
    EXPECT_STREQ(zt_uint64xstr(255), "ff");
    EXPECT_STREQ(zt_uint64xstr(UINT64_MAX), "ffffffffffffffff");
    char buf[ZT_INT64STR_SIZE];
    char *p = zt_int64str_buf(buf, -42);
    EXPECT_STREQ(p, "-42");
    // The digits end at the end of the buffer, so callers must use the returned pointer and not
    // buf: for "-42" the text starts four bytes before the end, terminator included.
    EXPECT_EQ(p + 3, buf + ZT_INT64STR_SIZE - 1); // right-aligned
    EXPECT_STREQ(zt_uint64str_buf(buf, 0), "0");
    EXPECT_EQ(zt_uint64str_buf(nullptr, 1), nullptr);
    EXPECT_EQ(zt_int64str_buf(nullptr, 1), nullptr);
}

// Against the C library's printf on random values.
TEST(Int64Text, MatchesPrintf) {
    // The fixed seed repeats the same values on each run, so a failure can be reproduced.
    std::mt19937_64 rng(7);
    char ref[80], buf[ZT_INT64STR_SIZE];
    for (int i = 0; i < 20000; i++) {
        // Random 64-bit values are nearly all 19 or 20 digits long. The random shift spreads them
        // over all lengths: a shift of 60, for example, leaves 0 to 15.
        uint64_t v = rng() >> (rng() % 64);
        int64_t s = static_cast<int64_t>(rng()) >> (rng() % 64);
        std::snprintf(ref, sizeof ref, "%" PRIu64, v);
        ASSERT_STREQ(zt_uint64str(v), ref);
        ASSERT_STREQ(zt_uint64str_buf(buf, v), ref);
        std::snprintf(ref, sizeof ref, "%" PRIx64, v);
        ASSERT_STREQ(zt_uint64xstr(v), ref);
        std::snprintf(ref, sizeof ref, "%" PRId64, s);
        ASSERT_STREQ(zt_int64str(s), ref);
        ASSERT_STREQ(zt_int64str_buf(buf, s), ref);
    }
}

// A text stays valid for the next 19 calls.
TEST(Int64Text, RingOfTwenty) {
    char *first = zt_uint64str(1);
    // The set holds addresses, not texts, so 20 members mean that 20 calls in a row gave different
    // buffers.
    std::set<char *> seen{first};
    for (int i = 2; i <= 20; i++)
        seen.insert(zt_uint64str(i));
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_STREQ(first, "1");
    // The 21st call returns to the first buffer and overwrites it. It is a signed call, which
    // shows that both kinds share one ring.
    EXPECT_EQ(zt_int64str(-5), first);
}

TEST(Int64Parse, Table) {
    // On overflow the value stops at the nearest limit with ERANGE, and the end pointer still
    // passes all the digits. Without a digit the result is 0 with EINVAL and the end pointer stays
    // at the start. For the unsigned parser "-1" is out of range, where strtoull() would wrap it
    // round.
    struct {
        const char *text;
        int base;
        bool is_signed;
        int64_t value; // bit pattern for the unsigned cases
        int error;
        size_t end; // offset of the end pointer
    } cases[] = {
        {"-9223372036854775809", 10, true, INT64_MIN, ERANGE, 20},
        {"-9223372036854775808", 10, true, INT64_MIN, 0, 20},
        {"9223372036854775807", 10, true, INT64_MAX, 0, 19},
        {"9223372036854775808", 10, true, INT64_MAX, ERANGE, 19},
        {"99999999999999999999999", 10, true, INT64_MAX, ERANGE, 23},
        {"-99999999999999999999999", 10, true, INT64_MIN, ERANGE, 24},
        {"-1", 10, false, 0, ERANGE, 2},
        {"0x1F", 16, false, 31, 0, 4},
        {"0X1f", 16, true, 31, 0, 4},
        {"1F", 16, false, 31, 0, 2},
        {"18446744073709551615", 10, false, -1, 0, 20},
        {"18446744073709551616", 10, false, -1, ERANGE, 20},
        {"+17x", 10, true, 17, 0, 3},
        {"-17", 10, true, -17, 0, 3},
        {"z", 36, false, 35, 0, 1},
        {"777", 8, false, 511, 0, 3},
        {"", 10, false, 0, EINVAL, 0},
        {"abc", 10, true, 0, EINVAL, 0},
        {"-", 10, true, 0, EINVAL, 0},
        {"0x", 16, false, 0, 0, 1}, // "0", then "x" is not a digit
    };
    for (const auto &c : cases) {
        char *end = nullptr;
        // Starts at a value no row expects, so success has to store 0 and not merely leave the
        // variable alone.
        int err = -1;
        int64_t v = c.is_signed ? zt_strtoi64(c.text, &end, c.base, &err)
                                : static_cast<int64_t>(zt_strtoui64(c.text, &end, c.base, &err));
        EXPECT_EQ(v, c.value) << c.text;
        EXPECT_EQ(err, c.error) << c.text;
        EXPECT_EQ(end - c.text, static_cast<ptrdiff_t>(c.end)) << c.text;
    }
    EXPECT_EQ(zt_strtoui64("12", nullptr, 10, nullptr), 12u);
}

// Against strtoll / strtoull on generated numbers (where the conventions
// agree: no minus sign for the unsigned parser).
TEST(Int64Parse, MatchesStrtoll) {
    std::mt19937_64 rng(11);
    const char digits[] = "0123456789abcdefXYZ";
    for (int i = 0; i < 20000; i++) {
        // Base 0 takes the base from the text itself, so a leading 0 means octal.
        int base = std::vector<int>{8, 10, 16, 36, 0}[rng() % 5];
        std::string t;
        if (rng() % 3 == 0)
            t += (rng() % 2) ? "-" : "+";
        if (base == 16 && rng() % 2)
            t += "0x";
        // No digits gives an empty text or a lone sign; up to 23 digits go past 64 bits in base 10
        // and above. Digits too large for the base make the parse stop midway.
        int n = static_cast<int>(rng() % 24);
        for (int k = 0; k < n; k++)
            t += digits[rng() % (sizeof digits - 1)];
        char *e1, *e2;
        int err;
        errno = 0;
        long long ref = std::strtoll(t.c_str(), &e1, base);
        int ref_err = errno;
        int64_t v = zt_strtoi64(t.c_str(), &e2, base, &err);
        ASSERT_EQ(e2, e1) << t << " base " << base;
        // The C standard does not fix errno for a text without digits, so EINVAL is checked
        // directly here and not against strtoll().
        if (e1 == t.c_str()) {
            ASSERT_EQ(err, EINVAL) << t;
            continue;
        }
        ASSERT_EQ(v, ref) << t << " base " << base;
        ASSERT_EQ(err, ref_err) << t << " base " << base;
        if (t[0] == '-')
            continue;
        errno = 0;
        unsigned long long uref = std::strtoull(t.c_str(), &e1, base);
        ref_err = errno;
        uint64_t u = zt_strtoui64(t.c_str(), &e2, base, &err);
        ASSERT_EQ(e2, e1) << t;
        ASSERT_EQ(u, uref) << t << " base " << base;
        ASSERT_EQ(err, ref_err) << t << " base " << base;
    }
}

// ---------------------------------------------------------------------------
// Times.

time_t fixed_time;
// Ignores its argument, so the value the test finds in "stored" must have been written by
// zt_time() itself.
time_t fixed(time_t *) {
    return fixed_time;
}

TEST(Time64, ForeverIsNeverTheCurrentTime) {
    zt_set_time_source(fixed);
    // 0x7FFFFFFF alone is moved, to one second earlier. 0x80000000 passes unchanged, so this is an
    // exception for one value and not an upper limit.
    struct {
        time_t now;
        zt_time64_t expected;
    } cases[] = {{0x7FFFFFFF, 0x7FFFFFFE},
                 {0x7FFFFFFE, 0x7FFFFFFE},
                 {0x80000000LL, 0x80000000LL},
                 {1000, 1000}};
    for (const auto &c : cases) {
        fixed_time = c.now;
        zt_time64_t stored = 0;
        EXPECT_EQ(zt_time(&stored), c.expected);
        EXPECT_EQ(stored, c.expected);
        EXPECT_EQ(zt_time(nullptr), c.expected);
    }
    zt_set_time_source(nullptr);
    zt_time64_t now = zt_time(nullptr);
    // The two clock readings may fall on either side of a full second, hence the small tolerance.
    EXPECT_LE(std::llabs(now - static_cast<zt_time64_t>(time(nullptr))), 2);
}

// The full 64-bit time, not its low 32 bits.
TEST(Time64, LocaltimeUsesAllBits) {
    // The expected dates are in UTC; without a fixed zone the hours would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // The year is written in full, but mon counts from 0 as tm_mon does: {2106, 1, 7} is 7
    // February 2106.
    struct {
        zt_time64_t t;
        int year, mon, mday, hour;
    } cases[] = {
        {0, 1970, 0, 1, 0},
        {0x7FFFFFFF, 2038, 0, 19, 3},
        {(zt_time64_t(1) << 32) + 3600, 2106, 1, 7, 7}, // low word: 01:00 on 1 Jan 1970
        {zt_time64_t(1) << 35, 3058, 9, 26, 3},
        {-86400, 1969, 11, 31, 0},
    };
    for (const auto &c : cases) {
        struct tm *tm = zt_localtime(&c.t);
        ASSERT_NE(tm, nullptr);
        EXPECT_EQ(tm->tm_year + 1900, c.year) << c.t;
        EXPECT_EQ(tm->tm_mon, c.mon) << c.t;
        EXPECT_EQ(tm->tm_mday, c.mday) << c.t;
        EXPECT_EQ(tm->tm_hour, c.hour) << c.t;
        // mktime() may rewrite the structure it is given, so the way back runs on a copy.
        struct tm copy = *tm;
        EXPECT_EQ(zt_mktime(&copy), c.t);
    }
    EXPECT_EQ(zt_localtime(nullptr), nullptr);
}

} // namespace
