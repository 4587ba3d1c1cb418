// The POSIX CRC against cksum and its documented values.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <random>
#include <vector>

#include "util/crc.h"
#include "util/crc_int.h"
#include "util/tool_run.h"

namespace {

// Runs the checksum in three ways and expects one answer: in memory by init, update and final,
// through a descriptor by crc, and with the portable table routine or the cksum tool as the
// reference. The running state is a plain 32-bit value that update changes in place. The total
// length goes in only at the end, because final feeds it into the sum before taking the
// complement.
uint32_t cksum_of(const void *data, size_t len) {
    uint32_t s;
    init_posix_crc(&s);
    update_posix_crc(&s, data, len);
    return final_posix_crc(&s, len);
}

// "CRC LENGTH" as cksum prints them.
std::pair<uint32_t, uint64_t> cksum_tool(const std::string &file) {
    std::string out = vdxtest::tool_output("cksum < '" + file + "'");
    unsigned long c = 0;
    unsigned long long l = 0;
    // A helper that returns a value cannot use the ASSERT macros, so a bad line is recorded as a
    // failure and the zeros are returned.
    if (sscanf(out.c_str(), "%lu %llu", &c, &l) != 2)
        ADD_FAILURE() << "cksum printed: " << out;
    return {uint32_t(c), uint64_t(l)};
}

TEST(PosixCrc, KnownValues) {
    struct {
        const char *data;
        uint32_t want;
    } cases[] = {
        {"", 4294967295u},
        {"abc", 1219131554u},
        {"123456789", 930766865u},
    };
    for (auto &c : cases)
        EXPECT_EQ(cksum_of(c.data, strlen(c.data)), c.want) << c.data;
}

TEST(PosixCrc, LengthBytesLeastSignificantFirst) {
    // 256 feeds 0x00 then 0x01: the same as the raw bytes through the table.
    uint32_t a = 0x12345678u, b = a;
    final_posix_crc(&a, 256);
    const unsigned char len[] = {0x00, 0x01};
    b = ~vdx::util::crc_update_portable(b, len, 2);
    EXPECT_EQ(a, b);
    // Zero length: no byte at all, just the complement.
    uint32_t z = 0x0F0F0F0Fu;
    EXPECT_EQ(final_posix_crc(&z, 0), 0xF0F0F0F0u);
}

// Every length around the folding thresholds, and misaligned starts, give
// the table's answer.
TEST(PosixCrc, FoldedPathMatchesTablePath) {
    std::mt19937 rng(5);
    std::vector<unsigned char> buf(5000 + 16);
    for (auto &b : buf)
        b = (unsigned char)rng();
    for (size_t off = 0; off < 16; off += 5)
        for (size_t len = 0; len <= 5000; len += (len < 600 ? 1 : 97)) {
            uint32_t s = 0xDEADBEEFu;
            update_posix_crc(&s, buf.data() + off, len);
            ASSERT_EQ(s, vdx::util::crc_update_portable(0xDEADBEEFu, buf.data() + off, len))
                << "offset " << off << " length " << len;
        }
}

TEST(PosixCrc, RandomFilesInRandomChunksMatchCksum) {
    if (!vdxtest::have_tool("cksum"))
        GTEST_SKIP() << "cksum not installed";
    vdxtest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::mt19937_64 rng(107);
    // The sizes also change how many length bytes are fed: none for 0, one up to 255, two from
    // 256, three at 65537 and four at 16 MiB.
    const size_t sizes[] = {0,       1,        3,     15,      16,
                            17,      127,      128,   255,     256,
                            4095,    8192,     65537, 1 << 20, (1 << 20) + 13,
                            3000001, 16u << 20};
    for (size_t size : sizes) {
        std::vector<unsigned char> data(size);
        for (auto &b : data)
            b = (unsigned char)rng();
        std::string f = dir.file("data");
        ASSERT_TRUE(vdxtest::write_file(f, data.data(), size));
        auto [want, wantlen] = cksum_tool(f);
        ASSERT_EQ(wantlen, size);

        // In random pieces.
        uint32_t s;
        init_posix_crc(&s);
        size_t pos = 0;
        while (pos < size) {
            // A piece may be 0 bytes long; it has to leave the state alone, and the loop simply
            // draws again.
            size_t piece = std::min<size_t>(size - pos, rng() % 70000);
            update_posix_crc(&s, data.data() + pos, piece);
            pos += piece;
        }
        EXPECT_EQ(final_posix_crc(&s, size), want) << "size " << size;

        // Through the descriptor.
        int fd = open(f.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        uint32_t c = 0;
        uint64_t len = 0;
        EXPECT_EQ(crc(fd, &c, &len), 0);
        close(fd);
        EXPECT_EQ(c, want) << "size " << size;
        EXPECT_EQ(len, size);
    }
}

// Lengths of 4 GiB and more are counted in full (a 32-bit count wrapped).
TEST(PosixCrc, DescriptorOverFourGiBMatchesCksum) {
    if (!vdxtest::have_tool("cksum"))
        GTEST_SKIP() << "cksum not installed";
    vdxtest::TempDir dir;
    std::string f = dir.file("sparse");
    int fd = open(f.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // The length is 0x100001003, fed as 03 10 00 00 01. The zero bytes in the middle count, so
    // feeding must not stop at them, and a 32-bit count would see only 4099.
    const uint64_t size = (4ull << 30) + 4099;
    // Only eight bytes are written; the holes read as zeros, so the file needs little disk space.
    ASSERT_EQ(pwrite(fd, "head", 4, 1000), 4);
    ASSERT_EQ(pwrite(fd, "tail", 4, off_t(size - 4)), 4);
    ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
    uint32_t c = 0;
    uint64_t len = 0;
    EXPECT_EQ(crc(fd, &c, &len), 0);
    close(fd);
    auto [want, wantlen] = cksum_tool(f);
    EXPECT_EQ(wantlen, size);
    EXPECT_EQ(len, size);
    EXPECT_EQ(c, want);
}

// Covers a descriptor that opens but cannot be read and one that is invalid. The 7 and 9 have to
// survive both, so callers must look at the return value before using the results.
TEST(PosixCrc, FailedReadStoresNothing) {
    uint32_t c = 7;
    uint64_t len = 9;
    int fd = open("/", O_RDONLY | O_DIRECTORY); // read gives EISDIR
    ASSERT_GE(fd, 0);
    EXPECT_EQ(crc(fd, &c, &len), 1);
    close(fd);
    EXPECT_EQ(crc(-1, &c, &len), 1);
    EXPECT_EQ(c, 7u);
    EXPECT_EQ(len, 9u);
}

} // namespace
