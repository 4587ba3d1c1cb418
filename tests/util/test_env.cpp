// Owned copies of environment values: the same text as ztgetenv gives, with
// nothing left allocated (LeakSanitizer checks the latter in the sanitizer
// build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "util/env.h"
#include "util/utf8.h"

TEST(Env, CopiesMatchZtgetenvAndKeepNothing) {
    struct Case {
        const char *value;
    } cases[] = {{""}, {"plain"}, {"caf\xe9"}, {"\xff\xfe high bytes"}};
    for (const Case &c : cases) {
        ASSERT_EQ(setenv("VDX_TEST_ENV_VALUE", c.value, 1), 0);
        char *ref = ztgetenv("VDX_TEST_ENV_VALUE");
        ASSERT_NE(ref, nullptr);
        const std::string want(ref);
        if (ref != getenv("VDX_TEST_ENV_VALUE"))
            free(ref);
        for (int i = 0; i < 1000; i++) {
            auto got = vdx::util::getenv_utf8("VDX_TEST_ENV_VALUE");
            ASSERT_TRUE(got.has_value());
            ASSERT_EQ(*got, want) << c.value;
        }
    }
    unsetenv("VDX_TEST_ENV_VALUE");
    EXPECT_FALSE(vdx::util::getenv_utf8("VDX_TEST_ENV_VALUE").has_value());
}
