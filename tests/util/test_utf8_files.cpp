// The system calls on UTF-8 names, the environment and the large-file calls
// on a 5 GiB sparse file.
#include "common/test_kit.h"
#include "util/utf8.h"

#include "platform/codeset.h"
#include "util/print.h"
#include "util/test_print_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Creates entries through the UTF-8 wrappers and inspects them with plain system calls, or the
// other way round, so that a mistake in one direction cannot be hidden by the same mistake in the
// other. The name and environment tests call use() first: it loads a converter for each direction
// and installs the pair, which TearDown takes out again. The large-file tests share a 5 GiB sparse
// file and repeat some calls after zt_set_64bit_func(..., nullptr), which switches them to the
// native route. Both fixtures work in a scratch directory that TearDown deletes.
std::string temp_dir() {
    return vdxtest::scratch_dir("files");
}

// The "(void)!" drops the result of system() on purpose; GCC still warns about an unused result
// after a plain cast to void.
void remove_tree(const std::string &dir) {
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
}

// The names in a directory as the system has them.
std::vector<std::string> raw_names(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir() gives no particular order, so the names are sorted to compare with a literal list.
    // std::string orders bytes as unsigned, so 0xE9 comes after the ASCII letters. A directory
    // that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

// Puts the converters of a locale in place for the test's lifetime.
class LocaleFixture : public ::testing::Test {
  protected:
    // Both locales must be loaded before the converters, which are built from the pair: lc_ to
    // UTF-8 for names coming from the system, UTF-8 to lc_ for names going to it. Only then are
    // they installed, with 1 as the switch.
    void use(const char *name) {
        ASSERT_EQ(gl_lc_load(name, &lc_), 0);
        ASSERT_EQ(gl_lc_load("en_us.utf8", &utf8_), 0);
        ASSERT_EQ(gl_cv_load(lc_, utf8_, &to_utf8_), 0);
        ASSERT_EQ(gl_cv_load(utf8_, lc_, &to_locale_), 0);
        zt_set_test_codesets(1, to_utf8_, to_locale_);
    }
    void SetUp() override {
        dir_ = temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        // The converters are taken out of use before they are unloaded, so that no wrapper is left
        // with a pointer to a freed one. The locales they were built from go last.
        zt_set_test_codesets(0, nullptr, nullptr);
        gl_cv_unload(to_utf8_);
        gl_cv_unload(to_locale_);
        gl_lc_unload(lc_);
        gl_lc_unload(utf8_);
        remove_tree(dir_);
    }
    std::string dir_;
    gl_lc_t *lc_ = nullptr, *utf8_ = nullptr;
    gl_cv_t *to_utf8_ = nullptr, *to_locale_ = nullptr;
};

using Latin1Files = LocaleFixture;
using EucJpFiles = LocaleFixture;

TEST_F(Latin1Files, NamesAreConvertedBothWays) {
    use("de_de.8859-1");
    std::string name = dir_ + "/caf\xC3\xA9";
    FILE *f = utf8_fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // U+00E9 is C3 A9 in UTF-8 and the single byte E9 in Latin-1, so the five-byte name must be
    // four bytes on disk.
    EXPECT_EQ(raw_names(dir_), std::vector<std::string>{"caf\xE9"});
    EXPECT_EQ(utf8_access(name.c_str(), F_OK), 0);
    struct stat st;
    EXPECT_EQ(utf8_lstat(name.c_str(), &st), 0);
    DIR *d = utf8_opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    std::vector<std::string> seen;
    while (struct dirent *e = utf8_readdir(d)) {
        if (e->d_name[0] != '.')
            seen.push_back(e->d_name);
        // Checked once, on the first real entry: replacing the name in the directory entry must
        // leave its inode number intact.
        if (seen.size() == 1 && e->d_name[0] != '.') {
            EXPECT_EQ(e->d_ino, st.st_ino);
        }
    }
    closedir(d);
    EXPECT_EQ(seen, std::vector<std::string>{"caf\xC3\xA9"});

    std::string sub = dir_ + "/r\xC3\xA9p";
    EXPECT_EQ(utf8_mkdir(sub.c_str(), 0755), 0);
    EXPECT_EQ(utf8_chown(sub.c_str(), getuid(), getgid()), 0);
    // The fields are access time, then modification time, hence the 2000 expected in st_mtime
    // below.
    struct utimbuf times = {1000, 2000};
    EXPECT_EQ(utf8_utime(sub.c_str(), &times), 0);
    EXPECT_EQ(utf8_lstat(sub.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 2000);
    // The literal is split because a hex escape takes in all hex digits that follow: unsplit, the
    // "f" of "fo" would become part of the escape.
    std::string fifo = dir_ + "/f\xC3\xAF"
                              "fo";
    EXPECT_EQ(utf8_mknod(fifo.c_str(), S_IFIFO | 0600, 0), 0);
    EXPECT_EQ(raw_names(dir_), (std::vector<std::string>{"caf\xE9",
                                                         "f\xEF"
                                                         "fo",
                                                         "r\xE9p"}));
    // The directory and the FIFO go now, so that the exact listing after the link calls holds just
    // the file and its two links.
    EXPECT_EQ(utf8_rmdir(sub.c_str()), 0);
    EXPECT_EQ(utf8_unlink(fifo.c_str()), 0);

    std::string linked = dir_ + "/l\xC3\xAEn";
    EXPECT_EQ(utf8_link(name.c_str(), linked.c_str()), 0);
    std::string sym = dir_ + "/s\xC3\xBFm";
    // The text of the link is converted as well as its name: plain readlink() below finds 4 bytes
    // on disk, and utf8_readlink() gives back 5.
    EXPECT_EQ(utf8_symlink("caf\xC3\xA9", sym.c_str()), 0);
    EXPECT_EQ(raw_names(dir_), (std::vector<std::string>{"caf\xE9", "l\xEEn", "s\xFFm"}));
    char target[64];
    EXPECT_EQ(readlink((dir_ + "/s\xFFm").c_str(), target, sizeof target), 4);
    // The length leaves out the terminator, yet the string comparison that follows needs one.
    // readlink() writes none, so it has to come from utf8_readlink().
    ASSERT_EQ(utf8_readlink(sym.c_str(), target, sizeof target), 5);
    EXPECT_STREQ(target, "caf\xC3\xA9");
    EXPECT_EQ(utf8_unlink(linked.c_str()), 0);
    EXPECT_EQ(utf8_unlink(name.c_str()), 0);
}

// "a€" has no Latin-1 form: no call may reach "a\xAC" (the low byte of the
// euro sign) or "a|" instead.
TEST_F(Latin1Files, UnconvertibleNamesFailWithEilseq) {
    use("de_de.8859-1");
    // A decoy made with plain open(), under the name that a euro sign (U+20AC) cut to its low byte
    // would reach. A wrapper that truncated would find, open or delete it.
    int fd = open((dir_ + "/a\xAC").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string bad = dir_ + "/a\xE2\x82\xAC";
    errno = 0;
    EXPECT_EQ(utf8_fopen(bad.c_str(), "w"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    errno = 0;
    EXPECT_EQ(utf8_unlink(bad.c_str()), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(utf8_mkdir(bad.c_str(), 0755), -1);
    EXPECT_EQ(utf8_access(bad.c_str(), F_OK), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(zt_open(bad.c_str(), O_CREAT | O_WRONLY, 0600), -1);
    EXPECT_EQ(zt_creat(bad.c_str(), 0600), -1);
    // The source is valid: C2 AC is U+00AC, which converts to AC and names the decoy. So the
    // failure can come only from the second name.
    EXPECT_EQ(utf8_link((dir_ + "/a\xC2\xAC").c_str(), bad.c_str()), -1);
    EXPECT_EQ(errno, EILSEQ);
    EXPECT_EQ(utf8_symlink("x", bad.c_str()), -1);
    zt_stat_t zs;
    EXPECT_EQ(zt_stat(bad.c_str(), &zs), -1);
    EXPECT_EQ(errno, EILSEQ);
    // An unfinished character at the end is not dropped either.
    EXPECT_EQ(utf8_fopen((dir_ + "/b\xC3").c_str(), "w"), nullptr);
    EXPECT_EQ(errno, EILSEQ);
    // One unchanged entry proves both halves: no failed call created a file under a substitute
    // name, and utf8_unlink() did not delete the decoy.
    EXPECT_EQ(raw_names(dir_), std::vector<std::string>{"a\xAC"});
    // syscalls_utf8dec itself gives the empty text, which every call refuses.
    errno = 0;
    EXPECT_STREQ(syscalls_utf8dec(bad.c_str()), "");
    EXPECT_EQ(errno, EILSEQ);
}

TEST_F(Latin1Files, SyscallsUtf8decKeepsErrno) {
    use("de_de.8859-1");
    // An arbitrary value that must survive: a successful conversion leaves errno alone, so callers
    // may convert a name without losing an earlier error.
    errno = 4321;
    EXPECT_STREQ(syscalls_utf8dec("/x/caf\xC3\xA9"), "/x/caf\xE9");
    EXPECT_EQ(errno, 4321);
    std::string longpath(UTF8_PATH_MAX + 10, 'a');
    EXPECT_STREQ(syscalls_utf8dec(longpath.c_str()), "");
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(utf8_access(longpath.c_str(), F_OK), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    // UTF8_PATH_MAX includes the terminator, so a path of UTF8_PATH_MAX - 1 bytes is the longest
    // one accepted. Longer input gives the empty text and ENAMETOOLONG, not a shortened path that
    // might name another file.
    std::string fits(UTF8_PATH_MAX - 1, 'b');
    EXPECT_EQ(std::strlen(syscalls_utf8dec(fits.c_str())), fits.size());
}

// Names the locale cannot show travel as escapes and still reach their file.
TEST_F(EucJpFiles, UnconvertibleBytesOfNamesRoundTrip) {
    use("ja_jp.ujis");
    // 0xFF begins no EUC-JP character, while A4 A2 is a valid one. The expected escape ED AF BF is
    // the surrogate U+DBFF in UTF-8 form, with the raw byte as its low byte; well-formed UTF-8
    // holds no surrogates, so it cannot be confused with a real character.
    std::string raw = "x\xFF\xA4\xA2";
    int fd = open((dir_ + "/" + raw).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    close(fd);
    DIR *d = utf8_opendir(dir_.c_str());
    ASSERT_NE(d, nullptr);
    std::string name;
    while (struct dirent *e = utf8_readdir(d))
        if (e->d_name[0] != '.')
            name = e->d_name;
    closedir(d);
    EXPECT_EQ(name, "x\xED\xAF\xBF\xE3\x81\x82"); // escape of 0xFF, then HIRAGANA A
    std::string path = dir_ + "/" + name;
    zt_stat_t zs;
    EXPECT_EQ(zt_stat(path.c_str(), &zs), 0);
    EXPECT_EQ(utf8_unlink(path.c_str()), 0);
    EXPECT_TRUE(raw_names(dir_).empty());
}

TEST_F(Latin1Files, ReadlinkNeverCutsSilently) {
    use("de_de.8859-1");
    std::string target(300, 'x');
    target += "\xE9"; // two bytes in UTF-8
    std::string link = dir_ + "/l";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The filler makes a missing terminator visible: '#' characters would follow the text and the
    // comparison would fail.
    std::vector<char> buf(400, '#');
    const size_t want = 302; // 300 + two bytes
    // The link holds 301 bytes on disk and 302 in UTF-8, and needs 303 with the terminator. Size
    // 301 would hold the raw text but not the converted one, 302 lacks room for the terminator,
    // and 303 is the smallest that works.
    struct {
        size_t size;
        ssize_t result;
    } cases[] = {{want, -1}, {want + 1, static_cast<ssize_t>(want)}, {301, -1}, {400, 302}};
    for (const auto &c : cases) {
        errno = 0;
        EXPECT_EQ(utf8_readlink(link.c_str(), buf.data(), c.size), c.result) << c.size;
        if (c.result < 0) {
            EXPECT_EQ(errno, ENAMETOOLONG) << c.size;
        } else {
            EXPECT_EQ(std::string(buf.data()), std::string(300, 'x') + "\xC3\xA9");
        }
    }
    // An error of the system call itself comes through unchanged and is not taken for a conversion
    // or length error.
    EXPECT_EQ(utf8_readlink((dir_ + "/none").c_str(), buf.data(), buf.size()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Latin1Files, Getcwd) {
    use("de_de.8859-1");
    std::string sub = dir_ + "/d\xC3\xA9";
    ASSERT_EQ(utf8_mkdir(sub.c_str(), 0755), 0);
    // The old directory is kept so that the test can leave the scratch directory before TearDown
    // deletes it; later tests would otherwise run in a directory that is gone.
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(utf8_chdir(sub.c_str()), 0);
    char buf[4096];
    EXPECT_EQ(utf8_getcwd(buf, sizeof buf), buf);
    EXPECT_EQ(std::string(buf), sub);
    // With a null buffer the text is allocated and belongs to the caller, who frees it.
    char *alloc = utf8_getcwd(nullptr, 0);
    ASSERT_NE(alloc, nullptr);
    EXPECT_EQ(std::string(alloc), sub);
    std::free(alloc);
    errno = 0;
    // The name on disk is one byte shorter than in UTF-8, so with an ASCII scratch path this size
    // would hold the locale's form and its terminator. The check must therefore be made on the
    // converted length.
    EXPECT_EQ(utf8_getcwd(buf, sub.size()), nullptr); // no room for the terminator
    EXPECT_EQ(errno, ERANGE);
    ASSERT_EQ(chdir(old), 0);
}

// ---------------------------------------------------------------------------
// Environment.

TEST_F(Latin1Files, Environment) {
    use("de_de.8859-1");
    setenv("VDX_T_ASCII", "plain", 1);
    // An ASCII value needs no conversion and comes back as the environment's own pointer, which
    // must not be freed. The converted value further down is a separate allocation that the caller
    // frees.
    EXPECT_EQ(ztgetenv("VDX_T_ASCII"), getenv("VDX_T_ASCII"));
    unsetenv("VDX_T_NONE");
    EXPECT_EQ(ztgetenv("VDX_T_NONE"), nullptr);
    setenv("VDX_T_HIGH", "caf\xE9", 1);
    char *v = ztgetenv("VDX_T_HIGH");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v, getenv("VDX_T_HIGH"));
    EXPECT_STREQ(v, "caf\xC3\xA9");
    std::free(v);

    // Static because an ASCII entry goes into the environment as it is, without a copy, and must
    // outlive the test. Offset 10 below is the first byte after "VDX_T_PUT=".
    static char ascii[] = "VDX_T_PUT=x";
    EXPECT_EQ(ztputenv(ascii), 0);
    EXPECT_EQ(getenv("VDX_T_PUT"), ascii + 10);
    static char high[] = "VDX_T_PUT2=caf\xC3\xA9";
    EXPECT_EQ(ztputenv(high), 0);
    EXPECT_STREQ(getenv("VDX_T_PUT2"), "caf\xE9");
}

// Latin-1 to UTF-8 by hand: the reference of the long-value checks.
std::string latin1_to_utf8(const std::string &s) {
    std::string out;
    // The unsigned type matters: as a signed char, 0xE9 would be negative and pass for ASCII. Here
    // it gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Values and entries longer than the usual 12 KB buffer come through whole.
TEST_F(Latin1Files, LongEnvironmentTextsAreNotCut) {
    use("de_de.8859-1");
    // The sizes lie on both sides of 12 KB: 5000 bytes become 10000 and still fit, 9000 fit only
    // until they double to 18000, and the last two are too long already. Their high bytes at the
    // end show that the tail arrives. Each value needs a non-ASCII byte, since the loop frees what
    // ztgetenv() returns.
    const std::string values[] = {
        "caf\xE9",
        std::string(5000, '\xE9'),
        std::string(9000, '\xE9'),
        std::string(20000, 'a') + "\xE9",
        "\xE9" + std::string(30000, 'b') + "\xFC",
    };
    int row = 0;
    for (const std::string &raw : values) {
        setenv("VDX_T_LONG", raw.c_str(), 1);
        char *v = ztgetenv("VDX_T_LONG");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(std::string(v), latin1_to_utf8(raw)) << "value of " << raw.size() << " bytes";
        std::free(v);

        // ztputenv hands its converted entry to the environment, which keeps
        // it (one name per row, so that none is dropped).
        std::string name = "VDX_T_LONGPUT" + std::to_string(row++);
        std::string entry = name + "=" + latin1_to_utf8(raw);
        // Freeing this text right after the call works because the environment holds the converted
        // copy. An ASCII-only row would leave the environment pointing at freed memory.
        char *mine = strdup(entry.c_str());
        ASSERT_EQ(ztputenv(mine), 0);
        std::free(mine);
        ASSERT_NE(getenv(name.c_str()), nullptr);
        EXPECT_EQ(std::string(getenv(name.c_str())), raw) << "entry of " << entry.size();
    }
    unsetenv("VDX_T_LONG");
}

// ---------------------------------------------------------------------------
// Large files.

class LargeFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = temp_dir();
        ASSERT_FALSE(dir_.empty());
        path_ = dir_ + "/big";
        std::string cmd = "truncate -s 5G '" + path_ + "' 2>/dev/null";
        // Skipping here keeps the test body from running, but TearDown still removes the
        // directory.
        if (std::system(cmd.c_str()) != 0)
            GTEST_SKIP() << "truncate -s 5G failed: the file system takes no 5 GiB sparse file";
    }
    void TearDown() override { remove_tree(dir_); }
    std::string dir_, path_;
    // The cast comes before the shift, because 5 << 30 does not fit a 32-bit int.
    static constexpr zt_off64_t k5G = zt_off64_t(5) << 30;
};

TEST_F(LargeFile, StatusCarriesTheFullSize) {
    zt_stat_t zs;
    ASSERT_EQ(zt_stat(path_.c_str(), &zs), 0);
    // A size cut to 32 bits would read as 1 GiB here, since 5 GiB less 4 GiB is left.
    EXPECT_EQ(zs.st_size64, k5G);
    EXPECT_EQ(zs.st.st_size, k5G);
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(zs.st_ino64, st.st_ino);
    EXPECT_EQ(zs.st_blocks64, st.st_blocks);
    EXPECT_LT(zs.st_blocks64 * 512, k5G); // sparse
    zt_stat_t zl;
    ASSERT_EQ(zt_lstat(path_.c_str(), &zl), 0);
    EXPECT_EQ(zl.st_size64, k5G);
    int fd = zt_open(path_.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    zt_stat_t zf;
    ASSERT_EQ(zt_fstat(fd, &zf), 0);
    EXPECT_EQ(zf.st_size64, k5G);
    EXPECT_EQ(zf.st_ino64, zs.st_ino64);
    close(fd);
    // The same through the native calls.
    zt_set_64bit_func(ZT_STAT64, nullptr);
    zt_set_64bit_func(ZT_FSTAT64, nullptr);
    zt_stat_t zn;
    ASSERT_EQ(zt_stat(path_.c_str(), &zn), 0);
    EXPECT_EQ(zn.st_size64, k5G);
}

TEST_F(LargeFile, SeekReadAndWriteBeyondFourGiB) {
    int fd = zt_open(path_.c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    const zt_off64_t at = (zt_off64_t(9) << 29) + 12345; // 4.5 GiB and a bit
    EXPECT_EQ(zt_lseek(fd, at, SEEK_SET), at);
    ASSERT_EQ(write(fd, "xyz", 3), 3);
    EXPECT_EQ(zt_lseek(fd, 0, SEEK_CUR), at + 3);
    EXPECT_EQ(zt_lseek(fd, 0, SEEK_END), k5G);
    EXPECT_EQ(zt_lseek(fd, -k5G, SEEK_END), 0);
    char buf[4] = {};
    // pread() takes its own offset, so this confirms where the bytes landed without relying on
    // zt_lseek(). Cut to 32 bits, the offset would have been about 0.5 GiB.
    ASSERT_EQ(pread(fd, buf, 3, at), 3);
    EXPECT_STREQ(buf, "xyz");
    EXPECT_EQ(zt_lseek(fd, -1, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    close(fd);
    int cfd = zt_creat((dir_ + "/new").c_str(), 0600);
    ASSERT_GE(cfd, 0);
    EXPECT_EQ(zt_lseek(cfd, k5G, SEEK_SET), k5G);
    close(cfd);
}

// Without lseek64 an offset outside 32 bits fails rather than wrapping.
TEST_F(LargeFile, NativeSeekRefusesOffsetsBeyond32Bits) {
    int fd = zt_open(path_.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    zt_set_64bit_func(ZT_LSEEK64, nullptr);
    errno = 0;
    // 2^31 is the first offset refused and 2^31 - 1 the last accepted. Both lie inside the 5 GiB
    // file, so the limit is the wrapper's own and not the end of the file.
    EXPECT_EQ(zt_lseek(fd, zt_off64_t(1) << 31, SEEK_SET), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(zt_lseek(fd, (zt_off64_t(1) << 31) - 1, SEEK_SET), (zt_off64_t(1) << 31) - 1);
    close(fd);
}

TEST_F(LargeFile, FileSystemFigures) {
    zt_statvfs_t a, b;
    // The fill pattern makes a field that the call leaves unset differ from the real figure.
    // Totals are compared and not free counts, which other processes can change between two calls.
    std::memset(&a, 0xAB, sizeof a);
    ASSERT_EQ(zt_statvfs(path_.c_str(), &a), 0);
    struct statvfs v;
    ASSERT_EQ(statvfs(path_.c_str(), &v), 0);
    // statvfs() counts f_blocks in units of f_frsize, so that is the unit f_bsize must carry for
    // the size to come out right.
    EXPECT_EQ(a.f_bsize, v.f_frsize);
    EXPECT_EQ(a.f_blocks, v.f_blocks);
    EXPECT_EQ(a.f_files, v.f_files);
    int fd = zt_open(path_.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(zt_fstatvfs(fd, &b), 0);
    EXPECT_EQ(b.f_blocks, a.f_blocks);
    close(fd);
    zt_set_64bit_func(ZT_STATVFS64, nullptr);
    ASSERT_EQ(zt_statvfs(path_.c_str(), &b), 0);
    EXPECT_EQ(b.f_blocks, a.f_blocks);
    EXPECT_EQ(zt_statvfs((dir_ + "/none").c_str(), &b), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(LargeFile, DebugLinesNameTheCallUsed) {
    // The level and the capture must be in place before the first call, as the messages are
    // written while the calls run. The same seek is made twice, with lseek64 switched off in
    // between, so that both routes leave their line.
    Debug = 8;
    Capture cap(stderr);
    int fd = zt_open(path_.c_str(), O_RDONLY, 0);
    zt_lseek(fd, 1, SEEK_SET);
    zt_set_64bit_func(ZT_LSEEK64, nullptr);
    zt_lseek(fd, 1, SEEK_SET);
    close(fd);
    std::string out = cap.stop();
    Debug = 0;
    EXPECT_NE(out.find("find_64bit_func(): This system has 64-bit file system calls.\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("zt_open(): Calling open64().\n"), std::string::npos) << out;
    EXPECT_NE(out.find("zt_lseek(): Calling lseek64().\n"), std::string::npos) << out;
    EXPECT_NE(out.find("zt_lseek(): Calling native lseek().\n"), std::string::npos) << out;
}

} // namespace
