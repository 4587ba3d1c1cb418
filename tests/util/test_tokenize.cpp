// Words of a text, and command lines that the shell reads back word for word.
#include "util/tokenize.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "util/print.h"
#include "test_print_capture.h"

namespace {

// Splits texts with tokenize and builds command lines with command_string, then lets a real shell
// judge the quoting. split() turns the returned pointer vector into strings and frees it; join()
// does the same for the allocated command line. shell_words() feeds a joined line to the shell and
// collects the arguments that arrive, so the words should survive the whole trip unchanged. Tests
// that need messages raise the shared Debug level, capture stderr and put the level back before
// asserting.
std::vector<std::string> split(const std::string &text, const char *separators, int quoting,
                               int *rc_out = nullptr) {
    // tokenize takes a writable, null-terminated text, so it gets a private copy and the caller's
    // string stays as it is.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int count = -1;
    char **vec = nullptr;
    int rc = tokenize(buf.data(), &count, &vec, separators, quoting);
    if (rc_out)
        *rc_out = rc;
    std::vector<std::string> out;
    if (rc != 0)
        return out;
    // The words are copied into strings here, before buf and vec go away.
    for (int i = 0; i < count; i++)
        out.emplace_back(vec[i]);
    EXPECT_EQ(vec[count], nullptr);
    // A single free of the vector; the words are not freed one by one.
    free(vec);
    return out;
}

struct TCase {
    const char *text;
    // Null selects the default separators: blank, tab and line end. With ":" a blank is an
    // ordinary character, as in "a b:c".
    const char *separators;
    // With 1, single quotes and backquotes also group words and backslash escapes are resolved.
    // Double quotes group in both modes, but with 0 a backslash before an inner quote stays in the
    // word.
    int quoting;
    std::vector<std::string> words;
};

// Some rows are easy to misread. An unclosed double quote ends at the line end, so "a b and c are
// two words. A backslash before a blank protects nothing, even with quoting on: the word keeps its
// backslash and the blank still separates. A double backslash becomes a single one only with
// quoting on.
TEST(Tokenize, Table) {
    const TCase cases[] = {
        {"x y\tz", nullptr, 0, {"x", "y", "z"}},
        {"  x  \n y ", nullptr, 0, {"x", "y"}},
        {"x (y z) w", nullptr, 0, {"x", "y z", "w"}},
        {"'it\\'s' b", nullptr, 1, {"it's", "b"}},
        {"'it s' b", nullptr, 0, {"'it", "s'", "b"}},
        {"`a b` c", nullptr, 1, {"a b", "c"}},
        {"a:b::c", ":", 0, {"a", "b", "c"}},
        {"a b:c", ":", 0, {"a b", "c"}},
        {"\"a b\" c", nullptr, 0, {"a b", "c"}},
        {"\"a \\\" b\" c", nullptr, 0, {"a \\\" b", "c"}},
        {"\"a \\\" b\" c", nullptr, 1, {"a \" b", "c"}},
        {"\"a b\nc", nullptr, 0, {"a b", "c"}},
        {"\"open to the end", nullptr, 1, {"open to the end"}},
        {"a\\ b", nullptr, 1, {"a\\", "b"}},
        {"a\\\\b", nullptr, 1, {"a\\b"}},
        {"a\\\\b", nullptr, 0, {"a\\\\b"}},
        {"x)y", nullptr, 0, {"x", "y"}},
        {"", nullptr, 0, {}},
        {" \t\n", nullptr, 1, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(split(c.text, c.separators, c.quoting), c.words) << c.text;
}

TEST(Tokenize, NullOutputsAreRefused) {
    char text[] = "a b";
    int count = 0;
    char **vec = nullptr;
    EXPECT_EQ(tokenize(text, nullptr, &vec, nullptr, 0), 1);
    EXPECT_EQ(tokenize(text, &count, nullptr, nullptr, 0), 1);
    // A null text is not an error, unlike null outputs. It gives no words but still a vector
    // holding the closing null, which the caller has to free.
    EXPECT_EQ(tokenize(nullptr, &count, &vec, nullptr, 0), 0);
    EXPECT_EQ(count, 0);
    ASSERT_NE(vec, nullptr);
    EXPECT_EQ(vec[0], nullptr);
    free(vec);
}

TEST(Tokenize, VectorGrowsPastAHundred) {
    std::string text;
    // 450 words pass both growth steps checked below: the vector goes from 100 to 200 entries and
    // from 400 to 800, doubling each time.
    for (int i = 0; i < 450; i++)
        text += "w" + std::to_string(i) + " ";
    int saved = Debug;
    Debug = 3;
    Capture cap(stderr);
    auto words = split(text, nullptr, 0);
    std::string err = cap.stop();
    Debug = saved;
    ASSERT_EQ(words.size(), 450u);
    for (int i = 0; i < 450; i++)
        EXPECT_EQ(words[i], "w" + std::to_string(i));
    EXPECT_NE(err.find("numtokens = 100; \t\t\t\t\ttoken_size= 200\n"), std::string::npos) << err;
    EXPECT_NE(err.find("numtokens = 400; \t\t\t\t\ttoken_size= 800\n"), std::string::npos) << err;
    // Exactly a hundred words still leave room for the closing null.
    text.clear();
    for (int i = 0; i < 100; i++)
        text += "x ";
    // A hundred words need 101 entries. split() checks that the last one is null.
    EXPECT_EQ(split(text, nullptr, 0).size(), 100u);
}

TEST(Tokenize, AnnouncesEachToken) {
    int saved = Debug;
    Debug = 7;
    Capture cap(stderr);
    // Only the messages count here, so the words are dropped.
    split("alpha beta", nullptr, 0);
    std::string err = cap.stop();
    Debug = saved;
    EXPECT_NE(err.find("current token = alpha\n"), std::string::npos) << err;
    EXPECT_NE(err.find("current token = beta\n"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------

std::string join(const std::vector<std::string> &words, int quoting) {
    // The pointers lead into the strings of words, which outlive the call. The null added last is
    // how command_string finds the end.
    std::vector<char *> argv;
    for (const auto &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    // A null buffer of size 0 asks for an allocated result, which this function frees after
    // copying it.
    char *s = command_string(argv.data(), quoting, nullptr, 0);
    EXPECT_NE(s, nullptr);
    // EXPECT_NE does not stop the function, and a string must not be built from a null pointer.
    std::string out = s ? s : "";
    free(s);
    return out;
}

// Runs the line through "/bin/sh -c" (popen) in front of printf '%s\0' and
// returns the words the shell passed on.
std::vector<std::string> shell_words(const std::vector<std::string> &words) {
    // printf receives a backslash and a zero and writes the null byte itself, repeating the format
    // for each further argument. A null byte cannot occur inside an argument, so words holding
    // blanks or line ends remain distinct.
    std::vector<std::string> cmd = {"printf", "%s\\0"};
    cmd.insert(cmd.end(), words.begin(), words.end());
    std::string line = join(cmd, 1);
    FILE *p = popen(line.c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p) {
        // A nonzero status means that the shell could not parse the line or that printf failed.
        EXPECT_EQ(pclose(p), 0) << line;
    }
    std::vector<std::string> got;
    size_t start = 0;
    // Each null byte closes a word, so two in a row give an empty word: "a", null, null yields "a"
    // and "".
    for (size_t i = 0; i < out.size(); i++)
        if (out[i] == '\0') {
            got.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    return got;
}

TEST(CommandString, ShellSeesTheSameWords) {
    const std::vector<std::string> words = {
        ";",         "a;b",       "$(x)", "`id`", "$HOME",   "a b", "it's", "'",   "''",
        "\"q\"",     "back\\",    "\\\\", "",     "*",       "~",   "x=y",  "a|b", "&",
        "line\nend", "tab\there", "!",    "#c",   "${x:-y}", "\\n", "-e",
    };
    // Nearly every word holds something the shell would expand, split at or run if it were left
    // unquoted, and then the lists would differ.
    EXPECT_EQ(shell_words(words), words);
}

TEST(CommandString, RoundTripThroughTokenize) {
    const char *lines[] = {
        "cmd 'a b' \"c $d\" `e;f` plain\\ word",
        "rm -rf 'it\\'s' \"x\\\"y\"",
        "echo $(reboot) ; ls | wc",
    };
    for (const char *line : lines) {
        auto words = split(line, nullptr, 1);
        ASSERT_FALSE(words.empty());
        // The words come from tokenize this time, with its quotes already removed. command_string
        // has to quote them anew, so $(reboot) arrives as text and is not run.
        EXPECT_EQ(shell_words(words), words) << line;
    }
}

TEST(CommandString, Form) {
    EXPECT_EQ(join({"ls", "a b"}, 1), "'ls' 'a b'");
    EXPECT_EQ(join({"x y\\"}, 0), "'x y\\'");
    // Nothing can be escaped inside single quotes, so the quote is closed, a backslashed quote is
    // added and a new one is opened.
    EXPECT_EQ(join({"it's"}, 0), "'it'\\''s'");
    char *none[] = {nullptr};
    // No words give null rather than an allocated empty line.
    EXPECT_EQ(command_string(none, 1, nullptr, 0), nullptr);
    EXPECT_EQ(command_string(nullptr, 1, nullptr, 0), nullptr);
}

TEST(CommandString, CallerBuffer) {
    char a0[] = "ab", a1[] = "c'd";
    char *argv[] = {a0, a1, nullptr};
    const std::string want = "'ab' 'c'\\''d'";
    // The text has 13 characters, so 14 bytes with the terminator are just enough.
    std::vector<char> buf(want.size() + 1, 'Z');
    EXPECT_EQ(command_string(argv, 1, buf.data(), buf.size()), buf.data());
    EXPECT_EQ(std::string(buf.data()), want);
    // All sizes from 0 to 13 must be refused. At 13 the characters would fit, but not the
    // terminator.
    for (size_t size = 0; size <= want.size(); size++) {
        // The extra byte lies outside the size passed on, so a change to it shows a write past the
        // end.
        std::vector<char> small(size + 1, 'Z');
        EXPECT_EQ(command_string(argv, 1, small.data(), size), nullptr) << size;
        EXPECT_EQ(small[size], 'Z') << "wrote past the buffer at size " << size;
    }
}

} // namespace
