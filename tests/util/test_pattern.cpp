// File-name patterns against glibc fnmatch, regular expressions against
// POSIX regcomp/regexec (basic syntax, C locale).
#include "util/pattern.h"

#include <clocale>
#include <cstring>
#include <fnmatch.h>
#include <gtest/gtest.h>
#include <random>
#include <regex.h>
#include <string>
#include <vector>

#include "util/errinfo.h"

namespace {

// Tests two matchers, fmatch for file names and regex_cmp with regex_exec for regular expressions.
// Tables pin the special cases, random inputs are compared with glibc's fnmatch and POSIX regexec,
// and long starred patterns check that the running time stays bounded. The random generators
// produce only syntax that both sides read alike. A compiled expression follows the order
// regex_cmp, regex_exec, regex_done, and several may exist at once. In the file-name table a
// wanted value of 1 is a match, 0 no match and -1 a malformed pattern.
struct FCase {
    const char *pattern;
    const char *name;
    int want;
};

TEST(Fmatch, Table) {
    // Wildcards and classes never match a slash, nor a period that starts a component; both must
    // be written out. So "[.]x" fails on ".x", while an escaped or quoted period matches. "[]" is
    // an empty class that matches nothing, and its negation "[!]" matches "a". A backslash at the
    // end stands for itself.
    const FCase cases[] = {
        {"*.c", "a.c", 1},
        {"*.c", "dir/a.c", 0},
        {"*", ".profile", 0},
        {".*", ".profile", 1},
        {"a[!b-d]e", "axe", 1},
        {"a[!b-d]e", "ace", 0},
        {"a\\*", "a*", 1},
        {"a\\*", "ab", 0},
        {"'a*'", "a*", 1},
        {"'a*'", "ab", 0},
        {"\"a?\"b", "a?b", 1},
        {"[ab", "a", -1},
        {"'ab", "ab", -1},
        {"\"ab", "ab", -1},
        {"*/*.c", "d/x.c", 1},
        {"*/*.c", "d/.x.c", 0},
        {"*/.*", "d/.x", 1},
        {"?", "/", 0},
        {"a?b", "a/b", 0},
        {"a[/]b", "a/b", 0},
        {"a[!x]b", "a/b", 0},
        {"a/b", "a/b", 1},
        {"a\\/b", "a/b", 1},
        {"*", "", 1},
        {"", "", 1},
        {"", "a", 0},
        {"a*", "a", 1},
        {"*a*", "xyz", 0},
        {"*asm", "nsrasm", 1},
        {"*asm", "asm.x", 0},
        {"[]", "a", 0},
        {"[!]", "a", 1},
        {"[\\]]", "]", 1},
        {"[a\\-z]", "-", 1},
        {"[a\\-z]", "b", 0},
        {"[a-]", "-", 1},
        {"[z-a]", "m", 0},
        {"x[.]", "x.", 1},
        {"[.]x", ".x", 0},
        {"\\.x", ".x", 1},
        {"'.'x", ".x", 1},
        {"a\\", "a\\", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fmatch(c.pattern, c.name), c.want) << c.pattern << " vs " << c.name;
    EXPECT_EQ(fmatch(nullptr, "a"), -1);
    EXPECT_EQ(fmatch("a", nullptr), -1);
}

// Patterns of the syntax both matchers share (no quotes, no unclosed or
// reversed classes, no "]" as first member, no trailing "\").
std::string random_fpattern(std::mt19937 &rng) {
    // "*" is listed twice and "**" once, which makes stars more frequent than the other atoms.
    static const char *const atoms[] = {"a",   "b",    ".",    "/",     "*",     "*",
                                        "?",   "[ab]", "[!a]", "[a-c]", "[.b]",  "[!.]",
                                        "\\a", "\\*",  "\\.",  "[/a]",  "[\\b]", "**"};
    std::string p;
    // Gives 0 to 6 atoms, so the empty pattern is tried as well.
    int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; i++)
        p += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
    return p;
}

std::string random_name(std::mt19937 &rng) {
    // A small alphabet, so that random names match often, with the slash and the period that the
    // special rules depend on. The index stays below 5 and so never picks the terminator.
    static const char alphabet[] = "abc./";
    std::string s;
    int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; i++)
        s += alphabet[rng() % 5];
    return s;
}

TEST(Fmatch, AgreesWithFnmatch) {
    // The fixed seed repeats the same sequence in each run, so a mismatch can be reproduced.
    std::mt19937 rng(12345);
    int matches = 0;
    for (int i = 0; i < 200000; i++) {
        std::string p = random_fpattern(rng);
        // glibc misses matches after a "*" followed by "?" under FNM_PERIOD
        // (fnmatch("*??*[.]", "ab.") is FNM_NOMATCH): leave those out.
        if (p.find("*?") != std::string::npos)
            continue;
        std::string n = random_name(rng);
        // FNM_PATHNAME makes the slash match only itself, and FNM_PERIOD does the same for a
        // leading period: the two rules that the table above expects of fmatch.
        int want = fnmatch(p.c_str(), n.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0 ? 1 : 0;
        int got = fmatch(p.c_str(), n.c_str());
        ASSERT_EQ(got, want) << "pattern '" << p << "' name '" << n << "'";
        matches += got;
    }
    EXPECT_GT(matches, 1000); // the generator must produce matches too
}

TEST(Fmatch, ManyStarsStayPolynomial) {
    // Exponential backtracking would never finish these.
    std::string pat;
    for (int i = 0; i < 60; i++)
        pat += "*a";
    pat += "*b";
    // The 60 "*a" parts can be spread over 5000 letters in a huge number of ways, and all of them
    // fail for want of a "b". Adding one at the end makes the same pattern match.
    std::string name(5000, 'a');
    EXPECT_EQ(fmatch(pat.c_str(), name.c_str()), 0);
    name += 'b';
    EXPECT_EQ(fmatch(pat.c_str(), name.c_str()), 1);
    std::string q = "*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*?*c";
    EXPECT_EQ(fmatch(q.c_str(), std::string(20000, 'x').c_str()), 0);
}

// ---------------------------------------------------------------------------

struct RCase {
    const char *pattern;
    const char *text;
    int where; // -1: no match
};

TEST(Regex, Table) {
    // The wanted value is the offset of the leftmost match, so "ab$" on "abab" gives 2 and "$" on
    // "abc" gives 3. A star after a group is literal here: "\(a\)*" finds "a*" but not "aa". A
    // reference to a group that is not yet closed compiles but never matches, as "\1a" and
    // "\(a\1\)" show.
    const RCase cases[] = {
        {"b*", "abc", 0},
        {"\\(ab\\)\\1", "xabab", 1},
        {"\\(ab\\)\\1", "xabaa", -1},
        {"a\\{", "xa{", 1},
        {"^ab", "ab", 0},
        {"^ab", "cab", -1},
        {"ab$", "abab", 2},
        {"a$b", "xa$b", 1},
        {"*a", "x*a", 1},
        {"\\(*a\\)", "*a", 0},
        {"\\(a\\)*", "a*", 0},
        {"\\(a\\)*", "aa", -1},
        {"[]a]", "x]", 1},
        {"[^]a]", "]ab", 2},
        {"[a-c]*d", "xxbcad", 2},
        {"[c-a]", "abc", -1},
        {"[a-]", "x-", 1},
        {"a.c", "abc", 0},
        {"a.c", "ac", -1},
        {"\\.", "a.b", 1},
        {"x*", "", 0},
        {"$", "abc", 3},
        {"a\\(b*\\)c\\1", "abbcbb", 0},
        {"a\\(b*\\)c\\1", "abbcb", -1},
        {"\\(a*\\)\\1*b", "aaaab", 0},
        {"\\(\\)\\1*x", "x", 0},
        {"\\1a", "a", -1},
        {"\\(a\\1\\)", "aa", -1},
        {"a**", "aaa", 0},
        {"^*a", "*a", 0},
        {"\\\\", "a\\", 1},
        {"a\\", "a\\", 0},
    };
    for (const auto &c : cases) {
        char *prog = regex_cmp(c.pattern);
        ASSERT_NE(prog, nullptr) << c.pattern;
        const char *m = regex_exec(prog, c.text);
        // regex_exec returns a pointer into the text, so the subtraction gives the offset. Null
        // means no match.
        int where = m ? static_cast<int>(m - c.text) : -1;
        EXPECT_EQ(where, c.where) << c.pattern << " on " << c.text;
        regex_done(prog);
    }
}

TEST(Regex, CompileErrors) {
    struct E {
        std::string pattern;
        const char *text;
    };
    // The fourth row nests ten groups, one more than the nine accepted below. In "[]" the bracket
    // is the first member of the class, so the closing one is missing.
    const E cases[] = {
        {"\\(a", "unmatched \\("},
        {"[ab", "missing ]"},
        {"[]", "missing ]"},
        {"\\(\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)\\)", "too many \\(\\) pairs"},
        {"a\\)", "unmatched \\)"},
        {std::string(300, 'a'), "Regular expression too long"},
        {"[\x01-\xff][\x01-\xff]", "Regular expression too long"},
    };
    for (const auto &c : cases) {
        errinfo *cur = vdx::util::err_current();
        // Clears the previous error first, so that the text checked below belongs to this compile.
        cur->code = 0;
        EXPECT_EQ(regex_cmp(c.pattern.c_str()), nullptr) << c.pattern;
        ASSERT_NE(vdx::util::err_current()->text, nullptr) << c.pattern;
        EXPECT_STREQ(vdx::util::err_current()->text, c.text) << c.pattern;
    }
    EXPECT_EQ(regex_cmp(nullptr), nullptr);
    EXPECT_EQ(regex_cmp(""), nullptr);
    // 9 groups are allowed, and 255 literals fit in 512 bytes.
    char *p = regex_cmp("\\(\\(\\(\\(\\(\\(\\(\\(\\(a\\)\\)\\)\\)\\)\\)\\)\\)\\)");
    EXPECT_NE(p, nullptr);
    regex_done(p);
    p = regex_cmp(std::string(254, 'a').c_str());
    EXPECT_NE(p, nullptr);
    regex_done(p);
    // Empty classes count one member: 170 fit, and the program they make
    // (33 bytes each) stays in bounds.
    std::string empties;
    for (int i = 0; i < 170; i++)
        empties += "[b-a]";
    p = regex_cmp(empties.c_str());
    ASSERT_NE(p, nullptr);
    // A reversed range has no members, so no character can satisfy even the first class.
    EXPECT_EQ(regex_exec(p, "bbb"), nullptr);
    regex_done(p);
    // The limit counts the compact form: the 170 classes were accepted although their program
    // takes 170 * 33 = 5610 bytes, and one more class is refused.
    EXPECT_EQ(regex_cmp((empties + "[b-a]").c_str()), nullptr);
    // Classes count as in the compact form: sixteen small ones fit.
    p = regex_cmp("[a][b][c][d][e][f][g][h][i][j][k][l][m][n][o][p]");
    EXPECT_NE(p, nullptr);
    regex_done(p);
}

TEST(Regex, ClassOfAnySize) {
    // Every byte 1..255 listed one by one: 255 members.
    std::string all = "[";
    // "]" goes first, where it is a member and does not end the class; the loop then leaves it
    // out. In byte order "-" falls between "," and ".", where it reads as a range of exactly those
    // three characters, so nothing is lost.
    all += ']';
    for (int c = 1; c < 256; c++)
        if (c != ']')
            all += static_cast<char>(c);
    all += "]";
    char *prog = regex_cmp(all.c_str());
    ASSERT_NE(prog, nullptr);
    for (int c = 1; c < 256; c++) {
        char text[3] = {'\0', '\0', '\0'};
        text[0] = static_cast<char>(c);
        EXPECT_EQ(regex_exec(prog, text), text) << c;
    }
    regex_done(prog);
    // A negated range of 254 members leaves exactly one byte.
    prog = regex_cmp("^[^\x01-`b-\xff]$");
    ASSERT_NE(prog, nullptr);
    // The excluded ranges are 1 to 0x60 (96 bytes) and 0x62 to 0xff (158 bytes), 254 in all, which
    // leaves 0x61, the letter a.
    for (int c = 1; c < 256; c++) {
        char text[2] = {static_cast<char>(c), '\0'};
        EXPECT_EQ(regex_exec(prog, text) != nullptr, c == 'a') << c;
    }
    regex_done(prog);
}

TEST(Regex, ProgramsKeepTheirOwnAnchor) {
    // Both are compiled before either is run, so an anchor flag shared between programs would give
    // one of them the wrong result.
    char *anchored = regex_cmp("^a");
    char *floating = regex_cmp("a");
    const char *text = "ba";
    EXPECT_EQ(regex_exec(anchored, text), nullptr);
    EXPECT_EQ(regex_exec(floating, text), text + 1);
    regex_done(anchored);
    regex_done(floating);
}

TEST(Regex, ManyStarsStayPolynomial) {
    std::string pat;
    for (int i = 0; i < 40; i++)
        pat += "a*";
    pat += "b";
    char *prog = regex_cmp(pat.c_str());
    ASSERT_NE(prog, nullptr);
    std::string text(1500, 'a');
    EXPECT_EQ(regex_exec(prog, text.c_str()), nullptr);
    text += 'b';
    // The starred parts can take up all the letters, so the leftmost match starts at the beginning
    // of the text and not at the "b".
    EXPECT_EQ(regex_exec(prog, text.c_str()), text.c_str());
    regex_done(prog);
    // Starred classes make a program far longer than 512 bytes.
    pat.clear();
    for (int i = 0; i < 30; i++)
        pat += "[ab]*";
    pat += "c";
    prog = regex_cmp(pat.c_str());
    ASSERT_NE(prog, nullptr);
    text.assign(1000, 'a');
    EXPECT_EQ(regex_exec(prog, text.c_str()), nullptr);
    text += "bc";
    EXPECT_EQ(regex_exec(prog, text.c_str()), text.c_str());
    regex_done(prog);
}

// Expressions of the syntax both share: no "*" right after "\)" (POSIX
// repeats the group), no "^" but at the start, no "\{", no reversed or
// chained ranges, no "[:" inside classes.
std::string random_regex(std::mt19937 &rng, bool backrefs) {
    static const char *const atoms[] = {"a",    "b",   ".",   "[ab]", "[^a]",  "[a-c]",
                                        "[]a]", "\\.", "\\*", "x",    "[^]b]", "[a-]"};
    std::string p;
    if (rng() % 4 == 0)
        p += '^';
    int n = 1 + static_cast<int>(rng() % 6);
    int groups = 0, open = 0;
    bool group1_closed = false;
    for (int i = 0; i < n; i++) {
        unsigned r = rng() % 10;
        // The continue skips the star step at the end of the loop, so no star follows an opening
        // parenthesis. The branch for closing ones does the same.
        if (r == 0 && groups < 9) {
            p += "\\(";
            groups++;
            open++;
            continue;
        }
        if (r == 1 && open > 0) {
            p += "\\)";
            // Group 1 is opened first and encloses any group opened before it closes, so it is
            // surely closed once no group is open. After "\(a\(b\)" one is still open and "\1" is
            // not yet allowed.
            if (--open == 0)
                group1_closed = true;
            continue;
        }
        if (backrefs && r == 2 && group1_closed) {
            p += "\\1";
        } else {
            p += atoms[rng() % (sizeof atoms / sizeof atoms[0])];
        }
        if (rng() % 3 == 0)
            p += '*';
    }
    // Closes the groups still open, since an unmatched one would not compile.
    while (open-- > 0)
        p += "\\)";
    if (rng() % 4 == 0)
        p += '$';
    return p;
}

void compare_with_regexec(unsigned seed, bool backrefs, int rounds) {
    // Ranges such as [a-c] depend on the locale in regcomp; the C locale gives them byte order.
    setlocale(LC_ALL, "C");
    std::mt19937 rng(seed);
    int matched = 0;
    for (int i = 0; i < rounds; i++) {
        std::string p = random_regex(rng, backrefs);
        std::string t;
        int tn = static_cast<int>(rng() % 9);
        for (int k = 0; k < tn; k++)
            t += "abx]-."[rng() % 6];
        regex_t re;
        // Flags of 0 select the basic syntax, in which groups are written "\(" and "\)".
        ASSERT_EQ(regcomp(&re, p.c_str(), 0), 0) << p;
        regmatch_t m[1];
        // Only the start of the match is compared, because regex_exec does not return its end
        // here.
        int want = regexec(&re, t.c_str(), 1, m, 0) == 0 ? static_cast<int>(m[0].rm_so) : -1;
        regfree(&re);
        char *prog = regex_cmp(p.c_str());
        ASSERT_NE(prog, nullptr) << p;
        const char *got = regex_exec(prog, t.c_str());
        // The program can be released before got is used, since got points into the text t and not
        // into the program.
        regex_done(prog);
        ASSERT_EQ(got ? static_cast<int>(got - t.c_str()) : -1, want)
            << "expression '" << p << "' text '" << t << "'";
        matched += want >= 0;
    }
    // At least one round in twenty must match, more than 5000 of 100000, or agreement would mostly
    // mean that both sides found nothing.
    EXPECT_GT(matched, rounds / 20);
}

TEST(Regex, AgreesWithRegexec) {
    compare_with_regexec(777, false, 100000);
}

TEST(Regex, AgreesWithRegexecOnBackReferences) {
    // With references allowed, "\1" is added once group 1 is closed, and it may carry a star like
    // any atom.
    compare_with_regexec(4242, true, 30000);
}

} // namespace
