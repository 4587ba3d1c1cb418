// format_msg: wrapping of messages for an 80-column display; the format
// comparison that guards translated texts.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sbt/sbterr.h"
#include "sbt/sbtformat.h"

namespace {

std::string wrap(const std::string &in, size_t cap = SBT_MSG_SIZE) {
    std::vector<char> buf(std::max(cap, in.size() + 1), '\0');
    memcpy(buf.data(), in.c_str(), in.size() + 1);
    format_msg_n(buf.data(), cap);
    return buf.data();
}

TEST(FormatMsg, Examples) {
    struct Row {
        std::string in, out;
    };
    const std::string a79(79, 'a'), a80(80, 'a');
    const Row rows[] = {
        {"", ""},
        {"short text", "short text"},
        {a80, a80},
        {std::string(81, 'x'), std::string(79, 'x') + "\nxx"},
        // A blank in the 80th column starts the next line.
        {a79 + " tail", a79 + "\n tail"},
        // A blank before it is replaced by the line break.
        {std::string(70, 'a') + " " + std::string(20, 'b'),
         std::string(70, 'a') + "\n" + std::string(20, 'b')},
        {std::string(70, 'a') + "\t" + std::string(20, 'b'),
         std::string(70, 'a') + "\n" + std::string(20, 'b')},
        // A blank as the line's first character does not count.
        {" " + std::string(90, 'c'), " " + std::string(78, 'c') + "\n" + std::string(12, 'c')},
        // Later lines break within 79 characters of their start.
        {std::string(79, 'a') + std::string(79, 'b') + std::string(5, 'c'),
         std::string(79, 'a') + "\n" + std::string(79, 'b') + "\nccccc"},
    };
    for (const auto &r : rows)
        EXPECT_EQ(wrap(r.in), r.out) << "[" << r.in << "]";
    EXPECT_EQ(format_msg(nullptr), nullptr);
}

// Whether out is in with some newlines inserted and some blanks turned into
// newlines, and nothing else changed; with prefix, whether out comes that
// way from some prefix of in.
bool only_blanks_replaced(const std::string &in, const std::string &out, bool prefix = false) {
    size_t n = in.size(), m = out.size();
    // out grows only by inserted newlines, at most one per line: j - i stays
    // within a narrow band, which keeps the table small.
    constexpr size_t band = 64;
    // reach[i * band + d]: in[0..i) can produce out[0..i + d).
    std::vector<char> reach((n + 1) * band, 0);
    reach[0] = 1;
    for (size_t i = 0; i <= n; i++)
        for (size_t d = 0; d < band; d++) {
            size_t j = i + d;
            if (!reach[i * band + d] || j > m)
                continue;
            if (i < n && j < m && in[i] == out[j])
                reach[(i + 1) * band + d] = 1;
            if (j < m && out[j] == '\n') {
                if (d + 1 < band)
                    reach[i * band + d + 1] = 1; // inserted
                if (i < n && (in[i] == ' ' || in[i] == '\t'))
                    reach[(i + 1) * band + d] = 1; // replaced
            }
        }
    for (size_t i = prefix ? 0 : n; i <= n; i++)
        if (m >= i && m - i < band && reach[i * band + (m - i)])
            return true;
    return false;
}

TEST(FormatMsg, PropertiesOverRandomTexts) {
    std::mt19937 rng(20240601);
    const char alphabet[] = "abcdefghij    \t.,:/-0123456789XYZ";
    for (int round = 0; round < 3000; round++) {
        size_t len = rng() % 1400;
        std::string in(len, 'a');
        int blank_rate = static_cast<int>(rng() % 4); // some texts have no blanks at all
        for (auto &c : in) {
            c = alphabet[rng() % (sizeof alphabet - 1)];
            if (blank_rate == 0 && (c == ' ' || c == '\t'))
                c = 'q';
        }
        size_t cap = round % 5 == 0 ? 200 + rng() % 900 : SBT_MSG_SIZE;
        std::string out = wrap(in, cap);
        std::string kept = in.substr(0, std::min({in.size(), cap - 1, size_t(SBT_MSG_SIZE - 1)}));
        ASSERT_LE(out.size(), cap - 1) << "output bounded by the buffer";
        ASSERT_LE(out.size(), size_t(SBT_MSG_SIZE - 1));
        if (kept.size() <= 80) {
            EXPECT_EQ(out, kept);
            continue;
        }
        size_t col = 0;
        for (char c : out) {
            col = c == '\n' ? 0 : col + 1;
            ASSERT_LE(col, 80u) << "line over 80 columns in round " << round;
        }
        if (out.size() < cap - 1 && out.size() < size_t(SBT_MSG_SIZE - 1)) {
            // Not cut: everything is there but the replaced blanks.
            EXPECT_TRUE(only_blanks_replaced(kept, out)) << "round " << round;
        } else {
            // Cut at the bound: what is there is still a faithful prefix.
            EXPECT_TRUE(only_blanks_replaced(kept, out, true)) << "round " << round;
        }
    }
}

TEST(FormatMsg, InPlaceOnTheMessageBuffer) {
    std::string in;
    for (int i = 0; i < 200; i++)
        in += "word" + std::to_string(i) + " ";
    snprintf(errbuf_native, sizeof errbuf_native, "%s", in.c_str());
    EXPECT_EQ(format_msg(errbuf_native), errbuf_native);
    EXPECT_LT(strlen(errbuf_native), sizeof errbuf_native);
    for (const char *p = errbuf_native; *p;) {
        const char *nl = strchr(p, '\n');
        size_t l = nl ? static_cast<size_t>(nl - p) : strlen(p);
        EXPECT_LE(l, 80u);
        p += l + (nl ? 1 : 0);
    }
}

TEST(SameConversions, Table) {
    struct Row {
        const char *a, *b;
        bool same;
    };
    const Row rows[] = {
        {"%s: bad filename", "%s: bad filename", true},
        {"%s: Dateiname falsch", "%s: bad filename", true},
        {"%s: mode 0x%lux", "%s: mode 0x%lx", true},
        {"%d %s", "%s %d", false},
        {"%s", "%s %s", false},
        {"%s %n", "%s %d", false},
        {"%2$s %1$s", "%s %s", false},
        {"100%% %s", "%s", true},
        {"%-10.*s", "%*s", true},
        {"%ld", "%d", false},
        {"%p", "%s", false},
        {"%", "%s", false},
        {"no args", "none here", true},
    };
    for (const auto &r : rows)
        EXPECT_EQ(sbt_same_conversions(r.a, r.b), r.same) << r.a << " / " << r.b;
    EXPECT_FALSE(sbt_same_conversions(nullptr, "x"));
}

} // namespace
