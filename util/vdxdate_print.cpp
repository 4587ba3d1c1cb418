// Time printers: fixed forms and the localised forms of the catalogue.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "util/catalog.h"
#include "util/utf8.h"
#include "util/vdxdate.h"

// Dates print in the locale's own forms ("%x" is meant, whatever its year
// digits), from formats of the catalogue.
#pragma GCC diagnostic ignored "-Wformat-y2k"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

// Size in bytes that the i18n_ printers assume for any buffer, the caller's included, since no
// length is passed in.
constexpr std::size_t i18n_size = 600;

// False when the C library cannot express the time as calendar fields, for instance because the
// year overflows an int; out must not be read then.
bool local(zt_time64_t t, struct tm &out) {
    std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

char *put(char *buffer, std::size_t size, const char *text) {
    std::snprintf(buffer, size, "%s", text);
    return buffer;
}

// strftime of a catalogue format (not a printf format) in UTF-8.
char *i18n_form(char *buffer, zt_time64_t t, bool gmt, int fmt_no, const char *fmt, int fail_no,
                const char *fail, bool forever_form) {
    // Tested before any conversion, because the marker value is also a valid time and would
    // otherwise print as a date. Callers that pass forever_form as false get exactly that date.
    if (forever_form && t == VDX_FOREVER)
        return put(buffer, i18n_size, ztcatgets(Catd, 17, 189, "forever"));
    struct tm tmv;
    std::time_t tt = static_cast<std::time_t>(t);
    bool ok = gmt ? gmtime_r(&tt, &tmv) != nullptr : localtime_r(&tt, &tmv) != nullptr;
    if (!ok) {
        // A null fail text means that an inconvertible time prints as an empty string instead of a
        // message.
        if (fail == nullptr)
            return put(buffer, i18n_size, "");
        return put(buffer, i18n_size, ztcatgets(Catd, 17, fail_no, fail));
    }
    // A fmt_no of 0 uses fmt as it stands; only a positive number is looked up in the catalogue,
    // with fmt as the default.
    const char *f = fmt_no > 0 ? vdx::util::ztcatgets_unchecked(Catd, 17, fmt_no, fmt) : fmt;
    // After a zero return the buffer's contents cannot be relied on, so it is made an empty
    // string.
    if (ztstrftime(buffer, i18n_size, f, &tmv) == 0)
        buffer[0] = '\0';
    return buffer;
}

// Offset east of GMT as sign, hours and minutes.
void offset_parts(const struct tm &tmv, char &sign, int &hh, int &mm) {
    // The sign is split off first so that offsets under an hour keep it: -1800 gives '-', 0 and
    // 30, and -12600 gives '-', 3 and 30.
    long east = seceastgmt(&tmv);
    sign = east < 0 ? '-' : '+';
    long a = east < 0 ? -east : east;
    hh = static_cast<int>(a / 3600);
    mm = static_cast<int>((a % 3600) / 60);
}

} // namespace

VDX_BEGIN_DECLS

char *nctime(zt_time64_t time, char *buffer) {
    static char own[32];
    char *b = buffer ? buffer : own;
    if (time == VDX_FOREVER)
        return put(b, 26, "forever");
    std::time_t tt = static_cast<std::time_t>(time);
    char tmp[64];
    if (ctime_r(&tt, tmp) == nullptr)
        return put(b, 26, "");
    // A ctime text is 24 characters and a newline; the precision drops the newline, and 25 bytes
    // hold the rest with its terminator.
    std::snprintf(b, 25, "%.24s", tmp);
    return b;
}

char *gmt_ctime(zt_time64_t time, char *buffer) {
    static char own[64];
    char *b = buffer ? buffer : own;
    if (time == VDX_FOREVER)
        return put(b, 40, "forever");
    struct tm tmv;
    char asc[64];
    // Despite the name, the clock time printed is local; the offset that follows it is what
    // relates it to GMT.
    if (!local(time, tmv) || asctime_r(&tmv, asc) == nullptr)
        return put(b, 40, "");
    char sign;
    int hh, mm;
    offset_parts(tmv, sign, hh, mm);
    // The asctime text is cut in two around the offset: its first 19 characters end with the
    // seconds, and the year starts at index 20. One hour east of GMT, time 0 gives "Thu Jan  1
    // 01:00:00 GMT+0100 1970".
    std::snprintf(b, 40, "%.19s GMT%c%.2d%.2d %.4s", asc, sign, hh, mm, asc + 20);
    return b;
}

char *i18n_gmt_ctime(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    char *b = buffer ? buffer : own;
    if (time == VDX_FOREVER)
        return put(b, i18n_size, ztcatgets(Catd, 17, 189, "forever"));
    struct tm tmv;
    if (!local(time, tmv))
        return put(b, i18n_size, "");
    char when[i18n_size];
    // The day and time come from one catalogue format and are placed by a second one below, which
    // must take the same arguments in the same order: text, character, two ints, text.
    if (ztstrftime(when, sizeof when, vdx::util::ztcatgets_unchecked(Catd, 17, 269, "%a %b %e %X"),
                   &tmv) == 0)
        when[0] = '\0';
    char sign;
    int hh, mm;
    offset_parts(tmv, sign, hh, mm);
    // tm_year counts from 1900, so 124 becomes "2024"; it is passed as text because the format
    // takes the year with %s.
    std::string year = std::to_string(tmv.tm_year + 1900);
    std::snprintf(b, i18n_size, ztcatgets(Catd, 17, 270, "%.19s GMT%c%.2d%.2d %.4s"), when, sign,
                  hh, mm, year.c_str());
    return b;
}

char *short_time(zt_time64_t time, char *buffer) {
    static char own[20];
    char *b = buffer ? buffer : own;
    if (time == VDX_FOREVER)
        return put(b, 20, "forever");
    struct tm tmv;
    if (!local(time, tmv)) {
        // The message is padded to 8 characters, the width of a date, so columns stay aligned.
        std::snprintf(b, 20, "%8.8s", "no date");
        return b;
    }
    // The month is padded with a blank and the day and year with zeros: 5 March 2024 has tm_mon 2
    // and tm_year 124 and prints as " 3/05/24".
    std::snprintf(b, 20, "%2d/%2.2d/%2.2d", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_year % 100);
    return b;
}

char *long_time(zt_time64_t time, char *buffer) {
    static char own[40];
    char *b = buffer ? buffer : own;
    if (time == VDX_FOREVER)
        return put(b, 40, "forever");
    struct tm tmv;
    if (!local(time, tmv)) {
        // Exactly 17 characters, the width of the date and time printed below.
        std::snprintf(b, 40, "%17.17s", "-----no time-----");
        return b;
    }
    std::snprintf(b, 40, "%2d/%2.2d/%2.2d %2d:%2.2d:%2.2d", tmv.tm_mon + 1, tmv.tm_mday,
                  tmv.tm_year % 100, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return b;
}

char *day_hm(zt_time64_t time, char *buffer) {
    static char own[20];
    char *b = buffer ? buffer : own;
    std::time_t tt = static_cast<std::time_t>(time);
    char tmp[64];
    if (ctime_r(&tt, tmp) == nullptr)
        return put(b, 20, "");
    // Picks the weekday from the start of the ctime text and the eight characters of the clock
    // time at index 11, so seconds are included: "Thu 00:00:00". VDX_FOREVER has no special form
    // here.
    std::snprintf(b, 20, "%3.3s %8.8s", tmp, tmp + 11);
    return b;
}

char *i18n_short_time(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    return i18n_form(buffer ? buffer : own, time, false, 0, "%x", 60, "no date", true);
}

char *i18n_long_time(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    return i18n_form(buffer ? buffer : own, time, false, 0, "%x %X", 59, "-----no time-----", true);
}

char *i18n_time_only(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    return i18n_form(buffer ? buffer : own, time, false, 0, "%X", 61, "no time", true);
}

char *i18n_day_hm(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    return i18n_form(buffer ? buffer : own, time, false, 0, "%a %X", 0, nullptr, false);
}

char *i18n_duration(zt_time64_t time, char *buffer) {
    static char own[i18n_size];
    // The duration is formatted as a time of day on GMT, since local time would add the zone's
    // offset: 3661 seconds is 01:01:01. Only the part within a day shows, so 90000 seconds is one
    // hour.
    return i18n_form(buffer ? buffer : own, time, true, 0, "%X", 61, "no time", true);
}

VDX_END_DECLS
