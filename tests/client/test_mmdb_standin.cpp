// The media database stubs against the stand-in backup server on loopback.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client/mmdb_clnt.h"
#include "client/mmdb_state.h"

#ifdef VDX_HAVE_STANDIN
#include "standin_proc.h"
#endif

namespace {

#ifdef VDX_HAVE_STANDIN

using mmdbtest::add_saveset;
using mmdbtest::make_state_dir;

// Fixture that gives each test a server process of its own over a fresh state directory. SetUp
// seeds two save sets, 1001 "piece_a" and 1002 "piece_b", before the server starts, and the tests
// compare replies with those values.
class MmdbStandin : public ::testing::Test {
  protected:
    void SetUp() override {
        state_ = make_state_dir();
        ASSERT_FALSE(state_.empty());
        add_saveset(state_, 1001, "dbhost", "piece_a", 1700000000);
        add_saveset(state_, 1002, "dbhost", "piece_b", 1700000100);
        vdx_standin::Options opt;
        opt.state_dir = state_;
        std::string err;
        ASSERT_TRUE(srv_.start(opt, &err)) << err;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the client may still be
        // null and the directory name empty here. The client goes first, while its server is still
        // up.
        if (clnt_ != nullptr)
            clnt_destroy(clnt_);
        srv_.stop();
        std::string cmd = "rm -rf '" + state_ + "'";
        if (!state_.empty())
            (void)!system(cmd.c_str());
    }
    // Keeps the handle in clnt_ so that TearDown destroys it. A second call in one test would
    // overwrite the first handle, so each test connects once.
    CLIENT *connect(u_long vers) {
        struct sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(srv_.port(MMDBPROG, vers));
        // A socket of -1 asks the RPC library to open its own, and the port already set in sin
        // spares a portmapper lookup.
        int sock = -1;
        clnt_ = __zent_clnttcp_create(&sin, MMDBPROG, vers, &sock, 0, 0);
        return clnt_;
    }

    std::string state_;
    vdx_standin::Server srv_;
    CLIENT *clnt_ = nullptr;
};

TEST_F(MmdbStandin, FetchByNameThenById) {
    CLIENT *c = connect(MMDBVERS_5);
    ASSERT_NE(c, nullptr);
    int dummy;
    ASSERT_NE(clntmmdb_null_5(c, &dummy), nullptr);

    ss_rslt r;
    ASSERT_EQ(clntmmdb_fetchss_name_5(TRUE, "dbhost", "piece_b", nullptr, 0, 0, TRUE, c, &r), &r);
    ASSERT_EQ(r.status, MMDB_RECORDS);
    ASSERT_NE(r.u.list, nullptr);
    ASSERT_NE(r.u.list->ss, nullptr);
    EXPECT_EQ(r.u.list->next, nullptr);
    ss_t *s = r.u.list->ss;
    EXPECT_EQ(s->ss_id, 1002u);
    EXPECT_EQ(s->ss_savetime, 1700000100);
    EXPECT_STREQ(s->ss_client, "dbhost");
    EXPECT_STREQ(s->ss_name, "piece_b");
    EXPECT_EQ(s->ss_flags & SSF_STATEMASK, SSF_COMPLETE);
    EXPECT_TRUE(s->ss_flags & SSF_VALID);
    EXPECT_EQ(s->ss_expiry, SS_FOREVER);
    // The reply owns the nodes and strings its decoder allocated, so it is released before r takes
    // the next reply.
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);

    // 4242 was never seeded. The server leaves it out rather than failing the call, so three ids
    // give two records, in the order asked: 1001, then 1002.
    ssid_t ids[] = {1001, 4242, 1002};
    ASSERT_EQ(clntmmdb_fetchss_id_5(ssids_t{3, ids}, FALSE, c, &r), &r);
    ASSERT_EQ(r.status, MMDB_RECORDS);
    int n = 0;
    for (ss_lst *l = r.u.list; l; l = l->next, n++)
        EXPECT_EQ(l->ss->ss_id, n == 0 ? 1001u : 1002u);
    EXPECT_EQ(n, 2);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);

    // Nothing of that name: records status, empty list.
    ASSERT_EQ(clntmmdb_fetchss_name_5(TRUE, "dbhost", "nosuch", nullptr, 0, 0, FALSE, c, &r), &r);
    EXPECT_EQ(r.status, MMDB_RECORDS);
    EXPECT_EQ(r.u.list, nullptr);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);
}

TEST_F(MmdbStandin, VersionSixIdentifiersAndUnansweredProcedures) {
    CLIENT *c = connect(MMDBVERS_6);
    ASSERT_NE(c, nullptr);
    ss6_rslt r;
    ASSERT_EQ(clntmmdb_fetchss6_name_6(TRUE, "dbhost", "piece_a", nullptr, 0, 0, TRUE, c, &r), &r);
    ASSERT_EQ(r.status, MMDB_RECORDS);
    ASSERT_NE(r.u.list, nullptr);
    ss6_t *s = r.u.list->ss;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ss6_id.ztui_private, 1001u);
    EXPECT_EQ(s->ss6_times[0], 1700000000);
    EXPECT_STREQ(s->ss6_name, "piece_a");
    // Copied by value because s points into the reply that the next line frees; the copy is then
    // the key for the lookup by id.
    ztui_t id = s->ss6_id;
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss6_rslt), &r);

    ASSERT_EQ(clntmmdb_fetchss6_id_6(ssids6_t{1, &id}, FALSE, c, &r), &r);
    ASSERT_NE(r.u.list, nullptr);
    EXPECT_STREQ(r.u.list->ss->ss6_client, "dbhost");
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss6_rslt), &r);

    // The volumes' locations come back as version-6 records.
    vol6_rslt v;
    ASSERT_EQ(clntmmdb_enum_all_locations6_6(c, &v), &v);
    ASSERT_EQ(v.status, MMDB_RECORDS);
    ASSERT_NE(v.u.list, nullptr);
    ASSERT_NE(v.u.list->vol, nullptr);
    EXPECT_STREQ(v.u.list->vol->vl6_name, "standin.001");
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_vol6_rslt), &v);

    // A procedure the server does not answer: null, and the status says why.
    struct timeval tv = {25, 0};
    // The void routines send no arguments and expect no result, so the outcome depends only on
    // whether the server knows procedure 75.
    EXPECT_EQ(CLNT_CALL(c, 75, reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr,
                        reinterpret_cast<xdrproc_t>(__zent_xdr_void), nullptr, tv),
              RPC_PROCUNAVAIL);
    struct rpc_err e {};
    // The handle keeps the error of its last call, so this must come before another call on c.
    clnt_geterr(c, &e);
    EXPECT_EQ(e.re_status, RPC_PROCUNAVAIL);
}

#else

// Uses the same suite and test name as the real test, so a build without the server reports a skip
// instead of silently lacking the test.
TEST(MmdbStandin, FetchByNameThenById) {
    GTEST_SKIP() << "the stand-in server is not built (rpcgen or libtirpc missing)";
}

#endif

} // namespace
