// Section framing: the bytes of both framings against an encoder built from
// the wire tables, round trips at the lengths around the piece size, the read
// buffer's sizing and alignment, chunked puts, the cut-off and the refusal of
// broken streams (lengths that do not fit, streams that end early).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/asdf_frame.h"
#include "client/asdf_test_util.h"
#include "rpc/xdr_rec.h"
#include "client/session.h"
#include "util/print.h"

namespace {

using namespace asdftest;

struct ReadBuf {
    char *raw = nullptr;
    char *aligned = nullptr;
    u_int size = 0;
    ~ReadBuf() { std::free(raw); }
};

Bytes write_one(const Bytes &payload, uint32_t type, u_int allowance) {
    SectionBuf s(payload, type);
    VecStream out(XDR_ENCODE);
    EXPECT_EQ(asdf_write_section(&out.x, allowance, s.hdr(), nullptr), 1);
    return out.data;
}

// Reads one section; on success the header and body are copied out.
bool read_one(const Bytes &wire, int bucketless, int inl, asdf_hdr *h, Bytes *body,
              ReadBuf *rb = nullptr, size_t *consumed = nullptr) {
    ReadBuf local;
    ReadBuf &b = rb ? *rb : local;
    VecStream in(wire);
    asdf_hdr *hp = nullptr;
    if (!asdf_read_section(&in.x, bucketless, inl, &hp, &b.raw, &b.aligned, &b.size))
        return false;
    *h = *hp;
    body->assign(b.aligned, b.aligned + hp->length);
    if (consumed)
        *consumed = in.rpos;
    return true;
}

const uint32_t kLengths[] = {0, 1, 3, 8191, 8192, 8193, (1u << 20) + 5};

TEST(AsdfFrame, BothFramingsMatchTheWireTablesAndRoundTrip) {
    for (uint32_t len : kLengths) {
        Bytes payload = pattern(len, len);
        for (u_int allowance : {0u, 8u, 36u, 12u}) {
            SCOPED_TRACE("length " + std::to_string(len) + " allowance " +
                         std::to_string(allowance));
            Bytes wire = write_one(payload, 0x3200, allowance);
            Bytes want = allowance == 0 ? frame_bucketless(0x3200, payload)
                                        : frame_bucketized(0x3200, payload, allowance);
            ASSERT_EQ(wire, want);
            for (int inl : {0, 1}) {
                asdf_hdr h{};
                Bytes body;
                size_t used = 0;
                ASSERT_TRUE(read_one(wire, allowance == 0, inl, &h, &body, nullptr, &used));
                EXPECT_EQ(h.type, 0x3200u);
                EXPECT_EQ(h.length, len);
                EXPECT_EQ(body, payload);
                EXPECT_EQ(used, wire.size()); // padding taken, nothing beyond
            }
        }
    }
}

TEST(AsdfFrame, PieceLayoutOfTheWriter) {
    // 20000 bytes with allowance 12: pieces of 8204, 8192 and 3612 bytes.
    Bytes wire = write_one(pattern(20000), 0x100, 12);
    size_t off = 0;
    std::vector<uint32_t> pieces;
    while (off < wire.size()) {
        EXPECT_EQ(get_be32(&wire[off]), 1u);
        uint32_t n = get_be32(&wire[off + 4]);
        pieces.push_back(n);
        off += 8 + ((n + 3) & ~3u);
    }
    EXPECT_EQ(pieces, (std::vector<uint32_t>{8204, 8192, 3612}));
    // An empty body is one piece of 8, and the reader reads no body for it.
    Bytes empty = write_one({}, 0x1200, 8);
    EXPECT_EQ(empty, (Bytes{0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0x12, 0, 0, 0, 0, 0}));
    // A bucketless section of 5 bytes puts 16.
    EXPECT_EQ(write_one(pattern(5), 0x3200, 0).size(), 16u);
}

TEST(AsdfFrame, ZeroFlagIsNoSectionAndEndSectionIsEmpty) {
    Bytes wire{0, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD};
    asdf_hdr h{1, 1};
    Bytes body;
    size_t used = 0;
    ASSERT_TRUE(read_one(wire, 0, 1, &h, &body, nullptr, &used));
    EXPECT_EQ(h.type, 0u);
    EXPECT_EQ(h.length, 0u);
    EXPECT_EQ(used, 4u);
}

TEST(AsdfFrame, BodyHeldApartGivesTheSameBytes) {
    for (uint32_t len : {0u, 1u, 3u, 4u, 8193u}) {
        Bytes payload = pattern(len, 7);
        asdf_hdr h{0x3200, len};
        VecStream out(XDR_ENCODE);
        std::vector<char> apart(payload.begin(), payload.end());
        apart.push_back(0); // a non-null pointer also for length 0
        ASSERT_EQ(asdf_write_section(&out.x, 0, &h, apart.data()), 1);
        EXPECT_EQ(out.data, frame_bucketless(0x3200, payload)) << len;
        // The header words were turned into network order in place.
        EXPECT_EQ(h.type, htonl(0x3200u));
    }
    asdf_hdr h{0x3200, 4};
    char body[8] = {};
    VecStream out(XDR_ENCODE);
    EXPECT_EQ(asdf_write_section(&out.x, 8, &h, body), 0); // bucketized cannot hold it apart
    EXPECT_TRUE(out.data.empty());
}

TEST(AsdfFrame, ChunkSizeCutsPutsNotBytes) {
    Bytes payload = pattern(10000 - 8);
    Bytes plain = write_one(payload, 0x3200, 0);
    setenv("VDX_CHUNK_SIZE", "4096", 1);
    asdf_frame_reset_chunk_size();
    SectionBuf s(payload, 0x3200);
    VecStream out(XDR_ENCODE);
    ASSERT_EQ(asdf_write_section(&out.x, 0, s.hdr(), nullptr), 1);
    EXPECT_EQ(out.puts, (std::vector<u_int>{4096, 4096, 1808}));
    EXPECT_EQ(out.data, plain);
    unsetenv("VDX_CHUNK_SIZE");
    asdf_frame_reset_chunk_size();
}

TEST(AsdfFrame, ReadBufferSizeAlignmentAndGrowth) {
    ReadBuf rb;
    asdf_hdr h{};
    Bytes body;
    ASSERT_TRUE(read_one(write_one(pattern(10), 0x3200, 0), 1, 0, &h, &body, &rb));
    EXPECT_EQ(rb.size, 65592u);
    // Header at aligned + 56 on an 8192 boundary, 0 < d <= 8192.
    char *aligned = rb.raw;
    char *raw = rb.raw;
    do_alignment(&raw, &aligned);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(aligned + 56) % 8192, 0u);
    EXPECT_GT(aligned, raw);
    EXPECT_LE(aligned - raw, 8192);
    char *first = rb.raw;
    ASSERT_TRUE(read_one(write_one(pattern(65528), 0x3200, 0), 1, 0, &h, &body, &rb));
    EXPECT_EQ(rb.raw, first) << "65528 + 64 still fits";
    ASSERT_TRUE(read_one(write_one(pattern(65529), 0x3200, 8), 0, 0, &h, &body, &rb));
    EXPECT_EQ(rb.size, 65596u); // 65529 + 64 rounded up to 4
    EXPECT_EQ(body, pattern(65529));
    // The same variable for both pointers: nothing moves.
    char *same = rb.raw;
    do_alignment(&same, &same);
    EXPECT_EQ(same, rb.raw);
}

TEST(AsdfFrame, InlineBodyIsTakenFromTheStream) {
    Bytes wire = write_one(pattern(100), 0x3200, 0);
    VecStream in(wire);
    ReadBuf rb;
    asdf_hdr *hp = nullptr;
    ASSERT_TRUE(asdf_read_section(&in.x, 1, 1, &hp, &rb.raw, &rb.aligned, &rb.size));
    EXPECT_EQ(rb.aligned, reinterpret_cast<char *>(in.data.data() + 8)); // no copy
    Try_inline = 0;
    VecStream in2(wire);
    ASSERT_TRUE(asdf_read_section(&in2.x, 1, 1, &hp, &rb.raw, &rb.aligned, &rb.size));
    EXPECT_NE(rb.aligned, reinterpret_cast<char *>(in2.data.data() + 8));
    EXPECT_EQ(0, std::memcmp(rb.aligned, in2.data.data() + 8, 100));
    Try_inline = 1;
}

// Reads over a memory stream, whose remaining length bounds every body.
bool read_mem(Bytes wire, int bucketless) {
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(wire.data()), (u_int)wire.size(), XDR_DECODE);
    ReadBuf rb;
    asdf_hdr *hp = nullptr;
    return asdf_read_section(&x, bucketless, 1, &hp, &rb.raw, &rb.aligned, &rb.size) != 0;
}

TEST(AsdfFrame, BrokenStreamsFailTheRead) {
    auto words = [](std::initializer_list<uint32_t> ws, size_t extra = 0) {
        Bytes b;
        for (uint32_t w : ws)
            put_be32(b, w);
        b.resize(b.size() + extra, 0x55);
        return b;
    };
    const struct {
        const char *what;
        Bytes wire;
        int bucketless;
    } rows[] = {
        {"first piece below 8", words({1, 4, 0x3200, 0}, 16), 0},
        {"first piece longer than the body", words({1, 20, 0x3200, 4}, 16), 0},
        {"later piece longer than what remains", words({1, 12, 0x3200, 8, 0xA, 1, 4096}, 4096), 0},
        {"length + 64 wraps", words({0x3200, 0xFFFFFFF0u}, 64), 1},
        {"length + 64 wraps, bucketized", words({1, 8, 0x3200, 0xFFFFFFF0u}, 64), 0},
        {"length beyond the stream", words({0x3200, 1000}, 996), 1},
        {"header cut", words({0x3200}), 1},
        {"piece prefix cut", words({1}), 0},
    };
    for (const auto &r : rows)
        EXPECT_FALSE(read_mem(r.wire, r.bucketless)) << r.what;
}

TEST(AsdfFrame, StreamEndingMidSectionIsAnError) {
    for (u_int allowance : {0u, 8u}) {
        Bytes wire = write_one(pattern(20000), 0x3200, allowance);
        ASSERT_TRUE(read_mem(wire, allowance == 0));
        for (size_t cut : {size_t{4}, size_t{8}, size_t{12}, size_t{100}, size_t{8211},
                           size_t{8212}, size_t{8220}, wire.size() - 4, wire.size() - 1}) {
            Bytes part(wire.begin(), wire.begin() + (long)cut);
            EXPECT_FALSE(read_mem(part, allowance == 0)) << "cut at " << cut;
            // Also through a stream that cannot tell its length in advance.
            asdf_hdr h{};
            Bytes body;
            EXPECT_FALSE(read_one(part, allowance == 0, 1, &h, &body)) << "cut at " << cut;
        }
    }
}

TEST(AsdfFrame, CutOffAndStickyFailure) {
    vdx_t *vt = vdx_get_t();
    Bytes payload = pattern(64);
    // Not direct: no cut-off whatever the counters say.
    vt->vt_sc.sc_written = 5000;
    vt->vt_sc.sc_cutoff = 1000;
    EXPECT_EQ(check_ss_cutoff(nullptr), 1);
    // Direct, below the cut-off: allowed.
    vt->vt_direct = 1;
    vt->vt_sc.sc_cutoff = 2048000000u;
    vt->vt_sc.sc_written = 2048000000u - 1;
    EXPECT_EQ(check_ss_cutoff(nullptr), 1);
    // Exactly at the cut-off: a continuation is due before the write. It
    // cannot be made here, so the write fails before a byte goes out and the
    // failure sticks.
    vt->vt_sc.sc_written = 2048000000u;
    SectionBuf s(payload, 0x3200);
    VecStream out(XDR_ENCODE);
    testing::internal::CaptureStderr();
    int saved = Debug;
    Debug = 0;
    EXPECT_EQ(asdf_write_section(&out.x, 0, s.hdr(), nullptr), 0);
    std::string err = testing::internal::GetCapturedStderr();
    Debug = saved;
    EXPECT_NE(err.find("continued save failed: "), std::string::npos) << err;
    EXPECT_TRUE(out.data.empty());
    EXPECT_EQ(vt->vt_sc.sc_media_failed, 1);
    vt->vt_sc.sc_written = 0;
    SectionBuf s2(payload, 0x3200);
    EXPECT_EQ(asdf_write_section(&out.x, 0, s2.hdr(), nullptr), 0);
    EXPECT_TRUE(out.data.empty());
}

TEST(AsdfFrame, ImmediateHandOffWithoutAChunkAreaFails) {
    SectionBuf s(pattern(5), 0x3200);
    VecStream out(XDR_ENCODE);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asdf_write_section(&out.x, 0, s.hdr(), ASDF_BODY_IMMEDIATE), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("failed immediate send of 16 bytes"), std::string::npos) << err;
    EXPECT_TRUE(out.data.empty());
}

TEST(AsdfFrame, HeaderFilterBothWays) {
    Bytes wire;
    put_be32(wire, 0x1700);
    put_be32(wire, 0x200C);
    for (bool inl : {true, false}) {
        VecStream in(wire, inl);
        asdf_hdr h{};
        ASSERT_TRUE(xdr_asdf_hdr(&in.x, &h));
        EXPECT_EQ(h.type, 0x1700u);
        EXPECT_EQ(h.length, 0x200Cu);
        EXPECT_FALSE(xdr_asdf_hdr(&in.x, &h)); // nothing left
    }
    VecStream out(XDR_ENCODE);
    asdf_hdr h{0x1700, 0x200C};
    ASSERT_TRUE(xdr_asdf_hdr(&out.x, &h));
    EXPECT_EQ(out.data, wire);
}

} // namespace

// A byte pipe for a record stream: writes append, reads take from the front.
struct Pipe {
    Bytes data;
    size_t at = 0;
    static int write(void *h, char *buf, int len) {
        auto *p = static_cast<Pipe *>(h);
        p->data.insert(p->data.end(), buf, buf + len);
        return len;
    }
    static int read(void *h, char *buf, int len) {
        auto *p = static_cast<Pipe *>(h);
        size_t n = std::min((size_t)len, p->data.size() - p->at);
        if (n == 0)
            return -1;
        std::memcpy(buf, p->data.data() + p->at, n);
        p->at += n;
        return (int)n;
    }
};

TEST(AsdfFrame, SectionsThroughARecordStream) {
    // The road's streams: record marking, fragments of the buffer size, bodies
    // lent in place only where the buffer holds them whole.
    for (u_int allowance : {0u, 8u}) {
        Pipe pipe;
        XDR w;
        __zent_xdrrec_create(&w, 4000, 4000, &pipe, Pipe::read, Pipe::write);
        w.x_op = XDR_ENCODE;
        std::vector<Bytes> sent;
        for (uint32_t len : kLengths) {
            sent.push_back(pattern(len, len + 1));
            SectionBuf s(sent.back(), 0x3200);
            ASSERT_EQ(asdf_write_section(&w, allowance, s.hdr(), nullptr), 1);
        }
        ASSERT_TRUE(__zent_xdrrec_endofrecord(&w, TRUE));
        XDR_DESTROY(&w);
        XDR r;
        __zent_xdrrec_create(&r, 4000, 4000, &pipe, Pipe::read, Pipe::write);
        r.x_op = XDR_DECODE;
        ASSERT_TRUE(__zent_xdrrec_skiprecord(&r));
        ReadBuf rb;
        for (const Bytes &want : sent) {
            asdf_hdr *hp = nullptr;
            ASSERT_TRUE(
                asdf_read_section(&r, allowance == 0, 1, &hp, &rb.raw, &rb.aligned, &rb.size));
            EXPECT_EQ(hp->type, 0x3200u);
            ASSERT_EQ(hp->length, want.size());
            EXPECT_TRUE(want.empty() || std::memcmp(rb.aligned, want.data(), want.size()) == 0);
        }
        asdf_hdr *hp = nullptr;
        EXPECT_FALSE(asdf_read_section(&r, allowance == 0, 1, &hp, &rb.raw, &rb.aligned, &rb.size))
            << "the record ends after the last section";
        XDR_DESTROY(&r);
    }
}
