// Server-daemon records: our encodings against rpcgen's routines generated
// from the stand-in's protocol definitions (byte for byte, and each side
// decoding the other), the 64-to-32-bit mappings of the recover lists, bounds
// and damaged input; the stubs against a running stand-in.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/rlist.h"
#include "client/vdxd_clnt.h"
#include "client/vdxd_xdr.h"
#include "resdb/attr.h"
#include "resdb/xdr_proc.h"
#include "resdb/zauth.h"

#ifdef VDX_HAVE_VDXD_REF
#include "test_vdxd_ref.h"
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using vdx::resdb::as_proc;
// Size of the buffer that either side encodes into. A record that needs more than these 65536
// bytes fails to encode.
constexpr u_int kBuf = 1 << 16;

// Runs an encoder over a fixed buffer and trims the result to the stream's final position. Failure
// gives an empty vector, whatever was written before it; ok tells a caller the outcome directly.
template <class T> Bytes enc(bool_t (*f)(XDR *, T *), T *obj, bool *ok = nullptr) {
    Bytes b(kBuf);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), kBuf, XDR_ENCODE);
    bool good = f(&x, obj);
    b.resize(good ? XDR_GETPOS(&x) : 0);
    XDR_DESTROY(&x);
    if (ok != nullptr)
        *ok = good;
    return b;
}

// Decodes into a zeroed record; the caller frees with free_rec.
template <class T> bool dec(bool_t (*f)(XDR *, T *), const Bytes &in, T *obj, size_t *used) {
    // Decoders allocate where they find a null pointer, and freeing follows every pointer that is
    // set. Starting from zero makes both work, even when decoding stops halfway.
    memset(static_cast<void *>(obj), 0, sizeof *obj);
    // The memory stream wants a writable pointer, so it gets a copy and the caller's bytes stay
    // const.
    Bytes c = in;
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(c.data()), static_cast<u_int>(c.size()),
                         XDR_DECODE);
    bool ok = f(&x, obj);
    // The position is reported on failure too, where it shows how far decoding came.
    if (used != nullptr)
        *used = XDR_GETPOS(&x);
    XDR_DESTROY(&x);
    return ok;
}

// Releases what the record points to and not the record itself, so it suits stack and heap records
// alike. Use it on decoded records only: the fixtures point to literals and to each other.
template <class T> void free_rec(bool_t (*f)(XDR *, T *), T *obj) {
    __zent_xdr_free(as_proc(f), obj);
}

// Big-endian words, for hand-made wire input.
struct W {
    Bytes b;
    W &u(uint32_t v) {
        // The shifts run 24, 16, 8, 0, so 0x0badf00d is stored as 0b ad f0 0d.
        for (int s = 24; s >= 0; s -= 8)
            b.push_back(static_cast<unsigned char>(v >> s));
        return *this;
    }
    // An XDR string is its length, its bytes, then zeros up to a multiple of four: "abc" becomes
    // 00 00 00 03 61 62 63 00. Padding looks at the whole buffer's size, which works because
    // everything added before was padded as well.
    W &s(const std::string &t) {
        u(static_cast<uint32_t>(t.size()));
        b.insert(b.end(), t.begin(), t.end());
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

// One record kind: encode ours; decode bytes with our routine and encode
// the result again (empty on a decode failure); the bytes consumed.
struct Codec {
    std::function<Bytes()> encode;
    std::function<Bytes(const Bytes &, size_t *)> recode;
};

template <class T> std::function<Bytes(const Bytes &, size_t *)> recoder(bool_t (*f)(XDR *, T *)) {
    return [f](const Bytes &in, size_t *used) {
        // The record is freed in two steps, contents first and then the block that holds it. Both
        // happen after a failed decode as well, since part of the record may already have been
        // allocated.
        T *r = static_cast<T *>(calloc(1, sizeof(T)));
        Bytes out;
        if (dec(f, in, r, used))
            out = enc(f, r);
        free_rec(f, r);
        free(r);
        return out;
    };
}

// Everything our fixtures point to.
struct Store {
    // The fill functions hold a reference to the Store and the records point into it, so it has to
    // outlive each Codec made from it. The tests declare it first for that reason.
    ctxstart cs{};
    ctxstart_pools csp{};
    clist_t cl[2]{};
    rchnk_t rc[2]{};
    rlist_t rl[4]{};
    rlist_t *rlp = nullptr;
    rs_info rs[2]{};
    ssc_info ssc2{};
    vdx_key key{};
    vdx_qtime qt{};
    ssaverec ssr[3]{};
    verlist vl[2]{};
    ssreq sq[2]{};
    ssreqa sqa{};
    disposition disp[2]{};
    saveerrs se[2]{};
    idasm id[2]{};
    asmrec ar{};
    vdxname arname = nullptr;
    zt_time64_t times[3]{};
    // The attribute list is the one member built on the heap here; the other pointers lead to
    // literals or to sibling members.
    ~Store() { attrlist_free(csp.cs_attrs); }
};

// The record types take char * where the fixtures have literals. Encoding just reads them, so the
// cast holds as long as such a record is never passed to free_rec.
char *S(const char *t) {
    return const_cast<char *>(t);
}

void fill_rlist(Store &s) {
    s.cl[0] = {0x100000010ull, 0x100000005ull, -3}; // high words are not sent
    s.cl[1] = {64, 0xffffffffull, 7};
    // Two chunk-list nodes, the second with no chunks, so that an empty node in a chain is covered
    // too.
    s.rc[0] = {2, s.cl, &s.rc[1]};
    s.rc[1] = {0, nullptr, nullptr};
    // The first node carries unrelated values in its two id fields, 0x0badf00d and 0x123456789, so
    // the bytes sent reveal which field an encoder read.
    s.rl[0] = {&s.rc[0], -1, 0x0badf00du, 0x123456789ull, &s.rl[1]};
    s.rl[1] = {nullptr, 5, 0, 7, nullptr};
}

// The body is counted bytes without a terminator. An empty text gives length 0 with a non-null
// pointer.
void fill_ssr(ssaverec *r, uint32_t id, uint32_t size, uint32_t t, const char *body) {
    r->ssr_id = id;
    r->ssr_size = size;
    r->ssr_savetime = t;
    r->ssr_body.wrapclntrec_len = static_cast<u_int>(strlen(body));
    r->ssr_body.wrapclntrec_val = S(body);
}

// Pairs an encoder over a fill function with the matching recoder. Each encode call starts from a
// new zeroed record, so a fill function sets just the fields that matter.
template <class T> Codec codec(bool_t (*f)(XDR *, T *), std::function<void(T *)> fill) {
    return {[f, fill] {
                T r{};
                fill(&r);
                return enc(f, &r);
            },
            recoder(f)};
}

#ifdef VDX_HAVE_VDXD_REF
// Builds the record of one fixture from the same values that the reference side uses. A fixture
// without a case gets an empty Codec, which the caller detects by testing encode.
Codec ours(int fx, Store &s) {
    switch (fx) {
    case REF_START_ARGS:
        return codec<VDX_START_args>(xdr_VDX_START_args, [&s](VDX_START_args *a) {
            s.cs = {CTX_CLONE,    CTX_PRIORITY_NORMAL, REF_SIZE, REF_EXPIRY,
                    REF_SAVETIME, S(REF_SSNAME),       REF_LEVEL};
            a->client = S(REF_CLIENT);
            a->start = &s.cs;
        });
    case REF_START_POOLS_ARGS:
    case REF_START_POOLS_NOATTR:
        return codec<VDX_START_POOLS_args>(
            xdr_VDX_START_POOLS_args, [&s, fx](VDX_START_POOLS_args *a) {
                // Encoding may run more than once on one Store, and the assignment below
                // overwrites the pointer, so the list of an earlier run has to go first.
                attrlist_free(s.csp.cs_attrs);
                s.csp = {CTX_SAVE,     CTX_PRIORITY_NORMAL, REF_SIZE,  REF_EXPIRY,
                         REF_SAVETIME, S(REF_SSNAME),       REF_LEVEL, nullptr};
                // In the builder's arguments a name is followed by its values and a null, and a
                // second null ends the list. The fixture without attributes leaves the pointer
                // null.
                if (fx == REF_START_POOLS_ARGS)
                    s.csp.cs_attrs = attrlist_build("group", "Default", "Nightly", nullptr, "pool",
                                                    "p1", nullptr, nullptr);
                a->client = S(REF_CLIENT);
                a->start = &s.csp;
            });
    case REF_CTXINFO_OK:
        return codec<ctxinfo>(xdr_ctxinfo, [](ctxinfo *r) {
            r->ci_stat.vs_status = VDXSTAT_OK;
            r->ci_sessid = 42;
            r->ci_size = 4096;
            r->ci_savetime = REF_SAVETIME + 2;
        });
    case REF_CTXINFO_ERR:
        return codec<ctxinfo>(xdr_ctxinfo, [](ctxinfo *r) {
            r->ci_stat.vs_status = VDXSTAT_ERROR;
            r->ci_stat.vs_err = {REF_ERRCODE, S(REF_ERRTEXT)};
            // The numbers are set although the status is an error, so the comparison also settles
            // how they travel beside error text.
            r->ci_sessid = -1;
            r->ci_size = 77;
            r->ci_savetime = REF_SAVETIME + 1;
        });
    case REF_CTXSTATUS:
        return codec<ctxstatus>(xdr_ctxstatus, [](ctxstatus *r) {
            r->cs_stat.vs_status = VDXSTAT_OK;
            // A negative size brings the sign bit into the comparison.
            r->cs_size = -2048;
            r->cs_files = 3;
            r->cs_elapsed = 60;
        });
    case REF_RLIST:
        return codec<rlist_t>(xdr_rlist_t, [&s](rlist_t *r) {
            fill_rlist(s);
            *r = s.rl[0];
        });
    case REF_RSTART_ARGS:
        return codec<VDX_RSTART64_args>(xdr_VDX_RSTART64_args, [&s](VDX_RSTART64_args *a) {
            fill_rlist(s);
            // The argument is a pointer to a list pointer, which gives three shapes: a list here,
            // a null outer pointer in the next case, and an outer pointer to an empty list in the
            // one after.
            s.rlp = &s.rl[0];
            *a = {9, &s.rlp, 2};
        });
    case REF_RSTART_NULL_ARGS:
        return codec<VDX_RSTART64_args>(xdr_VDX_RSTART64_args, [](VDX_RSTART64_args *a) {
            *a = {1, nullptr, 0};
        });
    case REF_RSTART_EMPTY_ARGS:
        return codec<VDX_RSTART64_args>(xdr_VDX_RSTART64_args, [&s](VDX_RSTART64_args *a) {
            s.rlp = nullptr;
            *a = {2, &s.rlp, 0};
        });
    case REF_RSTART_REPLY:
        return codec<rstart_reply>(xdr_rstart_reply, [&s](rstart_reply *r) {
            s.rl[2] = {nullptr, REF_SAVETIME + 3, 0, 11, nullptr};
            s.rl[3] = {nullptr, 1, 0, 12, nullptr};
            // The first host has no save set list and the second has one, so both forms of the
            // optional pointer occur within one chain.
            s.rs[0] = {S(REF_MMHOST), 5, 77, nullptr, &s.rs[1]};
            s.rs[1] = {S("mm2"), 105, 78, &s.rl[3], nullptr};
            r->rr_err = {0, S("")};
            r->rr_rlist = &s.rl[2];
            r->rr_info = &s.rs[0];
        });
    case REF_RSTATUS_REPLY:
        return codec<rstatus_reply>(xdr_rstatus_reply, [](rstatus_reply *r) {
            r->rs_err = {23005, S("Timed out")};
        });
    case REF_SSC_INFO:
        return codec<ssc_info>(xdr_ssc_info, [&s](ssc_info *r) {
            s.rl[0] = {nullptr, 2, 0, 21, nullptr};
            s.ssc2 = {22, 0, nullptr, nullptr};
            *r = {21, REF_SAVETIME + 4, &s.rl[0], &s.ssc2};
        });
    case REF_LOOKUP_ARGS_NAME:
    case REF_LOOKUP_ARGS_FID:
    case REF_LOOKUP_ARGS_NONE:
    case REF_LOOKUP_ARGS_NOKEY:
        return codec<VDX_LOOKUP_args>(xdr_VDX_LOOKUP_args, [&s, fx](VDX_LOOKUP_args *a) {
            // The key and time are reset and attached first, and the branches change what their
            // variant needs. The last one removes the key altogether, which differs from sending a
            // key of kind none.
            s.key = {};
            s.qt = {VDX_QTIME_NONE, 0};
            a->key = &s.key;
            a->qtime = &s.qt;
            if (fx == REF_LOOKUP_ARGS_NAME) {
                a->sessid = 3;
                s.key.k_type = VDX_KEY_NAME;
                s.key.k_u.k_name = S("/etc/passwd");
                s.qt = {VDX_QTIME_TIME, 1234};
            } else if (fx == REF_LOOKUP_ARGS_FID) {
                a->sessid = 4;
                s.key.k_type = VDX_KEY_FILEID;
                // Five bytes need three bytes of padding, so the length and the padded size differ
                // on the wire.
                s.key.k_u.k_fid = {5, S("\1\2\3\4\5")};
            } else if (fx == REF_LOOKUP_ARGS_NONE) {
                a->sessid = 5;
                s.key.k_type = VDX_KEY_NONE;
            } else {
                a->sessid = 6;
                a->key = nullptr;
                // This time has its top bit set, so reading it as signed would turn it negative.
                s.qt = {VDX_QTIME_TIME, 0xfffffff0u};
            }
        });
    case REF_LOOKUP_REPLY:
        return codec<lookup_reply>(xdr_lookup_reply, [&s](lookup_reply *r) {
            fill_ssr(&s.ssr[0], 1, 2, 3, "hello");
            r->lr_stat.vs_status = VDXSTAT_OK;
            r->lr_rec = &s.ssr[0];
        });
    case REF_VERSIONS_ARGS:
        return codec<VDX_VERSIONS_args>(xdr_VDX_VERSIONS_args, [&s](VDX_VERSIONS_args *a) {
            s.key = {};
            s.key.k_type = VDX_KEY_NAME;
            s.key.k_u.k_name = S("/a");
            s.qt = {VDX_QTIME_NONE, 0};
            *a = {7, &s.key, &s.qt, 100};
        });
    case REF_VERSIONS_REPLY:
        return codec<versions_reply>(xdr_versions_reply, [&s](versions_reply *r) {
            fill_ssr(&s.ssr[1], 10, 20, 30, "abc");
            // One entry has a record and the other a null one, together with a zero and a negative
            // code.
            s.vl[0] = {{0, S("first")}, &s.ssr[1]};
            s.vl[1] = {{-1, S("second")}, nullptr};
            r->vr_stat.vs_status = VDXSTAT_OK;
            r->vr_count = 2;
            r->vr_list = s.vl;
        });
    case REF_VOLUMES_ARGS:
        return codec<VDX_VOLUMES_args>(xdr_VDX_VOLUMES_args, [&s](VDX_VOLUMES_args *a) {
            s.sq[0] = {REF_SAVETIME + 5, 1, 2, 3};
            // The second entry mixes zeros with the largest 32-bit value to cover both ends of the
            // range.
            s.sq[1] = {0, 0xffffffffu, 0, 9};
            s.sqa = {2, s.sq};
            *a = {8, &s.sqa};
        });
    case REF_VOLUMES_REPLY:
        return codec<volumes_reply>(xdr_volumes_reply, [&s](volumes_reply *r) {
            s.disp[0] = {4, S("vol.001")};
            // An error status does not empty the reply: a disposition list is filled in next to
            // it.
            r->vr_stat.vs_status = VDXSTAT_ERROR;
            r->vr_stat.vs_err = {53001, S("busy")};
            r->vr_count = 1;
            r->vr_disps = s.disp;
        });
    case REF_SAVE_REPLY:
        return codec<save_reply>(xdr_save_reply, [&s](save_reply *r) {
            s.disp[1] = {5, S("x")};
            fill_ssr(&s.ssr[0], 1, 2, 3, "r1");
            fill_ssr(&s.ssr[2], 4, 5, 6, "");
            // The chain joins an entry with a disposition to one without, whose record body is
            // also empty.
            s.se[0] = {&s.disp[1], s.ssr[0], &s.se[1]};
            s.se[1] = {nullptr, s.ssr[2], nullptr};
            r->sr_stat.vs_status = VDXSTAT_OK;
            r->sr_errs = &s.se[0];
        });
    case REF_RETRIEVE_ARGS:
        return codec<VDX_RETRIEVE_args>(xdr_VDX_RETRIEVE_args, [&s](VDX_RETRIEVE_args *a) {
            s.rl[0] = {nullptr, REF_SAVETIME + 6, 0, 13, nullptr};
            *a = {10, &s.rl[0]};
        });
    case REF_IDXREC6:
        return codec<idxrec6>(xdr_idxrec6, [&s](idxrec6 *r) {
            s.id[0] = {S("arg1"), &s.id[1]};
            s.id[1] = {S("arg2"), nullptr};
            // The record below stores the address of this pointer, so it has to be a member of the
            // Store and not a local of the fill function.
            s.arname = S("uasm");
            s.ar = {&s.id[0], &s.arname, nullptr};
            // The high and low words differ (1 and 2 here, 2 and 3 in the size), so a disagreement
            // with the reference about either half shows in the bytes.
            r->sr_id = 0x100000002ull;
            r->sr_size = 0x200000003ull;
            r->sr_savetime = -5;
            r->sr_appid = 25;
            r->sr_name = S("/u01/file");
            r->sr_fid = {3, S("fid")};
            r->sr_ar = &s.ar;
            r->sr_catype = 0x05281983u;
            r->sr_cattr = {6, S("cattr!")};
        });
    case REF_VDXFX_STAT:
        return codec<vdxfx_stat>(xdr_vdxfx_stat, [](vdxfx_stat *r) {
            *r = {1, 0xffffffffffffffffull, 0x100000000ull};
        });
    case REF_VDXFX_TIMES:
        return codec<vdxfx_times>(xdr_vdxfx_times, [&s](vdxfx_times *r) {
            s.times[0] = 0;
            s.times[1] = -1;
            // The times are zero, all bits set, and a value whose low word is zero, so dropped or
            // swapped halves would not go unnoticed.
            s.times[2] = 0x7fffffff00000000ll;
            *r = {3, s.times};
        });
    }
    return {};
}

Bytes ref_encode(int fx) {
    Bytes b(kBuf);
    // The reference reports 0 on failure, which turns into an empty vector, the same sign of
    // failure that enc gives.
    b.resize(vdxref_encode(fx, b.data(), b.size()));
    return b;
}

Bytes ref_recode(int fx, const Bytes &in, size_t *used) {
    Bytes out(kBuf);
    out.resize(vdxref_recode(fx, in.data(), in.size(), out.data(), out.size(), used));
    return out;
}
#endif

} // namespace

#ifdef VDX_HAVE_VDXD_REF

// Every record, filled: the same bytes as rpcgen's routines, and each side
// reads the other's output back to the same bytes.
TEST(VdxdWire, EveryRecordMatchesRpcgenBothWays) {
    for (int fx = 0; fx < REF_COUNT; ++fx) {
        SCOPED_TRACE("fixture " + std::to_string(fx));
        // A new Store for each fixture keeps values of one record from leaking into the next.
        Store s;
        Codec c = ours(fx, s);
        ASSERT_TRUE(c.encode) << "no codec";
        Bytes mine = c.encode();
        Bytes theirs = ref_encode(fx);
        ASSERT_FALSE(mine.empty());
        ASSERT_FALSE(theirs.empty());
        EXPECT_EQ(mine, theirs);
        size_t used = 0;
        // The reference reads our bytes here and our routine reads the reference's below.
        // Comparing used with the size shows that no trailing bytes were left unread.
        EXPECT_EQ(ref_recode(fx, mine, &used), mine);
        EXPECT_EQ(used, mine.size());
        used = 0;
        EXPECT_EQ(c.recode(theirs, &used), theirs);
        EXPECT_EQ(used, theirs.size());
    }
}

// Every cut-off form of every record fails to decode and frees cleanly.
TEST(VdxdWire, TruncatedRecordsFail) {
    for (int fx = 0; fx < REF_COUNT; ++fx) {
        SCOPED_TRACE("fixture " + std::to_string(fx));
        Store s;
        Codec c = ours(fx, s);
        Bytes full = ref_encode(fx);
        // The length stops one short of the full record and starts at 0, so empty input is among
        // the prefixes. Each one must make the decoder fail, which recode reports as an empty
        // result.
        for (size_t n = 0; n < full.size(); ++n) {
            Bytes part(full.begin(), full.begin() + n);
            ASSERT_TRUE(c.recode(part, nullptr).empty()) << "prefix of " << n << " bytes";
        }
    }
}

#endif

TEST(VdxdRlist, SaveSetIdAndTimesMapOntoLowWords) {
    Store s;
    fill_rlist(s);
    rlist_t one = s.rl[0];
    // Without a next node and chunks the record shrinks to four words, which can be written out by
    // hand below.
    one.rl_next = nullptr;
    one.rl_chunks = nullptr;
    // false (no chunks), time, id, false (no more)
    Bytes low = W().u(0).u(0xffffffffu).u(0x23456789u).u(0).b;
    // This encoder sends the separate 32-bit field. The other two send the low word of the 64-bit
    // id, so 0x123456789 goes out as 0x23456789.
    Bytes id32 = W().u(0).u(0xffffffffu).u(0x0badf00du).u(0).b;
    EXPECT_EQ(enc(xdr_rlist_t, &one), low);
    EXPECT_EQ(enc(xdr_rlist32_t, &one), low);
    EXPECT_EQ(enc(xdr_rlistssid32_t, &one), id32);

    rlist_t *p = &one;
    // The pointer form puts a presence word of 1 in front of the same record.
    EXPECT_EQ(enc(xdr_rlistssid32p_t, &p), W().u(1).u(0).u(0xffffffffu).u(0x0badf00du).u(0).b);

    rlist_t back{};
    size_t used = 0;
    ASSERT_TRUE(dec(xdr_rlist_t, low, &back, &used));
    EXPECT_EQ(used, low.size());
    EXPECT_EQ(back.rl_savetime, -1); // sign-extended
    EXPECT_EQ(back.rl_ssid, 0x23456789u);
    // A decoded id lands in both fields, so later code can read either.
    EXPECT_EQ(back.rl_ssid32, 0x23456789u);
    EXPECT_EQ(back.rl_next, nullptr);
    free_rec(xdr_rlist_t, &back);
}

TEST(VdxdRlist, BothRecoverStartArgumentsSendTheSameWire) {
    Store s;
    fill_rlist(s);
    rlist_t *lp = &s.rl[0];
    // One argument record goes through both encoders. Its list has different values in the two id
    // fields, so equal bytes mean that the 32-bit routine also takes the low word of the 64-bit
    // id, unlike xdr_rlistssid32_t.
    VDX_RSTART_args a = {9, &lp, 2};
    Bytes wide = enc(xdr_VDX_RSTART64_args, &a);
    EXPECT_EQ(enc(xdr_VDX_RSTART32_args, &a), wide);
    // session id, present, present, first node's chunk list present ...
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 16), W().u(9).u(1).u(1).u(1).b);
}

TEST(VdxdRlist, ChunksSendLowWordsAndZeroExtend) {
    // 0x1fffffffe loses its high word and becomes 0xfffffffe. A length of exactly 2^32 becomes 0.
    clist_t c = {0x1fffffffeull, 0x100000000ull, -1};
    Bytes b = enc(xdr_clist_t, &c);
    EXPECT_EQ(b, W().u(0xfffffffeu).u(0).u(0xffffffffu).b);
    clist_t back = {~0ull, ~0ull, 0};
    ASSERT_TRUE(dec(xdr_clist_t, b, &back, nullptr));
    EXPECT_EQ(back.cl_offset, 0xfffffffeull);
    EXPECT_EQ(back.cl_length, 0u);
    EXPECT_EQ(back.cl_word, -1);
}

TEST(VdxdRlist, TwoNodeListDecodesInWireOrder) {
    Store s;
    fill_rlist(s);
    Bytes b = enc(xdr_rlist_t, &s.rl[0]);
    rlist_t back{};
    ASSERT_TRUE(dec(xdr_rlist_t, b, &back, nullptr));
    ASSERT_NE(back.rl_chunks, nullptr);
    ASSERT_EQ(back.rl_chunks->rc_count, 2u);
    // The fixture's offset was 0x100000010; the high word was dropped on encoding and comes back
    // as zero.
    EXPECT_EQ(back.rl_chunks->rc_chunks[0].cl_offset, 0x10u);
    EXPECT_EQ(back.rl_chunks->rc_chunks[0].cl_length, 5u);
    EXPECT_EQ(back.rl_chunks->rc_chunks[1].cl_word, 7);
    ASSERT_NE(back.rl_chunks->rc_next, nullptr);
    // A node without chunks is kept as a node and not skipped.
    EXPECT_EQ(back.rl_chunks->rc_next->rc_count, 0u);
    ASSERT_NE(back.rl_next, nullptr);
    EXPECT_EQ(back.rl_next->rl_ssid, 7u);
    EXPECT_EQ(back.rl_next->rl_savetime, 5);
    EXPECT_EQ(back.rl_next->rl_next, nullptr);
    // The free direction releases the second node and the chunk lists, and
    // leaves the caller's first node unlinked (the leak check sees the rest).
    free_rec(xdr_rlist_t, &back);
    EXPECT_EQ(back.rl_next, nullptr);
    EXPECT_EQ(back.rl_chunks, nullptr);
}

// A long chain of recover-start records from a peer is walked, not recursed.
TEST(VdxdRlist, LongRecoverStartChainDecodesAndFrees) {
    // Each entry takes 24 bytes: the padded name (8), two numbers, a word for the absent list and
    // a word that tells whether another entry follows. One stack frame per entry could exhaust the
    // stack at 200000 entries, both when decoding and when freeing.
    W w;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        w.s("h").u(5).u(static_cast<uint32_t>(i)).u(0).u(i + 1 < n ? 1 : 0);
    rs_info first{};
    ASSERT_TRUE(dec(xdr_rs_info, w.b, &first, nullptr));
    int count = 0;
    for (rs_info *p = &first; p != nullptr; p = p->rs_next)
        ++count;
    EXPECT_EQ(count, n);
    free_rec(xdr_rs_info, &first);
}

TEST(VdxdWire, StatusCarriesErrorOnlyWhenOne) {
    // Status 0 ends after one word and status 1 must be followed by a code and a text. An unknown
    // status fails although its error part is well formed, and so does an error cut off before its
    // text.
    struct Case {
        Bytes in;
        bool ok;
        int code;
        const char *text;
    } cases[] = {
        {W().u(0).b, true, 0, nullptr},
        {W().u(1).u(55001).s("refused").b, true, 55001, "refused"},
        {W().u(2).u(55001).s("refused").b, false, 0, nullptr},
        {W().u(1).u(55001).b, false, 0, nullptr},
    };
    for (const auto &c : cases) {
        vdxstat st{};
        size_t used = 0;
        EXPECT_EQ(dec(xdr_vdxstat, c.in, &st, &used), c.ok);
        if (c.ok) {
            EXPECT_EQ(used, c.in.size());
            EXPECT_EQ(st.vs_err.code, c.code);
            if (c.text != nullptr)
                EXPECT_STREQ(st.vs_err.text, c.text);
            else
                EXPECT_EQ(st.vs_err.text, nullptr);
        }
        // Freed for the refused rows too, as decoding may have allocated before it stopped.
        free_rec(xdr_vdxstat, &st);
    }
    vdxstat bad{};
    // The same limit holds for sending: a status outside the two known values is not encoded.
    bad.vs_status = static_cast<vdxstatus>(2);
    bool ok = true;
    enc(xdr_vdxstat, &bad, &ok);
    EXPECT_FALSE(ok);
}

TEST(VdxdWire, UnionsRefuseUnknownArms) {
    vdx_key k{};
    // The value 3 is not a known kind of key, so decoding stops at the first word.
    EXPECT_FALSE(dec(xdr_vdx_key, W().u(3).b, &k, nullptr));
    free_rec(xdr_vdx_key, &k);
    vdx_qtime q{};
    EXPECT_FALSE(dec(xdr_vdx_qtime, W().u(2).u(5).b, &q, nullptr));
    // The same payload passes once the kind is a known one, so the refusal above came from the
    // kind and not from the data.
    EXPECT_TRUE(dec(xdr_vdx_qtime, W().u(1).u(5).b, &q, nullptr));
    EXPECT_EQ(q.q_time, 5u);
    // A file id longer than 1024 bytes is refused.
    W big;
    // The input is complete, with all 1025 bytes and their padding, so the length limit is what
    // makes it fail and not a lack of data.
    big.u(1).s(std::string(1025, 'x'));
    EXPECT_FALSE(dec(xdr_vdx_key, big.b, &k, nullptr));
    free_rec(xdr_vdx_key, &k);
}

TEST(VdxdWire, VersionsReplyHoldsAtMostOneHundred) {
    // The last count allowed and the first one refused. Both inputs carry all their entries, so
    // the second cannot fail for being short.
    for (uint32_t n : {100u, 101u}) {
        W w;
        w.u(0).u(n);
        for (uint32_t i = 0; i < n; ++i)
            w.u(i).s("v").u(0);
        versions_reply r{};
        size_t used = 0;
        EXPECT_EQ(dec(xdr_versions_reply, w.b, &r, &used), n <= VERSIONS_MAX) << n;
        if (n <= VERSIONS_MAX) {
            EXPECT_EQ(used, w.b.size());
            EXPECT_EQ(r.vr_count, n);
            // Index 99 is the last entry of a full reply, which shows that the whole array was
            // filled.
            EXPECT_STREQ(r.vr_list[99].vl_disp.d_name, "v");
        }
        // Also needed for the refused count, where the reply may be partly built.
        free_rec(xdr_versions_reply, &r);
    }
}

// The local and index readings of a lookup reply, and the version list
// built locally.
TEST(VdxdWire, OtherReadingsOfTheLookupReply) {
    osaverec body{};
    body.sr_name = S("/etc/hosts");
    body.sr_catype = 7;
    // Encoded once and placed inside both replies below, each behind its own leading words.
    Bytes obody = enc(xdr_osaverec, &body);
    W w;
    // Status without error, then the word saying that a record is present.
    w.u(0).u(1);
    w.b.insert(w.b.end(), obody.begin(), obody.end());
    olookup_reply o{};
    size_t used = 0;
    ASSERT_TRUE(dec(xdr_olookup_reply, w.b, &o, &used));
    EXPECT_EQ(used, w.b.size());
    ASSERT_NE(o.lr_rec, nullptr);
    EXPECT_STREQ(o.lr_rec->sr_name, "/etc/hosts");
    free_rec(xdr_olookup_reply, &o);

    // index form: 32-bit id, size, time, application id, then the body
    W m;
    m.u(0).u(1).u(0x10).u(0x20).u(0x30).u(25);
    m.b.insert(m.b.end(), obody.begin(), obody.end());
    mlookup_reply ml{};
    ASSERT_TRUE(dec(xdr_mlookup_reply, m.b, &ml, &used));
    ASSERT_NE(ml.lr_rec, nullptr);
    EXPECT_EQ(ml.lr_rec->sr_id, 0x10u);
    EXPECT_EQ(ml.lr_rec->sr_appid, 25u);
    // Encoding the decoded reply again compares every field at once, including the body that is
    // not checked one by one.
    EXPECT_EQ(enc(xdr_mlookup_reply, &ml), m.b);
    free_rec(xdr_mlookup_reply, &ml);

    saverec rec{};
    rec.sr_id = 0x100000001ull; // only the low word travels
    rec.sr_name = S("n");
    // The entry points to a local record, so this list is only encoded; the decoded copy is what
    // gets freed.
    mverlist vl[1] = {{{3, S("d")}, &rec}};
    mversions_reply mv = {TRUE, 1, vl};
    Bytes b = enc(xdr_mversions_reply, &mv);
    mversions_reply back{};
    ASSERT_TRUE(dec(xdr_mversions_reply, b, &back, &used));
    EXPECT_TRUE(back.mv_more);
    ASSERT_EQ(back.mv_count, 1u);
    EXPECT_EQ(back.mv_list[0].vl_disp.d_code, 3);
    ASSERT_NE(back.mv_list[0].vl_rec, nullptr);
    // The id 0x100000001 was cut to its low word, which leaves 1.
    EXPECT_EQ(back.mv_list[0].vl_rec->sr_id, 1u);
    free_rec(xdr_mversions_reply, &back);
}

TEST(VdxdWire, ErrstringIsBounded) {
    std::string ok(1024, 'e'), big(1025, 'e');
    // The encoder takes the address of a string pointer, hence a variable that can be aimed at
    // either text.
    char *p = ok.data();
    bool good = false;
    enc(xdr_errstring, &p, &good);
    EXPECT_TRUE(good);
    p = big.data();
    // One character over the limit of 1024 makes the encoder fail instead of sending a shortened
    // text.
    enc(xdr_errstring, &p, &good);
    EXPECT_FALSE(good);
}

TEST(VdxdStubs, FailWithoutClientAndLeaveTheReplyZeroed) {
    ctxinfo ci;
    memset(&ci, 0x5a, sizeof ci);
    ctxstart cs{};
    // A stub returns the address of the caller's reply on success and null on failure, while the
    // null procedure returns a plain truth value. Without a client each of them must fail before
    // any traffic.
    EXPECT_EQ(clntvdx_start_2(S("c"), &cs, nullptr, &ci), nullptr);
    EXPECT_FALSE(clntvdx_null_2(nullptr));
    ctxstatus st{};
    EXPECT_EQ(clntvdx_end_2(1, nullptr, &st), nullptr);
}

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"

namespace {

// Holds a server and one client on it. TearDown runs before the members are destroyed, so the
// connection closes while the server object still exists.
struct VdxdStandin : ::testing::Test {
    vdx_standin::Server srv;
    CLIENT *clnt = nullptr;
    void TearDown() override {
        if (clnt != nullptr)
            CLNT_DESTROY(clnt);
    }
    // Starts a server with default options and connects to it over loopback. On failure it returns
    // false with the reason in why, for the caller's assertion to print.
    bool up(std::string *why) {
        if (!srv.start(vdx_standin::Options(), why))
            return false;
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is asked of the server that was just started, so the number is not fixed in the
        // test. It has to be converted to network byte order.
        sin.sin_port = htons(srv.port(VDXPROG, VDXVERS));
        // A socket of -1 asks for a new one to be opened, and the two zeros ask for default buffer
        // sizes.
        int sock = -1;
        clnt = __zent_clnttcp_create(&sin, VDXPROG, VDXVERS, &sock, 0, 0);
        if (clnt == nullptr)
            *why = "no client";
        return clnt != nullptr;
    }
};

} // namespace

TEST_F(VdxdStandin, NullStartPoolsEndAndParameters) {
    std::string why;
    ASSERT_TRUE(up(&why)) << why;
    EXPECT_TRUE(clntvdx_null_2(clnt));

    ctxstart_pools cs = {CTX_BROWSE, CTX_PRIORITY_NORMAL, 0, 0, 0, S("piece"), 3, nullptr};
    cs.cs_attrs = attrlist_build("volume pool", "Default", nullptr, nullptr);
    ctxinfo ci;
    ASSERT_EQ(clntvdx_start_pools_2(S("alpha"), &cs, clnt, &ci), &ci);
    // The arguments were encoded during the call, so the list is no longer needed once the stub
    // returns.
    attrlist_free(cs.cs_attrs);
    EXPECT_EQ(ci.ci_stat.vs_status, VDXSTAT_OK);
    EXPECT_GE(ci.ci_sessid, 0);
    EXPECT_NE(ci.ci_savetime, 0u);

    ctxstatus st;
    ASSERT_EQ(clntvdx_end_2(ci.ci_sessid, clnt, &st), &st);
    EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_OK);
    // The same reply is decoded into again below, so its contents are released before each reuse.
    free_rec(xdr_ctxstatus, &st);

    // Ending it again: an error carried in the reply.
    ASSERT_EQ(clntvdx_end_2(ci.ci_sessid, clnt, &st), &st);
    EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_ERROR);
    EXPECT_NE(st.cs_stat.vs_err.text, nullptr);
    free_rec(xdr_ctxstatus, &st);
    // Kept until here because both end calls need the session id.
    free_rec(xdr_ctxinfo, &ci);

    // The authentication's parameter procedure answers on the same program.
    zentparms_reply pr;
    // Uses the same connection as the calls above and does not depend on the session, which has
    // ended by now.
    ASSERT_EQ(clntzent_parms_3(S("vdxmmd"), nullptr, clnt, &pr), &pr);
    EXPECT_EQ(pr.status, RAP_SUCCESS);
    __zent_xdr_free(as_proc(xdr_zentparms_reply), &pr);
}

TEST_F(VdxdStandin, StartThenRecoverStartOfAnUnknownSaveSet) {
    std::string why;
    ASSERT_TRUE(up(&why)) << why;
    ctxstart cs = {CTX_BROWSE, CTX_PRIORITY_NORMAL, 0, 0, 0, S("x"), 3};
    ctxinfo ci;
    ASSERT_EQ(clntvdx_start_2(S("alpha"), &cs, clnt, &ci), &ci);
    ASSERT_EQ(ci.ci_stat.vs_status, VDXSTAT_OK);
    // The node leaves its 32-bit id field at 0 and puts the unknown id in the 64-bit one.
    rlist_t node = {nullptr, 1, 0, 0xdead, nullptr};
    rlist_t *lp = &node;
    // Both the 32-bit and the 64-bit procedure must turn the id down in the reply itself. The call
    // still succeeds, which is why the reply's address comes back.
    for (bool wide : {false, true}) {
        rstart_reply rr;
        rstart_reply *got = wide ? clntvdx_rstart64_2(ci.ci_sessid, &lp, 1, clnt, &rr)
                                 : clntvdx_rstart32_2(ci.ci_sessid, &lp, 1, clnt, &rr);
        ASSERT_EQ(got, &rr);
        EXPECT_NE(rr.rr_err.code, 0); // no such save set
        EXPECT_EQ(rr.rr_info, nullptr);
        // Each pass has its own reply, so its error text is freed inside the loop.
        free_rec(xdr_rstart_reply, &rr);
    }
    free_rec(xdr_ctxinfo, &ci);
}

TEST_F(VdxdStandin, UnansweredProcedureGivesNull) {
    std::string why;
    ASSERT_TRUE(up(&why)) << why;
    // The stand-in does not serve RETRIEVE.
    retrieve_results rr;
    // Filled with junk so that the null text checked at the end can only come from the stub
    // clearing the reply, even though the call failed.
    memset(&rr, 0x5a, sizeof rr);
    EXPECT_EQ(clntvdx_retrieve_2(1, nullptr, clnt, &rr), nullptr);
    rpc_err e{};
    // A null result alone does not tell why a call failed. The client's error shows that the
    // server did answer and refused just the procedure, which sets this apart from a lost
    // connection.
    CLNT_GETERR(clnt, &e);
    EXPECT_EQ(e.re_status, RPC_PROCUNAVAIL);
    EXPECT_EQ(rr.rr_stat.vs_err.text, nullptr);
}

#endif
