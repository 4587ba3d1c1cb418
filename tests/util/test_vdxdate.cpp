// The date parser against its own table of forms and against GNU date, and
// the time printers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "util/utf8.h"
#include "util/vdxdate.h"

namespace {

// The zone is process state and stays in force after the test that set it, so a test that depends
// on local time calls this first. The last argument makes setenv replace an earlier TZ, and tzset
// makes the C library read the new value before the next conversion.
void use_zone(const char *tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// Wednesday 2026-01-14 10:30:00 UTC.
constexpr zt_time64_t base = 1768386600;
// 37800 seconds (10 h 30 min) before base. Expected values add whole days of 86400 seconds and
// hours to it, which holds only because the tables that use it run under UTC, where no day is
// longer or shorter.
constexpr zt_time64_t base_midnight = 1768348800;

// want is the moment expected when text is parsed relative to base. -1 means the parser must
// refuse the text.
struct Form {
    const char *text;
    zt_time64_t base;
    zt_time64_t want;
};

TEST(VdxDate, OwnFormsUnderUtc) {
    use_zone("UTC");
    // The base is a Wednesday at 10:30. Steps such as "tomorrow" keep the 10:30, while weekday
    // names give midnight: "friday" is 2 days on and "second friday" 2 + 7 = 9. A bare "wednesday"
    // skips today and lands 7 days on, but "this wednesday" is today. "every month" gives the
    // first of the next month, and "every quarter" from 14 March gives 1 April. "last month" from
    // 31 March falls back to 28 February, still at 08:00.
    const Form forms[] = {
        {"forever", base, 0x7FFFFFFF},
        {"Forever", base, -1},
        {"0930", base, base_midnight + 9 * 3600 + 1800},
        {"2359", base, 2359},
        {"Tue Nov  5 12:30:45 1999", base, 941805045},
        {"Nov 5 1999", base, -1}, // 1999 reads as the time 19:99
        {"Nov 5, 1999", base, 941760000},
        {"5 Nov 1999", base, 941760000},
        {"12:30 Nov 5 1999", base, 941805000}, // a bare year after a time and a date
        {"12:00 GMT-0500", base, base_midnight + 17 * 3600},
        {"12:00 GMT+0130", base, base_midnight + 10 * 3600 + 1800},
        {"12:00 GMT+1:30", base, base_midnight + 10 * 3600 + 1800},
        {"12:00 est", base, base_midnight + 17 * 3600},
        {"12:00 e.s.t", base, base_midnight + 17 * 3600},
        {"12:00 edt", base, base_midnight + 16 * 3600},
        {"12:00 z", base, base_midnight + 12 * 3600},
        {"12:00 a", base, base_midnight + 13 * 3600},
        {"12:00 n", base, base_midnight + 11 * 3600},
        {"12:00 j", base, -1},
        {"12:00 est 2 days", base, -1},
        {"est", base, -1},
        {"12:00 GMT+", base, -1},
        {"2/30/1999", base, -1},
        {"1/1/69", base, 3124224000},
        {"1/1/70", base, 0},
        {"1/1/1969", base, -1},
        {"friday", base, base_midnight + 2 * 86400},
        {"wednesday", base, base_midnight + 7 * 86400},
        {"this wednesday", base, base_midnight},
        {"last monday", base, base_midnight - 2 * 86400},
        {"second friday", base, base_midnight + 9 * 86400},
        {"mon.", base, base_midnight + 5 * 86400},
        {"every friday", base, -1},
        {"every month", base, 1769904000},
        {"every quarter", 1773484200 /* 2026-03-14 */, 1775001600},
        {"every quarter", 1778754600 /* 2026-05-14 */, 1782864000},
        {"every 0 months", base, -1},
        {"every 0 minutes", base, -1},
        {"every hour", base, base_midnight + 10 * 3600},
        {"3 weeks ago", base, base - 21 * 86400},
        {"eigth day", base, base + 7 * 86400},
        {"eighth day", base, -1},
        {"now", base, base},
        {"tomorrow (and a comment (nested))", base, base + 86400},
        {"tomorrow (unterminated", base, base + 86400},
        {"12:30 pm", base, base_midnight + 12 * 3600 + 1800},
        {"12:30 am", base, base_midnight + 1800},
        {"12:30 p.m.", base, base_midnight + 12 * 3600 + 1800},
        {"0:30 am", base, -1},
        {"13:00 pm", base, -1},
        {"12:60", base, -1},
        {"24:00", base, -1},
        {"10:00 10:00", base, -1},
        {"Jan 1 Jan 2", base, -1},
        {"noon", base, -1},
        {"last month", 1774944000 /* 2026-03-31 08:00 */, 1772265600},
        {"-5", base, -1},
        // Numbers and offsets beyond 32 bits fail instead of wrapping.
        {"99999999 weeks", base, -1},
        {"99999999 weeks ago", base, -1},
        {"4294967296", base, -1},
        {"2147483648 seconds", base, -1},
        {"2147483647 years", base, -1},
        {"2147483647", base, 2147483647},
        {"", base, base_midnight},
    };
    // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. The text is
    // printed in quotes so that the empty phrase can be recognised in a failure.
    for (const Form &f : forms)
        EXPECT_EQ(vdx_getrecurringdate(f.text, f.base), f.want) << '"' << f.text << '"';
}

// vdx_getdate takes no base, so the test fixes the current time and then expects what the table
// above gives for the same phrases with that base.
TEST(VdxDate, GetdateUsesTheCurrentTime) {
    use_zone("UTC");
    // Keeps the contract of time(): the result is returned and also stored through the pointer
    // when there is one. The lambda captures nothing, so it converts to a plain function pointer.
    zt_set_time_source([](time_t *out) -> time_t {
        if (out)
            *out = base;
        return base;
    });
    EXPECT_EQ(vdx_getdate("3 weeks ago"), base - 21 * 86400);
    EXPECT_EQ(vdx_getdate("tomorrow"), base + 86400);
    // The time source is process state too. Left in place, it would give later tests the fixed
    // time.
    zt_set_time_source(nullptr);
}

TEST(VdxDate, EndOfDay) {
    use_zone("UTC");
    zt_set_time_source([](time_t *out) -> time_t {
        if (out)
            *out = base;
        return base;
    });
    // 23:59:59 of the base's day. "3 days ago" parses to 10:30 on 11 January, and the expected
    // result is 23:59:59 of that same day, so the time of day is replaced and the day kept.
    const zt_time64_t end_today = base_midnight + 86399;
    // Whole days before now: moved to the end of that day.
    EXPECT_EQ(vdx_getendofday("3 days ago"), end_today - 3 * 86400);
    // A date at midnight: its end of day.
    EXPECT_EQ(vdx_getendofday("1/10/2026"), base_midnight - 4 * 86400 + 86399);
    // A time was given: unchanged.
    EXPECT_EQ(vdx_getendofday("1/10/2026 10:00"), base_midnight - 4 * 86400 + 36000);
    // Not far enough back: unchanged.
    EXPECT_EQ(vdx_getendofday("tomorrow"), base + 86400);
    // A refusal by the parser comes through as -1 and is not moved to the end of a day.
    EXPECT_EQ(vdx_getendofday("bad words"), -1);
    zt_set_time_source(nullptr);
}

// GNU date's answer for a phrase, or -1 when it refuses it.
zt_time64_t gnu_date(const std::string &zone, const std::string &phrase) {
    // TZ is set in the command, so the child's zone does not depend on use_zone. The phrase stands
    // between single quotes and must contain none itself. +%s prints seconds since 1970, the unit
    // the parser returns, and error text is dropped because refusals are expected.
    std::string cmd = "TZ='" + zone + "' date -d '" + phrase + "' +%s 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    // -2 keeps "the command could not be started" apart from -1, "date refused the phrase". The
    // caller stops on the first and compares the second.
    if (p == nullptr)
        return -2;
    char line[64] = {};
    bool got = std::fgets(line, sizeof line, p) != nullptr;
    // pclose waits for the command and returns its status, so the output has to be read before
    // this. A refused phrase shows as a non-zero status or as no line at all.
    int rc = pclose(p);
    if (!got || rc != 0)
        return -1;
    return std::strtoll(line, nullptr, 10);
}

// Tries the option the comparisons need instead of looking for a program name: a missing date
// command, or one that does not accept -d with such text, gives a non-zero status and the
// comparisons are skipped.
bool have_gnu_date() {
    return std::system("date -d '2026-01-14 10:30:00' >/dev/null 2>&1") == 0;
}

// The base as GNU date reads it, in the zone's local time.
std::string local_text(zt_time64_t t, const char *fmt) {
    // localtime_r works in the zone set by use_zone, so that call must come first and must name
    // the zone handed to gnu_date. Otherwise the text would name another moment than t.
    time_t tt = static_cast<time_t>(t);
    struct tm tmv;
    localtime_r(&tt, &tmv);
    char buf[64];
    // The longest format used gives 20 characters, as in "2026-01-14 10:30:00 ", well inside the
    // buffer.
    std::strftime(buf, sizeof buf, fmt, &tmv);
    return buf;
}

// The parser is handed its base as an argument, but GNU date has to read it in the text. Offsets
// such as "2 days" need date and time, phrases that give a time need just the date, and complete
// dates need nothing. A full prefix before "12:00" would give GNU date two times.
enum Prefix { Full, DateOnly, None };

struct Phrase {
    const char *text;
    Prefix prefix; // what of the base GNU date needs in front of the phrase
};

// Phrases both grammars read the same way.
const Phrase agreed[] = {
    {"3 weeks ago", Full},
    {"2 days", Full},
    {"tomorrow", Full},
    {"yesterday", Full},
    {"90 minutes", Full},
    {"2 hours ago", Full},
    {"45 seconds", Full},
    {"1 fortnight", Full},
    {"next week", Full},
    {"last week", Full},
    {"next month", Full},
    {"last month", Full},
    {"3 months", Full},
    {"1 year ago", Full},
    {"2 years", Full},
    {"today", Full},
    {"12:00 GMT-0500", DateOnly},
    {"12:00 GMT+0130", DateOnly},
    {"12:00", DateOnly},
    {"8pm", DateOnly},
    {"12:00 cst", DateOnly},
    {"12:00 pdt", DateOnly},
    {"Nov 5, 1999", None},
    {"5 Nov 1999", None},
    {"Nov 5, 1999 12:30", None},
    {"12/25/2025", None},
    {"12/25/2025 8pm", None},
    {"Jul 4, 2025 12:30", None},
    {"march 3, 2026", None},
    {"Tue Nov  5 12:30:45 1999", None},
    {"2/30/1999", None},
    {"13/1/1999", None},
    {"25:00", DateOnly},
    {"12:61", DateOnly},
    {"Nov 31, 2025", None},
    {"xyzzy", None},
};

// For "3 weeks ago" in New York with the winter base, GNU date is given "2026-01-14 05:30:00 3
// weeks ago", because 10:30 UTC is 05:30 there. The parser gets the bare phrase and the base as a
// number.
void compare_with_gnu(const char *zone, zt_time64_t b) {
    use_zone(zone);
    for (const Phrase &p : agreed) {
        std::string gnu_text = p.text;
        if (p.prefix == Full)
            gnu_text = local_text(b, "%Y-%m-%d %H:%M:%S ") + p.text;
        else if (p.prefix == DateOnly)
            gnu_text = local_text(b, "%Y-%m-%d ") + p.text;
        // Refusals are compared as well: for "2/30/1999" or "xyzzy" GNU date yields -1, and the
        // parser must then return -1 too.
        zt_time64_t want = gnu_date(zone, gnu_text);
        // ASSERT returns from this function at once, which is why the function returns void. A
        // command that cannot start would otherwise be reported again for each phrase.
        ASSERT_NE(want, -2);
        EXPECT_EQ(vdx_getrecurringdate(p.text, b), want)
            << zone << ": \"" << p.text << "\" (GNU: \"" << gnu_text << "\")";
    }
}

TEST(VdxDate, AgreesWithGnuDateUnderUtc) {
    // GTEST_SKIP returns from the test, so nothing after it runs and the result is recorded as
    // skipped, not passed.
    if (!have_gnu_date())
        GTEST_SKIP() << "GNU date is not available";
    compare_with_gnu("UTC", base);
}

// With the winter base, "3 months" leads from 14 January in standard time to 14 April in daylight
// time. Keeping 05:30 on the wall clock makes that 90 days less one hour, so adding 90 * 86400
// seconds would not agree.
TEST(VdxDate, AgreesWithGnuDateInADaylightZone) {
    if (!have_gnu_date())
        GTEST_SKIP() << "GNU date is not available";
    // Winter and summer bases; month steps cross the change of time.
    compare_with_gnu("America/New_York", base);
    compare_with_gnu("America/New_York", 1781793000 /* 2026-06-18 14:30 UTC */);
}

// The checks are made on the returned pointer. 0x7FFFFFFF is the value that prints as "forever",
// and for long_time and nctime this must work without a buffer.
TEST(VdxDate, FixedPrinters) {
    use_zone("UTC");
    char buf[64];
    EXPECT_STREQ(short_time(0x7FFFFFFF, buf), "forever");
    // The month is padded with a space and the day with a zero.
    EXPECT_STREQ(short_time(0, buf), " 1/01/70");
    EXPECT_STREQ(long_time(941805045, buf), "11/05/99 12:30:45");
    EXPECT_STREQ(long_time(0x7FFFFFFF, nullptr), "forever");
    // This moment is a Friday, yet the parser table accepts "Tue Nov  5 12:30:45 1999" for it. The
    // weekday in such a text is not checked against the date, while the printers work it out from
    // the time.
    EXPECT_STREQ(nctime(941805045, buf), "Fri Nov  5 12:30:45 1999");
    EXPECT_STREQ(nctime(0x7FFFFFFF, nullptr), "forever");
    EXPECT_STREQ(gmt_ctime(941805045, buf), "Fri Nov  5 12:30:45 GMT+0000 1999");
    EXPECT_STREQ(day_hm(941805045, buf), "Fri 12:30:45");
    // Beyond what the C library can break down.
    EXPECT_STREQ(short_time(0x7FFFFFFFFFFFFFFFLL, buf), " no date");
    // long_time has its own text for a time it cannot break down, different from the one
    // short_time gives just above.
    EXPECT_STREQ(long_time(0x7FFFFFFFFFFFFFFFLL, buf), "-----no time-----");
    // The buffer is the first argument here, unlike in the other printers, and a negative value
    // comes out as a plain decimal number.
    EXPECT_STREQ(vdx_putdate(buf, -42), "-42");
    // gmt_ctime prints local time followed by the zone's offset, so the moment shown above as
    // 12:30:45 GMT+0000 becomes 07:30:45 GMT-0500. The June value must take the daylight offset,
    // -0400.
    use_zone("America/New_York");
    EXPECT_STREQ(gmt_ctime(941805045, buf), "Fri Nov  5 07:30:45 GMT-0500 1999");
    EXPECT_STREQ(gmt_ctime(1781793000, buf), "Thu Jun 18 10:30:00 GMT-0400 2026");
}

// Under UTC these give the same text as the fixed printers for the same moment, apart from
// i18n_short_time and i18n_time_only, which are checked for the date half and the time half alone.
TEST(VdxDate, LocalisedPrinters) {
    use_zone("UTC");
    char buf[600];
    EXPECT_STREQ(i18n_long_time(941805045, buf), "11/05/99 12:30:45");
    EXPECT_STREQ(i18n_short_time(941805045, buf), "11/05/99");
    EXPECT_STREQ(i18n_time_only(941805045, buf), "12:30:45");
    EXPECT_STREQ(i18n_day_hm(941805045, buf), "Fri 12:30:45");
    // 3723 = 1 * 3600 + 2 * 60 + 3, printed with two digits for each part.
    EXPECT_STREQ(i18n_duration(3723, buf), "01:02:03");
    EXPECT_STREQ(i18n_duration(0x7FFFFFFF, buf), "forever");
    EXPECT_STREQ(i18n_time_only(0x7FFFFFFFFFFFFFFFLL, buf), "no time");
    EXPECT_STREQ(i18n_gmt_ctime(941805045, buf), "Fri Nov  5 12:30:45 GMT+0000 1999");
}

// The result is the second argument minus the first: 12.1 - 10.9 = 1.2 seconds. The microseconds
// give 100000 - 900000 = -800000, so one second is borrowed, leaving 200000 and 2 - 1 = 1 second.
TEST(VdxDate, TimevalDiffBorrows) {
    struct timeval a = {10, 900000}, b = {12, 100000};
    struct timeval d = timeval_diff(&a, &b);
    EXPECT_EQ(d.tv_sec, 1);
    EXPECT_EQ(d.tv_usec, 200000);
}

TEST(VdxDate, ZoneNames) {
    use_zone("America/New_York");
    // The other fields stay zero: changing tm_isdst alone must move the offset by one hour, from
    // -18000 to -14400 seconds.
    struct tm winter = {};
    winter.tm_isdst = 0;
    EXPECT_EQ(seceastgmt(&winter), -5 * 3600);
    winter.tm_isdst = 1;
    EXPECT_EQ(seceastgmt(&winter), -4 * 3600);
    // The call takes no moment, so the test accepts either name and does not depend on the season
    // in which it runs.
    std::string name = ztgettzname();
    EXPECT_TRUE(name == "EST" || name == "EDT") << name;
}

} // namespace
