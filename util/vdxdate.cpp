// The free-form date parser ("tomorrow", "3 weeks ago", "Nov 5, 1999 12:30",
// "every month", "forever"): a hand-written lexer and parser accepting the
// getdate grammar, and the date conversion behind it.
#include "util/vdxdate.h"

#include <cctype>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "util/utf8.h"

// Turns a date phrase into seconds since 1970, or -1 when it cannot be read or stored. The public
// calls go through getdate_at, which resets the shared state st from a base moment, points
// gd_input at the text and runs Vdx_gd_parse; the Parser then only records fields, offsets and
// counts in st. getdate_at afterwards rejects contradictory counts, converts the fields to a
// moment and adds seconds, then months, then the weekday, an order the results depend on. As st
// and gd_input are process-wide and unlocked, two parses must not overlap.
VDX_BEGIN_DECLS
int Vdx_gd_lval = 0;
// Grows by one for each text the grammar refuses; dates refused later, by the conversion or the
// range checks, are not counted.
int Vdx_gd_nerrs = 0;
VDX_END_DECLS

namespace {

using i64 = long long;

// The kind fixes the unit of the token's value: T_MUNIT counts minutes, T_MONUNIT months, T_SUNIT
// seconds, and both zone kinds minutes west of GMT in standard time.
enum Tok {
    T_END,
    T_ID,
    T_MONTH,
    T_DAY,
    T_MERIDIAN,
    T_NUMBER,
    T_ORDINAL,
    T_MUNIT,
    T_MONUNIT,
    T_SUNIT,
    T_ZONE,
    T_DAYZONE,
    T_LOCALZONE,
    T_GMT,
    T_GMTMINUS,
    T_GMTPLUS,
    T_AGO,
    T_EVERY,
    T_CHAR, // any other single character (':', '/', ',' and the rest)
    T_BAD,  // a number that does not fit in 32 bits
};

struct Token {
    Tok t;
    int v; // token value; the character for T_CHAR
};

constexpr int MER_AM = 1, MER_PM = 2, MER_24 = 24;
// How convert treats daylight time: DST_ON takes an hour off, DST_OFF takes none, DST_MAYBE asks
// the local zone's rules for the moment in question.
constexpr int DST_ON = 1, DST_OFF = 2, DST_MAYBE = 3;

// Names must be in lower case, because lookup_word lowers the input before it compares.
struct Word {
    const char *name;
    Tok t;
    int v;
};

// Three-letter forms are derived in lookup_word, so only longer short forms such as "tues" or
// "thurs" need entries. Weekdays count from Sunday = 0 to match tm_wday.
const Word month_day_table[] = {
    {"january", T_MONTH, 1},   {"february", T_MONTH, 2}, {"march", T_MONTH, 3},
    {"april", T_MONTH, 4},     {"may", T_MONTH, 5},      {"june", T_MONTH, 6},
    {"july", T_MONTH, 7},      {"august", T_MONTH, 8},   {"september", T_MONTH, 9},
    {"sept", T_MONTH, 9},      {"october", T_MONTH, 10}, {"november", T_MONTH, 11},
    {"december", T_MONTH, 12}, {"sunday", T_DAY, 0},     {"monday", T_DAY, 1},
    {"tuesday", T_DAY, 2},     {"tues", T_DAY, 2},       {"wednesday", T_DAY, 3},
    {"wednes", T_DAY, 3},      {"thursday", T_DAY, 4},   {"thur", T_DAY, 4},
    {"thurs", T_DAY, 4},       {"friday", T_DAY, 5},     {"saturday", T_DAY, 6},
};

const Word meridian_table[] = {
    {"am", T_MERIDIAN, MER_AM},
    {"a.m", T_MERIDIAN, MER_AM},
    {"pm", T_MERIDIAN, MER_PM},
    {"p.m", T_MERIDIAN, MER_PM},
};

// Daylight zones carry the offset of their standard zone, not their own: "edt" is 300 like "est",
// and convert takes the hour off. Noon EDT is thus 12:00 + 5:00 - 1:00 = 16:00 GMT. The "gmt"
// entry serves the dotted spelling "g.m.t", since plain "gmt" is handled before this table is
// searched.
const Word zone_table[] = {
    {"nst", T_ZONE, 210},       {"ast", T_ZONE, 240},       {"est", T_ZONE, 300},
    {"cst", T_ZONE, 360},       {"mst", T_ZONE, 420},       {"pst", T_ZONE, 480},
    {"yst", T_ZONE, 540},       {"hst", T_ZONE, 600},       {"gmt", T_ZONE, 0},
    {"eet", T_ZONE, -120},      {"met", T_ZONE, -60},       {"wet", T_ZONE, 0},
    {"jst", T_ZONE, -540},      {"aest", T_ZONE, -600},     {"acst", T_ZONE, -570},
    {"awst", T_ZONE, -480},     {"adt", T_DAYZONE, 240},    {"edt", T_DAYZONE, 300},
    {"cdt", T_DAYZONE, 360},    {"mdt", T_DAYZONE, 420},    {"pdt", T_DAYZONE, 480},
    {"ydt", T_DAYZONE, 540},    {"hdt", T_DAYZONE, 600},    {"bst", T_DAYZONE, 0},
    {"eest", T_DAYZONE, -120},  {"mest", T_DAYZONE, -60},   {"west", T_DAYZONE, 0},
    {"aesst", T_DAYZONE, -600}, {"acsst", T_DAYZONE, -570},
};

// Plurals are found by dropping a final "s". "seconds" is listed in full because the singular
// "second" is the ordinal 2 in other_table.
const Word unit_table[] = {
    {"year", T_MONUNIT, 12},       {"quarter", T_MONUNIT, 3}, {"month", T_MONUNIT, 1},
    {"fortnight", T_MUNIT, 20160}, {"week", T_MUNIT, 10080},  {"day", T_MUNIT, 1440},
    {"hour", T_MUNIT, 60},         {"minute", T_MUNIT, 1},    {"min", T_MUNIT, 1},
    {"seconds", T_SUNIT, 1},       {"sec", T_SUNIT, 1},
};

// Words that stand for a number or an offset, so the grammar needs no rules of their own for them:
// "last week" parses as -1 week, and "tomorrow" is a unit of 1440 minutes.
const Word other_table[] = {
    {"tomorrow", T_MUNIT, 1440}, {"yesterday", T_MUNIT, -1440}, {"today", T_MUNIT, 0},
    {"now", T_MUNIT, 0},         {"last", T_NUMBER, -1},        {"previous", T_NUMBER, -1},
    {"this", T_NUMBER, 0},       {"next", T_NUMBER, 1},         {"one", T_NUMBER, 1},
    {"two", T_NUMBER, 2},        {"three", T_NUMBER, 3},        {"four", T_NUMBER, 4},
    {"five", T_NUMBER, 5},       {"six", T_NUMBER, 6},          {"seven", T_NUMBER, 7},
    {"eight", T_NUMBER, 8},      {"nine", T_NUMBER, 9},         {"ten", T_NUMBER, 10},
    {"eleven", T_NUMBER, 11},    {"twelve", T_NUMBER, 12},      {"first", T_ORDINAL, 1},
    {"second", T_ORDINAL, 2},    {"third", T_ORDINAL, 3},       {"fourth", T_ORDINAL, 4},
    {"fifth", T_ORDINAL, 5},     {"sixth", T_ORDINAL, 6},       {"seventh", T_ORDINAL, 7},
    {"eigth", T_ORDINAL, 8},     {"ninth", T_ORDINAL, 9},       {"tenth", T_ORDINAL, 10},
    {"eleventh", T_ORDINAL, 11}, {"twelfth", T_ORDINAL, 12},    {"ago", T_AGO, 0},
    {"every", T_EVERY, 0},
};

template <std::size_t N> const Word *find(const Word (&table)[N], const std::string &w) {
    for (const Word &e : table)
        if (w == e.name)
            return &e;
    return nullptr;
}

// Military zones, minutes west: "a" to "i" 60 to 540, "k" to "m" 600 to 720,
// "n" to "y" -60 to -720, "z" 0 ("j" is not a zone).
bool military(char c, int &v) {
    if (c >= 'a' && c <= 'i')
        v = (c - 'a' + 1) * 60;
    else if (c >= 'k' && c <= 'm')
        v = (c - 'k' + 10) * 60;
    else if (c >= 'n' && c <= 'y')
        v = -(c - 'n' + 1) * 60;
    else if (c == 'z')
        v = 0;
    else
        return false;
    return true;
}

// Process-wide parser input and state, rebuilt by every parse.
const char *gd_input = "";

// The date fields start as the base day and the time as 00:00, so whatever the text leaves out
// comes from there. The n... counters record how often each kind of item appeared; the parser
// accepts repeats and getdate_at refuses them.
struct State {
    i64 base = 0;
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, meridian = MER_24;
    i64 zone = 0; // minutes west of GMT
    int dst = DST_MAYBE;
    i64 relsec = 0, relmonth = 0;
    int day_ordinal = 0, day_number = 0;
    int ntime = 0, nzone = 0, ndate = 0, nday = 0, nrel = 0, nevery = 0;
    // Set when a bare number was taken as a moment in seconds; absolute then becomes the result as
    // it stands.
    bool replaced = false;
    i64 absolute = 0;
} st;

std::string lower(std::string s) {
    // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The order of the searches decides what an ambiguous word means, so keep it when adding words. p
// stands just after the word and moves only when "gmt" takes the sign that follows it. A word
// found nowhere becomes T_ID, which no rule accepts, so the whole text fails.
Token lookup_word(std::string w, const char *&p) {
    w = lower(w);
    // Months and days: three letters (or four ending in ".") abbreviate.
    std::string abbrev;
    // "nov" and "nov." both leave "nov", which is compared with the first three letters of each
    // name; with any other length the word must equal a name in full.
    if (w.size() == 3)
        abbrev = w;
    else if (w.size() == 4 && w[3] == '.')
        abbrev = w.substr(0, 3);
    for (const Word &e : month_day_table) {
        if (!abbrev.empty() ? std::strncmp(e.name, abbrev.c_str(), 3) == 0 : w == e.name)
            return {e.t, e.v};
    }
    if (w == "gmt") {
        // The sign is consumed here so that the digits after it are read as an unsigned number;
        // the direction is kept in the token kind.
        if (*p == '+' || *p == '-') {
            Tok t = *p == '+' ? T_GMTPLUS : T_GMTMINUS;
            ++p;
            return {t, 0};
        }
        return {T_GMT, 0};
    }
    // The local zone's current name is tried before zone_table, so where that name is "EST" the
    // word "est" means local time and keeps the zone computed from the base moment.
    const char *tzn = ztgettzname();
    std::string tz = lower(tzn ? tzn : "");
    if (!tz.empty() && w == tz)
        return {T_LOCALZONE, 0};
    if (const Word *e = find(meridian_table, w))
        return {e->t, e->v};
    // The table holds "a.m" without its last dot, since the lexer takes dots as part of a word:
    // "a.m." loses one dot here and matches.
    if (w.size() > 1 && w.back() == '.')
        if (const Word *e = find(meridian_table, w.substr(0, w.size() - 1)))
            return {e->t, e->v};
    {
        // Zones, also with dots between the letters ("e.s.t").
        std::string nodots;
        for (char c : w)
            if (c != '.')
                nodots += c;
        if (const Word *e = find(zone_table, nodots))
            return {e->t, e->v};
    }
    if (const Word *e = find(unit_table, w))
        return {e->t, e->v};
    if (w.size() > 1 && w.back() == 's')
        if (const Word *e = find(unit_table, w.substr(0, w.size() - 1)))
            return {e->t, e->v};
    if (const Word *e = find(other_table, w))
        return {e->t, e->v};
    int v = 0;
    if (w.size() == 1 && military(w[0], v))
        return {T_ZONE, v};
    return {T_ID, 0};
}

// Returns the next token and moves p past it. At the end of the text p stays put, so further calls
// keep giving T_END.
Token lex(const char *&p) {
    for (;;) {
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        char c = *p;
        if (c == '\0')
            return {T_END, 0};
        // A sign belongs to a number only when a digit follows at once. "5-nov-1999" therefore
        // gives 5, "nov" and -1999, and convert drops the minus from the year.
        if (std::isdigit(static_cast<unsigned char>(c)) ||
            ((c == '+' || c == '-') && std::isdigit(static_cast<unsigned char>(p[1])))) {
            bool neg = c == '-';
            if (c == '+' || c == '-')
                ++p;
            i64 v = 0;
            bool over = false;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                v = v * 10 + (*p++ - '0');
                if (v > INT_MAX) {
                    over = true;
                    // Holding v at the limit keeps the 64-bit product from overflowing however
                    // many digits follow; the loop still runs so that the entire number is
                    // consumed.
                    v = INT_MAX;
                }
            }
            // A number beyond 32 bits is refused rather than wrapped.
            if (over)
                return {T_BAD, 0};
            return {T_NUMBER, static_cast<int>(neg ? -v : v)};
        }
        // A sign with no digit after it is only a separator and is skipped.
        if (c == '+' || c == '-') {
            ++p;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            std::string w;
            while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '.') {
                // Letters past the 19th are consumed but dropped; the longest table name is far
                // shorter, so no match is affected.
                if (w.size() < 19)
                    w += *p;
                ++p;
            }
            return lookup_word(w, p);
        }
        if (c == '(') {
            // Text in parentheses is a remark and may be nested. One that is never closed hides
            // the rest of the text, and the items before it still count.
            int depth = 0;
            do {
                if (*p == '(')
                    ++depth;
                else if (*p == ')')
                    --depth;
                else if (*p == '\0')
                    return {T_END, 0};
                ++p;
            } while (depth > 0);
            continue;
        }
        ++p;
        return {T_CHAR, static_cast<unsigned char>(c)};
    }
}

// Checked accumulation of the relative offsets.
bool add_to(i64 &acc, i64 v) {
    // On overflow acc already holds the wrapped sum, so a caller that gets false must give up the
    // whole parse.
    return !__builtin_add_overflow(acc, v, &acc);
}

// Recursive descent over a token list that is complete before parsing starts, which lets the rules
// look several tokens ahead. Rules write to st as they go and undo nothing, so after a failure st
// is half filled and must not be used.
class Parser {
  public:
    explicit Parser(const char *text) {
        const char *p = text;
        for (;;) {
            Token t = lex(p);
            Vdx_gd_lval = t.v;
            // The list ends in T_END; peek relies on that to answer any look past the end.
            toks_.push_back(t);
            if (t.t == T_END)
                break;
        }
    }

    bool run() {
        // Items may come in any order. Each one that succeeds takes at least one token, so the
        // loop ends.
        while (peek().t != T_END)
            if (!item())
                return false;
        return true;
    }

  private:
    std::vector<Token> toks_;
    std::size_t i_ = 0;

    const Token &peek(std::size_t k = 0) const {
        std::size_t at = i_ + k;
        return at < toks_.size() ? toks_[at] : toks_.back();
    }
    bool is(std::size_t k, Tok t) const { return peek(k).t == t; }
    bool is_char(std::size_t k, char c) const { return peek(k).t == T_CHAR && peek(k).v == c; }
    // Has no bounds check: call it only after peek or is has shown that the token is not T_END.
    int take() { return toks_[i_++].v; }

    bool item() {
        const Token &t = peek();
        switch (t.t) {
        case T_NUMBER:
            return number_item();
        case T_ORDINAL:
            return ordinal_item();
        case T_MONTH:
            return month_item();
        case T_DAY: {
            st.day_number = take();
            // A weekday alone counts as the first one coming, the same as "first friday".
            st.day_ordinal = 1;
            if (is_char(0, ','))
                take();
            ++st.nday;
            return true;
        }
        case T_ZONE:
            st.zone = take();
            st.dst = DST_OFF;
            ++st.nzone;
            return true;
        case T_DAYZONE:
            st.zone = take();
            st.dst = DST_ON;
            ++st.nzone;
            return true;
        case T_LOCALZONE: {
            take();
            std::time_t now = static_cast<std::time_t>(zt_time(nullptr));
            struct tm tmv;
            localtime_r(&now, &tmv);
            // st.zone is left alone because getdate_at has already set it to the local standard
            // offset.
            st.dst = tmv.tm_isdst > 0 ? DST_MAYBE : DST_OFF;
            ++st.nzone;
            return true;
        }
        case T_GMT:
            take();
            st.zone = 0;
            st.dst = DST_OFF;
            ++st.nzone;
            return true;
        case T_GMTMINUS:
        case T_GMTPLUS: {
            bool west = t.t == T_GMTMINUS;
            take();
            if (!is(0, T_NUMBER))
                return false;
            i64 minutes;
            // Both spellings give minutes: "gmt+5:30" is 5 * 60 + 30 = 330, and "gmt+530" splits
            // into 530 / 100 = 5 and 530 % 100 = 30, again 330. East is stored as a negative
            // number, here -330.
            if (is_char(1, ':') && is(2, T_NUMBER)) {
                i64 h = take();
                take();
                minutes = h * 60 + take();
            } else {
                i64 n = take();
                minutes = (n / 100) * 60 + n % 100;
            }
            st.zone = west ? minutes : -minutes;
            st.dst = DST_OFF;
            ++st.nzone;
            return true;
        }
        case T_MUNIT:
            if (!add_to(st.relsec, static_cast<i64>(take()) * 60))
                return false;
            return relative_done();
        case T_MONUNIT:
            if (!add_to(st.relmonth, take()))
                return false;
            return relative_done();
        case T_SUNIT:
            take();
            if (!add_to(st.relsec, 1))
                return false;
            return relative_done();
        case T_EVERY:
            return every_item();
        default:
            return false;
        }
    }

    // A relative item, optionally followed by "ago".
    bool relative_done() {
        // "ago" flips everything gathered so far, not just the last item, so "1 month 2 days ago"
        // goes back by both.
        ++st.nrel;
        if (is(0, T_AGO)) {
            take();
            st.relsec = -st.relsec;
            st.relmonth = -st.relmonth;
        }
        return true;
    }

    void set_time(int h, int m, int s, int mer) {
        st.hour = h;
        st.minute = m;
        st.second = s;
        st.meridian = mer;
        ++st.ntime;
    }

    bool number_item() {
        // NUMBER ':' ... time forms
        if (is_char(1, ':')) {
            if (!is(2, T_NUMBER))
                return false;
            int h = take();
            take();
            int m = take();
            int s = 0;
            if (is_char(0, ':')) {
                if (!is(1, T_NUMBER))
                    return false;
                take();
                s = take();
            }
            if (is(0, T_MERIDIAN)) {
                set_time(h, m, s, take());
            } else if (is(0, T_NUMBER)) {
                set_time(h, m, s, MER_24);
                // A number straight after a 24-hour time is the year, as in "Fri Nov 5 12:30:00
                // 1999".
                st.year = take();
                st.dst = DST_MAYBE;
            } else {
                set_time(h, m, s, MER_24);
            }
            return true;
        }
        if (is(1, T_MERIDIAN)) {
            int h = take();
            set_time(h, 0, 0, take());
            return true;
        }
        if (is_char(1, '/')) {
            if (!is(2, T_NUMBER))
                return false;
            // The month comes first: "11/5" is 5 November, in the base year unless a third number
            // follows.
            st.month = take();
            take();
            st.day = take();
            if (is_char(0, '/')) {
                if (!is(1, T_NUMBER))
                    return false;
                take();
                st.year = take();
            }
            ++st.ndate;
            return true;
        }
        if (is(1, T_MONTH))
            return day_month_year();
        if (is(1, T_DAY))
            return day_of_week();
        if (is(1, T_MUNIT) || is(1, T_MONUNIT) || is(1, T_SUNIT))
            return unit_times(take(), false);
        // A bare number.
        int n = take();
        // With a time and a date already read, the number is the year; this covers "Nov 5 12:30:00
        // EST 1999", where the zone separates year and time. Otherwise "1230" is split into 12:30,
        // and a large number such as 946684800 is the result in seconds itself. Negative numbers
        // end up as a negative hour or minute, which convert refuses.
        if (st.ntime && st.ndate && !st.nrel) {
            st.year = n;
        } else if (n <= 2358) {
            set_time(n / 100, n % 100, 0, MER_24);
        } else {
            st.replaced = true;
            st.absolute = n;
        }
        return true;
    }

    // "<n> <month> [year]": a date.
    bool day_month_year() {
        st.day = take();
        st.month = take();
        if (is(0, T_NUMBER))
            st.year = take();
        ++st.ndate;
        return true;
    }

    // "<n> <weekday>": the n-th such day.
    bool day_of_week() {
        st.day_ordinal = take();
        st.day_number = take();
        ++st.nday;
        return true;
    }

    // n units; an ordinal counts one less.
    bool unit_times(i64 n, bool ordinal) {
        // The first unit is the current one, so "third week" adds 2 * 10080 * 60 = 1209600
        // seconds.
        if (ordinal)
            n -= 1;
        // The reference stays valid across take(), which only moves the index; the token list is
        // never changed after construction.
        const Token &u = peek();
        take();
        bool ok;
        if (u.t == T_MUNIT)
            ok = add_to(st.relsec, n * u.v * 60);
        else if (u.t == T_MONUNIT)
            ok = add_to(st.relmonth, n * u.v);
        else
            ok = add_to(st.relsec, n);
        return ok && relative_done();
    }

    bool ordinal_item() {
        if (is(1, T_DAY))
            return day_of_week();
        if (is(1, T_MONTH))
            return day_month_year();
        if (is(1, T_MUNIT) || is(1, T_MONUNIT) || is(1, T_SUNIT))
            return unit_times(take(), true);
        return false;
    }

    bool month_item() {
        if (!(is(1, T_NUMBER) || is(1, T_ORDINAL)))
            return false;
        st.month = take();
        st.day = take();
        // Only a comma makes the next number a year. Without it the number is left for
        // number_item, so "Nov 5 1230" means 12:30 that day.
        if (is_char(0, ',')) {
            if (!is(1, T_NUMBER))
                return false;
            take();
            st.year = take();
        }
        ++st.ndate;
        return true;
    }

    // Finds a period boundary relative to the base moment. Periods of months start on the 1st and
    // are counted from January; shorter ones are measured within the day.
    bool every_item() {
        take();
        i64 times = 1;
        if (is(0, T_NUMBER) && (is(1, T_MONUNIT) || is(1, T_MUNIT)))
            times = take();
        if (is(0, T_MONUNIT)) {
            i64 k = times * take();
            // A period of no months has no next occurrence.
            if (k <= 0 || !add_to(st.relmonth, k))
                return false;
            // For "every 3 months" with a base in May this gives 3 - (4 % 3) = 2, so the result is
            // 1 July, the start of the next quarter. It reads st.month, which an earlier date item
            // may have replaced.
            if (k != 1)
                st.relmonth = st.relmonth - ((st.month - 1) % k);
            st.day = 1;
            ++st.nevery;
            return true;
        }
        if (is(0, T_MUNIT)) {
            i64 k = times * take() * 60;
            // Besides refusing empty or backward periods, this keeps the remainder below from
            // dividing by zero, as "every today" would.
            if (k <= 0)
                return false;
            auto mod = [](i64 a, i64 m) { return ((a % m) + m) % m; };
            // Gives the offset from 00:00 to the start of the running period: with the base 50000
            // seconds into a GMT day and k = 21600, 50000 - 6800 = 43200. No counter is raised, so
            // without other items getdate_at adds this to 00:00 of the day.
            return add_to(st.relsec, mod(st.base, 86400) - mod(st.base, k));
        }
        return false;
    }
};

bool leap(i64 y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int month_days(i64 y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1 to 12, as it indexes the table directly.
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

// Days from 1 January 1970 to the first of the year.
i64 year_days(i64 y) {
    i64 days = 0;
    for (i64 k = 1970; k < y; ++k)
        days += leap(k) ? 366 : 365;
    return days;
}

// Turns wall-clock fields and a zone into seconds since 1970, or nothing when a field is out of
// range. The zone must be the standard offset, because daylight time is taken off separately at
// the end.
std::optional<i64> convert(i64 month, i64 day, i64 year, i64 hour, i64 minute, i64 second,
                           int meridian, i64 zone, int dst) {
    if (minute < 0 || minute > 59 || second < 0 || second > 59)
        return std::nullopt;
    i64 tod;
    switch (meridian) {
    case MER_24:
        if (hour < 0 || hour > 23)
            return std::nullopt;
        tod = (hour * 60 + minute) * 60 + second;
        break;
    case MER_AM:
    case MER_PM:
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // hour % 12 turns 12 into 0, so 12 am is 00:00 and 12 pm is 12:00.
        tod = ((hour % 12 + (meridian == MER_PM ? 12 : 0)) * 60 + minute) * 60 + second;
        break;
    default:
        return std::nullopt;
    }
    // The sign goes first, then short years are widened: 5 becomes 2005, 99 becomes 1999 and 100
    // becomes 2000.
    if (year < 0)
        year = -year;
    if (year < 70)
        year += 2000;
    else if (year < 200)
        year += 1900;
    // The date as written must exist; the moment in GMT must fall within
    // 1970 to 2069.
    if (year < 1970 || year > 2069 || month < 1 || month > 12 || day < 1 ||
        day > month_days(year, static_cast<int>(month)))
        return std::nullopt;
    i64 days = year_days(year);
    for (int m = 1; m < month; ++m)
        days += month_days(year, m);
    days += day - 1;
    // West is positive, so the zone is added: 12:30 with zone 300 is 45000 + 18000 = 63000
    // seconds, 17:30 GMT.
    i64 t = days * 86400 + tod + zone * 60;
    if (t < 0 || t >= year_days(2070) * 86400)
        return std::nullopt;
    if (dst == DST_ON) {
        t -= 3600;
    } else if (dst == DST_MAYBE) {
        std::time_t tt = static_cast<std::time_t>(t);
        struct tm tmv;
        if (localtime_r(&tt, &tmv) != nullptr && tmv.tm_isdst > 0)
            t -= 3600;
    }
    return t;
}

bool local(i64 t, struct tm &out) {
    std::time_t tt = static_cast<std::time_t>(t);
    return localtime_r(&tt, &out) != nullptr;
}

// The difference of two instants corrected so that the local time of day is
// kept across a daylight-time change.
std::optional<i64> dst_correct(i64 start, i64 future) {
    struct tm a, b;
    if (!local(start, a) || !local(future, b))
        return std::nullopt;
    // Returns an offset to add to start, not a moment. Noon plus seven days across a spring change
    // reads 13:00, and 13 - 14 takes the extra hour off. Adding 1 before the remainder makes 23
    // and 0 neighbours: 00:00 that slips to 23:00 gives 1 - 0, one hour back.
    return (future - start) + static_cast<i64>((a.tm_hour + 1) % 24 - (b.tm_hour + 1) % 24) * 3600;
}

std::optional<i64> month_offset(i64 t, i64 months) {
    if (months == 0)
        return 0;
    if (months > 12 * 200 || months < -12 * 200)
        return std::nullopt;
    struct tm tmv;
    if (!local(t, tmv))
        return std::nullopt;
    // Months are counted from year 0 so that carries need no special case: November 1999 plus 3 is
    // 23998 + 3 = 24001, which is year 2000 and remainder 1, February.
    i64 idx = static_cast<i64>(tmv.tm_year + 1900) * 12 + tmv.tm_mon + months;
    i64 year = idx / 12;
    if (year < 1970)
        return std::nullopt;
    int month = static_cast<int>(idx % 12) + 1;
    // The day is cut to the length of the target month, so 31 January plus one month is the last
    // day of February, not a date in March.
    i64 day = std::min<i64>(tmv.tm_mday, month_days(year, month));
    auto r =
        convert(month, day, year, tmv.tm_hour, tmv.tm_min, tmv.tm_sec, MER_24, st.zone, DST_MAYBE);
    if (!r)
        return std::nullopt;
    return dst_correct(t, *r);
}

std::optional<i64> weekday_offset(i64 ordinal, int weekday, i64 t) {
    struct tm tmv;
    if (!local(t, tmv))
        return std::nullopt;
    i64 days = ((weekday - tmv.tm_wday) % 7 + 7) % 7;
    // Asked on a Friday, "friday" means the one a week later, while "this friday" (0) stays on the
    // day. After "every month" the count starts on the 1st, which must itself qualify as the first
    // such weekday.
    if (days == 0 && ordinal == 1 && st.nevery == 0)
        ordinal = 2;
    // On a Wednesday, Friday is 2 days ahead: "last friday" gives 2 - 7 = -5 days and "3 friday"
    // gives 2 + 14 = 16.
    i64 future = t + days * 86400 + 7 * 86400 * (ordinal <= 0 ? ordinal : ordinal - 1);
    return dst_correct(t, future);
}

// Results outside this range cannot be stored (32-bit unsigned seconds).
bool storable(i64 t) {
    return t >= 0 && t <= 0xFFFFFFFFLL;
}

// All public parsing calls end here; -1 stands for every failure, including a null text. had_time,
// when given, tells whether the text named a time of day.
i64 getdate_at(const char *text, i64 base, bool *had_time) {
    if (had_time)
        *had_time = false;
    if (text == nullptr)
        return -1;
    // Matched on the exact text before any lexing, so other capitals or added words do not count
    // as "forever".
    if (std::strcmp(text, "forever") == 0)
        return 0x7FFFFFFF;
    struct tm tmv;
    if (!local(base, tmv))
        return -1;
    st = State{};
    st.base = base;
    st.year = tmv.tm_year + 1900;
    st.month = tmv.tm_mon + 1;
    st.day = tmv.tm_mday;
    // Cancels the daylight hour that seceastgmt includes, leaving the standard offset convert
    // needs: in New York in summer, 14400 / 60 + 60 = 300.
    st.zone = -seceastgmt(&tmv) / 60 + (tmv.tm_isdst > 0 ? 60 : 0);
    gd_input = text;
    if (Vdx_gd_parse() != 0)
        return -1;
    if (had_time)
        *had_time = st.ntime > 0;
    if (st.ntime > 1 || st.nzone > 1 || st.ndate > 1 || st.nday > 1)
        return -1;
    // A zone needs a time to apply to, and cannot be combined with relative items.
    if (st.nzone && (!st.ntime || st.nrel))
        return -1;
    if (st.replaced)
        return st.absolute;
    i64 t;
    if (st.ntime || st.ndate || st.nday || st.nevery) {
        auto r = convert(st.month, st.day, st.year, st.hour, st.minute, st.second, st.meridian,
                         st.zone, st.dst);
        if (!r)
            return -1;
        t = *r;
    } else if (st.nrel) {
        // Relative items alone count from the exact base moment, so "now" is the base itself. A
        // text with no items at all takes the branch below and gives 00:00 of the base day.
        t = base;
    } else {
        auto r = convert(st.month, st.day, st.year, 0, 0, 0, MER_24, st.zone, DST_MAYBE);
        if (!r)
            return -1;
        t = *r;
    }
    // These are plain elapsed seconds with no daylight correction, unlike the month and weekday
    // offsets below, which keep the local time of day.
    if (!add_to(t, st.relsec) || !storable(t))
        return -1;
    if (st.relmonth != 0) {
        auto off = month_offset(t, st.relmonth);
        if (!off || !add_to(t, *off))
            return -1;
        if (st.relmonth < 0 && t > base)
            return -1;
    }
    // Next to a date the weekday is only decoration: in "Fri Nov 5" the date decides and the day
    // is not checked.
    if (st.nday && !st.ndate) {
        auto off = weekday_offset(st.day_ordinal, st.day_number, t);
        if (!off || !add_to(t, *off))
            return -1;
    }
    return storable(t) ? t : -1;
}

} // namespace

VDX_BEGIN_DECLS

int Vdx_gd_parse(void) {
    // Adds to st without clearing it, so st and gd_input must both be set up before the call, as
    // getdate_at does.
    Parser parser(gd_input ? gd_input : "");
    if (!parser.run()) {
        ++Vdx_gd_nerrs; // "parse error": reported to nobody
        return 1;
    }
    return 0;
}

zt_time64_t vdx_getdate(const char *text) {
    return getdate_at(text, zt_time(nullptr), nullptr);
}

zt_time64_t vdx_getrecurringdate(const char *text, zt_time64_t base) {
    return getdate_at(text, base, nullptr);
}

// Moves a past day given without a time to its last second, so that the whole day is included;
// other results come back unchanged.
zt_time64_t vdx_getendofday(const char *text) {
    i64 now = zt_time(nullptr);
    bool had_time = false;
    i64 r = getdate_at(text, now, &had_time);
    // 00:00 today lies at most 86399 seconds back on a 24-hour day, so today and the future are
    // left alone here.
    if (r == -1 || r >= now - 86399 || had_time)
        return r;
    struct tm tmv;
    if (!local(now, tmv))
        return r;
    tmv.tm_hour = 23;
    tmv.tm_min = 59;
    tmv.tm_sec = 59;
    // Lets mktime decide whether daylight time holds at 23:59:59, which can differ from now.
    tmv.tm_isdst = -1;
    i64 end_of_today = static_cast<i64>(mktime(&tmv));
    // A whole number of days back, as from "3 days ago", has the present time of day, so the same
    // distance to midnight applies.
    if ((now - r) % 86400 == 0)
        return r + (end_of_today - now);
    i64 rest = (end_of_today - r) % 86400;
    // A date without a time is 00:00, which leaves a remainder of 86399 when no clock change lies
    // between; an added hour wraps it round to 3599.
    if (rest <= 3600 || rest >= 86400 - 3600)
        return r + 86399;
    return r;
}

char *vdx_putdate(char *buffer, zt_time64_t time) {
    // The buffer needs up to 21 bytes: 19 digits, a sign and the NUL.
    if (buffer != nullptr)
        std::sprintf(buffer, "%lld", static_cast<long long>(time));
    return buffer;
}

char *ztgettzname(void) {
    // localtime_r need not load the zone settings, so tzset comes first. The result points into
    // the C library's tzname and must not be freed.
    tzset();
    std::time_t now = static_cast<std::time_t>(zt_time(nullptr));
    struct tm tmv;
    localtime_r(&now, &tmv);
    return tzname[tmv.tm_isdst > 0 ? 1 : 0];
}

long seceastgmt(const struct tm *fields) {
    tzset();
    // timezone counts seconds west in standard time, hence the minus; daylight time is taken as
    // one hour. Null fields give the standard offset.
    long east = -timezone;
    if (fields != nullptr && fields->tm_isdst > 0)
        east += 3600;
    return east;
}

struct timeval timeval_diff(const struct timeval *first, const struct timeval *second) {
    struct timeval r = {0, 0};
    if (first == nullptr || second == nullptr)
        return r;
    r.tv_sec = second->tv_sec - first->tv_sec;
    r.tv_usec = second->tv_usec - first->tv_usec;
    // Borrowing a second keeps tv_usec within 0 to 999999: from 1.9 to 3.2 the raw difference is 2
    // s and -700000 us, which becomes 1 s and 300000 us.
    if (r.tv_usec < 0) {
        r.tv_usec += 1000000;
        r.tv_sec -= 1;
    }
    return r;
}

VDX_END_DECLS
