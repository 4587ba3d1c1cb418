// Error records: codes, the built-in type tables, saving and printing.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/errinfo.h"
#include "util/print.h"
#include "util/ztinit.h"
#include "test_print_capture.h"

namespace {

// Sets, formats, copies, saves and prints error records, and compares their codes and texts with
// tables. A code is type * 10000 + severity * 1000 + number, so 23005 is type 2, severity 3,
// number 5. Setters replace one current record, while err_save and err_restore pass a record
// through a separate slot. The registered types, Debug, the program name and the slot outlive a
// single test, so tests set what they depend on and empty the slot where it matters.
struct SetCase {
    int type, code;
    int want_code;
    const char *want_text; // null: the system's text for the number
};

// A plain number takes its severity from the type's table: 5 becomes 23005. A code of 1000 or more
// brings its own: 4005 becomes 24005, with the text still found under 5. Numbers outside a table
// keep severity 0 and get "Unknown error".
TEST(ErrInfo, CodesAndTexts) {
    const SetCase cases[] = {
        {2, 5, 23005, "Timed out"},
        {2, 4005, 24005, "Timed out"},
        {2, 18, 21018, "Call interrupted"},
        {2, 3, 24003, "Unable to send"},
        {2, 27, 25027, "Cancelled"},
        {2, 0, 20000, "Unknown error"},
        {2, 28, 20028, "Unknown error"},
        {3, 12, 35012, "Resource does not exist"},
        {3, 32, 35032, "Resource database busy"},
        {3, 99, 30099, "Unknown error"},
        {5, 1, 50001, "Unknown error"},
        {7, 2003, 72003, "Unknown error"},
        {11, 1, 110001, "Unknown error"},
        {1, 0, 11000, nullptr},
        {1, EINTR, 13000 + EINTR, nullptr},
        {1, ECONNRESET, 13000 + ECONNRESET, nullptr},
        {1, ETIMEDOUT, 13000 + ETIMEDOUT, nullptr},
        {1, ENOENT, 15000 + ENOENT, nullptr},
    };
    for (const SetCase &c : cases) {
        errinfo *e = err_set(c.type, c.code);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.want_code) << c.type << "/" << c.code;
        std::string want = c.want_text ? c.want_text : std::strerror(c.code % 1000);
        EXPECT_EQ(std::string(e->text), want) << c.type << "/" << c.code;
        // The setter returns the current record itself, so a later setter changes what e shows.
        EXPECT_EQ(e, vdx::util::err_current());
    }
    EXPECT_STREQ(rpc_errlist[5], "Timed out");
    // The table has a text for 0, yet err_set(2, 0) above reports "Unknown error".
    EXPECT_STREQ(rpc_errlist[0], "Success");
}

TEST(ErrInfo, SetstrFormatsAndCuts) {
    errinfo *e = err_setstr(5, 2017, "disk %d is full", 3);
    EXPECT_EQ(e->code, 52017);
    EXPECT_STREQ(e->text, "disk 3 is full");
    // The current text may be an argument of the next one.
    e = err_setstr(5, 1, "again: %s", e->text);
    EXPECT_STREQ(e->text, "again: disk 3 is full");
    std::string big(5000, 'a');
    e = err_setstr(5, 1, "%s", big.c_str());
    // The text is cut to 2047 characters without an error. A null format gives null instead of a
    // record.
    EXPECT_EQ(std::strlen(e->text), 2047u);
    EXPECT_EQ(err_setstr(5, 1, nullptr), nullptr);
    EXPECT_EQ(vdx::util::err_current()->text, e->text);
}

TEST(ErrInfo, ModuleTablesRegisteredFirstAreKept) {
    static char t1[] = "tape jammed";
    // Entry 0 is unused; number 1 finds its text and its severity 4 at index 1, which gives 60000
    // + 4000 + 1 = 64001.
    static char *texts[] = {nullptr, t1};
    static int sev[] = {0, 4};
    err_settype(6, 1, "Jukebox", texts, sev);
    errinfo *e = err_set(6, 1);
    EXPECT_EQ(e->code, 64001);
    EXPECT_STREQ(e->text, "tape jammed");
    err_settype(42, 1, "ignored", texts, sev);
}

TEST(ErrInfo, DupSaveRestoreKeepTextVerbatim) {
    // The percent signs show that copying treats the text as data. Used as a format, it would ask
    // for arguments that are not there.
    errinfo rec = {52017, const_cast<char *>("text with %s and %n")};
    errinfo *e = err_dup(&rec);
    EXPECT_EQ(e->code, 52017);
    EXPECT_STREQ(e->text, "text with %s and %n");

    errinfo copy;
    EXPECT_EQ(err_dup2(&rec, &copy), &rec);
    EXPECT_EQ(copy.code, 52017);
    EXPECT_STREQ(copy.text, rec.text);
    // The copy owns a text of its own, which err_free releases and sets to null.
    EXPECT_NE(copy.text, rec.text);
    err_free(&copy);
    EXPECT_EQ(copy.text, nullptr);
    err_dup2(nullptr, &copy);
    EXPECT_EQ(copy.code, 0);

    // err_restore moves the text from the slot to the current record instead of copying it. The
    // slot is then empty, so a second restore returns null.
    errinfo *slot = err_save(&rec);
    err_set(2, 5);
    errinfo *cur = err_restore(slot);
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->code, 52017);
    // The restored text stays readable after the slot gave it up.
    EXPECT_STREQ(cur->text, "text with %s and %n");
    EXPECT_EQ(slot->text, nullptr);
    EXPECT_EQ(err_restore(slot), nullptr);
    err_set(1, 0); // the next setter releases the restored text
}

TEST(ErrInfo, SaveTwiceReportsTheOverwrite) {
    setMyname("prog");
    Debug = 1;
    errinfo a = {50001, const_cast<char *>("first")}, b = {50002, const_cast<char *>("second")};
    err_save(&a);
    // Capturing starts after the first save, which has to be silent or at least not counted; only
    // the message about the lost record is compared.
    Capture cap(stderr);
    errinfo *slot = err_save(&b);
    EXPECT_EQ(cap.stop(), "prog: err_save: overwriting old tmperr <first>\n");
    EXPECT_STREQ(slot->text, "second");
    // Empties the slot so that a later err_save does not report an overwrite.
    err_restore(slot);
}

// One record and the exact line expected for it. Severity 0 prints as error, 1 as notice and 2 as
// warning, and a type without a name is left out of the text.
struct PrintCase {
    int code;
    const char *text;
    int debug;
    const char *want;
};

TEST(ErrInfo, Print) {
    setMyname("prog");
    utf8_fd(2);
    err_set(1, 0); // registers the types
    const PrintCase cases[] = {
        {52017, "a %s text", 0, "prog: Vardex warning, a %s text\n"},
        {52017, "a %s text", 1, "prog: Vardex warning, a %s text (severity 2, number 17)\n"},
        {21018, "Call interrupted", 0, "prog: RPC notice, Call interrupted\n"},
        {30099, "Unknown error", 0, "prog: RAP error, Unknown error\n"},
        {-13, "busy", 1, "prog: error, busy (number -13)\n"},
        {92001, "odd", 1, "prog: warning, odd (type 9, severity 2, number 1)\n"},
        {0, "none", 1, "prog: error, none\n"},
    };
    for (const PrintCase &c : cases) {
        // With Debug set, the parts that are not zero follow in brackets, and the type only where
        // it has no name: 92001 gives type 9, severity 2, number 1. A negative code is printed
        // whole as the number.
        Debug = c.debug;
        errinfo e = {c.code, const_cast<char *>(c.text)};
        Capture cap(stderr);
        err_print(&e);
        EXPECT_EQ(cap.stop(), c.want) << c.code;
    }
    Capture cap(stderr);
    err_print(nullptr);
    EXPECT_EQ(cap.stop(), "");
}

TEST(ErrInfo, Strerror) {
    EXPECT_STREQ(zent_strerror(ENOENT), std::strerror(ENOENT));
    // Numbers the system does not know get a text that ends in a newline, unlike the system's own
    // texts.
    EXPECT_STREQ(zent_strerror(99999), "Error 99999\n");
    EXPECT_STREQ(zent_strerror(-1), "Error -1\n");
}

} // namespace

namespace {

// The thread goes on after T_threadexit, so the next call has to build a new area instead of using
// the released one.
TEST(ErrInfo, ThreadExitDropsTheThreadsErrors) {
    errinfo rec = {50001, const_cast<char *>("kept")};
    err_save(&rec);
    err_setstr(5, 1, "%s", "formatted");
    T_threadexit();
    // A new area: nothing saved any more, setters work again.
    errinfo *slot = err_save(nullptr);
    EXPECT_EQ(slot->text, nullptr);
    EXPECT_STREQ(err_setstr(5, 2, "%d", 7)->text, "7");
}

} // namespace
