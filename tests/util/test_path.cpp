// Path names: fullpath2/follow_path against readlink -f, prefixes, case,
// the program's origin and core directories.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "util/path.h"
#include "util/path_int.h"
#include "util/tool_run.h"

namespace {

// Checks path resolution, prefix lengths, case folding, the program's directory and the
// preparation of core directories. Names are resolved in a temporary tree of links and compared
// with readlink -f, which serves as an independent reference, or with fixed strings. The working
// directory is shared state: resolving a name must leave it unchanged, while locatecore moves into
// the directory it prepares, so tests save and restore it. find_origin keeps its first answer, so
// a new lookup needs find_origin_reset before it.
std::string cwd() {
    char b[PATH_MAX];
    return getcwd(b, sizeof b) ? b : "";
}

// The path is put in single quotes for the shell, so it must not contain one itself. When readlink
// fails it prints nothing, and the result is an empty string.
std::string readlink_f(const std::string &p) {
    std::string out = vdxtest::tool_output("readlink -f -- '" + p + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// Copies the result out of the local buffer before returning. A null result becomes "(null)",
// which no absolute path can equal.
std::string full(const std::string &p, int options) {
    char buf[FULLPATH_SIZE];
    const char *r = fullpath2(p.c_str(), buf, sizeof buf, options);
    return r ? r : "(null)";
}

TEST(Preflen, ComponentBoundaries) {
    // The result is the length of the prefix when it ends on a component boundary, otherwise 0.
    // "/a/b" against "/a/b/c" gives 4; against "/a/bc" the next character is "c", so it gives 0.
    // "/" already ends in a slash, so it matches "/x" with length 1.
    struct {
        const char *path, *prefix;
        int want;
    } cases[] = {
        {"/a/bc", "/a/b", 0}, {"/a/b/c", "/a/b", 4},
        {"/a/b", "/a/b", 4},  {"/x", "/", 1},
        {"/", "/", 1},        {"x", "/", 0},
        {"/ab", "/abc", 0},   {"/global/database", "/global/data", 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(preflen(c.path, c.prefix), c.want) << c.path << " " << c.prefix;
}

TEST(CaseFolding, StopsAtTheFirstMessageIdentifier) {
    // Arrays instead of literals, so the text may be changed in place. The upper-case T inside the
    // brackets must survive lcase, while b has no identifier and is folded to its end.
    char a[] = "HOST [I08T]", b[] = "Mixed Case", c[] = "up [I08T] X";
    EXPECT_STREQ(lcase(a), "host [I08T]");
    EXPECT_STREQ(lcase(b), "mixed case");
    EXPECT_STREQ(ucase(c), "UP [I08T] X");
}

// A tree with relative and absolute links, linked directories and chains.
class Fullpath : public ::testing::Test {
  protected:
    vdxtest::TempDir tmp;
    std::string root;
    void SetUp() override {
        ASSERT_FALSE(tmp.path().empty());
        root = tmp.path();
        // Runs each command from the root, so relative link targets can be written as seen from
        // there. A failed assertion leaves only this lambda; the set-up goes on with the next
        // command.
        auto sh = [&](const std::string &cmd) {
            ASSERT_EQ(system(("cd '" + root + "' && " + cmd).c_str()), 0) << cmd;
        };
        sh("mkdir -p real/sub other && echo x > real/sub/file && echo y > real/top");
        sh("ln -s real linkdir && ln -s sub/file real/rel && ln -s \"$PWD/real/top\" abs");
        // viadir passes through a linked directory and then "..": linkdir/sub/../rel is real/rel,
        // itself a link to sub/file, so the name ends at real/sub/file.
        sh("ln -s ../real/sub other/up && ln -s linkdir/sub/../rel viadir");
        sh("ln -s missing dangling");
        // chain20_0 -> chain20_1 -> ... -> chain20_19 -> real/top: 20 links.
        for (int n : {20, 21}) {
            std::string last = "real/top";
            // Built from the end: the link with the highest number points to real/top, and each
            // lower one points to the link made just before it.
            for (int i = n - 1; i >= 0; i--) {
                std::string name = "chain" + std::to_string(n) + "_" + std::to_string(i);
                sh("ln -s " + last + " " + name);
                last = name;
            }
        }
    }
};

TEST_F(Fullpath, FollowingMatchesReadlinkF) {
    std::string before = cwd();
    for (const char *rel : {"real", "real/", "real/sub/file", "linkdir", "linkdir/sub/file",
                            "real/rel", "abs", "other/up", "other/up/file", "viadir", "linkdir/rel",
                            "chain20_0", "real/sub/../top", "./real//sub/"}) {
        std::string p = root + "/" + rel;
        EXPECT_EQ(full(p, FULLPATH_FOLLOW), readlink_f(p)) << rel;
    }
    EXPECT_EQ(cwd(), before);
}

TEST_F(Fullpath, RelativeNamesAndNoFollow) {
    std::string before = cwd();
    ASSERT_EQ(chdir((root + "/real").c_str()), 0);
    // Taken from getcwd and not built from root, because getcwd gives the directory with its links
    // resolved.
    std::string here = cwd();
    EXPECT_EQ(full("top", 0), here + "/top");
    // The option adds a slash to a directory, but does not double one that is already there, as
    // "sub/" and "/" show below.
    EXPECT_EQ(full("sub", FULLPATH_DIRSLASH), here + "/sub/");
    EXPECT_EQ(full("sub/", FULLPATH_DIRSLASH), here + "/sub/");
    EXPECT_EQ(full("rel", FULLPATH_FOLLOW), here + "/sub/file");
    // Without following, the last component stays the link; the directories
    // before it are still resolved.
    EXPECT_EQ(full("../linkdir/rel", 0), here + "/rel");
    EXPECT_EQ(full("/", FULLPATH_DIRSLASH), "/");
    EXPECT_EQ(cwd(), here);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(Fullpath, FailuresLeaveTheDirectoryAlone) {
    std::string before = cwd();
    // real/top is a regular file, so nothing can lie below it. dangling exists, but its target
    // does not, and chain21_0 is one link over the limit.
    struct {
        const char *rel;
        int options;
    } cases[] = {
        {"nothing", 0},
        {"dangling", FULLPATH_FOLLOW},
        {"real/top/x", 0},
        {"chain21_0", FULLPATH_FOLLOW},
    };
    for (auto &c : cases) {
        EXPECT_EQ(full(root + "/" + c.rel, c.options), "(null)") << c.rel;
        EXPECT_EQ(cwd(), before);
    }
    // Too small a buffer.
    char small[8];
    EXPECT_EQ(fullpath2((root + "/real/top").c_str(), small, sizeof small, 0), nullptr);
}

// A result fits when the buffer holds it and its terminator, also for a
// name in the root directory.
TEST_F(Fullpath, ResultFillsTheBufferExactly) {
    std::string in_root;
    for (const char *n : {"/bin", "/lib", "/sbin", "/lib64", "/.dockerenv"}) {
        struct stat st;
        // lstat does not follow links, so a /bin that is a link to a directory counts as a usable
        // name.
        if (lstat(n, &st) == 0 && !S_ISDIR(st.st_mode)) {
            in_root = n;
            break;
        }
    }
    // Only the directory part is resolved, so the name is already in its final form and must come
    // back unchanged.
    std::vector<std::string> names = {readlink_f(root + "/real") + "/top"};
    if (!in_root.empty())
        names.push_back(in_root);
    for (const std::string &n : names) {
        // Room for the text and its terminator: "/bin" needs 5 bytes, and with 4 the call must
        // give null.
        std::vector<char> buf(n.size() + 1);
        EXPECT_STREQ(fullpath2(n.c_str(), buf.data(), buf.size(), 0), n.c_str());
        EXPECT_EQ(fullpath2(n.c_str(), buf.data(), buf.size() - 1, 0), nullptr) << n;
    }
    if (in_root.empty())
        GTEST_SKIP() << "no name other than a directory in /";
}

TEST_F(Fullpath, ChainLimitOfTwentyLinks) {
    char p[FULLPATH_SIZE];
    snprintf(p, sizeof p, "%s/chain20_0", root.c_str());
    // follow_path replaces the name in the caller's buffer and returns 1 on success.
    EXPECT_EQ(follow_path(p, sizeof p), 1);
    EXPECT_EQ(std::string(p), root + "/real/top");

    snprintf(p, sizeof p, "%s/chain21_0", root.c_str());
    // Cleared first, so that ELOOP can only come from this call.
    errno = 0;
    EXPECT_EQ(follow_path(p, sizeof p), 0);
    EXPECT_EQ(errno, ELOOP);
    // readlink -f follows longer chains: the limit is ours.
    EXPECT_EQ(readlink_f(root + "/chain21_0"), readlink_f(root + "/real/top"));

    // A target that does not fit.
    std::string abs = root + "/abs";
    char tight[FULLPATH_SIZE];
    snprintf(tight, sizeof tight, "%s", abs.c_str());
    errno = 0;
    // The array is large; only the size passed in is tight. The link's own name fits, but its
    // target ends in "/real/top" instead of "/abs", which is five characters more.
    EXPECT_EQ(follow_path(tight, abs.size() + 2), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST(FindOrigin, DirectoryOfTheProgram) {
    vdxtest::TempDir tmp;
    std::string bin = tmp.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    std::string prog = bin + "/prog";
    ASSERT_TRUE(vdxtest::write_file(prog, "#!/bin/sh\n", 10));
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    std::string want = readlink_f(bin);

    const char *r = find_origin(prog.c_str());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), want);
    // Decided once.
    EXPECT_EQ(find_origin("/somewhere/else"), r);

    vdx::util::find_origin_reset();
    // The first directory does not exist, so the search has to go on to the second entry of PATH.
    std::string path = "/nonexistent:" + bin;
    setenv("PATH", path.c_str(), 1);
    r = find_origin("prog");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(std::string(r), want);

    vdx::util::find_origin_reset();
    EXPECT_EQ(find_origin("no-such-program"), nullptr);
    vdx::util::find_origin_reset();
    EXPECT_EQ(find_origin(nullptr), nullptr);
}

// The library never ends the host process: both refusals give null.
TEST(FindOrigin, RefusalsReturnNull) {
    vdxtest::TempDir tmp;
    std::string prog = tmp.file("prog");
    ASSERT_TRUE(vdxtest::write_file(prog, "#!/bin/sh\n", 10));
    ASSERT_EQ(chmod(prog.c_str(), 0755), 0);
    // The hard link gives the program file a second name, and find_origin refuses such a file
    // until that name is removed.
    ASSERT_EQ(link(prog.c_str(), tmp.file("second").c_str()), 0);
    EXPECT_EQ(find_origin(prog.c_str()), nullptr);
    ASSERT_EQ(unlink(tmp.file("second").c_str()), 0);

    vdx::util::find_origin_reset();
    // With "quit" the result is null, while "yes" further down still gives the directory.
    setenv("VDX_PRINT_ORIGIN", "quit", 1);
    EXPECT_EQ(find_origin(prog.c_str()), nullptr);
    vdx::util::find_origin_reset();
    setenv("VDX_PRINT_ORIGIN", "yes", 1);
    EXPECT_NE(find_origin(prog.c_str()), nullptr);
    unsetenv("VDX_PRINT_ORIGIN");
}

TEST(Locatecore, PreparesTheDirectoryAndKeepsOldCores) {
    vdxtest::TempDir tmp;
    std::string before = cwd();
    std::string cores = tmp.file("cores");
    ASSERT_EQ(mkdir(cores.c_str(), 0755), 0);
    ASSERT_EQ(symlink(cores.c_str(), tmp.file("coreslink").c_str()), 0);

    EXPECT_EQ(locatecore(nullptr, "save"), -1);
    EXPECT_EQ(locatecore(cores.c_str(), nullptr), -1);
    EXPECT_EQ(locatecore(cores.c_str(), std::string(499, 'p').c_str()), -1);

    // The directory is given through a link and the program as a full path. Only its last
    // component is used, so the result is cores/save.
    ASSERT_EQ(locatecore(tmp.file("coreslink").c_str(), "/usr/sbin/save"), 1);
    std::string dir = cores + "/save";
    EXPECT_EQ(readlink_f(cwd()), readlink_f(dir));
    EXPECT_EQ(vdxtest::read_file(dir + "/.vdx"), "skip: *\n");

    // Two cores of the same day.
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(vdxtest::write_file(dir + "/core", "core", 4));
        // The first round renames core to the dated name. In the second that name is taken, so
        // ".0" is added, and no file called core is left.
        ASSERT_EQ(locatecore(cores.c_str(), "save"), 1);
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char stamp[32];
    // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the % 100: a tm_year of 124
    // prints as 24.
    snprintf(stamp, sizeof stamp, "save.%02d.%02d.%02d", tm.tm_mon + 1, tm.tm_mday,
             tm.tm_year % 100);
    struct stat st;
    EXPECT_EQ(stat((dir + "/" + stamp).c_str(), &st), 0) << stamp;
    EXPECT_EQ(stat((dir + "/" + stamp + ".0").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/core").c_str(), &st), 0);

    // A component that is a file.
    ASSERT_TRUE(vdxtest::write_file(tmp.file("plain"), "x", 1));
    EXPECT_EQ(locatecore(tmp.file("plain").c_str(), "save"), -1);
    ASSERT_EQ(chdir(before.c_str()), 0);
}

// Relative directories whose components are relative symbolic links, the
// first one included: each ends in the place readlink -f names.
TEST(Locatecore, RelativeLinksInARelativeDirectory) {
    vdxtest::TempDir tmp;
    std::string before = cwd();
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    ASSERT_EQ(mkdir("real", 0755), 0);
    ASSERT_EQ(mkdir("real/sub", 0755), 0);
    ASSERT_EQ(symlink("real", "first"), 0);
    ASSERT_EQ(symlink("sub", "real/inner"), 0);
    const char *dirs[] = {"first", "first/inner", "real/inner", "./first"};
    for (const char *d : dirs) {
        // locatecore leaves the process in the save directory, so each round has to return before
        // its relative name means anything.
        ASSERT_EQ(chdir(tmp.path().c_str()), 0);
        // Worked out before the call, while the relative name still starts from the temporary
        // directory. "first/inner" gives real/sub/save, and so does "real/inner", so the second of
        // them finds the directory already there.
        std::string expect = readlink_f(d) + "/save";
        ASSERT_EQ(locatecore(d, "save"), 1) << d;
        EXPECT_EQ(cwd(), expect) << d;
        EXPECT_EQ(vdxtest::read_file(expect + "/.vdx"), "skip: *\n") << d;
    }
    ASSERT_EQ(chdir(before.c_str()), 0);
}

} // namespace
