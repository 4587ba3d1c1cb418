// Runs the dlopen host program on the built library.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(Dlopen, HostAndLibraryNamesStayApart) {
    std::string dir = vdxtest::scratch_dir("dlopen");
    // Single quotes keep paths with blanks whole, and 2>&1 folds the host's error output into the
    // pipe, so a failed expectation can show it.
    std::string cmd =
        std::string("'") + VDX_DLOPEN_HOST + "' '" + VDX_LIBRARY_PATH + "' '" + dir + "' 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << out;
    // Exit status 0 alone does not pass: the host must also have printed this line.
    EXPECT_NE(out.find("the host's and the library's names stay apart"), std::string::npos) << out;
}

} // namespace
