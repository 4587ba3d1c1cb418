// Media manager records against rpcgen's routines of the stand-in's own
// protocol definitions, and decoding of bad replies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/mm_xdr.h"
#include "resdb/xdr_proc.h"

#ifdef VDX_HAVE_MM_REF
#include "test_mm_ref.h"
#endif

using vdx::resdb::as_proc;

namespace {

using Bytes = std::vector<unsigned char>;
// Compares the client's XDR routines byte for byte with rpcgen's, then feeds them malformed input.
// Each row of kCases ties a fixture number to two lambdas made by REC: one fills and encodes a
// record, the other decodes bytes and encodes the result again. The table test passes bytes in
// both directions and cuts each reference short at every length. encode and recode also serve the
// later tests, which need no reference and cover unknown status values, the chunk in two runs and
// the retrieve reply. Records must fit in this buffer size, or encoding fails.
constexpr u_int kBuf = 4096;

// An empty vector means that encoding failed. The stream writes into b directly, so b is sized in
// full first and cut to the stream position afterwards.
Bytes encode(xdrproc_t proc, void *obj) {
    Bytes b(kBuf);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), kBuf, XDR_ENCODE);
    bool_t ok = proc(&x, obj);
    b.resize(ok ? XDR_GETPOS(&x) : 0);
    return b;
}

// Decodes into a fresh record, re-encodes it, frees it.
struct Decoded {
    bool ok = false;
    // Where decoding stopped, recorded for failures too.
    u_int used = 0;
    // Stays empty when decoding failed.
    Bytes again;
};

template <class R> Decoded recode(bool_t (*proc)(XDR *, R *), const Bytes &in) {
    Decoded d;
    // Zeroed so that decoders see null pointers and allocate. It also lets the freeing pass below
    // run after a decode that stopped partway, as fields not yet reached are still null.
    R *r = static_cast<R *>(calloc(1, sizeof(R)));
    XDR x;
    // The stream wants a writable pointer, so it gets a copy and the caller's bytes stay const.
    Bytes c = in;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(c.data()), static_cast<u_int>(c.size()),
                         XDR_DECODE);
    d.ok = proc(&x, r);
    d.used = XDR_GETPOS(&x);
    if (d.ok)
        d.again = encode(as_proc(proc), r);
    // Comes after the second encoding, which still reads the memory released here. This frees what
    // the record points to; the record itself goes with free.
    __zent_xdr_free(as_proc(proc), r);
    free(r);
    return d;
}

// Writable arrays because the record fields are plain char pointers. The texts must equal the
// MMREF_ macros used by the rpcgen side, or the byte comparison fails.
char g_data[] = "save stream bytes!";
char g_area[] = "/vdx/tmp/ichunk.7";
char g_errtext[] = "media manager busy";
char g_host[] = "mm.example";

// Plain function pointers are enough because the lambdas from REC capture nothing. The name labels
// failures in the trace.
struct Case {
    const char *name;
    int fixture;
    Bytes (*ours)();
    Decoded (*back)(const Bytes &);
};

// Expands to two lambdas with a comma between them, filling ours and back of one Case. It is
// variadic because commas inside a setup block would otherwise split it into several macro
// arguments. The block closes before encode runs, so anything the record points to must be static
// or global; an ordinary local would be gone by then.
#define REC(T, ...)                                                                                \
    []() {                                                                                         \
        T r;                                                                                       \
        memset(&r, 0, sizeof r);                                                                   \
        __VA_ARGS__;                                                                               \
        return encode(as_proc(xdr_##T), &r);                                                       \
    },                                                                                             \
        [](const Bytes &b) { return recode(xdr_##T, b); }

#ifdef VDX_HAVE_MM_REF
// Each row must set the same values as the matching case of build in test_mm_rpcgen.c. Fields not
// mentioned are zero on both sides.
const Case kCases[] = {
    {"sstart args", MMREF_SSTART_ARGS,
     REC(MM_SSTART_args,
         {
             r.now = 1700000100u;
             r.ssid = 0x80000017u;
         })},
    {"sstart ok", MMREF_SSTART_OK,
     REC(sstart_reply,
         {
             r.status = MM_OK;
             r.ssid = 0x80000017u;
             r.savetime = 1700000042u;
         })},
    {"sstart busy", MMREF_SSTART_BUSY,
     REC(sstart_reply,
         {
             r.status = MM_BUSY;
             r.err.code = 23013;
             r.err.text = g_errtext;
         })},
    {"reply ok", MMREF_REPLY_OK, REC(mm_reply, { r.status = MM_OK; })},
    {"reply error", MMREF_REPLY_ERR,
     REC(mm_reply,
         {
             r.status = MM_ERROR;
             r.err.code = 23013;
             r.err.text = g_errtext;
         })},
    {"chunk", MMREF_CHUNK_ARGS,
     REC(MM_CHUNK_args,
         {
             r.ssid = 0x80000017u;
             r.chunk.chunk_t_len = 18;
             r.chunk.chunk_t_val = g_data;
         })},
    {"empty chunk", MMREF_CHUNK_EMPTY, REC(MM_CHUNK_args, { r.ssid = 1; })},
    {"mark", MMREF_MARK_ARGS,
     REC(MM_MARK_args,
         {
             r.ssid = 0x80000017u;
             r.files = 0xfffffffeu;
         })},
    {"send", MMREF_SEND_ARGS,
     REC(MM_SEND_args,
         {
             r.ssid = 0x80000017u;
             r.flag = 1;
             r.files = 77;
         })},
    {"rstart", MMREF_RSTART_ARGS,
     REC(MM_RSTART64_args,
         {
             static vdxname host;
             static rlist_t *none;
             host = g_host;
             none = nullptr;
             r.host = &host;
             r.rlist = &none;
             r.word = 3;
         })},
    {"rstart without host or list", MMREF_RSTART_NULL,
     REC(MM_RSTART64_args, { r.word = 0xffffffffu; })},
    {"check", MMREF_CHECK_ARGS,
     REC(MM_CHECK_args,
         {
             static char t0[] = "tape0", empty[] = "";
             r.s1 = t0;
             r.s2 = empty;
         })},
    {"ichunk setup args", MMREF_ICHUNK_SETUP_ARGS,
     REC(MM_ICHUNK_SETUP_args,
         {
             r.ssid = 0x80000017u;
             r.layout = MM_ICHUNK_LAYOUT;
         })},
    {"ichunk setup results", MMREF_ICHUNK_SETUP_RESULTS,
     REC(ichunk_setup_results,
         {
             r.name = g_area;
             r.size = 1u << 20;
             r.hdr_off = 64;
             r.maparg = 5;
             r.kept = 0xdeadbeefu;
         })},
    {"one ichunk", MMREF_ONE_ICHUNK_ARGS,
     REC(MM_ONE_ICHUNK_args,
         {
             r.ssid = 9;
             r.chunk = {1, 2, 3, 4};
         })},
    {"host and device", MMREF_HOST_DEVICE,
     REC(mm_host_device_reply,
         {
             static char h[] = "host", d[] = "/dev/nst0", e[] = "";
             r.s1 = h;
             r.s2 = d;
             r.s3 = e;
         })},
    {"ichunks", MMREF_ICHUNK_ARGS,
     REC(MM_ICHUNK_args,
         {
             static ichunk_t c[3] = {{0, 1, 32, 64}, {0xFFFFFFFFu, 1, 112, 4000}, {7, 2, 0, 64}};
             r.ssid = 0x80000017u;
             r.chunks = {3, c};
         })},
    {"irec setup args", MMREF_IREC_SETUP_ARGS,
     REC(MM_IREC_SETUP_args,
         {
             r.recover_id = 41;
             r.layout = MM_ICHUNK_LAYOUT;
         })},
    {"recover item: area", MMREF_RECITEM_SETUP,
     REC(ichunk_recitem,
         {
             r.word = 5;
             r.item.type = IREC_SETUP_RESULTS;
             r.item.u.setup = {g_area, 1u << 20, 64, 5, 64};
         })},
    {"recover item: chunk", MMREF_RECITEM_CHUNK,
     REC(ichunk_recitem,
         {
             r.item.type = IREC_CHUNK;
             r.item.u.chunk = {0xFFFFFFFFu, 1, 112, 4000};
         })},
    {"recover item: inline", MMREF_RECITEM_INLINE,
     REC(ichunk_recitem,
         {
             static char d[] = "inline bytes";
             r.item.type = IREC_INLINE;
             r.item.u.data = {sizeof d - 1, d};
         })},
    {"recover item: release", MMREF_RECITEM_RELEASE,
     REC(ichunk_recitem,
         {
             r.word = 0xFFFFFFFFu;
             r.item.type = IREC_RELEASE;
         })},
};

TEST(MmXdr, MatchesRpcgenBothWays) {
    // A fixture added to the enum without a row here fails at once instead of going untested.
    ASSERT_EQ(sizeof(kCases) / sizeof(kCases[0]), static_cast<size_t>(MMREF_COUNT));
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        Bytes ref(kBuf);
        size_t n = mmref_encode(c.fixture, ref.data(), ref.size());
        // The reference side returns 0 when it cannot encode; stopping here keeps that from
        // passing as an empty match.
        ASSERT_GT(n, 0u);
        ref.resize(n);
        Bytes ours = c.ours();
        EXPECT_EQ(ours, ref);

        // We read rpcgen's bytes and write them back unchanged.
        Decoded d = c.back(ref);
        ASSERT_TRUE(d.ok);
        // Checks that the whole input was read, which equal bytes after re-encoding would not
        // prove on their own.
        EXPECT_EQ(d.used, n);
        EXPECT_EQ(d.again, ref);

        // rpcgen reads ours and writes them back unchanged.
        Bytes out(kBuf);
        size_t used = 0;
        size_t m = mmref_recode(c.fixture, ours.data(), ours.size(), out.data(), out.size(), &used);
        // m is 0 when rpcgen rejects our bytes; out then becomes empty and the comparison below
        // reports it.
        out.resize(m);
        EXPECT_EQ(used, ours.size());
        EXPECT_EQ(out, ours);

        // Every truncation fails to decode and frees what it got.
        for (size_t k = 0; k < ref.size(); ++k) {
            // Lengths run from 0 to one less than the full record. For the 18-byte chunk text this
            // includes cuts that lack just its padding, which must fail as well.
            Bytes cut(ref.begin(), ref.begin() + static_cast<long>(k));
            EXPECT_FALSE(c.back(cut).ok) << "prefix " << k;
        }
    }
}
#endif

// Writes each word with its high byte first, as XDR does: 0x01020304 becomes the bytes 1, 2, 3, 4.
Bytes words(std::initializer_list<uint32_t> ws) {
    Bytes b;
    for (uint32_t w : ws)
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(w >> s));
    return b;
}

TEST(MmXdr, UnknownStatusFailsToDecode) {
    // The words after the status are enough for the known replies to decode, so a failure comes
    // from the status and not from input that ends early.
    for (uint32_t st : {3u, 0xffffffffu, 100u}) {
        EXPECT_FALSE(recode(xdr_sstart_reply, words({st, 1, 2})).ok) << st;
        EXPECT_FALSE(recode(xdr_mm_reply, words({st, 0, 0})).ok) << st;
    }
    // A busy reply carries an error record; its text is bounded.
    EXPECT_TRUE(recode(xdr_mm_reply, words({2, 23013, 0})).ok);
    EXPECT_FALSE(recode(xdr_mm_reply, words({2, 23013, 4096})).ok);
    // Recover items of a type without an arm.
    for (uint32_t type : {0u, 5u, 0xFFFFFFFFu})
        EXPECT_FALSE(recode(xdr_ichunk_recitem, words({0, type, 0, 0, 0, 0})).ok) << type;
}

// Padding may come just once, after both runs. With 5 + 19, padding the first run to 8 would shift
// the rest and break the match with the single 24-byte chunk, while 3 + 4 needs one padding byte
// at the end. The splits with a 0 cover an empty run on either side and an empty chunk.
TEST(MmXdr, TwoRunChunkIsTheChunkOfBothRuns) {
    struct Split {
        u_int a, b;
    };
    const char data[] = "0123456789abcdefghijklmn"; // 24 bytes
    for (Split s :
         {Split{0, 24}, Split{24, 0}, Split{8, 16}, Split{5, 19}, Split{0, 0}, Split{3, 4}}) {
        chunk2_t c2 = {0x17, s.a, data, s.b, data + s.a};
        // The length is the sum of the runs, and both records read the same array; encoding does
        // not write to it, so the const cast does no harm.
        MM_CHUNK_args one = {0x17, {s.a + s.b, const_cast<char *>(data)}};
        EXPECT_EQ(encode(as_proc(xdr_chunk2_t), &c2), encode(as_proc(xdr_MM_CHUNK_args), &one))
            << s.a << "+" << s.b;
    }
    // The lengths add up to 0x100000010, which wraps to 16 in 32 bits and would look like a small
    // chunk. Encoding has to refuse it, and before reading runs that are far longer than data.
    chunk2_t big = {1, 0xfffffff0u, data, 0x20, data};
    EXPECT_TRUE(encode(as_proc(xdr_chunk2_t), &big).empty());
}

// Decoding stores the stream's address in the reply and leaves the data for the caller to read, so
// the stream must outlive the reply.
TEST(MmXdr, RetrieveReplyKeepsTheStream) {
    Bytes b = words({1, 2});
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), static_cast<u_int>(b.size()),
                         XDR_DECODE);
    mmretrieve_reply r = {nullptr};
    ASSERT_TRUE(xdr_mmretrieve_reply(&x, &r));
    EXPECT_EQ(r.xdrs, &x);
    EXPECT_EQ(XDR_GETPOS(&x), 0u); // nothing consumed
    // The same stream is switched to the other operations: encoding is refused, while freeing
    // succeeds so that the usual cleanup of a reply works.
    x.x_op = XDR_ENCODE;
    EXPECT_FALSE(xdr_mmretrieve_reply(&x, &r));
    x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_mmretrieve_reply(&x, &r));
}

} // namespace
