// The resource-access client and the authentication against the stand-in
// backup server, run on the fixed port-mapper port inside a private network.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <ctime>
#include <string>
#include <vector>

#include "resdb/rap.h"
#include "resdb/zauth.h"
#include "resdb_test_util.h"
#include "standin_start.h"
#include "rpc/clnt.h"
#include "test_rap_fake.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"

namespace {

// Runs the resource-access client and the credential calls against a server started for the single
// test, and checks their results together with the pauses they asked for. The fixture swaps the
// library's sleep for a recorder, so a retry schedule is read back from rfake::pauses() instead of
// being waited for. Tests work through the thread's cached client, or connect straight to a port
// the server reports. Faults come in as start arguments, or as control text while the server runs.
// TearDown drops the cached client, so the next test does not inherit a connection to a server
// that is gone.
struct RapStandin : ::testing::Test {
    vdx_standin::Server srv;
    std::string why;
    bool up = false;
    void SetUp() override {
        // The list lives outside the fixture object, so pauses of an earlier test would break the
        // checks for an empty list.
        rfake::pauses().clear();
        zt_set_sleep_hook(rfake::count_sleep);
    }
    bool keep_client = false;
    void TearDown() override {
        if (!keep_client)
            rap_clearclient();
        // Last, so that a pause asked for while the client is dropped would still be recorded
        // instead of slept.
        zt_set_sleep_hook(nullptr);
    }
    // Extra environment for the server. start() copies it into the options, so it must be filled
    // before the server is started.
    std::vector<std::pair<std::string, std::string>> env;
    // Enters the private network, then launches the server; at whichever step fails it returns
    // false with the reason in why. The network comes first because the port mapper takes a fixed
    // port, which could be in use on the host.
    bool start(std::vector<std::string> args = {}) {
        if (!vdx_standin::enter_private_network(&why))
            return false;
        vdx_standin::Options o;
        o.env = env;
        o.args = {"--pmap-port", "7938"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        up = srv.start(o, &why);
        return up;
    }
};

// Name that a decoded credential must carry. It follows the real uid, as the tests run under
// whatever account starts them, and is "nobody" when the uid has no password entry.
std::string my_name() {
    struct passwd *pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : "nobody";
}

// A clock that leaps an hour ahead once 5 ms have passed since it was armed:
// the first waiting step (10 ms) of the reply finds its time-out expired.
// The stand-in holds the reply until the leap releases it, so the call
// cannot be answered before its time-out, however slow the machine.
unsigned long long g_armed_at;
bool g_leapt;
// Borrowed, and null when no hold is to be lifted. The test clears it before its server goes away.
const vdx_standin::Server *g_holding;
unsigned long long real_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
unsigned long long leaping_clock() {
    unsigned long long real = real_ms();
    // Zero means not armed. Armed at 1000, a reading at 1004 passes through unchanged, while one
    // at 1005 leaps and returns 3601005; g_leapt then keeps later readings an hour ahead.
    if (g_armed_at != 0 && real - g_armed_at >= 5 && !g_leapt) {
        g_leapt = true;
        if (g_holding != nullptr)
            g_holding->set_control("");
    }
    return real + (g_leapt ? 3600000ULL : 0);
}

} // namespace

TEST_F(RapStandin, TimedOutDefaultClientIsReplacedWithoutWaiting) {
    START({"--verbose"});
    CLIENT *c = rap_client(0, nullptr, 1);
    ASSERT_NE(c, nullptr);
    struct clnt_wait w = {0, 10000, nullptr, nullptr}; // wait in steps of 10 ms
    ASSERT_TRUE(CLNT_CONTROL(c, CLSET_WAIT, &w));
    // Set once the cached client exists, so the hold meets the request and not the lookup before
    // it.
    ASSERT_TRUE(srv.set_control("hold rap 101"));
    // The server and the arming time must be in place before the hook goes in, since its first
    // reading may already act on them.
    g_holding = &srv;
    g_armed_at = real_ms();
    zt_set_clock_hook(leaping_clock);
    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX test"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *e = rap_getids(q.l, 10, &ids, &stamp, nullptr);
    zt_set_clock_hook(nullptr);
    g_holding = nullptr;
    EXPECT_EQ(e, nullptr) << (e && e->text ? e->text : "");
    EXPECT_TRUE(g_leapt);
    // The timed-out client was dropped for a new one: the program was looked up twice.
    EXPECT_NE(rap_t_area()->rt_clnt, nullptr);
    std::ifstream log(srv.log_file());
    std::string line;
    // One lookup belongs to rap_client above, the other to the replacement made inside rap_getids.
    // A count of 1 would mean that the first client was still in use.
    int lookups = 0;
    while (std::getline(log, line))
        lookups += line.find("GETPORT 390101/3/") != std::string::npos;
    EXPECT_EQ(lookups, 2);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, CreateQueryUpdateDeleteThroughTheDefaultClient) {
    START();
    CLIENT *c = rap_client(0, nullptr, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(rap_t_area()->rt_uses, 0); // a client on this host is kept for good
    EXPECT_EQ(rap_client(0, nullptr, 1), c);

    resource res;
    // Zeroed, so a sequence other than 0 after rap_create can only have been written by that call.
    memset(&res, 0, sizeof res);
    res.res_attrs = rtest::make_attrs({{"type", {"VDX test"}}, {"name", {"one"}}});
    ASSERT_EQ(rap_create(&res, RAP_DIR_CHANGE, nullptr), nullptr);
    EXPECT_NE(res.res_id.rid_seq, 0u);
    EXPECT_TRUE(attrlist_hasattr(res.res_attrs, "name", "one"));

    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX test"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    ASSERT_EQ(rap_getids(q.l, 100, &ids, &stamp, nullptr), nullptr);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->ril_next, nullptr);
    EXPECT_EQ(resid_cmp(&ids->ril_id, &res.res_id), 0);

    reslist *got = nullptr;
    ASSERT_EQ(rap_retrieve(ids, nullptr, &got, nullptr), nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "name", "one"));
    reslist_free(got);
    residlist_free(ids);

    // res carries the sequence both ways: it is raised by one for the request and read again
    // afterwards, so the old value has to be kept for the comparison.
    uint32_t before = res.res_id.rid_seq;
    res.res_id.rid_seq = before + 1; // the version the update makes
    attrlist_set(&res.res_attrs, "name", "two");
    ASSERT_EQ(rap_update(&res, RAP_DIR_CHANGE, nullptr), nullptr);
    EXPECT_GT(res.res_id.rid_seq, before);

    reslist *list = nullptr;
    ASSERT_EQ(rap_query(q.l, nullptr, 10, &list), nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(attrlist_hasattr(list->rl_res.res_attrs, "name", "two"));
    reslist_free(list);

    ASSERT_EQ(rap_delete(&res, RAP_DIR_CHANGE, nullptr), nullptr);
    // list still holds the address freed above, so the null seen next is written by this query: no
    // match is a success with an empty list.
    ASSERT_EQ(rap_query(q.l, nullptr, 10, &list), nullptr);
    EXPECT_EQ(list, nullptr);
    attrlist_free(res.res_attrs);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, CachedClientIsDestroyedAtExit) {
    START();
    ASSERT_NE(rap_client(0, nullptr, 1), nullptr);
    keep_client = true; // the thread's area releases it when the process ends
}

TEST_F(RapStandin, FallBackClientServesTwentyRequestsThenThisHostIsTriedAgain) {
    START();
    CLIENT *c = rap_client(RAP_KIND_TCP, nullptr, 1);
    ASSERT_NE(c, nullptr);
    rap_t *t = rap_t_area();
    EXPECT_EQ(t->rt_kind, RAP_KIND_TCP);
    // A count of 0 is left alone by rap_client, so starting it at 1 by hand brings the limit into
    // play without a second host. The 19 calls of the loop then raise it to 20.
    t->rt_uses = 1; // as a client on the default host would start
    for (int i = 2; i <= 20; i++) {
        EXPECT_EQ(rap_client(RAP_KIND_TCP, nullptr, 1), c);
        EXPECT_EQ(t->rt_uses, i);
    }
    CLIENT *again = rap_client(RAP_KIND_TCP, nullptr, 1);
    // Not compared with c: the old client's memory may have been given to the new one, so equal
    // addresses would prove nothing.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(t->rt_uses, 0);
    EXPECT_EQ(t->rt_clnt, again);
    // Another kind replaces the cached client.
    EXPECT_NE(rap_client(RAP_KIND_ANY, nullptr, 1), nullptr);
    EXPECT_EQ(t->rt_kind, RAP_KIND_ANY);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, NoServerAnywhereWaitsTwoSecondsOrGivesUp) {
    // No stand-in: nothing answers for the program on this host.
    std::string why2;
    // Done directly, because start() would also launch a server. With nobody answering, rap_client
    // must return null without asking for a pause.
    if (!vdx_standin::enter_private_network(&why2))
        GTEST_SKIP() << why2;
    EXPECT_EQ(rap_client(0, nullptr, 1), nullptr);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, BusyResourceDatabaseIsRetriedWithGrowingPauses) {
    START({"--fault", "busy:rap:101:4"});
    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX test"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    EXPECT_EQ(rap_getids(q.l, 10, &ids, &stamp, nullptr), nullptr);
    // Four busy replies cost four pauses, each a second longer than the one before, and the fifth
    // attempt succeeds.
    EXPECT_EQ(rfake::pauses(), (std::vector<unsigned long>{1000, 2000, 3000, 4000}));
}

TEST_F(RapStandin, BusyWithRetriesOffFailsAtOnce) {
    START({"--fault", "busy:rap:101:1"});
    // Must come before the request: a single busy reply is then returned as an error, with no
    // pause recorded.
    rap_retryerrs(0);
    rtest::Attrs q(rtest::make_attrs({{"type", {"VDX test"}}}));
    residlist *ids = nullptr;
    int32_t stamp = 0;
    errinfo *e = rap_getids(q.l, 10, &ids, &stamp, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 33001);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, CredentialDecodesAndOpensTheService) {
    START();
    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    rtest::Attrs extra(rtest::make_attrs({{"auth ssname", {"piece"}}}));
    ASSERT_EQ(zent_auth("localhost", nullptr, "vdxmmdbd", extra.l, -1, nullptr, nullptr, &cred,
                        &len, &svc),
              nullptr);
    ASSERT_NE(svc, nullptr);
    EXPECT_EQ(svc->zs_prog, 390107u);
    EXPECT_EQ(svc->zs_vers, 5u);
    ASSERT_GT(len, 16u);
    EXPECT_TRUE(attrlist_hasattr(extra.l, "auth ssname", "piece")); // not consumed

    // The name and the record are separate allocations that the caller frees. Decoding leaves cred
    // usable, as it is sent below.
    char *server = nullptr;
    zentauth_parms *p = nullptr;
    ASSERT_EQ(zent_auth_decode(cred, len, nullptr, &server, &p), nullptr);
    EXPECT_STREQ(server, "localhost");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p->zp_user), my_name());
    // The stand-in keeps the attributes to itself: the record carries the rest.
    EXPECT_EQ(p->zp_number, 0u);
    EXPECT_NE(p->zp_time1, 0);
    free(server);
    zentauth_parms_free(p);

    // Holds only a pointer to the credential's bytes, so cred is freed after the client has been
    // destroyed.
    zentauth_ocred oc = {len, cred};
    CLIENT *cl = nullptr;
    ASSERT_EQ(clnt_authzent_create(svc, &oc, 0, 0, 0, &cl), nullptr);
    ASSERT_NE(cl, nullptr);
    EXPECT_EQ(cl->cl_auth->ah_cred.oa_flavor, AUTH_ZENT);
    struct timeval tv = {25, 0};
    // By RPC convention procedure 0 takes and returns nothing, so success here says that the
    // server accepted the call together with its credential.
    EXPECT_EQ(CLNT_CALL(cl, 0, (xdrproc_t)__zent_xdr_void, nullptr, (xdrproc_t)__zent_xdr_void,
                        nullptr, tv),
              RPC_SUCCESS);
    rap_destroyclnt(cl);
    free(cred);
    zentsvc_parms_free(svc);
}

TEST_F(RapStandin, BusyServerDaemonGivesFourAttemptsTenSecondsApart) {
    START({"--fault", "busy:vdxd:120"});
    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    errinfo *e =
        zent_auth("localhost", nullptr, "vdxmmd", nullptr, -1, nullptr, nullptr, &cred, &len, &svc);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    // Four attempts have three gaps between them: after the last failure the error is returned
    // without another pause.
    EXPECT_EQ(rfake::pauses(), (std::vector<unsigned long>{10000, 10000, 10000}));
    // A failed call leaves both results null, so there is nothing to free on this path.
    EXPECT_EQ(cred, nullptr);
    EXPECT_EQ(svc, nullptr);
}

TEST_F(RapStandin, RefusedServiceIsNotRetried) {
    START({"--fault", "refuse vdxmmd"});
    char *cred = nullptr;
    u_int len = 0;
    // The service record is optional: null is passed where the caller has no use for it.
    errinfo *e = zent_auth("localhost", nullptr, "vdxmmd", nullptr, -1, nullptr, nullptr, &cred,
                           &len, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 55001);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(RapStandin, ClientWithoutTheProcedureFallsBackToTheServerDaemon) {
    START();
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Goes straight to the port the server reports, without asking the port mapper.
    a.sin_port = htons(srv.port(390104, 5));
    // By Sun RPC convention -1 lets the create call open and connect the socket itself, and buffer
    // sizes of 0 select the defaults.
    int sock = -1;
    CLIENT *mm = __zent_clnttcp_create(&a, 390104, 5, &sock, 0, 0);
    ASSERT_NE(mm, nullptr);
    char *cred = nullptr;
    u_int len = 0;
    EXPECT_EQ(
        zent_auth("localhost", mm, "vdxstat", nullptr, -1, nullptr, nullptr, &cred, &len, nullptr),
        nullptr);
    EXPECT_GT(len, 16u);
    EXPECT_TRUE(rfake::pauses().empty());
    free(cred);
    rap_destroyclnt(mm);
}

TEST_F(RapStandin, RenewalWithoutAndWithACredential) {
    START();
    // Needed first, because the renewals below name no server themselves.
    zent_authinit("localhost", nullptr, -1, nullptr);
    char *cred = nullptr;
    u_int len = 0;
    ASSERT_EQ(zent_reauth(nullptr, nullptr, &cred, &len), 1);
    ASSERT_GT(len, 16u);
    char *server = nullptr;
    zentauth_parms *p = nullptr;
    ASSERT_EQ(zent_auth_decode(cred, len, nullptr, &server, &p), nullptr);
    free(server);
    zentauth_parms_free(p);

    // Copied before the second renewal, which writes to the same cred and len.
    std::string first(cred, len);
    ASSERT_EQ(zent_reauth(nullptr, nullptr, &cred, &len), 1);
    ASSERT_GT(len, 16u);
    EXPECT_NE(std::string(cred, len), first);
    // A renewed credential names its issuer and carries no parameter record.
    char name[256];
    ASSERT_NE(authzent_get_server(cred, len, name), nullptr);
    EXPECT_STREQ(name, "localhost");
    // p still holds the address freed above, so the null checked next shows that a failed decode
    // clears it.
    EXPECT_NE(zent_auth_decode(cred, len, nullptr, &server, &p), nullptr);
    EXPECT_EQ(p, nullptr);
    free(cred);
}

TEST_F(RapStandin, ParametersAndPasswordDigest) {
    START();
    zentauth_parms out;
    memset(&out, 0, sizeof out);
    ASSERT_EQ(zent_parms("localhost", nullptr, "vdxmmd", nullptr, -1, nullptr, &out), nullptr);
    EXPECT_NE(attrlist_find(out.zp_attrs, "store index entries"), nullptr);
    __zent_xdr_free((xdrproc_t)xdr_zentauth_parms, &out);

    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(srv.port(390101, 3));
    int sock = -1;
    CLIENT *c = __zent_clnttcp_create(&a, 390101, 3, &sock, 0, 0);
    ASSERT_NE(c, nullptr);
    char text[45];
    ASSERT_EQ(zent_password_digest(c, "secret", text), 1);
    EXPECT_EQ(strlen(text), 44u);
    // Spaces stand at 8, 17, 26 and 35, which makes five groups of eight: 40 characters and 4
    // spaces give the 44 checked above.
    for (int i = 8; i < 44; i += 9)
        EXPECT_EQ(text[i], ' ');
    rap_destroyclnt(c);
}

TEST_F(RapStandin, KeyFromTheKeyFileMatchesAServerWithThatKey) {
    std::string key = "0123456789abcdefghijklmnopqrstuv";
    std::string hex;
    // Unsigned, so that a byte above 0x7F would not be sign-extended and print more than two
    // digits; '0' becomes "30".
    for (unsigned char c : key) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    env = {{"VDX_STANDIN_AUTH_KEY", hex}};
    START();
    // The server got the key as hex through its environment, the client reads the raw bytes from
    // this file. Decoding succeeds below only if both hold the same key.
    std::string path = srv.state_dir() + "/key";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(key.data(), 1, key.size(), f);
    fclose(f);
    chmod(path.c_str(), 0600);
    setenv(ZENT_KEY_FILE_ENV, path.c_str(), 1);

    char *cred = nullptr;
    u_int len = 0;
    ASSERT_EQ(zent_auth("localhost", nullptr, "vdxd", nullptr, -1, nullptr, nullptr, &cred, &len,
                        nullptr),
              nullptr);
    char *server = nullptr;
    zentauth_parms *p = nullptr;
    ASSERT_EQ(zent_auth_decode(cred, len, nullptr, &server, &p), nullptr);
    EXPECT_STREQ(server, "localhost");
    EXPECT_EQ(std::string(p->zp_user), my_name());
    free(server);
    zentauth_parms_free(p);
    free(cred);
}

#endif
