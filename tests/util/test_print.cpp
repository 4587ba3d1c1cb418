// Messages, diagnostics, stream kinds and the positional formatter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/catalog.h"
#include "util/print.h"
#include "test_print_capture.h"

namespace {

std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *out = nullptr;
    int n = i18n_vsprintf(nullptr, &out, format, ap);
    va_end(ap);
    std::string s = out ? std::string(out) : std::string("<null>");
    EXPECT_EQ(n, out ? static_cast<int>(s.size()) : -1);
    std::free(out);
    return s;
}

TEST(Print, PrinterrGathersIdentifiersOnRawStream) {
    setMyname("/usr/bin/save");
    utf8_fd(2);
    Capture cap(stderr);
    printerr("%s\n", "a [I08T] b [J05]");
    EXPECT_EQ(cap.stop(), "save: a b [I08T-J05]\n");
}

TEST(Print, PrinterrStripsIdentifiersOnUserStream) {
    setMyname("save");
    Capture cap(stderr);
    printerr("%s\n", "a [I08T] b [J05]");
    EXPECT_EQ(cap.stop(), "save: a b\n");
}

TEST(Print, DprintfTestsTheLevel) {
    setMyname("prog");
    Debug = 1;
    Capture cap(stderr);
    dprintf(2, "hidden %s\n", "x");
    dprintf(1, "shown %d\n", 1);
    dprintf(0, "zero\n");
    EXPECT_EQ(cap.stop(), "prog: shown 1\nprog: Diagnostic: zero\n");
}

TEST(Print, PositionalArguments) {
    char buf[64];
    i18n_sprintf(buf, "%2$s %1$s", "a", "b");
    EXPECT_STREQ(buf, "b a");
    EXPECT_EQ(fmt("%2$*1$d|%3$.*4$f", 5, 42, 3.14159, 2), "   42|3.14");
    EXPECT_EQ(fmt("%ld %lld %c %s", 1L << 40, -(1LL << 50), 'z', "s"),
              "1099511627776 -1125899906842624 z s");
}

TEST(Print, StringWidthsCountColumns) {
    // U+3042 takes two columns and three bytes.
    EXPECT_EQ(fmt("[%-4s]", "\xE3\x81\x82"), "[\xE3\x81\x82  ]");
    EXPECT_EQ(fmt("[%.1s]", "\xE3\x81\x82z"), "[]");
    EXPECT_EQ(fmt("[%.2s]", "\xE3\x81\x82z"), "[\xE3\x81\x82]");
    EXPECT_EQ(utf8_ttystrlen("a\xE3\x81\x82\xC3\xA8"), 4);
}

} // namespace
