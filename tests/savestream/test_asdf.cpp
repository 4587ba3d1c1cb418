// Section engine and wrappers: the bytes of database-block sections with and
// without a checksum against the vectors of a known piece, round trips of
// every wrapper chain in every order, the corruption table, the faults that
// must fail a read, the compression switch-off, the size estimate, the
// per-file recover loop and the lazy reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/asdf_frame.h"
#include "client/asdf_test_util.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "savestream/directive.h"
#include "savestream/hsm.h"
#include "util/compress.h"
#include "util/crc.h"

using namespace vdx::savestream;

namespace {

using namespace asdftest;

// A payload area with the 56 bytes of headroom the engine needs.
struct Payload {
    // The bytes start 64 in, which covers the needed headroom, and 16 zero bytes follow the last
    // one.
    std::vector<char> mem;
    explicit Payload(const Bytes &b) : mem(64 + b.size() + 16, 0) {
        // An empty vector may hand out a null pointer, which memcpy must not get even for zero
        // bytes.
        if (!b.empty())
            std::memcpy(area(), b.data(), b.size());
    }
    explicit Payload(size_t n) : mem(64 + n + 16, 0) {}
    char *area() { return mem.data() + 64; }
};

// A handle in its reset state, with the framing chosen after the reset. It carries state from one
// section to the next, such as the compression counters and the stub state, so tests that depend
// on that state pass one Handle through several calls.
struct Handle {
    asm_handle h;
    explicit Handle(int bucketless = 1) {
        asm_handle_reset(&h);
        h.bucketless = bucketless;
    }
};

// Compressible: runs of words with some variation.
Bytes compressible(size_t n, unsigned seed = 3) {
    // The text is the same on every run for a given n and seed, and the last word is cut off at n.
    // Unsigned arithmetic wraps, so k may overflow freely. With the default seed 3 the first k is
    // 3310558080; shifted right by 16 that is 50515, and modulo 5 it is 0, which picks "block ".
    Bytes b(n);
    const char *words[] = {"block ", "table ", "redo ", "undo ", "index "};
    size_t i = 0;
    unsigned k = seed;
    while (i < n) {
        k = k * 1103515245u + 12345;
        const char *w = words[(k >> 16) % 5];
        for (const char *p = w; *p && i < n; ++p)
            b[i++] = (unsigned char)*p;
    }
    return b;
}

// Chains the wrappers from innermost to outermost: the first one given is applied first and the
// last one ends up at the front of the stream. The links are written into the shared wrapper
// objects themselves, so a later call that names the same wrapper changes the earlier chain.
// Setting the last link to null drops whatever a previous chain left there.
asdf_wrapper *link(std::vector<asdf_wrapper *> ws) {
    for (size_t i = 0; i < ws.size(); ++i)
        ws[i]->next = i + 1 < ws.size() ? ws[i + 1] : nullptr;
    return ws.empty() ? nullptr : ws[0];
}

// Writes one section and returns its bytes on the stream. Without hd each call gets a fresh
// handle; with hd the caller's handle is used and bucketless is ignored. A failed write is
// reported but does not stop the test, so the bytes written so far still come back.
Bytes write_block(const Bytes &data, asdf_wrapper *chain, int bucketless, bool deferred,
                  typevers type = ASDF_DBDATA, Handle *hd = nullptr) {
    Handle local(bucketless);
    Handle &h = hd ? *hd : local;
    // In the deferred form the area holds only 0xCD filler and the real bytes are passed by
    // pointer below. An engine that took the bytes from the area would put the filler on the
    // stream and fail the comparison.
    Payload p(deferred ? Bytes(data.size(), 0xCD) : data);
    VecStream out(XDR_ENCODE);
    int ok = asdf_output_section1(&out.x, p.area(), (uint32_t)data.size(), type, &h.h, chain,
                                  deferred ? (void *)data.data() : nullptr);
    EXPECT_EQ(ok, 1);
    return out.data;
}

// Reads one section and strips its wrappers; the innermost section copied.
struct Got {
    // A section that cannot be read at all leaves status at 0, while a failed unwrap leaves the
    // handle's status with ok still false. This lets a test tell the two failures apart.
    bool ok = false;
    typevers type = 0;
    Bytes data;
    int status = 0;
};

// Reads into the first buffer of the shared module state, so each call overwrites the section read
// before it. The caller's handle keeps its state between calls.
Got read_block(XDR *x, int bucketless, asm_handle *h) {
    Got g;
    asm_t *a = asm_state();
    asdf_hdr *hp = nullptr;
    char *payload = a->Buf1p;
    if (!asdf_read_section(x, bucketless, 1, &hp, &a->Buf1allocp, &payload, &a->Buf1len))
        return g;
    asdf_hdr *in = asdf_unwrap_section(hp, h, &payload, a);
    // Taken before the null check, so that a failed unwrap also reports its status.
    g.status = h->status;
    if (in == nullptr)
        return g;
    g.ok = true;
    g.type = in->type;
    // By now payload points at the innermost bytes. They are copied because the buffer belongs to
    // the shared state and the next read reuses it.
    g.data.assign(payload, payload + in->length);
    return g;
}

// Reads the first section with a fresh handle. The count in left is what the reader did not
// consume, so 0 shows that padding and any closing piece were read as well.
Got read_back(const Bytes &wire, int bucketless, size_t *left = nullptr) {
    VecStream in(wire);
    Handle h(bucketless);
    Got g = read_block(&in.x, bucketless, &h.h);
    if (left)
        *left = in.data.size() - in.rpos;
    return g;
}

Bytes block_of(unsigned k) {
    return Bytes(8192, (unsigned char)k);
}

TEST(AsdfEngine, DatabaseBlocksWordForWordWithAndWithoutChecksum) {
    // The checksum words of blocks 1, 2, 3 (all bytes k) of the known piece.
    const uint32_t sums[] = {0x2591D26E, 0x2E439759, 0xD4B2A0D9};
    for (unsigned k = 1; k <= 3; ++k) {
        Bytes block = block_of(k);
        // Both ways of handing over the payload must give the same bytes on the stream.
        for (bool deferred : {false, true}) {
            Bytes plain = write_block(block, nullptr, 1, deferred);
            Bytes want;
            put_be32(want, 0x3200);
            put_be32(want, 0x2000);
            want.insert(want.end(), block.begin(), block.end());
            EXPECT_EQ(plain, want) << k;
            Bytes summed = write_block(block, link({&PosixCRC_wrapper}), 1, deferred);
            Bytes want2;
            put_be32(want2, 0x1700);
            // 0x200C is 8204: 4 bytes of checksum, 8 of inner header and 8192 of block.
            put_be32(want2, 0x200C);
            put_be32(want2, sums[k - 1]);
            want2.insert(want2.end(), want.begin(), want.end());
            EXPECT_EQ(summed, want2) << k;
            Got g = read_back(summed, 1);
            ASSERT_TRUE(g.ok);
            EXPECT_EQ(g.type, 0x3200u);
            EXPECT_EQ(g.data, block);
            EXPECT_EQ(g.status, ASM_STATUS_WELL);
        }
    }
}

TEST(AsdfEngine, ChecksumIsPosixCksumOfTheCoveredBytes) {
    // The library's CRC against the cksum of the same bytes: the inner header
    // and the payload without its last 8 bytes, finished with the length.
    Bytes data = pattern(1000, 9);
    Bytes covered;
    put_be32(covered, 0x3200);
    put_be32(covered, 1000);
    // 8 header bytes and 992 payload bytes are covered, 1000 in all, though the length word in the
    // header still says 1000 for the payload alone. The cksum command adds the byte count to its
    // sum by itself, so it is not written here.
    covered.insert(covered.end(), data.begin(), data.end() - 8);
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's file.
    std::string path =
        std::string(std::getenv("VDX_TEST_TMP") ? std::getenv("VDX_TEST_TMP") : "/tmp") +
        "/asdf_cksum_" + std::to_string(getpid());
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        GTEST_SKIP() << "no temporary directory";
    std::fwrite(covered.data(), 1, covered.size(), f);
    std::fclose(f);
    FILE *p = popen(("cksum < " + path).c_str(), "r");
    unsigned long want = 0;
    ASSERT_EQ(std::fscanf(p, "%lu", &want), 1);
    pclose(p);
    std::remove(path.c_str());
    Bytes wire = write_block(data, link({&PosixCRC_wrapper}), 1, false);
    // The checksum word follows the 8-byte outer header.
    EXPECT_EQ(get_be32(&wire[8]), (uint32_t)want);
}

// The sizes sit on and around the 8192-byte block, with the empty payload and one just above a
// mebibyte. 1, 8191, 8193 and 1048579 are not multiples of four, so they also exercise the
// padding.
const uint32_t kSizes[] = {0, 1, 8191, 8192, 8193, (1u << 20) + 3};

TEST(AsdfEngine, EveryChainInEveryOrderRoundTrips) {
    asdf_wrapper *all[] = {&Xlate_wrapper, &Compress_wrapper, &PosixCRC_wrapper};
    std::vector<std::vector<asdf_wrapper *>> chains;
    // Each bit of mask selects one wrapper, so the eight values give every subset, the empty one
    // included.
    for (int mask = 0; mask < 8; ++mask) {
        std::vector<asdf_wrapper *> set;
        for (int i = 0; i < 3; ++i)
            if (mask & (1 << i))
                set.push_back(all[i]);
        // next_permutation stops after the highest order, so it visits all orders only when it
        // starts from the sorted one.
        std::sort(set.begin(), set.end());
        do
            chains.push_back(set);
        while (std::next_permutation(set.begin(), set.end()));
    }
    // One empty chain, three single wrappers, three pairs in two orders each and six orders of all
    // three: 1 + 3 + 6 + 6 = 16.
    ASSERT_EQ(chains.size(), 16u);
    for (uint32_t n : kSizes) {
        Bytes data = compressible(n, n);
        for (const auto &c : chains) {
            std::string names;
            for (auto *w : c)
                names += std::string(w->name) + " ";
            for (int bucketless : {1, 0}) {
                for (bool deferred : {false, true}) {
                    SCOPED_TRACE(names + "size " + std::to_string(n) + " bucketless " +
                                 std::to_string(bucketless) + " deferred " +
                                 std::to_string(deferred));
                    Bytes wire = write_block(data, link(c), bucketless, deferred);
                    // Starts at 1 so that a count that was never filled in cannot pass for a fully
                    // read stream.
                    size_t left = 1;
                    Got g = read_back(wire, bucketless, &left);
                    ASSERT_TRUE(g.ok);
                    EXPECT_EQ(g.type, ASDF_DBDATA);
                    EXPECT_EQ(g.data, data);
                    EXPECT_EQ(g.status, ASM_STATUS_WELL);
                    EXPECT_EQ(left, 0u);
                }
            }
        }
    }
}

TEST(AsdfEngine, WrappedLayoutAndFirstPieceAllowance) {
    // Translation, compression, checksum on a compressible 100000-byte block:
    // {0x1700, C+20}, checksum, {0x1600, C+8}, 0x1400, 100008, C bytes.
    Bytes data = compressible(100000);
    Bytes wire =
        write_block(data, link({&Xlate_wrapper, &Compress_wrapper, &PosixCRC_wrapper}), 1, false);
    uint32_t outer = get_be32(&wire[4]);
    // The outer length counts 4 bytes of checksum, the 8-byte compression header, the 8 bytes of
    // the translation header that stay readable, and the C compressed bytes: 4 + 8 + 8 + C.
    uint32_t c = outer - 20;
    EXPECT_EQ(get_be32(&wire[0]), ASDF_POSIXCRC);
    EXPECT_EQ(get_be32(&wire[12]), ASDF_COMPRESS);
    EXPECT_EQ(get_be32(&wire[16]), c + 8);
    EXPECT_EQ(get_be32(&wire[20]), ASDF_XLATE);
    // 100008 is the block's own 8-byte header plus its 100000 bytes, which translation treats as
    // one payload.
    EXPECT_EQ(get_be32(&wire[24]), 100008u);
    EXPECT_LT(c, 100000u);
    // The outer length leaves out its own 8-byte header and the padding to a multiple of four.
    EXPECT_EQ(wire.size(), 8 + ((outer + 3) & ~3u));
    // Bucketized: the first piece carries the 36 header bytes and 8192 more.
    Bytes pieces =
        write_block(data, link({&Xlate_wrapper, &Compress_wrapper, &PosixCRC_wrapper}), 0, false);
    // A piece's length also counts the outer section's 8-byte header. A section that fits in one
    // piece therefore gives outer + 8, and a longer one is cut at 36 + 8192 = 8228.
    EXPECT_EQ(get_be32(&pieces[4]), std::min<uint32_t>(outer + 8, 36 + 8192));
    // An empty payload: translation and compression pass it by, the checksum
    // still wraps it.
    Bytes empty =
        write_block({}, link({&Xlate_wrapper, &Compress_wrapper, &PosixCRC_wrapper}), 1, false);
    // 8 bytes of outer header, 4 of checksum and 8 of an inner header whose length is 0.
    EXPECT_EQ(empty.size(), 20u);
    // One byte translated as a whole word: the byte XORed, three zeros.
    Bytes one = write_block({0x41}, link({&Xlate_wrapper}), 1, false);
    ASSERT_EQ(one.size(), 20u);
    // The data begins at byte 16, behind the translation header and the inner header. The key's
    // highest byte falls on the first data byte.
    unsigned char k0 = (unsigned char)(xlate_key.word >> 24);
    EXPECT_EQ(one[16], (unsigned char)(0x41 ^ k0));
    EXPECT_EQ(one[17], 0);
    // The inner length word still says 1, so the padding is dropped on reading.
    EXPECT_EQ(read_back(one, 1).data, Bytes{0x41});
}

TEST(AsdfEngine, CompressionMinimumAndSwitchOff) {
    // 127 bytes pass the compressor by, 128 are compressed when that shrinks.
    Bytes c127 = write_block(compressible(127), link({&Compress_wrapper}), 1, false);
    EXPECT_EQ(get_be32(&c127[0]), ASDF_DBDATA);
    Bytes c128 = write_block(Bytes(128, 'a'), link({&Compress_wrapper}), 1, false);
    EXPECT_EQ(get_be32(&c128[0]), ASDF_COMPRESS);

    Bytes noise = pattern(4096, 11), text = compressible(4096);
    auto first_type = [](const Bytes &w) { return get_be32(&w[0]); };
    {
        // Three incompressible sections switch compression off for the handle.
        Handle h;
        for (int i = 0; i < 3; ++i)
            write_block(pattern(4096, 20 + i), link({&Compress_wrapper}), 1, false, ASDF_DBDATA,
                        &h);
        // The switch-off stays with the handle: the next write is stored plain although its text
        // would shrink.
        EXPECT_EQ(h.h.nocompress, 1);
        EXPECT_EQ(
            first_type(write_block(text, link({&Compress_wrapper}), 1, false, ASDF_DBDATA, &h)),
            ASDF_DBDATA);
    }
    {
        // Two, then a compressible one: compression stays on, the count resets.
        Handle h;
        write_block(noise, link({&Compress_wrapper}), 1, false, ASDF_DBDATA, &h);
        write_block(pattern(4096, 12), link({&Compress_wrapper}), 1, false, ASDF_DBDATA, &h);
        EXPECT_EQ(
            first_type(write_block(text, link({&Compress_wrapper}), 1, false, ASDF_DBDATA, &h)),
            ASDF_COMPRESS);
        EXPECT_EQ(h.h.noshrink, 0);
        EXPECT_EQ(h.h.nocompress, 0);
    }
}

// Builds an outer section around raw payload bytes, as a peer could send it.
Bytes raw_section(uint32_t type, const Bytes &payload) {
    // The outer frame is always well formed. Only the payload can be wrong, so a failure has to
    // come from unwrapping.
    return frame_bucketless(type, payload);
}

TEST(AsdfEngine, FailedUnwrapsFailTheReadWithStatus5) {
    Bytes inner = frame_bucketless(ASDF_DBDATA, pattern(40));
    auto with = [](std::initializer_list<uint32_t> words, const Bytes &rest) {
        Bytes b;
        for (uint32_t w : words)
            put_be32(b, w);
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    Bytes crcd = write_block(pattern(40), link({&PosixCRC_wrapper}), 1, false);
    Bytes bad_sum = crcd;
    // The byte sits behind 8 bytes of outer header and 4 of checksum.
    bad_sum[12] ^= 0x01; // the inner type word: covered
    // Each row has an outer frame that can be read in full and a payload that contradicts itself.
    // In the third row, for example, the inner header claims 100 bytes where 40 follow, and in the
    // fifth it claims 41 where 40 follow.
    const struct {
        const char *what;
        Bytes wire;
    } rows[] = {
        {"checksum mismatch", bad_sum},
        {"checksum outer below 12", raw_section(ASDF_POSIXCRC, Bytes(8, 0))},
        {"checksum inner longer than the outer",
         raw_section(ASDF_POSIXCRC, with({0, 0x3200, 100}, pattern(40)))},
        {"translation outer below 8", raw_section(ASDF_XLATE, Bytes(4, 0))},
        {"translation inner longer", raw_section(ASDF_XLATE, with({0x3200, 41}, pattern(40)))},
        {"compression outer below 8", raw_section(ASDF_COMPRESS, Bytes(4, 0))},
        {"compression length it cannot reach",
         raw_section(ASDF_COMPRESS, with({0x3200, 0x7FFFFFF0}, pattern(40)))},
        {"compression garbage", raw_section(ASDF_COMPRESS, with({0x3200, 100}, pattern(40)))},
        {"old compression garbage", raw_section(ASDF_LZCOMPRESS, with({0x3200, 100}, pattern(40)))},
        {"stub record too short", raw_section(ASDF_HSMSTUB, pattern(100))},
    };
    for (const auto &r : rows) {
        Got g = read_back(r.wire, 1);
        EXPECT_FALSE(g.ok) << r.what;
        // A section the reader itself refused would show status 0 here, so the error status proves
        // that the unwrapper turned it down.
        EXPECT_EQ(g.status, ASM_STATUS_ERROR) << r.what;
    }
}

TEST(AsdfEngine, DecompressedLengthMustMatch) {
    // A 0x1600 section whose stored length is 1000 but which decompresses to
    // 999 bytes gives no section.
    Bytes data = compressible(999);
    std::vector<char> out(999 + 600);
    int c = cv_compress(data.data(), out.data(), 999, (int)out.size());
    ASSERT_GT(c, 0);
    Bytes payload;
    put_be32(payload, ASDF_DBDATA);
    // One more than the compressed bytes yield. The compressed data itself is intact, so only the
    // comparison of lengths can fail.
    put_be32(payload, 1000);
    payload.insert(payload.end(), out.begin(), out.begin() + c);
    testing::internal::CaptureStderr();
    Got g = read_back(raw_section(ASDF_COMPRESS, payload), 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(g.ok);
    EXPECT_NE(err.find("decompress expected 1000 bytes, got"), std::string::npos) << err;
    // With the right length the same bytes come back.
    payload[7] = (unsigned char)(999 & 0xFF);
    // Bytes 4 to 7 hold the length word. 999 is 0x03E7, so byte 6 becomes 0x03 and byte 7 becomes
    // 0xE7.
    payload[6] = (unsigned char)(999 >> 8);
    Got ok = read_back(raw_section(ASDF_COMPRESS, payload), 1);
    ASSERT_TRUE(ok.ok);
    EXPECT_EQ(ok.data, data);
}

TEST(AsdfEngine, ChecksumLeavesTheLast8BytesUncovered) {
    // The stored format: a change in the last 8 payload bytes goes unnoticed,
    // any change before fails the read.
    Bytes data = pattern(64, 5);
    Bytes wire = write_block(data, link({&PosixCRC_wrapper}), 1, false);
    for (size_t i = 0; i < 64; ++i) {
        Bytes w = wire;
        // The payload starts at byte 20: outer header 8, checksum 4, inner header 8.
        w[20 + i] ^= 0x10;
        Got g = read_back(w, 1);
        // Of the 64 payload bytes the first 56 are covered, so the read succeeds from index 56 on.
        EXPECT_EQ(g.ok, i >= 56) << i;
    }
}

// Reads a stream meant to hold one 0x3200 block and its end section; true
// only when exactly that comes back.
bool reads_clean(const Bytes &wire, const Bytes &want) {
    // The memory stream ends exactly at the last byte of the copy, so a truncated input runs out
    // instead of reading on.
    XDR x;
    Bytes copy = wire;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(copy.data()), (u_int)copy.size(), XDR_DECODE);
    Handle h;
    Got g = read_block(&x, 1, &h.h);
    if (!g.ok || g.type != ASDF_DBDATA || g.data != want || h.h.status != ASM_STATUS_WELL)
        return false;
    Got end = read_block(&x, 1, &h.h);
    // The end section must be empty and of a type below 0x100, and nothing may be left behind it.
    return end.ok && end.type < 0x100 && end.data.empty() && XDR_GETPOS(&x) == copy.size();
}

TEST(AsdfEngine, CorruptionTableEveryCaseIsAnError) {
    Bytes data = pattern(8192, 17);
    Bytes wire = write_block(data, link({&PosixCRC_wrapper}), 1, false);
    Bytes end = frame_bucketless(0, {});
    wire.insert(wire.end(), end.begin(), end.end());
    // The intact stream has to pass first. Otherwise a reader that refuses everything would
    // satisfy all the checks below.
    ASSERT_TRUE(reads_clean(wire, data));
    // 64 positions: every byte of the outer header, the checksum and the
    // inner header, then covered payload bytes spread to the last one.
    std::vector<size_t> positions;
    for (size_t i = 0; i < 20; ++i)
        positions.push_back(i);
    // The last step, i = 43, gives 20 + 8183 = 8203, the final byte under the checksum. Bytes 8204
    // to 8211 are left out because a change there goes unnoticed.
    for (size_t i = 0; i < 44; ++i)
        positions.push_back(20 + i * (8192 - 8 - 1) / 43);
    ASSERT_EQ(positions.size(), 64u);
    for (size_t i = 0; i < positions.size(); ++i) {
        Bytes w = wire;
        // The flipped bit moves through all eight bit positions as i grows.
        w[positions[i]] ^= (unsigned char)(1u << (i % 8));
        EXPECT_FALSE(reads_clean(w, data)) << "bit " << i % 8 << " of byte " << positions[i];
    }
    // The data section ends at 8212 and the end section at 8220. A cut at 8212 leaves a perfect
    // block, and only the absent end section makes it fail; the others fall on field borders,
    // beside them or inside the payload.
    const size_t cuts[] = {0,  1,  4,   7,    8,    11,   12,   19,
                           20, 21, 100, 4096, 8211, 8212, 8213, wire.size() - 1};
    for (size_t cut : cuts) {
        Bytes w(wire.begin(), wire.begin() + (long)cut);
        EXPECT_FALSE(reads_clean(w, data)) << "cut at " << cut;
    }
}

TEST(AsdfEngine, QuitStopsOneSaveNotTheNext) {
    // A stream that refuses every put.
    XDR dead;
    char none[4];
    __zent_xdrmem_create(&dead, none, 0, XDR_ENCODE);
    Handle h;
    Payload p(pattern(100));
    // Quit is shared by all writes, not kept in the handle. It must be 0 on entry, and the reset
    // further down also leaves it clear for later tests.
    ASSERT_EQ(Quit, 0);
    EXPECT_EQ(asdf_output_section1(&dead, p.area(), 100, ASDF_DBDATA, &h.h, nullptr, nullptr), 0);
    EXPECT_EQ(Quit, 1);
    VecStream out(XDR_ENCODE);
    Payload p2(pattern(100));
    // This stream would accept the bytes; the set flag alone makes the write return 0.
    EXPECT_EQ(asdf_output_section(&out.x, p2.area(), 100, ASDF_DBDATA, &h.h, nullptr), 0);
    EXPECT_TRUE(out.data.empty()) << "the failed save writes nothing more";
    // The next save starts by clearing it and writes again.
    Quit = 0;
    Payload p3(pattern(100));
    EXPECT_EQ(asdf_output_section(&out.x, p3.area(), 100, ASDF_DBDATA, &h.h, nullptr), 1);
    EXPECT_EQ(out.data, frame_bucketless(ASDF_DBDATA, pattern(100)));
}

TEST(AsdfEngine, HsmStubWrapAndUnwrap) {
    Handle h;
    h.h.hsmstub_state = 3; // not locked: not wrapped
    Bytes data = pattern(600);
    Bytes plain = write_block(data, link({&Hsmstub}), 1, false, ASDF_FILEDATA, &h);
    EXPECT_EQ(get_be32(&plain[0]), ASDF_FILEDATA);
    h.h.hsmstub_state = 6;
    Bytes wrapped =
        write_block(data, link({&Hsmstub, &PosixCRC_wrapper}), 1, false, ASDF_FILEDATA, &h);
    // Wrapping the first section moves the state from 6 to 5.
    EXPECT_EQ(h.h.hsmstub_state, 5);
    EXPECT_EQ(get_be32(&wrapped[0]), ASDF_POSIXCRC);
    EXPECT_EQ(get_be32(&wrapped[12]), ASDF_HSMSTUB);
    // Recover: the record section first, then the wrapped sections.
    Bytes rec(HSM_STUB_RECORD_SIZE, 0);
    std::memcpy(rec.data(), "stubpath", 8);
    std::memcpy(rec.data() + 256, "attr", 4);
    // The record's numbers are big-endian words from byte 512 on, so byte 515 is the low byte of
    // the first one and its value is 7.
    rec[515] = 7;
    Bytes stream = raw_section(ASDF_HSMSTUB, rec);
    stream.insert(stream.end(), wrapped.begin(), wrapped.end());
    VecStream in(stream);
    Handle r;
    Got first = read_block(&in.x, 1, &r.h);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.type, ASDF_HSMSTUB); // used up: its handler does nothing
    EXPECT_EQ(r.h.hsmstub_state, 2);
    EXPECT_STREQ(Hbfid.hb_text1, "stubpath");
    EXPECT_STREQ(Hbfid.hb_text2, "attr");
    EXPECT_EQ(Hbfid.hb_words[0], 7u);
    EXPECT_EQ(r.h.hsmdata, &Hsmhandle);
    // The same handle is needed here. State 2, left by the record, makes the next stub section
    // count as a wrapper; with a fresh handle it would be taken for a record.
    Got second = read_block(&in.x, 1, &r.h);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.type, ASDF_FILEDATA);
    EXPECT_EQ(second.data, data);
}

TEST(AsdfEngine, SizeEstimate) {
    Handle bl(1), bz(0);
    // 8192 bytes of data plus 12 of header. The bucketized form of the same section comes to 16
    // bytes more, and an empty one to 8 more.
    EXPECT_EQ(asdf_count(nullptr, 8192, 8192, 12, &bl.h), 8204u);
    EXPECT_EQ(asdf_count(nullptr, 8192, 8192, 12, &bz.h), 8220u);
    EXPECT_EQ(asdf_count(nullptr, 0, 8192, 8, &bl.h), 8u);
    EXPECT_EQ(asdf_count(nullptr, 0, 8192, 8, &bz.h), 16u);
    EXPECT_EQ(asdf_count(nullptr, 0, 0, 8, &bl.h), 8u); // an empty ACL
    // Through the checksum: one 12-byte header per chunk of wrapped data.
    savestate s{};
    s.wrappers = link({&PosixCRC_wrapper});
    asm_savectx ctx{};
    ctx.settings = &s;
    // The 8204 bytes to be wrapped do not fit in one 8192-byte chunk, so two checksum headers are
    // counted: 8204 + 24 = 8228.
    EXPECT_EQ(asdf_count(&ctx, 8192, 8192, 12, &bl.h), 8204u + 2 * 12);
    // Compression estimates 55 percent.
    s.wrappers = link({&Compress_wrapper});
    // The section is 65544 bytes: a full chunk estimated at 36044 after integer division, its
    // 8-byte compression header, and 8 bytes too few to compress, 36060 in total.
    EXPECT_EQ(asdf_count(&ctx, 65536, 65536, 8, &bl.h),
              65536u * 55 / 100 + 8 + 8); // the 8 left over pass by
}

// Written by record_handler, which keeps only the last payload. The count must be set to 0 before
// each run.
int handled = 0;
Bytes handled_data;
void record_handler(asm_recover_ctx *, sfhead *, void *, asm_handle *, asdf_hdr *s, char *p) {
    ++handled;
    // The pointer leads into a buffer the loop reuses, so the bytes are copied.
    handled_data.assign(p, p + s->length);
}

TEST(AsdfEngine, RecoverLoopDispatchesAndEnds) {
    asm_t *a = asm_state();
    // Placed in front of the current list, so it is found before a default handler of the same
    // type. It lives on this function's stack, so the default list has to be put back before the
    // test returns.
    asdf_handler mine = {ASDF_DBDATA, record_handler, record_handler, a->Handlers};
    a->Handlers = &mine;
    a->Mode = 'r';
    Bytes data = compressible(3000);
    Bytes stream = write_block(data, link({&Compress_wrapper, &PosixCRC_wrapper}), 1, false);
    // The high byte of a type word is the type and the low byte its version, which is why 0x0101
    // is reported as type 0x1 version 1.
    Bytes unknown = frame_bucketless(0x0101, pattern(4));
    // A type byte of 0 marks the end whatever the version, here 5.
    Bytes end = frame_bucketless(0x0005, {});
    Bytes tail = write_block(data, nullptr, 1, false);
    for (int strict : {0, 1}) {
        handled = 0;
        Bytes s = stream;
        s.insert(s.end(), unknown.begin(), unknown.end());
        s.insert(s.end(), tail.begin(), tail.end());
        s.insert(s.end(), end.begin(), end.end());
        VecStream in(s);
        asm_recover_ctx ctx{&in.x, nullptr, nullptr, strict};
        Handle h;
        testing::internal::CaptureStderr();
        int st = asdf_recover(&ctx, nullptr, nullptr, &h.h);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Warning: ASDF type 0x1 version 1 not recognized"), std::string::npos);
        EXPECT_EQ(handled, 2); // a strict warning is an error, and the file is read on
        EXPECT_EQ(handled_data, data);
        EXPECT_EQ(st, strict ? ASM_STATUS_ERROR : ASM_STATUS_WARNING);
        EXPECT_EQ(in.rpos, s.size()) << "read to the end marker";
    }
    // A file whose only section is the end marker ends well.
    VecStream in(end);
    asm_recover_ctx ctx{&in.x, nullptr, nullptr, 0};
    Handle h;
    EXPECT_EQ(asdf_recover(&ctx, nullptr, nullptr, &h.h), ASM_STATUS_WELL);
    // A corrupt section: the rest is discarded and the file ends in error.
    Bytes bad = write_block(data, link({&PosixCRC_wrapper}), 1, false);
    // Byte 30 is the eleventh payload byte, which the checksum covers.
    bad[30] ^= 1;
    bad.insert(bad.end(), tail.begin(), tail.end());
    bad.insert(bad.end(), end.begin(), end.end());
    handled = 0;
    VecStream in2(bad);
    asm_recover_ctx ctx2{&in2.x, nullptr, nullptr, 0};
    Handle h2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_recover(&ctx2, nullptr, nullptr, &h2.h), ASM_STATUS_ERROR);
    testing::internal::GetCapturedStderr();
    // The valid block behind the corrupt one is not handled either; it is only read past, so that
    // the stream stands at the end of this file's data.
    EXPECT_EQ(handled, 0);
    EXPECT_EQ(in2.rpos, bad.size());
    a->Handlers = Default_handler_list;
}

TEST(AsdfEngine, DefaultHandlersAndFinders) {
    asm_t *a = asm_state();
    // This also holds only if the tests run before it put the default list back.
    EXPECT_EQ(a->Handlers, Default_handler_list);
    a->Mode = 'v';
    EXPECT_EQ(asdf_find_handler(ASDF_SOLARIS_ACL, a), asdf_null_handler);
    EXPECT_EQ(asdf_find_handler(0x9900, a), nullptr);
    a->Mode = 'r';
    EXPECT_EQ(asdf_find_handler(ASDF_HSMSTUB, a), asdf_null_handler);
    int n = 0;
    for (asdf_handler *h = Default_handler_list; h != nullptr; h = h->next)
        ++n;
    // The count has to follow every change of the default list.
    EXPECT_EQ(n, 15);
    ASSERT_NE(asdf_find_unwrapper(ASDF_POSIXCRC), nullptr);
    EXPECT_STREQ(asdf_find_unwrapper(ASDF_LZCOMPRESS)->name, "compressasm");
    EXPECT_EQ(asdf_find_unwrapper(ASDF_DBDATA), nullptr);
}

TEST(AsdfEngine, LazyReader) {
    // 10001 is not a multiple of four, so three padding bytes must be skipped before the next
    // section header can be found.
    Bytes data = pattern(10001, 4);
    Bytes plain = write_block(data, nullptr, 1, false);
    Bytes wrapped = write_block(data, link({&Xlate_wrapper, &PosixCRC_wrapper}), 1, false);
    Bytes end = frame_bucketless(0, {});
    Bytes s = plain;
    s.insert(s.end(), wrapped.begin(), wrapped.end());
    s.insert(s.end(), end.begin(), end.end());
    VecStream in(s);
    asdf_restore_cache c{};
    Handle h;
    for (int round = 0; round < 2; ++round) {
        asdf_hdr *sec = nullptr;
        char *payload = nullptr;
        ASSERT_EQ(asdf_read_and_unwrap_section(&in.x, &h.h, &c, &sec, &payload), 1);
        EXPECT_EQ(sec->type, ASDF_DBDATA);
        // A wrapped section has to be read whole before it can be checked, so its payload is in
        // memory; a plain one can be fetched piece by piece.
        EXPECT_EQ(payload == nullptr, round == 0) << "plain stays on the stream";
        Bytes got;
        char piece[3000];
        EXPECT_FALSE(asdf_restore_cache_is_empty(&c));
        // Reads 3000, 3000, 3000 and 1001 bytes, then 0, which ends the loop. The section must be
        // drained this way before the next header is read from the same stream.
        while (u_int n = asdf_get_more_data(&in.x, piece, sizeof piece, &c))
            got.insert(got.end(), piece, piece + n);
        EXPECT_EQ(got, data);
        EXPECT_TRUE(asdf_restore_cache_is_empty(&c));
    }
    asdf_hdr *sec = nullptr;
    char *payload = nullptr;
    ASSERT_EQ(asdf_read_and_unwrap_section(&in.x, &h.h, &c, &sec, &payload), 1);
    EXPECT_EQ(sec->type, 0u);
    EXPECT_EQ(in.rpos, s.size());
    // A corrupt wrapped section is a failure, not data.
    Bytes bad = wrapped;
    // Byte 25 lies in the innermost length word, behind the checksum and translation headers, and
    // is covered by the checksum.
    bad[25] ^= 4;
    VecStream in2(bad);
    Handle h2;
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_read_and_unwrap_section(&in2.x, &h2.h, &c, &sec, &payload), 0);
    testing::internal::GetCapturedStderr();
    // The cache's buffers are reused from section to section and belong to the caller, who frees
    // them once at the end.
    std::free(c.Buf1allocp);
    std::free(c.Buf2allocp);
}

} // namespace
