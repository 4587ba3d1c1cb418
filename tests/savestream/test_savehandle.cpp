// Save handles: a file opened, its data saved and finished on a memory
// stream, read back by a reader written from the section tables (sections,
// the end section, the checksum word); access times kept; open decisions;
// a file that grows or shrinks during its save; the lock on set-group-id
// files; the selection by time; the path check; the accessors and tables.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include "client/asdf_test_util.h"
#include "savestream/asdf_engine.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "savestream/savehandle.h"
#include "common/test_kit.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

using namespace asdftest;

// A file of the given content and mode in the directory.
std::string make(const vdxtest::TempDir &t, const std::string &name, const Bytes &content,
                 mode_t mode = 0644) {
    std::string p = t.file(name);
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd >= 0) {
        // Empty content skips the write. A failed write clears the path, so the chmod below fails
        // and the caller gets an empty string back.
        if (!content.empty() && write(fd, content.data(), content.size()) < 0)
            p.clear();
        close(fd);
        // The mode is set by chmod once the content is in, because a mode given to open would be
        // cut by the umask; the tests need exact modes such as 0 and 02644.
        chmod(p.c_str(), mode);
    }
    return p;
}

// One file saved as the walk does it: handle, data, finish.
struct OneSave {
    VecStream out{XDR_ENCODE};
    savestate ss{};
    asm_savectx ctx{};
    zt_stat_t st{};
    asm_handle h{};
    std::string name;
    std::string err;

    // The status record is taken here, not at the save, so a test that changes or removes the file
    // after construction saves it against an outdated record. The context points into this object
    // (stream, settings, name), so a copy would still refer to the original.
    explicit OneSave(const std::string &path) : name(path) {
        file_init();
        ctx.xdrs = &out.x;
        ctx.settings = &ss;
        ctx.name = name.data();
        ss.sections = 1;
        ss.holes = 1;
        EXPECT_EQ(zt_lstat(path.c_str(), &st), 0);
    }
    // Only opens: a test that calls this without save() has to close h.fd itself.
    void open(int decision) { file_init_save_handle(&ctx, nullptr, &st, decision, &h); }
    void save(int decision = 0) {
        Quit = 0;
        testing::internal::CaptureStderr();
        open(decision);
        // As the record writer arranges it for a direct save with sections.
        h.bucketless = ss.sections && !asm_state()->Force_magic1 ? 1 : 0;
        // The data step runs only on an open, healthy handle, while the finish below runs
        // regardless. That is why an empty or vanished file still gets its end written.
        if (h.fd >= 0 && h.status == ASM_STATUS_WELL)
            (ss.sections ? asdf_save_data : non_asdf_save_data)(&ctx, nullptr, &h);
        file_fini_save_handle(&ctx, nullptr, &h);
        err = testing::internal::GetCapturedStderr();
    }
};

// Sections of one file up to its end section, then the checksum word.
struct Ended {
    bool ok = false;
    std::vector<uint32_t> types;
    Bytes data;
    // Starts at 1 so that a checksum word that was never read cannot pass for the expected 0.
    uint32_t checksum = 1;
};

// Succeeds only when the end section is reached with nothing but the checksum word behind it. On
// every other return ok stays false, and types and data hold what was gathered so far.
Ended read_file(const Bytes &s) {
    Ended e;
    size_t p = 0;
    while (s.size() - p >= 8) {
        uint32_t type = get_be32(&s[p]), len = get_be32(&s[p + 4]);
        p += 8;
        if (type == 0) {
            // The end section has length 0 and exactly four bytes must follow it; a longer or
            // shorter tail fails the whole stream.
            if (len != 0 || s.size() - p != 4)
                return e;
            e.checksum = get_be32(&s[p]);
            e.ok = true;
            return e;
        }
        if (s.size() - p < len)
            return e;
        e.types.push_back(type);
        if (type == 0x0100) {
            // The length counts the hole word too. A section of length 104 with a hole of 4096
            // adds 4096 zeros and then 100 bytes of data, so holes and data together rebuild the
            // file.
            uint32_t hole = get_be32(&s[p]);
            e.data.insert(e.data.end(), hole, 0);
            e.data.insert(e.data.end(), s.begin() + (long)p + 4, s.begin() + (long)p + len);
        }
        // XDR pads to a multiple of four, so a length of 5 moves on by 8.
        p += (len + 3) & ~3u;
    }
    return e;
}

TEST(SaveHandle, FileSavedWholeWithEndAndChecksumWordAtimeKept) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    Bytes content = pattern(100000, 3);
    std::string p = make(t, "f", content);
    struct utimbuf old {
        1000000000, 1000000000
    };
    // Done before OneSave reads the status, so the record holds the old times. Even under
    // relatime, a plain read would move an access time this old.
    ASSERT_EQ(utime(p.c_str(), &old), 0);
    OneSave r(p);
    r.save();
    EXPECT_EQ(r.h.status, ASM_STATUS_WELL) << r.err;
    EXPECT_EQ(r.h.fd, -1);
    Ended e = read_file(r.out.data);
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.data == content);
    EXPECT_EQ(e.checksum, 0u) << "the word is written, never computed";
    struct stat after {};
    ASSERT_EQ(stat(p.c_str(), &after), 0);
    EXPECT_EQ(after.st_atime, 1000000000) << "reading the file left its access time";

    // Bucketized, the pieces end as chunks do: a zero word, then the checksum.
    asm_state()->Force_magic1 = 1;
    // save() reads the flag when it sets bucketless, so the flag must be on before the call. It is
    // cleared before the assertions because a failing ASSERT leaves the test at once and would
    // carry the flag into later tests.
    OneSave b(p);
    b.save();
    asm_state()->Force_magic1 = 0;
    ASSERT_GE(b.out.data.size(), 16u);
    const unsigned char *tail = b.out.data.data() + b.out.data.size() - 8;
    EXPECT_EQ(get_be32(tail), 0u);
    EXPECT_EQ(get_be32(tail + 4), 0u);
}

// Chunked data: {TRUE, opaque of at most 8192 bytes}..., FALSE, checksum.
bool read_chunks(const Bytes &s, Bytes *data, size_t *pieces) {
    // Pieces are appended to data, so the caller passes it empty. Running out of bytes before the
    // FALSE word counts as failure.
    size_t p = 0;
    *pieces = 0;
    while (s.size() - p >= 4) {
        uint32_t more = get_be32(&s[p]);
        p += 4;
        // After FALSE the stream must hold one more word and it must be zero; anything else behind
        // it is an error.
        if (more == 0)
            return s.size() - p == 4 && get_be32(&s[p]) == 0;
        if (more != 1 || s.size() - p < 4)
            return false;
        uint32_t n = get_be32(&s[p]);
        p += 4;
        if (n > 8192 || s.size() - p < n)
            return false;
        data->insert(data->end(), s.begin() + (long)p, s.begin() + (long)p + n);
        p += (n + 3) & ~3u;
        ++*pieces;
    }
    return false;
}

TEST(SaveHandle, ChunkedDataEndsWithFalse) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    Bytes content = pattern(70001, 5);
    OneSave r(make(t, "c", content));
    // With sections off, save() takes the non_asdf_save_data branch and leaves bucketless at 0.
    r.ss.sections = 0;
    r.save();
    EXPECT_EQ(r.h.status, ASM_STATUS_WELL) << r.err;
    Bytes data;
    size_t pieces = 0;
    ASSERT_TRUE(read_chunks(r.out.data, &data, &pieces));
    EXPECT_TRUE(data == content);
    // 70001 bytes make eight full pieces of 8192 (65536) and a last one of 4465, which is padded
    // to 4468 in the stream.
    EXPECT_EQ(pieces, 9u);
}

TEST(SaveHandle, OpenDecisions) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    std::string empty = make(t, "empty", {});
    std::string full = make(t, "full", pattern(10));
    // Decision 0 opens a regular file only if it has data, 1 opens even an empty one, and -1 opens
    // none. Declining to open is no error, so the status stays well in every case.
    struct {
        const std::string *path;
        int decision;
        bool opened;
    } cases[] = {
        {&empty, 0, false}, {&empty, 1, true},     {&full, 0, true},
        {&full, -1, false}, {&t.path(), 0, false}, // a directory
    };
    for (auto &c : cases) {
        OneSave r(*c.path);
        r.open(c.decision);
        EXPECT_EQ(r.h.fd >= 0, c.opened) << *c.path << " " << c.decision;
        EXPECT_EQ(r.h.status, ASM_STATUS_WELL);
        if (r.h.fd >= 0)
            close(r.h.fd);
    }
    // An empty file saved: no data, just the end of the file.
    OneSave r(empty);
    r.save();
    Ended e = read_file(r.out.data);
    ASSERT_TRUE(e.ok);
    EXPECT_TRUE(e.types.empty());
}

TEST(SaveHandle, SizeChangesWarnAndTheStreamStaysWellFormed) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    for (int grow : {1, 0}) {
        std::string p = make(t, grow ? "g" : "s", pattern(5000));
        // Built before the truncate so that its record says 5000 bytes. The growing case adds 100
        // zero bytes, the shrinking one cuts 1000.
        OneSave r(p);
        // The status record was taken before the file changed.
        ASSERT_EQ(truncate(p.c_str(), grow ? 5100 : 4000), 0);
        r.save();
        EXPECT_EQ(r.h.status, ASM_STATUS_WELL);
        EXPECT_NE(r.err.find(grow ? "size grew during save" : "size shrunk during save"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(grow ? "Expected 5000 bytes" : "Expected 5000 bytes"),
                  std::string::npos);
        EXPECT_NE(r.err.find(grow ? "got 5100 bytes" : "got 4000 bytes"), std::string::npos);
        Ended e = read_file(r.out.data);
        ASSERT_TRUE(e.ok);
        // The stream carries the bytes actually present, not the recorded 5000.
        EXPECT_EQ(e.data.size(), grow ? 5100u : 4000u);
    }
}

TEST(SaveHandle, FileThatCannotBeOpenedIsAWarning) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    std::string p = make(t, "gone", pattern(10), 0);
    // Must come before the unlink, since the constructor expects lstat to succeed.
    OneSave r(p);
    // Unreadable for anyone but root; gone between its listing and its save
    // for everyone.
    ASSERT_EQ(unlink(p.c_str()), 0);
    r.save();
    EXPECT_EQ(r.h.status, ASM_STATUS_WARNING);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos);
    EXPECT_TRUE(read_file(r.out.data).ok) << "the file's end is still written";
    // The same failed open counts as an error instead of a warning once strict is set. The stream
    // is emptied first so the second save starts afresh.
    r.ctx.strict = 1;
    r.out.data.clear();
    r.save();
    EXPECT_EQ(r.h.status, ASM_STATUS_ERROR);
}

TEST(SaveHandle, SetGroupIdFileIsLockedAndALockHeldElsewhereSkipsIt) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    // Set-group-id without group execute is the traditional mark of a file under mandatory
    // locking.
    std::string p = make(t, "locked", pattern(100), 02644);
    struct stat s {};
    ASSERT_EQ(stat(p.c_str(), &s), 0);
    if ((s.st_mode & 02000) == 0)
        GTEST_SKIP() << "the file system drops set-group-id";
    {
        OneSave r(p);
        r.open(0);
        EXPECT_EQ(r.h.locked, 1);
        // Closing drops the record lock this process holds; otherwise the child's non-blocking
        // request below would be refused.
        close(r.h.fd);
    }
    int ready[2], hold[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(hold), 0);
    // Record locks belong to a process and never conflict within one, so a second process has to
    // hold the lock. The ready pipe reports its result and the hold pipe keeps it alive.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Were the child to keep its own copy of the write end, its read on the hold pipe would
        // never see end of file and it would not exit.
        close(hold[1]);
        int fd = open(p.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        char c = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(hold[0], &c, 1);
        // Leaves without running the exit handlers or flushing the output buffers inherited from
        // the test process.
        _exit(0);
    }
    char c = 0;
    // Blocks until the child has tried for the lock, so the open below cannot run ahead of it.
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    OneSave r(p);
    testing::internal::CaptureStderr();
    r.open(0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.h.status, ASM_STATUS_WARNING);
    EXPECT_EQ(r.h.fd, -1);
    EXPECT_NE(err.find("unable to get mandatory lock"), std::string::npos);
    // Ends the child's read, and with its exit the lock goes. This has to precede waitpid, or both
    // processes would wait for each other.
    close(hold[1]);
    waitpid(child, nullptr, 0);
    for (int fd : {ready[0], ready[1], hold[0]})
        close(fd);
}

TEST(SaveHandle, SelectionByTime) {
    asm_savectx ctx{};
    savestate ss{};
    ctx.settings = &ss;
    std::string n = "x";
    ctx.name = n.data();
    zt_stat_t st{};
    st.st.st_mode = S_IFREG | 0644;
    st.st.st_ctime = 5000;
    // Kept far below the change time so that the last check shows which of the two was compared:
    // against since 5000, 5000 is selected and 100 is not.
    st.st.st_mtime = 100;
    EXPECT_EQ(default_query(&ctx, &st), 1) << "no since time selects all";
    ss.since = 5001;
    EXPECT_EQ(default_query(&ctx, &st), 0) << "a change time one second older";
    ss.since = 5000;
    EXPECT_EQ(default_query(&ctx, &st), 1);
    ss.atime = 1; // with access times reset by utime the change time moves: use mtime
    EXPECT_EQ(default_query(&ctx, &st), 0);
}

TEST(SaveHandle, PathCheckAndSmallOperations) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    testing::internal::CaptureStderr();
    EXPECT_EQ(file_okpath(nullptr), 0);
    EXPECT_EQ(file_okpath(t.path().c_str()), 1);
    EXPECT_EQ(file_okpath((t.path() + "/missing").c_str()), 0);
    std::string longp = "/" + std::string(1023, 'a');
    EXPECT_EQ(file_okpath(longp.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_is_relative_path("a/b"), 1);
    EXPECT_EQ(file_is_relative_path("/a"), 0);
    EXPECT_EQ(file_skip_directory("/"), 0);
    // Blocks of 512 bytes shift by 9, so 32 becomes 41; the value checks that the product is
    // formed in 64 bits.
    EXPECT_EQ(dbtob64(3ull << 32), 3ull << 41);
    zt_stat_t *s = file_statattr_alloc();
    ASSERT_NE(s, nullptr);
    // Wider than 32 bits: the getter must give back the whole number, while the low half of st_ino
    // must read 0x56789abc.
    file_set_stino(s, 0x123456789abcull);
    EXPECT_EQ(file_get_stino(s), 0x123456789abcull);
    EXPECT_EQ((uint32_t)s->st.st_ino, 0x56789abcu);
    file_set_stsize(s, 3ll << 32);
    EXPECT_EQ(file_get_stsize(s), 3ll << 32);
    file_set_stmode(s, S_IFDIR | 0755);
    EXPECT_EQ(file_get_stisdir(s), 1);
    EXPECT_EQ(file_get_stisreg(s), 0);
    file_statattr_free(s);
    svrc_init();
    EXPECT_EQ(asm_init_save_handle_func, &file_init_save_handle);
    EXPECT_EQ(asm_okpath_func, &file_okpath);
    EXPECT_EQ(svrc_lstat_func, &zt_lstat);
    file_init();
    EXPECT_EQ(stat_get_stino_func, &file_get_stino);
    EXPECT_EQ(dir_io_direntry_get_filename_func, &dir_io_file_get_filename);
    // Set to 0 first so that the -1 found afterwards is known to come from the failed call.
    Set_atime = 0;
    EXPECT_EQ(reset_atime(0, 0), -1);
    EXPECT_EQ(Set_atime, -1);
}

} // namespace
