// The message catalogue with gencat-built catalogues, the locale start-up,
// test modes, answer letters and message identifiers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztinit.h"
#include "test_print_capture.h"

namespace {

// VDX_TEST_TMP wins over TMPDIR, and /tmp is the last resort. mkdtemp fills in the X's inside
// tmpl, so tmpl is then the real path.
std::string temp_dir() {
    const char *base = std::getenv("VDX_TEST_TMP");
    std::string root = base ? base : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
    std::system(("mkdir -p '" + root + "'").c_str());
    std::string tmpl = root + "/catXXXXXX";
    char *d = mkdtemp(tmpl.data());
    EXPECT_NE(d, nullptr);
    return tmpl;
}

void write_file(const std::string &path, const std::string &text) {
    // The temporary stream is closed at the end of the statement, so the text is on file before
    // gencat or start-up reads it.
    std::ofstream(path) << text;
}

bool have_gencat() {
    return std::system("command -v gencat >/dev/null 2>&1") == 0;
}

struct Home {
    std::string dir;
};

// A product home with an optional locale-name file, catalogue source and
// debug markers; start-up then runs against it.
Home start_with(const char *lang_line, const char *msg, const char *debug_files[] = nullptr) {
    Home h{temp_dir()};
    mkdir((h.dir + "/gls").c_str(), 0755);
    if (lang_line) {
        write_file(h.dir + "/gls/GL_LANG", std::string(lang_line) + "\n");
        std::string lang(lang_line);
        // The directory name is the locale name up to the dot: "de_de.8859-1" gives gls/de_de.
        lang = lang.substr(0, lang.find('.'));
        std::string catdir = h.dir + "/gls/" + lang;
        mkdir(catdir.c_str(), 0755);
        // Without msg the language directory exists but holds no catalogue, which is the case
        // MissingCatalogueAndLocaleFile needs.
        if (msg) {
            write_file(catdir + "/vardexmc.msg", msg);
            std::string cmd = "gencat '" + catdir + "/vardexmc.cat' '" + catdir + "/vardexmc.msg'";
            EXPECT_EQ(std::system(cmd.c_str()), 0);
        }
    }
    if (debug_files) {
        mkdir((h.dir + "/debug").c_str(), 0755);
        // The list is flat, a file name and then its content, and the loop steps by two. The
        // closing null must therefore stand where a name would.
        for (const char **f = debug_files; *f; f += 2)
            write_file(h.dir + "/debug/" + f[0], f[1]);
    }
    // The first name fixes the application directory.
    find_appdir(h.dir.c_str() + 1);
    // Start-up changes state of the whole process, such as Catd and Mast_flag. The tests read
    // these globals afterwards rather than anything kept in Home.
    _ztinit("vdx", 0, nullptr);
    return h;
}

// Set 17 carries the version entry 264, the fallback error text 252 and the yes letters 16 and 17.
// Set 54 holds the format cases: 1 swaps the arguments, 2 keeps their order, 3 adds %n and 4
// changes the type.
const char *german = "$set 17\n"
                     "264 #1\n"
                     "252 Unbekannter Fehler\n"
                     "16 j\n"
                     "17 J\n"
                     "149 Fehler %s\n"
                     "190 Diagnose: \n"
                     "$set 54\n"
                     "1 Band %2$s auf %1$s\n"
                     "2 Band %s auf %s\n"
                     "3 Zu viele %s %s %n\n"
                     "4 Band %d\n";

// This holds only while no start-up has opened a catalogue in the process. Comparing pointers
// proves that the default itself comes back, not a copy.
TEST(Catalog, BeforeStartUpOnlyTheVersionIsLookedUp) {
    const char *d = "Unknown error";
    EXPECT_EQ(ztcatgets(Catd, 17, 252, d), d);
    EXPECT_EQ(Catd, (nl_catd)-1);
}

TEST(Catalog, PresentCatalogueTranslates) {
    if (!have_gencat())
        GTEST_SKIP() << "gencat is not available";
    start_with("de_de.8859-1", german);
    ASSERT_NE(Catd, (nl_catd)-1);
    EXPECT_STREQ(get_lang_subdir(), "de_de");
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "Unbekannter Fehler");
    // The built-in error texts come from the catalogue.
    EXPECT_STREQ(err_set(3, 99)->text, "Unbekannter Fehler");
    // Missing set, missing number, and -1: the default itself.
    const char *d = "default";
    // EXPECT_EQ compares addresses here, so an equal text in another buffer would fail.
    EXPECT_EQ(ztcatgets(Catd, 19, 5, d), d);
    EXPECT_EQ(ztcatgets(Catd, 17, 999, d), d);
    EXPECT_EQ(ztcatgets(Catd, 17, -1, d), d);
    // Answer letters of the catalogue.
    EXPECT_EQ(is_yes("ja"), 1);
    EXPECT_EQ(is_yes("Ja"), 1);
    // The catalogue's letters replace the English ones, so an English yes no longer counts.
    EXPECT_EQ(is_yes("yes"), 0);
    EXPECT_STREQ(i18n_char_yes(), "J");
}

TEST(Catalog, TranslatedFormatsMustTakeTheSameArguments) {
    if (!have_gencat())
        GTEST_SKIP() << "gencat is not available";
    start_with("de_de.8859-1", german);
    ASSERT_NE(Catd, (nl_catd)-1);
    // Reordered positional arguments of the same types are fine.
    EXPECT_STREQ(ztcatgets(Catd, 54, 1, "Volume %s on %s"), "Band %2$s auf %1$s");
    EXPECT_STREQ(ztcatgets(Catd, 54, 2, "Volume %s on %s"), "Band %s auf %s");
    // Another type, another count, or a %n: the English text is used.
    EXPECT_STREQ(ztcatgets(Catd, 54, 4, "Volume %s"), "Volume %s");
    // The catalogue text takes two strings and the English one only one, so the translation would
    // read an argument that was never passed.
    EXPECT_STREQ(ztcatgets(Catd, 54, 2, "Volume %s"), "Volume %s");
    EXPECT_STREQ(ztcatgets(Catd, 54, 3, "Too many %s %s"), "Too many %s %s");
    // A catalogue "%s" where the code passes an int would crash the host.
    EXPECT_STREQ(zent_strerror(99999), "Error 99999\n");
    char out[128];
    // The arguments keep the English order: %2$s picks "vol1" and %1$s picks "host".
    i18n_sprintf(out, ztcatgets(Catd, 54, 1, "Volume %s on %s"), "host", "vol1");
    EXPECT_STREQ(out, "Band vol1 auf host");
}

TEST(Catalog, VersionSelection) {
    if (!have_gencat())
        GTEST_SKIP() << "gencat is not available";
    // Only a version entry that differs from "#1" is refused; a catalogue without entry 264, or
    // without set 17 at all, is accepted.
    struct Case {
        const char *msg;
        bool accepted;
    } cases[] = {
        {"$set 17\n264 #1\n252 A\n", true},
        {"$set 17\n264 #2\n252 A\n", false},
        {"$set 17\n252 A\n", true},
        {"$set 18\n1 B\n", true},
    };
    // Plain catopen must open all four files, so a refusal in the second loop cannot come from a
    // catalogue that gencat built badly.
    for (const Case &c : cases) {
        Home h{temp_dir()};
        std::string src = h.dir + "/x.msg", cat = h.dir + "/x.cat";
        write_file(src, c.msg);
        ASSERT_EQ(std::system(("gencat '" + cat + "' '" + src + "'").c_str()), 0);
        // ztcatopen needs a language; the start-up of this process has none.
        nl_catd cd = catopen(cat.c_str(), 0);
        ASSERT_NE(cd, (nl_catd)-1);
        catclose(cd);
    }
    // Through the start-up: "#2" is refused, the others open.
    for (const Case &c : cases) {
        // Each case needs its own start-up, and the application directory is fixed by the first
        // one in a process, so each runs in a child. _exit reports the result without running the
        // parent's exit handlers a second time.
        pid_t pid = fork();
        if (pid == 0) {
            start_with("de_de.8859-1", c.msg);
            _exit((Catd != (nl_catd)-1) == c.accepted ? 0 : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.msg;
    }
}

TEST(Catalog, MissingCatalogueAndLocaleFile) {
    start_with("de_de.8859-1", nullptr);
    EXPECT_EQ(Catd, (nl_catd)-1);
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "Unknown error");
    // Mast_flag is 0 because a locale file was found, even though its catalogue is missing;
    // NoLocaleFileMeansUtf8Output expects 1.
    EXPECT_EQ(Mast_flag, 0);
}

TEST(Catalog, NoLocaleFileMeansUtf8Output) {
    start_with(nullptr, nullptr);
    EXPECT_EQ(get_lang_subdir(), nullptr);
    EXPECT_EQ(Catd, (nl_catd)-1);
    EXPECT_EQ(Mast_flag, 1);
    EXPECT_EQ(get_utf8_codeset(), nullptr);
    EXPECT_STREQ(get_user_locale(), get_rap_locale());
}

TEST(Catalog, ConvertersLoadForTheNamedLocale) {
    start_with("de_de.8859-1", nullptr);
    ASSERT_NE(get_utf8_codeset(), nullptr);
    ASSERT_NE(get_ansi_codeset(), nullptr);
    // User-facing output leaves in the locale's character set.
    setMyname("save");
    Capture cap(stderr);
    printerr("%s\n", "caf\xC3\xA9");
    // The two UTF-8 bytes C3 A9 leave as the single Latin-1 byte E9.
    EXPECT_EQ(cap.stop(), "save: caf\xE9\n");
    // Input: what does not fit once converted goes back to the stream.
    std::string path =
        std::string(std::getenv("VDX_TEST_TMP") ? std::getenv("VDX_TEST_TMP") : "/tmp") +
        "/latin1." + std::to_string(getpid());
    write_file(path, "\xE9\xE9\xE9\xE9\n");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[16];
    // Six bytes leave room for five and the terminator. Each E9 grows to two bytes, so two
    // characters take four and a third would need six; the two unused bytes are read by the next
    // call.
    ASSERT_NE(ztfgets(buf, 6, f), nullptr);
    EXPECT_STREQ(buf, "\xC3\xA9\xC3\xA9");
    ASSERT_NE(ztfgets(buf, sizeof buf, f), nullptr);
    EXPECT_STREQ(buf, "\xC3\xA9\xC3\xA9\n");
    fclose(f);
    unlink(path.c_str());
}

TEST(Catalog, IdentifierMode) {
    if (!have_gencat())
        GTEST_SKIP() << "gencat is not available";
    start_with("de_de.8859-1", german);
    vdx::util::catalog_set_identifier_mode(1);
    // The suffix names set 17 and number 252; MessageIds.AppendAndExtract shows how the digits are
    // formed.
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "Unbekannter Fehler [I08T]");
    EXPECT_STREQ(ztcatgets(Catd, 0, 5, "x"), "x [06]");
    // The answer letters still compare without their identifiers.
    EXPECT_EQ(is_yes("ja"), 1);
    // In this home without debug markers, the call ends the mode set above, so the next lookup has
    // no suffix.
    print_identifiers();
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "Unbekannter Fehler");
}

TEST(Catalog, MockGermanPadding) {
    // The padding is an è and then the text length divided by de_denom in x's. "Unknown error" has
    // 13 characters, and 13 / 3 gives 4; "ab" would give 0 but still gets one x. The path
    // "/vdx/res" comes back unpadded.
    const char *markers[] = {"de_test", "", "de_denom", "3\n", nullptr};
    start_with("de_de.8859-1", nullptr, markers);
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "\xC3\xA8xxxxUnknown error");
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "ab"), "\xC3\xA8xab");
    EXPECT_STREQ(ztcatgets(Catd, 17, 1, "/vdx/res"), "/vdx/res");
}

TEST(Catalog, MockJapanesePadding) {
    const char *markers[] = {"ja_test", "", nullptr};
    // Only a single half-width katakana, three bytes in UTF-8, goes in front; no x's follow as in
    // the German case.
    start_with("ja_jp.ujis", nullptr, markers);
    EXPECT_STREQ(ztcatgets(Catd, 17, 252, "Unknown error"), "\xEF\xBD\xAB"
                                                            "Unknown error");
}

// A padded text lives in a shared ring of buffers, so a returned pointer stays good for 19 more
// such lookups and the 20th overwrites it. keep is a copy because first points into the ring.
TEST(Catalog, ResultRingKeepsNineteenTexts) {
    const char *markers[] = {"de_test", "", nullptr};
    start_with("de_de.8859-1", nullptr, markers);
    const char *first = ztcatgets(Catd, 17, 1, "first text");
    std::string keep = first;
    for (int k = 0; k < 19; ++k)
        ztcatgets(Catd, 17, 1, "other");
    EXPECT_EQ(keep, first);
    ztcatgets(Catd, 17, 1, "other");
    EXPECT_NE(keep, first);
}

// Without a catalogue the English letters apply, in either case, and the first letter decides. An
// empty, unknown or null answer is none of the four.
TEST(Catalog, AnswerLettersWithoutCatalogue) {
    struct Case {
        const char *answer;
        int yes, no, quit, rename;
    } cases[] = {
        {"yes", 1, 0, 0, 0},  {"Y", 1, 0, 0, 0}, {"no", 0, 1, 0, 0}, {"N", 0, 1, 0, 0},
        {"quit", 0, 0, 1, 0}, {"R", 0, 0, 0, 1}, {"", 0, 0, 0, 0},   {"x", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_yes(c.answer), c.yes) << c.answer;
        EXPECT_EQ(is_no(c.answer), c.no) << c.answer;
        EXPECT_EQ(is_quit(c.answer), c.quit) << c.answer;
        EXPECT_EQ(is_rename(c.answer), c.rename) << c.answer;
    }
    EXPECT_EQ(is_yes(nullptr), 0);
}

TEST(Catalog, Locales) {
    EXPECT_EQ(equal_locales("C", "C"), 1);
    EXPECT_EQ(equal_locales("C", "de_DE"), 0);
    EXPECT_EQ(mc_facility_id(5), 0x805);
    // 0x805 << 16 is 0x08050000, so facility 5 with message 7 gives 0x08050007.
    EXPECT_EQ(mc_message_id(5, 7), (0x805 << 16) + 7);
    EXPECT_STREQ(i18n_3("a", "b", "c"), "abc");
}

struct SuffixCase {
    int set, number;
    const char *suffix;
};

// Digits run from 1 to 9 and then A to W for the values 0 to 31, and 0 separates set from number.
// So 17 is I, and 252 = 7 * 32 + 28 is 8T, which makes "I08T". A zero set or number adds no
// digits, and set -1 is written Z.
TEST(MessageIds, AppendAndExtract) {
    const SuffixCase cases[] = {
        {17, 252, " [I08T]"}, {0, 5, " [06]"},      {5, 0, " [60]"},   {-1, 3, " [Z04]"},
        {54, 1, " [2N02]"},   {32, 32, " [21021]"}, {1, 31, " [20W]"}, {31, 1, " [W02]"},
    };
    for (const SuffixCase &c : cases) {
        char buf[64] = "";
        append_msg_suffix(buf, c.set, c.number);
        EXPECT_STREQ(buf, c.suffix) << c.set << "/" << c.number;
        // Suffixes with a zero or negative part lack a full pair of digits, so only the others are
        // read back. buf + 2 skips the blank and the bracket.
        if (c.set > 0 && c.number > 0) {
            int set = 0, number = 0;
            EXPECT_EQ(extract_msg_suffix(buf + 2, &set, &number), 0) << buf;
            EXPECT_EQ(set, c.set);
            EXPECT_EQ(number, c.number);
        }
    }
    int s = 0, n = 0;
    // These fail in turn for a lower-case set digit, a missing 0 separator and a missing number.
    EXPECT_EQ(extract_msg_suffix("x08T]", &s, &n), -1);
    EXPECT_EQ(extract_msg_suffix("I8T]", &s, &n), -1);
    EXPECT_EQ(extract_msg_suffix("I0]", &s, &n), -1);
    EXPECT_EQ(extract_msg_suffix(nullptr, &s, &n), -1);
    // 0 is a separator and not a digit, so reading stops at once with 0.
    EXPECT_EQ(from_base32("0A"), 0);
    EXPECT_EQ(from_base32(""), 0);
    EXPECT_EQ(from_base32(nullptr), 0);
    // Reading stops at the bracket: (8 - 1) * 32 + (29 - 1) = 252.
    EXPECT_EQ(from_base32("8T]"), 252);
    // Beyond an int: saturates instead of overflowing.
    EXPECT_EQ(from_base32("WWWWWWWWWWWW"), 2147483647);
}

struct TextCase {
    const char *in;
    const char *out;
};

// An identifier goes together with the blank before it. It stays if that blank opens the text or
// is missing, and brackets that are empty or hold lower-case letters are ordinary text.
TEST(MessageIds, Strip) {
    const TextCase cases[] = {
        {"Disk full [I08T] on host [A0B]\n", "Disk full on host\n"},
        {" [I08T] stays at the start", " [I08T] stays at the start"},
        {"no ids", "no ids"},
        {"a [] b [x] c [I0-]", "a [] b [x] c"},
        {"a [I08T]", "a"},
        {"a[I08T] b", "a[I08T] b"},
        {"", ""},
    };
    for (const TextCase &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(strip_msg_ids(s.data()), c.out) << '"' << c.in << '"';
    }
}

// Identifiers are taken out, joined with dashes and put back once, before the final newline. A
// lone identifier already at the end leaves the text as it was.
TEST(MessageIds, Gather) {
    const TextCase cases[] = {
        {"Disk full [I08T] on host [A0B]\n", "Disk full on host [I08T-A0B]\n"},
        {"a [I08T] b [J05]\n", "a b [I08T-J05]\n"},
        {"one [I01]", "one [I01]"},
        {"trailing blanks [I01]  \n\n", "trailing blanks [I01]  \n\n"},
        {" [I08T] first stays [J05]", " [I08T] first stays [J05]"},
        {"none\n", "none\n"},
    };
    for (const TextCase &c : cases) {
        std::string s = c.in;
        EXPECT_STREQ(gather_msg_ids(s.data()), c.out) << '"' << c.in << '"';
    }
    // The suffix keeps at most 100 characters; what does not fit is dropped.
    std::string id(40, 'A');
    // Two identifiers and a dash take 81 characters. The third would make 122 and is dropped, but
    // I01 still fits at 85, so a later short one can survive a longer one before it.
    std::string s = "x [" + id + "] y [" + id + "] z [" + id + "] w [I01]\n";
    gather_msg_ids(s.data());
    // The text shrank in place while s kept its old size, so c_str() is needed to compare only up
    // to the NUL.
    EXPECT_EQ(std::string(s.c_str()), "x y z w [" + id + "-" + id + "-I01]\n");
}

TEST(MessageIds, FindAndCompare) {
    const char *t = "abc [I08T] def";
    // The result points at the blank before the bracket. The end given to strnmsg is exclusive:
    // the closing bracket is at offset 9, so t + 9 cuts it off and t + 10 includes it.
    EXPECT_EQ(strmsg(t), t + 3);
    EXPECT_EQ(strnmsg(t, t + 9), nullptr);
    EXPECT_EQ(strnmsg(t, t + 10), t + 3);
    EXPECT_EQ(strmsg("abc"), nullptr);
    EXPECT_EQ(ztstrcmp("abc [I08T]", "abc"), 0);
    // Identifiers are skipped wherever they stand, so both sides read "abc".
    EXPECT_EQ(ztstrcmp("a [I01]bc", "abc [J02]"), 0);
    EXPECT_LT(ztstrcmp("abc", "abd"), 0);
    EXPECT_GT(ztstrcmp("abd [I01]", "abc"), 0);
    EXPECT_EQ(ztstricmp("ABC [I08T]", "abc"), 0);
    EXPECT_EQ(ztstrncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(ztstrncmp("abcX", "abcY", 0), 0);
    EXPECT_NE(ztstrncmp("abcX", "abcY", 4), 0);
    // The length counts the identifier's bytes too: nine cover "ABC [I01]" and stop before the
    // differing x and y.
    EXPECT_EQ(ztstrnicmp("ABC [I01]x", "abc [J02]y", 9), 0);
}

} // namespace

namespace {

TEST(Catalog, UserFacingInputIsConvertedAndUnconsumedBytesPushedBack) {
    Home h = start_with("ja_jp.ujis", nullptr);
    if (get_utf8_codeset() == nullptr)
        GTEST_SKIP() << "no EUC-JP converter";
    std::string path = h.dir + "/input";
    write_file(path, "ab\xA4\xA2\n");
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[16];
    // The line ends inside a character: its first byte goes back.
    ASSERT_NE(ztfgets(buf, 4, f), nullptr);
    EXPECT_STREQ(buf, "ab");
    ASSERT_NE(ztfgets(buf, sizeof buf, f), nullptr);
    // The byte pushed back is read again with its partner, and the whole character arrives as
    // three UTF-8 bytes.
    EXPECT_STREQ(buf, "\xE3\x81\x82\n");
    EXPECT_EQ(ztfgets(buf, sizeof buf, f), nullptr);
    fclose(f);
}

} // namespace

namespace {

TEST(Catalog, PaddingOfLongTextsStaysInTheBuffer) {
    // A divisor of 1 asks for as many x's as the text has characters, about 40000 bytes in all for
    // this text.
    const char *markers[] = {"de_test", "", "de_denom", "1\n", nullptr};
    start_with("de_de.8859-1", nullptr, markers);
    vdx::util::catalog_set_identifier_mode(1);
    std::string huge(20000, 'h');
    const char *t = ztcatgets(Catd, 17, 5, huge.c_str());
    std::size_t n = std::strlen(t);
    EXPECT_LT(n, static_cast<std::size_t>(ZTCAT_BUFSIZE));
    // The cut must fall in the padded text and not in the suffix: set 17 and number 5 still end it
    // as " [I06]", six characters.
    EXPECT_EQ(std::string(t + n - 6), " [I06]");
}

} // namespace
