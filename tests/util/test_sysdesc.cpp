// The system description against uname/getconf, the used-space arithmetic
// and the operating-system predicates.
#include "util/sysdesc.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/statvfs.h>

#include "util/fstab.h"

namespace {

// Checks the system description and its helpers against what uname, getconf, statvfs and the shell
// report, and the unit arithmetic and system names against tables. run() returns a command's
// output without its trailing newlines, or an empty string if the command cannot start. The
// description test first points the file system table at a small file of its own and resets the
// paths at the end.
std::string run(const char *cmd) {
    FILE *p = popen(cmd, "r");
    if (!p)
        return "";
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(Sysdesc, DescribesThisMachine) {
    std::string dir = std::string(getenv("VDX_TEST_TMP") ? getenv("VDX_TEST_TMP") : "/tmp");
    ASSERT_EQ(system(("mkdir -p '" + dir + "'").c_str()), 0);
    // One local file system (/) and two that never count.
    std::string tab = dir + "/sysdesc_fstab." + std::to_string(getpid());
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is handed over.
    std::ofstream(tab) << "/dev/root / ext4 rw 0 0\nproc /proc proc rw 0 0\n"
                          "tmpfs /dev/shm tmpfs rw 0 0\n";
    vdx::util::fstab_set_paths(tab.c_str(), tab.c_str());
    sysdesc_t *d = sysdesc();
    ASSERT_NE(d, nullptr);
    std::string machine = run("uname -m");
    EXPECT_EQ(std::string(d->sd_arch), machine);
    EXPECT_EQ(std::string(d->sd_platform), machine);
    EXPECT_EQ(std::string(d->sd_model), machine);
    EXPECT_STREQ(d->sd_kind, "workstation");
    EXPECT_EQ(std::string(d->sd_os), run("uname -s") + " " + run("uname -r"));
    EXPECT_STREQ(d->sd_family, "Linux");
    EXPECT_EQ(d->sd_unused, -1);
    EXPECT_EQ(std::to_string(d->sd_nprocs), run("getconf _NPROCESSORS_ONLN"));
    struct statvfs st;
    ASSERT_EQ(statvfs("/", &st), 0);
    // The counts are unsigned, so subtracting a larger free count would wrap to a huge number.
    unsigned long long want = st.f_blocks > st.f_bfree
                                  ? vdx::util::sysdesc_units(st.f_blocks - st.f_bfree, st.f_frsize)
                                  : 0;
    // The figure is taken anew on every call; / may change in between.
    unsigned long used = sysdesc()->sd_used;
    // Two units plus one percent of slack allow for writes to / between the two readings.
    EXPECT_NEAR(static_cast<double>(used), static_cast<double>(want), 2.0 + want / 100.0);
    // Each call returns the same object, so a later call refreshes the figures behind the earlier
    // pointer.
    EXPECT_EQ(sysdesc(), d);
    vdx::util::fstab_set_paths(nullptr, nullptr);
    unlink(tab.c_str());
}

TEST(Sysdesc, UsedSpaceUnits) {
    struct C {
        unsigned long long blocks, frsize, units;
    } cases[] = {
        {1000, 1024, 1},
        {499, 1024, 0},
        {500, 1024, 1}, // half a unit rounds up
        {0, 4096, 0},
        // Fragments larger than a unit once divided by zero.
        {1, 4194304, 4},
        {3, 1048576, 3},
        {1ull << 40, 1ull << 20, (1ull << 60) / 1024000 + 1},
        {~0ull, ~0ull, ~0ull}, // saturates
    };
    for (const auto &c : cases)
        EXPECT_EQ(vdx::util::sysdesc_units(c.blocks, c.frsize), c.units)
            << c.blocks << " x " << c.frsize;
}

TEST(Sysdesc, Counts) {
    EXPECT_EQ(std::to_string(get_num_processors()), run("getconf _NPROCESSORS_ONLN"));
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The table size is the soft limit, which is also what "ulimit -n" prints in a child shell
    // that inherits it.
    EXPECT_EQ(static_cast<rlim_t>(getdtablesize()), rl.rlim_cur);
    EXPECT_EQ(std::to_string(getdtablesize()), run("sh -c 'ulimit -n'"));
}

TEST(Sysdesc, OperatingSystemNames) {
    // Names are matched with case, so "linux" is neither a server nor NT.
    struct C {
        const char *name;
        int server, nt;
    } cases[] = {
        {"Windows NT Server on Intel", 1, 1},
        {"Windows NT Server on Alpha", 1, 1},
        {"Windows NT Workstation on Intel", 0, 1},
        {"Windows NT Workstation on Alpha", 0, 1},
        {"Linux", 1, 0},
        {"Solaris", 1, 0},
        {"Sco v4", 1, 0},
        {"UX/4800", 1, 0},
        {"linux", 0, 0},
        {"Windows 95", 0, 0},
        {"", 0, 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(is_server_OS(c.name), c.server) << c.name;
        EXPECT_EQ(is_nt_OS(c.name), c.nt) << c.name;
        // With "0" the answer follows is_server_OS; with "1" it is 0 for each name here.
        EXPECT_EQ(is_cluster_type(c.name, "0"), c.server) << c.name;
        EXPECT_EQ(is_cluster_type(c.name, "1"), 0) << c.name;
    }
    EXPECT_EQ(is_server_OS(nullptr), 0);
    EXPECT_EQ(is_cluster_type("Linux", nullptr), 0);
}

} // namespace
