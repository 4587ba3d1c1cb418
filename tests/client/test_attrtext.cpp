// Display texts of product attribute names, values and outcome words, with
// and without a catalogue, and the column measures.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "client/attrtext.h"
#include "resdb/attrprint.h"
#include "resdb/resource.h"
#include "tests/resdb/resdb_test_util.h"
#include "util/catalog.h"
#include "util/ztinit.h"

namespace {

using Lookup = const char *(*)(const char *);

// A product home whose catalogue (built by gencat) holds msg.
bool start_with_catalogue(const char *msg) {
    // Probes for gencat first. False tells the caller to skip its test rather than fail it.
    if (std::system("command -v gencat >/dev/null 2>&1") != 0)
        return false;
    std::string dir = vdxtest::scratch_dir("attrtext");
    EXPECT_FALSE(dir.empty());
    mkdir((dir + "/gls").c_str(), 0755);
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it.
    std::ofstream(dir + "/gls/GL_LANG") << "de_de.8859-1\n";
    std::string catdir = dir + "/gls/de_de";
    mkdir(catdir.c_str(), 0755);
    std::ofstream(catdir + "/vardexmc.msg") << msg;
    // gencat takes the catalogue to write first and the message source second.
    EXPECT_EQ(
        std::system(("gencat '" + catdir + "/vardexmc.cat' '" + catdir + "/vardexmc.msg'").c_str()),
        0);
    // The home has to be set before _ztinit runs, since the catalogue is looked for beneath it.
    find_appdir(dir.c_str() + 1);
    _ztinit("vdx", 0, nullptr);
    // catopen reports failure as (nl_catd)-1, not as null, so this comparison tells whether a
    // catalogue is open.
    return Catd != (nl_catd)-1;
}

// Message source for gencat: a $set line opens a set, and the numbered lines after it are that
// set's messages. Set 19 holds the two texts that rows attributes to the protocol's table,
// hostname and All. The numbers must agree with those the library looks up, or the translated
// column no longer matches.
const char *german = "$set 2\n"
                     "154 Fernzugriff\n"
                     "907 Prozessoren\n"
                     "909 Ja\n"
                     "910 Nein\n"
                     "168 Initialisieren entladen\n"
                     "171 Laden\n"
                     "173 Beschriften\n"
                     "920 fehlgeschlagen\n"
                     "949 erfolgreich\n"
                     "951 wurde nie gestartet\n"
                     "906 Version %s\n" // takes an argument the name does not have
                     "$set 19\n"
                     "23 Rechnername\n"
                     "45 Alle\n";

// One row serves both tests, so a new row needs its expected text with and without the catalogue.
struct Row {
    Lookup fn;
    const char *in;
    const char *plain;      // without a catalogue
    const char *translated; // with the catalogue above
};

// The i18n_fmsg rows show that a known word at the start is translated and the rest is kept:
// "failed: no space" becomes "fehlgeschlagen: no space". A leading blank or another case prevents
// the match.
const Row rows[] = {
    {i18n_vdxattr, "CPUs", "CPUs", "Prozessoren"},
    {i18n_vdxattr, "remote access", "remote access", "Fernzugriff"},
    {i18n_vdxattr, "client OS type", "client OS type", "client OS type"},
    {i18n_vdxattr, "Vardex version", "Vardex version", "Vardex version"},
    {i18n_vdxattr, "hostname", "hostname", "Rechnername"}, // the protocol's table
    {i18n_vdxattr, "cpus", "cpus", "cpus"},                // exact comparison
    {i18n_vdxattr, "CPUs ", "CPUs ", "CPUs "},
    {i18n_vdxattr, "", "", ""},
    {i18n_vdxval, "Yes", "Yes", "Ja"},
    {i18n_vdxval, "No", "No", "Nein"},
    {i18n_vdxval, "initialize unload", "initialize unload", "Initialisieren entladen"},
    {i18n_vdxval, "Load", "Load", "Laden"},
    {i18n_vdxval, "Label", "Label", "Beschriften"},
    {i18n_vdxval, "Unload", "Unload", "Unload"}, // not in this catalogue
    {i18n_vdxval, "Solaris", "Solaris", "Solaris"},
    {i18n_vdxval, "All", "All", "Alle"}, // the protocol's table
    {i18n_vdxval, "yes", "yes", "yes"},
    {i18n_fmsg, "succeeded", "succeeded", "erfolgreich"},
    {i18n_fmsg, "failed: no space", "failed: no space", "fehlgeschlagen: no space"},
    {i18n_fmsg, "was never started (no client)", "was never started (no client)",
     "wurde nie gestartet (no client)"},
    {i18n_fmsg, "abandoned", "abandoned", "abandoned"},
    {i18n_fmsg, "fail", "fail", "fail"}, // shorter than the word
    {i18n_fmsg, " failed", " failed", " failed"},
    {i18n_fmsg, "Failed", "Failed", "Failed"},
    {i18n_fmsg, "", "", ""},
};

// Needs a process in which no catalogue has been opened. It stands before the catalogue test
// because gtest runs tests in definition order by default, and start_with_catalogue changes
// process-wide state that is not put back.
TEST(AttrText, WithoutCatalogueTheTextsAreTheirOwn) {
    for (const Row &r : rows)
        EXPECT_STREQ(r.fn(r.in), r.plain) << r.in;
    // Every listed value comes back as itself.
    const char *values[] = {"eject initialize",
                            "Set cleaning cartridge uses left",
                            "ADIC-1200c/ADIC-1200d",
                            "ARC-DiamondBack",
                            "Disabled",
                            "completed",
                            "Windows NT Workstation on Alpha",
                            "UX/4800",
                            "Sco v4",
                            "OS/2"};
    for (const char *v : values)
        EXPECT_STREQ(i18n_vdxval(v), v);
    EXPECT_STREQ(i18n_vdxattr("server OS type"), "server OS type");
    EXPECT_EQ(i18n_vdxattr(nullptr), nullptr);
    EXPECT_EQ(i18n_vdxval(nullptr), nullptr);
    EXPECT_EQ(i18n_fmsg(nullptr), nullptr);
    const char *other = "other text"; // unknown texts come back as the same pointer
    // EXPECT_EQ on two char pointers compares addresses, whereas EXPECT_STREQ above compares text.
    // A copy with equal contents would fail here.
    EXPECT_EQ(i18n_vdxattr(other), other);
    EXPECT_EQ(i18n_vdxval(other), other);
    EXPECT_EQ(i18n_fmsg(other), other);
}

TEST(AttrText, TranslatedFromTheCatalogue) {
    if (!start_with_catalogue(german))
        GTEST_SKIP() << "gencat is not available or the catalogue did not open";
    for (const Row &r : rows)
        EXPECT_STREQ(r.fn(r.in), r.translated) << r.in;
    // A catalogue text with conversions the default lacks is refused.
    EXPECT_STREQ(i18n_vdxattr("Vardex version"), "Vardex version");
}

// Builds one attribute called name that holds vals in the given order.
attrlist dates(const char *name, std::initializer_list<const char *> vals) {
    rtest::Texts t(vals.begin(), vals.end());
    return rtest::make_attrs({{name, t}});
}

// Links one node per attribute list, in order. tail points at the link to fill next, so the first
// node needs no special case, and an empty argument gives null. A null attribute list still gets a
// node. The caller frees the chain with reslist_free.
reslist *chain(std::initializer_list<attrlist> lists) {
    reslist *head = nullptr, **tail = &head;
    resid id{};
    for (attrlist a : lists) {
        *tail = reslist_new(&id, a);
        tail = &(*tail)->rl_next;
    }
    return head;
}

TEST(AttrText, LongestLengthOfPlainValues) {
    reslist *l = chain({rtest::make_attrs({{"name", {"ab", "a much longer second value"}}}),
                        rtest::make_attrs({{"name", {"abcde"}}}),
                        rtest::make_attrs({{"name", {}}}),              // no values: skipped
                        rtest::make_attrs({{"other", {"xxxxxxxxxx"}}}), // no attribute
                        nullptr});
    // "ab" and "abcde" are the first values, so the answer is 5. The long second value of the
    // first node would win if later values counted.
    EXPECT_EQ(get_longestlength(l, "name"), 5); // first values only
    // Wide characters take two columns each.
    reslist *wide = chain({rtest::make_attrs({{"name", {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"}}}),
                           rtest::make_attrs({{"name", {"abcde"}}})});
    // The wide text has three characters in nine bytes and takes six columns. Counting characters
    // would give 5, from "abcde", and counting bytes would give 9, so 6 proves that columns are
    // measured.
    EXPECT_EQ(get_longestlength(wide, "name"), 6);
    reslist_free(wide);
    EXPECT_EQ(get_longestlength(l, "other"), 10);
    EXPECT_EQ(get_longestlength(l, "missing"), 0);
    EXPECT_EQ(get_longestlength(nullptr, "name"), 0);
    reslist_free(l);
}

TEST(AttrText, LongestLengthOfDatesIsTheirLocalisedForm) {
    // The long form of the C locale is "%x %X": "01/02/20 10:00:00"; the
    // written texts are 12, 8 and 19 characters long.
    reslist *l = chain({dates("start time", {"1/2/20 10:00"}), dates("start time", {"5/6/2021"}),
                        dates("last start", {"12/31/2019 23:59:59"})});
    // Eight characters of date, a blank and eight of time make 17, longer than either written
    // text.
    EXPECT_EQ(get_longestlength(l, "start time"), 17);
    // Here the written text has 19 characters and the localised form 17, so the result may also be
    // shorter than the stored value.
    EXPECT_EQ(get_longestlength(l, "last start"), 17);
    reslist_free(l);
}

TEST(AttrText, CharacterCounts) {
    // In the third case the text is 30 characters long. The two identifiers with the blank before
    // each take 7 and 6, which leaves 17. The fifth case has a blank inside its brackets and
    // counts in full.
    struct {
        const char *in;
        int n;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"Disk full [I08T] on host [A0B]", 17}, // identifiers do not count
        {"[I08T] first", 12},                   // only after a blank
        {"a [b c]", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mbs_strlen(c.in), c.n) << c.in;
    EXPECT_EQ(mbs_strlen(nullptr), 0);
}

} // namespace
