// The block compressor's hand cases and round trips, and the LZW decoder
// against compress/gzip.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "util/compress.h"
#include "common/test_kit.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Feeds generated blocks through the compressor and back, and packed code streams through the LZW
// decoder, comparing byte counts as well as content. The block makers take a length and a seed;
// compress_block and decompress wrap the C calls and size the buffers by the room each call asks
// for. Expected copy items are built from the set number computed here, so this hash has to agree
// with the compressor's. On the LZW side, lzw_of leaves a file in the temporary directory that
// gunzip then reads, so the two run in that order on one directory.
unsigned set_of(const unsigned char *p) {
    // For "aaa" the mix is 0x6771 and the product 1073619183. The mix fits 16 bits, so the product
    // stays below 2^32.
    uint32_t h = ((uint32_t(p[0]) << 8) ^ (uint32_t(p[1]) << 4) ^ p[2]) * 40543u;
    // Nine bits give a set from 0 to 511; "aaa" lands in set 14. With eight entries a set, the
    // table index is the set times 8 plus the entry, at most 4095, which fits the 12 index bits of
    // a copy item.
    return (h >> 4) & 0x1FF;
}

// An empty result means that the compressor refused the block, so callers test for it before they
// decompress.
Bytes compress_block(const Bytes &in) {
    Bytes out(in.size() + 35 + 16);
    // Length plus 35 is the smallest capacity that passes the rule "more than length + 34". The 16
    // bytes behind it are allocated but not announced.
    int n = cv_compress(in.data(), out.data(), int(in.size()), int(in.size()) + 35);
    if (n < 0)
        return {};
    out.resize(size_t(n));
    return out;
}

// The seed fixes the word sequence, so a failing length can be run again with the same bytes. The
// last word is cut wherever n falls.
Bytes text_block(size_t n, unsigned seed) {
    static const char *words[] = {"backup ", "save set ", "volume ", "client ", "the ",
                                  "index ",  "media ",    "pool ",   "\n",      "error "};
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < n) {
        const char *w = words[rng() % 10];
        b.insert(b.end(), w, w + strlen(w));
    }
    b.resize(n);
    return b;
}

// Database-like: 8 KiB blocks of rows with headers, numbers and free space.
Bytes db_block(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n, 0);
    // Rows fill only the first three quarters and the rest stays zero: 8192 bytes hold 96 rows of
    // 64 bytes, then 2048 zeros. Below 86 bytes no row fits and the block is all zeros.
    for (size_t off = 0; off + 64 <= n * 3 / 4; off += 64) {
        snprintf(reinterpret_cast<char *>(&b[off]), 64, "ROW%06zu|%08x|NAME_%u|", off / 64,
                 unsigned(rng()), unsigned(rng() % 100));
    }
    return b;
}

Bytes random_block(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b)
        c = (unsigned char)rng();
    return b;
}

// Gives the decompressor 288 bytes more than the expected output, because it wants room for a full
// group of 16 copies of 18 bytes even when the data is done. On failure out keeps its full size
// and the 0xEE filling.
int decompress(const Bytes &c, Bytes &out, size_t expect) {
    out.assign(expect + 288, 0xEE);
    int n = cv_decompress(c.data(), int(c.size()), out.data(), int(out.size()));
    if (n >= 0)
        out.resize(size_t(n));
    return n;
}

TEST(CvCompress, RefusesBlocksNotWorthIt) {
    Bytes zeros(100, 0), out(200);
    // 34 and 35 bytes sit on either side of the shortest length accepted; the capacity of 200 is
    // ample for both, so only the length decides.
    EXPECT_EQ(cv_compress(zeros.data(), out.data(), 34, 200), -1);
    EXPECT_GT(cv_compress(zeros.data(), out.data(), 35, 200), 0);
    // Capacity must exceed length + 34.
    EXPECT_EQ(cv_compress(zeros.data(), out.data(), 100, 134), -1);
    EXPECT_GT(cv_compress(zeros.data(), out.data(), 100, 135), 0);
    // Random bytes hardly ever repeat three in a row. As literals, 4096 of them would need 256
    // control words, 4608 bytes in all, so the block is refused even with spare capacity.
    Bytes rnd = random_block(4096, 3);
    Bytes big(4096 + 64);
    EXPECT_EQ(cv_compress(rnd.data(), big.data(), 4096, 4096 + 64), -1);
}

// Lengths near the largest int: the capacity rule refuses them before any
// byte is touched (the buffers here are small on purpose).
TEST(CvCompress, CapacityRuleHoldsForTheLargestLengths) {
    Bytes in(64, 'a'), out(64);
    const struct {
        int length, capacity;
    } cases[] = {
        {INT_MAX, INT_MAX},
        {INT_MAX - 10, INT_MAX},
        {INT_MAX - 34, INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(cv_compress(in.data(), out.data(), c.length, c.capacity), -1) << c.length;
}

TEST(CvCompress, RunOfOneByteBecomesFullCopies) {
    Bytes a(1000, 'a');
    Bytes c = compress_block(a);
    // Three literals (the table holds only the start string), then copies of
    // 18 from position 0, the last 7 bytes as literals: 65 items in 5 groups.
    ASSERT_EQ(c.size(), 2u * 5 + 3 + 55 * 2 + 7);
    // The control word is stored low byte first and its lowest bit belongs to the first item.
    // 0xFFF8 has three clear bits for the literals, then 13 set bits for copies.
    EXPECT_EQ(c[0] | c[1] << 8, 0xFFF8);
    EXPECT_EQ(Bytes(c.begin() + 2, c.begin() + 5), Bytes(3, 'a'));
    unsigned index = set_of(a.data()) * 8; // entry 0: position 0 entered at the third literal
    // A copy item holds the top four index bits in its high nibble and the length less 3 in its
    // low nibble, then the low eight index bits. Set 14 gives index 112, so the bytes are 0x0F and
    // 0x70.
    EXPECT_EQ(c[5], ((index >> 8) << 4) | 15);
    EXPECT_EQ(c[6], index & 0xFF);
    Bytes back;
    // The first copy writes positions 3 to 20 from 0 to 17. It overlaps its own source, so the
    // decompressor has to copy forward byte by byte.
    ASSERT_EQ(decompress(c, back, a.size()), 1000);
    EXPECT_EQ(back, a);
}

TEST(CvCompress, MatchAgainstTheStartString) {
    const char *start = "abcdefghijklmnopqr";
    // Exactly 18 characters, the longest copy, without the terminating null. The z filling brings
    // the block over the minimum length and makes it worth compressing.
    Bytes in(start, start + 18);
    in.resize(300, 'z');
    Bytes c = compress_block(in);
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0] & 1, 1); // the first item is a copy
    unsigned index = set_of(in.data()) * 8;
    // "abc" hashes to set 189, index 1512 or 0x5E8, so the item is 0x5F 0xE8. Nothing has been
    // output before it, so the decompressor must begin with the same table contents as the
    // compressor.
    EXPECT_EQ(c[2], ((index >> 8) << 4) | 15);
    EXPECT_EQ(c[3], index & 0xFF);
    Bytes back;
    ASSERT_EQ(decompress(c, back, in.size()), 300);
    EXPECT_EQ(back, in);
}

TEST(CvCompress, RoundTripsOfEveryKind) {
    struct Kind {
        const char *name;
        Bytes (*make)(size_t, unsigned);
    } kinds[] = {
        {"zeros", [](size_t n, unsigned) { return Bytes(n, 0); }},
        {"text", text_block},
        {"db", db_block},
        {"mixed",
         [](size_t n, unsigned s) {
             // The first 100 bytes of each 512 are replaced by random ones, so literals and copies
             // alternate within one block.
             Bytes b = text_block(n, s), r = random_block(n, s);
             for (size_t i = 0; i < n; i += 512)
                 for (size_t j = i; j < std::min(n, i + 100); j++)
                     b[j] = r[j];
             return b;
         }},
    };
    for (auto &k : kinds)
        for (size_t n :
             {35u, 36u, 50u, 287u, 288u, 289u, 305u, 306u, 307u, 1000u, 8192u, 65536u, 1u << 20}) {
            Bytes in = k.make(n, unsigned(n));
            Bytes c = compress_block(in);
            // A refusal is tolerated only below 1000 bytes; from there on each kind has to
            // compress.
            if (c.empty()) { // short text may not shrink
                EXPECT_LT(n, 1000u) << k.name;
                continue;
            }
            ASSERT_LE(c.size(), n);
            Bytes back;
            ASSERT_EQ(decompress(c, back, n), int(n)) << k.name << " " << n;
            ASSERT_EQ(back, in) << k.name << " " << n;
        }
}

// The decompressor wants 288 free bytes beyond the output, not merely enough for the data: 5287 is
// refused for 5000 bytes and 5288 is accepted.
TEST(CvDecompress, NeedsRoomForAWholeGroup) {
    Bytes in = text_block(5000, 9), c = compress_block(in);
    ASSERT_FALSE(c.empty());
    Bytes out(5000 + 288);
    EXPECT_EQ(cv_decompress(c.data(), int(c.size()), out.data(), 5000 + 287), -1);
    EXPECT_EQ(cv_decompress(c.data(), int(c.size()), out.data(), 5000), -1);
    EXPECT_EQ(cv_decompress(c.data(), int(c.size()), out.data(), 5000 + 288), 5000);
    EXPECT_EQ(cv_decompress(c.data(), int(c.size()), out.data(), 100), -1);
}

TEST(CvDecompress, ItemsMustEndAtTheEnd) {
    Bytes a(1000, 'a'), c = compress_block(a), out(2000);
    // Control word, three literals and the first byte of a copy item.
    ASSERT_EQ(cv_decompress(c.data(), 6, out.data(), 2000), -1);
    // Seven bytes end exactly after the first copy, giving 3 + 18 = 21. The control word still has
    // 12 unused bits, which is a valid end because the input stops between items.
    ASSERT_EQ(cv_decompress(c.data(), 7, out.data(), 2000), 21);
    // A lone byte cannot be a control word.
    unsigned char one = 0;
    EXPECT_EQ(cv_decompress(&one, 1, out.data(), 2000), -1);
    // Empty input is a valid empty block and gives 0, not an error.
    EXPECT_EQ(cv_decompress(c.data(), 0, out.data(), 2000), 0);
}

// Every control word of copies from the longest entries, at the smallest
// capacity accepted: the output stays inside the capacity.
TEST(CvDecompress, WorstCaseStaysInsideCapacity) {
    Bytes in;
    for (int g = 0; g < 50; g++) {
        in.push_back(0xFF);
        in.push_back(0xFF);
        for (int i = 0; i < 16; i++) {
            // Each item has length nibble 15, so it yields 18 bytes, and the index varies: g = 1,
            // i = 2 gives 0x2F 0x12, index 0x212. Fifty groups produce 50 * 288 = 14400 bytes.
            in.push_back(0x0F | (unsigned char)(i << 4));
            in.push_back((unsigned char)(g * 16 + i));
        }
    }
    // Only the last capacity leaves 288 bytes after the final group; one byte less is refused. The
    // others run out at the start, midway or at the end.
    for (int cap : {288, 289, 600, 50 * 288, 50 * 288 + 287, 50 * 288 + 288}) {
        Bytes out(size_t(cap) + 64, 0xAB);
        int n = cv_decompress(in.data(), int(in.size()), out.data(), cap);
        if (cap >= 50 * 288 + 288)
            EXPECT_EQ(n, 50 * 288);
        else
            EXPECT_EQ(n, -1) << cap;
        // The 64 bytes of 0xAB behind the announced capacity show a write past it, also when the
        // call ends in -1.
        for (size_t i = size_t(cap); i < out.size(); i++)
            ASSERT_EQ(out[i], 0xAB) << "written past capacity " << cap;
    }
}

// compress -b16 output without its 3-byte header.
Bytes lzw_of(const vdxtest::TempDir &dir, const Bytes &data) {
    std::string f = dir.file("in");
    vdxtest::write_file(f, data.data(), data.size());
    std::string z = vdxtest::tool_output("compress -b16 -c < '" + f + "'");
    EXPECT_GE(z.size(), 3u);
    EXPECT_EQ((unsigned char)z[0], 0x1F);
    EXPECT_EQ((unsigned char)z[1], 0x9D);
    EXPECT_EQ((unsigned char)z[2], 0x90); // block mode, 16 bits
    // The file keeps the header because gzip needs it, while the returned bytes start after it, as
    // dcmprss takes the bare codes. Each call overwrites the file of the call before.
    vdxtest::write_file(dir.file("in.Z"), z.data(), z.size());
    return Bytes(z.begin() + 3, z.end());
}

Bytes gunzip(const vdxtest::TempDir &dir) {
    std::string s = vdxtest::tool_output("gzip -dc < '" + dir.file("in.Z") + "'");
    return Bytes(s.begin(), s.end());
}

TEST(Dcmprss, DecodesLikeGzipOfCompressOutput) {
    if (!vdxtest::have_tool("compress") || !vdxtest::have_tool("gzip"))
        GTEST_SKIP() << "compress (ncompress) or gzip not installed";
    vdxtest::TempDir dir;
    struct {
        const char *name;
        Bytes data;
    } cases[] = {
        {"one byte", Bytes(1, 'x')},
        {"short text", text_block(100, 1)},
        {"run", Bytes(100000, 'a')}, // KwKwK codes
        {"text to 16 bits", text_block(3 << 20, 2)},
        {"db blocks", db_block(1 << 20, 3)},
        // Random bytes fill the table and make compress clear it.
        {"random with clears", random_block(2 << 20, 4)},
    };
    for (auto &c : cases) {
        Bytes z = lzw_of(dir, c.data);
        Bytes want = gunzip(dir);
        // The two tools have to agree with the input first, so a later mismatch points to dcmprss.
        ASSERT_EQ(want, c.data) << c.name;
        // With 100 bytes to spare, the decoder has to stop because its input ends, not because the
        // buffer is full.
        Bytes out(c.data.size() + 100);
        int n = dcmprss(z.data(), int(z.size()), out.data(), int(out.size()));
        ASSERT_EQ(n, int(want.size())) << c.name;
        out.resize(size_t(n));
        EXPECT_EQ(out, want) << c.name;
    }
}

// A full buffer is not an error: the decoder returns the 9000 bytes that fit, and the byte after
// them keeps its 0xAB.
TEST(Dcmprss, StopsAtTheCapacity) {
    if (!vdxtest::have_tool("compress"))
        GTEST_SKIP() << "compress (ncompress) not installed";
    vdxtest::TempDir dir;
    Bytes data = text_block(20000, 5), z = lzw_of(dir, data);
    Bytes out(9000 + 16, 0xAB);
    EXPECT_EQ(dcmprss(z.data(), int(z.size()), out.data(), 9000), 9000);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 9000), Bytes(data.begin(), data.begin() + 9000));
    EXPECT_EQ(out[9000], 0xAB);
}

TEST(Dcmprss, LeadingClearStartsTheTableOver) {
    if (!vdxtest::have_tool("compress"))
        GTEST_SKIP() << "compress (ncompress) not installed";
    vdxtest::TempDir dir;
    Bytes data = text_block(50000, 6), z = lzw_of(dir, data);
    // Code 256 in the first 9 bits, then the rest of that 9-byte group.
    Bytes s = {0x00, 0x01, 0, 0, 0, 0, 0, 0, 0};
    s.insert(s.end(), z.begin(), z.end());
    Bytes out(data.size());
    ASSERT_EQ(dcmprss(s.data(), int(s.size()), out.data(), int(out.size())), int(data.size()));
    EXPECT_EQ(out, data);
}

// Packs 9-bit codes least significant bit first.
Bytes pack9(std::initializer_list<unsigned> codes) {
    Bytes b;
    uint32_t acc = 0;
    int bits = 0;
    for (unsigned c : codes) {
        acc |= c << bits;
        bits += 9;
        // At most 7 bits are left over from the code before, so acc holds no more than 16 bits.
        // 'A', 'B', 257 become the bytes 41 84 04 04 (hexadecimal), the last holding the 3
        // remaining bits.
        while (bits >= 8) {
            b.push_back((unsigned char)acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0)
        b.push_back((unsigned char)acc);
    return b;
}

// 256 is the clear code, so 257 is the first free entry. 'A' adds none and 'B' makes 257 stand for
// "AB", which leaves 258 as the next free code and 259 out of reach. A single byte is shorter than
// one code and decodes to nothing.
TEST(Dcmprss, DamagedCodesAreRefused) {
    unsigned char out[100];
    struct {
        const char *name;
        Bytes s;
        int want;
    } cases[] = {
        {"A B AB", pack9({'A', 'B', 257}), 4},
        {"KwKwK", pack9({'A', 258 - 1}), 3}, // 257 = next free: "AA"
        {"beyond the next free code", pack9({'A', 'B', 259}), -1},
        {"first code not a byte", pack9({300}), -1},
        {"no first code", Bytes{0x41}, 0},
        {"empty", Bytes{}, 0},
    };
    for (auto &c : cases)
        EXPECT_EQ(dcmprss(c.s.data(), int(c.s.size()), out, sizeof out), c.want) << c.name;
    // Decoded once more because the loop's cases share one buffer, and the later ones may have
    // overwritten it.
    Bytes ab = pack9({'A', 'B', 257});
    dcmprss(ab.data(), int(ab.size()), out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 4), "ABAB");
}

} // namespace
