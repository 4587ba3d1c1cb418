// Error records, the 2.0 error state, log lines and sbterror.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <regex>
#include <sys/wait.h>

#include "sbt/sbt.h"
#include "sbt_test_home.h"

using namespace vdx::sbt;

namespace {

// One expected translation: the code a record carries going in, and the value errCode must hold
// once the record has been converted.
struct CodeMap {
    int code11;
    int code20;
};

TEST(Sbt11To20, MapsEveryClassOfCode) {
    // 7000, 7001 and 7061 have counterparts of their own, and 7500 to 7506 pass through unchanged.
    // The rest falls to 7501, including 7499 and 7507, which sit just outside the pass-through
    // range, and the negative -1.
    const CodeMap table[] = {
        {7000, 7502}, {7001, 7503}, {7061, 7504}, {7500, 7500}, {7501, 7501}, {7502, 7502},
        {7503, 7503}, {7504, 7504}, {7505, 7505}, {7506, 7506}, {7002, 7501}, {7009, 7501},
        {7060, 7501}, {7063, 7501}, {7095, 7501}, {7499, 7501}, {7507, 7501}, {-1, 7501},
    };
    for (const auto &row : table) {
        // The marker goes in again for each row, so a conversion that wiped the message would show
        // up on the row that did it.
        strcpy(errbuf_native, "kept");
        sbterr_t rec = {row.code11, 0};
        sbt11_errcode_to_sbt20(&rec);
        EXPECT_EQ(errCode, row.code20) << "1.1 code " << row.code11;
        EXPECT_STREQ(errbuf_native, "kept") << "only a code of 0 clears the message";
    }
    // A record without a code clears the state first.
    strcpy(errbuf_native, "old");
    // Clearing does not leave errCode at 0: after the wipe, code 0 takes the same catch-all as an
    // unknown code and ends as 7501.
    sbterr_t zero = {0, 0};
    sbt11_errcode_to_sbt20(&zero);
    EXPECT_EQ(errCode, 7501);
    EXPECT_STREQ(errbuf_native, "");
}

TEST_F(SbtHome, TwoZeroFormSetsStateAndOneLine) {
    // The client version picks the form of the log and whether the 2.0 state is kept, so it has to
    // be set before the error is raised.
    API_clnt_vsn = SBT_API_VERSION_20;
    sbterr_t rec = {0, 0};
    // EBADF is only a sentinel. The call passes 0 as its system error, so EBADF must turn up
    // neither in the record nor in the message, and must still be in errno afterwards.
    errno = EBADF;
    EXPECT_EQ(_vdx_error(&rec, 7061, 0, "%s: piece %d", "Sbtread", 7), &rec);
    EXPECT_EQ(errno, EBADF) << "errno survives the error routine";
    EXPECT_EQ(rec.sbterrcode, 7061);
    EXPECT_EQ(rec.sbterrno, 0);
    EXPECT_EQ(errCode, 7504);
    EXPECT_STREQ(errbuf_native, "Sbtread: piece 7");
    // regex_match has to cover the whole log, so an extra line, or the two-line form, would fail
    // here just as a wrong text would.
    std::regex form("SBT-" + std::to_string(getpid()) + " [^\n]+ Sbtread: piece 7\n");
    EXPECT_TRUE(std::regex_match(errlog_text(), form)) << errlog_text();
}

TEST_F(SbtHome, OneOneFormWritesTwoLinesAndNoState) {
    // No version is chosen and errCode is not cleared in this test; both expectations rest on the
    // state in place before the body runs.
    sbterr_t rec = {0, 0};
    _vdx_error(&rec, 7000, 0, "gone");
    EXPECT_EQ(rec.sbterrcode, 7000);
    EXPECT_EQ(errCode, 0) << "the 1.1 form keeps no 2.0 state";
    // In this form the heading with process id, tag and version ends its own line, and the message
    // follows on the next.
    std::regex form("\\(" + std::to_string(getpid()) + "\\) YRK 3\\.0\\.0\\.0: [^\n]+\ngone\n");
    EXPECT_TRUE(std::regex_match(errlog_text(), form)) << errlog_text();
}

TEST_F(SbtHome, LogFormFollowsTheLastTwoBytesOfTheVersionWord) {
    struct Row {
        unsigned long vsn;
        bool one_one;
    };
    // Both low bytes must be 1: 0x10101 counts as 1.1 because its low half is 0x0101, while 0x100
    // and 0x1 each have only one of the two bytes right.
    const Row rows[] = {{0x101, true},  {0x200, false},  {0x201, false},
                        {0x100, false}, {0x10101, true}, {0x1, false}};
    for (const auto &r : rows) {
        API_clnt_vsn = r.vsn;
        EXPECT_EQ(sbt_log_is_11(), r.one_one) << std::hex << r.vsn;
    }
}

TEST_F(SbtHome, SystemErrorTextIsAppended) {
    API_clnt_vsn = SBT_API_VERSION_20;
    sbterr_t rec = {0, 0};
    // A non-zero system error is stored in the record and its text is joined to the formatted
    // message after a colon and a space.
    _vdx_error(&rec, 7011, ENOENT, "%s: could not open %s", "Sbtopen", "x");
    EXPECT_EQ(rec.sbterrno, ENOENT);
    EXPECT_EQ(std::string(errbuf_native),
              std::string("Sbtopen: could not open x: ") + strerror(ENOENT));
    // A number the system has no text for still yields a readable string that holds the number
    // itself.
    EXPECT_STREQ(_vdx_strerror(999999), "(undocumented errno 999999)");
}

TEST_F(SbtHome, LongMessagesAreCutToWholeLines) {
    API_clnt_vsn = SBT_API_VERSION_20;
    // The text has to be longer than SBT_MSG_SIZE, or nothing below would be cut.
    std::string big(5000, 'm');
    sbterr_t rec = {0, 0};
    _vdx_error(&rec, 7501, ENOENT, "%s", big.c_str());
    // The buffer is filled to its last usable byte, with one byte left for the terminator. The
    // text for ENOENT comes after the long message and so is lost.
    EXPECT_EQ(strlen(errbuf_native), SBT_MSG_SIZE - 1u);
    std::string log = errlog_text();
    EXPECT_LE(log.size(), SBT_MSG_SIZE - 1u);
    ASSERT_FALSE(log.empty());
    // The newline must survive the cut, otherwise the next record in the log would run on from
    // this one.
    EXPECT_EQ(log.back(), '\n');
    char line[64];
    // The returned length stays below the buffer size even when the text was cut, unlike snprintf,
    // which returns the length it would have needed.
    EXPECT_LT(sbt_format_logline(line, sizeof line, big.c_str()), sizeof line);
    EXPECT_EQ(line[strlen(line) - 1], '\n');
}

TEST_F(SbtHome, TraceLinesGoToLogAndTraceFile) {
    API_clnt_vsn = SBT_API_VERSION_20;
    // The trace file is made beforehand, so the test does not depend on the library creating it.
    int fd = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    _vdx_settrcfnam(trace.c_str());
    // With no record and code 0, the error routine serves as a plain trace writer.
    _vdx_error(nullptr, 0, 0, "Entering sbtend()");
    EXPECT_EQ(errCode, 0) << "a line without a record sets no state";
    EXPECT_NE(read_file(trace).find("Entering sbtend()\n"), std::string::npos);
    EXPECT_NE(errlog_text().find("Entering sbtend()\n"), std::string::npos);
    // An empty name switches tracing off, and the getter then reports a null pointer, not an empty
    // string.
    _vdx_settrcfnam("");
    EXPECT_EQ(_vdx_gettrcfnam(), nullptr);
}

// Entries called before sbtinit fail with their own codes and texts.
TEST_F(SbtHome, OneOneEntriesBeforeInit) {
    struct Row {
        const char *op;
        int code;
        int (*call)(sbterr_t *);
    };
    // The rows hold plain function pointers, to which only lambdas without captures convert.
    // Static arrays can be used inside such lambdas without being captured.
    static char name[] = "piece";
    static char block[512];
    // Mode 99 is invalid, yet it gives 7012 like the good mode: the initialised check comes before
    // the mode check. The sbtinfo lambda turns a null list into -1 so that one comparison serves
    // all rows.
    const Row rows[] = {
        {"Sbtopen", 7012,
         [](sbterr_t *e) { return sbtopen(e, name, SBTOPEN_WRITE, 512, nullptr); }},
        {"Sbtopen", 7012, [](sbterr_t *e) { return sbtopen(e, name, 99, 512, nullptr); }},
        {"Sbtwrite", 7044, [](sbterr_t *e) { return sbtwrite(e, 0, block); }},
        {"Sbtread", 7065, [](sbterr_t *e) { return sbtread(e, 0, block); }},
        {"Sbtclose", 7024, [](sbterr_t *e) { return sbtclose(e, 0, 0); }},
        {"Sbtinfo", 7095,
         [](sbterr_t *e) { return sbtinfo(e, name, nullptr) == nullptr ? -1 : 0; }},
        {"Sbtremove", 7086, [](sbterr_t *e) { return sbtremove(e, name, nullptr); }},
    };
    for (const auto &r : rows) {
        sbterr_t e = {0, 0};
        EXPECT_EQ(r.call(&e), -1) << r.op;
        EXPECT_EQ(e.sbterrcode, r.code) << r.op;
        EXPECT_EQ(e.sbterrno, 0) << r.op;
        // The leading newline requires the message to start a line of its own, as the 1.1 form
        // writes it.
        std::string want = std::string("\n") + r.op + ": interface not initialized\n";
        EXPECT_NE(errlog_text().find(want), std::string::npos) << r.op;
    }
}

TEST_F(SbtHome, TwoZeroEntriesBeforeInit) {
    sbtctx_t ctx = {};
    unsigned int vsn = SBT_API_VERSION_20;
    // The item list has no count; the end item is what closes it.
    sbtitem_t items[] = {{SBTINIT2_API_VERSION, &vsn}, {SBTINIT2_END, nullptr}};
    ASSERT_EQ(sbtinit2(&ctx, 0, items), 0) << "sbtinit2 makes no initialised check";
    struct Row {
        const char *what;
        const char *message; // nullptr: the entry succeeds
        int (*call)(sbtctx_t *);
    };
    static char name[] = "piece";
    static char *names[] = {name, nullptr};
    // A list holding only its terminator names no pieces, so sbtremove2 has nothing to do and
    // succeeds even before initialisation.
    static char *none[] = {nullptr};
    static char block[512];
    static sbtitem_t *list;
    // Both sbtbackup and sbtrestore report as Sbtopen: the message names the operation that
    // failed, not the entry the caller used.
    const Row rows[] = {
        {"sbtbackup", "Sbtopen: interface not initialized",
         [](sbtctx_t *c) { return sbtbackup(c, 0, name, nullptr, 512, 0, 1, 0); }},
        {"sbtrestore", "Sbtopen: interface not initialized",
         [](sbtctx_t *c) { return sbtrestore(c, 0, name, 512); }},
        {"sbtwrite2", "Sbtwrite: interface not initialized",
         [](sbtctx_t *c) { return sbtwrite2(c, 0, block); }},
        {"sbtread2", "Sbtread: interface not initialized",
         [](sbtctx_t *c) { return sbtread2(c, 0, block); }},
        {"sbtclose2", "Sbtclose: interface not initialized",
         [](sbtctx_t *c) { return sbtclose2(c, 0); }},
        {"sbtinfo2", "Sbtinfo: interface not initialized",
         [](sbtctx_t *c) { return sbtinfo2(c, 0, names, &list); }},
        {"sbtremove2", "Sbtremove: interface not initialized",
         [](sbtctx_t *c) { return sbtremove2(c, 0, names); }},
        {"sbtremove2 of nothing", nullptr, [](sbtctx_t *c) { return sbtremove2(c, 0, none); }},
        {"sbtend", nullptr, [](sbtctx_t *c) { return sbtend(c, 0); }},
    };
    for (const auto &r : rows) {
        // sbterror leaves the state in place, so without this a failure from the row before would
        // make the succeeding rows look as if they had an error to fetch.
        clean_errmsg();
        int rc = r.call(&ctx);
        int code = 0;
        char *native = nullptr, *utf8 = nullptr;
        int erc = sbterror(&ctx, 0, &code, &native, &utf8);
        if (r.message == nullptr) {
            EXPECT_EQ(rc, 0) << r.what;
            // With no error recorded, sbterror itself returns -1; that is its way of saying there
            // is nothing to fetch.
            EXPECT_EQ(erc, -1) << r.what;
            continue;
        }
        EXPECT_EQ(rc, -1) << r.what;
        ASSERT_EQ(erc, 0) << r.what;
        EXPECT_EQ(code, 7501) << r.what;
        EXPECT_STREQ(native, r.message) << r.what;
        EXPECT_EQ(utf8, nullptr);
    }
    // sbtcommand makes no initialised check: it fails for its own reason.
    char empty[] = "";
    EXPECT_EQ(sbtcommand(&ctx, 0, empty), -1);
    int code = 0;
    char *native = nullptr, *utf8 = nullptr;
    ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
    EXPECT_STREQ(native, "Null command");
}

// Set-up does not start the library; a test calls init20 or sbtinit in its own body, so it can
// name a trace file or set the environment first.
class SbtInit : public SbtHome {
  protected:
    // Starts a 2.0 session on the fixture's ctx and confirms that the level reached the context
    // and that the client version is now 2.0, which the sbterror tests rely on.
    void init20(int level = 0) {
        ASSERT_NO_FATAL_FAILURE(init_sbt20(&ctx, level));
        EXPECT_EQ(ctx.trace_level, level);
        EXPECT_EQ(API_clnt_vsn, SBT_API_VERSION_20);
    }
    // googletest builds a new fixture object for each test, so the context starts zeroed and
    // carries nothing over from an earlier test.
    sbtctx_t ctx = {};
};

// The variables sbtinit reads (and writes to the debug file) are asked for in
// UTF-8: the copies of values with high bytes are given back each time.
TEST_F(SbtInit, EnvironmentCopiesAreReleased) {
    // The bytes E9 and F6 are not valid UTF-8 as they stand here, so these two values cannot be
    // passed on unchanged, whereas "plain" can.
    const std::string dbg = home + "/debug \xE9.log";
    setenv("VDX_SERVER", "h\xF6st", 1);
    setenv("VDX_CLIENT", "plain", 1);
    setenv("VDX_DEBUG_FILE", dbg.c_str(), 1);
    sbterr_t e = {0, 0};
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    // Measured after one complete sbtinit, so allocations made once and kept do not count as
    // growth.
    size_t before = mallinfo2().uordblks;
    for (int k = 0; k < 200; k++)
        ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    // The allowance is about 61 bytes a call. On 64-bit glibc the smallest chunk takes 32 bytes,
    // so losing two copies a call would add at least 200 * 64 = 12800 bytes and go over it.
    EXPECT_LT(mallinfo2().uordblks, before + 12288);
    // The search stops at the h, just before the converted byte, so the test does not fix how that
    // byte is written.
    EXPECT_NE(read_file(dbg).find("Sbtinit: VDX_SERVER: h"), std::string::npos);
    unsetenv("VDX_SERVER");
    unsetenv("VDX_CLIENT");
    unsetenv("VDX_DEBUG_FILE");
}

TEST_F(SbtInit, InputListsAndOutputList) {
    // The record starts dirty to show that a successful sbtinit resets both fields.
    sbterr_t e = {5, 6};
    EXPECT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    EXPECT_EQ(e.sbterrcode, 0);
    EXPECT_EQ(e.sbterrno, 0);
    char first[] = "/first.trc", last[] = "/last.trc";
    sbtitem_t empty[] = {{SBTINIT_END, nullptr}, {SBTINIT_TRACE_NAME, first}};
    EXPECT_EQ(sbtinit(&e, empty, nullptr), 0);
    EXPECT_EQ(_vdx_gettrcfnam(), nullptr) << "nothing is read after the end item";
    // Type 77 is unknown and is passed over without failing the call or ending the list, so the
    // trace item behind it is still read.
    sbtitem_t two[] = {{SBTINIT_TRACE_NAME, first},
                       {77, nullptr},
                       {SBTINIT_TRACE_NAME, last},
                       {SBTINIT_END, nullptr}};
    sbtitem_t *out = nullptr;
    EXPECT_EQ(sbtinit(&e, two, &out), 0);
    EXPECT_STREQ(_vdx_gettrcfnam(), last) << "the last trace item wins";
    ASSERT_NE(out, nullptr);
    // Position matters as much as type: the checks below index the list directly, so out[3] must
    // be type 6's predecessor, 5, before its value may be cast to the function table.
    const int types[] = {2, 4, 5, 6, 7, 8, 9, 10, 1};
    for (size_t i = 0; i < std::size(types); i++)
        EXPECT_EQ(out[i].type, types[i]) << i;
    auto *id = static_cast<sbt_identity_t *>(out[0].value);
    EXPECT_EQ(id->kind, 13);
    EXPECT_EQ(id->identity(&e), &e);
    EXPECT_EQ(*static_cast<unsigned int *>(out[1].value), 0x200u);
    EXPECT_STREQ(static_cast<char *>(out[2].value), "YRK v3.0");
    auto *v = static_cast<sbtfptrs_t *>(out[3].value);
    EXPECT_EQ(v->sbtbackup, &sbtbackup);
    EXPECT_EQ(v->sbtclose2, &sbtclose2);
    EXPECT_EQ(v->sbtcommand, &sbtcommand);
    EXPECT_EQ(v->sbtend, &sbtend);
    EXPECT_EQ(v->sbterror, &sbterror);
    EXPECT_EQ(v->sbtinfo2, &sbtinfo2);
    EXPECT_EQ(v->sbtinit2, &sbtinit2);
    EXPECT_EQ(v->sbtread2, &sbtread2);
    EXPECT_EQ(v->sbtremove2, &sbtremove2);
    EXPECT_EQ(v->sbtrestore, &sbtrestore);
    EXPECT_EQ(v->sbtwrite2, &sbtwrite2);
    // Unused slots must be null so that the table holds no stray addresses.
    for (auto *p : v->reserved)
        EXPECT_EQ(p, nullptr);
    EXPECT_EQ(*static_cast<unsigned int *>(out[4].value), 524u);
    EXPECT_EQ(*static_cast<unsigned int *>(out[5].value), 0x03000000u);
    EXPECT_EQ(out[6].value, nullptr);
    EXPECT_EQ(*static_cast<int *>(out[7].value), 0);
    EXPECT_EQ(out[8].value, nullptr);
}

TEST(SbtVersion, VersionTexts) {
    struct Row {
        unsigned int v;
        const char *text;
    };
    // Each byte gives one decimal part, highest byte first: 0x01020304 becomes 1.2.3.4.
    const Row rows[] = {{0x03000000, "3.0.0.0"},
                        {0, "0.0.0.0"},
                        {0xFFFFFFFF, "255.255.255.255"},
                        {0x01020304, "1.2.3.4"}};
    for (const auto &r : rows) {
        char buf[16];
        EXPECT_STREQ(kvn_versionstring(buf, r.v), r.text);
    }
    EXPECT_EQ(yrk_getyrkversion(), 0x03000000u);
    EXPECT_EQ(yrk_getsbtversion(), 0x200u);
    EXPECT_STREQ(sbt_logtag(), "YRK");
}

TEST_F(SbtInit, SbterrorWrapsAndKeepsState) {
    init20();
    // Eighty characters are the longest line left whole; the 81-character text further down is the
    // first to be broken.
    std::string eighty(80, 'a');
    sbterr_t rec = {0, 0};
    _vdx_error(&rec, 7001, 0, "%s", eighty.c_str());
    int code = 0;
    // The pointer starts as a non-null value that is never dereferenced, so finding null later
    // proves sbterror wrote it.
    char *native = nullptr, *utf8 = reinterpret_cast<char *>(1);
    ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
    EXPECT_EQ(code, 7503);
    // The caller gets the library's own buffer, not a copy, so the text must be used before the
    // next error is recorded.
    EXPECT_EQ(native, errbuf_native);
    EXPECT_EQ(std::string(native), eighty);
    EXPECT_EQ(utf8, nullptr);
    // Asking again gives the same: sbterror does not clear the state.
    ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
    EXPECT_EQ(code, 7503);

    std::string e81(81, 'b');
    _vdx_error(&rec, 7000, 0, "%s", e81.c_str());
    ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
    EXPECT_EQ(code, 7502);
    // The break leaves 79 characters on the first line: 81 letters become 79, a newline and the
    // remaining 2.
    EXPECT_EQ(std::string(native), std::string(79, 'b') + "\nbb");

    // A successful sbtend leaves no error to fetch, which the following call depends on.
    EXPECT_EQ(sbtend(&ctx, 0), 0);
    code = 42;
    native = nullptr;
    EXPECT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), -1);
    EXPECT_EQ(code, 42) << "outputs untouched";
    EXPECT_EQ(native, nullptr);
    // Asking for an error when there is none is itself noted in the log.
    EXPECT_NE(errlog_text().find("error code not set, sbterror() called\n"), std::string::npos);
}

// Oracle may ask for the same failure more than once: every answer is the
// message wrapped once, never wrapped again on top of itself.
TEST_F(SbtInit, SbterrorGivesTheSameMessageEveryTime) {
    init20();
    // The texts cover a run with no place to break, a run of several lines, a break at a space,
    // ordinary words, and a message that already has a newline.
    const std::string texts[] = {
        std::string(81, 'b'),
        std::string(200, 'c'),
        std::string(79, 'd') + " " + std::string(100, 'e'),
        "backup piece " + std::string(70, 'f') + " of database ORCL could not be written now",
        std::string(20, 'g') + "\n" + std::string(100, 'h'),
    };
    for (const std::string &text : texts) {
        sbterr_t rec = {0, 0};
        _vdx_error(&rec, 7009, 0, "%s", text.c_str());
        char once[SBT_MSG_SIZE];
        snprintf(once, sizeof once, "%s", text.c_str());
        // The expected text comes from the library's own wrapper, applied once to a private copy.
        // This test therefore checks repetition; the exact break position is pinned by the test
        // above.
        format_msg(once);
        // The second call fetches the same failure again, and the third follows a new recording,
        // so both a double wrap and a skipped wrap would be caught.
        for (int call = 1; call <= 3; call++) {
            int code = 0;
            char *native = nullptr, *utf8 = nullptr;
            ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
            EXPECT_EQ(code, 7501);
            EXPECT_STREQ(native, once) << "call " << call << " of text " << text;
            // The same failure recorded anew is wrapped anew, once.
            if (call == 2)
                _vdx_error(&rec, 7009, 0, "%s", text.c_str());
        }
    }
}

TEST_F(SbtInit, EndOfDataReachesTheTwoZeroState) {
    init20();
    sbterr_t rec = {0, 0};
    // Under 2.0 this code keeps a value of its own, so a caller can tell end of data from the
    // general 7501.
    _vdx_error(&rec, 7061, 0, "end");
    EXPECT_EQ(errCode, 7504);
}

TEST_F(SbtInit, OpenModesAndHexMode) {
    sbterr_t e = {0, 0};
    ASSERT_EQ(sbtinit(&e, nullptr, nullptr), 0);
    char name[] = "p";
    // Modes are compared as whole values, not as bits: 3 and 7 are refused although 1, 2 and 6 are
    // accepted, and 4 fails while 6 passes.
    const unsigned long bad[] = {0, 3, 4, 5, 7, 0xABCDUL};
    for (unsigned long m : bad) {
        // The record is emptied each time so that a code left by the previous mode cannot satisfy
        // the check.
        e = {0, 0};
        EXPECT_EQ(sbtopen(&e, name, m, 512, nullptr), -1);
        EXPECT_EQ(e.sbterrcode, 7002) << m;
        char want[64];
        snprintf(want, sizeof want, "\nSbtopen: invalid open mode: 0x%lx\n", m);
        EXPECT_NE(errlog_text().find(want), std::string::npos) << want;
    }
    // Good modes get past the mode check to the open itself.
    for (unsigned long m : {1UL, 2UL, 6UL}) {
        e = {0, 0};
        // The open still fails, so only the code tells how far it got: anything but 7002 or 0
        // means the mode was accepted.
        EXPECT_EQ(sbtopen(&e, name, m, 512, nullptr), -1);
        EXPECT_NE(e.sbterrcode, 7002);
        EXPECT_NE(e.sbterrcode, 0);
    }
}

// No entry whose work is not built reports success.
TEST_F(SbtInit, PendingEntriesFailThroughTheErrorPath) {
    init20();
    char name[] = "p";
    char *names[] = {name, nullptr};
    char block[512] = {};
    sbtitem_t *list = nullptr;
    struct Row {
        const char *what;
        // These lambdas capture ctx and other locals by reference, which a plain function pointer
        // cannot hold.
        std::function<int()> call;
    };
    const Row rows[] = {
        {"sbtbackup", [&] { return sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 0); }},
        {"sbtrestore", [&] { return sbtrestore(&ctx, 0, name, 512); }},
        {"sbtwrite2", [&] { return sbtwrite2(&ctx, 0, block); }},
        {"sbtread2", [&] { return sbtread2(&ctx, 0, block); }},
        {"sbtclose2", [&] { return sbtclose2(&ctx, 0); }},
        {"sbtinfo2", [&] { return sbtinfo2(&ctx, 0, names, &list); }},
        {"sbtremove2", [&] { return sbtremove2(&ctx, 0, names); }},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(r.call(), -1) << r.what;
        int code = 0;
        char *native = nullptr, *utf8 = nullptr;
        ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0) << r.what;
        EXPECT_GE(code, 7501) << r.what;
        EXPECT_LE(code, 7506) << r.what;
        EXPECT_NE(native[0], '\0') << r.what;
    }
    // The context keeps the name and kind of the attempted restore even though the open failed;
    // only the handle marks it as not open. An entry that changes these fields must not be added
    // after sbtrestore in the table.
    EXPECT_EQ(ctx.handle, -1) << "sbtrestore left the failed handle";
    EXPECT_STREQ(ctx.name, "p");
    EXPECT_EQ(ctx.open_kind, SBT_OPEN_RESTORE);
}

TEST_F(SbtInit, BackupWithMediaPoolIsRefused) {
    init20();
    char name[] = "p";
    // The last argument is the media pool. The other backups here pass 0; a non-zero pool is
    // turned down with its own message.
    EXPECT_EQ(sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 4), -1);
    int code = 0;
    char *native = nullptr, *utf8 = nullptr;
    ASSERT_EQ(sbterror(&ctx, 0, &code, &native, &utf8), 0);
    EXPECT_EQ(code, 7501);
    EXPECT_STREQ(native, "Oracle pool is not supported");
}

TEST_F(SbtInit, CommandsTooLongAreRefused) {
    init20();
    // This is the shortest refused length the test can be sure of: with its terminator the command
    // is one byte larger than a message buffer.
    std::string cmd(SBT_MSG_SIZE, 'c');
    EXPECT_EQ(sbtcommand(&ctx, 0, cmd.data()), -1);
    EXPECT_EQ(errCode, 7501);
    EXPECT_NE(std::string(errbuf_native).find("too long"), std::string::npos);
}

TEST_F(SbtInit, TraceLevelsWriteTheirLines) {
    int fd = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    // The file is named before init20 so that the lines written by sbtinit2 itself land in it.
    _vdx_settrcfnam(trace.c_str());
    init20(1);
    char name[] = "piece-one";
    sbtbackup(&ctx, 0, name, nullptr, 512, 0, 1, 0);
    std::string t = read_file(trace);
    EXPECT_NE(t.find("Leaving sbtinit2 (0)\n"), std::string::npos);
    EXPECT_NE(t.find(" Entering sbtbackup()\n"), std::string::npos);
    EXPECT_NE(t.find(" Leaving sbtbackup (-1)\n"), std::string::npos);
    EXPECT_EQ(t.find("file name = piece-one"), std::string::npos) << "level 1 shows no arguments";

    // The level is read from the context on each call, so changing the field takes effect without
    // a new sbtinit2.
    ctx.trace_level = 2;
    // The arguments all differ, so two swapped in the trace line would not go unnoticed.
    sbtbackup(&ctx, 7, name, nullptr, 1024, 5, 2, 0);
    t = read_file(trace);
    EXPECT_NE(t.find("Entering sbtbackup()\nctx = 0x"), std::string::npos);
    EXPECT_NE(t.find(", flags = 7, file name = piece-one\n"), std::string::npos);
    EXPECT_NE(t.find("block_size = 1024, max size = 5\ncopy # = 2, media pool = 0"),
              std::string::npos);
}

// The trace line of sbtwrite2 shows the block's first 32 bytes as od sees them.
TEST_F(SbtInit, WriteTraceHexMatchesOd) {
    int fd = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    _vdx_settrcfnam(trace.c_str());
    init20(2);
    unsigned char block[512];
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    unsigned int seed = 12345;
    for (auto &b : block)
        b = static_cast<unsigned char>(rand_r(&seed));
    std::string bin = home + "/block.bin";
    {
        // The inner block closes the stream, which flushes the bytes to disk before od reads them.
        std::ofstream f(bin, std::ios::binary);
        f.write(reinterpret_cast<const char *>(block), 32);
    }
    // -An drops the offsets and -v stops od from folding repeated rows into an asterisk; tr then
    // joins the digits and makes them upper case.
    std::string od = run_command("od -An -v -tx1 '" + bin + "' | tr -d ' \\n' | tr a-f A-F");
    // 32 bytes give 64 digits. Any other length means the reference failed, and the search below
    // would prove nothing.
    ASSERT_EQ(od.size(), 64u);
    // The result is ignored because the write fails here; the buffer is traced regardless, unlike
    // in sbtread2, which shows it only after a good read.
    sbtwrite2(&ctx, 0, block);
    EXPECT_NE(read_file(trace).find("buf = " + od + "\n"), std::string::npos) << od;
}

TEST(SbtHex, MatchesXxdOverRandomData) {
    if (system("command -v xxd >/dev/null 2>&1") != 0 &&
        system("command -v od >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "neither xxd nor od is installed";
    std::string dir = make_test_dir("hex");
    unsigned int seed = 99;
    for (size_t len : {0u, 1u, 2u, 15u, 32u, 255u, 256u, 1000u}) {
        std::string data(len, '\0');
        for (auto &c : data)
            c = static_cast<char>(rand_r(&seed));
        // The index works out to 0 for any length. Data that is not empty starts with FF, which
        // catches sign extension of a char; for length 0 this writes a zero over the string's
        // terminator, which is allowed.
        data[0 % (len ? len : 1)] = len ? static_cast<char>(0xFF) : 0;
        std::string path = dir + "/d" + std::to_string(len);
        {
            std::ofstream f(path, std::ios::binary);
            f.write(data.data(), static_cast<std::streamsize>(len));
        }
        std::string ref = run_command("od -An -v -tx1 '" + path + "' | tr -d ' \\n' | tr a-f A-F");
        // The Z filler shows up if a digit or the terminator is not written, and the size leaves
        // room for exactly two digits a byte plus that terminator.
        std::vector<char> out(2 * len + 1, 'Z');
        EXPECT_EQ(bin2hexasc(out.data(), data.data(), len), out.data());
        EXPECT_EQ(std::string(out.data()), ref) << len;
        EXPECT_EQ(out[2 * len], '\0');
    }
    run_command("rm -rf '" + dir + "'");
}

TEST(SbtUtil, AllocationAndUser) {
    auto *p = static_cast<unsigned char *>(_vdx_malloc(4096));
    ASSERT_NE(p, nullptr);
    // The allocator hands out zeroed memory, and callers may count on that.
    for (size_t i = 0; i < 4096; i++)
        ASSERT_EQ(p[i], 0) << i;
    _vdx_free(p);
    _vdx_free(nullptr);
    EXPECT_EQ(_vdx_strdup(nullptr), nullptr);
    char *d = _vdx_strdup("abc");
    EXPECT_STREQ(d, "abc");
    _vdx_free(d);
    struct passwd *pw = getpwuid(getuid());
    char *me = whoami();
    ASSERT_NE(me, nullptr);
    // A user id without a passwd entry, as can happen in a container, gives the fixed text instead
    // of null.
    EXPECT_STREQ(me, pw != nullptr ? pw->pw_name : "unknown user");
    // The same pointer comes back, so the name belongs to the library and a caller must not free
    // it.
    EXPECT_EQ(whoami(), me) << "cached";
}

TEST_F(SbtHome, AllocationFailureIsRecorded) {
#if defined(__SANITIZE_ADDRESS__)
    // GCC signals the sanitizer with a macro, Clang through __has_feature. That test sits in a
    // nested #if because a compiler without __has_feature could not parse the expression.
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizer's allocator aborts on impossible sizes";
#endif
#endif
    API_clnt_vsn = SBT_API_VERSION_20;
    // The cast comes before the shift because 1 << 62 would overflow an int. No machine can supply
    // 2^62 bytes, so the failure is certain, and the allocator records it without being given a
    // record.
    EXPECT_EQ(_vdx_malloc(static_cast<size_t>(1) << 62), nullptr);
    EXPECT_EQ(errCode, 7501);
    EXPECT_NE(std::string(errbuf_native).find("out of memory: "), std::string::npos);
}

} // namespace

namespace {

TEST_F(SbtHome, DummyInitMarksTheLibraryInitialised) {
    char trc[] = "/some/oracle.trc";
    EXPECT_EQ(yrk_dummy_init(trc), trc);
    EXPECT_STREQ(_vdx_gettrcfnam(), trc);
    // yrk_init is given the operation and code that an uninitialised Sbtopen reports; returning 0
    // shows that the dummy call alone satisfied the check.
    EXPECT_EQ(yrk_init(nullptr, "Sbtopen", 7012), 0);
    EXPECT_EQ(yrk_dummy_init(nullptr), nullptr);
    EXPECT_STREQ(_vdx_gettrcfnam(), trc) << "a NULL name keeps the trace file";
}

TEST_F(SbtInit, NamesAndFailedReadsAtTraceLevelTwo) {
    int fd = open(trace.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    _vdx_settrcfnam(trace.c_str());
    init20(2);
    char a[] = "piece-a", b[] = "piece-b";
    // The null pointer ends the list; both names before it must appear in the trace although the
    // calls fail.
    char *names[] = {a, b, nullptr};
    sbtitem_t *list = nullptr;
    EXPECT_EQ(sbtremove2(&ctx, 0, names), -1);
    EXPECT_EQ(sbtinfo2(&ctx, 0, names, &list), -1);
    char block[512] = {};
    EXPECT_EQ(sbtread2(&ctx, 0, block), -1);
    std::string t = read_file(trace);
    EXPECT_NE(t.find(" piece-a\n"), std::string::npos);
    EXPECT_NE(t.find(" piece-b\n"), std::string::npos);
    // The labels are matched exactly: this entry is traced with a capital S and with parentheses
    // on leaving, while sbtread2 has neither.
    EXPECT_NE(t.find("Entering Sbtremove2()\nctx = 0x"), std::string::npos);
    EXPECT_NE(t.find("Leaving Sbtremove2() (-1)\n"), std::string::npos);
    EXPECT_NE(t.find("sbtbfinfo = 0x"), std::string::npos);
    EXPECT_EQ(t.find("sbtread2 buffer = "), std::string::npos) << "only after a good read";
    EXPECT_NE(t.find("Leaving sbtread2 (-1)\n"), std::string::npos);
}

} // namespace
