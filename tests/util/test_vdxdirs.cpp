// The product's directory layout.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "util/vdxdirs.h"

namespace {

// Returns a new directory below the first usable base: VDX_TEST_TMP, then TMPDIR, then /tmp. A
// variable that is set but empty counts as unset, since an empty base would put the directory at
// the root.
std::string make_dir(const char *tag) {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    // Creates the base if it is missing, one level deep. The result is not looked at because the
    // base usually exists; a base that cannot be used shows when mkdtemp fails.
    mkdir(base, 0700);
    std::string t = std::string(base) + "/" + tag + ".XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable copy that ends in a
    // null byte.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    // The text is copied into the returned string before the buffer goes away. An empty string
    // reports failure.
    return mkdtemp(buf.data()) != nullptr ? buf.data() : "";
}

// fn is the function that returns a path, and rel is that path below the home directory, without a
// leading slash.
struct Row {
    char *(*fn)(void);
    const char *rel;
};

// find_vdxdir, the default temporary directory, the conversion directory and the old asm names are
// left out because they do not follow the simple "home plus fixed tail" rule. The tests below
// check them one by one.
const Row layout[] = {
    {find_vdxapplogsdir, "applogs"},
    {find_vdxlogsdir, "logs"},
    {find_vdxlogfile, "logs/daemon.log"},
    {find_vdxresdir, "res"},
    {find_vdxresfile, "res/vdx.res"},
    {find_vdxjbresfile, "res/vdxjb.res"},
    {find_vdxlaresfile, "res/vdxla.res"},
    {find_vdxtmpdir, "tmp"},
    {find_vdxsecuredir, "tmp/sec"},
    {find_vdxdebugdir, "debug"},
    {find_vdxcoresdir, "cores"},
    {find_vdxrapdir, "rap"},
    {find_vdxmmdir, "mm"},
    {find_vdxmmcmprssdb, "mm/.cmprssd"},
    {find_vdxmmvolume, "mm/mmvolume"},
    {find_vdxmmvoltmp, "mm/volume.tmp"},
    {find_vdxmmcvtdb, "mm/cvt"},
    {find_vdximcheck, "mm/vdxim.prv"},
    {find_vdxindexdir, "index"},
    {find_jbconfigfile, "jbconfig"},
    {find_vdxguidir, "gui"},
};

// Gives each test an empty home of its own. Paths are computed once, as the first test checks, and
// nothing here clears them, so each test relies on a process in which no path has been asked for
// yet.
class Layout : public ::testing::Test {
  protected:
    void SetUp() override {
        home = make_dir("vdxdirs");
        // A fatal failure here keeps the test body from running with an empty home.
        ASSERT_FALSE(home.empty());
    }
    void TearDown() override {
        // fake_stat reads a map that is local to the test body and gone by now, so the hook is
        // removed before anything else can call it.
        vdx::util::vdxdirs_set_stat_hook(nullptr);
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    std::string home;
};

TEST_F(Layout, EveryPathUnderTheClusterHome) {
    clu_set_specified_vdxdir(home.c_str());
    EXPECT_EQ(std::string(clu_get_specified_vdxdir()), home);
    EXPECT_EQ(std::string(find_vdxdir()), home);
    for (const auto &r : layout) {
        char *p = r.fn();
        ASSERT_NE(p, nullptr) << r.rel;
        EXPECT_EQ(std::string(p), home + "/" + r.rel);
        // Compares the pointers, not the texts: a second call must hand back the same storage, not
        // an equal copy.
        EXPECT_EQ(r.fn(), p) << "cached: the same pointer again";
    }
    // The default temporary directory ignores the cluster home.
    EXPECT_STREQ(find_vdxdefaulttmpdir(), "/vdx/tmp");
    // Computed once: a later change of home is not seen.
    clu_set_specified_vdxdir("/elsewhere");
    EXPECT_EQ(std::string(find_vdxresfile()), home + "/res/vdx.res");
}

// For a home of "/tmp/x/" the result must be "/tmp/x/res/vdx.res", with the slash already present
// used as the separator.
TEST_F(Layout, HomeEndingInSlashGetsNoDoubleSlash) {
    std::string h = home + "/";
    clu_set_specified_vdxdir(h.c_str());
    EXPECT_EQ(std::string(find_vdxresfile()), home + "/res/vdx.res");
}

// Uses no fixture because no home may have been set. The first check states that precondition, and
// the rest then start from "/vdx".
TEST(LayoutDefault, WithoutClusterHome) {
    EXPECT_EQ(clu_get_specified_vdxdir(), nullptr);
    EXPECT_STREQ(find_vdxdir(), "/vdx");
    EXPECT_STREQ(find_vdxresfile(), "/vdx/res/vdx.res");
    EXPECT_STREQ(find_vdxsecuredir(), "/vdx/tmp/sec");
    EXPECT_EQ(find_vdxdebugdir(), find_vdxdebugdir());
}

// /etc/passwd exists but is a regular file, so a check for mere existence would wrongly accept it.
// An empty home counts as none.
TEST(LayoutDefault, ClusterHomeThatIsNoDirectoryIsPassedOver) {
    clu_set_specified_vdxdir("/nonexistent/cluster/home");
    EXPECT_STREQ(find_vdxdir(), "/vdx");
    clu_set_specified_vdxdir("/etc/passwd");
    EXPECT_STREQ(find_vdxdir(), "/vdx");
    clu_set_specified_vdxdir("");
    EXPECT_STREQ(find_vdxdir(), "/vdx");
}

// Results are ignored on purpose: a second call finds "convert" already there and still adds the
// new names, which one test below depends on.
void mkdirs(const std::string &base, const std::vector<std::string> &names) {
    mkdir((base + "/convert").c_str(), 0700);
    for (const auto &n : names)
        mkdir((base + "/convert/" + n).c_str(), 0700);
}

// Without a "convert" directory the search gives null, and the asm name falls back to a bare
// program name with no directory in front.
TEST_F(Layout, NoConversionDirectory) {
    clu_set_specified_vdxdir(home.c_str());
    EXPECT_EQ(find_vdxconvertdir(), nullptr);
    EXPECT_STREQ(find_oldindexasm(), "oldindexasm");
}

TEST_F(Layout, ConversionDirectoryWithOnlyTheRunningRelease) {
    clu_set_specified_vdxdir(home.c_str());
    // The directory of the running release must not be offered as an old one to convert from.
    mkdirs(home, {"VDXORA-3.0"}); // compared without regard to case
    // A regular file inside "convert" must be passed over as well, so nothing is left to find.
    std::string file = home + "/convert/plainfile";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(find_vdxconvertdir(), nullptr);
    EXPECT_STREQ(find_oldmmdbasm(), "oldmmdbasm");
    // Searched again while nothing was found; the asm names stay as first given.
    mkdirs(home, {"vdx-2.5"});
    EXPECT_EQ(std::string(find_vdxconvertdir()), home + "/convert/vdx-2.5");
    // This name was first asked for while there was nothing to find, so it stays the bare
    // fallback. find_oldindexasm is first asked now and gets the full path, whose last part has
    // the prefix "vdx" in place of "old".
    EXPECT_STREQ(find_oldmmdbasm(), "oldmmdbasm");
    EXPECT_EQ(std::string(find_oldindexasm()), home + "/convert/vdx-2.5/vdxindexasm");
}

// Status-change times chosen by the test, per entry name.
std::map<std::string, long> *fake_ctimes;

// A file's status-change time cannot be set from a program, so the test supplies it here. The real
// lstat still runs first: file types stay true, and a missing path still fails.
int fake_stat(const char *path, struct stat *st) {
    if (lstat(path, st) != 0)
        return -1;
    const char *base = strrchr(path, '/');
    // Looks up the last path component, so relative and absolute paths both work. Names not in the
    // map keep their real times.
    auto it = fake_ctimes->find(base != nullptr ? base + 1 : path);
    if (it != fake_ctimes->end()) {
        st->st_ctim.tv_sec = it->second;
        // Real nanoseconds would break the ties that the equal-times test depends on.
        st->st_ctim.tv_nsec = 0;
    }
    return 0;
}

// Gives the names in the order readdir delivers them, unsorted, without "." and "..". If the
// directory cannot be opened, the loop ends at once and the list is empty.
std::vector<std::string> read_order(const std::string &dir) {
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (struct dirent *e = d != nullptr ? readdir(d) : nullptr)
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    if (d != nullptr)
        closedir(d);
    return names;
}

TEST_F(Layout, NewestReleaseDirectoryIsChosen) {
    clu_set_specified_vdxdir(home.c_str());
    mkdirs(home, {"rel-a", "rel-b", "rel-c"});
    // The newest, rel-b, is neither first nor last by name or by creation, so a search that simply
    // took an end of either order would fail.
    std::map<std::string, long> times = {{"rel-a", 100}, {"rel-b", 300}, {"rel-c", 200}};
    fake_ctimes = &times;
    vdx::util::vdxdirs_set_stat_hook(fake_stat);
    char cwd_before[PATH_MAX], cwd_after[PATH_MAX];
    ASSERT_NE(getcwd(cwd_before, sizeof cwd_before), nullptr);
    EXPECT_EQ(std::string(find_vdxconvertdir()), home + "/convert/rel-b");
    ASSERT_NE(getcwd(cwd_after, sizeof cwd_after), nullptr);
    EXPECT_STREQ(cwd_before, cwd_after) << "the current directory is kept";
    EXPECT_EQ(std::string(find_oldmmdbasm()), home + "/convert/rel-b/vdxmmdbasm");
}

TEST_F(Layout, EqualTimesKeepTheFirstRead) {
    clu_set_specified_vdxdir(home.c_str());
    mkdirs(home, {"rel-x", "rel-y", "rel-z"});
    std::map<std::string, long> times = {{"rel-x", 500}, {"rel-y", 500}, {"rel-z", 500}};
    fake_ctimes = &times;
    vdx::util::vdxdirs_set_stat_hook(fake_stat);
    // The order depends on the file system, so the expected name is read and not written down. It
    // is read after the last mkdir, because adding an entry could change it.
    std::vector<std::string> order = read_order(home + "/convert");
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(std::string(find_vdxconvertdir()), home + "/convert/" + order[0]);
}

} // namespace
