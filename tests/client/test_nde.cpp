// Directory entries through their operation table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/nde.h"

namespace {

// Exercises directory entries only through the function pointers that nde_init fills in, then
// calls the shared continuation lookup directly. The first test needs to run before anything else
// in the process calls nde_init, since it starts by expecting an empty table.
TEST(Nde, OperationsThroughTheTable) {
    EXPECT_EQ(nde_alloc_func, nullptr);
    nde_init();
    nde_init(); // any number of times
    ASSERT_EQ(nde_dircont_func, nde_common_dircont);
    nde *a = nde_alloc_func();
    nde *b = nde_alloc_func();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(nde_name_func(a), nullptr);
    EXPECT_EQ(nde_fileid_func(a), 0u);
    // The file id keeps only its low 32 bits: 4294967296 + 5 reads back as 5.
    nde_set_fileid_func(a, (1ULL << 32) + 5);
    EXPECT_EQ(nde_fileid_func(a), 5u);
    // The test never frees this heap copy itself; it is still attached when the entry is freed.
    nde_set_name_func(a, strdup("entry"));
    EXPECT_STREQ(nde_name_func(a), "entry");
    nde_set_nextentry_func(a, b);
    EXPECT_EQ(nde_nextentry_func(a), b);
    *nde_nextentry_addr_func(a) = nullptr; // unlinked in place
    EXPECT_EQ(nde_nextentry_func(a), nullptr);
    nde_free_func(a);
    nde_free_func(b); // no name: only the entry
    nde_free_func(nullptr);
}

TEST(Nde, ContinuationPathIsComposedOnce) {
    nde_init();
    // Both spellings must yield `/a/b', so a separator is added only where the directory lacks
    // one.
    for (const char *dir : {"/a/", "/a"}) {
        SCOPED_TRACE(dir);
        testing::internal::CaptureStderr();
        EXPECT_EQ(nde_common_dircont(dir, "b", 7, 0, 1000, '/'), nullptr);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("cannot find continuation directory for `/a/b'"), std::string::npos)
            << said;
    }
    std::string longdir(1600, 'd');
    testing::internal::CaptureStderr();
    EXPECT_EQ(nde_common_dircont(longdir.c_str(), "b", 7, 0, 0, '/'), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(nde_common_dircont("", "b", 7, 0, 0, '/'), nullptr);
}

} // namespace
