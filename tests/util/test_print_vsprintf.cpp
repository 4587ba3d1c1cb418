// The positional formatter against the C library's snprintf on generated
// formats with ASCII arguments, sequential and positional.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "util/print.h"

namespace {

// Arguments of every generated format: slot n is argument n.
enum Slot { S_INT1 = 1, S_LONG, S_LLONG, S_DBL1, S_STR1, S_INT2, S_DBL2, S_STR2, S_COUNT };
// S_COUNT is one past the last slot, which leaves 8. Slots start at 1 so that a slot number can be
// written directly as the "n$" position.
constexpr int nslots = S_COUNT - 1;

// The fields are grouped by type, not in slot order; check() puts them in slot order when it
// passes them.
struct Args {
    int i1, i2;
    long l;
    long long ll;
    double d1, d2;
    std::string s1, s2;
};

enum Class { C_INT, C_LONG, C_LLONG, C_DBL, C_STR };

// A conversion has to read its slot with the type that was passed, because a va_list carries no
// types. Both string slots fall to the default.
Class class_of(int slot) {
    switch (slot) {
    case S_INT1:
    case S_INT2:
        return C_INT;
    case S_LONG:
        return C_LONG;
    case S_LLONG:
        return C_LLONG;
    case S_DBL1:
    case S_DBL2:
        return C_DBL;
    default:
        return C_STR;
    }
}

class Gen {
  public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    // Gives 0 to n - 1; n must be above zero.
    int pick(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    Args args() {
        Args a;
        // The two ints also serve as "*" widths and precisions, so they stay within -20 to 20.
        // That keeps the output short and covers negative values: a negative width aligns left, a
        // negative precision counts as none.
        a.i1 = pick(41) - 20;
        a.i2 = pick(41) - 20;
        // The factor lifts the 32-bit random number to as much as 48 bits, so a formatter that
        // read just an int would show.
        a.l = static_cast<long>(rng_()) * (pick(2) ? 1 : -1) * 65537L;
        // A shift of at most 29 keeps the 32-bit number within 61 bits, clear of the sign bit.
        a.ll = static_cast<long long>(rng_()) << pick(30);
        a.d1 = (static_cast<double>(rng_()) - 2e9) / (1 + pick(1000));
        // 0.5 is an exact tie when rounded to no decimals; the other branch gives values below
        // 0.01 for the exponent forms.
        a.d2 = pick(2) ? 0.5 : 1e-7 * pick(100000);
        a.s1 = word();
        a.s2 = word();
        return a;
    }

    // Up to ten letters, possibly none. In ASCII one byte is one column, so widths counted in
    // columns agree with snprintf, which counts bytes.
    std::string word() {
        std::string w;
        int n = pick(11);
        for (int k = 0; k < n; ++k)
            w += static_cast<char>('a' + pick(26));
        return w;
    }

    std::string literal() {
        static const char *parts[] = {"", " ", "x", "%%", "ab ", "[", "]-"};
        return parts[pick(7)];
    }

    std::string flags(Class c) {
        std::string f;
        const char *all = c == C_STR ? "-" : "-+ #0";
        for (const char *p = all; *p; ++p)
            if (pick(4) == 0)
                f += *p;
        return f;
    }

    // One conversion of the slot; `positional` writes "n$" forms.
    std::string conv(int slot, bool positional) {
        Class c = class_of(slot);
        std::string s = "%";
        if (positional)
            s += std::to_string(slot) + "$";
        std::string fl = flags(c);
        int w = pick(4);
        std::string width;
        // Values 0 and 3 leave the width out. A "*" is generated just for positional formats,
        // where it can name an int slot; in a sequential format it would take an extra argument
        // and shift the ones after it.
        if (w == 1) {
            width = std::to_string(pick(15));
        } else if (w == 2 && positional) {
            width = "*" + std::to_string(pick(2) ? S_INT1 : S_INT2) + "$";
            // glibc pads a negative "*" width with zeros on the right when "0"
            // is also given, where C says "0" is ignored beside "-".
            fl.erase(std::remove(fl.begin(), fl.end(), '0'), fl.end());
        }
        s += fl + width;
        int p = pick(4);
        if (p == 1)
            s += "." + std::to_string(pick(12));
        else if (p == 2 && positional)
            s += ".*" + std::to_string(pick(2) ? S_INT1 : S_INT2) + "$";
        switch (c) {
        case C_INT: {
            // Short and char arguments are promoted to int when passed, so "hd", "hhu" and "c" all
            // read the int slot.
            static const char *k[] = {"d", "i", "u", "x", "X", "o", "hd", "hhu", "c"};
            s += k[pick(9)];
            break;
        }
        case C_LONG: {
            static const char *k[] = {"ld", "li", "lu", "lx", "lo", "zd", "jd", "td"};
            s += k[pick(8)];
            break;
        }
        case C_LLONG: {
            static const char *k[] = {"lld", "llu", "llx", "llX"};
            s += k[pick(4)];
            break;
        }
        case C_DBL: {
            static const char *k[] = {"f", "e", "E", "g", "G", "a"};
            s += k[pick(6)];
            break;
        }
        case C_STR:
            s += "s";
            break;
        }
        return s;
    }

    std::string positional_format() {
        // Every slot at least once, in random order, some twice.
        std::string f = literal();
        // Leaving a slot out would leave its type unknown, and the arguments behind it could not
        // be found.
        int order[nslots];
        for (int k = 0; k < nslots; ++k)
            order[k] = k + 1;
        // Shuffles from the end, swapping each place with itself or an earlier one.
        for (int k = nslots - 1; k > 0; --k)
            std::swap(order[k], order[pick(k + 1)]);
        for (int k = 0; k < nslots; ++k) {
            f += conv(order[k], true) + literal();
            // A repeated slot may get another conversion, but conv() picks it from the same class,
            // so both uses agree on the type.
            if (pick(5) == 0)
                f += conv(1 + pick(nslots), true) + literal();
        }
        return f;
    }

    // Conversions without positions take arguments as they come, so the slots must run in
    // ascending order.
    std::string sequential_format() {
        std::string f = literal();
        for (int slot = 1; slot <= nslots; ++slot)
            f += conv(slot, false) + literal();
        return f;
    }

  private:
    std::mt19937 rng_;
};

// Gives the same format and arguments, in slot order, to both formatters. Ours is told no buffer
// size, so the generated output has to stay well below 4096 bytes.
void check(const std::string &f, const Args &a) {
    char ours[4096];
    char ref[4096];
    int n = i18n_sprintf(ours, f.c_str(), a.i1, a.l, a.ll, a.d1, a.s1.c_str(), a.i2, a.d2,
                         a.s2.c_str());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    int m = std::snprintf(ref, sizeof ref, f.c_str(), a.i1, a.l, a.ll, a.d1, a.s1.c_str(), a.i2,
                          a.d2, a.s2.c_str());
#pragma GCC diagnostic pop
    ASSERT_EQ(n, m) << "format \"" << f << "\"";
    // The bytes are compared by length because "%c" with an int of 0 writes a NUL in mid-text,
    // where a string compare would stop.
    ASSERT_EQ(std::memcmp(ours, ref, static_cast<std::size_t>(m)), 0)
        << "format \"" << f << "\"\n ours \"" << std::string(ours, n) << "\"\n libc \""
        << std::string(ref, m) << "\"";
}

TEST(PrintVsprintf, SequentialFormatsMatchSnprintf) {
    Gen g(12345);
    // A fatal failure inside check() leaves just that function; the wrapper makes it end the loop
    // too.
    for (int k = 0; k < 3000; ++k)
        ASSERT_NO_FATAL_FAILURE(check(g.sequential_format(), g.args())); // the first fault only
}

TEST(PrintVsprintf, PositionalFormatsMatchSnprintf) {
    Gen g(54321);
    for (int k = 0; k < 3000; ++k)
        ASSERT_NO_FATAL_FAILURE(check(g.positional_format(), g.args())); // the first fault only
}

TEST(PrintVsprintf, AllocatingForm) {
    char *out = nullptr;
    std::string big(20000, 'q');
    EXPECT_EQ(i18n_sprintf(nullptr, "%s", "xy"), 2); // only the length
    // The form that allocates takes a va_list, so this lambda turns plain arguments into one.
    auto alloc = [&](const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        int r = i18n_vsprintf(nullptr, &out, fmt, ap);
        va_end(ap);
        return r;
    };
    // 20000 letters, the bar and five columns for the number make 20006.
    EXPECT_EQ(alloc("%s|%5d", big.c_str(), 42), 20006);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out), big + "|   42");
    std::free(out);
}

TEST(PrintVsprintf, MalformedConversionsAreCopied) {
    char out[128];
    // An impossible position or an unknown conversion fetches nothing.
    EXPECT_EQ(i18n_sprintf(out, "a %0$d b %y c %s", "s"), 15);
    EXPECT_STREQ(out, "a %0$d b %y c s");
    // A lone percent sign at the end is kept as text.
    EXPECT_EQ(i18n_sprintf(out, "100%"), 4);
    EXPECT_STREQ(out, "100%");
    EXPECT_EQ(i18n_sprintf(out, "%s", static_cast<char *>(nullptr)), 6);
    EXPECT_STREQ(out, "(null)");
}

} // namespace
