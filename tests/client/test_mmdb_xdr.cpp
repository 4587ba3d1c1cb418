// Media database records: list and reply wire forms, string limits, bad
// input, long lists, the inline path and the version-4 records.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/mmdb_xdr.h"
#include "client/test_mmdb_fill.h"

namespace {

using mmdbtest::Filler;
using Bytes = std::vector<unsigned char>;

// Erases the record type so that routines for different records fit one table or helper. The
// template parameter still makes the compiler check that f has the shape of an XDR routine.
template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// Encodes into a zeroed buffer of cap bytes, then trims it to what was written. On failure out
// holds whatever was coded before the error, so callers check the result first. An encoding larger
// than the default 1 MiB needs an explicit cap.
bool encode_to(xdrproc_t proc, void *obj, Bytes *out, u_int cap = 1u << 20) {
    out->assign(cap, 0);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(out->data()), cap, XDR_ENCODE);
    bool ok = xdr_call(proc, &x, obj);
    // The position has to be read while the stream still exists, before XDR_DESTROY.
    out->resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

// Takes len apart from the vector so that a caller can offer just a prefix of a good message; it
// must not exceed in.size(). The const_cast is needed because one stream type serves both
// directions, while decoding only reads the buffer.
bool decode_from(xdrproc_t proc, void *obj, const Bytes &in, size_t len) {
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(in.data())),
                         (u_int)len, XDR_DECODE);
    bool ok = xdr_call(proc, &x, obj);
    XDR_DESTROY(&x);
    return ok;
}

// Appends one XDR word, most significant byte first. For 53001, which is 0xCF09, the shifts 24,
// 16, 8 and 0 give the bytes 00 00 CF 09.
void put32(Bytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b->push_back((unsigned char)(v >> s));
}

TEST(MmdbList, ThreeSaveSetsAreCodedElementByElement) {
    Filler f;
    ss_rslt r{};
    r.status = MMDB_RECORDS;
    // The two member pointers name the function that makes a record and the node field that holds
    // it. The expected more-words below count on exactly three nodes.
    r.u.list = f.list<ss_lst>(&Filler::ss, &ss_lst::ss);
    Bytes got;
    ASSERT_TRUE(encode_to(P(xdr_ss_rslt), &r, &got));

    // The framing words are written by hand, but each record comes from xdr_ss_t itself. The
    // comparison therefore checks how the list wraps its records, not the layout of a record.
    Bytes want;
    put32(&want, 2); // status
    put32(&want, 1); // the list is present
    int i = 0;
    for (ss_lst *n = r.u.list; n; n = n->next, i++) {
        put32(&want, 1); // the record is present
        Bytes one;
        ASSERT_TRUE(encode_to(P(xdr_ss_t), n->ss, &one));
        want.insert(want.end(), one.begin(), one.end());
        put32(&want, i < 2 ? 1 : 0); // more-words 1, 1, 0
    }
    EXPECT_EQ(got, want);

    ss_rslt d{};
    ASSERT_TRUE(decode_from(P(xdr_ss_rslt), &d, got, got.size()));
    ASSERT_EQ(d.status, MMDB_RECORDS);
    int count = 0;
    for (ss_lst *n = d.u.list; n; n = n->next, count++) {
        ASSERT_NE(n->ss, nullptr);
        // Indexes the source list as an array while walking the decoded one by its links, so it
        // relies on the Filler placing its nodes next to each other.
        EXPECT_STREQ(n->ss->ss_name, r.u.list[count].ss->ss_name);
    }
    EXPECT_EQ(count, 3);
    __zent_xdr_free(P(xdr_ss_rslt), &d);
    EXPECT_EQ(d.u.list, nullptr);
}

TEST(MmdbList, EmptyReplyHasNoList) {
    Bytes in;
    put32(&in, 2);
    // A presence word of 0 stands for a null list pointer, so the reply ends here and no record or
    // more-word follows.
    put32(&in, 0);
    ss_rslt d;
    std::memset(&d, 0, sizeof d);
    ASSERT_TRUE(decode_from(P(xdr_ss_rslt), &d, in, in.size()));
    EXPECT_EQ(d.status, MMDB_RECORDS);
    EXPECT_EQ(d.u.list, nullptr);
    __zent_xdr_free(P(xdr_ss_rslt), &d);
}

TEST(MmdbReply, OtherStatusCarriesTheServersError) {
    Bytes in;
    // A status other than MMDB_RECORDS selects the error arm of the union: a code, then a counted
    // text. "busy" is four bytes long, so it needs no padding.
    put32(&in, 5);
    put32(&in, 53001);
    put32(&in, 4);
    for (char c : std::string("busy"))
        in.push_back((unsigned char)c);
    vol6r_rslt d{};
    ASSERT_TRUE(decode_from(P(xdr_vol6r_rslt), &d, in, in.size()));
    EXPECT_EQ(d.status, 5);
    EXPECT_EQ(d.u.err.code, 53001);
    EXPECT_STREQ(d.u.err.text, "busy");
    __zent_xdr_free(P(xdr_vol6r_rslt), &d);

    // An error text over 2048 bytes is refused.
    Bytes big;
    put32(&big, 5);
    put32(&big, 1);
    put32(&big, 2049);
    // 2049 text bytes plus 3 of padding make 2052. The message is thus complete, and the length
    // limit is what must refuse it, not a lack of input.
    big.resize(big.size() + 2052, 'x');
    ss_rslt e{};
    EXPECT_FALSE(decode_from(P(xdr_ss_rslt), &e, big, big.size()));
    // A refused decode may still have set part of the reply, so the free pass runs after failures
    // too.
    __zent_xdr_free(P(xdr_ss_rslt), &e);
}

// Puts one overlong client name into otherwise good records. Version 5 takes 64 bytes and refuses
// 65, while version 6 takes both 65 and 100000.
TEST(MmdbStrings, VersionFiveLimitIs64VersionSixHasNone) {
    struct Row {
        const char *what;
        size_t len;
        bool v6;
        bool ok;
    } rows[] = {
        {"v5 64", 64, false, true},
        {"v5 65", 65, false, false},
        {"v6 65", 65, true, true},
        {"v6 100000", 100000, true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::string name(row.len, 'n');
        Filler f;
        Bytes out;
        if (row.v6) {
            ss6_t *s = f.ss6();
            // The record borrows the characters of name, which therefore has to outlive the
            // encoding.
            s->ss6_client = name.data();
            EXPECT_EQ(encode_to(P(xdr_ss6_t), s, &out), row.ok);
        } else {
            ss_t *s = f.ss();
            s->ss_client = name.data();
            EXPECT_EQ(encode_to(P(xdr_ss_t), s, &out), row.ok);
        }
    }

    // A version-5 name of 65 bytes on the wire does not decode either.
    std::string name(65, 'n');
    // The leading fields of ss_t and a 65-byte string.
    Bytes in;
    for (int i = 0; i < 4; i++)
        put32(&in, 1);
    put32(&in, 65);
    in.insert(in.end(), name.begin(), name.end());
    // 65 bytes need 3 of padding to reach the next multiple of four, 68.
    in.resize(in.size() + 3, 0);
    ss_t d{};
    EXPECT_FALSE(decode_from(P(xdr_ss_t), &d, in, in.size()));
    __zent_xdr_free(P(xdr_ss_t), &d);
}

// Every prefix of a good encoding fails to decode, and the free pass
// releases what was decoded up to the failure.
struct Kind {
    const char *name;
    // Builds a sample in memory belonging to the Filler passed in and returns it with its routine.
    // The Filler must live as long as the object is used.
    std::function<std::pair<xdrproc_t, void *>(Filler &)> make;
    // Size of the decoded type. The type itself is erased by the void pointer, so the test needs
    // this to set aside storage for a decode.
    size_t size;
};

TEST(MmdbBadInput, EveryTruncationFailsCleanly) {
    const Kind kinds[] = {
        {"ss_rslt",
         [](Filler &f) -> std::pair<xdrproc_t, void *> {
             auto *r = f.alloc<ss_rslt>(1);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<ss_lst>(&Filler::ss, &ss_lst::ss);
             return {P(xdr_ss_rslt), r};
         },
         sizeof(ss_rslt)},
        {"vol_rslt",
         [](Filler &f) -> std::pair<xdrproc_t, void *> {
             auto *r = f.alloc<vol_rslt>(1);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<vol_lst>(&Filler::vol, &vol_lst::vol);
             return {P(xdr_vol_rslt), r};
         },
         sizeof(vol_rslt)},
        {"ss6r_rslt",
         [](Filler &f) -> std::pair<xdrproc_t, void *> {
             auto *r = f.alloc<ss6r_rslt>(1);
             r->status = MMDB_RECORDS;
             r->u.recs.list = f.list<ss6_lst>(&Filler::ss6, &ss6_lst::ss);
             r->u.recs.flag = 7;
             return {P(xdr_ss6r_rslt), r};
         },
         sizeof(ss6r_rslt)},
        {"vol6_rslt",
         [](Filler &f) -> std::pair<xdrproc_t, void *> {
             auto *r = f.alloc<vol6_rslt>(1);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<vol6_lst>(&Filler::vol6, &vol6_lst::vol);
             return {P(xdr_vol6_rslt), r};
         },
         sizeof(vol6_rslt)},
        {"select_vol6_args",
         [](Filler &f) -> std::pair<xdrproc_t, void *> {
             auto *a = f.alloc<MMDB_SELECT_VOL6_args>(1);
             // The info record is reached through a pointer, so it needs storage of its own before
             // svi6 can fill it.
             a->info = f.alloc<select_vol6_info>(1);
             f.svi6(a->info);
             a->flag = 1;
             return {P(xdr_MMDB_SELECT_VOL6_args), a};
         },
         sizeof(MMDB_SELECT_VOL6_args)},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.name);
        Filler f;
        auto [proc, obj] = k.make(f);
        Bytes good;
        ASSERT_TRUE(encode_to(proc, obj, &good));
        // XDR items take multiples of four bytes, so the cut moves one word at a time, from no
        // input at all to one word short of the full message.
        for (size_t len = 0; len < good.size(); len += 4) {
            // Fresh zeroed storage for each length. The decoder allocates where it finds a null
            // pointer and the free pass follows those that are set, so leftovers from an earlier
            // round would mislead both.
            std::vector<unsigned char> d(k.size, 0);
            EXPECT_FALSE(decode_from(proc, d.data(), good, len)) << "length " << len;
            // Runs whether or not the decode got anywhere; at length 0 it meets a wholly zeroed
            // object and has to accept that as well.
            __zent_xdr_free(proc, d.data());
        }
        // The full length must decode. Without this check, a routine that refused every input
        // would pass the loop above.
        std::vector<unsigned char> d(k.size, 0);
        EXPECT_TRUE(decode_from(proc, d.data(), good, good.size()));
        __zent_xdr_free(proc, d.data());
    }
}

TEST(MmdbBadInput, HugeCountsDoNotAllocateAhead) {
    // A save set claiming 2^32-1 copies in a 100-byte message.
    Bytes in;
    for (int i = 0; i < 4; i++)
        put32(&in, 1);
    put32(&in, 0); // client ""
    put32(&in, 0); // name ""
    for (int i = 0; i < 5; i++)
        put32(&in, 1);
    put32(&in, 0);          // no attributes
    // Just one word follows this count. A decoder that sized an array from the count would ask for
    // billions of entries before it noticed that the input had ended.
    put32(&in, 0xFFFFFFFF); // copies
    put32(&in, 1);
    ss_t d{};
    EXPECT_FALSE(decode_from(P(xdr_ss_t), &d, in, in.size()));
    __zent_xdr_free(P(xdr_ss_t), &d);
}

// Decoding a list of 100000 save sets on a small stack: the routine loops.
void *decode_long(void *arg) {
    auto *in = static_cast<Bytes *>(arg);
    // The result lives on the heap because it outlives this thread and reaches the test through
    // pthread_join. Zeroed memory gives the decoder null pointers to start from.
    auto *r = static_cast<ss_rslt *>(calloc(1, sizeof(ss_rslt)));
    bool ok = decode_from(P(xdr_ss_rslt), r, *in, in->size());
    // On failure the comma expression frees the partly decoded list, then the reply itself, and
    // yields null, which the test checks after the join.
    return ok ? r : (__zent_xdr_free(P(xdr_ss_rslt), r), free(r), nullptr);
}

TEST(MmdbList, HundredThousandElementsNeedNoDeepStack) {
    constexpr int kCount = 100000;
    ss_t one{};
    char empty[] = "";
    // Empty strings, not null pointers: XDR has a wire form for a string of length 0 but none for
    // a missing one.
    one.ss_client = empty;
    one.ss_name = empty;
    one.ss_id = 42;
    Bytes rec;
    ASSERT_TRUE(encode_to(P(xdr_ss_t), &one, &rec));
    Bytes in;
    put32(&in, 2);
    put32(&in, 1);
    for (int i = 0; i < kCount; i++) {
        put32(&in, 1);
        in.insert(in.end(), rec.begin(), rec.end());
        // The more-word is 1 after each element but the last: for i = 99999 the comparison 100000
        // < 100000 gives 0 and closes the list.
        put32(&in, i + 1 < kCount);
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB shared by 100000 elements is under 3 bytes each, so a decoder that called itself
    // once per element could not fit.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, decode_long, &in), 0);
    void *res = nullptr;
    // The thread reads the vector in, which is local to this test, so it has to finish before the
    // test goes on.
    pthread_join(t, &res);
    pthread_attr_destroy(&attr);
    ASSERT_NE(res, nullptr);
    auto *r = static_cast<ss_rslt *>(res);
    int n = 0;
    for (ss_lst *l = r->u.list; l; l = l->next, n++)
        ASSERT_EQ(l->ss->ss_id, 42u);
    EXPECT_EQ(n, kCount);

    // Encoding gives back the same bytes; freeing takes every node.
    Bytes again;
    // The default capacity would be too small. Two list words and two string lengths already make
    // 16 bytes per element, 1.6 MB in all, so the capacity is taken from the input with a little
    // room to spare.
    ASSERT_TRUE(encode_to(P(xdr_ss_rslt), r, &again, (u_int)in.size() + 64));
    EXPECT_EQ(again, in);
    __zent_xdr_free(P(xdr_ss_rslt), r);
    EXPECT_EQ(r->u.list, nullptr);
    // The XDR free pass releases what the reply points to, not the reply itself, which came from
    // calloc in decode_long.
    free(r);
}

// A memory stream whose inline buffer is never offered.
int32_t *no_inline(XDR *, int) {
    // Null is a legal answer to an inline request, and the routine must then code its words one at
    // a time.
    return nullptr;
}

// Works like encode_to or decode_from, depending on op, but forces the word-by-word path. Encoding
// replaces buf with 64 KiB and trims it afterwards; decoding reads all of buf as it stands.
bool code_without_inline(xdrproc_t proc, void *obj, Bytes *buf, enum xdr_op op) {
    if (op == XDR_ENCODE)
        buf->assign(1u << 16, 0);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf->data()), (u_int)buf->size(), op);
    // The table of operations is reached through a pointer, so a copy is altered and only this
    // stream uses it. The copy has to last until XDR_DESTROY, which goes through it too.
    struct xdr_ops ops = *x.x_ops;
    ops.x_inline = no_inline;
    x.x_ops = &ops;
    bool ok = xdr_call(proc, &x, obj);
    if (op == XDR_ENCODE)
        buf->resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return ok;
}

// Codes five record types both ways. The bytes must match, and bytes decoded the slow way must
// encode again to the same message.
TEST(MmdbInline, WordRunsCodeTheSameWithoutTheInlineBuffer) {
    Filler f;
    ssidb_t sid{};
    std::memcpy(sid.sid_client, "client", 6);
    std::memcpy(sid.sid_name, "name", 4);
    // Negative and all-ones values are chosen here and below because they show up a wrong sign
    // extension, which small positive numbers would hide.
    sid.sid_savetime = -5;
    sid.sid_flags = 0x09000104;
    sid.sid_id = 77;
    std::memcpy(sid.sid_rid.rid_bytes, "0123456789ab", 12);
    voldb_t vdb{};
    vdb.vdb_id = 3;
    vdb.vdb_swords[0] = -1;
    vdb.vdb_words2[7] = 0xFFFFFFFFul;
    ssvdb_t ssv{};
    ssv.ssv_ids[3] = 9;
    ssv.ssv_word = -2;
    struct Row {
        const char *what;
        xdrproc_t proc;
        void *obj;
        size_t size;
    } rows[] = {
        {"ss_t", P(xdr_ss_t), f.ss(), sizeof(ss_t)},
        {"vol_t", P(xdr_vol_t), f.vol(), sizeof(vol_t)},
        {"ssidb_t", P(xdr_ssidb_t), &sid, sizeof sid},
        {"voldb_t", P(xdr_voldb_t), &vdb, sizeof vdb},
        {"ssvdb_t", P(xdr_ssvdb_t), &ssv, sizeof ssv},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes fast, slow;
        ASSERT_TRUE(encode_to(row.proc, row.obj, &fast));
        ASSERT_TRUE(code_without_inline(row.proc, row.obj, &slow, XDR_ENCODE));
        EXPECT_EQ(fast, slow);
        std::vector<unsigned char> d(row.size, 0);
        ASSERT_TRUE(code_without_inline(row.proc, d.data(), &slow, XDR_DECODE));
        // The decoded record is compared through its encoding. Comparing memory would fail for
        // records with pointers, since the decoded copy has addresses of its own.
        Bytes again;
        ASSERT_TRUE(encode_to(row.proc, d.data(), &again));
        EXPECT_EQ(again, fast);
        __zent_xdr_free(row.proc, d.data());
    }
}

TEST(MmdbInline, SignedWordsKeepTheirSign) {
    ssfrag_t fr{};
    // -3 travels as 0xFFFFFFFD and must come back negative, while the unsigned 0xFFFFFFFE must
    // come back as 4294967294 and not as -2. The two fields thus need different widening when they
    // are wider than 32 bits.
    fr.sf_word = -3;
    fr.sf_words[2] = 0xFFFFFFFEul;
    Bytes b;
    ASSERT_TRUE(encode_to(P(xdr_ssfrag_t), &fr, &b));
    ssfrag_t d{};
    ASSERT_TRUE(decode_from(P(xdr_ssfrag_t), &d, b, b.size()));
    EXPECT_EQ(d.sf_word, -3);
    EXPECT_EQ(d.sf_words[2], 0xFFFFFFFEul);
}

TEST(MmdbVersion4, LocationCharactersTravelAsWords) {
    vollocdb_t loc{};
    loc.vloc_word = 1;
    loc.vloc_id = 2;
    std::memcpy(loc.vloc_location, "Ab", 2);
    Bytes b;
    ASSERT_TRUE(encode_to(P(xdr_vollocdb_t), &loc, &b));
    // Two leading words and 64 characters at one word each make 264 bytes; packed characters would
    // have taken only 16 words.
    ASSERT_EQ(b.size(), 4u * (2 + 64));
    Bytes want;
    put32(&want, 1);
    put32(&want, 2);
    put32(&want, 'A');
    put32(&want, 'b');
    // The zero fill stands for the 62 unused characters, each of which still travels as a whole
    // word.
    want.resize(b.size(), 0);
    EXPECT_EQ(b, want);
}

TEST(MmdbVersion4, InlineListsAndResults) {
    // These nodes live on the stack, so only the decoded copy d goes through the free pass, never
    // r.
    ssvdb_list second{};
    second.rec.ssv_ids[0] = 2;
    ssvdb_list first{};
    first.rec.ssv_ids[0] = 1;
    first.next = &second;
    ssv_result r{MMDB_RECORDS, &first};
    Bytes b;
    ASSERT_TRUE(encode_to(P(xdr_ssv_result), &r, &b));
    // status, presence, rec (6 words + 12 bytes), more 1, rec, more 0
    ASSERT_EQ(b.size(), 4u * 2 + 2 * (24 + 12 + 4));
    // Words are big-endian, so a small value sits in the last of its four bytes. The first record
    // starts after two words, at 8, and its first id therefore shows at byte 11.
    EXPECT_EQ(b[8 + 3], 1);
    EXPECT_EQ(b[8 + 36 + 3], 1);   // more-word 1
    // One record of 36 bytes and its more-word take 40, which puts the second record at byte 48.
    EXPECT_EQ(b[8 + 40 + 3], 2);   // second record
    EXPECT_EQ(b[b.size() - 1], 0); // more-word 0
    ssv_result d{};
    ASSERT_TRUE(decode_from(P(xdr_ssv_result), &d, b, b.size()));
    ASSERT_NE(d.list, nullptr);
    ASSERT_NE(d.list->next, nullptr);
    EXPECT_EQ(d.list->next->rec.ssv_ids[0], 2u);
    EXPECT_EQ(d.list->next->next, nullptr);
    __zent_xdr_free(P(xdr_ssv_result), &d);

    // Any other status is the whole reply.
    Bytes st;
    // One word is the entire input: unlike the error replies tested above, this result carries
    // neither code nor text after a failing status.
    put32(&st, 3);
    ssi_result e{};
    ASSERT_TRUE(decode_from(P(xdr_ssi_result), &e, st, st.size()));
    EXPECT_EQ(e.status, 3);
    EXPECT_EQ(e.list, nullptr);
}

TEST(MmdbFree, FreeingTwiceIsHarmless) {
    Filler f;
    ss6r_rslt r{};
    r.status = MMDB_RECORDS;
    r.u.recs.list = f.list<ss6_lst>(&Filler::ss6, &ss6_lst::ss);
    Bytes b;
    ASSERT_TRUE(encode_to(P(xdr_ss6r_rslt), &r, &b));
    ss6r_rslt d{};
    ASSERT_TRUE(decode_from(P(xdr_ss6r_rslt), &d, b, b.size()));
    __zent_xdr_free(P(xdr_ss6r_rslt), &d);
    // This holds because the free pass clears each pointer it releases. The status still selects
    // the list, so the second pass goes the same way and must find null there.
    __zent_xdr_free(P(xdr_ss6r_rslt), &d);
    EXPECT_EQ(d.u.recs.list, nullptr);
}

} // namespace
