// Walk steps: the path limit at 1022 bytes, the entry look-up from the last
// match, and the return to the parent by ".." or by name.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/test_kit.h"
#include "savestream/fileops.h"
#include "savestream/savefile_unix.h"
#include "savestream/walk.h"
#include "util/utf8.h"

namespace {

// The tests drive the walk's helpers directly on a zeroed asm_savectx, with only the fields each
// helper needs filled in by hand. State carries over between calls: the path grows in name, and
// the look-up cursor stays with the caller, so the order of the checks matters.
TEST(Walk, PathLimitAcceptsExactly1022Bytes) {
    char name[1279] = "/";
    asm_savectx ctx{};
    ctx.name = name;
    ctx.namesize = sizeof name;
    ctx.endp = name + 1;
    std::string part(1020, 'p');
    EXPECT_EQ(path_too_long(&ctx, part.c_str()), 0);
    EXPECT_EQ(std::string(name).size(), 1021u);
    // The path holds 1 + 1020 = 1021 bytes, so two more would make 1023, while the single byte
    // tried next lands exactly on 1022.
    EXPECT_EQ(path_too_long(&ctx, "ab"), 1);
    EXPECT_EQ(std::string(name).size(), 1021u) << "a refused component changes nothing";
    EXPECT_EQ(path_too_long(&ctx, "a"), 0);
    EXPECT_EQ(std::string(name).size(), 1022u);
}

TEST(Walk, FindsEntriesFromTheLastMatchAndWraps) {
    asm_savectx ctx{};
    // An empty list needs its tail pointing at the head pointer, so that the first entry gets
    // linked into dirents.
    ctx.dirtail = &ctx.dirents;
    for (const char *n : {"a", "b", "c"})
        ASSERT_EQ(createdirentry(&ctx, n, 1), 3);
    nde *cur = nullptr;
    nde *b = find_dirent_name(&ctx, "b", &cur);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cur, b);
    // The cursor stands on "b", past "a", so only a search that wraps round finds it.
    nde *a = find_dirent_name(&ctx, "a", &cur);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->nde_name, "a");
    // A miss leaves the cursor on the last match.
    EXPECT_EQ(find_dirent_name(&ctx, "zz", &cur), nullptr);
    EXPECT_EQ(cur, a);
    freedirlist(ctx.dirents);
}

TEST(Walk, ChdirParentByDotDotOrByName) {
    file_init();
    vdxtest::TempDir t;
    std::string d = t.file("d"), sub = d + "/s";
    ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    zt_stat_t parent{};
    ASSERT_EQ(zt_lstat(d.c_str(), &parent), 0);
    char here[4096];

    ASSERT_EQ(chdir(sub.c_str()), 0);
    EXPECT_EQ(walk_chdir_parent(sub.c_str(), &parent), 0);
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), d);

    // ".." is not the directory remembered: the walk goes by name.
    zt_stat_t other{};
    ASSERT_EQ(zt_lstat(t.path().c_str(), &other), 0);
    ASSERT_EQ(chdir(sub.c_str()), 0);
    EXPECT_EQ(walk_chdir_parent(sub.c_str(), &other), 0);
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(std::string(here), d);

    // The working directory is now d, whose ".." is not parent.
    EXPECT_EQ(walk_chdir_parent("nowhere", &parent), -1) << "neither way leads anywhere";
    // The working directory is process-wide, so later tests would inherit it.
    ASSERT_EQ(chdir(old), 0);
}

} // namespace
