// Record streams: buffering rules, delayed ends of record, eof, fragment
// limits, splicing, and the wire against libtirpc's xdrrec over a socketpair
// in both directions.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rpc/test_xdr_ref.h"
#include "rpc/xdr.h"
#include "rpc/xdr_rec.h"
#include "rpc/xdr_stream.h"

namespace {

// ---- a fake connection: writes are recorded, reads come from a string ----

struct Fake {
    std::string out;            // everything written
    std::vector<size_t> writes; // size of each write call
    std::string in;             // bytes to be read
    size_t in_at = 0;
    size_t reads = 0;
    // Lower it to imitate a peer whose data arrives in small pieces.
    size_t max_read = 1 << 30; // largest piece one read returns
};

int fake_write(void *h, char *buf, int len) {
    Fake *f = (Fake *)h;
    f->out.append(buf, (size_t)len);
    f->writes.push_back((size_t)len);
    return len;
}
// Records the buffered bytes and the caller's data as a single write, so a test can tell one
// gathered write from two separate ones.
int fake_wext(void *h, char *buf, int len, char *data, int dlen) {
    Fake *f = (Fake *)h;
    f->out.append(buf, (size_t)len);
    if (dlen)
        f->out.append(data, (size_t)dlen);
    f->writes.push_back((size_t)len + (size_t)dlen);
    return len + dlen;
}
// Returns the smallest of the space asked for, the input left and max_read. When the input is used
// up it returns -1, which the stream takes as a failed read.
int fake_read(void *h, char *buf, int len) {
    Fake *f = (Fake *)h;
    f->reads++;
    size_t n = std::min({(size_t)len, f->in.size() - f->in_at, f->max_read});
    if (n == 0)
        return -1;
    memcpy(buf, f->in.data() + f->in_at, n);
    f->in_at += n;
    return (int)n;
}
// Fills dst before any byte goes to buf and returns the sum; the stream learns the split by
// comparing that with dlen. With 10 bytes available, dlen 4 and a large blen, 4 go to dst, 6 to
// buf, and the result is 10.
int fake_rext(void *h, char *dst, int dlen, char *buf, int blen) {
    Fake *f = (Fake *)h;
    f->reads++;
    size_t avail = std::min(f->in.size() - f->in_at, f->max_read);
    if (avail == 0)
        return -1;
    size_t a = std::min(avail, (size_t)dlen);
    memcpy(dst, f->in.data() + f->in_at, a);
    f->in_at += a;
    size_t b = std::min(avail - a, (size_t)blen);
    if (buf && b)
        memcpy(buf, f->in.data() + f->in_at, b);
    f->in_at += b;
    return (int)(a + b);
}

std::string word(uint32_t v) {
    uint32_t be = htonl(v);
    return std::string((char *)&be, 4);
}

// A fragment is a header word and its data. The header's top bit marks the last fragment of a
// record and the other 31 bits hold the length, so frag(true, word(9)) is 0x80000004 followed by
// four bytes.
std::string frag(bool last, const std::string &data) {
    return word((last ? 0x80000000u : 0) | (uint32_t)data.size()) + data;
}

// The seed fixes the bytes, so two calls with equal arguments give equal data. Random content
// makes lost, repeated or shifted pieces show up in a comparison.
std::string pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    std::mt19937 g(seed);
    for (auto &c : s)
        c = (char)g();
    return s;
}

// The stream keeps the address of f as its handle, so a Rec must stay where it was built. The
// destructor body ends the stream while f is still alive.
struct Rec {
    XDR x{};
    Fake f;
    explicit Rec(int type = XDRREC_EXTENDED, u_int sendsize = 4000, u_int recvsize = 4000) {
        if (type == XDRREC_EXTENDED)
            EXPECT_TRUE(xdrrecw2_create(&x, sendsize, recvsize, &f, fake_rext, fake_wext));
        else
            __zent_xdrrec_create(&x, sendsize, recvsize, &f, fake_read, fake_write);
    }
    ~Rec() {
        // x starts zeroed, so a create that failed without setting x_ops is not destroyed.
        if (x.x_ops)
            XDR_DESTROY(&x);
    }
};

// Words of 4 bytes put until the first write: tells the buffer size.
size_t words_until_write(u_int size) {
    Rec r(XDRREC_CLASSIC, size, size);
    r.x.x_op = XDR_ENCODE;
    int32_t w = 0;
    size_t n = 0;
    while (r.f.writes.empty() && n < 100000) {
        EXPECT_TRUE(XDR_PUTLONG(&r.x, &w));
        n++;
    }
    return n;
}

} // namespace

TEST(XdrRecCreate, SizeRuleOfOwnBuffers) {
    // (size - 4 header bytes) / 4 words fit; the next one flushes.
    struct {
        u_int given;
        u_int used;
    } cases[] = {{0, 4000}, {99, 4000}, {100, 100}, {4001, 4004}, {4004, 4004}, {8192, 8192}};
    // Sizes below 100 become 4000 and others round up to a multiple of 4. A size of 100 gives 96 /
    // 4 + 1 = 25 puts; 4001 becomes 4004 and gives 1001.
    for (auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(words_until_write(c.given), (c.used - 4) / 4 + 1);
    }
}

namespace {
struct XBufs {
    // Growing the outer vector moves the inner ones but not their heap storage, so buffer
    // addresses already handed out stay valid.
    std::vector<std::vector<char>> bufs;
    std::vector<int> cmds;
    std::string consumed;
    std::string fill;
    int fills = 0;
    bool misalign = false;
};
XBufs *xb;
// Has static lifetime because the stream goes on reading from it after the callback has returned.
// A test's fill string must fit into these 4096 bytes.
std::vector<char> inbuf(4096);
int xbuf_cb(int cmd, void *h, char **bufp, int size) {
    XBufs *b = (XBufs *)h;
    b->cmds.push_back(cmd);
    switch (cmd) {
    case XDRREC_XBUF_GET:
        // The eight spare bytes leave room to shift the start by one for the misalignment case and
        // still offer size bytes.
        b->bufs.emplace_back((size_t)size + 8);
        *bufp = b->bufs.back().data() + (b->misalign ? 1 : 0);
        return 0;
    case XDRREC_XBUF_RELEASE:
        return 0;
    case XDRREC_XBUF_PUT:
        // Takes everything at once; returning size tells the stream that the whole buffer was
        // consumed.
        b->consumed.append(*bufp, (size_t)size);
        return size;
    case XDRREC_XBUF_FILL:
        // Delivers the prepared input once. A second request, or one with nothing prepared, gets
        // -1 like a closed connection.
        if (b->fills++ > 0 || b->fill.empty())
            return -1;
        memcpy(inbuf.data(), b->fill.data(), b->fill.size());
        *bufp = inbuf.data();
        return (int)b->fill.size();
    }
    return -1;
}
} // namespace

TEST(XdrRecCreate, ExternalBuffersRefuseBadSizesAndAlignment) {
    XBufs b;
    xb = &b;
    // Own buffers get such sizes corrected, but external ones must be right as given: 99 and 0 are
    // below the minimum of 100, and 4002 is not a multiple of 4.
    for (u_int bad : {99u, 4002u, 0u}) {
        SCOPED_TRACE(bad);
        xdrrec2_parms p{};
        p.handle = &b;
        p.out_type = XDRREC_EXTERNAL;
        p.sendsize = bad;
        p.writeit.xbuf = xbuf_cb;
        p.in_type = XDRREC_CLASSIC;
        p.recvsize = 4000;
        p.readit.classic = fake_read;
        XDR x;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(xdrrec2_create(&x, &p));
        EXPECT_NE(testing::internal::GetCapturedStderr().find(
                      "xdrrec2_create: Invalid output buffer size."),
                  std::string::npos);
        // Input side the same.
        p.out_type = XDRREC_CLASSIC;
        p.sendsize = 4000;
        p.writeit.classic = fake_write;
        p.in_type = XDRREC_EXTERNAL;
        p.recvsize = bad;
        p.readit.xbuf = xbuf_cb;
        EXPECT_FALSE(xdrrec2_create(&x, &p));
    }
    xdrrec2_parms p{};
    p.handle = &b;
    // Not one of the known buffer types, so the create is refused before either side is set up.
    p.out_type = 7;
    XDR x;
    EXPECT_FALSE(xdrrec2_create(&x, &p));
    b.misalign = true;
    p.out_type = XDRREC_EXTERNAL;
    p.sendsize = 4000;
    p.writeit.xbuf = xbuf_cb;
    p.in_type = XDRREC_CLASSIC;
    p.readit.classic = fake_read;
    // Forgets the callbacks of the earlier creates, so the list below belongs to the misaligned
    // attempt alone.
    b.cmds.clear();
    EXPECT_FALSE(xdrrec2_create(&x, &p));
    EXPECT_EQ(b.cmds, (std::vector<int>{XDRREC_XBUF_GET, XDRREC_XBUF_RELEASE}))
        << "a refused buffer is given back";
}

TEST(XdrRecExternal, RecordsGoThroughTheCallbackBothWays) {
    XBufs b;
    b.fill = frag(true, word(7) + word(8));
    xdrrec2_parms p{};
    p.handle = &b;
    p.out_type = p.in_type = XDRREC_EXTERNAL;
    p.sendsize = p.recvsize = 400;
    p.writeit.xbuf = p.readit.xbuf = xbuf_cb;
    XDR x;
    ASSERT_TRUE(xdrrec2_create(&x, &p));
    x.x_op = XDR_ENCODE;
    std::string big = pattern(1600);
    // 1600 bytes would be enough for a direct write on an extended stream. An external buffer has
    // to take them in pieces.
    ASSERT_TRUE(XDR_PUTBYTES(&x, big.data(), (u_int)big.size())) << "copied, never direct";
    ASSERT_TRUE(__zent_xdrrec_endofrecord(&x, TRUE));
    // 396 data bytes per fragment: 4 full fragments, then the last of 16.
    std::string want;
    // The pieces start at 0, 396, 792, 1188 and 1584. Only the last reaches 1600 and gets the
    // final bit; substr cuts it to 16 bytes.
    for (size_t at = 0; at < 1600; at += 396)
        want += frag(at + 396 >= 1600, big.substr(at, 396));
    EXPECT_TRUE(b.consumed == want);
    x.x_op = XDR_DECODE;
    int32_t a = 0, c = 0;
    ASSERT_TRUE(XDR_GETLONG(&x, &a));
    ASSERT_TRUE(XDR_GETLONG(&x, &c));
    EXPECT_EQ(a, 7);
    EXPECT_EQ(c, 8);
    b.cmds.clear();
    // Input and output each hold one external buffer, so destroying the stream gives back two.
    XDR_DESTROY(&x);
    EXPECT_EQ(b.cmds, (std::vector<int>{XDRREC_XBUF_RELEASE, XDRREC_XBUF_RELEASE}));
}

TEST(XdrRecOutput, LargePutsLeaveDirectSmallOnesAreCopied) {
    Rec r;
    r.x.x_op = XDR_ENCODE;
    int32_t w = 0x01020304;
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    std::string a = pattern(1499, 2);
    ASSERT_TRUE(XDR_PUTBYTES(&r.x, a.data(), 1499));
    EXPECT_TRUE(r.f.writes.empty()) << "1499 bytes are copied";
    EXPECT_EQ(_Rec_slow, 1u);
    EXPECT_EQ(_Rec_slowbytes, 1499u);
    std::string b = pattern(1501, 3);
    ASSERT_TRUE(XDR_PUTBYTES(&r.x, b.data(), 1501));
    // One write: the fragment of buffered bytes and 1500 direct bytes; the
    // last byte stays buffered.
    ASSERT_EQ(r.f.writes.size(), 1u);
    // The fragment holds 4 + 1499 + 1500 = 3003 data bytes. It is not marked final, because the
    // record is still open when the put forces it out.
    EXPECT_EQ(r.f.out, frag(false, word(0x01020304) + a + b.substr(0, 1500)));
    EXPECT_EQ(_Rec_fast, 1u);
    EXPECT_EQ(_Rec_fastbytes, 1500u);
    // The one byte left over from the second put is copied and counted here: 1499 + 1.
    EXPECT_EQ(_Rec_slowbytes, 1500u);
    ASSERT_TRUE(__zent_xdrrec_endofrecord(&r.x, TRUE));
    // Five bytes: a header for a length of 1 and the single byte that stayed in the buffer.
    EXPECT_EQ(r.f.out.substr(r.f.out.size() - 5), frag(true, b.substr(1500)));
}

TEST(XdrRecOutput, ThresholdOfDirectPuts) {
    // (put size, bytes written at once: the buffered word plus the direct part)
    struct {
        u_int put;
        // The sum is the header, the buffered word and the direct part. Direct parts are whole
        // words, so 1503 sends 1500 and keeps 3 bytes, while 1504 goes out completely.
        size_t written;
    } cases[] = {{1499, 0}, {1500, 4 + 4 + 1500}, {1503, 4 + 4 + 1500}, {1504, 4 + 4 + 1504}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.put);
        Rec r;
        r.x.x_op = XDR_ENCODE;
        int32_t w = 1;
        ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
        std::string a = pattern(c.put, 9);
        ASSERT_TRUE(XDR_PUTBYTES(&r.x, a.data(), c.put));
        EXPECT_EQ(r.f.out.size(), c.written);
        if (c.written) {
            // Subtracting 8 for the header and the buffered word leaves the length of the direct
            // part.
            EXPECT_TRUE(r.f.out == frag(false, word(1) + a.substr(0, c.written - 8)));
        }
    }
}

TEST(XdrRecOutput, EndOfRecordAfterDirectSendWaitsForNextFlush) {
    for (int nodelay : {0, 1}) {
        SCOPED_TRACE(nodelay);
        // A global switch, read when a record ends. It is set back to 0 after the loop so that
        // later tests see delayed ends again.
        X_nodelayeor = nodelay;
        Rec r;
        r.x.x_op = XDR_ENCODE;
        std::string big = pattern(2000, 4);
        ASSERT_TRUE(XDR_PUTBYTES(&r.x, big.data(), 2000));
        size_t sent = r.f.out.size();
        // A header of 4 bytes and 2000 direct bytes. The put cannot know that the record ends
        // here, so the fragment goes out as non-final and the end needs an empty final fragment of
        // its own.
        EXPECT_EQ(sent, 2004u);
        // Compared as a difference, since other streams may have raised this counter before.
        u_int delayed = _Delayed_flushes;
        ASSERT_TRUE(__zent_xdrrec_endofrecord(&r.x, FALSE));
        if (nodelay) {
            EXPECT_EQ(r.f.out.substr(sent), word(0x80000000u)) << "sent at once";
            continue;
        }
        EXPECT_EQ(r.f.out.size(), sent) << "nothing written";
        EXPECT_EQ(_Delayed_flushes, delayed + 1);
        // The next record is small; sending it flushes the waiting header first.
        int32_t w = 9;
        ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
        ASSERT_TRUE(__zent_xdrrec_endofrecord(&r.x, TRUE));
        // The first four bytes are the waiting end of the earlier record. Without them the reader
        // would join the 9 to that record.
        EXPECT_EQ(r.f.out.substr(sent), word(0x80000000u) + frag(true, word(9)));
    }
    X_nodelayeor = 0;
}

TEST(XdrRecOutput, SmallRecordsStayUntilBufferIsNearlyFull) {
    Rec r(XDRREC_EXTENDED, 1600, 1600);
    r.x.x_op = XDR_ENCODE;
    // 1600/16 = 100 bytes of room must remain to keep a record in the buffer.
    int records = 0;
    // Runs until the first write. Each pass adds a record of ten words that asks not to be sent at
    // once.
    while (r.f.writes.empty()) {
        int32_t w = records;
        for (int i = 0; i < 10; i++)
            ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
        ASSERT_TRUE(__zent_xdrrec_endofrecord(&r.x, FALSE));
        records++;
    }
    // Record n ends at 44n (40 data bytes and a header each); it is closed
    // inside while 44n + 100 < 1600, i.e. up to n = 34; the 35th is sent.
    EXPECT_EQ(records, 35);
    // At n = 34 the test is 1496 + 100 = 1596, still below 1600; at 35 it is 1640. All 35 records
    // then leave together.
    ASSERT_EQ(r.f.out.size(), 44u * 35);
    // With send now, always sent.
    int32_t w = 1;
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    ASSERT_TRUE(__zent_xdrrec_endofrecord(&r.x, TRUE));
    EXPECT_EQ(r.f.writes.size(), 2u);
    EXPECT_FALSE(xdrrec_outputbufempty(&r.x) == FALSE);
}

// A flush sends what is buffered without ending the record, so the header has no final bit. A
// reader has to expect more fragments, even after one of length 0.
TEST(XdrRecOutput, FlushSendsNonFinalFragment) {
    Rec r;
    r.x.x_op = XDR_ENCODE;
    int32_t w = 5;
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    EXPECT_FALSE(xdrrec_outputbufempty(&r.x));
    ASSERT_TRUE(xdr_flush(&r.x));
    EXPECT_TRUE(xdrrec_outputbufempty(&r.x));
    ASSERT_TRUE(xdrrec_flush(&r.x));
    EXPECT_EQ(r.f.out, frag(false, word(5)) + word(0)) << "an empty buffer sends length 0";
}

TEST(XdrRecPos, SetposAfterFlushFails) {
    Rec r(XDRREC_EXTENDED, 100, 100);
    r.x.x_op = XDR_ENCODE;
    int32_t w = 1;
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    u_int pos = XDR_GETPOS(&r.x);
    // Positions include the header word: 4 bytes of header and 4 of data.
    EXPECT_EQ(pos, 8u);
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    // Going back drops the second word, so the buffer again holds one word and the next put
    // overwrites it.
    EXPECT_TRUE(XDR_SETPOS(&r.x, pos)) << "no flush since getpos";
    EXPECT_FALSE(XDR_SETPOS(&r.x, 2)) << "inside the header word";
    EXPECT_FALSE(XDR_SETPOS(&r.x, ~0u));
    // A 100-byte buffer holds 24 words. One is already there, so these 30 are certain to force a
    // write.
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    EXPECT_FALSE(r.f.writes.empty());
    // Position 8 would still lie inside the buffer, but its old contents are gone. Accepting it
    // would change a different part of the record.
    EXPECT_FALSE(XDR_SETPOS(&r.x, pos));
    // A counter makes positions unknown.
    zt_uint64_t n = 0;
    xdrrec_count(&r.x, &n);
    EXPECT_EQ(XDR_GETPOS(&r.x), ~0u);
    ASSERT_TRUE(XDR_PUTLONG(&r.x, &w));
    // Counting starts when the counter is attached, so the earlier words do not appear.
    EXPECT_EQ(n, 4u);
}

TEST(XdrRecPos, DecodeGetposSetposInline) {
    Rec r;
    r.f.in = frag(true, word(1) + word(2) + word(3));
    r.x.x_op = XDR_DECODE;
    int32_t w;
    ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
    u_int pos = XDR_GETPOS(&r.x);
    ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
    EXPECT_EQ(w, 2);
    ASSERT_TRUE(XDR_SETPOS(&r.x, pos));
    // Hands out a pointer into the stream's own buffer and consumes the 8 bytes. The words there
    // are still in network order, which IXDR_GET_INT32 converts as it advances.
    int32_t *in = XDR_INLINE(&r.x, 8);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(IXDR_GET_INT32(in), 2);
    EXPECT_EQ(IXDR_GET_INT32(in), 3);
    EXPECT_EQ(XDR_INLINE(&r.x, 4), nullptr) << "the record is over";
    EXPECT_FALSE(XDR_GETLONG(&r.x, &w));
}

TEST(XdrRecInput, EofLooksOnlyAtBufferedRecords) {
    std::string r1 = frag(true, word(1));
    std::string r2 = frag(false, word(2)) + frag(true, word(3));
    struct {
        std::string tail;
        bool eof;
    } cases[] = {
        {"", true},                   // nothing more buffered
        {r2, false},                  // a whole record behind
        {r2.substr(0, 10), true},     // half of one
        {frag(false, word(2)), true}, // only a non-final fragment
    };
    {
        Rec r;
        r.x.x_op = XDR_DECODE;
        EXPECT_TRUE(__zent_xdrrec_eof(&r.x));
        EXPECT_EQ(r.f.reads, 0u) << "an empty buffer is not read";
    }
    for (auto &c : cases) {
        SCOPED_TRACE(c.tail.size());
        Rec r;
        r.f.in = r1 + c.tail;
        r.x.x_op = XDR_DECODE;
        int32_t w;
        // This read also brings the tail into the buffer, as everything fits into 4000 bytes. The
        // eof call below therefore has something to look at without reading.
        ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
        size_t reads = r.f.reads;
        EXPECT_EQ(__zent_xdrrec_eof(&r.x), c.eof);
        EXPECT_EQ(r.f.reads, reads);
        if (!c.eof) {
            // A false result has already moved the stream to the next record, so the word can be
            // read without a skip. The second read crosses a fragment border inside that record.
            ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
            EXPECT_EQ(w, 2);
            ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
            EXPECT_EQ(w, 3);
        }
    }
}

TEST(XdrRecInput, SkipRecordAndUnalignedSkipFails) {
    Rec r;
    r.f.in = frag(false, word(1)) + frag(true, word(2)) + frag(true, word(3)) + frag(true, "abc") +
             frag(true, word(4));
    r.x.x_op = XDR_DECODE;
    int32_t w;
    ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
    // Skips to the end of the current record and not just of the fragment, so the 2 is passed over
    // and 3 comes next.
    ASSERT_TRUE(__zent_xdrrec_skiprecord(&r.x));
    ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
    EXPECT_EQ(w, 3);
    ASSERT_TRUE(__zent_xdrrec_skiprecord(&r.x));
    testing::internal::CaptureStderr();
    // The three data bytes would put the next header off a word boundary, so the skip fails and
    // the last record is not reached.
    EXPECT_FALSE(__zent_xdrrec_skiprecord(&r.x)) << "3-byte record leaves the input unaligned";
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("xdrrec_skiprecord unaligned input pointer"),
        std::string::npos);
}

namespace {
struct Overflow {
    int calls = 0;
    u_long len = 0;
};
void on_overflow(void *ctx, u_long len) {
    Overflow *o = (Overflow *)ctx;
    o->calls++;
    o->len = len;
}
std::string make_tmpdir() {
    return vdxtest::scratch_dir("xdrrec");
}
} // namespace

TEST(XdrRecInput, OversizedFragmentCallsOverflowOrIsReadWithNoabortconn) {
    std::string dir = make_tmpdir();
    setenv("VDX_DEBUG_DIR", dir.c_str(), 1);
    std::string data = pattern(5000, 5);
    // The order matters: the noabortconn file is made in the second pass and stays in the
    // directory, so the refusal has to be tested first.
    for (bool noabort : {false, true}) {
        SCOPED_TRACE(noabort);
        if (noabort)
            close(open((dir + "/noabortconn").c_str(), O_CREAT | O_WRONLY, 0644));
        Rec r;
        r.f.in = frag(true, data);
        r.x.x_op = XDR_DECODE;
        Overflow o;
        // The announced 5000 bytes are over the limit of 4096. Without noabortconn the callback
        // gets the announced length and the read fails; with it the fragment is read and a message
        // goes to stderr.
        xdrrec_set_fragmax(&r.x, 4096, on_overflow, &o);
        std::string got(5000, '\0');
        testing::internal::CaptureStderr();
        bool ok = XDR_GETBYTES(&r.x, got.data(), 5000);
        std::string err = testing::internal::GetCapturedStderr();
        if (!noabort) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(o.calls, 1);
            EXPECT_EQ(o.len, 5000u);
        } else {
            EXPECT_TRUE(ok);
            EXPECT_EQ(o.calls, 0);
            EXPECT_TRUE(got == data);
            EXPECT_NE(err.find("got record frag of 5000 bytes"), std::string::npos) << err;
        }
    }
}

TEST(XdrRecInput, LargeReadsGoStraightToTheCaller) {
    for (int type : {XDRREC_CLASSIC, XDRREC_EXTENDED}) {
        SCOPED_TRACE(type);
        Rec r(type, 4000, 4000);
        std::string data = pattern(10000, 6);
        // The first fragment has an odd length, so the second header starts at offset 7005, off a
        // word boundary. The record takes 10008 bytes in all, which leaves the next header aligned
        // for the skip.
        r.f.in = frag(false, data.substr(0, 7001)) + frag(true, data.substr(7001)) +
                 frag(true, word(77));
        r.x.x_op = XDR_DECODE;
        std::string got(10000, '\0');
        ASSERT_TRUE(XDR_GETBYTES(&r.x, got.data(), 10000));
        EXPECT_TRUE(got == data);
        EXPECT_LT(r.f.reads, 8u) << "not 4000 bytes at a time";
        int32_t w;
        ASSERT_TRUE(__zent_xdrrec_skiprecord(&r.x));
        ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
        EXPECT_EQ(w, 77);
    }
}

TEST(XdrRecInput, ShortReadsAndTruncatedStreamsFail) {
    Rec r(XDRREC_EXTENDED);
    std::string data = pattern(3000, 7);
    // Only 1996 of the 3000 announced data bytes arrive, seven at a time with their header. The
    // read has to go on through short pieces and still fail when the input ends.
    r.f.in = frag(true, data).substr(0, 2000);
    r.f.max_read = 7; // the peer trickles
    r.x.x_op = XDR_DECODE;
    std::string got(3000, '\0');
    EXPECT_FALSE(XDR_GETBYTES(&r.x, got.data(), 3000));
    // A record's end is a hard stop for decoders.
    Rec s;
    s.f.in = frag(true, word(1));
    s.x.x_op = XDR_DECODE;
    int32_t w;
    ASSERT_TRUE(XDR_GETLONG(&s.x, &w));
    EXPECT_FALSE(XDR_GETLONG(&s.x, &w));
    // A string announcing more than the record holds is refused before any
    // allocation.
    Rec t;
    // The string claims 0x7ffffff0 bytes while 4 follow in its record. The length must be checked
    // against the record first, or a few bytes of input could demand almost 2 GB.
    t.f.in = frag(true, word(0x7ffffff0) + "abcd");
    t.x.x_op = XDR_DECODE;
    char *p = nullptr;
    EXPECT_FALSE(__zent_xdr_wrapstring(&t.x, &p));
    EXPECT_EQ(p, nullptr);
}

TEST(XdrRecInput, CounterCountsDataNotHeaders) {
    Rec r;
    r.f.in = frag(false, word(1)) + frag(true, "abcdefgh");
    r.x.x_op = XDR_DECODE;
    zt_uint64_t n = 0;
    xdrrec_count(&r.x, &n);
    int32_t w;
    char b[8];
    ASSERT_TRUE(XDR_GETLONG(&r.x, &w));
    ASSERT_TRUE(XDR_GETBYTES(&r.x, b, 8));
    // 4 + 8 data bytes; the two headers, another 8 bytes, are left out.
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(xdrrec_get_handle(&r.x), &r.f);
    XDR m;
    __zent_xdrmem_create(&m, b, 8, XDR_DECODE);
    // A memory stream has no connection handle, so the result is null instead of a misread private
    // field.
    EXPECT_EQ(xdrrec_get_handle(&m), nullptr);
}

namespace {
struct Chunks {
    std::string out;
    std::vector<char> buf = std::vector<char>(1024);
};
// The output callback receives the XDR but no context of its own, so it finds the current test's
// Chunks here. Set it before the stream is created.
Chunks *chunks;
// Takes back the used buffer with its length in *lenp, then offers the next one and puts its size
// there. On the first call b is null and there is nothing to save. The same storage is lent again,
// so its bytes must be appended first.
char *chunk_out(XDR *, char *b, u_int *lenp) {
    if (b)
        chunks->out.append(b, *lenp);
    *lenp = (u_int)chunks->buf.size();
    return chunks->buf.data();
}
} // namespace

TEST(XdrRecSplice, MovesRecordBytesIntoAnotherStream) {
    for (bool fr : {false, true}) {
        SCOPED_TRACE(fr);
        Rec r;
        std::string data = pattern(6000, 8);
        // The splice crosses from a 2500-byte fragment into one of 3500 bytes, and no header may
        // end up in the destination.
        r.f.in = frag(false, data.substr(0, 2500)) + frag(true, data.substr(2500));
        r.x.x_op = XDR_DECODE;
        Chunks c;
        chunks = &c;
        XDR dst;
        std::vector<char> mem(8000);
        if (fr)
            ASSERT_TRUE(xdrfr_create(&dst, nullptr, chunk_out, 0));
        else
            __zent_xdrmem_create(&dst, mem.data(), (u_int)mem.size(), XDR_ENCODE);
        ASSERT_TRUE(xdrrec_splice(&r.x, &dst, 5999)) << "rounded up to 6000";
        std::string got;
        if (fr) {
            // 6000 bytes fill five chunks of 1024 and leave 880. The flush hands over that partial
            // chunk, so c.out is complete only afterwards.
            ASSERT_NE(xdrfr_flush(&dst), -1);
            got = c.out;
        } else {
            got.assign(mem.data(), XDR_GETPOS(&dst));
        }
        EXPECT_TRUE(got == data);
        XDR_DESTROY(&dst);
    }
}

TEST(XdrRecSplice, ShortRecordIsPaddedWithZerosAndFails) {
    Rec r;
    r.f.in = frag(true, "abcdefgh");
    r.x.x_op = XDR_DECODE;
    // The 'x' filling shows that the padding is really written; zeroed memory would hide a missing
    // one.
    std::vector<char> mem(64, 'x');
    XDR dst;
    __zent_xdrmem_create(&dst, mem.data(), (u_int)mem.size(), XDR_ENCODE);
    EXPECT_FALSE(xdrrec_splice(&r.x, &dst, 16));
    // The destination still receives all 16 bytes that were asked for, so data coded after them
    // keeps its place although the splice reports failure.
    EXPECT_EQ(XDR_GETPOS(&dst), 16u);
    EXPECT_EQ(std::string(mem.data(), 16), std::string("abcdefgh") + std::string(8, '\0'));
}

TEST(XdrRecSplice, Splice2StopsAtAPieceAndReportsIt) {
    Rec r;
    r.f.in = frag(false, "abcd") + frag(true, "efgh");
    r.x.x_op = XDR_DECODE;
    std::vector<char> mem(64);
    XDR dst;
    __zent_xdrmem_create(&dst, mem.data(), (u_int)mem.size(), XDR_ENCODE);
    // In and out: the number wanted, then the number moved. 7 is rounded up to 8, but the first
    // fragment ends after 4, so the caller has to call again for the rest.
    u_int len = 7;
    ASSERT_TRUE(xdrrec_splice2(&r.x, &dst, &len));
    EXPECT_EQ(len, 4u) << "one fragment moved";
    len = 4;
    ASSERT_TRUE(xdrrec_splice2(&r.x, &dst, &len));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::string(mem.data(), XDR_GETPOS(&dst)), "abcdefgh");
    // A memory source goes through the plain copy.
    char src[8] = {'1', '2', '3', '4', '5', '6', '7', '8'};
    XDR ms;
    __zent_xdrmem_create(&ms, src, 8, XDR_DECODE);
    len = 6;
    ASSERT_TRUE(xdrrec_splice2(&ms, &dst, &len));
    // A memory source has no fragments to stop at, so the rounded length, 8 for 6, is moved in one
    // call.
    EXPECT_EQ(len, 8u);
    EXPECT_EQ(std::string(mem.data() + 8, 8), "12345678");
}

// ---- against libtirpc over a socketpair ----

namespace {

// The handle is the descriptor itself, cast to a pointer. A socket may take less than was offered,
// so the loop goes on until all is written; the stream sees either the full length or -1.
int sock_write(void *h, char *buf, int len) {
    int fd = (int)(intptr_t)h;
    int left = len;
    while (left > 0) {
        ssize_t n = write(fd, buf, (size_t)left);
        if (n <= 0)
            return -1;
        buf += n;
        left -= (int)n;
    }
    return len;
}
int sock_wext(void *h, char *buf, int len, char *data, int dlen) {
    int fd = (int)(intptr_t)h;
    struct iovec iov[2] = {{buf, (size_t)len}, {data, (size_t)dlen}};
    struct iovec *v = iov;
    int cnt = dlen ? 2 : 1;
    while (cnt > 0) {
        ssize_t n = writev(fd, v, cnt);
        if (n <= 0)
            return -1;
        size_t done = (size_t)n;
        // Drops the pieces that were written completely and then trims the one that was cut. With
        // pieces of 4 and 1500 bytes and a writev of 1000, the first goes away, and the second
        // moves on by 996 and has 504 left.
        while (cnt > 0 && done >= v->iov_len) {
            done -= v->iov_len;
            v++;
            cnt--;
        }
        if (cnt) {
            v->iov_base = (char *)v->iov_base + done;
            v->iov_len -= done;
        }
    }
    return len + dlen;
}
int sock_read(void *h, char *buf, int len) {
    ssize_t n = read((int)(intptr_t)h, buf, (size_t)len);
    // End of file (0) becomes -1 like an error, so the stream does not take it for an empty read
    // and try again.
    return n <= 0 ? -1 : (int)n;
}
// readv fills dst before buf, which is the order the stream expects. One call is enough, since a
// short count is a valid answer.
int sock_rext(void *h, char *dst, int dlen, char *buf, int blen) {
    struct iovec iov[2] = {{dst, (size_t)dlen}, {buf, (size_t)blen}};
    ssize_t n = readv((int)(intptr_t)h, iov, buf ? 2 : 1);
    return n <= 0 ? -1 : (int)n;
}

struct Pair {
    int fd[2];
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair() {
        close(fd[0]);
        close(fd[1]);
    }
};

// The records both sides exchange: words and byte runs of various sizes.
struct Item {
    bool is_word;
    int32_t w;
    std::string bytes;
};
// The fixed seeds give the same data on each call. The sizes lie around the direct-put threshold
// (1499, 1500) and far above the buffers (10000, 70000). The data of each record adds up to whole
// words, which skiprecord needs: 1499 + 1 + 4 = 1504.
std::vector<std::vector<Item>> records() {
    std::vector<std::vector<Item>> rs;
    rs.push_back({{true, 1, ""}, {true, -2, ""}});
    rs.push_back({{true, 3, ""}, {false, 0, pattern(1500, 10)}, {true, 4, ""}});
    rs.push_back({{false, 0, pattern(10000, 11)}});
    rs.push_back({{false, 0, pattern(1499, 12)}, {false, 0, pattern(1, 13)}, {true, 5, ""}});
    rs.push_back({{false, 0, pattern(70000, 14)}, {true, 6, ""}});
    // Small records in a row: when they are not sent at once, several share the output buffer and
    // arrive together.
    for (int i = 0; i < 20; i++)
        rs.push_back({{true, 100 + i, ""}});
    rs.push_back({{false, 0, pattern(1500, 15)}}); // direct put then a delayed end
    rs.push_back({{true, 7, ""}});
    return rs;
}

} // namespace

TEST(XdrRecTirpc, OurRecordsReadByLibtirpc) {
    for (int type : {XDRREC_CLASSIC, XDRREC_EXTENDED}) {
        for (bool sendnow : {true, false}) {
            SCOPED_TRACE(std::to_string(type) + (sendnow ? " now" : " later"));
            Pair p;
            auto rs = records();
            // Writes in a thread of its own because the records come to about 84 kB; a single
            // thread could block on a full socket buffer with nobody reading. p and rs are
            // captured by reference and outlive the thread through the join.
            std::thread writer([&] {
                XDR x;
                if (type == XDRREC_EXTENDED)
                    ASSERT_TRUE(xdrrecw2_create(&x, 1000, 1000, (void *)(intptr_t)p.fd[0],
                                                sock_rext, sock_wext));
                else
                    __zent_xdrrec_create(&x, 1000, 1000, (void *)(intptr_t)p.fd[0], sock_read,
                                         sock_write);
                x.x_op = XDR_ENCODE;
                for (size_t i = 0; i < rs.size(); i++) {
                    for (auto &it : rs[i]) {
                        if (it.is_word)
                            ASSERT_TRUE(XDR_PUTLONG(&x, &it.w));
                        else
                            ASSERT_TRUE(XDR_PUTBYTES(&x, it.bytes.data(), (u_int)it.bytes.size()));
                    }
                    // The last record is always sent, as no later record would push out a delayed
                    // one.
                    ASSERT_TRUE(__zent_xdrrec_endofrecord(&x, sendnow || i + 1 == rs.size()));
                }
                XDR_DESTROY(&x);
                // Closes just the writing direction, which gives the reader the end of file it
                // checks for after the last record.
                shutdown(p.fd[0], SHUT_WR);
            });
            tref::RecReader rd(p.fd[1], 0);
            for (auto &r : rs) {
                // libtirpc readers start each record with a skip.
                ASSERT_TRUE(rd.skiprecord());
                for (auto &it : r) {
                    if (it.is_word) {
                        int32_t w = 0;
                        ASSERT_TRUE(rd.getlong(w));
                        EXPECT_EQ(w, it.w);
                    } else {
                        std::string got(it.bytes.size(), '\0');
                        ASSERT_TRUE(rd.getbytes(got.data(), (unsigned)got.size()));
                        EXPECT_TRUE(got == it.bytes);
                    }
                }
            }
            writer.join();
            EXPECT_TRUE(rd.eof());
        }
    }
}

TEST(XdrRecTirpc, LibtirpcRecordsReadByOurs) {
    for (int type : {XDRREC_CLASSIC, XDRREC_EXTENDED}) {
        for (unsigned sendsize : {128u, 4000u}) {
            SCOPED_TRACE(std::to_string(type) + " " + std::to_string(sendsize));
            Pair p;
            auto rs = records();
            std::thread writer([&] {
                // A buffer of 128 bytes splits the larger records into many small fragments, while
                // 4000 gives a few long ones; our reader must join both the same way.
                tref::RecWriter w(p.fd[0], sendsize);
                for (size_t i = 0; i < rs.size(); i++) {
                    for (auto &it : rs[i]) {
                        if (it.is_word)
                            ASSERT_TRUE(w.putlong(it.w));
                        else
                            ASSERT_TRUE(w.putbytes(it.bytes.data(), (unsigned)it.bytes.size()));
                    }
                    ASSERT_TRUE(w.endofrecord(i % 2 == 0 || i + 1 == rs.size()));
                }
                shutdown(p.fd[0], SHUT_WR);
            });
            XDR x;
            if (type == XDRREC_EXTENDED)
                ASSERT_TRUE(
                    xdrrecw2_create(&x, 0, 0, (void *)(intptr_t)p.fd[1], sock_rext, sock_wext));
            else
                __zent_xdrrec_create(&x, 0, 0, (void *)(intptr_t)p.fd[1], sock_read, sock_write);
            x.x_op = XDR_DECODE;
            for (auto &r : rs) {
                // Needed before the first record too. There it finds nothing to skip and just
                // makes the stream ready for the first header.
                ASSERT_TRUE(__zent_xdrrec_skiprecord(&x));
                for (auto &it : r) {
                    if (it.is_word) {
                        int32_t w = 0;
                        ASSERT_TRUE(XDR_GETLONG(&x, &w));
                        EXPECT_EQ(w, it.w);
                    } else {
                        std::string got(it.bytes.size(), '\0');
                        ASSERT_TRUE(XDR_GETBYTES(&x, got.data(), (u_int)got.size()));
                        EXPECT_TRUE(got == it.bytes);
                    }
                }
            }
            writer.join();
            // Looks at the buffer alone; the failed read after it is what shows that the socket
            // has really ended.
            EXPECT_TRUE(__zent_xdrrec_eof(&x));
            int32_t w;
            EXPECT_FALSE(XDR_GETLONG(&x, &w)) << "end of file";
            XDR_DESTROY(&x);
        }
    }
}

TEST(XdrRecTirpc, FragmentAboveTheLimitFromLibtirpc) {
    std::string dir = make_tmpdir();
    // A new directory holds no noabortconn file, so the limit is enforced here whatever an earlier
    // test has left behind.
    setenv("VDX_DEBUG_DIR", dir.c_str(), 1);
    Pair p;
    std::string big = pattern(20000, 16);
    std::thread writer([&] {
        tref::RecWriter w(p.fd[0], 16384); // fragments of 16380 bytes
        ASSERT_TRUE(w.putbytes(big.data(), (unsigned)big.size()));
        ASSERT_TRUE(w.endofrecord(true));
        shutdown(p.fd[0], SHUT_WR);
    });
    XDR x;
    ASSERT_TRUE(xdrrecw2_create(&x, 0, 0, (void *)(intptr_t)p.fd[1], sock_rext, sock_wext));
    x.x_op = XDR_DECODE;
    Overflow o;
    // One byte below the length of the first fragment, so the test sits right on the border. The
    // 20000 bytes are sent as 16380 and 3620.
    xdrrec_set_fragmax(&x, 16379, on_overflow, &o);
    std::string got(big.size(), '\0');
    EXPECT_FALSE(XDR_GETBYTES(&x, got.data(), (u_int)got.size()));
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.len, 16380u);
    // Nobody reads on after the refusal, so the writer can finish only if the rest fits into the
    // socket buffer. A much larger big could make this join wait forever.
    writer.join();
    XDR_DESTROY(&x);
}
