// Server discovery against stand-in servers in a private network: one on
// 127.0.0.1 (this host) and one on 127.0.0.2 playing another host; the
// broadcast goes to those two addresses only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "client/findserver.h"
#include "client/session.h"
#include "client/vdxdirs.h"
#include "resdb/rap.h"
#include "rpc/pmap.h"
#include "util/hostid.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"
#endif

namespace {

// Takes over a malloc'd string, so a result can be compared in one expression without a leak. A
// null pointer becomes "(null)", which keeps "no answer" distinct from an empty string.
std::string owned(char *p) {
    std::string s = p != nullptr ? p : "(null)";
    free(p);
    return s;
}

// Joins the values with commas in list order and frees the list, so the caller must not use it
// afterwards. An empty list gives "".
std::string texts(vallist l) {
    std::string s;
    for (const val *v = l; v != nullptr; v = v->v_next)
        s += std::string(s.empty() ? "" : ",") + v->v_text;
    vallist_free(l);
    return s;
}

// With its working directory removed, the process has no current path to look up. The call must
// then return null and leave the caller's buffer as it was.
TEST(FindIndex, LostCurrentDirectoryIsAnErrorNotAnExit) {
    const char *base = getenv("VDX_TEST_TMP");
    mkdir(base ? base : "/tmp", 0755);
    std::string dir = std::string(base ? base : "/tmp") + "/goneXXXXXX";
    // mkdtemp writes the chosen name over the six X's, hence the writable data() rather than
    // c_str().
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    char buf[1024] = "unchanged";
    EXPECT_EQ(vdx_findindex(nullptr, buf, 0), nullptr);
    EXPECT_STREQ(buf, "unchanged");
    // The working directory belongs to the whole process, so later tests need one that exists.
    ASSERT_EQ(chdir("/"), 0);
}

#ifdef VDX_HAVE_STANDIN

// Static storage, because rpc_bcast_override points straight into this array while a test runs.
struct in_addr g_two[2];
// Number of broadcast answers to wait for. At 0 the clock leaps from its first look.
size_t g_expect = 0;
unsigned long long g_leaps = 0;

// Real time, leaping an hour further at every look once the expected
// answers are in, so that the broadcast's rounds end without waiting.
unsigned long long leaping_clock() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    unsigned long long real = (unsigned long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    size_t have = 0;
    // Answers are counted afresh at each look from the list the broadcast fills, so no callback
    // from the client code is needed. With g_expect at 2 and one answer in, time stays real; with
    // the second in, each look adds 3600000 ms.
    for (const val *v = vdx_get_t()->vt_bcast; v != nullptr; v = v->v_next)
        have++;
    if (have >= g_expect)
        g_leaps += 3600000ULL;
    return real + g_leaps;
}

struct Discovery : ::testing::Test {
    vdx_standin::Server here, there;
    std::string why, home;
    void SetUp() override {
        const char *base = getenv("VDX_TEST_TMP");
        mkdir(base ? base : "/tmp", 0755);
        home = std::string(base ? base : "/tmp") + "/discXXXXXX";
        ASSERT_NE(mkdtemp(home.data()), nullptr);
        // The path is handed over without its leading slash, while the call below takes it whole.
        find_appdir(home.c_str() + 1);
        clu_set_specified_vdxdir(home.c_str());
        mkdir((home + "/tmp").c_str(), 0755);
        inet_pton(AF_INET, "127.0.0.1", &g_two[0]);
        inet_pton(AF_INET, "127.0.0.2", &g_two[1]);
        rpc_bcast_override = g_two;
        rpc_bcast_override_count = 2;
    }
    void TearDown() override {
        zt_set_clock_hook(nullptr);
        rpc_bcast_override = nullptr;
        rpc_bcast_override_count = 0;
        rap_clearclient();
        std::system(("rm -rf '" + home + "'").c_str());
    }
    // The common options come first and the test's own are appended. On failure the reason is left
    // in why, which the tests print with their assertion.
    bool start(vdx_standin::Server &s, const char *addr, std::vector<std::string> args) {
        vdx_standin::Options o;
        o.address = addr;
        o.args = {"--pmap-port", "7938", "--verbose"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return s.start(o, &why);
    }
    // Counts log lines that contain the text, not occurrences: a line naming it twice adds one. A
    // log that cannot be opened counts as 0.
    static int calls_in(const vdx_standin::Server &s, const std::string &what) {
        std::ifstream log(s.log_file());
        std::string line;
        int n = 0;
        while (std::getline(log, line))
            n += line.find(what) != std::string::npos;
        return n;
    }
};

// GTEST_SKIP returns from the enclosing function, so this has to stand directly in a test body,
// ahead of any server start. It uses the fixture's why.
#define NETWORK()                                                                                  \
    do {                                                                                           \
        if (!vdx_standin::enter_private_network(&why))                                             \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

TEST_F(Discovery, ServerOnThisHostWinsWithoutAnyLookup) {
    NETWORK();
    ASSERT_TRUE(start(here, "127.0.0.1", {})) << why;
    // The hint names another host, yet the local one is returned. The two zero counts below show
    // that neither a broadcast nor a port lookup for program 390113 reached the server on the way.
    EXPECT_EQ(owned(vdx_findserver("elsewhere", nullptr, 0)), getlocalhost());
    EXPECT_EQ(calls_in(here, "CALLIT"), 0);
    EXPECT_EQ(calls_in(here, "GETPORT 390113"), 0);
}

// Only another host answers, and only the broadcast: it is not taken.
TEST_F(Discovery, UnconfirmedBroadcastAnswerIsNotTheServer) {
    NETWORK();
    ASSERT_TRUE(start(there, "127.0.0.2", {})) << why;
    // Nothing runs at the hinted address, so the result falls back to this host's name. The zero
    // count shows the other server was not even asked by broadcast.
    EXPECT_EQ(owned(vdx_findserver("127.0.0.3", nullptr, 0)), getlocalhost());
    EXPECT_EQ(calls_in(there, "CALLIT"), 0);
    // Asked for, the broadcast finds it.
    g_expect = 1;
    zt_set_clock_hook(leaping_clock);
    EXPECT_EQ(texts(vdx_servers(nullptr, 1)), "127.0.0.2");
    EXPECT_GE(calls_in(there, "CALLIT 390109/2/0"), 1);
}

// Neither host runs a server daemon that answers, but this host's execution
// daemon names the other host: its broadcast answer is taken, once.
TEST_F(Discovery, BroadcastAnswerConfirmedByTheServerList) {
    NETWORK();
    ASSERT_TRUE(
        start(here, "127.0.0.1", {"--skip", "vdxd", "--resource", "type=VDXLA;servers=127.0.0.2"}))
        << why;
    ASSERT_TRUE(start(there, "127.0.0.2", {"--skip", "vdxd"})) << why;
    g_expect = 2;
    zt_set_clock_hook(leaping_clock);
    EXPECT_EQ(owned(vdx_findserver("127.0.0.3", nullptr, 0)), "127.0.0.2");
    // The number of rounds heard may vary, so it is recorded and compared with itself after the
    // second lookup instead of with a fixed number.
    int heard = calls_in(there, "CALLIT 390109/2/0");
    EXPECT_GE(heard, 1);
    EXPECT_EQ(owned(vdx_findserver("127.0.0.3", nullptr, 0)), "127.0.0.2");
    EXPECT_EQ(calls_in(there, "CALLIT 390109/2/0"), heard); // cached for the process
}

TEST_F(Discovery, BroadcastListsServersThatKnowTheClient) {
    NETWORK();
    ASSERT_TRUE(
        start(here, "127.0.0.1",
              {"--resource", "type=VDX client;name=c1", "--resource", "type=VDX client;name=c0"}))
        << why;
    ASSERT_TRUE(start(there, "127.0.0.2", {"--resource", "type=VDX client;name=c2"})) << why;
    g_expect = 2;
    zt_set_clock_hook(leaping_clock);
    vallist all = vdx_getservers(nullptr);
    ASSERT_NE(all, nullptr);
    std::string both = texts(all);
    // The order of the answers is left open: one find looks for the other host, and the comma
    // proves there is at least one more entry.
    EXPECT_NE(both.find("127.0.0.2"), std::string::npos) << both;
    EXPECT_NE(both.find(","), std::string::npos) << both;
    // Takes the accumulated hours back out, so the second broadcast starts from real time again.
    g_leaps = 0;
    // Both servers are reachable, but only the second has a client c2, so the list must shrink to
    // that one host.
    std::string mine = texts(vdx_servers("c2", 0));
    EXPECT_EQ(mine, "127.0.0.2");
    EXPECT_EQ(vdx_get_t()->vt_bcast, nullptr);
    // The clients were given to the server as c1, then c0, so the expected list does not follow
    // the order of the resources.
    EXPECT_EQ(texts(vdx_getclients("127.0.0.1")), "c0,c1");
    EXPECT_EQ(texts(vdx_getclients("127.0.0.9")), "");
}

#endif

} // namespace
