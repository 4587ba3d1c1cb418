// The immediate path's own checks: which areas may be mapped, the layout an
// area's header claims, and the items a recover reads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client/isave.h"
#include "client/isave_int.h"
#include "common/test_kit.h"
#include "isave_test_util.h"
#include "util/vdxdirs.h"

using namespace vdx::client;
using namespace isavetest;

namespace {

// Tests the checks made on a shared memory area before and while it is used. They follow the order
// in which an area is taken up: first its name decides whether it may be mapped, then its header's
// layout is held against the mapped length, and last the items of a recover stream are resolved to
// bytes in its records. This fixture serves the name checks, with a scratch home directory and
// real segments and files; the later tests use fake areas.
class AreaNames : public ::testing::Test {
  protected:
    // The home directory is set before the secure directory is asked for, so sec reflects the
    // scratch setting.
    void SetUp() override {
        home = vdxtest::scratch_dir("isave");
        ASSERT_FALSE(home.empty());
        vdx::util::vdxdirs_reset_for_tests();
        clu_set_specified_vdxdir(home.c_str());
        sec = find_vdxsecuredir();
        std::string cmd = "mkdir -p '" + sec + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void TearDown() override {
        // System V segments outlive the process, so each one has to be removed explicitly.
        for (int id : ids)
            shmctl(id, IPC_RMID, nullptr);
        clu_set_specified_vdxdir(nullptr);
        vdx::util::vdxdirs_reset_for_tests();
        std::string cmd = "rm -rf '" + home + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    // A failed shmget returns a negative id, which is passed back but not recorded for removal.
    int segment(int mode) {
        int id = shmget(IPC_PRIVATE, 8192, mode | IPC_CREAT);
        if (id >= 0)
            ids.push_back(id);
        return id;
    }
    std::string file(const std::string &leaf, mode_t mode) {
        std::string p = sec + "/" + leaf;
        int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0) << p;
        EXPECT_EQ(ftruncate(fd, 8192), 0);
        // The mode given to open() is cut by the umask, so 0666 could turn into 0644; fchmod sets
        // it exactly.
        EXPECT_EQ(fchmod(fd, mode), 0);
        close(fd);
        return p;
    }
    std::string home, sec;
    std::vector<int> ids;
};

// An empty want means the name is refused; otherwise it is the full form expected back, so a bare
// path or a bare "semid" gains its prefix.
TEST_F(AreaNames, OnlyPrivateSegmentsAndFilesOfTheSecureDirectoryAreMapped) {
    const int own = segment(0600), open_to_all = segment(0666), group_write = segment(0620);
    ASSERT_GE(own, 0);
    const std::string good = file("7", 0600), loose = file("8", 0666);
    // The link leads to a file that is accepted by its own name, so only the link can be the
    // reason for refusal.
    ASSERT_EQ(symlink(good.c_str(), (sec + "/link").c_str()), 0);
    ASSERT_EQ(mkdir((sec + "/dir").c_str(), 0700), 0);
    // Private like the accepted file, so only its place counts against it; it is tried directly
    // and by way of "..".
    const std::string outside = home + "/9";
    int fd = open(outside.c_str(), O_RDWR | O_CREAT, 0600);
    close(fd);
    struct Case {
        std::string name, want;
    } cases[] = {
        {"sysv:semid " + std::to_string(own), "sysv:semid " + std::to_string(own)},
        {"semid " + std::to_string(own), "sysv:semid " + std::to_string(own)},
        {"sysv:semid " + std::to_string(open_to_all), ""},
        {"sysv:semid " + std::to_string(group_write), ""},
        {"sysv:semid 2147483000", ""},
        {"sysv:semid x", ""},
        {"mmap:" + good, "mmap:" + good},
        {good, "mmap:" + good},
        {"mmap:" + loose, ""},
        {"mmap:" + sec + "/link", ""},
        {"mmap:" + sec + "/dir", ""},
        {"mmap:" + sec + "/../9", ""},
        {"mmap:" + outside, ""},
        {"mmap:" + sec + "/", ""},
        {"mmap:" + sec + "/missing", ""},
        {"/etc/passwd", ""},
        {"", ""},
    };
    for (const Case &c : cases) {
        std::string why;
        EXPECT_EQ(safe_area_name(c.name.c_str(), &why), c.want) << c.name;
        // A reason must be given for every refusal and for nothing else.
        EXPECT_EQ(why.empty(), !c.want.empty()) << c.name << ": " << why;
    }
    EXPECT_EQ(safe_area_name(nullptr, nullptr), "");
}

// The layout the header claims, checked against what is mapped.
TEST(AreaLayout, EveryRecordAndHeaderMustLieInsideTheMapping) {
    // 4608 bytes. Two records of 2048 after an offset of 512 end exactly there, while five of 1024
    // would need 5632, and an offset of 516 puts the last of four records 4 bytes outside. In the
    // overflow case 0x80000000 * 2 is 2^32, which wraps to 0 in 32 bits and would seem to fit.
    const uint32_t len = 512 + 4 * 1024;
    struct Case {
        const char *what;
        uint32_t len, hdr_off;
        Layout l;
        bool save, ok;
    } cases[] = {
        {"good", len, 0, {512, 2048, 2, 16, 16}, true, true},
        {"good for a recover", len, 0, {}, false, true},
        {"one record too many", len, 0, {512, 1024, 5, 16, 16}, false, false},
        {"data offset past the records", len, 0, {516, 1024, 4, 16, 16}, false, false},
        {"no records", len, 0, {512, 1024, 0, 16, 16}, false, false},
        {"zero-length records", len, 0, {512, 0, 4, 16, 16}, false, false},
        {"headers fill the record", len, 0, {512, 1024, 4, 1000, 24}, false, false},
        {"count overflows 32 bits", len, 0, {512, 0x80000000u, 2, 16, 16}, false, false},
        {"in-use words past the end", 256, 0, {0, 64, 40, 0, 0}, false, false},
        {"header past the end", len, len - 100, {}, false, false},
        {"header not word aligned", len, 2, {}, false, false},
        {"unaligned records for a save", len, 0, {512, 2046, 2, 16, 16}, true, false},
        {"unaligned records for a recover", len, 0, {512, 1022, 4, 16, 16}, false, true},
        {"no room for a mark and data", len, 0, {512, 1024, 4, 16, 400}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        shmem_t *seg = fake_area(c.len, c.l);
        ASSERT_NE(seg, nullptr);
        // Puts the leading header words at the offset under test, but only if they fit there. The
        // ranges can overlap, as with offset 2, hence memmove.
        if (c.hdr_off != 0 && c.hdr_off + 4 * ICHUNK_W_INUSE <= c.len)
            std::memmove(seg->address + c.hdr_off, seg->address, 4 * ICHUNK_W_INUSE);
        ichunk_area a{};
        a.ia_seg = seg;
        std::string why;
        EXPECT_EQ(check_area(&a, c.hdr_off, 64, c.save, &why), c.ok) << why;
        if (c.ok) {
            // After success the data pointer is the mapped address plus the header's offset.
            EXPECT_EQ(a.ia_data, seg->address + c.l.doff);
            EXPECT_EQ(a.ia_count, c.l.count);
        }
        // The area still holds the segment after a refused check, so it is unmapped in both cases.
        unmap_area(&a);
        EXPECT_EQ(a.ia_seg, nullptr);
    }
}

// Reads a recover's items over a fake area; the bytes handed out, or "" with
// failed set when the stream refused to go on.
std::string read_items(const Items &items, const Layout &l, bool *failed,
                       uint32_t *inuse1 = nullptr) {
    // Sized so that the last record ends with the mapping.
    shmem_t *seg = fake_area(l.doff + l.recsize * l.count, l);
    auto *w = reinterpret_cast<uint32_t *>(seg->address);
    // Marks record 1 as in use with a value that cannot be mistaken for the zero of a released
    // record.
    w[ICHUNK_W_INUSE + 1] = 77;
    std::string wire = items.bytes;
    XDR mem;
    XDR *in = open_items(wire, &mem, seg);
    EXPECT_NE(in, nullptr);
    if (in == nullptr)
        return "";
    std::string out;
    char b[4];
    *failed = false;
    // The limit ends the loop even if the stream never refuses.
    for (int i = 0; i < 100000; ++i) {
        if (!XDR_GETBYTES(in, b, 4)) {
            *failed = true;
            break;
        }
        out.append(b, 4);
    }
    if (inuse1 != nullptr)
        *inuse1 = w[ICHUNK_W_INUSE + 1]; // only while the stream still holds the area
    xdrimmediate_detach(in);
    return out;
}

// Gives the expected bytes by building a second area from the same layout, which relies on
// fake_area filling equal layouts alike. The copy is taken before the segment is detached.
std::string record_bytes(const Layout &l, uint32_t rec, uint32_t off, uint32_t len) {
    shmem_t *seg = fake_area(l.doff + l.recsize * l.count, l);
    std::string s(seg->address + l.doff + rec * l.recsize + off, len);
    seg->ops->detach(&seg);
    return s;
}

TEST(RecoverItems, RunsInsideTheRecordsAndInlineDataAreReadAndEndWithAZeroWord) {
    const Layout l;
    Items it;
    // Should yield 400 + 8 + 24 bytes and then the 4 of the end word, 436 in all; the release and
    // the chunk of length zero add nothing.
    it.chunk(1, 16, 400).release().inline_data("inline!!").chunk(3, 1000, 24).chunk(0, 0, 0).end();
    bool failed = false;
    std::string got = read_items(it, l, &failed);
    EXPECT_TRUE(failed); // nothing after the end word
    std::string want = record_bytes(l, 1, 16, 400) + "inline!!" + record_bytes(l, 3, 1000, 24) +
                       std::string(4, '\0');
    // Compared as a truth value so that a failure does not print binary data.
    EXPECT_TRUE(got == want);
    // Without an end word the area stays mapped, and its words can be seen.
    uint32_t inuse1 = 0;
    read_items(Items().chunk(1, 16, 8).release().chunk(0, 0, 8), l, &failed, &inuse1);
    EXPECT_EQ(inuse1, 0u) << "the release item frees the record read last";
    // The same items without the release: reading on to another record must not free record 1 by
    // itself.
    read_items(Items().chunk(1, 16, 8).chunk(0, 0, 8), l, &failed, &inuse1);
    EXPECT_EQ(inuse1, 77u);
}

TEST(RecoverItems, ItemsPointingOutsideTheAreaEndTheData) {
    // A bad item has to stop the stream before any of its bytes are handed out. In the huge length
    // case 4 + 0xFFFFFFFC wraps to 0 in 32 bits, so a plain sum would pass as inside the record.
    const Layout l;
    struct Case {
        const char *what;
        Items items;
    } cases[] = {
        {"past the record's end", Items().chunk(0, 1000, 25).end()},
        {"offset past the record", Items().chunk(0, 1025, 0).end()},
        {"into the next record", Items().chunk(1, 512, 1024).end()},
        {"record past the last", Items().chunk(4, 0, 4).end()},
        {"huge length", Items().chunk(0, 4, 0xFFFFFFFCu).end()},
        {"unknown type", Items().word(1).word(0).word(9).end()},
        {"cut inside an item", Items().word(1).word(0).word(IREC_CHUNK).word(1)},
        {"inline longer than the stream", Items().word(1).word(0).word(IREC_INLINE).word(4000)},
        {"no end word", Items().chunk(0, 0, 8)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bool failed = false;
        std::string got = read_items(c.items, l, &failed);
        EXPECT_TRUE(failed);
        // Four zero bytes would read as a proper end, so a stream that broke off must not produce
        // them.
        EXPECT_EQ(got.find(std::string(4, '\0')) == std::string::npos || got.size() < 4, true)
            << "no end word for data that did not end";
        // The only case with a valid chunk: its 8 bytes are delivered before the missing end word
        // makes the stream fail.
        if (std::string(c.what) == "no end word")
            EXPECT_EQ(got, record_bytes(l, 0, 0, 8));
        else
            EXPECT_EQ(got, "");
    }
}

TEST(RecoverItems, OnlyStreamsOfTheImmediateKindAreDetached) {
    char buf[8] = {};
    XDR mem;
    __zent_xdrmem_create(&mem, buf, sizeof buf, XDR_DECODE);
    // A memory stream and a null pointer must both be ignored; the stream's operation is checked
    // afterwards to show it was left alone.
    xdrimmediate_detach(&mem);
    xdrimmediate_detach(nullptr);
    EXPECT_EQ(mem.x_op, XDR_DECODE);
    XDR enc;
    __zent_xdrmem_create(&enc, buf, sizeof buf, XDR_ENCODE);
    // Getting the same pointer back means that no new stream was made and there is nothing to
    // detach.
    EXPECT_EQ(xdrimmediate_create(&enc), &enc) << "a stream that is not decoding is left as it is";
}

} // namespace
