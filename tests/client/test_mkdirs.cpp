// Directory creation with parents, the descriptors of a new child, and the
// file systems a backup of "all" covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/mkdirs.h"
#include "util/fstab.h"

namespace {

// Tries VDX_TEST_TMP, then TMPDIR, then /tmp; a variable set to an empty string counts as unset.
// An empty result means the directory could not be made, so callers assert on it before use.
std::string temp_dir(const char *tag) {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    // The result is ignored because the base usually exists already. If it is really unusable,
    // mkdtemp fails below.
    mkdir(base, 0700);
    std::string t = std::string(base) + "/" + tag + ".XXXXXX";
    // mkdtemp replaces the X's inside t itself, so t holds the final name by the time it is
    // returned.
    return mkdtemp(t.data()) != nullptr ? t : "";
}

void remove_tree(const std::string &dir) {
    // Write permission comes back first, because a test may leave a directory of mode 0555 whose
    // entries an ordinary user could not remove.
    ASSERT_EQ(system(("chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'").c_str()),
              0);
}

// Uses lstat, so a symbolic link to a directory does not count as one. *mode is written only on
// success and holds just the permission bits.
bool is_dir(const std::string &p, mode_t *mode = nullptr) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (mode)
        *mode = st.st_mode & 07777;
    return true;
}

class MkdirPath : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp_dir("mkdirs");
        ASSERT_FALSE(dir.empty());
        // With no mask, the mode given to mkdirpath is the mode found on disk, so tests can
        // compare it exactly. The mask belongs to the whole process and is put back in TearDown.
        old_umask = umask(0);
    }
    void TearDown() override {
        // A test may have changed into dir, so the process leaves it before the tree is removed.
        // The hook is global too and would otherwise reach into the next test.
        ASSERT_EQ(chdir("/"), 0);
        mkdirs_set_mkdir_hook(nullptr);
        umask(old_umask);
        remove_tree(dir);
    }
    std::string dir;
    mode_t old_umask = 022;
};

TEST_F(MkdirPath, ExistingDirectoryKeepsTheErrorNumber) {
    // 4242 is a marker that no system call sets. Finding it afterwards shows that errno was left
    // alone, not merely set to 0.
    errno = 4242;
    EXPECT_EQ(mkdirpath(dir.c_str(), 0755), 1);
    EXPECT_EQ(errno, 4242);
    errno = 4242;
    // A null or empty path counts as success with nothing to do, and errno stays untouched here
    // too.
    EXPECT_EQ(mkdirpath(nullptr, 0755), 1);
    EXPECT_EQ(mkdirpath("", 0755), 1);
    EXPECT_EQ(errno, 4242);
    // A symbolic link to a directory is a directory.
    ASSERT_EQ(symlink(dir.c_str(), (dir + "/link").c_str()), 0);
    EXPECT_EQ(mkdirpath((dir + "/link").c_str(), 0755), 1);
    EXPECT_EQ(errno, 4242);
}

TEST_F(MkdirPath, RelativePathUnderAnEmptyDirectory) {
    ASSERT_EQ(chdir(dir.c_str()), 0);
    errno = 4242;
    EXPECT_EQ(mkdirpath("a/b/c", 0750), 1);
    // Once something has been made, success sets errno to 0, unlike the case above where the
    // directory was already there.
    EXPECT_EQ(errno, 0);
    for (const char *p : {"a", "a/b", "a/b/c"}) {
        mode_t m = 0;
        EXPECT_TRUE(is_dir(dir + "/" + p, &m)) << p;
        EXPECT_EQ(m, 0750u) << p; // parents get the same mode
    }
}

struct PathCase {
    const char *name;
    const char *setup; // shell commands run in the directory first
    const char *path;  // relative to the directory
    int want;
    // errno after the call. It starts as 4242, so 0 here means that it was actively cleared.
    int want_errno;
    const char *made; // a directory that must exist afterwards ("" none)
};

// The two dangling links differ on purpose. mkdir does not follow a link in the last part of a
// path, so dl2 itself gives EEXIST although nothing is behind it, while a child under dl gives
// ENOENT.
const PathCase path_cases[] = {
    {"deep absolute", "", "x/y/z/w", 1, 0, "x/y/z/w"},
    {"trailing slash", "", "t/u/", 1, 0, "t/u"},
    {"doubled slashes", "", "d//e///f", 1, 0, "d/e/f"},
    {"part exists", "mkdir -p p/q", "p/q/r/s", 1, 0, "p/q/r/s"},
    {"regular file", "touch f", "f", 0, ENOTDIR, ""},
    {"file as parent", "touch g", "g/h/i", 0, ENOTDIR, ""},
    {"link to a directory as parent", "mkdir real && ln -s real via", "via/n/o", 1, 0, "real/n/o"},
    {"dangling link as parent", "ln -s nowhere dl", "dl/k", 0, ENOENT, ""},
    {"dangling link as the path", "ln -s nowhere dl2", "dl2", 0, EEXIST, ""},
    {"link to a file", "touch tf && ln -s tf lf", "lf", 0, ENOTDIR, ""},
};

TEST_F(MkdirPath, Table) {
    for (const auto &c : path_cases) {
        SCOPED_TRACE(c.name);
        // The row's index names its own subdirectory, so leftovers of one case cannot affect
        // another. The subtraction works only because c is a reference into path_cases; a copy
        // would have an unrelated address.
        std::string sub = dir + "/" + std::to_string(&c - path_cases);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        if (*c.setup) {
            ASSERT_EQ(system(("cd '" + sub + "' && " + c.setup).c_str()), 0);
        }
        errno = 4242;
        EXPECT_EQ(mkdirpath((sub + "/" + c.path).c_str(), 0755), c.want);
        EXPECT_EQ(errno, c.want_errno) << strerror(errno);
        if (*c.made) {
            EXPECT_TRUE(is_dir(sub + "/" + c.made));
        }
    }
}

// The failing mkdir's error comes back; what was made before it stays.
std::string fail_at;
// The hook is a plain function pointer without an argument for context, so the path to refuse is
// passed through fail_at. It must match the whole path exactly; other paths go to the real mkdir.
int failing_mkdir(const char *path, mode_t mode) {
    if (fail_at == path) {
        errno = EACCES;
        return -1;
    }
    return mkdir(path, mode);
}

TEST_F(MkdirPath, FailureKeepsWhatWasMade) {
    fail_at = dir + "/m/n";
    mkdirs_set_mkdir_hook(failing_mkdir);
    EXPECT_EQ(mkdirpath((dir + "/m/n/o").c_str(), 0755), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(is_dir(dir + "/m"));
    EXPECT_FALSE(is_dir(dir + "/m/n"));
    // The second round starts from what the first one left: m exists, n is now made, and only o is
    // refused.
    fail_at = dir + "/m/n/o"; // the last one
    EXPECT_EQ(mkdirpath((dir + "/m/n/o").c_str(), 0755), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_TRUE(is_dir(dir + "/m/n"));
}

// Another process makes a part between the look and the mkdir.
enum class Racer { dir, file, link_to_dir };
Racer racer_makes;
std::string race_at;
// Creates the rival entry just before the real mkdir of the same path, so that mkdir meets an
// entry which was not there when mkdirpath looked.
int racing_mkdir(const char *path, mode_t mode) {
    if (race_at == path) {
        if (racer_makes == Racer::dir)
            mkdir(path, 0700);
        else if (racer_makes == Racer::file)
            close(open(path, O_CREAT | O_WRONLY, 0600));
        else {
            std::string target = std::string(path) + ".real";
            mkdir(target.c_str(), 0700);
            symlink(target.c_str(), path);
        }
    }
    // After a race this call fails with EEXIST, and mkdirpath has to find out whether the entry it
    // met can serve as a directory.
    return mkdir(path, mode);
}

TEST_F(MkdirPath, PartsMadeMeanwhile) {
    mkdirs_set_mkdir_hook(racing_mkdir);
    // Each kind of rival is tried both as a parent and as the last part. A directory, or a link to
    // one, is accepted in both places. A file gives ENOTDIR as a parent (r5/a under r5/a/b) but
    // EEXIST as the last part (r6/a).
    struct {
        Racer racer;
        const char *race, *path;
        int want, want_errno;
    } cases[] = {
        {Racer::dir, "r1/a", "r1/a/b", 1, 0},         {Racer::dir, "r2/a/b", "r2/a/b", 1, 0},
        {Racer::link_to_dir, "r3/a", "r3/a/b", 1, 0}, {Racer::link_to_dir, "r4/a", "r4/a", 1, 0},
        {Racer::file, "r5/a", "r5/a/b", 0, ENOTDIR},  {Racer::file, "r6/a", "r6/a", 0, EEXIST},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        racer_makes = c.racer;
        // Compared as text in the hook, so this must be spelled just as mkdirpath passes the part
        // on.
        race_at = dir + "/" + c.race;
        EXPECT_EQ(mkdirpath((dir + "/" + c.path).c_str(), 0755), c.want);
        EXPECT_EQ(errno, c.want_errno) << strerror(errno);
    }
}

// The permission check of a user without write access to the parent, made
// here so that it holds for the superuser too.
int checking_mkdir(const char *path, mode_t mode) {
    // The path must contain a slash: without one find_last_of returns npos and erase throws. The
    // test passes absolute paths only.
    std::string parent(path);
    parent.erase(parent.find_last_of('/'));
    struct stat st;
    if (stat(parent.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) == 0) {
        errno = EACCES;
        return -1;
    }
    return mkdir(path, mode);
}

TEST_F(MkdirPath, PermissionsOfTheParentStopTheWalk) {
    mkdirs_set_mkdir_hook(checking_mkdir);
    // Made directly, not through the hook. Mode 0555 lacks the owner's write bit, which is what
    // the hook looks at, so making "a" inside it is refused.
    ASSERT_EQ(mkdir((dir + "/ro").c_str(), 0555), 0);
    EXPECT_EQ(mkdirpath((dir + "/ro/a/b").c_str(), 0755), 0);
    EXPECT_EQ(errno, EACCES);
    EXPECT_FALSE(is_dir(dir + "/ro/a"));
}

// ---------------------------------------------------------------------------
// Descriptors, each case in a child process that reports the descriptors it
// still has open through a file.

std::set<int> open_fds_now() {
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return {-1};
    int own = dirfd(d);
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.' && atoi(e->d_name) != own)
            fds.insert(atoi(e->d_name));
    closedir(d);
    return fds;
}

// Runs act in a child and returns the descriptors open after it (and, in
// *targets, what 0, 1 and 2 point at).
std::set<int> after_in_child(const std::string &dir, void (*act)(void *), void *arg,
                             std::vector<std::string> *targets = nullptr) {
    // The result travels through a file because act may close every descriptor, which would
    // include a pipe's. The child is needed for the same reason: the test process must keep its
    // own descriptors.
    std::string out = dir + "/fds";
    pid_t pid = fork();
    if (pid == 0) {
        act(arg);
        // Taken before the report file is opened, so that the file's descriptor is not counted.
        std::set<int> fds = open_fds_now();
        std::string text;
        for (int fd : fds)
            text += std::to_string(fd) + " ";
        text += "\n";
        for (int fd = 0; fd < 3; fd++) {
            // readlink adds no terminating zero, so the string is built from the returned length.
            // A descriptor that is closed has no link and is reported as "-".
            char link[256] = "";
            ssize_t n =
                readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
            text += (n > 0 ? std::string(link, n) : std::string("-")) + "\n";
        }
        int f = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (f < 0 || write(f, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            _exit(2);
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be written a second time.
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    std::set<int> fds;
    size_t pos = 0;
    // Each number is followed by a space, so find always succeeds: "0 1 7 " gives 0, 1 and 7, and
    // pos ends at 6, the length. With no descriptors the line is empty and so is the set.
    while (pos < line.size()) {
        size_t sp = line.find(' ', pos);
        fds.insert(atoi(line.substr(pos, sp - pos).c_str()));
        pos = sp + 1;
    }
    if (targets) {
        targets->clear();
        while (std::getline(in, line))
            targets->push_back(line);
    }
    // Without this, a later child that died before writing could be judged by this child's report.
    unlink(out.c_str());
    return fds;
}

class Descriptors : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = temp_dir("fds");
        ASSERT_FALSE(dir.empty());
        struct rlimit rl;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        // Descriptor numbers must lie below the soft limit, so 2999 needs a limit of 3000. The
        // limit is read again afterwards because it may not have been raised.
        if (rl.rlim_cur < 3000 && rl.rlim_max >= 3000) {
            rl.rlim_cur = 3000;
            setrlimit(RLIMIT_NOFILE, &rl);
        }
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
        // Descriptors 3 to 40 and a few far ones, all on one file.
        int base = open("/dev/null", O_RDONLY);
        ASSERT_GE(base, 0);
        // base already is one of the open descriptors and is skipped; the others become copies of
        // it, which leaves no gaps from 3 to 40.
        for (int fd = 3; fd <= 40; fd++)
            if (fd != base) {
                ASSERT_EQ(dup2(base, fd), fd);
            }
        // 1023 and 1024 lie on either side of the boundary the tests check. Numbers that the limit
        // does not allow are passed over.
        for (int fd : {1023, 1024, 1500, 2999})
            if (static_cast<rlim_t>(fd) < rl.rlim_cur) {
                ASSERT_EQ(dup2(base, fd), fd);
            }
        before = open_fds_now();
    }
    void TearDown() override { remove_tree(dir); }
    std::string dir;
    // What was open before the child ran. Expected sets are drawn from it, since closing can only
    // leave descriptors that were there.
    std::set<int> before;
};

// Fits closenstdfiles to the void pointer signature that after_in_child calls.
void do_closenstdfiles(void *arg) {
    closenstdfiles(*static_cast<int *>(arg));
}
void do_close_most(void *arg) {
    close_most(static_cast<const uint32_t *>(arg));
}

TEST_F(Descriptors, CloseAllButStandardAndOne) {
    for (int keep : {7, -1, 0, 1023, 1024, 1500}) {
        SCOPED_TRACE(keep);
        std::set<int> want = {0, 1, 2};
        // A descriptor to keep counts only below 1024, so 1024 and 1500 are closed although they
        // were asked for. -1 keeps nothing extra, and 0 is in the set anyway.
        if (keep >= 0 && keep < 1024)
            want.insert(keep);
        EXPECT_EQ(after_in_child(dir, do_closenstdfiles, &keep), want);
    }
}

TEST_F(Descriptors, CloseMostFollowsTheMask) {
    const std::vector<std::vector<int>> kept = {
        {}, {0, 1, 2}, {5, 9, 31, 32, 33, 63, 64}, {1023}, {0, 40, 1023}, {2, 3, 4, 5, 6, 7, 8},
    };
    for (const auto &bits : kept) {
        uint32_t mask[VDX_FDMASK_WORDS] = {};
        std::set<int> want;
        for (int b : bits) {
            // One bit per descriptor, 32 to a word: 33 is bit 1 of word 1, and 1023 is bit 31 of
            // word 31.
            mask[b / 32] |= 1u << (b % 32);
            // A bit for a descriptor that was not open must not make it appear.
            if (before.count(b))
                want.insert(b);
        }
        EXPECT_EQ(after_in_child(dir, do_close_most, mask), want) << ::testing::PrintToString(bits);
    }
    // Every bit set still closes everything from 1024 up.
    uint32_t all[VDX_FDMASK_WORDS];
    memset(all, 0xFF, sizeof all);
    std::set<int> want;
    for (int fd : before)
        if (fd < 1024)
            want.insert(fd);
    EXPECT_EQ(after_in_child(dir, do_close_most, all), want);
    // A null mask keeps nothing, not even 0, 1 and 2.
    EXPECT_EQ(after_in_child(dir, do_close_most, nullptr), std::set<int>{});
}

// Everything from 3 up is closed before openstdfiles runs, so a helper descriptor that it left
// open would show up in the child's set.
void close_then_open(void *arg) {
    for (int fd : *static_cast<std::vector<int> *>(arg))
        close(fd);
    closenstdfiles(-1);
    openstdfiles();
}

TEST_F(Descriptors, StandardDescriptorsReopenedOnDevNull) {
    struct {
        std::vector<int> closed;
        std::vector<bool> devnull; // which of 0..2 end on /dev/null
    } cases[] = {
        {{1}, {false, true, false}},
        {{0, 1, 2}, {true, true, true}},
        {{0, 2}, {true, false, true}},
        {{}, {false, false, false}},
    };
    // Point 0..2 at a file that is not /dev/null, to tell them apart.
    std::string mark = dir + "/mark";
    int m = open(mark.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(m, 0);
    int saved[3];
    for (int fd = 0; fd < 3; fd++) {
        // The copies let the last loop put the real standard descriptors back. Until then 0, 1 and
        // 2 of this process point at the mark file.
        saved[fd] = dup(fd);
        ASSERT_EQ(dup2(m, fd), fd);
    }
    close(m);
    for (auto &c : cases) {
        std::vector<std::string> targets;
        std::set<int> fds = after_in_child(dir, close_then_open, &c.closed, &targets);
        EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << "no extra descriptor stays open";
        ASSERT_EQ(targets.size(), 3u);
        // With {0, 2} closed, 0 and 2 must end on /dev/null while 1 still points at the mark file,
        // which shows that an open descriptor is not replaced.
        for (int fd = 0; fd < 3; fd++)
            EXPECT_EQ(targets[fd] == "/dev/null", c.devnull[fd]) << fd << " " << targets[fd];
    }
    for (int fd = 0; fd < 3; fd++)
        dup2(saved[fd], fd);
}

// ---------------------------------------------------------------------------

TEST(LocalSavesets, MountPointsOnceInTableOrder) {
    std::string dir = temp_dir("lss");
    ASSERT_FALSE(dir.empty());
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // anything reads it. The rows hold a repeated mount point, a nobackups entry, a tmpfs and two
    // names that differ only in case.
    std::ofstream(dir + "/fstab") << "/dev/sda1 / ext4 defaults 0 1\n"
                                     "/dev/sda2 /home ext4 defaults 0 2\n"
                                     "LABEL=home /home ext4 defaults 0 2\n"
                                     "/dev/sdb1 /skip ext4 nobackups 0 0\n"
                                     "tmpfs /tmp tmpfs defaults 0 0\n"
                                     "/dev/sda3 /data xfs defaults 0 2\n"
                                     "/dev/sda4 /Data xfs defaults 0 2\n";
    std::ofstream(dir + "/mounts") << "/dev/sda1 / ext4 rw 0 0\n"
                                      "/dev/sda2 /home ext4 rw 0 0\n"
                                      "LABEL=home /home ext4 rw 0 0\n"
                                      "/dev/sdb1 /skip ext4 rw 0 0\n"
                                      "tmpfs /tmp tmpfs rw 0 0\n"
                                      "/dev/sda3 /data xfs rw 0 0\n"
                                      "/dev/sda4 /Data xfs rw 0 0\n";
    vdx::util::fstab_set_paths((dir + "/fstab").c_str(), (dir + "/mounts").c_str());
    int err = -1;
    // What the list must hold, from the table itself.
    std::vector<std::string> want;
    // Counts /home in the table itself, so the check for duplicates cannot pass merely because the
    // table had dropped one.
    int seen_home = 0;
    for (zt_fsent_t *e = getfstab(&err); e; e = e->fs_next) {
        std::string mp = e->fs_mnt.mnt_dir;
        seen_home += mp == "/home";
        if (is_local_saveset(e) && std::find(want.begin(), want.end(), mp) == want.end())
            want.push_back(mp);
    }
    ASSERT_EQ(seen_home, 2) << "the fixture names /home twice";
    std::vector<std::string> got;
    err = -1;
    vallist l = local_saveset_list(&err);
    EXPECT_EQ(err, 0);
    for (val *v = l; v; v = v->v_next)
        got.push_back(v->v_text);
    vallist_free(l);
    EXPECT_EQ(got, want);
    // The expected list above relies on is_local_saveset, so the result is also compared with
    // names written out by hand. A multiset still shows a name listed twice.
    std::multiset<std::string> as_set(got.begin(), got.end());
    EXPECT_EQ(as_set, (std::multiset<std::string>{"/", "/home", "/data", "/Data"}));

    // An fstab that cannot be read gives a null list and error 20, even though the mounts file is
    // there.
    vdx::util::fstab_set_paths((dir + "/missing").c_str(), (dir + "/mounts").c_str());
    EXPECT_EQ(local_saveset_list(&err), nullptr);
    EXPECT_EQ(err, 20);
    // The paths are global and point into the directory about to be removed, so they are reset
    // first.
    vdx::util::fstab_set_paths(nullptr, nullptr);
    remove_tree(dir);
}

} // namespace
