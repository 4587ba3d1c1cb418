// The network resource database against the stand-in server's resource
// databases (390109 version 2 and the resource-access program 390101), on
// the fixed port-mapper port inside a private network.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "resdb/resnet.h"
#include "resdb_test_util.h"
#include "standin_start.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"

namespace {

// A clock that moves only when the library sleeps.
unsigned long long g_now;
// Each wait the library asks for, in milliseconds and in order, so that tests can check the number
// of retries and their total time.
std::vector<unsigned long> g_sleeps;
// Returns at once and moves the clock by the requested time, so a deadline of 30 seconds passes
// without any real waiting.
void fake_sleep(unsigned long ms) {
    g_sleeps.push_back(ms);
    g_now += ms;
}
// Time stands still between sleeps; a loop that polled this clock without sleeping would never see
// its deadline.
unsigned long long fake_clock() {
    return g_now;
}

// Holds one server for each test and puts the library on the fake clock. The clock and the sleep
// list are globals because the hooks are plain functions without a context argument, so SetUp has
// to reset them.
struct ResNet : ::testing::Test {
    vdx_standin::Server srv;
    std::string why;
    bool up = false;
    void SetUp() override {
        g_now = 1000000;
        g_sleeps.clear();
        zt_set_sleep_hook(fake_sleep);
        zt_set_clock_hook(fake_clock);
    }
    void TearDown() override {
        // The client is dropped while the fake clock is still in place; the real sleep and clock
        // come back only afterwards.
        rap_clearclient();
        zt_set_sleep_hook(nullptr);
        zt_set_clock_hook(nullptr);
    }
    bool start(std::vector<std::string> args = {}, const std::string &state = "") {
        // The private network comes first because the port is fixed: outside it, another port
        // mapper or a parallel test could already hold that port. On failure the reason is left in
        // why.
        if (!vdx_standin::enter_private_network(&why))
            return false;
        vdx_standin::Options o;
        o.args = {"--pmap-port", "7938"};
        // The caller's arguments follow the port setting, so a test can add faults or logging
        // without repeating it.
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.state_dir = state;
        up = srv.start(o, &why);
        return up;
    }
    // The defaults name the resource database on this host; BadLocations passes other numbers to
    // provoke errors. The caller frees the attributes.
    static resource location(const char *prog = "390109", const char *vers = "2") {
        resource loc;
        memset(&loc, 0, sizeof loc);
        loc.res_attrs = rtest::make_attrs({{"hostname", {"localhost"}},
                                           {"ONC program number", {prog}},
                                           {"ONC version number", {vers}}});
        return loc;
    }
    static resdb *open_db() {
        resource loc = location();
        resdb *db = nullptr;
        errinfo *e = resdb_net(&loc, RESNET_MODE_NEED_AGENT, RAP_DIR_CHANGE, &db);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        // The location is freed as soon as the handle exists, so the handle must not depend on it
        // later.
        attrlist_free(loc.res_attrs);
        return db;
    }
    // A resource created through the handle (its identifier set).
    static resource created(resdb *db, const rtest::Named &attrs) {
        resource r;
        memset(&r, 0, sizeof r);
        r.res_attrs = rtest::make_attrs(attrs);
        errinfo *e = resdb_create(db, &r);
        // A failure here does not stop the calling test, so callers assert a nonzero sequence
        // number before they go on.
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        return r;
    }
    // Returns null when nothing matches, which the delete test uses as its proof. A non-null list
    // belongs to the caller.
    static reslist *by_name(resdb *db, const char *name) {
        rtest::Attrs q(rtest::make_attrs({{"name", {name}}}));
        reslist *got = nullptr;
        errinfo *e = resdb_query(db, q.l, nullptr, RESDB_QUERY_ALL, &got);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        return got;
    }
};

int code(const errinfo *e) {
    return e == nullptr ? 0 : e->code;
}

TEST_F(ResNet, CreateQueryUpdateDeleteOnABoundHandle) {
    START();
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    resource r = created(db, {{"type", {"VDX client"}}, {"name", {"db1"}}});
    ASSERT_NE(r.res_id.rid_seq, 0u);
    uint32_t seq = r.res_id.rid_seq;
    attrlist_set(&r.res_attrs, "comment", "changed");
    ASSERT_EQ(resdb_update(db, &r), nullptr);
    // The update starts from the version that create returned, so the server stores the next
    // number and hands it back in r.
    EXPECT_EQ(r.res_id.rid_seq, seq + 1);
    reslist *got = by_name(db, "db1");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "comment", "changed"));
    reslist_free(got);
    time_t when;
    // The modification time belongs to resource files; a handle on the network answers 35001.
    EXPECT_EQ(code(resdb_modtime(db, &when)), 35001);
    ASSERT_EQ(resdb_delete(db, &r), nullptr);
    EXPECT_EQ(by_name(db, "db1"), nullptr);
    attrlist_free(r.res_attrs);
    resdb_close(db);
}

// Two writers from the same version: the second is told, and the first's
// change stays.
TEST_F(ResNet, SequenceConflictIsReportedNotOverwritten) {
    START();
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    resource r = created(db, {{"type", {"VDX client"}}, {"name", {"db2"}}});
    ASSERT_NE(r.res_id.rid_seq, 0u);
    resource mine, theirs;
    // Each copy gets its own attributes, so they can be changed and freed separately, but both
    // keep the same identifier and sequence number.
    res_dup2(&r, &mine);
    res_dup2(&r, &theirs);
    attrlist_set(&theirs.res_attrs, "comment", "theirs");
    ASSERT_EQ(resdb_update(db, &theirs), nullptr);
    attrlist_set(&mine.res_attrs, "comment", "mine");
    // The first update has raised the stored number by one, so this copy, still at the old number,
    // is behind and is refused.
    errinfo *e = resdb_update(db, &mine);
    EXPECT_EQ(ERR_TYPE(code(e)), ERR_TYPE_RAP);
    EXPECT_EQ(ERR_NUMBER(code(e)), 18);
    EXPECT_EQ(mine.res_id.rid_seq, r.res_id.rid_seq); // unchanged on failure
    EXPECT_EQ(_Retries_Rap_Seq_Err, 0);
    // A delete is held to the same version check; otherwise an old copy could remove the newer
    // change.
    e = resdb_delete(db, &mine);
    EXPECT_EQ(ERR_NUMBER(code(e)), 18);
    reslist *got = by_name(db, "db2");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "comment", "theirs"));
    reslist_free(got);
    for (resource *x : {&r, &mine, &theirs})
        attrlist_free(x->res_attrs);
    resdb_close(db);
}

TEST_F(ResNet, ResourcesSurviveARestartOfTheServer) {
    std::string state =
        std::string(getenv("VDX_TEST_TMP") ? getenv("VDX_TEST_TMP") : "/tmp") + "/resnetXXXXXX";
    ASSERT_NE(mkdtemp(state.data()), nullptr);
    START({}, state);
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    resource r = created(db, {{"type", {"VDX client"}}, {"name", {"kept"}}});
    ASSERT_NE(r.res_id.rid_seq, 0u);
    attrlist_set(&r.res_attrs, "comment", "v2");
    ASSERT_EQ(resdb_update(db, &r), nullptr);
    resdb_close(db);
    // The cached client is dropped before the server stops, so that the reopened handle does not
    // use a connection to the old process.
    rap_clearclient();
    srv.stop();
    vdx_standin::Options o;
    o.args = {"--pmap-port", "7938"};
    o.state_dir = state;
    // The server is started directly because the process is already inside the private network;
    // start() would try to enter one again.
    ASSERT_TRUE(srv.start(o, &why)) << why;
    db = open_db();
    ASSERT_NE(db, nullptr);
    reslist *got = by_name(db, "kept");
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "comment", "v2"));
    // The identifier must survive too, not just the attributes, or holders of the old one could no
    // longer find the resource.
    EXPECT_EQ(resid_cmp(&got->rl_res.res_id, &r.res_id), 0);
    reslist_free(got);
    attrlist_free(r.res_attrs);
    resdb_close(db);
    // The server is stopped before its state directory is removed, so it cannot write there during
    // the removal.
    srv.stop();
    std::system(("rm -rf '" + state + "'").c_str());
}

// A server that stays busy: the retries end at the deadline (a setting,
// counted on the replaceable clock), not never.
TEST_F(ResNet, BusyServerRetriesEndAtTheDeadline) {
    START({"--fault", "busy:rdb:101"});
    // Counted in seconds on the fake clock. The setting stays in the environment after the test,
    // so a test that depends on it sets its own value.
    setenv("VDX_RAP_DEADLINE", "30", 1);
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    reslist *got = nullptr;
    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX client"}}}));
    errinfo *e = resdb_query(db, q.l, nullptr, 10, &got);
    EXPECT_EQ(code(e), 33001);
    unsigned long total = 0;
    for (unsigned long ms : g_sleeps)
        total += ms;
    // The sleeps add up to at least the 30 seconds of the deadline. The last wait may run past it,
    // but the total has to stay below 40 seconds.
    EXPECT_GE(total, 30000u);
    EXPECT_LT(total, 40000u);
    EXPECT_EQ(g_sleeps.front(), 1000u);
    resdb_close(db);
}

TEST_F(ResNet, NoServerEndsTheWaitForTheDefaultClient) {
    // Only the network is entered and no server is started, so nothing answers in it.
    if (!vdx_standin::enter_private_network(&why))
        GTEST_SKIP() << why;
    setenv("VDX_RAP_DEADLINE", "10", 1);
    rap_default_host(nullptr);
    EXPECT_EQ(rap_client(0, nullptr, 0), nullptr);
    // The client is asked for repeatedly with pauses until the 10 seconds have passed, so several
    // sleeps must be on record.
    EXPECT_GE(g_sleeps.size(), 5u);
    // Without a location and no local agent.
    resdb *db = nullptr;
    EXPECT_EQ(code(resdb_net(nullptr, RESNET_MODE_NEED_AGENT, RAP_DIR_CHANGE, &db)), 35020);
    EXPECT_EQ(db, nullptr);
    // Without the flag that demands an agent, the same call gives a handle even though no server
    // can be reached.
    ASSERT_EQ(resdb_net(nullptr, 0, RAP_DIR_CHANGE, &db), nullptr);
    ASSERT_NE(db, nullptr);
    resdb_close(db);
}

TEST_F(ResNet, BadLocations) {
    resource loc;
    memset(&loc, 0, sizeof loc);
    // Hostname and version are both missing; the error text names all three required attributes,
    // not just the missing ones.
    loc.res_attrs = rtest::make_attrs({{"ONC program number", {"390109"}}});
    CLIENT *c = nullptr;
    errinfo *e = rap_bind(&loc, &c);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_NUMBER(e->code), 7);
    EXPECT_STREQ(e->text, "Need hostname, ONC program number, and ONC version number");
    attrlist_free(loc.res_attrs);
    // A bad program number gives 9 and a bad version gives 8. Text that is not wholly digits, an
    // empty string, a sign and a program number of 0 are refused, and so is 99999999999, which is
    // above the 32-bit limit of 4294967295.
    struct Row {
        const char *prog, *vers;
        int number;
    } rows[] = {{"39x0109", "2", 9},     {"", "2", 9},        {"390109", "2.0", 8},
                {"99999999999", "2", 9}, {"390109", "-1", 8}, {"0", "2", 9}};
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.prog) + " " + row.vers);
        resource l = location(row.prog, row.vers);
        e = rap_bind(&l, &c);
        EXPECT_EQ(ERR_NUMBER(code(e)), row.number);
        // c is shared by all rows, so it must be null after each failed bind.
        EXPECT_EQ(c, nullptr);
        attrlist_free(l.res_attrs);
    }
    EXPECT_EQ(code(resdb_net(nullptr, 0, RAP_DIR_CHANGE, nullptr)), 35017);
    EXPECT_EQ(code(netdb_close(nullptr)), 35017);
    EXPECT_EQ(code(resdb_timeout(nullptr, nullptr)), 35017);
}

// A location with a login binds with the digest of its password; without a
// password nothing is sent and the binding fails.
TEST_F(ResNet, LoginLocations) {
    // The server's log is searched for the password at the end, so it is asked to log in detail.
    START({"--verbose"});
    resource loc = location();
    attrlist_add(&loc.res_attrs, "login", "operator");
    attrlist_add(&loc.res_attrs, "password", "pa55word");
    CLIENT *c = nullptr;
    ASSERT_EQ(rap_bind(&loc, &c), nullptr);
    ASSERT_NE(c, nullptr);
    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX client"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    // A real request after the bind shows that the server also accepts the login for calls.
    EXPECT_EQ(rap_getids(q.l, 1, &ids, &stamp, c), nullptr);
    residlist_free(ids);
    rap_destroyclnt(c);
    attrlist_free(loc.res_attrs);

    loc = location();
    attrlist_add(&loc.res_attrs, "login", "operator");
    errinfo *e = rap_bind(&loc, &c);
    EXPECT_EQ(ERR_TYPE(code(e)), ERR_TYPE_RPC);
    // The failure is reported as an RPC authentication error, not as an error in the location.
    EXPECT_EQ(ERR_NUMBER(code(e)), RPC_AUTHERROR);
    EXPECT_EQ(c, nullptr);
    attrlist_free(loc.res_attrs);
    std::ifstream log(srv.log_file());
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    // The password must not appear in clear text anywhere in what the server logged.
    EXPECT_EQ(all.find("pa55word"), std::string::npos);
}

TEST_F(ResNet, RefreshOfAResourceWithoutVersion) {
    START();
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    resource r = created(db, {{"type", {"VDX client"}}, {"name", {"fresh"}}, {"comment", {"one"}}});
    ASSERT_NE(r.res_id.rid_seq, 0u);
    resource old;
    memset(&old, 0, sizeof old);
    old.res_id = r.res_id;
    // The stale comment differs from the stored "one", so the test can tell whether a refresh
    // really fetched anything.
    old.res_attrs = rtest::make_attrs({{"comment", {"stale"}}});
    ASSERT_EQ(resnet_refresh(db, &old), nullptr); // a version: left as it is
    EXPECT_TRUE(attrlist_hasattr(old.res_attrs, "comment", "stale"));
    // A sequence number of 0 marks the copy as having no version; only then are attributes and
    // number replaced by the server's.
    old.res_id.rid_seq = 0;
    ASSERT_EQ(resnet_refresh(db, &old), nullptr);
    EXPECT_TRUE(attrlist_hasattr(old.res_attrs, "comment", "one"));
    EXPECT_EQ(old.res_id.rid_seq, r.res_id.rid_seq);
    EXPECT_EQ(code(resnet_refresh(nullptr, &old)), 35017);
    attrlist_free(old.res_attrs);
    attrlist_free(r.res_attrs);
    resdb_close(db);
}

// Value-less attributes are filled from the resource's own server.
TEST_F(ResNet, DynamicQueryFillsMissingValues) {
    START();
    resdb *db = open_db();
    ASSERT_NE(db, nullptr);
    resource r = created(db, {{"type", {"VDX device"}},
                              {"name", {"/dev/rmt/0"}},
                              {"status", {"idle"}},
                              {"hostname", {"localhost"}},
                              {"ONC program number", {"390109"}},
                              {"ONC version number", {"2"}}});
    ASSERT_NE(r.res_id.rid_seq, 0u);
    resource half;
    memset(&half, 0, sizeof half);
    half.res_id = r.res_id;
    // The first three attributes say where the resource's server is, since dynamic_query gets no
    // handle. Status has no value and is the one to be filled, here with idle.
    half.res_attrs = rtest::make_attrs({{"hostname", {"localhost"}},
                                        {"ONC program number", {"390109"}},
                                        {"ONC version number", {"2"}},
                                        {"status", {}}});
    dynamic_query(&half);
    EXPECT_TRUE(attrlist_hasattr(half.res_attrs, "status", "idle"));
    attrlist_free(half.res_attrs);
    attrlist_free(r.res_attrs);
    resdb_close(db);
}

} // namespace

#endif
