// The media database client against the stand-in backup server: the
// connection and its fall-backs, the Oracle road's look-ups and removal,
// the time-outs and the caches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/mmdb.h"
#include "client/mmdb_state.h"
#include "rpc/pmap.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "client/mmdb_fixture.h"
#endif

namespace {

#ifdef VDX_HAVE_STANDIN

using namespace mmdbtest;
using mmdbtest::SavesetRec;

void free_ss(ss_t *s) {
    free_rec(xdr_ss_t, s);
}
void free_vol(vol_t *v) {
    free_rec(xdr_vol_t, v);
}

class MmdbClient : public mmdbtest::MmdbServed {
  protected:
    // A port where nothing listens: every connection is refused.
    void no_server() { rpc_pmap_ports[0] = rpc_pmap_ports[1] = 1; }
};

TEST_F(MmdbClient, OracleRoadLooksUpAndRemovesASaveSet) {
    add_saveset(state_, 1001, "dbhost", "piece_a", 1700000000);
    add_saveset(state_, 1002, "dbhost", "piece_b", 1700000100);
    start();
    mmdb_server("localhost");
    mmdb_control(0, 1);
    ASSERT_EQ(mmdb_getstatus(), 5);
    EXPECT_EQ(mmdb_get_error(), nullptr);

    ss_lst *l = fetchss_name(TRUE, "dbhost", "piece_a", 0, 0, TRUE);
    ASSERT_NE(l, nullptr);
    ASSERT_NE(l->ss, nullptr);
    EXPECT_EQ(l->ss->ss_id, 1001u);
    EXPECT_EQ(l->next, nullptr);
    free_list(xdr_ss_lst, l);

    ss_t *s = fetchss_id(1002, TRUE);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->ss_name, "piece_b");
    ASSERT_EQ(s->ss_clones.ss_clones_len, 1u);
    ASSERT_EQ(s->ss_clones.ss_clones_val[0].sc_frags.sc_frags_len, 1u);
    volid_t vid = s->ss_clones.ss_clones_val[0].sc_frags.sc_frags_val[0].sf_volid;
    free_ss(s);
    vol_t *v = fetchvol_id(vid, TRUE);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v->vl_name, "standin.001");
    EXPECT_STREQ(v->vl_mediatype, "tape");
    free_vol(v);

    EXPECT_EQ(delete_ss(1001), nullptr);
    EXPECT_EQ(fetchss_id(1001, FALSE), nullptr);
    // Already gone: nothing to delete, still success.
    EXPECT_EQ(delete_ss(1001), nullptr);
    s = fetchss_id(1002, FALSE);
    EXPECT_NE(s, nullptr);
    free_ss(s);

    // The version-6 functions work on the version-5 connection.
    ztui_t id6{};
    id6.ztui_type = 1;
    id6.ztui_private = 1002;
    ss6_t *s6 = fetchss6_id(&id6, FALSE);
    ASSERT_NE(s6, nullptr);
    EXPECT_EQ(s6->ss6_times[0], 1700000100);
    EXPECT_STREQ(s6->ss6_client, "dbhost");
    __zent_xdr_free_pointer(P(xdr_ss6_t), s6);

    mmdb_deactivate();
    EXPECT_EQ(mmdb_get_area()->client, nullptr);
    EXPECT_EQ(mmdb_get_area()->server, nullptr);
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(MmdbClient, DeactivateKeepsTheServerUntilConnected) {
    start();
    mmdb_server("localhost");
    mmdb_deactivate();
    ASSERT_NE(mmdb_get_area()->server, nullptr);
    EXPECT_STREQ(mmdb_get_area()->server, "localhost");
    // A copy: the caller's buffer may go.
    char host[] = "localhost";
    mmdb_server(host);
    host[0] = 'X';
    EXPECT_STREQ(mmdb_get_area()->server, "localhost");
}

TEST_F(MmdbClient, NoServerConnectsToThisHost) {
    add_saveset(state_, 7, "dbhost", "piece", 1700000000);
    start();
    mmdb_server(nullptr);
    ss_t *s = fetchss_id(7, FALSE);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ss_id, 7u);
    free_ss(s);
    EXPECT_EQ(mmdb_get_area()->version, 5);
}

TEST_F(MmdbClient, GiveUpReportsTheCreationError) {
    no_server();
    mmdb_server(nullptr);
    mmdb_control(1, 1);
    EXPECT_EQ(mmdb_getstatus(), -1);
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    EXPECT_EQ(fetchss_id(1, FALSE), nullptr);
    errinfo *d = delete_ss(1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(ERR_TYPE(d->code), ERR_TYPE_RPC);
    EXPECT_TRUE(g_pauses.empty());
}

// With give-up off the attempts go on, 5 seconds apart on the replaceable
// clock, until the connect wait runs out.
TEST_F(MmdbClient, ConnectWaitIsBounded) {
    no_server();
    zt_set_clock_hook(fake_clock);
    setenv(MMDB_CONNECT_WAIT_ENV, "60", 1);
    mmdb_server(nullptr);
    mmdb_control(0, 0);
    EXPECT_EQ(mmdb_get_client(), 0);
    EXPECT_EQ(g_pauses.size(), 12u);
    for (unsigned long ms : g_pauses)
        EXPECT_EQ(ms, 5000u);
    EXPECT_NE(mmdb_get_error(), nullptr);
    unsetenv(MMDB_CONNECT_WAIT_ENV);
}

// Calls after the ping are bounded by the setting, not by the RPC layer's
// 86400-second default that never times out.
TEST_F(MmdbClient, CallTimeOutComesFromTheSetting) {
    start();
    for (const char *setting : {static_cast<const char *>(nullptr), "42"}) {
        SCOPED_TRACE(setting ? setting : "default");
        if (setting != nullptr)
            setenv(MMDB_TIMEOUT_ENV, setting, 1);
        mmdb_server("localhost");
        ASSERT_EQ(mmdb_getstatus(), 5);
        struct timeval tv {};
        ASSERT_TRUE(
            CLNT_CONTROL(mmdb_get_area()->client, CLGET_TIMEOUT, reinterpret_cast<char *>(&tv)));
        EXPECT_EQ(tv.tv_sec, setting ? 42 : MMDB_TIMEOUT_DEFAULT);
    }
    unsetenv(MMDB_TIMEOUT_ENV);
}

// A delete whose look-up fails must not report the save set removed.
TEST_F(MmdbClient, DeleteWhoseLookUpFailsIsAnError) {
    add_saveset(state_, 1001, "dbhost", "piece_a", 1700000000);
    start({"--fault", "busy:mmdb:22:1"});
    mmdb_server("localhost");
    errinfo *e = delete_ss(1001);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -1);
    ss_t *s = fetchss_id(1001, FALSE);
    ASSERT_NE(s, nullptr) << "the save set survives";
    free_ss(s);
    EXPECT_EQ(delete_ss(1001), nullptr);
    EXPECT_EQ(fetchss_id(1001, FALSE), nullptr);
}

// Two clients' save sets with the same save time: each gets its own.
TEST_F(MmdbClient, SaveSetCacheKeysOnClientAndTime) {
    add_saveset(state_, 1001, "dbhost", "piece", 1700000000);
    add_saveset(state_, 1002, "otherhost", "piece", 1700000000);
    start();
    mmdb_server("localhost");
    ss_t *a = find_ss("dbhost", 1700000000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ss_id, 1001u);
    ss_t *b = find_ss("otherhost", 1700000000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ss_id, 1002u);
    EXPECT_EQ(find_ss("dbhost", 1700000000)->ss_id, 1001u);

    ss6_t *a6 = find_ss6("dbhost", 1700000000);
    ss6_t *b6 = find_ss6("otherhost", 1700000000);
    ASSERT_NE(a6, nullptr);
    ASSERT_NE(b6, nullptr);
    EXPECT_EQ(a6->ss6_id.ztui_private, 1001u);
    EXPECT_EQ(b6->ss6_id.ztui_private, 1002u);
}

TEST_F(MmdbClient, SaveTimesLeaveOutValidPurgedRecords) {
    add_saveset(state_, SavesetRec{1, "dbhost", "a", 1700000300});
    add_saveset(state_, SavesetRec{2, "dbhost", "b", 1700000100, SSF_VALID | SSF_PURGED | 4});
    add_saveset(state_, SavesetRec{3, "dbhost", "c", 1700000200});
    add_saveset(state_, SavesetRec{4, "otherhost", "a", 1700000400});
    start();
    mmdb_server("localhost");
    zt_time64_t *t = nullptr;
    ASSERT_EQ(mmdb_savetimes("dbhost", &t), 3);
    EXPECT_EQ(std::vector<zt_time64_t>(t, t + 3),
              (std::vector<zt_time64_t>{0, 1700000200, 1700000300}));
    free(t);
    t = reinterpret_cast<zt_time64_t *>(&t);
    EXPECT_EQ(mmdb_savetimes(nullptr, &t), 0);
    EXPECT_EQ(t, nullptr);
    ASSERT_EQ(mmdb_savetimes("nobody", &t), 1);
    EXPECT_EQ(t[0], 0);
    free(t);
}

// The end of the thread releases its connection, caches and kept error
// (the sanitizer build reports what stays); the next use starts afresh.
TEST_F(MmdbClient, ThreadEndReleasesItsArea) {
    add_saveset(state_, 1001, "dbhost", "piece", 1700000000);
    start();
    mmdb_server("localhost");
    ASSERT_NE(find_ss("dbhost", 1700000000), nullptr);
    ASSERT_NE(find_vol(1), nullptr);
    T_threadexit();
    mmdb_area *a = mmdb_get_area();
    EXPECT_EQ(a->client, nullptr);
    EXPECT_EQ(a->server, nullptr);
    EXPECT_EQ(a->ss_cache, nullptr);
    EXPECT_EQ(a->cache_limit, 0u);
}

// The order of the save-set cache as save times, head first.
std::vector<int> cache_order() {
    std::vector<int> v;
    for (ss_lst *n = mmdb_get_area()->ss_cache; n != nullptr; n = n->next)
        v.push_back(static_cast<int>(n->ss->ss_savetime - 1700000000));
    return v;
}

// Hits move a record one place toward the head; a miss goes to the head and
// pushes the tail out once the limit is reached.
TEST_F(MmdbClient, CacheHitSwapAndEvictionRules) {
    for (uint32_t i = 1; i <= 12; ++i)
        add_saveset(state_, 100 + i, "dbhost", "piece", 1700000000 + static_cast<int32_t>(i));
    start();
    mmdb_server("localhost");
    mdb_cache_setsize(3); // at least 10
    EXPECT_EQ(mmdb_get_area()->cache_limit, 10u);

    struct Step {
        int look; // save time - 1700000000
        std::vector<int> after;
    };
    std::vector<Step> steps = {
        {1, {1}},
        {2, {2, 1}},
        {3, {3, 2, 1}},
        {1, {3, 1, 2}}, // hit: one place up
        {1, {1, 3, 2}}, // hit again: one more
        {1, {1, 3, 2}}, // hit on the head: nothing moves
        {4, {4, 1, 3, 2}},
        {5, {5, 4, 1, 3, 2}},
        {6, {6, 5, 4, 1, 3, 2}},
        {7, {7, 6, 5, 4, 1, 3, 2}},
        {8, {8, 7, 6, 5, 4, 1, 3, 2}},
        {9, {9, 8, 7, 6, 5, 4, 1, 3, 2}},
        {10, {10, 9, 8, 7, 6, 5, 4, 1, 3, 2}},
        {11, {11, 10, 9, 8, 7, 6, 5, 4, 1, 3}}, // full: the tail goes
        {2, {2, 11, 10, 9, 8, 7, 6, 5, 4, 1}},
        {1, {2, 11, 10, 9, 8, 7, 6, 5, 1, 4}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE("look up " + std::to_string(s.look));
        ss_t *r = find_ss("dbhost", 1700000000 + s.look);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->ss_savetime, 1700000000 + s.look);
        EXPECT_EQ(cache_order(), s.after);
    }
    EXPECT_EQ(find_ss("dbhost", 1600000000), nullptr); // not found: nothing cached
    EXPECT_EQ(cache_order().size(), 10u);
    mdb_cache_setsize(20);
    EXPECT_TRUE(cache_order().empty());
}

#else

TEST(MmdbClient, OracleRoadLooksUpAndRemovesASaveSet) {
    GTEST_SKIP() << "the stand-in backup server is not built";
}

#endif

} // namespace
