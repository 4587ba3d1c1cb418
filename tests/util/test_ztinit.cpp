// Start-up, data areas, memory, privileges, application directory.
#include "util/ztinit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int init_calls;
void *counting_init(varp_clean_t *) {
    init_calls++;
    return std::calloc(1, 16);
}

TEST(DataAreas, CreatedOnceOnFirstUse) {
    init_calls = 0;
    void *a = P_GetDataAreaPtr(counting_init);
    void *b = P_GetDataAreaPtr(counting_init);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(init_calls, 1);
    void *t = T_GetDataAreaPtr(counting_init);
    EXPECT_NE(t, a);
    EXPECT_EQ(init_calls, 2);
}

TEST(Memory, OverflowIsRefused) {
    errno = 0;
    EXPECT_EQ(xcalloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(xmalloc(SIZE_MAX), nullptr);
    char *s = xstrdup("abc");
    EXPECT_STREQ(s, "abc");
    std::free(s);
}

} // namespace
