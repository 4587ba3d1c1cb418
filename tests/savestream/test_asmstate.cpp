// The modules' per-thread state: creation, getters, home, key and counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "savestream/asmstate.h"
#include "util/ztinit.h"

using namespace vdx::savestream;

namespace {

// Checks the record that holds each thread's module state, and the reset of a handle, which uses
// none of that state. The first getter call creates the record and sets Global_asm_t_varp, and
// later calls reach the same record until the thread's end destroys it. The tests share one
// thread, so a value written by one stays for the next unless the record is destroyed or the test
// puts it back. The first test therefore needs a thread on which nothing has touched the record
// yet.
TEST(AsmState, CreatedOnFirstUseWithItsInitialValues) {
    // Has to come before getSufx, which creates the record.
    EXPECT_EQ(Global_asm_t_varp, nullptr);
    char *sufx = getSufx();
    asm_t *a = Global_asm_t_varp;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, static_cast<asm_t *>(T_GetDataAreaPtr(asm_t_init)));
    EXPECT_STREQ(sufx, ".R");
    EXPECT_EQ(*getIflg(), 'n');
    EXPECT_EQ(*getLogfd(), -1);
    EXPECT_EQ(*getPerm(), 0);
    EXPECT_EQ(*getMode(), 0);
    EXPECT_STREQ(getName(), "");
    EXPECT_STREQ(getHome(), "");
    EXPECT_EQ(*getRecovererrp(), nullptr);
    EXPECT_EQ(a->Aliases, nullptr);
    EXPECT_EQ(a->Unconditional, 0);
    EXPECT_EQ(a->Buf1allocp, nullptr);
    EXPECT_EQ(a->Buf2allocp, nullptr);
    EXPECT_EQ(a->Force_magic1, 0);
}

// Each getter gives the address of its own field of the thread's record, the
// same on every call.
TEST(AsmState, GettersReachTheirFields) {
    asm_t *a = static_cast<asm_t *>(T_GetDataAreaPtr(asm_t_init));
    struct Row {
        const char *name;
        void *got;
        void *field;
    };
    // Sufx, Name, Home and Encryptedkey are arrays inside the record, so they stand without an
    // address sign.
    const Row rows[] = {
        {"Mode", getMode(), &a->Mode},
        {"Nflg", getNflg(), &a->Nflg},
        {"Bflg", getBflg(), &a->Bflg},
        {"Xflg", getXflg(), &a->Xflg},
        {"When", getWhen(), &a->When},
        {"Eflg", getEflg(), &a->Eflg},
        {"Ignor", getIgnor(), &a->Ignor},
        {"Sufx", getSufx(), a->Sufx},
        {"Iflg", getIflg(), &a->Iflg},
        {"Cfp", getCfp(), &a->Cfp},
        {"Perm", getPerm(), &a->Perm},
        {"Name", getName(), a->Name},
        {"Home", getHome(), a->Home},
        {"Encryptedkey", getEncryptedkey(), a->Encryptedkey},
        {"Mapto", getMapto(), &a->Mapto},
        {"Maptolen", getMaptolen(), &a->Maptolen},
        {"Mapfrom", getMapfrom(), &a->Mapfrom},
        {"Mapfromlen", getMapfromlen(), &a->Mapfromlen},
        {"Fatal", getFatal(), &a->Fatal},
        {"Nwarnings", getNwarnings(), &a->Nwarnings},
        {"Logfd", getLogfd(), &a->Logfd},
        {"ResetArchiveBit", getResetArchiveBit(), &a->ResetArchiveBit},
        {"Migrate_criteria", getMigrate_criteria(), &a->Migrate_criteria},
        {"Recovererrp", getRecovererrp(), &a->Recovererrp},
    };
    for (const Row &r : rows)
        EXPECT_EQ(r.got, r.field) << r.name;
    // Distinct fields: no two getters share an address.
    for (size_t i = 0; i < std::size(rows); ++i)
        for (size_t j = i + 1; j < std::size(rows); ++j)
            EXPECT_NE(rows[i].got, rows[j].got) << rows[i].name << " " << rows[j].name;
    // Later look-ups find the same record, and writes through a getter land in it.
    EXPECT_EQ(T_GetDataAreaPtr(asm_t_init), static_cast<void *>(a));
    *getNflg() = 5;
    EXPECT_EQ(a->Nflg, 5);
}

// The record is the thread's data area: the thread's end destroys it (with
// its clean-up, leaving no pointer to it behind) and the next use creates a
// fresh one.
TEST(AsmState, ThreadEndDestroysTheRecordNextUseMakesANewOne) {
    *getNflg() = 7;
    assignEncryptedkey("k");
    *getSufx() = 'X';
    ASSERT_NE(Global_asm_t_varp, nullptr);
    // The test's own thread runs on after this call, so pointers taken from getters earlier are
    // dead and each getter must be called again.
    T_threadexit();
    EXPECT_EQ(Global_asm_t_varp, nullptr);
    EXPECT_EQ(*getNflg(), 0);
    EXPECT_STREQ(getSufx(), ".R");
    EXPECT_STREQ(getEncryptedkey(), "");
    EXPECT_EQ(static_cast<void *>(Global_asm_t_varp), T_GetDataAreaPtr(asm_t_init));
}

TEST(AsmState, SetHome) {
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Home ends in exactly one slash: "/tmp" becomes "/tmp/", but the root is already "/" and must
    // not become "//".
    const std::string here = std::string(cwd) == "/" ? "/" : std::string(cwd) + "/";
    struct Row {
        const char *before; // null: leave Home empty
        const char *arg;
        int result;
        std::string after;
    };
    // A path of ASM_HOME_SIZE characters leaves no room for the ending null; one character less
    // just fits.
    const std::string too_long(ASM_HOME_SIZE, 'h');
    const std::string longest(ASM_HOME_SIZE - 1, 'h');
    // A null argument completes what Home holds: empty takes the current directory, and a path
    // lacking its final slash gets one. A given path is stored as it is, with no slash added. On
    // failure Home keeps its old value, as in the last row, where the slash would need one byte
    // more than the buffer has.
    const Row rows[] = {
        {nullptr, nullptr, 1, here},
        {"/export/home", nullptr, 1, "/export/home/"},
        {"/export/home/", nullptr, 1, "/export/home/"},
        {"/old/", "/new/dir", 1, "/new/dir"},
        {"/old/", too_long.c_str(), 0, "/old/"},
        {"/old/", longest.c_str(), 1, longest},
        {longest.c_str(), nullptr, 0, longest},
    };
    char *home = getHome();
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.before ? r.before : "(empty)").substr(0, 40));
        memset(home, 0, ASM_HOME_SIZE);
        if (r.before != nullptr) {
            ASSERT_EQ(setHome(r.before), 1);
        }
        EXPECT_EQ(setHome(r.arg), r.result);
        EXPECT_EQ(std::string(home), r.after);
    }
}

TEST(AsmState, SetHomeWhenTheCurrentDirectoryIsGone) {
    const char *base = getenv("VDX_TEST_TMP");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/asmhome.XXXXXX";
    // mkdtemp creates only the last component, so the parent must exist first.
    ASSERT_EQ(system(("mkdir -p '" + dir.substr(0, dir.rfind('/')) + "'").c_str()), 0);
    // The X's are replaced in place, so from here on dir holds the real name.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    char old[1024];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    // Only an empty Home makes setHome(nullptr) ask for the current directory, which fails once
    // that directory is removed.
    getHome()[0] = '\0';
    EXPECT_EQ(setHome(nullptr), 0);
    EXPECT_STREQ(getHome(), "");
    // The working directory belongs to the whole process; without this, later tests would run in a
    // removed directory.
    ASSERT_EQ(chdir(old), 0);
}

TEST(AsmState, EncryptedKeyKeepsAtMost120Characters) {
    std::string text(200, 'k');
    // A running alphabet shows a shifted or misplaced cut, which a single repeated letter would
    // hide.
    for (int i = 0; i < 200; ++i)
        text[i] = static_cast<char>('a' + i % 26);
    assignEncryptedkey(text.c_str());
    char *key = getEncryptedkey();
    EXPECT_EQ(std::string(key), text.substr(0, 120));
    EXPECT_EQ(key[120], '\0');
    assignEncryptedkey("short");
    EXPECT_STREQ(key, "short");
    clearEncryptedkey();
    // Every byte is checked, because a null in the first one alone would pass a string comparison
    // while leaving the rest of the key in memory.
    for (int i = 0; i < ASM_KEY_SIZE; ++i)
        ASSERT_EQ(key[i], 0) << i;
}

TEST(AsmState, RecoverErrorCounter) {
    incrRecovererrp(); // nowhere to count: nothing happens
    // The record will point at this local, so the pointer must be cleared before the test returns.
    int count = 0;
    *getRecovererrp() = &count;
    incrRecovererrp();
    incrRecovererrp();
    EXPECT_EQ(count, 2);
    *getRecovererrp() = nullptr;
}

// The two section buffers swap as whole triples and are freed with the
// record, together with the owned block and the alias list (the leak checker
// of the sanitizer build sees anything left).
TEST(AsmState, BuffersSwapAndAreFreedWithTheRecord) {
    // Calling asm_t_init directly hands the test the clean-up function, so it can run it itself
    // below.
    varp_clean_t clean = nullptr;
    auto *a = static_cast<asm_t *>(asm_t_init(&clean));
    ASSERT_EQ(clean, asm_t_destroy);
    EXPECT_EQ(Global_asm_t_varp, a);
    a->Buf1allocp = static_cast<char *>(malloc(100));
    a->Buf1p = a->Buf1allocp + 8;
    // The length is what remains after the start offset: 100 - 8 = 92, and 300 - 16 = 284 for the
    // second buffer.
    a->Buf1len = 92;
    a->Buf2allocp = static_cast<char *>(malloc(300));
    a->Buf2p = a->Buf2allocp + 16;
    a->Buf2len = 284;
    char *one = a->Buf1allocp, *two = a->Buf2allocp;
    asm_swap_buffers(a);
    EXPECT_EQ(a->Buf1allocp, two);
    EXPECT_EQ(a->Buf1p, two + 16);
    EXPECT_EQ(a->Buf1len, 284u);
    EXPECT_EQ(a->Buf2allocp, one);
    EXPECT_EQ(a->Buf2p, one + 8);
    EXPECT_EQ(a->Buf2len, 92u);

    a->Owned = malloc(10);
    asm_alias *tail = nullptr;
    for (const char *n : {"/a", "/b", "/c"}) {
        // calloc leaves next null, which ends the list at the last node.
        auto *node = static_cast<asm_alias *>(calloc(1, sizeof(asm_alias)));
        node->first = strdup(n);
        node->second = strdup("/net/x");
        if (tail == nullptr)
            a->Aliases = node;
        else
            tail->next = node;
        tail = node;
    }
    clean(a);
    EXPECT_EQ(Global_asm_t_varp, nullptr) << "no pointer to a freed record stays";
    // Both functions must accept null.
    asm_t_free_nodes(nullptr);
    asm_t_destroy(nullptr);
}

TEST(AsmHandle, ResetLeavesNoDescriptorAndStatusWell) {
    asm_handle h;
    // A non-zero fill exposes any checked field that the reset fails to set.
    memset(&h, 0x55, sizeof h);
    asm_handle_reset(&h);
    // Zero would be a valid descriptor, so "none" has to be -1.
    EXPECT_EQ(h.fd, -1);
    EXPECT_EQ(h.status, ASM_STATUS_WELL);
    EXPECT_EQ(h.bucketless, 0);
    EXPECT_EQ(h.checksum, 0u);
    EXPECT_EQ(h.offset, 0u);
    EXPECT_EQ(h.statp, nullptr);
    EXPECT_EQ(h.hsmstub_state, 0);
}

} // namespace
