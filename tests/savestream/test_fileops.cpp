// The file-operation table: filled on first use, and its Unix operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "savestream/fileops.h"

#include "client/mkdirs.h"
#include "util/fstab.h"
#include "util/path.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

// The base is VDX_TEST_TMP, then TMPDIR, then /tmp; a variable set to the empty string counts as
// unset. mkdtemp rewrites the trailing XXXXXX in place, hence the writable, terminated copy of the
// name. A failure comes back as an empty string, which SetUp turns into a fatal failure.
std::string make_dir(const char *tag) {
    const char *base = getenv("VDX_TEST_TMP");
    if (base == nullptr || *base == '\0')
        base = getenv("TMPDIR");
    if (base == nullptr || *base == '\0')
        base = "/tmp";
    // The result is ignored because the base usually exists already. Only the last level is
    // created, so a missing parent shows up as a mkdtemp failure.
    mkdir(base, 0755);
    std::string t = std::string(base) + "/" + tag + ".XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) != nullptr ? buf.data() : "";
}

// Gives each test its own directory and a filled table. The table's pointers and the stub reader
// are shared by the whole process, so what a test installs there outlasts it unless TearDown
// undoes it.
class FileOps : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = make_dir("fileops");
        ASSERT_FALSE(dir.empty());
        // Lets these tests run alone under a filter as well as after the table tests.
        if (asm_read_func == nullptr)
            file_init();
    }
    void TearDown() override {
        fileops_set_stub_reader(nullptr);
        std::filesystem::remove_all(dir);
    }
    // Creates or truncates a file in the test's directory and returns its full path. The checks
    // are EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::string put(const char *name, const std::string &text) {
        std::string p = dir + "/" + name;
        int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fd);
        return p;
    }
    std::string dir;
};

// Pairs a pointer's name, for failure messages, with its address seen as void **, so that pointers
// of different signatures fit one array. This relies on function and data pointers having the same
// size and representation.
#define SLOT(p)                                                                                    \
    { #p, reinterpret_cast < void **>(&p) }
struct Slot {
    const char *name;
    void **slot;
};
// The pointers file_init fills with the Unix operations.
const Slot filled[] = {
    SLOT(asm_stat_func),           SLOT(asm_lstat_func),
    SLOT(asm_fstat_func),          SLOT(asm_access_func),
    SLOT(asm_opendir_func),        SLOT(asm_closedir_func),
    SLOT(asm_readdir_func),        SLOT(asm_chdir_func),
    SLOT(asm_mkdir_func),          SLOT(asm_open_func),
    SLOT(asm_close_func),          SLOT(asm_read_func),
    SLOT(asm_write_func),          SLOT(asm_lseek_func),
    SLOT(asm_link_func),           SLOT(asm_unlink_func),
    SLOT(asm_recover_unlink_func), SLOT(asm_chown_func),
    SLOT(asm_readlink_func),       SLOT(asm_statfs_func),
    SLOT(asm_fullpath_func),       SLOT(asm_conserve_fds_func),
    SLOT(asm_has_skip_holes_func), SLOT(asm_has_reset_atime_func),
    SLOT(asm_has_fileid_func),     SLOT(asm_compute_quota_func),
    SLOT(dirhdl_get_filedes_func), SLOT(asm_prepare_for_readdir_func),
    SLOT(asm_mkdirpath_func),
};

// The first loop holds only while nothing in the process has called file_init, so this test has to
// run before those that fill the table; shuffling or repeating the tests in one process breaks
// that.
TEST(FileTable, EmptyAtStartFilledByInitAndStable) {
    for (const Slot &s : filled)
        EXPECT_EQ(*s.slot, nullptr) << s.name;
    file_init();
    std::vector<void *> first;
    for (const Slot &s : filled) {
        EXPECT_NE(*s.slot, nullptr) << s.name;
        first.push_back(*s.slot);
    }
    file_init();
    for (size_t i = 0; i < std::size(filled); ++i)
        EXPECT_EQ(*filled[i].slot, first[i]) << filled[i].name << ": a second init stores the same";

    // Where the table holds the library's own call itself.
    EXPECT_EQ(asm_stat_func, zt_stat);
    EXPECT_EQ(asm_lstat_func, zt_lstat);
    EXPECT_EQ(asm_fstat_func, zt_fstat);
    EXPECT_EQ(asm_access_func, utf8_access);
    EXPECT_EQ(asm_chdir_func, utf8_chdir);
    EXPECT_EQ(asm_mkdir_func, utf8_mkdir);
    EXPECT_EQ(asm_open_func, zt_open);
    EXPECT_EQ(asm_link_func, utf8_link);
    EXPECT_EQ(asm_unlink_func, utf8_unlink);
    EXPECT_EQ(asm_chown_func, utf8_chown);
    EXPECT_EQ(asm_readlink_func, utf8_readlink);
    EXPECT_EQ(asm_statfs_func, lcstatfs);
    EXPECT_EQ(asm_fullpath_func, fullpath);
    EXPECT_EQ(asm_mkdirpath_func, mkdirpath);
}

TEST(FileTable, ConstantAnswers) {
    file_init();
    EXPECT_EQ(asm_conserve_fds_func(), 1);
    EXPECT_EQ(asm_has_skip_holes_func(), 1);
    EXPECT_EQ(asm_has_reset_atime_func(), 1);
    EXPECT_EQ(asm_has_fileid_func(), 1);
    // The quota value comes back unchanged; the all-ones value would expose a cut to 32 bits or a
    // signed conversion.
    for (zt_uint64_t v : {0ull, 1ull, 4096ull, 0xFFFFFFFFFFFFFFFFull})
        EXPECT_EQ(asm_compute_quota_func(v), v);
    // Only the address matters: the prepare step hands back the pointer it was given.
    int probe;
    EXPECT_EQ(asm_prepare_for_readdir_func(&probe), &probe);
}

TEST_F(FileOps, RecoverUnlinkRefusesADirectory) {
    const std::string sub = dir + "/sub";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    const std::string file = put("plain", "x");
    struct Row {
        std::string path;
        int result;
        int error;
        bool remains;
    };
    const Row rows[] = {
        {sub, -1, EISDIR, true},
        {file, 0, 0, false},
        {dir + "/missing", -1, ENOENT, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.path);
        zt_stat_t st;
        // lstat fails for the missing path, yet st is still passed on; zeroed, it carries a mode
        // that is no directory instead of stack garbage.
        memset(&st, 0, sizeof st);
        zt_lstat(r.path.c_str(), &st);
        // Cleared so that a value left by an earlier call, such as the lstat above, cannot pass
        // for this one's error.
        errno = 0;
        EXPECT_EQ(asm_recover_unlink_func(r.path.c_str(), &st), r.result);
        if (r.result != 0) {
            EXPECT_EQ(errno, r.error);
        }
        EXPECT_EQ(access(r.path.c_str(), F_OK) == 0, r.remains);
    }
    EXPECT_TRUE(std::filesystem::is_directory(sub)) << "the directory is untouched";
}

ssize_t fake_stub_calls = 0;
// Returns the handle's state as the byte count, whatever was asked for, and writes at most three
// 'S'. State 6 with a length of 4 thus gives 6, which shows that the reader's result is passed
// through untouched.
ssize_t fake_stub(asm_handle *h, void *buffer, size_t length) {
    ++fake_stub_calls;
    memset(buffer, 'S', std::min<size_t>(length, 3));
    return h->hsmstub_state;
}

TEST_F(FileOps, ReadGoesToTheStubReaderAboveState3) {
    const std::string path = put("data", "0123456789");
    asm_handle h;
    asm_handle_reset(&h);
    h.fd = asm_open_func(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(h.fd, 0);

    struct Row {
        int state;
        bool stub_installed;
        ssize_t result;
        const char *bytes;
        int stub_calls;
    };
    // The rows share one descriptor, so their order matters: the first two read "0123" and "4567",
    // the stub rows leave the file offset at 8, and the last gets the remaining "89", a short read
    // of 2. State 3 still reads the file; state 4 without a stub reader fails.
    const Row rows[] = {
        {0, true, 4, "0123", 0}, {3, true, 4, "4567", 0}, {4, true, 4, "SSS", 1},
        {6, true, 6, "SSS", 1},  {4, false, -1, "", 0},   {3, false, 2, "89", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.state);
        fileops_set_stub_reader(r.stub_installed ? fake_stub : nullptr);
        fake_stub_calls = 0;
        h.hsmstub_state = r.state;
        char buf[5] = {};
        errno = 0;
        EXPECT_EQ(asm_read_func(&h, buf, 4), r.result);
        EXPECT_EQ(fake_stub_calls, r.stub_calls);
        if (r.result > 0) {
            // Compares only the bytes listed in the row: the stub's result of 4 or 6 exceeds the
            // three bytes it wrote, and 6 exceeds buf itself.
            EXPECT_EQ(std::string(buf, strlen(r.bytes)), r.bytes);
        } else {
            EXPECT_EQ(errno, ENOSYS);
        }
    }
    EXPECT_EQ(asm_close_func(h.fd), 0);
}

TEST_F(FileOps, WriteAndSeekThroughTheHandle) {
    const std::string path = dir + "/out";
    asm_handle h;
    // This test never sets hsmstub_state, so the read below reaches the file only because the
    // reset leaves the state at 3 or less.
    asm_handle_reset(&h);
    h.fd = asm_open_func(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(h.fd, 0);
    EXPECT_EQ(asm_write_func(&h, "hello", 5), 5);
    // The low 32 bits are all zero, so an offset cut to 32 bits would come back as 0. The single
    // byte written there makes a sparse file of far + 1 bytes.
    const zt_off64_t far = 5LL << 32; // beyond 32 bits
    EXPECT_EQ(asm_lseek_func(&h, far, SEEK_SET), far);
    EXPECT_EQ(asm_write_func(&h, "!", 1), 1);
    EXPECT_EQ(asm_lseek_func(&h, 1, SEEK_SET), 1);
    char buf[4] = {};
    EXPECT_EQ(asm_read_func(&h, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "ello");
    zt_stat_t st;
    ASSERT_EQ(asm_fstat_func(h.fd, &st), 0);
    EXPECT_EQ(st.st_size64, far + 1);
    EXPECT_EQ(asm_lseek_func(&h, -1, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    asm_close_func(h.fd);
    // The closed number could be given out again by a later open; -1 is certain to yield EBADF.
    h.fd = -1;
    EXPECT_EQ(asm_write_func(&h, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
}

// The directory operations list what the file system lists.
TEST_F(FileOps, DirectoryListingMatchesTheFileSystem) {
    std::set<std::string> want = {".", ".."};
    for (const char *n : {"a", "b.txt", "c c"})
        want.insert(std::filesystem::path(put(n, n)).filename());
    ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
    want.insert("sub");

    void *d = nullptr;
    // Opening returns 1 for success and 0 for failure, unlike the 0 and -1 of most calls in the
    // table; the handle comes back through the second argument.
    ASSERT_EQ(asm_opendir_func(dir.c_str(), &d), 1);
    ASSERT_NE(d, nullptr);
    // The prepared handle replaces the opened one for all later calls, including the close.
    d = asm_prepare_for_readdir_func(d);
    zt_off64_t fd = dirhdl_get_filedes_func(d);
    EXPECT_GE(fd, 0);
    struct stat by_fd, by_path;
    ASSERT_EQ(fstat(static_cast<int>(fd), &by_fd), 0);
    ASSERT_EQ(stat(dir.c_str(), &by_path), 0);
    EXPECT_EQ(by_fd.st_ino, by_path.st_ino) << "the handle's descriptor is the directory's";

    std::set<std::string> got;
    struct dirent *e = nullptr;
    while (asm_readdir_func(d, &e) == 1)
        got.insert(e->d_name);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(got, want);
    EXPECT_EQ(asm_closedir_func(d), 0);

    // Starts as a non-null value to prove that a failed open stores null itself.
    d = reinterpret_cast<void *>(1);
    EXPECT_EQ(asm_opendir_func((dir + "/missing").c_str(), &d), 0);
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileOps, PathOperations) {
    const std::string file = put("f", "abc");
    zt_stat_t st;
    ASSERT_EQ(asm_stat_func(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_size64, 3);
    const std::string link = dir + "/l";
    // The target is relative to the link's own directory, so readlink gives back the one character
    // "f" and a length of 1.
    ASSERT_EQ(symlink("f", link.c_str()), 0);
    ASSERT_EQ(asm_lstat_func(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st.st_mode));
    // readlink adds no terminator; the zeroed buffer supplies it for the string comparison.
    char target[16] = {};
    EXPECT_EQ(asm_readlink_func(link.c_str(), target, sizeof target), 1);
    EXPECT_STREQ(target, "f");
    EXPECT_EQ(asm_access_func(file.c_str(), R_OK), 0);
    const std::string hard = dir + "/h";
    EXPECT_EQ(asm_link_func(file.c_str(), hard.c_str()), 0);
    ASSERT_EQ(asm_stat_func(file.c_str(), &st), 0);
    EXPECT_EQ(st.st.st_nlink, 2u);
    EXPECT_EQ(asm_unlink_func(hard.c_str()), 0);
    EXPECT_EQ(asm_mkdir_func((dir + "/m").c_str(), 0700), 0);
    EXPECT_EQ(asm_mkdir_func((dir + "/m").c_str(), 0700), -1);
    EXPECT_EQ(errno, EEXIST);
    // Giving the file its present owner and group needs no privilege, so the test also works for
    // an ordinary user.
    EXPECT_EQ(asm_chown_func(file.c_str(), getuid(), getgid()), 0);
    struct statvfs info;
    EXPECT_EQ(asm_statfs_func(dir.c_str(), &info), 0);
    char *full = asm_fullpath_func(file.c_str());
    ASSERT_NE(full, nullptr);
    // canonical resolves symbolic links, so the result must match even when the temporary base is
    // reached through one.
    EXPECT_EQ(std::string(full), std::filesystem::canonical(file).string());
}

} // namespace
