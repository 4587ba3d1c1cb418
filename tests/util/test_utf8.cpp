// UTF-8 conversions against iconv, the lossless escape and the one-character
// coders.
#include "common/test_kit.h"
#include "util/utf8.h"

#include "platform/codeset.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iconv.h>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Checks the conversions between a locale's character set and UTF-8, and the single-character
// coders beneath them, mostly against iconv. Converters loads a locale pair and runs a complete
// text in either direction; iconv_tool produces the expected bytes with the iconv program. Bytes
// that cannot be converted become escape characters that turn back into the same bytes, and the
// round-trip tests rely on that. The public functions take their converters from a process-wide
// setting, which the tests using them install first and reset at the end.
std::string temp_dir() {
    return vdxtest::scratch_dir("utf8");
}

// Runs the iconv program over the bytes; false when it reports an error.
bool iconv_tool(const std::string &from, const std::string &to, const std::string &in,
                std::string *out, bool omit_invalid = false) {
    std::string dir = temp_dir();
    // Without a directory the function gives up here, before a path is built for the files and for
    // the later rm command.
    if (dir.empty())
        return false;
    std::string file = dir + "/in";
    // The unnamed stream is destroyed at the end of this statement, so the file is flushed and
    // closed before iconv opens it.
    std::ofstream(file, std::ios::binary) << in;
    // -c makes iconv drop characters that the target set does not have instead of stopping at
    // them.
    std::string cmd = "iconv " + std::string(omit_invalid ? "-c " : "") + "-f " + from + " -t " +
                      to + " '" + file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    out->clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out->append(buf, n);
    int st = pclose(p);
    std::string rm = "rm -rf '" + dir + "'";
    (void)!std::system(rm.c_str());
    // With -c iconv may still exit with an error after dropping something, so its status counts
    // only without that option.
    return omit_invalid || (WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// Both converters between a locale's character set and UTF-8.
struct Converters {
    gl_lc_t *lc = nullptr, *lc_utf8 = nullptr;
    gl_cv_t *to_utf8 = nullptr, *to_locale = nullptr;
    // Stops at the first failure and leaves the remaining pointers null. A constructor cannot
    // return a result, so each test asserts ok() before converting.
    explicit Converters(const char *name) {
        if (gl_lc_load(name, &lc) < 0 || gl_lc_load("en_us.utf8", &lc_utf8) < 0)
            return;
        if (gl_cv_load(lc, lc_utf8, &to_utf8) < 0 || gl_cv_load(lc_utf8, lc, &to_locale) < 0)
            return;
    }
    ~Converters() {
        // The converters were made from the two locales, so they are released first. After a
        // failed load some of these pointers are still null.
        gl_cv_unload(to_utf8);
        gl_cv_unload(to_locale);
        gl_lc_unload(lc);
        gl_lc_unload(lc_utf8);
    }
    bool ok() const { return to_utf8 && to_locale; }

    // Conversions of a complete text.
    std::string utf8(const std::string &s, int tolerance = 1, int whole = 1, int *used = nullptr,
                     int *lossy = nullptr) const {
        // One input byte needs at most three bytes of UTF-8, the length of an escape, plus one for
        // the terminator.
        std::vector<char> out(s.size() * 3 + 1);
        int n = zt_conv_to_utf8(to_utf8, out.data(), s.data(), s.size(), out.size(), tolerance,
                                whole, lossy);
        // The converter returns how many input bytes it consumed, not how many it wrote.
        if (used)
            *used = n;
        // The result ends at the first null byte, so these helpers suit only texts without one.
        return out.data();
    }
    std::string ansi(const std::string &s, int tolerance = 1, int whole = 1, int *used = nullptr,
                     int *lossy = nullptr) const {
        std::vector<char> out(s.size() * 4 + 1);
        // The size is given without the terminator here, whereas zt_conv_to_utf8 counts it; hence
        // the - 1. OutputIsAlwaysTerminatedWithinSize checks both rules.
        int n = zt_conv_to_locale(to_locale, out.data(), s.data(), s.size(), out.size() - 1,
                                  tolerance, whole, lossy);
        if (used)
            *used = n;
        return out.data();
    }
};

std::string hex(const std::string &s) {
    std::string h;
    char b[4];
    // Going through unsigned char matters: a negative char would print as FFFFFFE9 instead of E9.
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02X ", c);
        h += b;
    }
    return h;
}

std::string utf8_of(uint32_t cp) {
    char b[8];
    // Uses the encoder under test, which AllScalarValuesMatchIconv compares with iconv. A value it
    // refuses gives an empty string.
    int n = utf8_wctomb(b, static_cast<wchar_t>(cp));
    return std::string(b, n > 0 ? n : 0);
}

// Random text without NUL bytes.
std::string random_bytes(std::mt19937 &rng, size_t max_len) {
    std::uniform_int_distribution<int> len(0, static_cast<int>(max_len));
    // Starts at 1 because a null byte would end the converted text early.
    std::uniform_int_distribution<int> byte(1, 255);
    std::string s(len(rng), '\0');
    for (char &c : s)
        c = static_cast<char>(byte(rng));
    return s;
}

// ---------------------------------------------------------------------------

TEST(Codeset, LocaleNamesMapToGlibcNames) {
    // The same code set can be named in several ways: 8859-1 and 819 both lead to ISO-8859-1. The
    // language and territory get glibc's spelling, de_de becoming de_DE.
    struct {
        const char *name, *glibc, *codeset;
    } cases[] = {
        {"de_de.8859-1", "de_DE.ISO-8859-1", "ISO-8859-1"},
        {"en_us.819", "en_US.ISO-8859-1", "ISO-8859-1"},
        {"ja_jp.ujis", "ja_JP.EUC-JP", "EUC-JP"},
        {"ja_jp.sjis", "ja_JP.SHIFT_JIS", "SHIFT_JIS"},
        {"en_us.utf8", "en_US.UTF-8", "UTF-8"},
        {"fr_fr.cp1252", "fr_FR.CP1252", "CP1252"},
        {"os/portable/C", "C", "ANSI_X3.4-1968"},
    };
    for (const auto &c : cases) {
        gl_lc_t *lc = nullptr;
        ASSERT_EQ(gl_lc_load(c.name, &lc), 0) << c.name << " error " << _gl_ext_errno;
        EXPECT_STREQ(lc->glibc_name, c.glibc) << c.name;
        EXPECT_STREQ(lc->codeset, c.codeset) << c.name;
        gl_lc_unload(lc);
    }
}

TEST(Codeset, BadNamesFailWithTheirNumbers) {
    // Two kinds of failure are kept apart: GL_EBADSPEC for a name that is malformed, and
    // GL_ENOFILE for a well-formed one that leads to nothing.
    struct {
        const char *name;
        int err;
    } cases[] = {
        {"", GL_EBADSPEC},
        {"de_de.", GL_EBADSPEC},
        {"de de.8859-1", GL_EBADSPEC},
        {"../x/y", GL_EBADSPEC},
        {"de_de.no-such-codeset", GL_ENOFILE},
        {"xx_yy", GL_ENOFILE}, // no code set and no such glibc locale
    };
    for (const auto &c : cases) {
        // Starts as a non-null junk pointer, so the check for null shows that a failed load
        // overwrites it.
        gl_lc_t *lc = reinterpret_cast<gl_lc_t *>(1);
        EXPECT_LT(gl_lc_load(c.name, &lc), 0) << c.name;
        EXPECT_EQ(_gl_ext_errno, c.err) << c.name;
        EXPECT_EQ(lc, nullptr);
    }
    // A name of 200 letters has its own error number, different from that of a malformed one.
    std::string longname(200, 'a');
    gl_lc_t *lc = nullptr;
    EXPECT_LT(gl_lc_load(longname.c_str(), &lc), 0);
    EXPECT_EQ(_gl_ext_errno, GL_ETOOLONG);
}

TEST(Codeset, IncompleteAndInvalidInputAreTold) {
    Converters cv("ja_jp.ujis");
    ASSERT_TRUE(cv.ok());
    // The two failures call for different handling: an incomplete character may be finished by
    // more input, an invalid one never.
    struct {
        const char *in;
        int err;
        size_t converted; // input bytes converted before the failure
    } cases[] = {
        {"ab\xA4", GL_EINCOMPLETE, 2}, // a lead byte at the end
        {"ab\xFFz", GL_EILSEQ, 2},     // a byte EUC-JP does not have
        {"\xA4\xA2", 0, 2},            // HIRAGANA LETTER A converts
    };
    for (const auto &c : cases) {
        char out[32];
        const char *in = c.in;
        size_t inleft = std::strlen(c.in), outleft = sizeof out;
        char *o = out;
        // Moves in and o forward past what was converted and lowers both counters. On failure in
        // stays at the offending character, so for "ab" and a bad byte the distance is 2.
        int r = gl_cv_mconv(cv.to_utf8, &in, &inleft, &o, &outleft);
        if (c.err == 0) {
            EXPECT_EQ(r, 0);
        } else {
            EXPECT_LT(r, 0);
            EXPECT_EQ(_gl_ext_errno, c.err) << hex(c.in);
        }
        EXPECT_EQ(static_cast<size_t>(in - c.in), c.converted) << hex(c.in);
    }
}

// Every byte of Latin-1 converts: the result must be iconv's.
TEST(Conversion, Latin1MatchesIconv) {
    Converters cv("de_de.8859-1");
    ASSERT_TRUE(cv.ok());
    std::mt19937 rng(1);
    std::string text;
    // All 255 nonzero bytes once in order, then random runs in which they follow each other in
    // other ways.
    for (int i = 1; i < 256; i++)
        text += static_cast<char>(i);
    for (int i = 0; i < 20; i++)
        text += random_bytes(rng, 500);
    std::string expected;
    ASSERT_TRUE(iconv_tool("ISO-8859-1", "UTF-8", text, &expected));
    // The start value -1 is not a possible good result, so the 0 below must have been stored by
    // the conversion.
    int lossy = -1;
    EXPECT_EQ(cv.utf8(text, 1, 1, nullptr, &lossy), expected);
    EXPECT_EQ(lossy, 0);
    EXPECT_EQ(cv.ansi(expected, 1, 1, nullptr, &lossy), text);
    EXPECT_EQ(lossy, 0);
    // And the one byte the edge case names.
    EXPECT_EQ(cv.utf8("\xE9"), "\xC3\xA9");
}

// Generated Japanese text in EUC-JP: both directions must agree with iconv.
TEST(Conversion, EucJpMatchesIconv) {
    Converters cv("ja_jp.ujis");
    ASSERT_TRUE(cv.ok());
    std::mt19937 rng(2);
    // The ranges mix characters of one, two and three UTF-8 bytes, so that changes between lengths
    // occur throughout the text.
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E},     {0x3041, 0x3093}, {0x30A1, 0x30F6}, {0x4E00, 0x9FA0},
        {0xFF01, 0xFF5E}, {0xFF61, 0xFF9F}, {0x0391, 0x03C9}, {0x0410, 0x044F}};
    std::string utf8;
    for (int i = 0; i < 20000; i++) {
        const auto &r = ranges[rng() % (sizeof ranges / sizeof ranges[0])];
        // The + 1 makes the upper end of the range reachable.
        utf8 += utf8_of(r.first + rng() % (r.second - r.first + 1));
    }
    std::string eucjp, back;
    // Not every character in the ranges exists in EUC-JP, and those are dropped here. The text is
    // then converted back, and back, not utf8, serves as the reference for both directions.
    ASSERT_TRUE(iconv_tool("UTF-8", "EUC-JP", utf8, &eucjp, true));
    ASSERT_TRUE(iconv_tool("EUC-JP", "UTF-8", eucjp, &back));
    // Guards against an empty comparison: had iconv dropped nearly everything, the checks below
    // would prove little.
    ASSERT_GT(eucjp.size(), 20000u);
    int lossy = -1;
    EXPECT_EQ(cv.utf8(eucjp, 1, 1, nullptr, &lossy), back);
    EXPECT_EQ(lossy, 0);
    EXPECT_EQ(cv.ansi(back, 1, 1, nullptr, &lossy), eucjp);
    EXPECT_EQ(lossy, 0);
}

// Bytes that do not convert travel as U+DB00 + b and come back as b.
TEST(Conversion, UnconvertibleBytesAreEscaped) {
    Converters eucjp("ja_jp.ujis"), utf8("en_us.utf8");
    ASSERT_TRUE(eucjp.ok());
    ASSERT_TRUE(utf8.ok());
    // 0xFF becomes U+DB00 + 0xFF = U+DBFF, which is ED AF BF in UTF-8. The neighbours a and z
    // convert as usual.
    EXPECT_EQ(hex(eucjp.utf8("a\xFFz")), hex("a\xED\xAF\xBFz"));
    EXPECT_EQ(eucjp.ansi("a\xED\xAF\xBFz"), "a\xFFz");
    // A UTF-8 locale: a stray continuation byte, a lead byte, an overlong form.
    EXPECT_EQ(hex(utf8.utf8("\x80")), hex("\xED\xAE\x80"));
    // The overlong pair is not taken as one character: each byte gets its own escape, U+DBC0 for
    // C0 and U+DB80 for 80. That lets the next line restore both bytes.
    EXPECT_EQ(hex(utf8.utf8("x\xC0\x80")), hex("x\xED\xAF\x80\xED\xAE\x80"));
    EXPECT_EQ(utf8.ansi("x\xED\xAF\x80\xED\xAE\x80"), "x\xC0\x80");
    // Without tolerance the byte becomes "|".
    int lossy = 0;
    EXPECT_EQ(eucjp.utf8("a\xFFz", 0, 1, nullptr, &lossy), "a|z");
    // The flag tells the caller that the original byte is gone, whereas an escape leaves lossy at
    // 0.
    EXPECT_EQ(lossy, ZT_CONV_SUBST);
}

// A character that decodes but does not exist in the locale's character set
// becomes "|", never a byte of its value ("a€" must not become "a\xAC").
TEST(Conversion, OnlyEscapesMapBackToBytes) {
    Converters cv("de_de.8859-1");
    ASSERT_TRUE(cv.ok());
    int lossy = 0;
    EXPECT_EQ(cv.ansi("a\xE2\x82\xAC", 1, 1, nullptr, &lossy), "a|");
    // Substitution is reported although tolerance is on. Tolerance covers bytes that do not
    // decode, not characters that the target set lacks.
    EXPECT_EQ(lossy, ZT_CONV_SUBST);
    // U+DAFF and U+DC00 lie just outside the escapes.
    EXPECT_EQ(cv.ansi("\xED\xAB\xBF\xED\xB0\x80"), "||");
    // U+DBFF is the escape of the byte 0xFF.
    EXPECT_EQ(hex(cv.ansi("a\xED\xAF\xBF")), hex("a\xFF"));
    // An invalid sequence is one "|" per byte; a 5-byte form is one character.
    EXPECT_EQ(cv.ansi("\xC0\x80"), "||");
    EXPECT_EQ(cv.ansi("\xF8\x88\x80\x80\x80z"), "|z");
}

// ansi_mbs(utf8_mbs(x)) == x for arbitrary bytes, in several character sets.
TEST(Conversion, RoundTripOfArbitraryBytes) {
    // Covers a single-byte set, two multi-byte sets and UTF-8 itself, each of which has its own
    // kinds of invalid sequence.
    for (const char *name : {"de_de.8859-1", "ja_jp.ujis", "ja_jp.sjis", "en_us.utf8"}) {
        Converters cv(name);
        ASSERT_TRUE(cv.ok()) << name;
        // Seeded anew for each locale, so all of them see the same byte strings.
        std::mt19937 rng(3);
        for (int i = 0; i < 3000; i++) {
            std::string x = random_bytes(rng, 40);
            int lossy = -1;
            std::string u = cv.utf8(x, 1, 1, nullptr, &lossy);
            ASSERT_EQ(lossy, 0) << name << ": " << hex(x);
            // The escapes are surrogate code points, which strict UTF-8 forbids; utf8_mbslen has
            // to accept them as characters.
            ASSERT_NE(utf8_mbslen(u.c_str()), -1) << name << ": " << hex(x);
            ASSERT_EQ(hex(cv.ansi(u, 1, 1, nullptr, &lossy)), hex(x)) << name;
            ASSERT_EQ(lossy, 0) << name << ": " << hex(x);
            // Stream form: an unfinished character at the end stays unconsumed,
            // and what was consumed comes back.
            int used = 0;
            // whole is 0, which means that more input may follow.
            std::string su = cv.utf8(x, 1, 0, &used);
            ASSERT_LE(static_cast<size_t>(used), x.size());
            // No more than four bytes may be left over. A larger rest would mean that the
            // conversion stopped in the middle of the text.
            ASSERT_GE(static_cast<size_t>(used) + 4, x.size()) << name << ": " << hex(x);
            ASSERT_EQ(hex(cv.ansi(su)), hex(x.substr(0, used))) << name;
        }
    }
}

TEST(Conversion, OutputIsAlwaysTerminatedWithinSize) {
    Converters cv("de_de.8859-1");
    ASSERT_TRUE(cv.ok());
    // Nine bytes that become twelve in UTF-8, so 13 is the first size that holds everything and
    // its terminator.
    const std::string src = "abc\xE9\xE9\xE9xyz";
    // Smaller sizes cut the text between characters. With size 5 the three letters fit, but the
    // next character needs two bytes and the terminator one, so the result is "abc" with 3 bytes
    // consumed.
    for (size_t size = 1; size < 16; size++) {
        // The bytes beyond size stay '#' unless something writes too far.
        std::vector<char> out(size + 8, '#');
        int used =
            zt_conv_to_utf8(cv.to_utf8, out.data(), src.data(), src.size(), size, 1, 0, nullptr);
        size_t len = std::strlen(out.data());
        EXPECT_LT(len, size);
        EXPECT_EQ(out[size], '#') << size; // nothing written beyond size bytes
        // What was consumed is exactly what was written.
        EXPECT_EQ(cv.ansi(std::string(out.data(), len)), src.substr(0, used)) << size;
    }
    // For this direction size leaves out the terminator, so the text may be exactly size bytes
    // long and out[size] may be written. The first byte that must stay untouched is out[size + 1],
    // and even size 0 is valid.
    for (size_t size = 0; size < 12; size++) {
        std::vector<char> out(size + 8, '#');
        std::string u = cv.utf8(src);
        int used =
            zt_conv_to_locale(cv.to_locale, out.data(), u.data(), u.size(), size, 1, 0, nullptr);
        EXPECT_LE(std::strlen(out.data()), size);
        EXPECT_EQ(out[size + 1], '#') << size;
        EXPECT_EQ(cv.utf8(out.data()), u.substr(0, used)) << size;
    }
}

TEST(Conversion, WithoutConvertersTextIsCopied) {
    // The 1 switches the test setting on, and the null pointers stand for a locale without
    // converters.
    zt_set_test_codesets(1, nullptr, nullptr);
    char out[16];
    EXPECT_EQ(utf8_mbs(out, "a\xE9\x80z", sizeof out), 4);
    EXPECT_STREQ(out, "a\xE9\x80z");
    // ansi_mbs wants the size without the terminator, utf8_mbs with it.
    EXPECT_EQ(ansi_mbs(out, "a\xC3\xA9", sizeof out - 1), 3);
    EXPECT_STREQ(out, "a\xC3\xA9");
    // Cut to size - 1 bytes, and the count says so.
    EXPECT_EQ(utf8_mbs(out, "\xE9\xE9\xE9\xE9", 3), 2);
    EXPECT_STREQ(out, "\xE9\xE9");
    // The setting belongs to the whole process; left on, it would change the conversions of later
    // tests.
    zt_set_test_codesets(0, nullptr, nullptr);
}

TEST(Conversion, PublicFormsUseTheLocaleConverters) {
    Converters cv("de_de.8859-1");
    ASSERT_TRUE(cv.ok());
    // The public functions now use pointers owned by cv, so the reset at the end has to come
    // before cv is destroyed.
    zt_set_test_codesets(1, cv.to_utf8, cv.to_locale);
    char out[64];
    EXPECT_EQ(utf8_mbs(out, "caf\xE9", sizeof out), 4);
    EXPECT_STREQ(out, "caf\xC3\xA9");
    // The count is of source bytes: five in UTF-8, although only four are written.
    EXPECT_EQ(ansi_mbs(out, "caf\xC3\xA9", sizeof out - 1), 5);
    EXPECT_STREQ(out, "caf\xE9");
    // The result comes in a buffer that the caller neither passes in nor frees.
    EXPECT_STREQ(utf8encode("\xE9t\xE9", 3), "\xC3\xA9t\xC3\xA9");
    EXPECT_STREQ(utf8decode("\xC3\xA9t\xC3\xA9", 5), "\xE9t\xE9");
    // Grown to the largest length asked for.
    std::string big(10000, '\xE9');
    std::string expected;
    // Each of the 10000 bytes doubles, so the result has 20000.
    for (int i = 0; i < 10000; i++)
        expected += "\xC3\xA9";
    EXPECT_EQ(std::string(utf8encode(big.c_str(), big.size())), expected);
    EXPECT_EQ(std::string(utf8decode(expected.c_str(), expected.size())), big);
    zt_set_test_codesets(0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// One character at a time.

TEST(Utf8Char, DecodeTable) {
    struct {
        const char *bytes;
        // The number of bytes offered, which can be fewer than the character needs: the first two
        // of E2 82 AC are refused with -1.
        size_t n;
        int len;
        // The payload bits put together: in F8 88 80 80 80 only the second byte adds any, 8
        // shifted left by 18, which is 0x200000.
        uint32_t value;
    } cases[] = {
        {"A", 1, 1, 0x41},
        {"\xC3\xA9", 2, 2, 0xE9},
        {"\xC0\x80", 2, -1, 0},                   // overlong zero
        {"\xE0\x80\x80", 3, -1, 0},               // overlong
        {"\xF8\x88\x80\x80\x80", 5, 5, 0x200000}, // five bytes
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 6, 0x7FFFFFFF},
        {"\xED\xAE\x80", 3, 3, 0xDB80}, // an escape decodes
        {"\xE2\x82\xAC", 2, -1, 0},     // n bytes do not complete it
        {"\x80", 1, -1, 0},             // a stray continuation byte
        {"\xC3\x28", 2, -1, 0},         // a bad continuation byte
        {"\xFE\x80", 2, -1, 0},
        {"\xFF", 1, -1, 0},
    };
    for (const auto &c : cases) {
        wchar_t v = 0;
        EXPECT_EQ(utf8_mbtowc(&v, c.bytes, c.n), c.len) << hex(c.bytes);
        EXPECT_EQ(utf8_mblen(c.bytes, c.n), c.len) << hex(c.bytes);
        // After a failure the value means nothing, so it is compared only for decoded characters.
        if (c.len > 0) {
            EXPECT_EQ(static_cast<uint32_t>(v), c.value) << hex(c.bytes);
        }
    }
    // Starts at 7 to show that 0 is really stored. As with mbtowc, the null character returns 0
    // and not its length of 1.
    wchar_t v = 7;
    EXPECT_EQ(utf8_mbtowc(&v, "", 1), 0);
    EXPECT_EQ(v, 0);
}

TEST(Utf8Char, EncodeTable) {
    // Mostly the values at which the encoded length changes: 0x7F is the last with one byte, 0x7FF
    // the last with two, and 0x800, 0x10000, 0x200000 and 0x4000000 begin the lengths three to
    // six.
    struct {
        uint32_t value;
        const char *bytes;
    } cases[] = {{0, ""},
                 {0x7F, "\x7F"},
                 {0x80, "\xC2\x80"},
                 {0x7FF, "\xDF\xBF"},
                 {0x800, "\xE0\xA0\x80"},
                 {0xDB80, "\xED\xAE\x80"},
                 {0x10000, "\xF0\x90\x80\x80"},
                 {0x200000, "\xF8\x88\x80\x80\x80"},
                 {0x4000000, "\xFC\x84\x80\x80\x80\x80"},
                 {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"}};
    for (const auto &c : cases) {
        char b[8] = {};
        int n = utf8_wctomb(b, static_cast<wchar_t>(c.value));
        // Value 0 is written as a single null byte and returns 1. strlen cannot measure that, so
        // it is treated apart here and below.
        EXPECT_EQ(n, c.value == 0 ? 1 : static_cast<int>(std::strlen(c.bytes)));
        EXPECT_EQ(hex(std::string(b, n > 0 ? n : 0)),
                  hex(std::string(c.bytes, c.value ? std::strlen(c.bytes) : 1)));
    }
    char b[8];
    // Six bytes carry 31 bits, so a value with the top bit set has no encoding.
    EXPECT_EQ(utf8_wctomb(b, static_cast<wchar_t>(0x80000000u)), -1);
    EXPECT_EQ(utf8_wctomb(nullptr, 0x41), 0);
}

// Every Unicode scalar value encodes as iconv encodes it and decodes back.
TEST(Utf8Char, AllScalarValuesMatchIconv) {
    std::vector<uint32_t> cps;
    // Surrogates are left out because iconv refuses them, although utf8_wctomb encodes them for
    // the escapes.
    for (uint32_t cp = 1; cp <= 0x10FFFF; cp++)
        if (cp < 0xD800 || cp > 0xDFFF)
            cps.push_back(cp);
    // Naming the byte order keeps iconv from expecting a byte order mark. It has to match the
    // layout of the uint32_t values in memory, which holds on little-endian machines.
    iconv_t cd = iconv_open("UTF-8", "UTF-32LE");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    // Four bytes per character are the most that values up to 0x10FFFF need; the unused rest is
    // cut off after the conversion.
    std::string expected(cps.size() * 4, '\0');
    char *in = reinterpret_cast<char *>(cps.data());
    size_t inleft = cps.size() * 4, outleft = expected.size();
    char *out = expected.data();
    ASSERT_NE(iconv(cd, &in, &inleft, &out, &outleft), static_cast<size_t>(-1));
    iconv_close(cd);
    expected.resize(expected.size() - outleft);
    std::string mine;
    for (uint32_t cp : cps)
        mine += utf8_of(cp);
    ASSERT_EQ(mine, expected);
    const char *p = mine.c_str();
    for (uint32_t cp : cps) {
        wchar_t v;
        int n = utf8_mbtowc(&v, p, 6);
        ASSERT_GT(n, 0);
        ASSERT_EQ(static_cast<uint32_t>(v), cp);
        // Each step relies on the length just returned, so one wrong length would also spoil the
        // characters after it.
        p += n;
    }
}

TEST(Utf8Char, StringCounts) {
    EXPECT_EQ(utf8_mbslen(nullptr), 0);
    EXPECT_EQ(utf8_mbslen(""), 0);
    EXPECT_EQ(utf8_mbslen("a\xC3\xA9\xE2\x82\xAC"), 3);
    // One unfinished or invalid character makes the whole count -1; there is no partial result.
    EXPECT_EQ(utf8_mbslen("a\xC3"), -1);
    EXPECT_EQ(utf8_mbslen("\xC0\x80"), -1);

    // The fourth value cannot be encoded and becomes "|". The lengths are 1, 2, 3, 1 and 1, which
    // gives the 8 expected below; the terminator is not counted.
    const wchar_t values[] = {0x41, 0xE9, 0x20AC, static_cast<wchar_t>(0x80000000u), 0x42, 0};
    char out[16];
    // A null destination only measures.
    EXPECT_EQ(utf8_wcstombs(nullptr, values, 100), 8u);
    EXPECT_EQ(utf8_wcstombs(out, values, sizeof out), 8u);
    EXPECT_STREQ(out, "A\xC3\xA9\xE2\x82\xAC|B");
    // Stops before a character that would exceed size.
    std::memset(out, '#', sizeof out);
    // After three bytes the next character needs three more, and 6 exceeds 5. The comparison takes
    // just three bytes and asks for no terminator.
    EXPECT_EQ(utf8_wcstombs(out, values, 5), 3u);
    EXPECT_EQ(std::string(out, 3), "A\xC3\xA9");

    wchar_t w[8];
    // The stray byte becomes a single "|" and decoding goes on with Z. The result 4 leaves out the
    // closing 0 checked in w[4].
    EXPECT_EQ(utf8_mbstowcs(w, "A\xC3\xA9\x80Z", 8), 4u);
    EXPECT_EQ(w[0], 0x41);
    EXPECT_EQ(w[1], 0xE9);
    EXPECT_EQ(w[2], L'|');
    EXPECT_EQ(w[3], 0x5A);
    EXPECT_EQ(w[4], 0);
    // A marker in the first place after the limit: with room for two characters, not even a
    // closing 0 may be stored there.
    w[2] = 99;
    EXPECT_EQ(utf8_mbstowcs(w, "A\xC3\xA9\x80Z", 2), 2u);
    EXPECT_EQ(w[2], 99); // nothing past count
}

TEST(Utf8Char, Strftime) {
    struct tm t = {};
    // tm_year counts from 1900 and tm_mon from 0, so 11 is December.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 27;
    char out[64];
    EXPECT_EQ(ztstrftime(out, sizeof out, "%Y-%m-%d", &t), 10u);
    EXPECT_STREQ(out, "2026-12-27");
    struct tm back = {};
    EXPECT_NE(ztstrptime("2026-12-27", "%Y-%m-%d", &back), nullptr);
    // back started zeroed, so the 27 must come from the parsed text.
    EXPECT_EQ(back.tm_mday, 27);
}

} // namespace
