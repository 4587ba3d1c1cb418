// Shared-memory segments: the three kinds, sharing with another process, the
// lock byte and the failures.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "client/shmem.h"
#include "util/vdxdirs.h"
#include "util/errinfo.h"
#include "util/print.h"
#include "util/test_print_capture.h"

namespace {

std::string make_dir(const char *tag) {
    return vdxtest::scratch_dir(tag);
}

void write_file(const std::string &path, const std::string &text, mode_t mode = 0644) {
    // The mode counts only when open creates the file, and the umask is taken off it, so a test
    // that needs exact bits calls chmod afterwards.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

// A file that cannot be opened gives "<missing>", which keeps it apart from an empty file in a
// comparison.
std::string read_file(const std::string &path) {
    std::string out;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return "<missing>";
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return out;
}

bool segment_exists(int id) {
    struct shmid_ds ds;
    return shmctl(id, IPC_STAT, &ds) == 0;
}

// Runs fn in a child and returns its exit status (0 when all went well).
template <class F> int in_child(F fn) {
    // Buffered output is flushed before the fork, otherwise parent and child could both print it.
    fflush(nullptr);
    pid_t pid = fork();
    // _exit skips the exit handlers and the test framework's own shutdown, which belong to the
    // parent.
    if (pid == 0)
        _exit(fn());
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A child killed by a signal gives 200 plus the signal number, for example 211 for signal 11,
    // well away from the small codes that the tests return. A failed fork or wait gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// Gives each test its own directory tree, in which the marker files and the mapped segments live.
// System V segments are outside that tree, so their identifiers are collected separately for
// removal.
class Shmem : public ::testing::Test {
  protected:
    void SetUp() override {
        home = make_dir("shmem");
        ASSERT_FALSE(home.empty());
        // Others need search permission here. Without it the "nobody" child of NoPermission would
        // be refused at the directory and never reach the file's own mode.
        chmod(home.c_str(), 0755);
        clu_set_specified_vdxdir(home.c_str());
        vdx::util::vdxdirs_reset_for_tests();
        // The directory is named again after the reset, so it is in force whatever the reset has
        // dropped.
        clu_set_specified_vdxdir(home.c_str());
    }
    void TearDown() override {
        // A segment that the test has already destroyed makes this call fail, which does no harm
        // as the result is ignored.
        for (int id : sysv_ids)
            shmctl(id, IPC_RMID, nullptr);
        clu_set_specified_vdxdir(nullptr);
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // Every System V segment a test sees is removed at the end, even when the
    // test fails half-way.
    void track(const shmem_t *h) {
        // A mapped file has the identifier -1 and is skipped; its file goes away with the
        // directory.
        if (h != nullptr && h->shmid >= 0)
            sysv_ids.push_back(h->shmid);
    }
    // Makes a segment without the code under test, so a test can choose its size and mode. It
    // returns -1 when the system refuses.
    int raw_segment(size_t size, int mode) {
        int id = shmget(IPC_PRIVATE, size, mode | IPC_CREAT);
        if (id >= 0)
            sysv_ids.push_back(id);
        return id;
    }
    // The file is empty because its presence alone turns the behaviour on. The result of mkdir is
    // ignored since an earlier call may have made the directory.
    void marker(const char *name) {
        mkdir((home + "/debug").c_str(), 0755);
        write_file(home + "/debug/" + name, "");
    }
    std::string home;
    std::vector<int> sysv_ids;
};

// One way to get a segment: no_sysv tells the test to plant the marker first, and prefix is how
// the segment's name must begin.
struct Kind {
    const char *what;
    int shared;
    bool no_sysv;
    const char *prefix;
};

// The mapped file comes last because its marker stays until the end of the test. A System V row
// after it would get a mapped file instead.
const Kind kinds[] = {
    {"private", 0, false, ""},
    {"System V", 1, false, "sysv:semid "},
    {"mapped file", 1, true, "mmap:"},
};

TEST_F(Shmem, CreateEachKindLockAndDestroy) {
    // This is 24676 bytes, which is no multiple of the page size, so the last page is only partly
    // used.
    const unsigned length = 3 * 8192 + 100;
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        if (k.no_sysv)
            marker("nosysvshmem");
        shmem_t *h = reinterpret_cast<shmem_t *>(1);
        ASSERT_EQ(shmem_create(42, length, 17, k.shared, &h), nullptr);
        ASSERT_NE(h, nullptr);
        track(h);
        EXPECT_EQ(std::string(h->name).rfind(k.prefix, 0), 0u) << h->name;
        EXPECT_EQ(h->length, length);
        // The lock offset is rounded up to a multiple of 16: the 17 asked for becomes 32, just as
        // 100 becomes 112 in AnotherProcessSharesBytesAndLock.
        EXPECT_EQ(h->lockp, h->address + 32);
        EXPECT_EQ(*h->lockp, 0);
        EXPECT_EQ(h->held, 0);
        // This must come before the memset, as it shows that a new segment starts with zeros
        // throughout.
        for (unsigned i = 0; i < length; ++i)
            ASSERT_EQ(h->address[i], 0) << i;
        memset(h->address + 64, 0x5A, length - 64); // past the lock byte

        std::string file;
        // Path and identifier are copied now because destroy sets h to null, and both are needed
        // afterwards to see that nothing is left.
        int id = h->shmid;
        if (!k.shared) {
            EXPECT_STREQ(h->name, "");
            EXPECT_EQ(reinterpret_cast<uintptr_t>(h->address) % 8192, 0u);
        } else if (k.no_sysv) {
            file = home + "/tmp/sec/42";
            EXPECT_EQ(std::string(h->name), "mmap:" + file);
            struct stat st;
            ASSERT_EQ(stat(file.c_str(), &st), 0);
            EXPECT_EQ(st.st_size, static_cast<off_t>(length));
            // st_blocks counts units of 512 bytes. With 4096 bytes of slack, the 24676-byte file
            // must have at least 20580 bytes allocated.
            EXPECT_GE(st.st_blocks * 512, static_cast<blkcnt_t>(length) - 4096)
                << "the file's blocks are written, not left as a hole";
            EXPECT_EQ(st.st_mode & 07777, 0600u) << "nobody else reads or writes the stream";
            EXPECT_EQ(id, -1);
        } else {
            EXPECT_EQ(std::string(h->name), "sysv:semid " + std::to_string(id));
            EXPECT_TRUE(segment_exists(id));
        }

        EXPECT_EQ(h->ops->lock(h), 1);
        EXPECT_EQ(h->held, 1);
        // The cast is needed where char is signed, since the byte would then compare as -1 and not
        // as 255.
        EXPECT_EQ(static_cast<unsigned char>(*h->lockp), 0xFF);
        // The lock is a single try that returns 0 at once when the byte is set. It does not wait,
        // and even the holder cannot take it twice.
        EXPECT_EQ(h->ops->lock(h), 0) << "the byte is taken";
        h->ops->unlock(h);
        EXPECT_EQ(h->held, 0);
        EXPECT_EQ(*h->lockp, 0);
        EXPECT_EQ(h->ops->lock(h), 1);
        // Unlike unlock, release clears only the shared byte. That suits a byte set by another
        // process, where this handle's held flag was never raised.
        h->ops->release(h);
        EXPECT_EQ(h->held, 1) << "release leaves the held flag";
        EXPECT_EQ(*h->lockp, 0);
        EXPECT_EQ(shmem_secure(h), 0);

        h->ops->destroy(&h);
        EXPECT_EQ(h, nullptr);
        if (!file.empty()) {
            struct stat st;
            EXPECT_NE(stat(file.c_str(), &st), 0) << "file removed";
        }
        if (id >= 0) {
            EXPECT_FALSE(segment_exists(id)) << "segment removed";
        }
    }
}

TEST_F(Shmem, MappedFileMakesTheSecureDirectoryAndKeepsSavesOut) {
    marker("nosysvshmem");
    // The mode set here must come back as the permission bits of the backing file below.
    Shmem_mode = 0640;
    shmem_t *h = nullptr;
    ASSERT_EQ(shmem_create(7, 1, 0, 1, &h), nullptr);
    ASSERT_NE(h, nullptr);
    struct stat st;
    ASSERT_EQ(stat((home + "/tmp/sec").c_str(), &st), 0);
    // With 0711 other users can reach a file whose name they know but cannot list the directory.
    EXPECT_EQ(st.st_mode & 0777, 0711u);
    ASSERT_EQ(stat((home + "/tmp/sec/7").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Touching a mapped page that lies wholly beyond the end of its file raises SIGBUS, so the
    // file must have its size before the write below.
    EXPECT_EQ(st.st_size, 1) << "a one-byte segment still has its byte";
    EXPECT_EQ(read_file(home + "/tmp/.vdx"), "skip: * .?*\n");
    h->address[0] = 1; // must not fault
    h->ops->detach(&h);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(stat((home + "/tmp/sec/7").c_str(), &st), 0) << "detach keeps the file";
}

TEST_F(Shmem, OldFileOfTheSameIdentifierIsReplaced) {
    marker("nosysvshmem");
    // Both directories are made beforehand so that shmem_create has none to make, which the check
    // on .vdx below depends on.
    mkdir((home + "/tmp").c_str(), 0755);
    mkdir((home + "/tmp/sec").c_str(), 0711);
    // The old file is longer than the new segment and full of 'x', so a leftover would show in the
    // size or in the zero expected at byte 100.
    write_file(home + "/tmp/sec/9", std::string(10000, 'x'));
    shmem_t *h = nullptr;
    ASSERT_EQ(shmem_create(9, 4096, 0, 1, &h), nullptr);
    struct stat st;
    ASSERT_EQ(stat((home + "/tmp/sec/9").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(h->address[100], 0);
    EXPECT_NE(access((home + "/tmp/.vdx").c_str(), F_OK), 0)
        << "directives are written only when the directories had to be made";
    h->ops->destroy(&h);
}

// Another process maps the segment by its name, sees the bytes, and finds the
// lock taken while this process holds it.
TEST_F(Shmem, AnotherProcessSharesBytesAndLock) {
    for (const Kind &k : kinds) {
        if (!k.shared)
            continue;
        SCOPED_TRACE(k.what);
        if (k.no_sysv)
            marker("nosysvshmem");
        shmem_t *h = nullptr;
        ASSERT_EQ(shmem_create(3, 8192, 100, 1, &h), nullptr);
        track(h);
        // The values step by 7 modulo 256 and repeat only after 256 bytes, so a mapping shifted by
        // less than that would not match.
        for (int i = 1024; i < 4096; ++i) // past the lock byte at 112
            h->address[i] = static_cast<char>(i * 7);
        ASSERT_EQ(h->ops->lock(h), 1);
        const std::string name = h->name;

        // The child inherits the parent's mapping but attaches again by name, so it is the name
        // that is tested. Its exit code tells the step that failed: 1 for the mapping, 2 for the
        // bytes, 3 for the lock and 4 for the pointer after detach.
        int rc = in_child([&] {
            shmem_t *c = nullptr;
            if (shmem_map(name.c_str(), 8192, 100, &c) != nullptr || c == nullptr)
                return 1;
            for (int i = 1024; i < 4096; ++i)
                if (c->address[i] != static_cast<char>(i * 7))
                    return 2;
            if (c->ops->lock(c) != 0 || c->held != 0)
                return 3;
            memcpy(c->address + 5000, "child", 5);
            // This handle never got the lock, so its detach must leave the parent's lock byte set.
            c->ops->detach(&c);
            return c == nullptr ? 0 : 4;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(memcmp(h->address + 5000, "child", 5), 0);
        EXPECT_EQ(static_cast<unsigned char>(*h->lockp), 0xFF) << "the child's try left it";

        h->ops->unlock(h);
        rc = in_child([&] {
            shmem_t *c = nullptr;
            if (shmem_map(name.c_str(), 8192, 100, &c) != nullptr)
                return 1;
            // Taken and kept: the process ends without giving it back.
            return c->ops->lock(c) == 1 && c->held == 1 ? 0 : 3;
        });
        EXPECT_EQ(rc, 0);
        // The byte lives in the shared memory and outlasts the process that set it, so the
        // parent's try fails until release clears the byte.
        EXPECT_EQ(h->ops->lock(h), 0);
        EXPECT_EQ(h->held, 0);
        h->ops->release(h);
        EXPECT_EQ(h->ops->lock(h), 1);

        // A child that detaches while holding the lock gives it back.
        h->ops->unlock(h);
        // The lock is free when this child starts. Its detach finds the held flag set and so has
        // to clear the byte.
        rc = in_child([&] {
            shmem_t *c = nullptr;
            if (shmem_map(name.c_str(), 8192, 100, &c) != nullptr || c->ops->lock(c) != 1)
                return 1;
            c->ops->detach(&c);
            return 0;
        });
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(*h->lockp, 0);
        h->ops->destroy(&h);
    }
}

// A name without a kind is still recognised, as an existing absolute path or as "semid" and a
// number, and the handle then carries the full name with its prefix.
TEST_F(Shmem, MapByBareNames) {
    const std::string file = home + "/area";
    write_file(file, std::string(8192, 'f'));
    shmem_t *h = nullptr;
    ASSERT_EQ(shmem_map(file.c_str(), 8192, 0, &h), nullptr);
    EXPECT_EQ(std::string(h->name), "mmap:" + file);
    EXPECT_EQ(h->address[8191], 'f');
    // The descriptor stays in the handle and lies above those of standard input, output and error.
    EXPECT_EQ(h->fd > 2, true);
    h->ops->detach(&h);

    int id = raw_segment(4096, 0600);
    ASSERT_GE(id, 0);
    std::string bare = "semid " + std::to_string(id);
    ASSERT_EQ(shmem_map(bare.c_str(), 4096, 17, &h), nullptr);
    EXPECT_EQ(std::string(h->name), "sysv:" + bare);
    EXPECT_EQ(h->shmid, id);
    EXPECT_EQ(h->lockp, h->address + 32);
    h->ops->detach(&h);
    EXPECT_TRUE(segment_exists(id)) << "detach leaves the segment";
}

// One name that must not map, with the system error number expected in the result.
struct MapFailure {
    std::string name;
    unsigned length;
    unsigned lock_offset;
    int number;
    const char *text; // part of the error text, or null
};

TEST_F(Shmem, MapFailuresAreReported) {
    const std::string short_file = home + "/short";
    write_file(short_file, std::string(100, 's'));
    // A link is never followed, even to a file that would map.
    const std::string whole = home + "/whole", link = home + "/link";
    write_file(whole, std::string(4096, 'w'));
    ASSERT_EQ(symlink(whole.c_str(), link.c_str()), 0);
    int gone = raw_segment(4096, 0600);
    ASSERT_GE(gone, 0);
    // Removing the segment at once leaves a well-formed identifier that no longer refers to
    // anything.
    shmctl(gone, IPC_RMID, nullptr);
    int live = raw_segment(4096, 0600);
    ASSERT_GE(live, 0);
    // Only the first ten of the 300 letters are looked for, which leaves the message free to cut a
    // long kind short.
    const std::string long_kind(300, 'k');

    // Offset 4095 rounds up to 4096, one past the end of a 4096-byte segment. The missing path
    // gives ENOENT with the "mmap:" prefix but EINVAL without it, since a bare path that does not
    // exist is not recognised as a name at all.
    const MapFailure rows[] = {
        {"mmap:" + home + "/missing", 4096, 0, ENOENT, nullptr},
        {"mmap:" + short_file, 4096, 0, EINVAL, nullptr},
        {"mmap:" + home, 4096, 0, EISDIR, nullptr},
        {"mmap:" + link, 4096, 0, ELOOP, nullptr},
        {"sysv:semid " + std::to_string(gone), 4096, 0, EINVAL, nullptr},
        {"sysv:semid " + std::to_string(live), 8192, 0, EINVAL, nullptr},
        {"sysv:semid " + std::to_string(live), 4096, 4095, EINVAL, nullptr},
        {"sysv:semid -1", 4096, 0, EINVAL, nullptr},
        {"sysv:semid 99999999999", 4096, 0, EINVAL, nullptr},
        {"sysv:semaphore", 4096, 0, EINVAL, nullptr},
        {"odd:whatever", 4096, 0, EINVAL, "not compiled to support shmem type `odd' for `odd:"},
        {long_kind + ":x", 4096, 0, EINVAL, "shmem type `kkkkkkkkkk"},
        {":x", 4096, 0, EINVAL, "shmem type `'"},
        {"relative/name", 4096, 0, EINVAL, "unable to handle shmem name `relative/name'"},
        {home + "/missing", 4096, 0, EINVAL, "unable to handle shmem name `/"},
    };
    for (const MapFailure &r : rows) {
        SCOPED_TRACE(r.name.substr(0, 80));
        // Starting from 1 shows that a failed call really stores null and does not just leave the
        // caller's pointer alone.
        shmem_t *h = reinterpret_cast<shmem_t *>(1);
        errinfo *e = shmem_map(r.name.c_str(), r.length, r.lock_offset, &h);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_SYSTEM);
        EXPECT_EQ(ERR_NUMBER(e->code), r.number);
        if (r.text != nullptr) {
            ASSERT_NE(e->text, nullptr);
            EXPECT_NE(std::string(e->text).find(r.text), std::string::npos) << e->text;
        }
        // The expectations above do not stop the test, so a mapping made by mistake still gets
        // detached. The value 1 is no handle and must not be followed.
        if (h != nullptr && h != reinterpret_cast<shmem_t *>(1))
            h->ops->detach(&h);
    }

    shmem_t *h = reinterpret_cast<shmem_t *>(1);
    errinfo *e = shmem_map(nullptr, 4096, 0, &h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), EINVAL);
    EXPECT_NE(std::string(e->text).find("`(NULL)'"), std::string::npos);
}

// A segment or file of another user is refused with EACCES. As root the
// mapping is tried by a child that has become "nobody".
TEST_F(Shmem, NoPermission) {
    const bool root = geteuid() == 0;
    // Root passes the mode checks, so there the child changes user and 0600 is enough to shut it
    // out. Without root the owner itself is refused by mode 0.
    int id = raw_segment(4096, root ? 0600 : 0);
    ASSERT_GE(id, 0);
    const std::string file = home + "/private";
    write_file(file, std::string(4096, 'p'), 0400);
    // The owner may read but not write, and mapping must still fail, as a segment has to be opened
    // for both.
    chmod(file.c_str(), 0400);
    const std::string sysv = "sysv:semid " + std::to_string(id);
    const std::string mmap = "mmap:" + file;

    int rc = in_child([&] {
        // The group is changed first because a process that has given up root may no longer change
        // it. Exit code 10 cannot be confused with the results 0 to 3 below.
        if (root && (setgid(65534) != 0 || setuid(65534) != 0))
            return 10;
        int bad = 0;
        for (const std::string *name : {&sysv, &mmap}) {
            shmem_t *h = nullptr;
            errinfo *e = shmem_map(name->c_str(), 4096, 0, &h);
            // Each name shifts the result left by one bit. If only the System V name goes wrong,
            // bad becomes 1 and then 2.
            if (e == nullptr || h != nullptr || ERR_TYPE(e->code) != ERR_TYPE_SYSTEM ||
                ERR_NUMBER(e->code) != EACCES)
                bad = bad * 2 + 1;
            else
                bad = bad * 2;
        }
        return bad;
    });
    EXPECT_EQ(rc, 0) << "bit 1: System V, bit 0: file";
}

TEST_F(Shmem, CreateFailureOfBothWays) {
    marker("nosysvshmem");
    // A plain file where the directory should be makes the mapped way fail with ENOTDIR, and the
    // marker has already ruled out System V.
    write_file(home + "/tmp", "not a directory");
    shmem_t *h = reinterpret_cast<shmem_t *>(1);
    errinfo *e = shmem_create(5, 4096, 0, 1, &h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_SYSTEM);
    EXPECT_EQ(ERR_NUMBER(e->code), ENOTDIR);

    // The lock byte must lie inside the segment.
    for (int shared : {1, 0}) {
        h = reinterpret_cast<shmem_t *>(1);
        // Offset 16 is already a multiple of 16 and so falls just past the 16 bytes. The "tmp"
        // file is still in the way, yet the bad offset is what gets reported.
        e = shmem_create(5, 16, 16, shared, &h);
        if (shared) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(ERR_NUMBER(e->code), EINVAL);
            EXPECT_EQ(h, nullptr);
        } else {
            // A private segment keeps its lock byte inside the allocation.
            ASSERT_EQ(e, nullptr);
            EXPECT_EQ(h->ops->lock(h), 1);
            h->ops->destroy(&h);
        }
    }
}

TEST_F(Shmem, SystemVCreateWithoutTheMarker) {
    shmem_t *h = nullptr;
    ASSERT_EQ(shmem_create(1, 1 << 20, 0, 1, &h), nullptr);
    track(h);
    EXPECT_GE(h->shmid, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(h->shmid, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u) << "nobody else reads or writes the stream";
    EXPECT_GE(ds.shm_segsz, 1u << 20);
    struct stat st;
    EXPECT_NE(stat((home + "/tmp/sec/1").c_str(), &st), 0) << "no file when System V works";
    h->ops->destroy(&h);
}

// One call made at a given debug level, with the text to look for in the error output and whether
// it should be there.
struct Diagnostic {
    int level;
    bool marker;
    const char *name; // mapped when set, else a segment is created
    const char *expect;
    bool shown;
};

TEST_F(Shmem, DiagnosticsFollowTheDebugLevel) {
    // Most texts are tried at level 1 and again at level 0. The number 2147483646 still fits an
    // int, so that name gets past parsing and fails only when the segment is attached.
    const Diagnostic rows[] = {
        {1, true, nullptr, "skipping use of System V shmem\n", true},
        {0, true, nullptr, "skipping use of System V shmem", false},
        {1, false, "sysv:semid x", "could not parse shmem name semid x\n", true},
        {0, false, "sysv:semid x", "could not parse shmem name", false},
        {1, false, "sysv:semid 2147483646", "shmat on semid 2147483646 failed\n", true},
        {1, false, "nowhere", "unable to handle shmem name `nowhere'\n", true},
        {0, false, "nowhere", "unable to handle shmem name", false},
    };
    for (const Diagnostic &r : rows) {
        SCOPED_TRACE(r.expect);
        if (r.marker)
            marker("nosysvshmem");
        Debug = r.level;
        Capture err(stderr);
        shmem_t *h = nullptr;
        if (r.name != nullptr)
            shmem_map(r.name, 4096, 0, &h);
        else
            shmem_create(11, 4096, 0, 1, &h);
        std::string text = err.stop();
        // The level is shared by the process, so it is lowered again before the cleanup.
        Debug = 0;
        track(h);
        if (h != nullptr)
            h->ops->destroy(&h);
        EXPECT_EQ(text.find(r.expect) != std::string::npos, r.shown) << text;
        // Rows without the marker rely on System V being allowed, so the file must not outlive its
        // row.
        unlink((home + "/debug/nosysvshmem").c_str());
    }
    // A file that cannot be opened is reported with its path and the system's text.
    Capture err(stderr);
    shmem_t *h = nullptr;
    const std::string missing = home + "/missing";
    shmem_map(("mmap:" + missing).c_str(), 4096, 0, &h);
    EXPECT_NE(err.stop().find(missing + ": " + strerror(ENOENT)), std::string::npos);
}

// Pages are locked in memory only when asked to; a refused lock is no failure.
TEST_F(Shmem, PinningFollowsTheSettings) {
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_MEMLOCK, &rl), 0);
    // 65536 bytes leave room for the two 8192-byte mappings that are open together. Where the
    // limit is lower the flag is not checked, but creating and mapping must still succeed.
    const bool can_pin = geteuid() == 0 || rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= 65536;
    for (const Kind &k : kinds) {
        if (!k.shared)
            continue;
        for (int pin : {0, 1}) {
            SCOPED_TRACE(std::string(k.what) + (pin ? " pinned" : " not pinned"));
            if (k.no_sysv)
                marker("nosysvshmem");
            Pin_on_create = pin;
            Pin_on_map = pin;
            shmem_t *h = nullptr;
            ASSERT_EQ(shmem_create(12, 8192, 0, 1, &h), nullptr);
            track(h);
            if (!pin || can_pin) {
                EXPECT_EQ(h->pinned, pin);
            }
            shmem_t *m = nullptr;
            // The second mapping is in the same process but has its own handle and its own pinned
            // flag, set under Pin_on_map.
            ASSERT_EQ(shmem_map(h->name, 8192, 0, &m), nullptr);
            if (!pin || can_pin) {
                EXPECT_EQ(m->pinned, pin);
            }
            m->ops->detach(&m);
            h->ops->destroy(&h);
        }
    }
}

} // namespace
