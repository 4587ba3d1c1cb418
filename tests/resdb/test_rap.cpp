// Resource-access records against libtirpc's encodings, and the client
// operations' retry rules over a scripted client.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"
#include "resdb_test_util.h"
#include "test_rap_fake.h"
#include "test_rap_ref.h"
#include "util/errinfo.h"
#include "util/ztinit.h"
#include "wire_ref.h"

using rref::Bytes;
using rref::cat;
using vdx::resdb::as_proc;

namespace {

// Checks the library's XDR filters for resource-access records against bytes assembled from
// reference encodings, then runs the client calls over a scripted client. encode and decode push a
// record through a filter and a memory stream, while the helpers after them build the wire form it
// has to match. In the Scripted tests replies are queued first, in the order the client will
// consume them; the recorded calls, pauses and results then show what was sent, retried or handed
// back. Records are released after a failed decode too, since parts may already be allocated.
template <class T> Bytes encode(bool_t (*f)(XDR *, T *), T *obj) {
    Bytes buf(1 << 16);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
    EXPECT_TRUE(f(&x, obj));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

// Decodes into a zeroed record; the record is freed by the caller.
template <class T> bool decode(bool_t (*f)(XDR *, T *), const Bytes &in, T *obj) {
    // XDR decoding allocates where a pointer is null, and freeing follows the pointers that are
    // set, so stale bytes would be taken for memory.
    memset(static_cast<void *>(obj), 0, sizeof *obj);
    Bytes c = in;
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(c.data()), c.size(), XDR_DECODE);
    // Leftover input counts as failure too, so a filter that reads too little is caught.
    bool ok = f(&x, obj) && XDR_GETPOS(&x) == c.size();
    XDR_DESTROY(&x);
    return ok;
}

template <class T> void release(bool_t (*f)(XDR *, T *), T *obj) {
    __zent_xdr_free(as_proc(f), obj);
}

// All key bytes get the same value, so tests can tell keys apart by looking at a single byte.
wref::Id ref_id(unsigned char k, uint32_t seq) {
    wref::Id id;
    id.key.fill(k);
    id.seq = seq;
    return id;
}

Bytes ids_bytes(const std::vector<wref::Id> &ids) {
    Bytes b;
    EXPECT_TRUE(wref::encode_residlist(ids, &b));
    return b;
}

Bytes res_bytes(const std::vector<wref::Res> &list) {
    Bytes b;
    EXPECT_TRUE(wref::encode_reslist(list, &b));
    return b;
}

// Empty attrs are marked as absent, matching a resource whose res_attrs is null rather than one
// with an empty list.
wref::Res ref_res(unsigned char k, uint32_t seq, const wref::Attrs &attrs) {
    wref::Res r;
    r.has_attrs = !attrs.empty();
    r.attrs = attrs;
    r.key.fill(k);
    r.seq = seq;
    return r;
}

Bytes errinfo_bytes(int code, const std::string &text) {
    return cat({rref::i32(code), rref::str(text)});
}

} // namespace

TEST(RapWire, ErrinfoMatchesLibtirpcAndBoundsText) {
    errinfo e = {33001, const_cast<char *>("busy")};
    EXPECT_EQ(encode(xdr_errinfo, &e), errinfo_bytes(33001, "busy"));
    errinfo none = {5, nullptr}; // a null text travels as the empty string
    EXPECT_EQ(encode(xdr_errinfo, &none), errinfo_bytes(5, ""));

    errinfo d;
    ASSERT_TRUE(decode(xdr_errinfo, errinfo_bytes(-13, "x"), &d));
    EXPECT_EQ(d.code, -13);
    EXPECT_STREQ(d.text, "x");
    release(xdr_errinfo, &d);
    // A text of 2048 bytes is still accepted; one byte more fails the decode.
    EXPECT_TRUE(decode(xdr_errinfo, errinfo_bytes(1, std::string(2048, 'a')), &d));
    release(xdr_errinfo, &d);
    EXPECT_FALSE(decode(xdr_errinfo, errinfo_bytes(1, std::string(2049, 'a')), &d));
    release(xdr_errinfo, &d);
}

TEST(RapWire, ArgumentsMatchLibtirpc) {
    rtest::Attrs q(rtest::make_attrs({{"name", {"a", "b"}}, {"type", {"VDX client"}}}));
    Bytes qref;
    ASSERT_TRUE(
        wref::encode_attrlist({{"name", true, {"a", "b"}}, {"type", true, {"VDX client"}}}, &qref));
    RAPPROC_GETIDS_args g = {77, q.l};
    EXPECT_EQ(encode(xdr_RAPPROC_GETIDS_args, &g), cat({rref::u32(77), qref}));

    residlist *ids = nullptr;
    unsigned char k1[32], k2[32];
    memset(k1, 1, 32);
    memset(k2, 2, 32);
    residlist_add(&ids, k1, 3);
    residlist_add(&ids, k2, 4);
    // The expected identifiers are read back from the list itself, so the comparison does not
    // depend on the order in which residlist_add links them.
    std::vector<wref::Id> rids;
    for (residlist *n = ids; n; n = n->ril_next)
        rids.push_back(ref_id(n->ril_id.rid_key[0], n->ril_id.rid_seq));
    rtest::Attrs sel(rtest::make_attrs({{"name", {}}}));
    Bytes selref;
    wref::Attrs selattrs = {{"name", false, {}}};
    ASSERT_TRUE(wref::encode_attrlist_p(&selattrs, &selref));
    RAPPROC_RETRIEVE_args r = {8192, ids, nullptr, sel.l};
    EXPECT_EQ(encode(xdr_RAPPROC_RETRIEVE_args, &r),
              cat({rref::u32(8192), ids_bytes(rids), rref::boolean(false), selref}));
    // A null pointer travels as a false flag and nothing else, so the last two arguments take one
    // flag each here.
    RAPPROC_RETRIEVE_args all = {1, ids, nullptr, nullptr};
    EXPECT_EQ(encode(xdr_RAPPROC_RETRIEVE_args, &all),
              cat({rref::u32(1), ids_bytes(rids), rref::boolean(false), rref::boolean(false)}));
    residlist_free(ids);

    resource res;
    res.res_attrs = rtest::make_attrs({{"name", {"x"}}});
    memset(res.res_id.rid_key, 9, 32);
    res.res_id.rid_seq = 12;
    Bytes rref_bytes;
    ASSERT_TRUE(wref::encode_resource(ref_res(9, 12, {{"name", true, {"x"}}}), &rref_bytes));
    // Update, create and delete share one layout: the resource, then the direction as a signed
    // 32-bit number.
    for (rap_direction d : {RAP_DIR_CHANGE, RAP_DIR_QUERY_DELETE, RAP_DIR_LOCAL_AGENT}) {
        RAPPROC_CHANGE_args c = {&res, d};
        Bytes want = cat({rref_bytes, rref::i32(d)});
        EXPECT_EQ(encode(xdr_RAPPROC_UPDATE_args, &c), want);
        EXPECT_EQ(encode(xdr_RAPPROC_CREATE_args, &c), want);
        EXPECT_EQ(encode(xdr_RAPPROC_DELETE_args, &c), want);
    }
    attrlist_free(res.res_attrs);
}

// A reply starts with its status. Success (0) is followed by the body, warning (1) by an error
// record and then the body, and error (2) by the error record alone. The getids body is the stamp,
// a presence flag and, if that is true, the identifiers.
TEST(RapWire, RepliesDecodeEveryStatus) {
    std::vector<wref::Id> two = {ref_id(5, 1), ref_id(6, 2)};
    // getids: success, warning (body behind the error record), error.
    struct {
        Bytes bytes;
        rap_status status;
        int code;
        size_t ids;
    } getids[] = {
        {cat({rref::i32(0), rref::i32(1234), rref::boolean(true), ids_bytes(two)}), RAP_SUCCESS, 0,
         2},
        {cat({rref::i32(0), rref::i32(1234), rref::boolean(false)}), RAP_SUCCESS, 0, 0},
        {cat({rref::i32(1), errinfo_bytes(32005, "w"), rref::i32(1234), rref::boolean(true),
              ids_bytes(two)}),
         RAP_WARNING, 32005, 2},
        {cat({rref::i32(2), errinfo_bytes(33001, "busy")}), RAP_ERROR, 33001, 0},
    };
    for (auto &c : getids) {
        getids_reply r;
        ASSERT_TRUE(decode(xdr_getids_reply, c.bytes, &r));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.code, c.code);
        size_t n = 0;
        for (residlist *p = r.ids; p; p = p->ril_next, n++)
            EXPECT_EQ(p->ril_id.rid_key[0], two[n].key[0]);
        EXPECT_EQ(n, c.ids);
        if (c.status != RAP_ERROR) {
            EXPECT_EQ(r.stamp, 1234);
        }
        release(xdr_getids_reply, &r);
    }

    std::vector<wref::Res> list = {ref_res(7, 1, {{"name", true, {"a"}}}), ref_res(8, 2, {})};
    retrieve_reply rr;
    ASSERT_TRUE(decode(
        xdr_retrieve_reply,
        cat({rref::i32(1), errinfo_bytes(1, "note"), rref::boolean(true), res_bytes(list)}), &rr));
    ASSERT_NE(rr.list, nullptr);
    EXPECT_STREQ(rr.list->rl_res.res_attrs->a_name, "name");
    ASSERT_NE(rr.list->rl_next, nullptr);
    EXPECT_EQ(rr.list->rl_next->rl_res.res_id.rid_seq, 2u);
    release(xdr_retrieve_reply, &rr);

    update_reply ur;
    ASSERT_TRUE(decode(xdr_update_reply,
                       cat({rref::i32(0), rref::fixed(Bytes(32, 3)), rref::u32(9)}), &ur));
    EXPECT_EQ(ur.id.rid_seq, 9u);
    release(xdr_update_reply, &ur);

    Bytes one;
    ASSERT_TRUE(wref::encode_resource(ref_res(4, 1, {{"type", true, {"t"}}}), &one));
    create_reply cr;
    ASSERT_TRUE(decode(xdr_create_reply, cat({rref::i32(0), one}), &cr));
    EXPECT_STREQ(cr.res.res_attrs->a_values->v_text, "t");
    release(xdr_create_reply, &cr);

    delete_reply dr;
    // A successful delete reply is the four status bytes alone; a warning still brings its error
    // record.
    EXPECT_TRUE(decode(xdr_delete_reply, rref::i32(0), &dr));
    EXPECT_TRUE(decode(xdr_delete_reply, cat({rref::i32(1), errinfo_bytes(1, "w")}), &dr));
    release(xdr_delete_reply, &dr);
}

TEST(RapWire, BadStatusAndTruncationFailCleanly) {
    std::vector<wref::Res> list = {ref_res(7, 1, {{"name", true, {"a", "b"}}})};
    Bytes full =
        cat({rref::i32(1), errinfo_bytes(1, "note"), rref::boolean(true), res_bytes(list)});
    // Cuts a valid reply at every length short of the whole: each prefix has to be refused, and
    // the half-built record must still be releasable.
    for (size_t n = 0; n < full.size(); n++) {
        retrieve_reply r;
        Bytes cut(full.begin(), full.begin() + n);
        EXPECT_FALSE(decode(xdr_retrieve_reply, cut, &r)) << n;
        release(xdr_retrieve_reply, &r);
    }
    // Statuses run from 0 to 2, so the neighbours on both sides and the largest int must be
    // refused.
    for (int bad : {3, -1, 0x7fffffff}) {
        getids_reply g;
        EXPECT_FALSE(decode(xdr_getids_reply, cat({rref::i32(bad), rref::i32(0)}), &g));
        release(xdr_getids_reply, &g);
        delete_reply d;
        EXPECT_FALSE(decode(xdr_delete_reply, rref::i32(bad), &d));
        release(xdr_delete_reply, &d);
    }
}

namespace {

// Gives each test a fresh scripted client and replaces sleeping with a hook that records the
// milliseconds asked for, so retries run without waiting. The pause list outlives a test and is
// therefore cleared first; the hook is global and has to be removed afterwards.
struct Scripted : ::testing::Test {
    rfake::Fake f;
    void SetUp() override {
        rfake::init(f);
        rfake::pauses().clear();
        zt_set_sleep_hook(rfake::count_sleep);
    }
    void TearDown() override { zt_set_sleep_hook(nullptr); }
    void answer(const Bytes &b) { f.script.push_back({RPC_SUCCESS, b}); }
    void fail(enum clnt_stat s) { f.script.push_back({s, {}}); }
};

// Status 2 with code 33001 is the error the client retries; the cases with 34002 and 53001 further
// down come straight back.
Bytes busy_getids() {
    return cat({rref::i32(2), errinfo_bytes(33001, "busy")});
}

} // namespace

// Four refusals and one success make five calls with a pause between each pair, growing by one
// second: 1000, 2000, 3000, 4000 ms.
TEST_F(Scripted, BusyServerPausesOneTwoThreeFourSeconds) {
    for (int i = 0; i < 4; i++)
        answer(busy_getids());
    answer(cat({rref::i32(0), rref::i32(42), rref::boolean(true), ids_bytes({ref_id(1, 1)})}));
    rtest::Attrs q(rtest::make_attrs({{"type", {"x"}}}));
    residlist *ids = nullptr;
    int32_t stamp = -1;
    EXPECT_EQ(rap_getids(q.l, 10, &ids, &stamp, &f.clnt), nullptr);
    EXPECT_EQ(f.calls.size(), 5u);
    EXPECT_EQ(rfake::pauses(), (std::vector<unsigned long>{1000, 2000, 3000, 4000}));
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(stamp, 42);
    residlist_free(ids);
}

// The pause grows by 1000 ms per attempt up to 7000, so nine refusals give 1 to 7 seconds and then
// two more of 7. The final reply has a false presence flag, which leaves ids null without an
// error.
TEST_F(Scripted, PausesStopGrowingAtSevenSeconds) {
    for (int i = 0; i < 9; i++)
        answer(busy_getids());
    answer(cat({rref::i32(0), rref::i32(0), rref::boolean(false)}));
    rtest::Attrs q(rtest::make_attrs({{"type", {"x"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    EXPECT_EQ(rap_getids(q.l, 10, &ids, &stamp, &f.clnt), nullptr);
    EXPECT_EQ(rfake::pauses(),
              (std::vector<unsigned long>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 7000, 7000}));
    EXPECT_EQ(ids, nullptr);
}

// With retries turned off, the busy error goes back to the caller with the server's code and text
// after a single call and no pause.
TEST_F(Scripted, RetriesOffReturnsFirstBusyError) {
    answer(busy_getids());
    rap_retryerrs(0);
    rtest::Attrs q(rtest::make_attrs({{"type", {"x"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *e = rap_getids(q.l, 10, &ids, &stamp, &f.clnt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 33001);
    EXPECT_STREQ(e->text, "busy");
    EXPECT_EQ(f.calls.size(), 1u);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(Scripted, GivenClientErrorsAreNotRetried) {
    // A failed call is turned into a code of its own: for RPC_TIMEDOUT, which is 5, 2 * 10000 +
    // 3000 + 5 = 23005. An error sent by the server keeps the server's code.
    struct {
        enum clnt_stat stat;
        Bytes reply;
        int code;
    } cases[] = {
        {RPC_TIMEDOUT, {}, 2 * 10000 + 3000 + RPC_TIMEDOUT},
        {RPC_SUCCESS, cat({rref::i32(2), errinfo_bytes(34002, "bad")}), 34002},
        {RPC_SUCCESS, cat({rref::i32(2), errinfo_bytes(53001, "other type")}), 53001},
    };
    for (auto &c : cases) {
        f.calls.clear();
        if (c.stat != RPC_SUCCESS)
            fail(c.stat);
        else
            answer(c.reply);
        resource r = {nullptr, {}};
        errinfo *e = rap_delete(&r, RAP_DIR_CHANGE, &f.clnt);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(f.calls.size(), 1u);
        EXPECT_EQ(f.calls[0].proc, (u_long)RAPPROC_DELETE);
    }
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(Scripted, NullQueryAndNullIdentifiers) {
    // The pointer value 1 is a marker that must not be followed: a rejected call still has to
    // reset ids to null and stamp to 0 instead of leaving the caller's old contents.
    residlist *ids = reinterpret_cast<residlist *>(1);
    int32_t stamp = 5;
    errinfo *e = rap_getids(nullptr, 1, &ids, &stamp, &f.clnt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RAP);
    EXPECT_EQ(ERR_NUMBER(e->code), 17);
    EXPECT_STREQ(e->text, "Null query");
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(stamp, 0);

    reslist *list = reinterpret_cast<reslist *>(1);
    // Null identifiers are no error: the result is an empty list, and like the null query this
    // never reaches the client.
    EXPECT_EQ(rap_retrieve(nullptr, nullptr, &list, &f.clnt), nullptr);
    EXPECT_EQ(list, nullptr);
    EXPECT_TRUE(f.calls.empty());
}

// To the caller a warning is a success: the returned errinfo is null and the list is filled in.
TEST_F(Scripted, WarningRetrieveHandsOverTheList) {
    answer(cat({rref::i32(1), errinfo_bytes(32001, "warn"), rref::boolean(true),
                res_bytes({ref_res(3, 7, {{"name", true, {"n"}}})})}));
    residlist *ids = nullptr;
    unsigned char k[32];
    memset(k, 3, 32);
    residlist_add(&ids, k, 7);
    reslist *list = nullptr;
    EXPECT_EQ(rap_retrieve(ids, nullptr, &list, &f.clnt), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->rl_res.res_id.rid_seq, 7u);
    EXPECT_TRUE(attrlist_hasattr(list->rl_res.res_attrs, "name", "n"));
    ASSERT_EQ(f.calls.size(), 1u);
    // The identifier list goes out with the most the client asks for.
    EXPECT_EQ(Bytes(f.calls[0].args.begin(), f.calls[0].args.begin() + 4), rref::u32(8192));
    reslist_free(list);
    residlist_free(ids);
}

// An update reply brings only an identifier, here sequence 3 in place of 2. A create reply brings
// a whole resource, which replaces identifier and attributes together, so the final free releases
// the attributes that came from the server.
TEST_F(Scripted, UpdateAndCreateTakeTheServersRecord) {
    answer(cat({rref::i32(0), rref::fixed(Bytes(32, 8)), rref::u32(3)}));
    resource r;
    r.res_attrs = rtest::make_attrs({{"name", {"a"}}});
    memset(r.res_id.rid_key, 8, 32);
    r.res_id.rid_seq = 2;
    EXPECT_EQ(rap_update(&r, RAP_DIR_CHANGE, &f.clnt), nullptr);
    EXPECT_EQ(r.res_id.rid_seq, 3u);

    Bytes made;
    ASSERT_TRUE(wref::encode_resource(ref_res(4, 1, {{"name", true, {"b"}}}), &made));
    answer(cat({rref::i32(1), errinfo_bytes(1, "w"), made}));
    EXPECT_EQ(rap_create(&r, RAP_DIR_CHANGE, &f.clnt), nullptr);
    EXPECT_EQ(r.res_id.rid_key[0], 4);
    EXPECT_EQ(r.res_id.rid_seq, 1u);
    EXPECT_TRUE(attrlist_hasattr(r.res_attrs, "name", "b"));
    EXPECT_FALSE(attrlist_hasattr(r.res_attrs, "name", "a"));
    attrlist_free(r.res_attrs);
}

// The query yields three identifiers, the first delete succeeds and the second is denied. Three
// calls instead of four show that the last identifier is not tried after the error.
TEST_F(Scripted, QueryDeleteStopsAtFirstError) {
    answer(cat({rref::i32(0), rref::i32(0), rref::boolean(true),
                ids_bytes({ref_id(1, 1), ref_id(2, 1), ref_id(3, 1)})}));
    answer(rref::i32(0));
    answer(cat({rref::i32(2), errinfo_bytes(34009, "denied")}));
    rtest::Attrs q(rtest::make_attrs({{"type", {"x"}}}));
    errinfo *e = rap_query_delete(q.l, nullptr, &f.clnt);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 34009);
    ASSERT_EQ(f.calls.size(), 3u);
    EXPECT_EQ(Bytes(f.calls[0].args.begin(), f.calls[0].args.begin() + 4),
              rref::u32(RAP_QUERY_DELETE_MAX));
    // Each delete carries direction 1 after the resource.
    for (int i = 1; i < 3; i++) {
        const Bytes &a = f.calls[i].args;
        EXPECT_EQ(f.calls[i].proc, (u_long)RAPPROC_DELETE);
        EXPECT_EQ(Bytes(a.end() - 4, a.end()), rref::i32(1));
        // Any byte within the key would do, because ref_id fills it with one value; call 1 deletes
        // key 1 and call 2 deletes key 2.
        EXPECT_EQ(a[8], i); // the key follows the absent-attributes flag
    }
}

// A null host or a zero number matches anything, and host names match regardless of case. With
// version 2 stored, asking for 1 fails while 0 passes.
TEST(RapLocation, HasLocTable) {
    rtest::Attrs a(rtest::make_attrs({{"hostname", {"Server1"}},
                                      {"ONC program number", {"390109"}},
                                      {"ONC version number", {"2"}}}));
    struct {
        const char *host;
        u_long prog, vers;
        int want;
    } cases[] = {
        {"server1", 390109, 2, 1}, {nullptr, 0, 0, 1}, {"server2", 390109, 2, 0},
        {"Server1", 390110, 2, 0}, {nullptr, 0, 1, 0}, {nullptr, 390109, 0, 1},
    };
    for (auto &c : cases)
        EXPECT_EQ(rap_hasloc(a.l, c.host, c.prog, c.vers), c.want) << (c.host ? c.host : "-");
}

// The returned string is the thread area's own buffer, so the caller does not own it, and the
// recorded size must cover the terminator as well.
TEST(RapAreas, TextBufferLivesInTheThreadArea) {
    resid id;
    memset(&id, 0, sizeof id);
    char *s = resid_string(&id);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rap_t_area()->rt_text, s);
    EXPECT_GE(rap_t_area()->rt_textsize, strlen(s) + 1);
}
