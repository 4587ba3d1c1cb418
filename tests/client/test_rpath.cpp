// Remote paths against mount-list fixtures.
#include "common/test_kit.h"
#include "client/rpath.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "util/path.h"

namespace {

// Checks how a local path is turned into a host and a remote path, using a mount table written as
// plain text, so nothing is really mounted. The fixture builds real directories under a scratch
// directory, writes table lines that name them and points the lookup at that table. vdx_rpath then
// rewrites the caller's buffer in place and hands back a host string that the caller frees. On a
// result of 0 the tests expect the buffer unchanged and the host still null. The table path
// outlives a single call, so it has to be reset after each test.
class Rpath : public testing::Test {
  protected:
    void SetUp() override {
        std::string t = vdxtest::scratch_dir("rpath");
        ASSERT_FALSE(t.empty());
        char real[PATH_MAX];
        // Lookups follow symbolic links, so the table must hold resolved names. If the scratch
        // directory itself lay behind a link, unresolved mount points would not match.
        ASSERT_NE(realpath(t.c_str(), real), nullptr);
        dir_ = real;
        for (const char *d :
             {"/mnt", "/mnt/sub", "/mnt/deep", "/mnt/deeper", "/two", "/root", "/local", "/long"})
            ASSERT_EQ(mkdir((dir_ + d).c_str(), 0755), 0) << d;
        std::ofstream(dir_ + "/mnt/sub/file") << "x";
        // The link sits outside /mnt but leads into it, so it maps only if the link is resolved
        // before mounts are compared.
        ASSERT_EQ(symlink((dir_ + "/mnt/sub").c_str(), (dir_ + "/link").c_str()), 0);
        // This export is 1031 characters long; with "/x" added the remote path reaches 1033, which
        // Lookups expects to be refused.
        std::string longdir = "/" + std::string(1030, 'e');
        // The entries overlap on purpose. /mnt/deep is nested in /mnt, /mnt/deeper merely shares
        // its leading characters, and /two is listed twice so that the later line has to win. The
        // ext4 root covers whatever no other entry does.
        write_mounts("/dev/sda1 / ext4 rw 0 0\n"
                     "localhost:/export " +
                     dir_ +
                     "/mnt nfs rw 0 0\n"
                     "127.0.0.1:/deepexp " +
                     dir_ +
                     "/mnt/deep nfs rw 0 0\n"
                     "127.0.0.1:/one " +
                     dir_ +
                     "/two nfs rw 0 0\n"
                     "localhost:/second " +
                     dir_ +
                     "/two nfs4 rw 0 0\n"
                     "127.0.0.1:/ " +
                     dir_ +
                     "/root nfs rw 0 0\n"
                     "/dev/sdb1 " +
                     dir_ +
                     "/local ext4 rw 0 0\n"
                     "localhost:" +
                     longdir + " " + dir_ + "/long nfs rw 0 0\n");
    }
    void TearDown() override {
        // Drops the fixture's table, so that RpathLive reads the machine's own list.
        rpath_set_mounts_path(nullptr);
        // RelativePaths leaves the process inside the tree that is about to be removed.
        ASSERT_EQ(chdir("/"), 0);
        EXPECT_EQ(system(("rm -rf '" + dir_ + "'").c_str()), 0);
    }
    // Replaces the whole table rather than adding to it. The temporary stream is closed at the end
    // of its statement, so the text is on disk before the path is handed over.
    void write_mounts(const std::string &text) {
        std::string p = dir_ + "/mounts";
        std::ofstream(p) << text;
        rpath_set_mounts_path(p.c_str());
    }
    // Absolute and without a trailing slash; the cases append "/..." to it.
    std::string dir_;
};

// When want is 0, host and remote are both null.
struct Case {
    const char *path; // "@" stands for the test directory
    int want;
    const char *host;
    const char *remote; // null: the path is left as given
};

// Only a leading '@' is replaced: with /tmp/r as the directory, "@/mnt" becomes /tmp/r/mnt and a
// lone "@" becomes /tmp/r.
std::string expand(const char *text, const std::string &dir) {
    std::string s = text;
    if (s[0] == '@')
        s = dir + s.substr(1);
    return s;
}

template <size_t N> void run(const Case (&cases)[N], const std::string &dir) {
    for (const Case &c : cases) {
        std::string given = expand(c.path, dir);
        char buf[FULLPATH_SIZE];
        // The lookup overwrites its argument, so each case gets a fresh writable copy with the
        // full FULLPATH_SIZE of room.
        snprintf(buf, sizeof buf, "%s", given.c_str());
        char *host = nullptr;
        EXPECT_EQ(vdx_rpath(buf, &host, 0), c.want) << given;
        if (c.want) {
            EXPECT_STREQ(host, c.host) << given;
            EXPECT_STREQ(buf, c.remote) << given;
        } else {
            EXPECT_EQ(host, nullptr) << given;
            // One side is a std::string, so this compares contents and not addresses.
            EXPECT_EQ(buf, given) << given;
        }
        // The host belongs to the caller; after a failed lookup it is null and free does nothing.
        free(host);
    }
}

TEST_F(Rpath, Lookups) {
    // The mount point itself gives "/export/" with a slash, while a trailing slash below it is
    // dropped. An export of "/" must not double the slash: @/root/a/b gives "/a/b". Names that do
    // not exist still map, as sub/gone/deeper shows, and /mntx must not match /mnt.
    const Case cases[] = {
        {"@/mnt/sub/file", 1, "localhost", "/export/sub/file"},
        {"@/mnt/sub/", 1, "localhost", "/export/sub"},
        {"@/mnt", 1, "localhost", "/export/"},
        {"@/mnt/sub/gone/deeper", 1, "localhost", "/export/sub/gone/deeper"},
        {"@/link/file", 1, "localhost", "/export/sub/file"},
        {"@/mnt/deep/x", 1, "127.0.0.1", "/deepexp/x"},
        {"@/mnt/deeper/x", 1, "localhost", "/export/deeper/x"},
        {"@/two/a", 1, "localhost", "/second/a"},
        {"@/root/a/b", 1, "127.0.0.1", "/a/b"},
        {"@/root", 1, "127.0.0.1", "/"},
        {"@/local/a", 0, nullptr, nullptr},
        {"@/mntx", 0, nullptr, nullptr},
        {"@", 0, nullptr, nullptr},
        {"@/long/x", 0, nullptr, nullptr}, // the remote path would not fit
    };
    run(cases, dir_);
}

// Sources whose host is an IPv6 address hold several ':'.
TEST_F(Rpath, Ipv6Sources) {
    for (const char *d : {"/v6a", "/v6b", "/v6c", "/v6d", "/v6e"})
        ASSERT_EQ(mkdir((dir_ + d).c_str(), 0755), 0) << d;
    // This table has no root entry, so a rejected source leaves its path with no other mount to
    // fall back on. Without brackets, fe80::2:/exp/two must split at the colon before the slash,
    // not at the first one. The source lacking its closing bracket and the one with an empty host
    // are both refused.
    write_mounts("[fe80::1]:/export " + dir_ + "/v6a nfs rw 0 0\n" + "fe80::2:/exp/two " + dir_ +
                 "/v6b nfs rw 0 0\n" + "[fe80::3/broken " + dir_ + "/v6c nfs rw 0 0\n" +
                 "[]:/empty " + dir_ + "/v6d nfs rw 0 0\n" + "[::1]:/ " + dir_ +
                 "/v6e nfs rw 0 0\n");
    const Case cases[] = {
        {"@/v6a/f", 1, "fe80::1", "/export/f"},
        {"@/v6b/f", 1, "fe80::2", "/exp/two/f"},
        {"@/v6c/f", 0, nullptr, nullptr},
        {"@/v6d/f", 0, nullptr, nullptr},
        {"@/v6e/f", 1, "::1", "/f"},
    };
    run(cases, dir_);
}

TEST_F(Rpath, RelativePaths) {
    // Relative names are resolved against this directory, so "." is the mount point and
    // "../mnt/deep" has to be normalised before it matches the nested mount.
    ASSERT_EQ(chdir((dir_ + "/mnt").c_str()), 0);
    const Case cases[] = {
        {"sub/file", 1, "localhost", "/export/sub/file"},
        {"nothere/x", 1, "localhost", "/export/nothere/x"},
        {".", 1, "localhost", "/export/"},
        {"../mnt/deep", 1, "127.0.0.1", "/deepexp/"},
        {"../local", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        char buf[FULLPATH_SIZE];
        snprintf(buf, sizeof buf, "%s", c.path);
        char *host = nullptr;
        EXPECT_EQ(vdx_rpath(buf, &host, 0), c.want) << c.path;
        EXPECT_STREQ(host, c.host) << c.path;
        // A failed lookup leaves the relative text as it was given, not its absolute form.
        EXPECT_STREQ(buf, c.remote ? c.remote : c.path) << c.path;
        free(host);
    }
}

TEST_F(Rpath, VerboseMessages) {
    // Level 1 names the mount only; 2 and -1 add the remote path.
    const struct {
        int verbose;
        std::string text;
    } cases[] = {
        {0, ""},
        {1, "Path " + dir_ + "/mnt/sub/file is within localhost:/export\n"},
        {2, "Path " + dir_ + "/mnt/sub/file is within localhost:/export (remote path " +
                "/export/sub/file)\n"},
        {-1, "Path " + dir_ + "/mnt/sub/file is within localhost:/export (remote path " +
                 "/export/sub/file)\n"},
    };
    for (const auto &c : cases) {
        std::string given = dir_ + "/mnt/sub/file";
        char buf[FULLPATH_SIZE];
        snprintf(buf, sizeof buf, "%s", given.c_str());
        char *host = nullptr;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(vdx_rpath(buf, &host, c.verbose), 1);
        std::string out = testing::internal::GetCapturedStdout();
        // The two streams are joined because the test does not fix which one carries the message.
        // The length is checked before the subtraction below, which would otherwise wrap round on
        // short output.
        out += testing::internal::GetCapturedStderr();
        // printed as information, behind the program's prefix
        if (c.text.empty())
            EXPECT_EQ(out, "");
        else
            EXPECT_TRUE(out.size() >= c.text.size() &&
                        out.compare(out.size() - c.text.size(), c.text.size(), c.text) == 0)
                << out;
        free(host);
    }
}

TEST_F(Rpath, MissingMountTable) {
    std::string missing = dir_ + "/no-such-table";
    rpath_set_mounts_path(missing.c_str());
    // This path maps under the normal table, so the 0 here is due to the missing file alone.
    std::string given = dir_ + "/mnt/sub/file";
    char buf[FULLPATH_SIZE];
    snprintf(buf, sizeof buf, "%s", given.c_str());
    char *host = nullptr;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(vdx_rpath(buf, &host, 1), 0);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Unable to open mount table `" + missing + "'\n"), std::string::npos) << out;
    EXPECT_EQ(host, nullptr);
    EXPECT_EQ(buf, given);
}

TEST_F(Rpath, NullArguments) {
    // A valid path, so the second call can fail only over its null host pointer.
    char buf[FULLPATH_SIZE] = "/";
    char *host = nullptr;
    EXPECT_EQ(vdx_rpath(nullptr, &host, 0), 0);
    EXPECT_EQ(vdx_rpath(buf, nullptr, 0), 0);
}

// The live mount list: the root file system of this machine is local.
TEST(RpathLive, RootIsLocal) {
    char buf[FULLPATH_SIZE] = "/";
    char *host = nullptr;
    EXPECT_EQ(vdx_rpath(buf, &host, 0), 0);
    EXPECT_STREQ(buf, "/");
    EXPECT_EQ(host, nullptr);
}

} // namespace
