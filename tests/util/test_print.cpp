// Messages, diagnostics, stream kinds and the positional formatter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <malloc.h>

#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"
#include <cerrno>
#include <unistd.h>
#include "test_print_capture.h"

namespace {

// Checks the message functions by catching what they write to stdout or stderr in a Capture and
// comparing the exact text, and checks the formatter through returned strings and lengths. Much of
// the behaviour hangs on state the library keeps between calls: the program name, Debug, Mast_flag
// and the list of descriptors that utf8_fd and user_fd edit. Tests set what they need first, but
// several leave it changed. PrinterrStripsIdentifiersOnUserStream expects stderr to be a user
// stream although the test above it listed descriptor 2, so the tests count on starting from fresh
// library state.
std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char *out = nullptr;
    int n = i18n_vsprintf(nullptr, &out, format, ap);
    va_end(ap);
    std::string s = out ? std::string(out) : std::string("<null>");
    // The returned length must match the allocated text; with no text the result must be -1.
    EXPECT_EQ(n, out ? static_cast<int>(s.size()) : -1);
    std::free(out);
    return s;
}

TEST(Print, PrinterrGathersIdentifiersOnRawStream) {
    setMyname("/usr/bin/save");
    // Listing descriptor 2 makes stderr a raw stream. There printerr keeps the identifiers but
    // moves them to the end of the line in one bracket, joined by a dash.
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
    // With Debug at 1, level 2 is dropped and level 1 printed. Level 0 is printed too and gains
    // the "Diagnostic: " prefix.
    dprintf(2, "hidden %s\n", "x");
    dprintf(1, "shown %d\n", 1);
    dprintf(0, "zero\n");
    EXPECT_EQ(cap.stop(), "prog: shown 1\nprog: Diagnostic: zero\n");
}

TEST(Print, PositionalArguments) {
    char buf[64];
    i18n_sprintf(buf, "%2$s %1$s", "a", "b");
    EXPECT_STREQ(buf, "b a");
    // "%2$*1$d" prints argument 2 (42) in the width given by argument 1 (5), hence three blanks.
    // "%3$.*4$f" prints argument 3 with the precision from argument 4 (2).
    EXPECT_EQ(fmt("%2$*1$d|%3$.*4$f", 5, 42, 3.14159, 2), "   42|3.14");
    EXPECT_EQ(fmt("%ld %lld %c %s", 1L << 40, -(1LL << 50), 'z', "s"),
              "1099511627776 -1125899906842624 z s");
}

TEST(Print, StringWidthsCountColumns) {
    // U+3042 takes two columns and three bytes.
    EXPECT_EQ(fmt("[%-4s]", "\xE3\x81\x82"), "[\xE3\x81\x82  ]");
    // Precision counts columns as well. One column cannot hold the two-column character, so it is
    // left out whole, and the "z" behind it is not pulled forward.
    EXPECT_EQ(fmt("[%.1s]", "\xE3\x81\x82z"), "[]");
    EXPECT_EQ(fmt("[%.2s]", "\xE3\x81\x82z"), "[\xE3\x81\x82]");
    EXPECT_EQ(utf8_ttystrlen("a\xE3\x81\x82\xC3\xA8"), 4);
}

} // namespace

namespace {

// Bytes in use on the heap (0 where the allocator does not say).
size_t heap_in_use() {
    return mallinfo2().uordblks;
}

// Asking whether a variable is set keeps no UTF-8 copy of its value: a value
// with high bytes used to cost a 12 KB buffer per question.
TEST(Print, EnvironmentQuestionsKeepNothing) {
    const char *values[] = {"1", "caf\xE9", "\xC3\xA9t\xC3\xA9"};
    for (const char *value : values) {
        setenv("VDX_CATCH_CHILD_STDOUT", value, 1);
        // A first call before measuring keeps one-time allocations out of the comparison.
        printby_utf8();
        size_t before = heap_in_use();
        for (int k = 0; k < 200; k++)
            printby_utf8();
        // The bound is for all 200 calls together, so even a single 12 KB buffer kept behind would
        // fail.
        EXPECT_LT(heap_in_use(), before + 12288) << value;
        Mast_flag = 0;
    }
    unsetenv("VDX_CATCH_CHILD_STDOUT");
}

TEST(Print, StreamKinds) {
    EXPECT_EQ(Mast_flag, 0);
    EXPECT_EQ(vdx::util::zt_is_user_fd(1), 1);
    // While Mast_flag is 0 an unlisted descriptor is a user stream, and listing it makes it raw.
    utf8_fd(1);
    EXPECT_EQ(vdx::util::zt_is_user_fd(1), 0);
    setenv("VDX_CATCH_CHILD_STDOUT", "1", 1);
    printby_utf8();
    EXPECT_EQ(Mast_flag, 1);
    // The list keeps its entries; their meaning flips.
    EXPECT_EQ(vdx::util::zt_is_user_fd(1), 1);
    EXPECT_EQ(vdx::util::zt_is_user_fd(5), 0);
    // With the flag set the list names user streams, so the two calls swap roles: user_fd adds the
    // descriptor and utf8_fd takes it out.
    user_fd(5);
    EXPECT_EQ(vdx::util::zt_is_user_fd(5), 1);
    utf8_fd(5);
    EXPECT_EQ(vdx::util::zt_is_user_fd(5), 0);
    unsetenv("VDX_CATCH_CHILD_STDOUT");
    // The flag is worked out again on each call. Descriptor 1 is still listed, so clearing the
    // flag turns it back into a raw stream.
    printby_utf8();
    EXPECT_EQ(Mast_flag, 0);
    EXPECT_EQ(vdx::util::zt_is_user_fd(1), 0);
}

TEST(Print, EleventhListedDescriptorIsIgnored) {
    // Descriptors 10 to 19 fill the ten places, so 20 is dropped and still counts as a user
    // stream.
    for (int fd = 10; fd < 20; ++fd)
        utf8_fd(fd);
    utf8_fd(20);
    EXPECT_EQ(vdx::util::zt_is_user_fd(19), 0);
    EXPECT_EQ(vdx::util::zt_is_user_fd(20), 1);
    utf8_fd(10); // already listed: no change
    user_fd(15); // removing closes the gap
    utf8_fd(20);
    EXPECT_EQ(vdx::util::zt_is_user_fd(15), 1);
    EXPECT_EQ(vdx::util::zt_is_user_fd(20), 0);
    // Each call returns the setting it replaces: 0 at first, then the 1 just stored.
    EXPECT_EQ(UseWrite(1), 0);
    EXPECT_EQ(UseWrite(0), 1);
}

TEST(Print, ProgramName) {
    // The name is what follows the last slash. An empty or null argument falls back to the process
    // id, but "dir/" does not: nothing follows its slash, so the name is empty.
    struct Case {
        const char *name;
        std::string want;
    } cases[] = {
        {"/usr/bin/save", "save"},
        {"recover", "recover"},
        {"", "(pid " + std::to_string(getpid()) + ")"},
        {nullptr, "(pid " + std::to_string(getpid()) + ")"},
        {"dir/", ""},
    };
    for (const Case &c : cases) {
        setMyname(c.name);
        EXPECT_EQ(std::string(getMyname()), c.want) << (c.name ? c.name : "(null)");
    }
    std::string longname(100, 'n');
    setMyname(longname.c_str());
    // Longer names are cut to 59 characters.
    EXPECT_EQ(std::strlen(getMyname()), 59u);
}

int sleeps = 0;
unsigned long slept_ms = 0;
// Stands in for the real sleep, so the test does not wait. Clearing Debug_me on the second call is
// what ends the wait loop in setMyname.
void count_sleep(unsigned long ms) {
    slept_ms = ms;
    if (++sleeps == 2)
        Debug_me = 0; // what a debugger does
}

TEST(Print, DebugCheckWaitsForListedPrograms) {
    zt_set_sleep_hook(count_sleep);
    setenv("VDX_DEBUGPROCS", "recover,save", 1);
    Debug_me = 0;
    setMyname("save");
    // "save" is on the list, but nothing waits while Debug_me is 0.
    EXPECT_EQ(sleeps, 0);
    Debug_me = 1;
    setMyname("tape");
    EXPECT_EQ(sleeps, 0);
    Capture cap(stderr);
    // The directory is cut off and case ignored, so this matches "save" in the list.
    setMyname("/usr/sbin/SAVE");
    std::string out = cap.stop();
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(slept_ms, 10000u);
    EXPECT_NE(out.find("Diagnostic: " + std::to_string(getpid()) + " waiting to be debugged\n"),
              std::string::npos);
    // Forced: waits whatever the name.
    sleeps = 0;
    // The hook left Debug_me at 0 and the list is now unset, so Force_debug alone causes this
    // wait. It is used up by one setMyname call, as the check for 0 below shows.
    Force_debug = 1;
    unsetenv("VDX_DEBUGPROCS");
    Capture cap2(stderr);
    setMyname("other");
    cap2.stop();
    EXPECT_EQ(sleeps, 2);
    EXPECT_EQ(Force_debug, 0);
    zt_set_sleep_hook(nullptr);
}

TEST(Print, DebugFile) {
    setMyname("prog");
    Debug = 1;
    std::string dir = std::getenv("VDX_TEST_TMP") ? std::getenv("VDX_TEST_TMP") : "/tmp";
    std::string path = dir + "/dfile." + std::to_string(getpid());
    // dfprintf output is read back from the first line of the file, so a leftover from an earlier
    // run must go.
    unlink(path.c_str());
    {
        Capture cap(stderr);
        EXPECT_EQ(dfopen(nullptr), -1);
        EXPECT_EQ(cap.stop(), ""); // its message is at level 2
    }
    ASSERT_EQ(dfopen(path.c_str()), 0);
    Capture cap(stderr);
    // A message that passes the level test goes to both stderr and the debug file, with the same
    // prefix.
    dfprintf(1, "one %d\n", 1);
    dfprintf(2, "two\n");
    EXPECT_EQ(cap.stop(), "prog: one 1\n");
    EXPECT_EQ(dfclose(), 0);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char line[64] = {};
    ASSERT_NE(fgets(line, sizeof line, f), nullptr);
    fclose(f);
    EXPECT_STREQ(line, "prog: one 1\n");
    unlink(path.c_str());
    // The failure message is at level 2, so Debug must be raised for it to appear.
    Debug = 2;
    Capture cap2(stderr);
    EXPECT_EQ(dfopen((dir + "/no/such/dir/x").c_str()), -1);
    EXPECT_NE(cap2.stop().find("dfopen: Unable to open file"), std::string::npos);
}

TEST(Print, InfoAndPerror) {
    setMyname("prog");
    {
        Capture cap(stdout);
        printinfo("%s\n", "a [I08T] b");
        EXPECT_EQ(cap.stop(), "prog: a b\n");
    }
    // On a raw stream printinfo leaves the identifiers where they stand, unlike printerr, which
    // gathers them at the end.
    utf8_fd(1);
    {
        Capture cap(stdout);
        printinfo("%s\n", "a [I08T] b");
        ztputs("c [J01]");
        ztprintf("%d [I01]\n", 5);
        EXPECT_EQ(cap.stop(), "prog: a [I08T] b\nc [J01]\n5 [I01]\n");
    }
    user_fd(1);
    {
        Capture cap(stdout);
        // ztputs adds the newline itself, while ztfputs writes just the one in its text.
        ztputs("c [J01]");
        ztfputs("d [J01]\n", stdout);
        EXPECT_EQ(cap.stop(), "c\nd\n");
    }
    errno = ENOENT;
    Capture cap(stderr);
    ztperror("open");
    // Unlike printerr, ztperror puts no program name in front.
    EXPECT_EQ(cap.stop(), std::string("open: ") + std::strerror(ENOENT) + "\n");
}

TEST(Print, TimestampPrefix) {
    setenv("TZ", "UTC", 1);
    tzset();
    setMyname("prog");
    print_timestamps(1);
    Capture cap(stderr);
    printerr("x\n");
    std::string out = cap.stop();
    // "%x %X" in the C locale: "mm/dd/yy hh:mm:ss prog: x".
    ASSERT_EQ(out.size(), 26u) << out;
    // Date, blank and time take 8 + 1 + 8 = 17 characters, and " prog: x" with its newline takes
    // the other 9 of the 26.
    EXPECT_EQ(out.substr(17), " prog: x\n");
    EXPECT_EQ(out[2], '/');
    EXPECT_EQ(out[11], ':');
    print_timestamps(0);
}

} // namespace

namespace {

TEST(Print, TerminalColumns) {
    struct Case {
        const char *text;
        int cols;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},     // 2-byte form
        {"\xE2\x82\xAC", 1}, // up to 0xE2
        {"\xE3\x81\x82", 2}, // 0xE3 to 0xEE
        {"\xEE\x80\x80", 2},
        {"\xEF\xAB\x80", 2},     // 0xEF, second byte up to 0xAB
        {"\xEF\xB0\x80", 1},     // 0xAC to 0xBB
        {"\xEF\xBC\x81", 2},     // 0xBC
        {"\xEF\xBD\x81", 2},     // 0xBD, third byte below 0xA0
        {"\xEF\xBD\xAB", 1},     // 0xBD, third byte 0xA0 and above
        {"\xEF\xBE\x80", 1},     // 0xBE and above
        {"\xF0\x9F\x98\x80", 2}, // 4-byte form
        {"a\xE3\x81\x82z", 4},
        {"\xE3\x81", 2}, // cut short: never read past the end
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8_ttystrlen(c.text), c.cols) << c.text;
    // A null string counts as empty.
    EXPECT_EQ(utf8_ttystrlen(nullptr), 0);
    EXPECT_EQ(fmt("[%5s]", "\xE3\x81\x82"), "[   \xE3\x81\x82]");
    // Precision 3 has room for one two-column character, since a second would make 4. Width 5 then
    // adds three blanks on the right. The second string takes one column, so width 3 puts two
    // blanks before it.
    EXPECT_EQ(fmt("[%-5.3s|%3s]", "\xE3\x81\x82\xE3\x81\x82", "\xC3\xA9"),
              "[\xE3\x81\x82   |  \xC3\xA9]");
}

} // namespace
