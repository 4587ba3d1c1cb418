// Index sessions against a scripted RPC client: which procedures go out in
// which version, the batched calls, the busy retries and their pauses.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "client/index.h"
#include "client/session.h"
#include "rpc/rpc_msg.h"
#include "util/ztinit.h"

namespace {

// Turns a typed XDR routine into the generic xdrproc_t. The step through void (*)() avoids the
// warning about casts between unlike function types.
template <class T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

using Bytes = std::vector<char>;

// Encodes an object into the exact bytes that would go over the wire. It builds the scripted
// replies and also the expected arguments, so calls are compared byte by byte. An object that
// needs more than 8192 bytes fails the expectation.
template <class T> Bytes enc(bool_t (*f)(XDR *, T *), T *obj) {
    Bytes b(8192);
    XDR x;
    __zent_xdrmem_create(&x, b.data(), b.size(), XDR_ENCODE);
    EXPECT_TRUE(f(&x, obj));
    b.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return b;
}

// One scripted outcome of a call. The reply bytes are decoded only when st is RPC_SUCCESS.
struct Step {
    enum clnt_stat st;
    Bytes reply;
};

// Record of one outgoing call. A call is batched when it has no result routine; the timeout keeps
// whole seconds only.
struct Sent {
    u_long proc;
    bool batched;
    long timeout;
    Bytes args;
};

// The scripted client. Each call that waits for a result takes one step off the front of the
// script, and each call of either kind is added to sent. The last status is kept for fake_geterr.
struct Fake {
    CLIENT c{};
    std::deque<Step> script;
    std::vector<Sent> sent;
    enum clnt_stat last = RPC_SUCCESS;
};

Fake *self(CLIENT *c) {
    return static_cast<Fake *>(c->cl_private);
}

// Stands in for the transport: it records the call, then plays the next step. The arguments are
// encoded at once, because the caller's objects may be gone by the time the test looks at them.
enum clnt_stat fake_call(CLIENT *c, u_long proc, xdrproc_t xa, void *a, xdrproc_t xr, void *r,
                         struct timeval tv) {
    Fake *f = self(c);
    Sent s{proc, xr == nullptr, tv.tv_sec, Bytes(8192)};
    XDR x;
    __zent_xdrmem_create(&x, s.args.data(), s.args.size(), XDR_ENCODE);
    EXPECT_TRUE(xa(&x, a));
    s.args.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    f->sent.push_back(s);
    // Without a result routine no step is used up, so a test scripts nothing for a batched call.
    if (xr == nullptr)
        return f->last = RPC_SUCCESS; // buffered: nothing read
    // An empty script fails the test and also returns an error status, so the session code sees a
    // failed call and the empty queue is not popped.
    if (f->script.empty()) {
        ADD_FAILURE() << "unexpected call of procedure " << proc;
        return f->last = RPC_CANTRECV;
    }
    // Copied before the pop, since the reply is still needed for decoding.
    Step st = f->script.front();
    f->script.pop_front();
    if (st.st != RPC_SUCCESS)
        return f->last = st.st;
    __zent_xdrmem_create(&x, st.reply.data(), st.reply.size(), XDR_DECODE);
    bool ok = xr(&x, r);
    XDR_DESTROY(&x);
    return f->last = ok ? RPC_SUCCESS : RPC_CANTDECODERES;
}

// Only the status is filled in, from whatever the latest call returned.
void fake_geterr(CLIENT *c, struct rpc_err *e) {
    e->re_status = self(c)->last;
}
void fake_abort(CLIENT *) {}
bool_t fake_freeres(CLIENT *, xdrproc_t, void *) {
    return TRUE;
}
void fake_destroy(CLIENT *) {}
bool_t fake_control(CLIENT *, u_int, void *) {
    return TRUE;
}

// Filled by position, so the order has to follow the members of clnt_ops.
const clnt_ops kOps = {fake_call,    fake_abort,   fake_geterr,
                       fake_freeres, fake_destroy, fake_control};

std::vector<unsigned long> g_sleeps;
void count_sleep(unsigned long ms) {
    g_sleeps.push_back(ms);
}

// Codes read as type * 10000 + severity * 1000 + number. 23005 is thus type 2, severity 3, number
// 5, and severity 3 is what makes it busy.
constexpr int kBusyCode = 20000 + 3000 + 5; // RPC type, severity 3

Bytes stat_ok() {
    vdxstat s{VDXSTAT_OK, {0, nullptr}};
    return enc(xdr_vdxstat, &s);
}
// The const_cast is harmless here, as the text is only read while it is encoded.
Bytes stat_err(int code, const char *text) {
    vdxstat s{VDXSTAT_ERROR, {code, const_cast<char *>(text)}};
    return enc(xdr_vdxstat, &s);
}
Bytes start_ok(const char *tok) {
    vdxfx_start_res r{};
    r.sr_status = VDXSTAT_OK;
    // The token is counted bytes, not a C string: the length leaves out the final NUL.
    r.sr_handle = {static_cast<u_int>(std::strlen(tok)), const_cast<char *>(tok)};
    return enc(xdr_vdxfx_start_res, &r);
}
Bytes start_err(int code, const char *text) {
    vdxfx_start_res r{};
    r.sr_status = VDXSTAT_ERROR;
    r.sr_err = {code, const_cast<char *>(text)};
    return enc(xdr_vdxfx_start_res, &r);
}

// An RPC status whose error record is busy with the default severities, if any.
int busy_rpc_status() {
    // Starts at 1 because 0 is RPC_SUCCESS. The thousands digit is the severity, as in 23005 /
    // 1000 % 10 = 3.
    for (int st = 1; st < 28; st++) {
        errinfo *e = err_set(ERR_TYPE_RPC, st);
        if (e != nullptr && (e->code / 1000) % 10 == 3)
            return st;
    }
    return -1;
}

// Wires a fresh scripted client for each test. The sleep record and the version switch outlive a
// test, so SetUp resets both; 0 selects version 6.
class IndexSession : public ::testing::Test {
  protected:
    Fake f;
    void SetUp() override {
        f.c.cl_ops = &kOps;
        f.c.cl_private = &f;
        g_sleeps.clear();
        zt_set_sleep_hook(count_sleep);
        vdx_get_t()->vt_index5 = 0;
    }
    void TearDown() override { zt_set_sleep_hook(nullptr); }
    // Opens a session and uses up one scripted step and one entry of sent, so on a fresh client
    // the calls after it begin at sent[1]. The handle has to be given to index_end or
    // index_free_handle.
    index_handle *start(const char *tok = "tok") {
        f.script.push_back({RPC_SUCCESS, start_ok(tok)});
        index_handle *h = nullptr;
        EXPECT_EQ(index_start(&f.c, const_cast<char *>("alpha"), 25, VDXFX_ST_LOOKUP, 1, &h),
                  nullptr);
        return h;
    }
};

TEST_F(IndexSession, StartStoreEndVersion6) {
    index_handle *h = start("T0K");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(vdx_get_t()->vt_indextype, 25);
    ASSERT_EQ(h->token.vdxfx_handle_len, 3u);
    EXPECT_EQ(std::string(h->token.vdxfx_handle_val, 3), "T0K");
    // The request is rebuilt by hand and compared as bytes, which checks the order of the fields
    // as well as their values.
    VDXFX_START_args sa = {const_cast<char *>("alpha"), 25, VDXFX_ST_LOOKUP};
    EXPECT_EQ(f.sent[0].args, enc(xdr_VDXFX_START_args, &sa));
    // This 25 is the timeout in seconds. It only happens to equal the number of the index space
    // passed to index_start.
    EXPECT_EQ(f.sent[0].timeout, 25);

    saverec rec{};
    // Does not fit in 32 bits, so a narrowed id would change the bytes compared below.
    rec.sr_id = 0x100000005ull;
    rec.sr_name = const_cast<char *>("/f");
    // Without waiting: buffered, success at once, nothing read.
    EXPECT_EQ(index_store(h, &rec, 0), nullptr);
    ASSERT_EQ(f.sent.size(), 2u);
    EXPECT_EQ(f.sent[1].proc, static_cast<u_long>(VDXFX_STORE_6));
    EXPECT_TRUE(f.sent[1].batched);
    EXPECT_EQ(f.sent[1].timeout, 0);
    // FALSE carries the choice not to wait to the server, and the record goes in by pointer.
    VDXFX_STORE_6_args st = {h->token, FALSE, &rec};
    EXPECT_EQ(f.sent[1].args, enc(xdr_VDXFX_STORE_6_args, &st));

    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_store(h, &rec, 1), nullptr);
    EXPECT_FALSE(f.sent[2].batched);

    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_end(h, VDXFX_END_NORMAL), nullptr);
    EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(VDXFX_END_6));
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(IndexSession, Version5SendsNarrowRecordsByValue) {
    vdx_get_t()->vt_index5 = 1;
    index_handle *h = start();
    ASSERT_NE(h, nullptr);
    saverec rec{};
    rec.sr_id = 0x100000005ull;
    rec.sr_savetime = 7;
    rec.sr_name = const_cast<char *>("/f");
    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_store(h, &rec, 1), nullptr);
    EXPECT_EQ(f.sent[1].proc, static_cast<u_long>(VDXFX_STORE));
    // Here the record is embedded in the arguments and the wait flag comes last; version 6 has the
    // flag before a pointer to the record.
    VDXFX_STORE_args a = {h->token, rec, TRUE};
    EXPECT_EQ(f.sent[1].args, enc(xdr_VDXFX_STORE_args, &a));
    zt_time64_t t[2] = {5, 6};
    // With a wait flag of 0 this call is batched, so no step is scripted for it.
    EXPECT_EQ(index_delete_ss(h, 2, t, 0), nullptr);
    EXPECT_EQ(f.sent[2].proc, static_cast<u_long>(VDXFX_DELETE_SS));
    EXPECT_TRUE(f.sent[2].batched);
    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_end(h, VDXFX_END_NORMAL), nullptr);
    EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(VDXFX_END));
}

TEST_F(IndexSession, BusyStartSnoozesOnlyWhenAskedToWait) {
    f.script.push_back({RPC_SUCCESS, start_err(kBusyCode, "locked")});
    f.script.push_back({RPC_SUCCESS, start_err(kBusyCode, "locked")});
    f.script.push_back({RPC_SUCCESS, start_ok("x")});
    index_handle *h = nullptr;
    EXPECT_EQ(index_start(&f.c, const_cast<char *>("a"), 1, VDXFX_ST_SAVE, 1, &h), nullptr);
    // Two busy replies cost two pauses of 20 seconds each, and the third attempt opens the
    // session.
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{20000, 20000}));
    index_free_handle(h);

    g_sleeps.clear();
    f.script.push_back({RPC_SUCCESS, start_err(kBusyCode, "locked")});
    h = nullptr;
    // The same reply with the wait flag at 0 comes straight back with the server's code and text.
    // No handle is made, so there is none to free.
    errinfo *e = index_start(&f.c, const_cast<char *>("a"), 1, VDXFX_ST_SAVE, 0, &h);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, kBusyCode);
    EXPECT_STREQ(e->text, "locked");
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(IndexSession, BusyCallFailureIsRetriedAtOnce) {
    int st = busy_rpc_status();
    if (st < 0)
        GTEST_SKIP() << "no RPC status is busy with the default severities";
    // Here the call itself fails with a busy status, unlike a busy reply from a call that went
    // through. It is sent again without a pause even though the wait flag is 0.
    f.script.push_back({static_cast<enum clnt_stat>(st), {}});
    f.script.push_back({RPC_SUCCESS, start_ok("x")});
    index_handle *h = nullptr;
    EXPECT_EQ(index_start(&f.c, const_cast<char *>("a"), 1, VDXFX_ST_SAVE, 0, &h), nullptr);
    EXPECT_EQ(f.sent.size(), 2u);
    EXPECT_TRUE(g_sleeps.empty());
    index_free_handle(h);
}

TEST_F(IndexSession, EndSleepsOnBusyUnlessAborting) {
    index_handle *h = start();
    // The code -13 counts as busy too, though it has no severity digit 3. Ending pauses 5000 ms
    // where starting pauses 20000.
    f.script.push_back({RPC_SUCCESS, stat_err(-13, "busy")});
    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_end(h, VDXFX_END_COMMIT), nullptr);
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{5000}));

    g_sleeps.clear();
    h = start();
    size_t before = f.sent.size();
    f.script.push_back({RPC_SUCCESS, stat_err(kBusyCode, "busy")});
    // An abort is sent once and reports success whatever the server says, so a busy server cannot
    // hold up the caller.
    EXPECT_EQ(index_end(h, VDXFX_END_ABORT), nullptr); // outcome ignored
    EXPECT_EQ(f.sent.size(), before + 1);
    EXPECT_TRUE(g_sleeps.empty());

    // A plain error is returned; the handle is freed all the same (ASan).
    h = start();
    // 21005 has severity 1, so it is not retried. index_end has freed the handle even so; freeing
    // it here again would be a double free.
    f.script.push_back({RPC_SUCCESS, stat_err(21005, "gone")});
    errinfo *e = index_end(h, VDXFX_END_NORMAL);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 21005);
}

TEST_F(IndexSession, StoreReturnsBusyReplyWithoutSleeping) {
    index_handle *h = start();
    f.script.push_back({RPC_SUCCESS, stat_err(kBusyCode, "busy")});
    saverec rec{};
    rec.sr_name = const_cast<char *>("/f");
    errinfo *e = index_store(h, &rec, 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, kBusyCode);
    EXPECT_TRUE(g_sleeps.empty());
    // A failed store leaves the session open, so the handle still belongs to the test.
    index_free_handle(h);
}

// Builds a reply of n records with ids 1 to n. Both vectors get their full size first, so the
// pointers taken in the loop stay valid. Both versions fill the same fields but need their own
// types, because the encodings differ.
Bytes lookup_reply(bool v6, u_int n) {
    static char last[VDXFX_LAST_SIZE] = "pos";
    std::vector<saverec> recs(n);
    std::vector<saverec *> ptrs(n);
    for (u_int i = 0; i < n; i++) {
        recs[i].sr_id = i + 1;
        recs[i].sr_name = const_cast<char *>("/db/x");
        ptrs[i] = &recs[i];
    }
    if (v6) {
        vdxfx6_lookup_res r{};
        r.lr_status = VDXSTAT_OK;
        r.lr_last = reinterpret_cast<vdxfx_last *>(last);
        r.lr_recs = {n, ptrs.data()};
        return enc(xdr_vdxfx6_lookup_res, &r);
    }
    vdxfx_lookup_res r{};
    r.lr_status = VDXSTAT_OK;
    r.lr_last = reinterpret_cast<vdxfx_last *>(last);
    r.lr_recs = {n, ptrs.data()};
    return enc(xdr_vdxfx_lookup_res, &r);
}

TEST_F(IndexSession, LookupBothVersionsAndLookupOne) {
    // Runs the same steps in both versions; only the procedure number and the layout of the
    // messages may differ.
    for (int v5 : {0, 1}) {
        SCOPED_TRACE(v5 ? "version 5" : "version 6");
        vdx_get_t()->vt_index5 = v5;
        index_handle *h = start();
        vdxfx_query q{};
        vdx_key key{};
        key.k_type = VDX_KEY_NAME;
        key.k_u.k_name = const_cast<char *>("/db/x");
        // As an unsigned 32-bit number this is 4294967280; read as signed it is -16, the value
        // version 6 must send.
        vdx_qtime when{VDX_QTIME_TIME, 0xfffffff0u};
        index_setquery(&q, &key, &when);
        EXPECT_EQ(q.q_time.qt_match, VDXFX_TM_SETQUERY);

        f.script.push_back({RPC_SUCCESS, lookup_reply(!v5, 2)});
        vdxfx_last *last = nullptr;
        // Goes in as the most records wanted and comes back as the number received: 10 in, 2 out.
        uint32_t count = 10;
        saverec **recs = nullptr;
        ASSERT_EQ(index_lookup(h, &last, &q, &count, &recs), nullptr);
        EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(v5 ? VDXFX_LOOKUP : VDXFX_LOOKUP_6));
        if (!v5) {
            // The name space of the session, the time widened with its sign.
            VDXFX_LOOKUP_6_args a{};
            a.handle = h->token;
            a.query.q_name = q.q_name;
            a.query.q_ns = 25;
            a.query.q_time.qt_match = VDXFX_TM_SETQUERY;
            a.query.q_time.qt_u.qt_time = -16;
            a.count = 10;
            EXPECT_EQ(f.sent.back().args, enc(xdr_VDXFX_LOOKUP_6_args, &a));
        }
        ASSERT_EQ(count, 2u);
        ASSERT_NE(last, nullptr);
        EXPECT_STREQ(*last, "pos");
        EXPECT_EQ(recs[1]->sr_id, 2u);
        // The records and their array were allocated by the decoder, so the XDR routine has to
        // release them. The position is a single block and takes a plain free.
        sreca a = {count, recs};
        __zent_xdr_free(P(xdr_sreca), &a);
        std::free(last);

        // A made-up address that is never read. If it is still there after a lookup that finds no
        // record, the call succeeded without writing a result.
        saverec *one = reinterpret_cast<saverec *>(0x1);
        f.script.push_back({RPC_SUCCESS, lookup_reply(!v5, 0)});
        EXPECT_EQ(index_lookup_1(h, &q, &one), nullptr);
        EXPECT_EQ(one, reinterpret_cast<saverec *>(0x1)); // untouched
        f.script.push_back({RPC_SUCCESS, lookup_reply(!v5, 1)});
        one = nullptr;
        EXPECT_EQ(index_lookup_1(h, &q, &one), nullptr);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(one->sr_id, 1u);
        __zent_xdr_free_pointer(P(xdr_saverec), one);
        index_free_handle(h);
    }
}

TEST_F(IndexSession, MissingHandleIsBadDescriptor) {
    vdxfx_query q{};
    uint32_t count = 1;
    vdxfx_last *last = nullptr;
    saverec **recs = nullptr;
    // Zero-filled, so its client pointer is null. The loop checks that this fails in the same way
    // as having no handle at all.
    index_handle noclient{};
    for (index_handle *h : {static_cast<index_handle *>(nullptr), &noclient}) {
        errinfo *e = index_lookup(h, &last, &q, &count, &recs);
        ASSERT_NE(e, nullptr);
        // The ten-thousands give the error type and the last three digits the errno, so the caller
        // sees a system error EBADF.
        EXPECT_EQ(e->code / 10000, ERR_TYPE_SYSTEM);
        EXPECT_EQ(e->code % 1000, EBADF);
    }
}

// No name means the backup space, 1. That name matches in either case, but "Oracle" does not match
// "oracle". An unknown name gives 0, the same number as "all", so 0 alone does not tell the two
// apart.
TEST(IndexSpaces, TableBothWays) {
    struct {
        const char *name;
        int number;
    } cases[] = {{nullptr, 1},   {"", 1},     {"BACKUP", 1}, {"backup", 1},     {"Oracle", 0},
                 {"oracle", 25}, {"db2", 27}, {"all", 0},    {"saporacle", 19}, {"nosuch", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(itypetoi(c.name), c.number) << (c.name ? c.name : "(null)");
    EXPECT_STREQ(itoitype(18), "ccmail");
    EXPECT_STREQ(itoitype(0), "all");
    // A number without an entry, whether in a gap or negative, gives null.
    EXPECT_EQ(itoitype(5), nullptr);
    EXPECT_EQ(itoitype(-1), nullptr);
}

TEST(IndexPurgeList, FullNodesSplitAndStayTogether) {
    index_purgenode *l = nullptr;
    for (long i = 0; i < 150; i++)
        index_purgelist(&l, "backup", i);
    // A name not yet in the list gets a node behind the existing ones.
    index_purgelist(&l, "oracle", -1);
    index_purgelist(&l, "BACKUP", 1000);
    ASSERT_NE(l, nullptr);
    std::vector<std::pair<std::string, uint32_t>> got;
    for (index_purgenode *n = l; n != nullptr; n = n->next)
        got.emplace_back(n->name, n->count);
    // The new node goes in front of the full one and, being found first,
    // takes the later values.
    std::vector<std::pair<std::string, uint32_t>> want = {
        {"backup", 51}, {"backup", 100}, {"oracle", 1}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(l->times[0], 100);
    // The values 100 to 149 take slots 0 to 49, so 1000 lands in slot 50 although it was added as
    // "BACKUP".
    EXPECT_EQ(l->times[50], 1000);
    EXPECT_EQ(l->next->times[99], 99);
    EXPECT_EQ(l->next->next->times[0], -1);
    index_purgelist_free(l);
}

} // namespace

namespace {

// Builds either arm of the reply. The first figure is 2 to the power 40, so reading it as 32 bits
// would lose it.
Bytes info6_reply(int status, int code) {
    vdxfx6_info_res r{};
    r.ir_status = static_cast<vdxstatus>(status);
    if (status == VDXSTAT_OK)
        r.ir_stat = {1ull << 40, 2, 3};
    else
        r.ir_err = {code, const_cast<char *>("busy")};
    return enc(xdr_vdxfx6_info_res, &r);
}

TEST_F(IndexSession, InfoAndRmhostSleepOnBusyReplies) {
    // A busy reply and then a good one: the call must pause once for 5000 ms, ask again and return
    // the figures of the second reply.
    f.script.push_back({RPC_SUCCESS, info6_reply(VDXSTAT_ERROR, kBusyCode)});
    f.script.push_back({RPC_SUCCESS, info6_reply(VDXSTAT_OK, 0)});
    vdxfx_query q{};
    zt_uint64_t n[3] = {};
    EXPECT_EQ(index_info(const_cast<char *>("alpha"), 25, &q, &f.c, n), nullptr);
    EXPECT_EQ(n[0], 1ull << 40);
    EXPECT_EQ(n[2], 3u);
    EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(VDXFX_INFO_6));
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{5000}));

    g_sleeps.clear();
    // From here on version 5 is in force, so the client is removed through its older procedure.
    // The pause on a busy reply stays the same.
    vdx_get_t()->vt_index5 = 1;
    f.script.push_back({RPC_SUCCESS, stat_err(kBusyCode, "busy")});
    f.script.push_back({RPC_SUCCESS, stat_ok()});
    EXPECT_EQ(index_rmhost(const_cast<char *>("alpha"), &f.c), nullptr);
    EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(VDXFX_DELETE_CLIENT));
    EXPECT_EQ(g_sleeps, (std::vector<unsigned long>{5000}));

    // Severity 1 again, so the error comes back at the first reply with the server's own text.
    f.script.push_back({RPC_SUCCESS, stat_err(21005, "no such client")});
    errinfo *e = index_crossck(const_cast<char *>("alpha"), TRUE, 1, FALSE, &f.c);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "no such client");
    EXPECT_EQ(f.sent.back().proc, static_cast<u_long>(VDXFX_MANAGE));
}

} // namespace
