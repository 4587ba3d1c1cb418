// Attribute display: alignment, wrapping, folding, resources and the
// display texts of standard names and values.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "resdb/attrprint.h"
#include "resdb/resource.h"
#include "resdb_test_util.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace rtest;

namespace {

// Compares the text that the attribute and resource printers produce with expected strings,
// spelled out to the last space. Padding and repeated text come from small helpers, and shown runs
// one attribute through attr_sprintf for the layout table. Folding is checked on its own, then the
// stream and stderr printers. The last two tests look up display texts, first without a catalogue
// and then with one compiled in a scratch directory.
std::string sp(size_t n) {
    return std::string(n, ' ');
}

std::string rep(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Calls attr_sprintf twice: a measuring pass with no buffer, then a writing pass into a buffer
// with one more byte for the terminator. Both must return the same length.
std::string shown(const Named &n, int width = 80, int quote = 0) {
    Attrs a(make_attrs(n));
    int need = attr_sprintf(nullptr, 0, width, a.l, quote, 1);
    std::string buf(static_cast<size_t>(need) + 1, '\0');
    int got = attr_sprintf(buf.data(), buf.size(), width, a.l, quote, 0);
    EXPECT_EQ(got, need);
    buf.resize(static_cast<size_t>(got));
    return buf;
}

// Three bytes but two columns, so byte and column counts differ: twenty of them are 60 bytes and
// 40 columns.
const std::string kWide = "\xe6\x97\xa5"; // one character, two columns

} // namespace

// Names end at column 28 and values start at 30, as 24 spaces + "name" + ": " show; wrapped lines
// use the same indent. A name longer than 28 columns gets no padding. The first line is measured
// without its name part: in the narrow case 3 + 2 + 3 + 2 = 10 fits in 12, while a third value
// would reach 15.
TEST(AttrSprintf, Layout) {
    struct Case {
        const char *what;
        Named attr;
        int width;
        int quote;
        std::string out;
    } cases[] = {
        {"two values", {{"name", {"a", "b"}}}, 80, 0, sp(24) + "name: a, b;\n"},
        {"no values", {{"type", {}}}, 80, 0, sp(24) + "type: ;\n"},
        {"empty value", {{"type", {""}}}, 80, 0, sp(24) + "type: \"\";\n"},
        {"long name whole",
         {{std::string(30, 'n'), {"x"}}},
         80,
         0,
         std::string(30, 'n') + ": x;\n"},
        {"written forms", {{"n", {"x, y", "q\"t"}}}, 80, 0, sp(27) + "n: \"x, y\", \"q\\\"t\";\n"},
        {"quoted on request", {{"n", {"a", "b"}}}, 80, 1, sp(27) + "n: \"a\", \"b\";\n"},
        // 20 + 2 + 20 + 2 + 20 + 2 = 66; the fourth would reach 88.
        {"wraps at the width",
         {{"name",
           {std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'), std::string(20, 'd'),
            std::string(20, 'e')}}},
         80,
         0,
         sp(24) + "name: " + std::string(20, 'a') + ", " + std::string(20, 'b') + ", " +
             std::string(20, 'c') + ", \n" + sp(30) + std::string(20, 'd') + ", " +
             std::string(20, 'e') + ";\n"},
        // Later lines count the indent: 30 + 20 = 50, + 2 + 20 + 2 = 74 < 80; the next 98.
        {"indent counts on later lines",
         {{"n",
           {std::string(20, 'a'), std::string(20, 'b'), std::string(20, 'c'), std::string(20, 'd'),
            std::string(20, 'e'), std::string(20, 'f')}}},
         80,
         0,
         sp(27) + "n: " + std::string(20, 'a') + ", " + std::string(20, 'b') + ", " +
             std::string(20, 'c') + ", \n" + sp(30) + std::string(20, 'd') + ", " +
             std::string(20, 'e') + ", \n" + sp(30) + std::string(20, 'f') + ";\n"},
        {"narrow display",
         {{"n", {"abc", "def", "ghi"}}},
         12,
         0,
         sp(27) + "n: abc, def, \n" + sp(30) + "ghi;\n"},
        // w + 8 must stay below the width: 72 fits, 100 is folded at 77.
        {"72 columns fit",
         {{"n", {std::string(71, 'x')}}},
         80,
         0,
         sp(27) + "n: " + std::string(71, 'x') + ";\n"},
        {"too wide is folded",
         {{"n", {std::string(100, 'x'), "b"}}},
         80,
         0,
         sp(27) + "n: \\\n" + std::string(77, 'x') + "\\\n" + std::string(23, 'x') + ", \n" +
             sp(30) + "b;\n"},
        {"folded later value",
         {{"n", {"a", std::string(100, 'x')}}},
         80,
         0,
         sp(27) + "n: a, \n" + std::string(77, 'x') + "\\\n" + std::string(23, 'x') + ";\n"},
        // Twenty two-column characters take 40 columns: 42 + 40 + 2 reaches 80,
        // while twenty ASCII characters stay on the line.
        {"ascii stays",
         {{"n", {std::string(40, 'a'), std::string(20, 'z')}}},
         80,
         0,
         sp(27) + "n: " + std::string(40, 'a') + ", " + std::string(20, 'z') + ";\n"},
        {"wide characters wrap earlier",
         {{"n", {std::string(40, 'a'), rep(kWide, 20)}}},
         80,
         0,
         sp(27) + "n: " + std::string(40, 'a') + ", \n" + sp(30) + rep(kWide, 20) + ";\n"},
        {"wide name aligned by columns",
         {{rep(kWide, 3), {"v"}}},
         80,
         0,
         sp(22) + rep(kWide, 3) + ": v;\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shown(c.attr, c.width, c.quote), c.out) << c.what;
}

// The return value is the full length, whatever the buffer can hold: 24 spaces, 11 characters of
// text and a newline make 36.
TEST(AttrSprintf, BufferLimitsAndEmpty) {
    Attrs a(make_attrs({{"name", {"a", "b"}}}));
    char buf[10];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(attr_sprintf(buf, sizeof buf, 80, a.l, 0, 1), 36);
    EXPECT_EQ(buf[0], '#'); // measuring writes nothing
    // Ten bytes take nine characters and the terminator, so only padding arrives while the result
    // still reports 36.
    EXPECT_EQ(attr_sprintf(buf, sizeof buf, 80, a.l, 0, 0), 36);
    EXPECT_EQ(std::string(buf), sp(9));

    EXPECT_EQ(attr_sprintf(buf, sizeof buf, 80, nullptr, 0, 0), 0);
    EXPECT_STREQ(buf, "");
    attr *noname = attr_new("", "x");
    // The call before left an empty string here, so the marker is put back to prove that an empty
    // name still gets a terminator written.
    buf[0] = '#';
    EXPECT_EQ(attr_sprintf(buf, sizeof buf, 80, noname, 0, 0), 0);
    EXPECT_STREQ(buf, "");
    attr_elem_free(noname);
}

// A line is broken once it has reached width - 3 columns and more text follows: at width 8, five
// letters stay whole and eight become five and three. A newline in the value restarts the count. A
// two-column character may overshoot, as three of them reach column 6 before the break.
TEST(AttrFold, Continuations) {
    struct Case {
        std::string in;
        int width;
        std::string out;
    } cases[] = {
        {"abcdefgh", 8, "abcde\\\nfgh"},
        {"abcde", 8, "abcde"},
        {"abcdefghijkl", 8, "abcde\\\nfghij\\\nkl"},
        {"\tabc", 8, "\t\\\nabc"},
        {"ab\tc", 16, "ab\tc"},
        {"abc\ndefgh", 8, "abc\ndefgh"},
        {"abc\ndefghi", 8, "abc\ndefgh\\\ni"},
        // No break between a backslash and the character it escapes.
        {"abcd\\\"xy", 8, "abcd\\\"\\\nxy"},
        {"abcd\\\\xy", 8, "abcd\\\\\\\nxy"},
        {rep(kWide, 4), 8, rep(kWide, 3) + "\\\n" + kWide},
        {"", 8, ""},
    };
    for (const auto &c : cases) {
        char *r = attr_fold_value(c.in.c_str(), c.width);
        EXPECT_EQ(std::string(r), c.out) << c.in;
        free(r);
    }
}

TEST(AttrPrint, ListsAndLongTexts) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    utf8_fp(f);
    // The 300 columns fold into 77 + 77 + 77 + 69, and the next value starts on an indented line.
    Attrs a(make_attrs({{"hostname", {"h1"}}, {"name", {std::string(300, 'v'), "b"}}}));
    attrlist_print(f, a.l);
    // open_memstream brings buf and len up to date on a flush or close, so they are read only
    // after this.
    fclose(f);
    // More than the 160-byte buffer.
    std::string want = sp(20) + "hostname: h1;\n" + sp(24) + "name: \\\n" + std::string(77, 'v') +
                       "\\\n" + std::string(77, 'v') + "\\\n" + std::string(77, 'v') + "\\\n" +
                       std::string(69, 'v') + ", \n" + sp(30) + "b;\n";
    EXPECT_EQ(std::string(buf, len), want);
    free(buf);

    testing::internal::CaptureStderr();
    attrlist_print_stderr(a.l);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), want);
}

// A resource prints its attributes first and its identifier last; one with no attribute list
// prints the identifier alone. Key bytes 1 and 2 with sequence number 3 give 1.2(3), and the zero
// bytes after them are left out.
TEST(ResPrint, ResourcesAndLists) {
    resid id;
    memset(&id, 0, sizeof id);
    id.rid_key[0] = 1;
    id.rid_key[1] = 2;
    id.rid_seq = 3;
    reslist *l = reslist_new(&id, make_attrs({{"name", {"a", "b"}}, {"type", {}}}));
    // Reusing id relies on reslist_new keeping its own copy; otherwise the first entry would print
    // 7.2(3) too.
    id.rid_key[0] = 7;
    l->rl_next = reslist_new(&id, nullptr);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    utf8_fp(f);
    reslist_print(f, l);
    fclose(f);
    EXPECT_EQ(std::string(buf, len), sp(24) + "name: a, b;\n" + sp(24) + "type: ;\n" + sp(9) +
                                         "resource identifier: 1.2(3);\n" + sp(9) +
                                         "resource identifier: 7.2(3);\n");
    free(buf);
    reslist_free(l);
}

// Expects untranslated texts, so no translated catalogue may be open yet: in the same process,
// running the next test first would turn hostname into Rechnername here.
TEST(I18nRap, UnknownTextsComeBackUnchanged) {
    const char *names[] = {"access", "arch", "hostname", "wait", "ONC transport"};
    for (const char *n : names)
        EXPECT_STREQ(i18n_rapattr(n), n);
    const char *other = "Name"; // the comparison is exact
    // On char pointers EXPECT_EQ compares addresses, so an unknown text must come back as the very
    // pointer passed in.
    EXPECT_EQ(i18n_rapattr(other), other);
    EXPECT_EQ(i18n_rapval(other), other);
    EXPECT_STREQ(i18n_rapval("Read only"), "Read only");
    EXPECT_EQ(i18n_rapattr(nullptr), nullptr);
}

TEST(I18nRap, TranslatedFromTheCatalogue) {
    if (std::system("command -v gencat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gencat is not available";
    std::string dir = vdxtest::scratch_dir("i18nrap");
    ASSERT_FALSE(dir.empty());
    mkdir((dir + "/gls").c_str(), 0755);
    std::ofstream(dir + "/gls/GL_LANG") << "de_de.8859-1\n";
    std::string catdir = dir + "/gls/de_de";
    mkdir(catdir.c_str(), 0755);
    // In gencat source the set line picks the message set, and each later line is a message number
    // and its text. The number ties a text to its name, as 23 does for hostname.
    std::ofstream(catdir + "/vardexmc.msg")
        << "$set 19\n12 Zugriff\n13 Verwalter\n14 alle Typen\n"
           "203 Architektur\n23 Rechnername\n28 Name\n"
           "40 ONC-Transport\n44 Version\n45 Alle\n46 Keine\n"
           "47 Alle Rechner\n48 DES-X\n49 NETWARE-X\n50 UNIX-X\n"
           "216 Nur lesen\n";
    ASSERT_EQ(
        std::system(("gencat '" + catdir + "/vardexmc.cat' '" + catdir + "/vardexmc.msg'").c_str()),
        0);
    // Order matters: the compiled catalogue must exist and the directory be set before _ztinit,
    // after which Catd must differ from catopen's failure value.
    find_appdir(dir.c_str() + 1);
    _ztinit("vdx", 0, nullptr);
    ASSERT_NE(Catd, (nl_catd)-1);
    // Each row carries its lookup function, so names and values share one loop. "all" beside "All"
    // shows that case counts for values.
    struct Row {
        const char *(*fn)(const char *);
        const char *in;
        const char *out;
    } rows[] = {
        {i18n_rapattr, "access", "Zugriff"},
        {i18n_rapattr, "administrator", "Verwalter"},
        {i18n_rapattr, "all types", "alle Typen"},
        {i18n_rapattr, "arch", "Architektur"},
        {i18n_rapattr, "hostname", "Rechnername"},
        {i18n_rapattr, "name", "Name"},
        {i18n_rapattr, "ONC transport", "ONC-Transport"},
        {i18n_rapattr, "version", "Version"},
        {i18n_rapattr, "icon", "icon"}, // not in this catalogue
        {i18n_rapval, "All", "Alle"},
        {i18n_rapval, "None", "Keine"},
        {i18n_rapval, "All Hosts", "Alle Rechner"},
        {i18n_rapval, "DES", "DES-X"},
        {i18n_rapval, "NETWARE", "NETWARE-X"},
        {i18n_rapval, "UNIX", "UNIX-X"},
        {i18n_rapval, "Read only", "Nur lesen"},
        {i18n_rapval, "all", "all"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(r.fn(r.in), r.out) << r.in;
}
