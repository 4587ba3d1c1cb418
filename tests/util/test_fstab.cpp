// File-system table against mount-list fixtures, and the live tables
// against findmnt.
#include "util/fstab.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Compares the list from getfstab with fixture tables and with what findmnt reports for the
// running system. That list joins the configured table with the mount list and is cached until
// donefstab, and fstab_set_paths selects the two files. Tests that redirect the paths put the
// defaults back at the end, because the last test reads the real tables. Lists are turned into Row
// values or string vectors, so whole results can be compared at once.
std::string temp_dir() {
    const char *base = getenv("VDX_TEST_TMP");
    std::string root = base ? base : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    EXPECT_EQ(system(("mkdir -p '" + root + "'").c_str()), 0);
    std::string t = root + "/fstab.XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    EXPECT_NE(mkdtemp(t.data()), nullptr);
    return t;
}

std::string write_file(const std::string &dir, const char *name, const std::string &text) {
    std::string path = dir + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the text is on file
    // before the path is returned.
    std::ofstream(path) << text;
    return path;
}

struct Row {
    std::string special, mountp, type, opts, tabmountp;
    // Compares all five fields in order, which lets whole vectors be tested with one EXPECT_EQ.
    bool operator==(const Row &) const = default;
};

// GoogleTest uses this to print a readable row when a comparison fails.
std::ostream &operator<<(std::ostream &o, const Row &r) {
    return o << "{" << r.special << " " << r.mountp << " " << r.type << " " << r.opts << " "
             << r.tabmountp << "}";
}

// Copies the strings out of the list, so the result stays valid after donefstab. A null
// fs_tabmountp becomes an empty string.
std::vector<Row> rows(const zt_fsent_t *l) {
    std::vector<Row> out;
    for (; l; l = l->fs_next)
        out.push_back({l->fs_mnt.mnt_fsname, l->fs_mnt.mnt_dir, l->fs_mnt.mnt_type,
                       l->fs_mnt.mnt_opts, l->fs_tabmountp ? l->fs_tabmountp : ""});
    return out;
}

// Each line stands for one case: /data is not mounted, /home is mounted elsewhere, and other lines
// carry options or types that a backup leaves out. \040 is the table's octal form of a blank.
const char kFstab[] = "# a comment\n"
                      "/dev/sda1 / ext4 defaults 0 1\n"
                      "/dev/sda2 /home ext4 rw,noatime 0 2\n"
                      "/dev/sda3 /data xfs defaults 0 2\n"
                      "server:/export /net nfs rw 0 0\n"
                      "/dev/sdb1 /scratch ext4 rw,nobackups 0 0\n"
                      "tmpfs /tmp tmpfs mode=1777 0 0\n"
                      "/dev/sdc1 /with\\040blank ext4 ignore 0 0\n"
                      "\n";

// proc has no line in the table above, so it must not show up in the result. The nfs4 type here
// differs from the table's nfs and must not prevent the match.
const char kMounts[] = "/dev/sda1 / ext4 rw,relatime 0 0\n"
                       "proc /proc proc rw 0 0\n"
                       "/dev/sda2 /srv/home ext4 rw 0 0\n"
                       "server:/export /net nfs4 rw 0 0\n"
                       "/dev/sdb1 /scratch ext4 rw 0 0\n"
                       "tmpfs /tmp tmpfs rw 0 0\n"
                       "/dev/sdc1 /with\\040blank ext4 rw 0 0\n";

TEST(Fstab, MountedEntriesOnly) {
    std::string dir = temp_dir();
    // The path strings are temporaries that are gone by the time getfstab runs.
    vdx::util::fstab_set_paths(write_file(dir, "fstab", kFstab).c_str(),
                               write_file(dir, "mounts", kMounts).c_str());
    int err = -1;
    zt_fsent_t *l = getfstab(&err);
    EXPECT_EQ(err, 0);
    // New entries go to the head: the table's order reversed.  /data is not
    // mounted; /home is mounted at /srv/home.
    const std::vector<Row> want = {
        {"/dev/sdc1", "/with blank", "ext4", "ignore", ""},
        {"tmpfs", "/tmp", "tmpfs", "mode=1777", ""},
        {"/dev/sdb1", "/scratch", "ext4", "rw,nobackups", ""},
        {"server:/export", "/net", "nfs", "rw", ""},
        {"/dev/sda2", "/srv/home", "ext4", "rw,noatime", "/home"},
        {"/dev/sda1", "/", "ext4", "defaults", ""},
    };
    EXPECT_EQ(rows(l), want);
    std::vector<std::string> local;
    for (zt_fsent_t *e = l; e; e = e->fs_next)
        if (is_local_saveset(e))
            local.push_back(e->fs_mnt.mnt_dir);
    // Of six entries two remain: ignore, tmpfs, nobackups and nfs each drop one.
    EXPECT_EQ(local, (std::vector<std::string>{"/srv/home", "/"}));
    // Cached until donefstab.
    EXPECT_EQ(getfstab(&err), l);
    donefstab();
    // The list is read anew and compared by content, as its address may differ from the first.
    zt_fsent_t *again = getfstab(&err);
    EXPECT_EQ(rows(again), want);
    donefstab();
    // Null paths select the system's tables again.
    vdx::util::fstab_set_paths(nullptr, nullptr);
}

TEST(Fstab, TablesThatCannotBeOpened) {
    std::string dir = temp_dir();
    std::string fstab = write_file(dir, "fstab", kFstab);
    std::string mounts = write_file(dir, "mounts", kMounts);
    int err = 0;
    vdx::util::fstab_set_paths((dir + "/missing").c_str(), mounts.c_str());
    EXPECT_EQ(getfstab(&err), nullptr);
    // 20 stands for the configured table and 21 for the mount list. Both failures return null, as
    // an empty table does, so only err tells them apart.
    EXPECT_EQ(err, 20);
    vdx::util::fstab_set_paths(fstab.c_str(), (dir + "/missing").c_str());
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, 21);
    // An empty table is no failure.
    vdx::util::fstab_set_paths(write_file(dir, "empty", "").c_str(), mounts.c_str());
    // Set to -1 so that the 0 below has to come from the call.
    err = -1;
    EXPECT_EQ(getfstab(&err), nullptr);
    EXPECT_EQ(err, 0);
    vdx::util::fstab_set_paths(nullptr, nullptr);
}

// Types match without regard to case, and "fuse." counts as a prefix, so fuse.sshfs is refused
// while fuseblk passes. Options match as whole words between commas: "ro,ignore,x" is refused, but
// noignore and nobackupsx are not.
TEST(Fstab, LocalSavesetFilter) {
    struct C {
        const char *type, *opts;
        int want;
    } cases[] = {
        {"ext4", "rw", 1},
        {"xfs", "", 1},
        {"NFS", "rw", 0},
        {"nfs4", "rw", 0},
        {"tmpfs", "rw", 0},
        {"proc", "rw", 0},
        {"sysfs", "rw", 0},
        {"devtmpfs", "rw", 0},
        {"devpts", "rw", 0},
        {"cgroup2", "rw", 0},
        {"autofs", "rw", 0},
        {"fuse.sshfs", "rw", 0},
        {"FUSE.gvfsd", "rw", 0},
        {"fuseblk", "rw", 1},
        {"hsfs", "ro", 0},
        {"iso9660", "ro", 0},
        {"swap", "sw", 0},
        {"lofs", "rw", 0},
        {"ext4", "rw,nobackups", 0},
        {"ext4", "ignore", 0},
        {"ext4", "noignore", 1},
        {"ext4", "ro,ignore,x", 0},
        {"ext4", "nobackupsx", 1},
    };
    for (const auto &c : cases) {
        // Zeroed so that the link and fs_tabmountp are null; only the mount fields are filled in.
        zt_fsent_t e{};
        e.fs_mnt.mnt_fsname = const_cast<char *>("dev");
        e.fs_mnt.mnt_dir = const_cast<char *>("/m");
        e.fs_mnt.mnt_type = const_cast<char *>(c.type);
        e.fs_mnt.mnt_opts = const_cast<char *>(c.opts);
        EXPECT_EQ(is_local_saveset(&e), c.want) << c.type << " " << c.opts;
    }
    EXPECT_EQ(is_local_saveset(nullptr), 0);
}

TEST(Fstab, SetmntentAndStatfs) {
    std::string dir = temp_dir();
    FILE *f = setmntent(write_file(dir, "mounts", kMounts).c_str(), "r");
    ASSERT_NE(f, nullptr);
    struct mntent *m = getmntent(f);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(m->mnt_dir, "/");
    EXPECT_EQ(endmntent(f), 1);
    EXPECT_EQ(setmntent((dir + "/missing").c_str(), "r"), nullptr);

    struct statvfs mine, sys;
    ASSERT_EQ(lcstatfs(dir.c_str(), &mine), 0);
    ASSERT_EQ(statvfs(dir.c_str(), &sys), 0);
    // The wrapper reports the fragment size as f_bsize. f_blocks counts in that unit, so the
    // product of the two is the size in bytes.
    EXPECT_EQ(mine.f_bsize, sys.f_frsize);
    EXPECT_EQ(mine.f_blocks, sys.f_blocks);
    int fd = open(dir.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lcfstatfs(fd, &mine), 0);
    EXPECT_EQ(mine.f_bsize, sys.f_frsize);
    close(fd);
    EXPECT_EQ(lcstatfs((dir + "/missing").c_str(), &mine), -1);
    EXPECT_EQ(lcfstatfs(-1, &mine), -1);
}

// findmnt -r escapes blanks and other bytes as \xHH.
std::string unescape(const std::string &s) {
    std::string o;
    for (size_t i = 0; i < s.size(); i++) {
        // An escape takes four characters, so i + 3 has to be a valid index. For \x20 the two
        // digits give 32, a blank; adding 3 here and 1 in the loop passes the whole escape.
        if (s[i] == '\\' && i + 3 < s.size() + 0 && s[i + 1] == 'x') {
            o += static_cast<char>(std::stoi(s.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            o += s[i];
        }
    }
    return o;
}

// Returns one vector of fields for each output line. ok is false when the command cannot be
// started, or when it fails without printing anything.
std::vector<std::vector<std::string>> run_findmnt(const std::string &args, bool *ok) {
    std::vector<std::vector<std::string>> out;
    FILE *p = popen(("findmnt -rn " + args + " 2>/dev/null").c_str(), "r");
    *ok = p != nullptr;
    if (!p)
        return out;
    char line[8192];
    while (fgets(line, sizeof line, p)) {
        std::vector<std::string> f;
        char *save = nullptr;
        // Splitting comes before unescaping, because a decoded blank inside a name would otherwise
        // split it. strtok_r merges neighbouring blanks, so an empty column makes the line shorter
        // and callers have to look at the field count.
        for (char *t = strtok_r(line, " \n", &save); t; t = strtok_r(nullptr, " \n", &save))
            f.push_back(unescape(t));
        out.push_back(f);
    }
    *ok = pclose(p) == 0 || !out.empty();
    return out;
}

bool have_findmnt() {
    // The shell returns a nonzero status when the command is not found, so this covers a missing
    // tool as well as a failing one.
    return system("findmnt --version >/dev/null 2>&1") == 0;
}

TEST(Fstab, LiveMountListAgreesWithFindmnt) {
    if (!have_findmnt())
        GTEST_SKIP() << "findmnt is not installed";
    // Every mounted file system as a table entry: the list then holds each
    // mount of the kernel's list, with its mount point and type.
    std::string dir = temp_dir();
    std::string table = dir + "/all";
    // A snapshot of the mount list serves as the configured table, so each entry finds its own
    // mount.
    ASSERT_EQ(system(("cat /proc/self/mounts > '" + table + "'").c_str()), 0);
    vdx::util::fstab_set_paths(table.c_str(), "/proc/self/mounts");
    int err = -1;
    std::vector<std::pair<std::string, std::string>> mine;
    for (zt_fsent_t *e = getfstab(&err); e; e = e->fs_next)
        mine.emplace_back(e->fs_mnt.mnt_dir, e->fs_mnt.mnt_type);
    EXPECT_EQ(err, 0);
    bool ok = false;
    std::vector<std::pair<std::string, std::string>> theirs;
    for (auto &f : run_findmnt("--kernel -o TARGET,FSTYPE", &ok))
        if (f.size() == 2)
            theirs.emplace_back(f[0], f[1]);
    ASSERT_TRUE(ok);
    // getfstab gives the reverse of the table's order, so both sides are sorted. Repeated mounts
    // stay in and have to occur equally often.
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(mine, theirs);
    // Two empty lists would also be equal, so at least one mount is required.
    EXPECT_FALSE(mine.empty());
    donefstab();
    vdx::util::fstab_set_paths(nullptr, nullptr);
}

TEST(Fstab, LiveTableAgreesWithFindmnt) {
    if (!have_findmnt())
        GTEST_SKIP() << "findmnt is not installed";
    int err = -1;
    zt_fsent_t *l = getfstab(&err);
    // Without a readable table the expected result is the open failure, and there is nothing left
    // to compare.
    if (access("/etc/fstab", R_OK) != 0) {
        EXPECT_EQ(l, nullptr);
        EXPECT_EQ(err, 20);
        return;
    }
    EXPECT_EQ(err, 0);
    std::vector<std::string> mine;
    // Entries with fs_tabmountp are mounted somewhere other than the table says. Their table
    // target is not among findmnt's mounted ones, so they are left out here.
    for (zt_fsent_t *e = l; e; e = e->fs_next)
        if (!e->fs_tabmountp)
            mine.push_back(e->fs_mnt.mnt_dir);
    // The table's targets that the kernel has mounted.
    bool ok1 = false, ok2 = false;
    auto tab = run_findmnt("--fstab -o TARGET", &ok1);
    auto mounted = run_findmnt("--kernel -o TARGET", &ok2);
    std::vector<std::string> want;
    for (auto &t : tab) {
        if (t.empty())
            continue;
        for (auto &m : mounted)
            if (!m.empty() && m[0] == t[0]) {
                // Taken once for each table line, even if several mounts are stacked on the same
                // target; the break prevents duplicates.
                want.push_back(t[0]);
                break;
            }
    }
    std::sort(mine.begin(), mine.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(mine, want);
    donefstab();
}

} // namespace
