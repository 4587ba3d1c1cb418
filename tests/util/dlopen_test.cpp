// Runs the dlopen host program on the built library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

namespace {

TEST(Dlopen, HostAndLibraryNamesStayApart) {
    const char *tmp = std::getenv("VDX_TEST_TMP");
    std::string dir = tmp ? tmp : "/tmp";
    (void)!std::system(("mkdir -p '" + dir + "'").c_str());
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
    EXPECT_NE(out.find("the host's and the library's names stay apart"), std::string::npos) << out;
}

} // namespace
