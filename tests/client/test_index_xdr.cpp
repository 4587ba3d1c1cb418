// Wire forms of the client file index's records, against rpcgen's routines
// generated from the stand-in's own protocol definition.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/index_xdr.h"
#include "resdb/xdr_proc.h"
#include "test_index_ref.h"

using vdx::resdb::as_proc;

namespace {

using Bytes = std::vector<unsigned char>;

// Checks the library's coding routines for index records against generated ones and against
// damaged input. A Fixture builds the library's form of a numbered record, encode() turns it into
// bytes, and recode() decodes bytes, encodes them again and frees the result. The same number
// reaches the generated side through idxref_encode and idxref_recode, so only bytes are compared,
// never structures. The other tests cut encodings short, send values too wide for the old form and
// offer an unexpected status.
union AnyRec {
    VDXFX_START_args start;
    vdxfx_start_res sres;
    VDXFX_END_args end;
    VDXFX_STORE_args store;
    VDXFX_STORE_6_args store6;
    VDXFX_DELETE_args del;
    VDXFX_DELETE_SS_args delss;
    VDXFX_DELETE_SS_6_args delss6;
    VDXFX_UPDATE_args upd;
    VDXFX_LOOKUP_args look;
    VDXFX_LOOKUP_6_args look6;
    VDXFX_MANAGE_args man;
    VDXFX_MANAGE_6_args man6;
    VDXFX_INFO_args info;
    VDXFX_INFO_6_args info6;
    vdxfx_lookup_res lres;
    vdxfx6_lookup_res lres6;
    vdxfx_info_res ires;
    vdxfx6_info_res ires6;
    vdxfx_sessions_res sess;
};

// Takes the routine with its real record type, so T is deduced at each use and anything that is
// not an XDR routine for a record fails to compile. The type is lost only in the conversion to
// xdrproc_t.
template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return as_proc(f);
}

// Filled by position, so the order must follow enum idxref_fixture exactly: entries 5 and 6 are
// the two STORE_6 fixtures, entries 12 and 13 the two LOOKUP_6 ones. A missing entry would not
// stop the build; it would shift the later ones and leave a null at the end.
const xdrproc_t kProcs[IREF_COUNT] = {
    P(xdr_VDXFX_START_args),       P(xdr_vdxfx_start_res),     P(xdr_vdxfx_start_res),
    P(xdr_VDXFX_END_args),         P(xdr_VDXFX_STORE_args),    P(xdr_VDXFX_STORE_6_args),
    P(xdr_VDXFX_STORE_6_args),     P(xdr_VDXFX_DELETE_args),   P(xdr_VDXFX_DELETE_SS_args),
    P(xdr_VDXFX_DELETE_SS_6_args), P(xdr_VDXFX_UPDATE_args),   P(xdr_VDXFX_LOOKUP_args),
    P(xdr_VDXFX_LOOKUP_6_args),    P(xdr_VDXFX_LOOKUP_6_args), P(xdr_VDXFX_MANAGE_args),
    P(xdr_VDXFX_MANAGE_6_args),    P(xdr_VDXFX_INFO_args),     P(xdr_VDXFX_INFO_6_args),
    P(xdr_vdxfx_lookup_res),       P(xdr_vdxfx6_lookup_res),   P(xdr_vdxfx_lookup_res),
    P(xdr_vdxfx_info_res),         P(xdr_vdxfx6_info_res),     P(xdr_vdxfx_sessions_res),
};

// Holds what a fixture's record points at. The library uses saverec for both versions and 64-bit
// times even for the narrow form, so narrowing happens only in the coding routines.
struct Store {
    fileid fid;
    vdxname modname;
    asmrec ar;
    saverec v5[2];
    saverec v6[2];
    saverecp v5p[3];
    idxrec6p v6p[2];
    vdxfx_last last;
    zt_time64_t t32[3];
    zt_time64_t t64[3];
    vdxfx_sinfo si[2];
};

// Keeps the record and its backing store together. r points into s, so the object must outlive any
// use of r, and a copy would still point into the original. Nothing here is allocated, so r must
// not go to __zent_xdr_free.
class Fixture {
  public:
    Store s{};
    AnyRec r;

    explicit Fixture(int f) {
        // The union starts without a value; clearing it makes every field that build() skips zero
        // and every optional pointer null.
        std::memset(static_cast<void *>(&r), 0, sizeof r);
        s.fid.fileid_len = IREF_FID_LEN;
        s.fid.fileid_val = const_cast<char *>(IREF_FID);
        s.modname = const_cast<char *>(IREF_MOD);
        s.ar.ar_name = &s.modname;
        // The same byte pattern as on the generated side; the later values pass 127, so bytes with
        // the high bit set are covered too.
        for (int i = 0; i < VDXFX_LAST_SIZE; i++)
            s.last[i] = static_cast<char>(i * 7 + 1);
        // The 32-bit forms carry the low word only.
        s.t32[0] = 1;
        // Needs 35 bits. Its low word is 0xffffffff, the value the generated side holds.
        s.t32[1] = 0x7ffffffffLL;
        s.t32[2] = IREF_TIME;
        s.t64[0] = IREF_T64;
        s.t64[1] = IREF_T64N;
        s.t64[2] = IREF_TIME;
        // Has to be last, because the records copy s.fid by value and would otherwise take an
        // empty one.
        build(f);
    }

  private:
    static char *c(const char *t) { return const_cast<char *>(t); }

    // Record 0 carries the optional ar and record 1 does not; v6() turns this round. Both must
    // stay in step with the functions of the same names on the generated side.
    void v5(saverec *x, unsigned k) {
        *x = saverec{};
        x->sr_id = IREF_ID + k;
        x->sr_size = IREF_SIZE;
        x->sr_savetime = IREF_TIME;
        x->sr_appid = IREF_NS;
        x->sr_name = c(IREF_NAME);
        x->sr_fid = s.fid;
        x->sr_ar = k ? nullptr : &s.ar;
        x->sr_catype = 3;
        x->sr_cattr.clientattr_len = std::strlen(IREF_CA);
        x->sr_cattr.clientattr_val = c(IREF_CA);
    }
    void v6(saverec *x, unsigned k) {
        *x = saverec{};
        // Gives 0x312345678 for k = 0, so an id cut to 32 bits would show in the comparison.
        x->sr_id = 0x100000000ull * 3 + IREF_ID + k;
        x->sr_size = 0x7ull << 40;
        x->sr_savetime = IREF_T64N;
        x->sr_appid = IREF_NS;
        x->sr_name = c(IREF_NAME);
        x->sr_fid = s.fid;
        x->sr_ar = k ? &s.ar : nullptr;
        x->sr_catype = 1;
        x->sr_cattr.clientattr_len = std::strlen(IREF_CA);
        x->sr_cattr.clientattr_val = c(IREF_CA);
    }
    static void handle(vdxfx_handle *h) {
        h->vdxfx_handle_len = IREF_TOKEN_LEN;
        h->vdxfx_handle_val = c(IREF_TOKEN);
    }
    // Leaves the match at VDXFX_TM_SETQUERY; the update case changes it after the call.
    void query(vdxfx_query *q, bool withfid) {
        q->q_name = c(IREF_NAME);
        q->q_fid = withfid ? &s.fid : nullptr;
        q->q_time.qt_match = VDXFX_TM_SETQUERY;
        q->q_time.qt_time = static_cast<int32_t>(IREF_TIME);
    }

    // Sets the same values, case by case, as build() on the generated side. Where a case there
    // writes an explicit zero or null, the one here may rely on the cleared union, as STORE_6 does
    // for wait.
    void build(int f) {
        switch (f) {
        case IREF_START_ARGS:
            r.start = {c(IREF_CLIENT), IREF_NS, VDXFX_ST_LOOKUP};
            break;
        case IREF_START_RES_OK:
            r.sres.sr_status = VDXSTAT_OK;
            handle(&r.sres.sr_handle);
            break;
        case IREF_START_RES_ERR:
            r.sres.sr_status = VDXSTAT_ERROR;
            r.sres.sr_err = {IREF_ERRCODE, c(IREF_ERRTEXT)};
            break;
        case IREF_LOOKUP_RES_ERR:
            r.lres.lr_status = VDXSTAT_ERROR;
            r.lres.lr_err = {IREF_ERRCODE, c(IREF_ERRTEXT)};
            break;
        case IREF_END_ARGS:
            handle(&r.end.handle);
            r.end.op = VDXFX_END_COMMIT;
            break;
        case IREF_STORE_ARGS:
            handle(&r.store.handle);
            v5(&r.store.rec, 0);
            r.store.wait = TRUE;
            break;
        case IREF_STORE_6_ARGS:
        case IREF_STORE_6_NULL:
            handle(&r.store6.handle);
            // The other fixture keeps rec null and so tests a store without a record.
            if (f == IREF_STORE_6_ARGS) {
                v6(&s.v6[0], 1);
                r.store6.rec = &s.v6[0];
            }
            break;
        case IREF_DELETE_ARGS:
            handle(&r.del.handle);
            query(&r.del.query, true);
            r.del.wait = TRUE;
            break;
        case IREF_DELETE_SS_ARGS:
            handle(&r.delss.handle);
            r.delss.times = {3, s.t32};
            break;
        case IREF_DELETE_SS_6_ARGS:
            handle(&r.delss6.handle);
            r.delss6.times = {3, s.t64};
            break;
        case IREF_UPDATE_ARGS:
            handle(&r.upd.handle);
            query(&r.upd.query, false);
            r.upd.query.q_time.qt_match = VDXFX_TM_NONE;
            v5(&r.upd.rec, 1);
            break;
        case IREF_LOOKUP_ARGS:
            handle(&r.look.handle);
            r.look.last = &s.last;
            query(&r.look.query, true);
            r.look.count = 100;
            break;
        case IREF_LOOKUP_6_RANGE:
        case IREF_LOOKUP_6_TIME:
            handle(&r.look6.handle);
            r.look6.query.q_name = c(IREF_NAME);
            r.look6.query.q_ns = IREF_NS;
            if (f == IREF_LOOKUP_6_RANGE) {
                r.look6.query.q_time.qt_match = VDXFX_TM_RANGE;
                // Runs from -5 to 0x123456789a, so the lower bound is negative and the upper one
                // needs more than 32 bits.
                r.look6.query.q_time.qt_u.qt_range = {IREF_T64N, IREF_T64};
            } else {
                r.look6.last = &s.last;
                r.look6.query.q_fid = &s.fid;
                r.look6.query.q_time.qt_match = VDXFX_TM_SETQUERY;
                r.look6.query.q_time.qt_u.qt_time = IREF_T64N;
            }
            r.look6.count = 1;
            break;
        case IREF_MANAGE_ARGS:
            r.man = {c(IREF_CLIENT), VDXFX_MANAGE_CROSSCHECK, TRUE, -2, FALSE};
            break;
        case IREF_MANAGE_6_ARGS:
            r.man6 = {c(IREF_CLIENT), VDXFX_MANAGE_CROSSCHECK};
            break;
        case IREF_INFO_ARGS:
            r.info.name = c(IREF_CLIENT);
            r.info.word = 9;
            query(&r.info.query, false);
            break;
        // The time match stays at the cleared zero, while the generated side names VDXFX_TM_NONE;
        // the two encodings agree only while that constant is zero.
        case IREF_INFO_6_ARGS:
            r.info6.name = c(IREF_CLIENT);
            r.info6.query.q_name = c(IREF_NAME);
            r.info6.query.q_ns = 4;
            break;
        case IREF_LOOKUP_RES:
            r.lres.lr_status = VDXSTAT_OK;
            v5(&s.v5[0], 0);
            v5(&s.v5[1], 1);
            s.v5p[0] = &s.v5[0];
            // An empty slot between two records must be coded as absent without ending the array.
            s.v5p[1] = nullptr;
            s.v5p[2] = &s.v5[1];
            r.lres.lr_last = &s.last;
            r.lres.lr_recs = {3, s.v5p};
            break;
        case IREF_LOOKUP_6_RES:
            r.lres6.lr_status = VDXSTAT_OK;
            v6(&s.v6[0], 0);
            v6(&s.v6[1], 1);
            s.v6p[0] = &s.v6[0];
            s.v6p[1] = &s.v6[1];
            r.lres6.lr_recs = {2, s.v6p};
            break;
        case IREF_INFO_RES:
            r.ires.ir_status = VDXSTAT_OK;
            // The third count is wider than the version 5 field: 0x500000000 + 77 has the low word
            // 77, which is what the generated side sends.
            r.ires.ir_stat = {1, 0xffffffffull, 0x500000000ull + 77};
            break;
        case IREF_INFO_6_RES:
            r.ires6.ir_status = VDXSTAT_OK;
            r.ires6.ir_stat = {1ull << 40, 2, ~0ull};
            break;
        case IREF_SESSIONS_RES:
            r.sess.ss_status = VDXSTAT_OK;
            s.si[0] = {c(IREF_CLIENT), c("backup"), 3, VDXFX_ST_SAVE, c(""), c(IREF_NAME)};
            // The third value is the session's word, zero here as in the cleared entry on the
            // generated side.
            s.si[1] = {c("b"), c("c"), 0, VDXFX_ST_PURGE, c("d"), c("e")};
            r.sess.ss_sessions = {2, s.si};
            break;
        }
    }
};

// Returns exactly the bytes written, or an empty vector when the routine fails. Callers use
// emptiness as the failure sign, which works because every fixture encodes to at least one byte.
// The 64 KiB buffer is the upper limit for a record.
Bytes encode(xdrproc_t proc, void *obj) {
    Bytes b(1 << 16);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), b.size(), XDR_ENCODE);
    bool_t ok = proc(&x, obj);
    size_t n = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    b.resize(ok ? n : 0);
    return b;
}

// Decodes with our routine, re-encodes and frees; empty when decoding fails.
Bytes recode(int f, const Bytes &in, size_t *used) {
    AnyRec r;
    // The decoder allocates where it finds a null pointer, so the record has to start cleared.
    std::memset(static_cast<void *>(&r), 0, sizeof r);
    XDR x;
    // The stream takes a writable pointer, but decoding only reads from it.
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(in.data())),
                         in.size(), XDR_DECODE);
    bool_t ok = kProcs[f](&x, &r);
    *used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    Bytes out;
    if (ok)
        out = encode(kProcs[f], &r);
    // Also runs after a failed decode, when the record may be half filled; this is the path the
    // truncation test exercises.
    __zent_xdr_free(kProcs[f], &r);
    return out;
}

// The arguments are evaluated before resize runs, so the reference sees the full buffer; its
// return of 0 leaves the vector empty.
Bytes ref_encode(int f) {
    Bytes b(1 << 16);
    b.resize(idxref_encode(f, b.data(), b.size()));
    return b;
}

// Compares each fixture in both directions: the two encodings with each other, then each side
// decoding the other's bytes and encoding them again. Without the reference routines there is
// nothing to compare with, so the test is skipped.
TEST(IndexXdr, EveryRecordMatchesRpcgenBothWays) {
#ifndef VDX_HAVE_INDEX_REF
    GTEST_SKIP() << "rpcgen reference routines not built";
#else
    for (int f = 0; f < IREF_COUNT; f++) {
        SCOPED_TRACE("fixture " + std::to_string(f));
        Fixture fx(f);
        Bytes ours = encode(kProcs[f], &fx.r);
        Bytes theirs = ref_encode(f);
        // Two failed encodings would both be empty and compare equal, so the reference has to have
        // produced something first.
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(ours, theirs);
        size_t used = 0;
        Bytes again = recode(f, theirs, &used);
        EXPECT_EQ(again, theirs);
        // A decoder that stopped early could still re-encode correctly; the count shows that it
        // consumed all the input.
        EXPECT_EQ(used, theirs.size());
        Bytes ref_again(1 << 16);
        ref_again.resize(
            idxref_recode(f, ours.data(), ours.size(), ref_again.data(), ref_again.size(), &used));
        EXPECT_EQ(ref_again, ours);
        EXPECT_EQ(used, ours.size());
    }
#endif
}

// Tries each prefix from zero bytes to one short of the whole, so decoding breaks off at every
// possible point, including after some allocations. It needs no reference routines.
TEST(IndexXdr, EveryTruncationFailsAndFreesCleanly) {
    for (int f = 0; f < IREF_COUNT; f++) {
        Fixture fx(f);
        Bytes whole = encode(kProcs[f], &fx.r);
        // An empty encoding would give no prefixes to try and the loop would pass without testing
        // anything.
        ASSERT_FALSE(whole.empty());
        for (size_t n = 0; n < whole.size(); n++) {
            Bytes part(whole.begin(), whole.begin() + n);
            size_t used = 0;
            EXPECT_TRUE(recode(f, part, &used).empty()) << "fixture " << f << " prefix " << n;
        }
    }
}

TEST(IndexXdr, NarrowFormsKeepTheLowWordAndDecodeWithoutHighWord) {
    // A save time beyond 32 bits sent in version 5 comes back as its low word.
    Fixture fx(IREF_DELETE_SS_ARGS);
    Bytes b = encode(P(xdr_VDXFX_DELETE_SS_args), &fx.r);
    VDXFX_DELETE_SS_args d{};
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), b.size(), XDR_DECODE);
    ASSERT_TRUE(xdr_VDXFX_DELETE_SS_args(&x, &d));
    XDR_DESTROY(&x);
    ASSERT_EQ(d.times.vdxfx5_times_len, 3u);
    // 0x7ffffffff comes back as 4294967295, not -1: the low word is widened without its sign.
    EXPECT_EQ(d.times.vdxfx5_times_val[1], 0xffffffffLL);
    EXPECT_EQ(d.times.vdxfx5_times_val[2], static_cast<zt_time64_t>(IREF_TIME));
    __zent_xdr_free(P(xdr_VDXFX_DELETE_SS_args), &d);

    Fixture fi(IREF_INFO_RES);
    b = encode(P(xdr_vdxfx_info_res), &fi.r);
    vdxfx_info_res ir{};
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), b.size(), XDR_DECODE);
    ASSERT_TRUE(xdr_vdxfx_info_res(&x, &ir));
    XDR_DESTROY(&x);
    // Sent as 0x500000000 + 77; the high part is dropped and not reported as an error.
    EXPECT_EQ(ir.ir_stat.st_w3, 77u);
    EXPECT_EQ(ir.ir_stat.st_w2, 0xffffffffull);
}

TEST(IndexXdr, UnknownStatusIsRefused) {
    // A status word of 2, high byte first, with a zero word behind it, so the input does not end
    // right at the status.
    const unsigned char two[] = {0, 0, 0, 2, 0, 0, 0, 0};
    struct Case {
        xdrproc_t proc;
    } cases[] = {{P(xdr_vdxfx_start_res)}, {P(xdr_vdxfx_lookup_res)}, {P(xdr_vdxfx6_lookup_res)},
                 {P(xdr_vdxfx_info_res)},  {P(xdr_vdxfx6_info_res)},  {P(xdr_vdxfx_sessions_res)}};
    for (const Case &c : cases) {
        AnyRec r;
        std::memset(static_cast<void *>(&r), 0, sizeof r);
        XDR x;
        __zent_xdrmem_create(&x, reinterpret_cast<char *>(const_cast<unsigned char *>(two)),
                             sizeof two, XDR_DECODE);
        EXPECT_FALSE(c.proc(&x, &r));
        XDR_DESTROY(&x);
        // Freeing must cope with a record whose status was refused and whose result arm was never
        // filled.
        __zent_xdr_free(c.proc, &r);
    }
}

} // namespace
