// File-data sections: real files saved into a memory stream and listed by a
// reader written from the section tables (type, length, hole word, data),
// which rebuilds each file and compares it with the file on disk; recover
// and verify of the same stream through the engine; holes, the 2^31 hole
// carry of a 3 GiB sparse file, read failures and bad sections.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/asdf_frame.h"
#include "client/asdf_test_util.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/directive.h"
#include "savestream/fileops.h"
#include "savestream/filedata.h"
#include "common/test_kit.h"
#include "util/utf8.h"

using namespace vdx::savestream;

namespace {

using namespace asdftest;

// Writes pieces (offset, bytes) into a file of the given size; the rest is
// left as holes.
void make_file(const std::string &p, uint64_t size,
               const std::vector<std::pair<uint64_t, Bytes>> &at) {
    int fd = open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    for (auto &[off, b] : at)
        ASSERT_EQ(pwrite(fd, b.data(), b.size(), (off_t)off), (ssize_t)b.size());
    ASSERT_EQ(ftruncate(fd, (off_t)size), 0);
    close(fd);
}

Bytes read_all(const std::string &p) {
    Bytes b;
    FILE *f = std::fopen(p.c_str(), "rb");
    if (f == nullptr)
        return b;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    return b;
}

// What the independent reader finds in a bucketless stream of 0x0100
// sections: each section's hole and data length, and the file they make.
struct Listed {
    bool ok = true;
    std::vector<std::pair<uint32_t, uint32_t>> sections; // hole, data bytes
    uint64_t size = 0;
    std::vector<std::pair<uint64_t, Bytes>> data; // offset, bytes
};

Listed list_bucketless(const Bytes &s) {
    Listed l;
    size_t p = 0;
    while (p < s.size()) {
        if (s.size() - p < 8)
            return l.ok = false, l;
        uint32_t type = get_be32(&s[p]), len = get_be32(&s[p + 4]);
        p += 8;
        if (type != 0x0100 || len < 4 || s.size() - p < len)
            return l.ok = false, l;
        uint32_t hole = get_be32(&s[p]);
        l.sections.push_back({hole, len - 4});
        l.size += hole;
        if (len > 4)
            l.data.push_back({l.size, Bytes(s.begin() + (long)p + 4, s.begin() + (long)p + len)});
        l.size += len - 4;
        p += (len + 3) & ~3u;
    }
    return l;
}

// The same from the bucketized form: pieces of {1, n, n bytes, padding}
// joined into runs of header + body.
Listed list_bucketized(const Bytes &s) {
    Bytes joined;
    size_t p = 0;
    size_t want = 0; // bytes of the current section still to come
    while (p < s.size()) {
        if (s.size() - p < 8 || get_be32(&s[p]) != 1)
            return Listed{false, {}, 0, {}};
        uint32_t n = get_be32(&s[p + 4]);
        p += 8;
        if (s.size() - p < n)
            return Listed{false, {}, 0, {}};
        Bytes piece(s.begin() + (long)p, s.begin() + (long)p + n);
        p += (n + 3) & ~3u;
        if (want == 0) {
            if (n < 8)
                return Listed{false, {}, 0, {}};
            want = 8 + get_be32(&piece[4]);
        }
        joined.insert(joined.end(), piece.begin(), piece.end());
        want -= n;
        if (want == 0)
            pad4(joined);
    }
    return list_bucketless(joined);
}

Bytes rebuild(const Listed &l) {
    Bytes b(l.size, 0);
    for (auto &[off, d] : l.data)
        std::memcpy(b.data() + off, d.data(), d.size());
    return b;
}

struct Saved {
    Bytes stream;
    int status = 0;
    zt_uint64_t offset = 0;
};

Saved save(const std::string &path, int holes, int bucketless = 1, asdf_wrapper *chain = nullptr) {
    file_init();
    Vdx_read_size = 65536; // other tests of the process may have changed it
    Saved r;
    savestate ss{};
    ss.wrappers = chain;
    ss.holes = holes;
    ss.sections = 1;
    VecStream out(XDR_ENCODE);
    asm_savectx ctx{};
    ctx.xdrs = &out.x;
    ctx.settings = &ss;
    std::string name = path;
    ctx.name = name.data();
    zt_stat_t st{};
    EXPECT_EQ(zt_lstat(path.c_str(), &st), 0);
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = bucketless;
    h.statp = &st;
    h.fd = open(path.c_str(), O_RDONLY);
    Quit = 0;
    r.status = asdf_save_data(&ctx, nullptr, &h);
    r.offset = h.offset;
    if (h.fd >= 0)
        close(h.fd);
    r.stream = out.data;
    return r;
}

TEST(FileData, SavedFilesListAsTheyAreOnDisk) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    Bytes a = pattern(200001, 7);
    Bytes small = pattern(3, 9);
    Bytes head = pattern(5000, 11), mid = pattern(70000, 13), tail = pattern(10, 17);
    make_file(t.file("regular"), a.size(), {{0, a}});
    make_file(t.file("empty"), 0, {});
    make_file(t.file("small"), 3, {{0, small}});
    make_file(t.file("zeros"), 1 << 20, {});
    make_file(t.file("holey"), 900000, {{0, head}, {300000, mid}, {899990, tail}});
    make_file(t.file("trailing"), 500000, {{0, head}});
    for (const char *name : {"regular", "empty", "small", "zeros", "holey", "trailing"}) {
        Bytes disk = read_all(t.file(name));
        for (int holes : {0, 1, 2})
            for (int bucketless : {1, 0}) {
                SCOPED_TRACE(std::string(name) + " holes " + std::to_string(holes) +
                             (bucketless ? " bucketless" : " bucketized"));
                Saved s = save(t.file(name), holes, bucketless);
                EXPECT_EQ(s.status, ASM_STATUS_WELL);
                EXPECT_EQ(s.offset, disk.size());
                Listed l = bucketless ? list_bucketless(s.stream) : list_bucketized(s.stream);
                ASSERT_TRUE(l.ok);
                EXPECT_EQ(l.size, disk.size());
                EXPECT_TRUE(rebuild(l) == disk);
                if (holes > 0 && std::string(name) == "holey") {
                    // The long zero runs travel as holes, not as data.
                    uint64_t carried = 0;
                    for (auto &d : l.data)
                        carried += d.second.size();
                    EXPECT_LT(carried, 200000u);
                }
            }
    }
    // 1 MiB of zeros with hole scanning: one section of five bytes.
    Listed z = list_bucketless(save(t.file("zeros"), 1).stream);
    ASSERT_EQ(z.sections.size(), 1u);
    EXPECT_EQ(z.sections[0].first, 1048575u);
    EXPECT_EQ(z.sections[0].second, 1u);
    // Without scanning every byte is data, in blocks whose data is a
    // multiple of 8192.
    Listed r = list_bucketless(save(t.file("regular"), 0).stream);
    ASSERT_FALSE(r.sections.empty());
    for (size_t i = 0; i + 1 < r.sections.size(); ++i)
        EXPECT_EQ(r.sections[i].second % 8192, 0u);
    for (auto &sec : r.sections)
        EXPECT_EQ(sec.first, 0u);
}

TEST(FileData, ThreeGiBSparseFileCarriesItsHoleIn32BitWords) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    uint64_t size = 3ull << 30;
    Bytes end = pattern(100, 5);
    make_file(t.file("big"), size, {{size - 100, end}});
    Saved s = save(t.file("big"), 1);
    ASSERT_EQ(s.status, ASM_STATUS_WELL);
    Listed l = list_bucketless(s.stream);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.size, size);
    ASSERT_GE(l.sections.size(), 2u);
    for (auto &sec : l.sections)
        EXPECT_LE(sec.first, (1u << 31) + 65536u) << "a hole is carried once it reaches 2^31";
    ASSERT_EQ(l.data.size(), 1u);
    EXPECT_EQ(l.data.back().first + l.data.back().second.size(), size);
    Bytes last(l.data.back().second.end() - 100, l.data.back().second.end());
    EXPECT_TRUE(last == end);
}

// A file's sections followed by the end marker.
Bytes with_end(Bytes s) {
    Bytes endm = frame_bucketless(0, {});
    s.insert(s.end(), endm.begin(), endm.end());
    return s;
}

asm_handle bucketless_handle(int fd) {
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = 1;
    h.fd = fd;
    return h;
}

// Recovers a saved stream into a new file through the engine.
int recover_into(const Bytes &stream, const std::string &target, char mode,
                 asm_handle *hout = nullptr) {
    asm_t *a = asm_state();
    a->Mode = mode;
    VecStream in(with_end(stream));
    asm_recover_ctx ctx{&in.x, nullptr, nullptr, 0};
    asm_handle h =
        bucketless_handle(mode == 'r' ? open(target.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600)
                                      : open(target.c_str(), O_RDONLY));
    int st = asdf_recover(&ctx, nullptr, nullptr, &h);
    close(h.fd);
    if (hout != nullptr)
        *hout = h;
    a->Mode = 's';
    return st;
}

TEST(FileData, WrappedRunsRecoverWhole) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    Bytes head = pattern(70000, 31), mid = pattern(3000, 33);
    make_file(t.file("w"), 400000, {{0, head}, {200001, mid}, {399999, {7}}});
    Compress_wrapper.next = &PosixCRC_wrapper;
    PosixCRC_wrapper.next = nullptr;
    Xlate_wrapper.next = nullptr;
    for (asdf_wrapper *chain : {&Compress_wrapper, &Xlate_wrapper, &PosixCRC_wrapper})
        for (int holes : {0, 1}) {
            SCOPED_TRACE(std::string(chain->name) + " holes " + std::to_string(holes));
            Saved s = save(t.file("w"), holes, 1, chain);
            ASSERT_EQ(s.status, ASM_STATUS_WELL);
            std::string out = t.file("w.out");
            EXPECT_EQ(recover_into(s.stream, out, 'r'), ASM_STATUS_WELL);
            EXPECT_TRUE(read_all(out) == read_all(t.file("w")));
        }
    Compress_wrapper.next = nullptr;
}

TEST(FileData, RecoverAndVerifyOfSavedHoles) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    Bytes head = pattern(5000, 21), tail = pattern(7, 23);
    make_file(t.file("src"), 600000, {{0, head}, {599993, tail}});
    make_file(t.file("zeros"), 1 << 20, {});
    for (const char *name : {"src", "zeros"}) {
        SCOPED_TRACE(name);
        Saved s = save(t.file(name), 1);
        ASSERT_EQ(s.status, ASM_STATUS_WELL);
        std::string out = t.file(std::string(name) + ".out");
        EXPECT_EQ(recover_into(s.stream, out, 'r'), ASM_STATUS_WELL);
        EXPECT_TRUE(read_all(out) == read_all(t.file(name)));
        struct stat so {};
        ASSERT_EQ(stat(out.c_str(), &so), 0);
        EXPECT_LT((uint64_t)so.st_blocks * 512, (uint64_t)so.st_size) << "recovered sparse";
        asm_handle h;
        EXPECT_EQ(recover_into(s.stream, t.file(name), 'v', &h), ASM_STATUS_WELL);
        EXPECT_EQ(h.data_differs, 0);
        // One byte shorter on disk: the data differs and the rest is skipped.
        ASSERT_EQ(truncate(out.c_str(), (off_t)so.st_size - 1), 0);
        recover_into(s.stream, out, 'v', &h);
        EXPECT_EQ(h.data_differs, 1);
        EXPECT_EQ(h.skip, 1);
    }
}

TEST(FileData, FailuresRaiseTheStatus) {
    vdxtest::TempDir t;
    ASSERT_FALSE(t.path().empty());
    file_init();
    // An unreadable descriptor (a directory): status 4, nothing written.
    savestate ss{};
    VecStream out(XDR_ENCODE);
    asm_savectx ctx{};
    ctx.xdrs = &out.x;
    ctx.settings = &ss;
    std::string name = t.path();
    ctx.name = name.data();
    asm_handle h;
    asm_handle_reset(&h);
    h.bucketless = 1;
    h.fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_save_data(&ctx, nullptr, &h), ASM_STATUS_WARNING);
    testing::internal::GetCapturedStderr();
    close(h.fd);
    EXPECT_TRUE(out.data.empty());
    ctx.strict = 1;
    asm_handle_reset(&h);
    h.fd = open(t.path().c_str(), O_RDONLY | O_DIRECTORY);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_save_data(&ctx, nullptr, &h), ASM_STATUS_ERROR);
    testing::internal::GetCapturedStderr();
    close(h.fd);

    // Bad sections on recover: too short for a hole word, a seek of the
    // wrong length and a seek without a descriptor.
    asm_t *a = asm_state();
    a->Mode = 'r';
    struct {
        uint32_t type;
        Bytes body;
        bool open;
    } bad[] = {
        {0x0100, {1, 2}, true},
        {0x2100, {0, 0, 0, 0}, true},
        {0x2100, {0, 0, 0, 0, 0, 0, 0, 8}, false},
    };
    for (auto &c : bad) {
        VecStream in(with_end(frame_bucketless(c.type, c.body)));
        asm_recover_ctx rc{&in.x, nullptr, nullptr, 0};
        asm_handle rh =
            bucketless_handle(c.open ? open(t.file("x").c_str(), O_CREAT | O_WRONLY, 0600) : -1);
        testing::internal::CaptureStderr();
        EXPECT_GE(asdf_recover(&rc, nullptr, nullptr, &rh), ASM_STATUS_WARNING);
        testing::internal::GetCapturedStderr();
        if (rh.fd >= 0)
            close(rh.fd);
    }
    // A good seek moves the descriptor and the offset, 64 bits whole.
    VecStream in(with_end(frame_bucketless(0x2100, {0, 0, 0, 1, 0, 0, 0, 2})));
    asm_recover_ctx rc{&in.x, nullptr, nullptr, 0};
    asm_handle rh = bucketless_handle(open(t.file("y").c_str(), O_CREAT | O_WRONLY, 0600));
    EXPECT_EQ(asdf_recover(&rc, nullptr, nullptr, &rh), ASM_STATUS_WELL);
    EXPECT_EQ(rh.offset, (1ull << 32) + 2);
    EXPECT_EQ(lseek(rh.fd, 0, SEEK_CUR), (off_t)((1ull << 32) + 2));
    close(rh.fd);
    a->Mode = 's';
}

TEST(FileData, ZeroScannerAndReadBuffer) {
    unsigned int len = 0;
    asm_handle h;
    asm_handle_reset(&h);
    char *b = get_read_buf(&h, &len, 56);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ((len - 56) % 8192, 0u);
    EXPECT_GE(len - 56, Vdx_read_size);
    std::vector<char> buf(65536, 0);
    char *start = nullptr;
    size_t rl = 0;
    skip_zeroes(&h, buf.data(), buf.size(), 0, &start, &rl);
    EXPECT_EQ(start, nullptr);
    EXPECT_EQ(rl, 0u);
    // Leading zeros shorter than the minimum hole stay in the run.
    buf[40] = 1;
    skip_zeroes(&h, buf.data(), buf.size(), 0, &start, &rl);
    EXPECT_EQ(start, buf.data());
    EXPECT_EQ(rl, 8192u);
    // A longer stretch starts the run at the first non-zero word; the run
    // goes on over a block boundary whose next window holds data.
    buf[40] = 0;
    buf[1000] = 1;
    buf[8192 + 10] = 1;
    skip_zeroes(&h, buf.data(), buf.size(), 0, &start, &rl);
    EXPECT_EQ(start, buf.data() + 1000);
    EXPECT_EQ(start + rl, buf.data() + 16384);
    // Boundaries are counted in file offsets.
    skip_zeroes(&h, buf.data(), 3000, 4096, &start, &rl);
    EXPECT_EQ(start, buf.data() + 1000);
    EXPECT_EQ(rl, 2000u);
}

} // namespace
