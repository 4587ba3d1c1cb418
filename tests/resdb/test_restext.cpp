// Resource text: writing, reading, round trips and malformed records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resdb/restext.h"
#include "resdb_test_util.h"
#include "util/print.h"

using namespace rtest;

namespace {

// Key bytes that are not listed stay zero, which the memcmp checks on whole identifiers below
// depend on. At most 32 numbers fit.
resid make_id(std::initializer_list<int> bytes, uint32_t seq) {
    resid id;
    memset(&id, 0, sizeof id);
    int i = 0;
    for (int b : bytes)
        id.rid_key[i++] = static_cast<unsigned char>(b);
    id.rid_seq = seq;
    return id;
}

// A temporary UTF-8 stream holding text, positioned at its start.
FILE *stream_of(const std::string &text) {
    // The stream is open for reading and writing, so a test can also append to it. The caller
    // closes it, and a tmpfile then disappears by itself.
    FILE *f = tmpfile();
    utf8_fp(f);
    fwrite(text.data(), 1, text.size(), f);
    rewind(f);
    return f;
}

// Reads from the start whatever the current position is. The rewind is also what permits reading
// on a stream that was just written, since C requires a repositioning or a flush between the two.
std::string contents(FILE *f) {
    std::string out;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

// Writes one resource with res_store and reads the text back, so the tests can compare exact
// bytes.
std::string stored(const resource &r) {
    FILE *f = tmpfile();
    utf8_fp(f);
    EXPECT_EQ(res_store(f, &r), 0);
    std::string s = contents(f);
    fclose(f);
    return s;
}

// What one parse left behind, copied out of the C structures so that nothing needs freeing later.
// The defaults stand for a member the reader in question does not fill: parse_fp leaves used at 0.
struct Parsed {
    bool ok = false;
    int number = 0; // of the error
    std::string text;
    Named attrs;
    resid id{};
    int col = 0;
    int lineno = 0;
    size_t used = 0;
};

// res_parsebuf moves t forward, so its distance from the start of the input is the number of bytes
// consumed. The attributes and the identifier are taken after an error as well, because the parser
// keeps what it read up to that point and the tests check it.
Parsed parse_buf(const std::string &in) {
    Parsed p;
    resource r;
    const char *t = in.c_str();
    errinfo *e = res_parsebuf(&t, &p.lineno, &p.col, &r);
    p.used = static_cast<size_t>(t - in.c_str());
    p.ok = e == nullptr;
    if (e != nullptr) {
        EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RAP);
        p.number = ERR_NUMBER(e->code);
        p.text = e->text != nullptr ? e->text : "";
    }
    // Has to come before attrlist_free, which ends the life of the list that named walks.
    p.attrs = named(r.res_attrs);
    p.id = r.res_id;
    attrlist_free(r.res_attrs);
    return p;
}

// The same through a stream read in lines of at most size - 1 bytes.
Parsed parse_fp(const std::string &in, int size) {
    Parsed p;
    FILE *f = stream_of(in);
    // The reader works in this caller-supplied buffer. A small size cuts the input at awkward
    // places, such as between a backslash and the character it escapes.
    std::vector<char> line(static_cast<size_t>(size));
    resource r;
    errinfo *e = res_parsefp(f, line.data(), size, &p.lineno, &p.col, &r);
    p.ok = e == nullptr;
    if (e != nullptr) {
        p.number = ERR_NUMBER(e->code);
        p.text = e->text != nullptr ? e->text : "";
    }
    p.attrs = named(r.res_attrs);
    p.id = r.res_id;
    attrlist_free(r.res_attrs);
    fclose(f);
    return p;
}

} // namespace

// A value is quoted when asked for, when it is empty, when it begins or ends with a blank or tab,
// when it holds a comma, colon, semicolon, hash, newline, quote, backslash or carriage return, or
// when it is long: 681 characters still go bare and 682 do not. Inside the quotes a backslash goes
// before a quote, a backslash and a carriage return. A run of 3000 is broken by a backslash and
// newline after 2043 characters, leaving 957.
TEST(ValStr, WrittenForms) {
    struct Case {
        std::string in;
        int quote;
        std::string out;
    } cases[] = {
        {"abc", 0, "abc"},
        {"abc", 1, "\"abc\""},
        {"", 0, "\"\""},
        {"one two", 0, "one two"},
        {"a,b", 0, "\"a,b\""},
        {"a:b", 0, "\"a:b\""},
        {"a;b", 0, "\"a;b\""},
        {"a#b", 0, "\"a#b\""},
        {"a\nb", 0, "\"a\nb\""},
        {"a\"b", 0, "\"a\\\"b\""},
        {"a\\b", 0, "\"a\\\\b\""},
        {"a\rb", 0, "\"a\\\rb\""},
        {" a", 0, "\" a\""},
        {"a ", 0, "\"a \""},
        {"\ta", 0, "\"\ta\""},
        {"a\t", 0, "\"a\t\""},
        {"a b\tc", 0, "a b\tc"},
        {std::string(681, 'x'), 0, std::string(681, 'x')},
        {std::string(682, 'x'), 0, "\"" + std::string(682, 'x') + "\""},
        {std::string(3000, 'x'), 0,
         "\"" + std::string(2043, 'x') + "\\\n" + std::string(957, 'x') + "\""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(val_str(c.in.c_str(), c.quote), c.out) << c.in.substr(0, 40);
    // A null value is written like an empty one, as a pair of quotes.
    EXPECT_STREQ(val_str(nullptr, 0), "\"\"");
}

TEST(ValStr, ContinuationCountRestartsAtNewlines) {
    // 2000 characters, a newline, 2000 more: no continuation is needed.
    std::string v = std::string(2000, 'a') + "\n" + std::string(2000, 'b');
    // Each run of 2000 stays under the 2043 characters at which WrittenForms expects a break,
    // while the 4001 together would pass it.
    EXPECT_EQ(val_str(v.c_str(), 0), "\"" + v + "\"");
}

// The widths decide where a line breaks. "n: " counts 3, so 76 more characters give 79 and stay,
// while 77 give 80 and wrap. Before the first value the break is a backslash and a newline, as
// there is no comma to break after; between values a plain newline follows the comma. Two values
// of 40 do not fit together, so the second starts a new line. The identifier line comes last and
// has no semicolon.
TEST(ResStore, Layout) {
    struct Case {
        const char *what;
        Named attrs;
        resid id;
        std::string out;
    } cases[] = {
        {"values",
         {{"name", {"a", "b"}}},
         make_id({1, 2, 3}, 5),
         "name: a, b;\nresource identifier: 1.2.3(5)\n"},
        {"no values", {{"type", {}}}, make_id({}, 0), "type:;\nresource identifier: 0(0)\n"},
        {"empty value", {{"a", {""}}}, make_id({9}, 1), "a: \"\";\nresource identifier: 9(1)\n"},
        {"quoted name",
         {{"a:b", {"x"}}},
         make_id({}, 1),
         "\"a:b\": x;\nresource identifier: 0(1)\n"},
        {"second value wraps",
         {{"n", {std::string(40, 'a'), std::string(40, 'b')}}},
         make_id({}, 1),
         "n: " + std::string(40, 'a') + ",\n" + std::string(40, 'b') +
             ";\nresource identifier: 0(1)\n"},
        // counter 3 + 76 = 79: still on the line; 77 reaches 80.
        {"fits below 80",
         {{"n", {std::string(76, 'a')}}},
         make_id({}, 1),
         "n: " + std::string(76, 'a') + ";\nresource identifier: 0(1)\n"},
        {"first value wraps",
         {{"n", {std::string(77, 'a')}}},
         make_id({}, 1),
         "n:\\\n" + std::string(77, 'a') + ";\nresource identifier: 0(1)\n"},
        {"counter after a wrap",
         {{"n", {std::string(77, 'a'), "b", "c"}}},
         make_id({}, 1),
         "n:\\\n" + std::string(77, 'a') + ", b,\nc;\nresource identifier: 0(1)\n"},
        {"attributes in order",
         {{"b", {"2"}}, {"A", {"1"}}},
         make_id({}, 1),
         "A: 1;\nb: 2;\nresource identifier: 0(1)\n"},
    };
    for (auto &c : cases) {
        // The resource is on the stack, so only its attribute list is released at the end of the
        // round.
        resource r{make_attrs(c.attrs), c.id};
        EXPECT_EQ(stored(r), c.out) << c.what;
        attrlist_free(r.res_attrs);
    }
}

TEST(ResStore, NullAndFailedWrites) {
    EXPECT_EQ(res_store(stdout, nullptr), -1);
    FILE *f = fopen("/dev/full", "w");
    if (f == nullptr)
        GTEST_SKIP() << "no /dev/full";
    // Without a buffer each write reaches the device at once and fails inside res_store. With one,
    // this short record would wait in memory and the failure would show only when the stream is
    // flushed.
    setvbuf(f, nullptr, _IONBF, 0);
    resource r{make_attrs({{"a", {"x"}}}), make_id({}, 1)};
    EXPECT_EQ(res_store(f, &r), -1);
    attrlist_free(r.res_attrs);
    fclose(f);
}

// A newline ends the resource unless a comma, a semicolon, a backslash or an open quote comes
// before it: "a: x\nb: y;" yields only a, while "a: x;\nb: y;" yields both. A comment disappears
// together with its newline, so "val # c\n more" keeps the blank on either side and becomes "val
// more". Blanks at the end of a value are cut back only as far as the last quoted or escaped part,
// which is why x followed by a blank and an empty pair of quotes keeps its blank.
TEST(ResParse, Forms) {
    struct Case {
        const char *what;
        std::string in;
        Named attrs;
    } cases[] = {
        {"blanks kept", "name: one two;\n", {{"name", {"one two"}}}},
        {"two values", "name: one, two;\n", {{"name", {"one", "two"}}}},
        {"no values", "a:;\n", {{"a", {}}}},
        {"empty value", "a: \"\";\n", {{"a", {""}}}},
        {"empty place", "a: x,,y;\n", {{"a", {"x", "y"}}}},
        {"trailing comma", "a: x,;\n", {{"a", {"x"}}}},
        {"quoted comma", "a: \"x, y\" ;\n", {{"a", {"x, y"}}}},
        {"escaped comma", "a: x\\,y;\n", {{"a", {"x,y"}}}},
        {"escaped quote", "a: \"q\\\"t\";\n", {{"a", {"q\"t"}}}},
        {"escaped backslash", "a: \"q\\\\t\";\n", {{"a", {"q\\t"}}}},
        {"mixed parts", "a: x \"y\" z;\n", {{"a", {"x y z"}}}},
        {"hash in quotes", "a: \"x#y\";\n", {{"a", {"x#y"}}}},
        {"newline in quotes", "a: \"x\ny\";\n", {{"a", {"x\ny"}}}},
        {"quoted blanks kept", "a: \"  p  \"  ;\n", {{"a", {"  p  "}}}},
        {"trailing blanks to quote", "a: x \"\"  ;\n", {{"a", {"x "}}}},
        {"escaped blank kept", "a: x\\ ;\n", {{"a", {"x "}}}},
        {"trailing blanks cut", "a: x \t ;\n", {{"a", {"x"}}}},
        {"comma swallows newline", "a: one,\n two;\n", {{"a", {"one", "two"}}}},
        {"semicolon swallows newline", "a: x;\nb: y;\n", {{"a", {"x"}}, {"b", {"y"}}}},
        {"continuation before value", "a:\\\none;\n", {{"a", {"one"}}}},
        {"continuation in word", "a: on\\\ne;\n", {{"a", {"one"}}}},
        {"crlf lines", "a: x,\r\n y;\r\nb: z;\r\n", {{"a", {"x", "y"}}, {"b", {"z"}}}},
        {"cr in quotes dropped", "a: \"x\ry\";\n", {{"a", {"xy"}}}},
        {"escaped cr in quotes", "a: \"x\\\ry\";\n", {{"a", {"x\ry"}}}},
        {"comment line", "a: x;\n# text, with: marks;\nb: y;\n", {{"a", {"x"}}, {"b", {"y"}}}},
        {"comment after value", "a: x; # note\nb: y;\n", {{"a", {"x"}}, {"b", {"y"}}}},
        {"comment inside word", "a: val # c\n more;\n", {{"a", {"val  more"}}}},
        {"several on a line", "a: x; b: y\n", {{"a", {"x"}}, {"b", {"y"}}}},
        {"line without semicolon", "a: x\nb: y;\n", {{"a", {"x"}}}},
        {"blank line ends", "a: x;\n\nb: y;\n", {{"a", {"x"}}}},
        {"same name any case", "A: x;\na: y;\n", {{"A", {"x", "y"}}}},
        {"sorted", "b: 1;\na: 2;\n", {{"a", {"2"}}, {"b", {"1"}}}},
        {"utf-8",
         "n\xc3\xa4me: \xe6\x97\xa5\xe6\x9c\xac;\n",
         {{"n\xc3\xa4me", {"\xe6\x97\xa5\xe6\x9c\xac"}}}},
        {"empty name", "\"\": x;\n", {{"", {"x"}}}},
        {"63-character name", std::string(63, 'n') + ": x;\n", {{std::string(63, 'n'), {"x"}}}},
        {"long line", "a: " + std::string(10000, 'v') + ";\n", {{"a", {std::string(10000, 'v')}}}},
        {"blank line alone", "\n", {}},
        {"comment alone", "# x\n", {}},
        {"end of input after semicolon", "a: x;", {{"a", {"x"}}}},
    };
    for (const auto &c : cases) {
        // Size 0 selects the string reader. Size 2 hands the stream reader one byte at a time,
        // splitting escapes, CR LF pairs and UTF-8 characters; 4096 takes every input but the
        // 10000-character value in one piece. The result must not depend on it.
        for (int size : {0, 2, 5, 4096}) {
            Parsed p = size == 0 ? parse_buf(c.in) : parse_fp(c.in, size);
            EXPECT_TRUE(p.ok) << c.what << " size " << size << ": " << p.text;
            EXPECT_EQ(p.attrs, c.attrs) << c.what << " size " << size;
        }
    }
}

// The attribute name is matched in any case, and its line ends the resource although it has no
// semicolon and no blank line follows. The attribute after it is left for the next call.
TEST(ResParse, IdentifierLine) {
    Parsed p = parse_buf("name: x;\nResource Identifier: 10.20(3)\nnext: y;\n");
    ASSERT_TRUE(p.ok) << p.text;
    EXPECT_EQ(p.attrs, (Named{{"name", {"x"}}}));
    resid want = make_id({10, 20}, 3);
    EXPECT_EQ(memcmp(&p.id, &want, sizeof want), 0);
    // The resource ends with the identifier's line.
    EXPECT_EQ(p.used, strlen("name: x;\nResource Identifier: 10.20(3)\n"));
    EXPECT_EQ(p.lineno, 2);
}

// The column is that of the character at which the parser gave up, counted from 1. In "name
// value;" the semicolon is the eleventh character and shows that no colon came. A name that is too
// large is reported at its start, column 1. Columns count characters, not bytes: the two-byte
// letter in the last case counts once, so its semicolon is in column 4.
TEST(ResParse, Malformed) {
    struct Case {
        const char *what;
        std::string in;
        int number;
        const char *text;
        // 0 means that the column is not checked for this case.
        int col;
    } cases[] = {
        {"no separator", "name value;\n", 21, "missing separator", 11},
        {"name alone", "name\n", 21, "missing separator", 5},
        {"comma after name", "a, b: x;\n", 21, "missing separator", 2},
        {"missing name", ": x;\n", 21, "missing attribute name", 1},
        {"colon in values", "a: x: y;\n", 21, "unterminated value list", 5},
        {"colon first", "a: : y;\n", 21, "unterminated value list", 4},
        {"name too large", std::string(70, 'n') + ": x;\n", 21, "name too large", 1},
        {"64 characters", std::string(64, 'n') + ": x;\n", 21, "name too large", 1},
        {"end inside attribute", "a: x", 21, "Unexpected end of input", 4},
        {"end inside quotes", "a: \"x;\n", 21, "Unexpected end of input", 0},
        {"end after backslash", "a: x\\", 21, "Unexpected end of input", 5},
        {"end after comma", "a: x,\n", 21, "Unexpected end of input", 0},
        {"column counts characters", "\xc3\xa4 b;\n", 21, "missing separator", 4},
    };
    for (const auto &c : cases) {
        for (int size : {0, 3, 4096}) {
            Parsed p = size == 0 ? parse_buf(c.in) : parse_fp(c.in, size);
            EXPECT_FALSE(p.ok) << c.what;
            EXPECT_EQ(p.number, c.number) << c.what;
            EXPECT_EQ(p.text, c.text) << c.what << " size " << size;
            if (c.col > 0) {
                EXPECT_EQ(p.col, c.col) << c.what << " size " << size;
            }
        }
    }
    // What was read is kept; the missing name is "unknown".
    Parsed p = parse_buf("b: 1;\n, x;\n");
    EXPECT_EQ(p.attrs, (Named{{"b", {"1"}}, {"unknown", {}}}));
    // A name that is too long is cut to 63 characters and kept without values.
    p = parse_buf(std::string(70, 'n') + ": x;\n");
    EXPECT_EQ(p.attrs, (Named{{std::string(63, 'n'), {}}}));
}

// A null line counter, column or resource is refused with error 17. stdin serves only as a stream
// that is not null, and r is not looked at after the calls, since nothing promises that it was
// filled.
TEST(ResParse, InvalidArguments) {
    resource r;
    int lineno = 0, col = 0;
    const char *t = "a: x;\n";
    errinfo *e = res_parsebuf(&t, nullptr, &col, &r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RAP);
    EXPECT_EQ(ERR_NUMBER(e->code), 17);
    char line[16];
    e = res_parsefp(stdin, line, sizeof line, &lineno, nullptr, &r);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), 17);
    e = res_parsefp(stdin, line, sizeof line, &lineno, &col, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), 17);
}

// Whatever res_store writes must be read back unchanged by both readers, so the values gather
// everything that needs quoting, escaping or wrapping: marks, outer blanks, carriage returns,
// empty texts and long runs. A change to the writer or to the parser alone shows up here.
TEST(ResText, RoundTrips) {
    std::vector<Named> cases = {
        {{"name", {"a", "b"}}, {"type", {}}},
        {{"comma", {"x, y", "a,b,c"}}},
        {{"quote", {"say \"hi\"", "\""}}},
        {{"empty", {"", "", "x"}}},
        {{"blanks", {" lead", "trail ", "\ttab", "in side", "  "}}},
        {{"marks", {"a:b", "a;b", "#x", "back\\slash", "\\"}}},
        {{"lines", {"one\ntwo", "\n", "cr\rlf\r\n"}}},
        {{"long", {std::string(5000, 'z'), std::string(681, 'q')}}},
        {{"wrap", {std::string(60, 'a'), std::string(60, 'b'), std::string(79, 'c'), "d"}}},
        {{"utf8 \xc3\xa4", {"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e", "caf\xc3\xa9"}}},
        {{"a:b name", {"v"}}, {"", {"empty name"}}, {" padded ", {}}},
        {{std::string(63, 'n'), {std::string(300, 'v')}}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        resource r{make_attrs(cases[i]), make_id({1, 2, 3, 200, 0, 7}, 42)};
        std::string text = stored(r);
        // Entry 7 is the 5000-character value; a new entry in front of it means changing this
        // index.
        if (i == 7) {
            EXPECT_NE(text.find("\\\n"), std::string::npos) << "continuations expected";
        }
        for (int size : {0, 7, 2048}) {
            Parsed p = size == 0 ? parse_buf(text) : parse_fp(text, size);
            ASSERT_TRUE(p.ok) << i << ": " << p.text << "\n" << text;
            // Compared with the list that was written, not with cases[i], because the attributes
            // are kept in name order and the table does not always list them so.
            EXPECT_EQ(p.attrs, named(r.res_attrs)) << i << " size " << size << "\n" << text;
            EXPECT_EQ(memcmp(&p.id, &r.res_id, sizeof r.res_id), 0) << i;
        }
        attrlist_free(r.res_attrs);
    }
}

// Blank lines and comments before a record are passed over, however many there are, and an
// identifier line ends a record just as a blank line does.
TEST(ResList, ReadsEveryResourceInOrder) {
    std::string text = "\n# a file\nname: one;\ntype: x;\nresource identifier: 1(1)\n\n"
                       "\n\nname: two;\nresource identifier: 2(1)\n\nresource identifier: 3(1)\n";
    for (int size : {0, 4, 2048}) {
        reslist *l = nullptr;
        int lineno = 0, col = 0;
        errinfo *e;
        if (size == 0) {
            const char *t = text.c_str();
            e = reslist_parsebuf(&t, &lineno, &col, &l);
            // The string reader must consume everything and leave the pointer on the terminator.
            EXPECT_EQ(*t, '\0');
        } else {
            FILE *f = stream_of(text);
            std::vector<char> line(static_cast<size_t>(size));
            e = reslist_parsefp(f, line.data(), size, &lineno, &col, &l);
            fclose(f);
        }
        // The text is evaluated only when the assertion fails, so a null e is not followed here.
        ASSERT_EQ(e, nullptr) << e->text;
        std::vector<std::pair<Named, int>> got;
        for (reslist *n = l; n != nullptr; n = n->rl_next)
            got.emplace_back(named(n->rl_res.res_attrs), n->rl_res.res_id.rid_key[0]);
        // The third has no attributes and is not listed.
        std::vector<std::pair<Named, int>> want = {{{{"name", {"one"}}, {"type", {"x"}}}, 1},
                                                   {{{"name", {"two"}}}, 2}};
        EXPECT_EQ(got, want) << "size " << size;
        reslist_free(l);
    }
}

TEST(ResList, FirstErrorFreesTheList) {
    std::string text = "a: 1;\nresource identifier: 1(1)\n\nb 2;\n";
    // A value that is neither null nor a list, to show that the reader itself sets the pointer to
    // null on failure. One good record comes before the bad one, so a list did exist by then.
    reslist *l = reinterpret_cast<reslist *>(1);
    int lineno = 0, col = 0;
    const char *t = text.c_str();
    errinfo *e = reslist_parsebuf(&t, &lineno, &col, &l);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "missing separator");
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(lineno, 4);

    FILE *f = stream_of(text);
    char line[64];
    // Set back so that the 4 expected below has to come from the stream reader.
    lineno = 0;
    e = reslist_parsefp(f, line, sizeof line, &lineno, &col, &l);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(lineno, 4);
    EXPECT_EQ(col, 4);
    fclose(f);
}

// A bad record costs everything up to the next blank line, well-formed lines included: "more: x;"
// is lost along with "b 2;". A line holding only carriage returns counts as blank. The good
// records on both sides stay in the list, and -1 reports that something was skipped.
TEST(ResList, TolerantReaderSkipsBadRecords) {
    struct Case {
        const char *what;
        std::string in;
        std::vector<std::string> names;
        int rc;
    } cases[] = {
        {"second of three bad",
         "a: 1;\nresource identifier: 1(1)\n\nb 2;\nmore: x;\n\nc: 3;\nresource identifier: "
         "3(1)\n\n",
         {"a", "c"},
         -1},
        {"blank line with carriage returns", "bad value;\r\n\r\r\nc: 3;\n", {"c"}, -1},
        {"bad record at the end", "a: 1;\n\nx: y: z;\n", {"a"}, -1},
        {"all good", "a: 1;\n\nb: 2;\n", {"a", "b"}, 0},
        {"comment in the bad record", "a b;\n# c\nmore;\n\nc: 3;\n", {"c"}, -1},
    };
    for (const auto &c : cases) {
        for (int size : {3, 2048}) {
            FILE *f = stream_of(c.in);
            std::vector<char> line(static_cast<size_t>(size));
            reslist *l = nullptr;
            EXPECT_EQ(reslist_parsefp_noerr(f, line.data(), size, &l), c.rc) << c.what;
            std::vector<std::string> names;
            for (reslist *n = l; n != nullptr; n = n->rl_next)
                names.emplace_back(n->rl_res.res_attrs->a_name);
            EXPECT_EQ(names, c.names) << c.what << " size " << size;
            // The list belongs to the caller even when the result is -1.
            reslist_free(l);
            fclose(f);
        }
    }
}

TEST(ResParse, PrintsTheErrorAndTheLine) {
    FILE *f = stream_of("name value;\n");
    // Starts as a value that is not null, so the null below must have been stored by res_parse.
    attrlist a = reinterpret_cast<attrlist>(1);
    testing::internal::CaptureStderr();
    int rc = res_parse(f, &a);
    std::string err = testing::internal::GetCapturedStderr();
    fclose(f);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(a, nullptr);
    // The mark stands under the column of the error: ten blanks put it in column 11, below the
    // semicolon.
    EXPECT_EQ(err, "Resource parse error: missing separator\nname value;\n          ^\n");

    testing::internal::CaptureStderr();
    rc = res_parseline("a: x: y;", &a);
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "Resource parse error: unterminated value list\na: x: y;\n    ^\n");
}

// A blank line ends a record and is consumed with it, so the first call takes "a: 1;" and the
// blank line behind it. A result of 0 with a null list means an empty record; callers that loop
// must go on until -1, which stands for the end of the input as well as for an error.
TEST(ResParse, SimpleEntryPoints) {
    FILE *f = stream_of("a: 1;\n\n\nb: 2;\n");
    attrlist a = nullptr;
    EXPECT_EQ(res_parse(f, &a), 0);
    EXPECT_EQ(named(a), (Named{{"a", {"1"}}}));
    attrlist_free(a);
    EXPECT_EQ(res_parse(f, &a), 0); // the second blank line: nothing, not at the end yet
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(res_parse(f, &a), 0);
    EXPECT_EQ(named(a), (Named{{"b", {"2"}}}));
    attrlist_free(a);
    EXPECT_EQ(res_parse(f, &a), -1); // the end
    fclose(f);

    // A single line needs no newline at its end.
    EXPECT_EQ(res_parseline("x: 1, 2;", &a), 0);
    EXPECT_EQ(named(a), (Named{{"x", {"1", "2"}}}));
    attrlist_free(a);
}

TEST(ResText, MarkErrorAppendsAComment) {
    FILE *f = stream_of("a: 1;\n\nb 2;\n");
    char line[64];
    int lineno = 0, col = 0;
    reslist *l = nullptr;
    errinfo *e = reslist_parsefp(f, line, sizeof line, &lineno, &col, &l);
    ASSERT_NE(e, nullptr);
    // The mark goes to the end of the stream as a comment line, after everything that was read,
    // and the line counter is set to 0.
    EXPECT_EQ(resfp_markerror(f, &lineno, col, e), 0);
    EXPECT_EQ(lineno, 0);
    EXPECT_EQ(contents(f), "a: 1;\n\nb 2;\n# Parse error on line 3: missing separator\n");
    fclose(f);
    // The comment line is ignored by the next reader.
    f = stream_of("a: 1;\n# Parse error on line 3: missing separator\n\n");
    EXPECT_EQ(reslist_parsefp(f, line, sizeof line, &lineno, &col, &l), nullptr);
    ASSERT_NE(l, nullptr);
    // Neither the comment nor the blank line after it starts a second record.
    EXPECT_EQ(l->rl_next, nullptr);
    reslist_free(l);
    fclose(f);
}
