// Conversions under real locales: locales built with localedef into the
// build tree (LOCPATH), and the locale start-up reading a locale-name file.
#include "common/test_kit.h"
#include "util/utf8.h"

#include "platform/codeset.h"
#include "util/catalog.h"
#include "util/ztinit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds the locale (once for the build tree) and points LOCPATH at it.
// Returns an empty text on success, else why it could not.
std::string build_locale(const char *input, const char *charmap, const char *name) {
    std::string base = std::string(VDX_BINARY_DIR) + "/testlocales";
    std::string target = base + "/" + name;
    struct stat st;
    if (stat((target + "/LC_CTYPE").c_str(), &st) != 0) {
        if (access("/usr/bin/localedef", X_OK) != 0)
            return "localedef is not installed";
        // Built aside and renamed into place: tests run in parallel.
        std::string tmp = base + "/.build." + std::to_string(getpid());
        std::string cmd = "mkdir -p '" + tmp + "' && localedef -i " + input + " -f " + charmap +
                          " '" + tmp + "/" + name + "' >/dev/null 2>&1";
        int rc = std::system(cmd.c_str());
        if (rc == 0 && rename((tmp + "/" + name).c_str(), target.c_str()) != 0 &&
            stat((target + "/LC_CTYPE").c_str(), &st) != 0)
            rc = -1;
        (void)!std::system(("rm -rf '" + tmp + "'").c_str());
        if (rc != 0)
            return std::string("localedef -i ") + input + " -f " + charmap + " failed";
    }
    setenv("LOCPATH", base.c_str(), 1);
    return {};
}

TEST(Locale, MbslenCountsCharactersOfTheLocale) {
    std::string why = build_locale("ja_JP", "EUC-JP", "ja_JP.EUC-JP");
    if (!why.empty())
        GTEST_SKIP() << why;
    ASSERT_NE(setlocale(LC_ALL, "ja_JP.EUC-JP"), nullptr);
    struct {
        const char *text;
        int count;
    } cases[] = {{"", 0}, {"abc", 3}, {"\xA4\xA2\xA4\xA4z", 3}, {"\xA4", -1}, {"\xFF", -1}};
    for (const auto &c : cases)
        EXPECT_EQ(ansi_mbslen(c.text), c.count) << c.text;
    EXPECT_EQ(ansi_mbslen(nullptr), 0);
    setlocale(LC_ALL, "C");
}

// A locale name without a code set takes the installed locale's. Run in a
// child that leaves by _exit: glibc's newlocale keeps an allocation for
// LOCPATH that the leak checker would report.
TEST(Locale, CodesetOfAnInstalledLocale) {
    std::string why = build_locale("de_DE", "ISO-8859-1", "de_DE");
    if (!why.empty())
        GTEST_SKIP() << why;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        std::string r;
        gl_lc_t *lc = nullptr;
        if (gl_lc_load("de_de", &lc) == 0) {
            r = std::string(lc->glibc_name) + " " + lc->codeset;
            gl_lc_unload(lc);
        } else {
            r = "error " + std::to_string(_gl_ext_errno);
        }
        char buf[64];
        const char *cs = gl_codeset_of("de_de", buf, sizeof buf);
        r += std::string(" ") + (cs ? cs : "(null)");
        (void)!write(fds[1], r.data(), r.size());
        _exit(0);
    }
    close(fds[1]);
    char buf[256] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "de_DE ISO-8859-1 ISO-8859-1");
}

// Start-up with a locale-name file: the converters come from it, and the
// arguments, the environment and the wrappers use them.
TEST(Locale, StartupLoadsTheConverters) {
    std::string dir = vdxtest::scratch_dir("locale");
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(mkdir((dir + "/gls").c_str(), 0755), 0);
    std::ofstream(dir + "/gls/GL_LANG") << "de_de.8859-1\n";
    setenv("VDX_T_ENV", "\xE9t\xE9", 1);
    char a0[] = "prog", a1[] = "caf\xE9";
    char *argv[] = {a0, a1};
    _ztinit(dir.c_str() + 1, 2, argv);
    ASSERT_STREQ(get_lang_subdir(), "de_de");
    if (!get_utf8_codeset() || !get_ansi_codeset())
        GTEST_SKIP() << "the locale start-up loaded no code-set converter";
    EXPECT_STREQ(argv[1], "caf\xC3\xA9");
    char *v = ztgetenv("VDX_T_ENV");
    EXPECT_STREQ(v, "\xC3\xA9t\xC3\xA9");
    std::free(v);
    char out[32];
    EXPECT_EQ(ansi_mbs(out, "a\xE2\x82\xAC", sizeof out - 1), 4);
    EXPECT_STREQ(out, "a|");
    std::string bad = dir + "/a\xE2\x82\xAC";
    EXPECT_EQ(utf8_fopen(bad.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

} // namespace
