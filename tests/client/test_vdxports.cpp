// Port ranges of a host: the range parser, the execution daemon of the
// stand-in server (in a private network) and a local resource database.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "client/session.h"
#include "client/vdxports.h"
#include "resdb/rap.h"
#include "rpc/rpcport.h"
#include "util/hostid.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"
#endif

namespace {

// Checks how port ranges get from text to the registered table: first the parser alone, then a
// resource file read locally, then a server reached through its execution daemon. The daemon tests
// run in a private network and are built only with VDX_HAVE_STANDIN. There the library's sleeps go
// to a hook that fills this list, so an empty list means that nothing waited.
std::vector<unsigned long> g_sleeps;
// Notes the request and returns at once, so a retry loop would cost no real time.
void note_sleep(unsigned long ms) {
    g_sleeps.push_back(ms);
}

// Blanks around the text are accepted, blanks inside a range are not. A single port gives low
// equal to high, both ends must lie in 1 to 65535, and low may not exceed high, so 20-10 fails.
TEST(PortRange, AcceptsPortsAndRangesOnly) {
    struct Row {
        const char *text;
        bool ok;
        int low, high;
    } rows[] = {
        {"10001-10020", true, 10001, 10020},
        {"10005", true, 10005, 10005},
        {" 7937-7938 ", true, 7937, 7938},
        {"1-65535", true, 1, 65535},
        {"abc", false, 0, 0},
        {"70000", false, 0, 0},
        {"0", false, 0, 0},
        {"20-10", false, 0, 0},
        {"-5", false, 0, 0},
        {"10-", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"", false, 0, 0},
        {"12a", false, 0, 0},
        {"65536", false, 0, 0},
        {"99999999999999999999", false, 0, 0},
        {"+5", false, 0, 0},
        {"10 - 20", false, 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        int low = -1, high = -1;
        errinfo *e = vdxports_parse_range(row.text, &low, &high);
        if (row.ok) {
            ASSERT_EQ(e, nullptr) << e->text;
            EXPECT_EQ(low, row.low);
            EXPECT_EQ(high, row.high);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->code, 35017);
            EXPECT_NE(std::string(e->text).find("Invalid range of ports"), std::string::npos);
            EXPECT_NE(std::string(e->text).find(std::string("\"") + row.text), std::string::npos)
                << e->text;
        }
    }
    EXPECT_NE(vdxports_parse_range(nullptr, nullptr, nullptr), nullptr);
}

TEST(PortRange, LocalDatabaseRegistersEveryConnectionRange) {
    const char *base = getenv("VDX_TEST_TMP");
    std::string dir = std::string(base ? base : "/tmp") + "/portsXXXXXX";
    mkdir(base ? base : "/tmp", 0755);
    // mkdtemp replaces the XXXXXX inside dir itself, so dir names the new directory from here on.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    find_appdir(dir.c_str() + 1);
    mkdir((dir + "/tmp").c_str(), 0755);
    std::string path = dir + "/ports.res";
    std::ofstream(path) << "type: VDX system port ranges;\nservice ports: 7937-7940, junk;\n"
                           "connection ports: 10001-10010, 20001-20005, 30001;\n\n";
    attrlist files = nullptr;
    attrlist_add(&files, path.c_str(), nullptr);
    resdb *db = nullptr;
    ASSERT_EQ(resdb_file(files, O_RDONLY, 0644, &db), nullptr);
    attrlist_free(files);
    // init below reads this database when it gets no host name, so the database is closed only
    // after that.
    vdxports_db(db);
    ASSERT_EQ(vdxports_init(nullptr), nullptr);
    // 7937-7940 is 4 ports and junk adds none. The connection ranges give 10 + 5 + 1 = 16.
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 4);
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_CONNECTION), 16);
    resdb_close(db);
    std::system(("rm -rf '" + dir + "'").c_str());
}

#ifdef VDX_HAVE_STANDIN

struct Ports : ::testing::Test {
    vdx_standin::Server srv;
    std::string why;
    void SetUp() override {
        g_sleeps.clear();
        zt_set_sleep_hook(note_sleep);
    }
    // The client and host name cached in the session record belong to this test's server. Nulling
    // the pointers after the release keeps the next test from using them again.
    void TearDown() override {
        // The session record's destructor belongs to the session module.
        vdx_t *vt = vdx_get_t();
        rap_destroyclnt(vt->vt_execclnt);
        vt->vt_execclnt = nullptr;
        free(vt->vt_exechost);
        vt->vt_exechost = nullptr;
        rap_clearclient();
        zt_set_sleep_hook(nullptr);
    }
    // The fixed port mapper port goes first, then the test's own arguments.
    bool start(const std::vector<std::string> &args) {
        vdx_standin::Options o;
        o.args = {"--pmap-port", "7938"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        return srv.start(o, &why);
    }
};

// A macro because GTEST_SKIP returns from the function it stands in; in a helper it would leave
// only the helper and the test would go on.
#define NETWORK()                                                                                  \
    do {                                                                                           \
        if (!vdx_standin::enter_private_network(&why))                                             \
            GTEST_SKIP() << why;                                                                   \
    } while (0)

// abc and 70000 are passed over without spoiling their lists: 20 service ports, and 20000 + 1 =
// 20001 connection ports.
TEST_F(Ports, RangesOfThisHostAreRegisteredWithoutAnyWait) {
    NETWORK();
    ASSERT_TRUE(start({"--resource", "type=VDX system port ranges;service ports=10001-10020,abc;"
                                     "connection ports=10001-30000,40000,70000"}))
        << why;
    vdxlib_init(getlocalhost());
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 20);
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_CONNECTION), 20001);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(vdx_get_t()->vt_execclnt, nullptr); // dropped after the read
    // The answer is 0 with connection ports on record; the tests below that have none to read get
    // 1.
    EXPECT_EQ(vdxports_remote_requires_reserved(getlocalhost()), 0);
}

TEST_F(Ports, SetThenGetThroughTheExecutionDaemon) {
    NETWORK();
    ASSERT_TRUE(start({"--resource", "type=VDX system port ranges;service ports=10001-10020"}))
        << why;
    ASSERT_EQ(vdxports_system(getlocalhost(), 0), nullptr);
    CLIENT *first = vdx_get_t()->vt_execclnt;
    ASSERT_EQ(vdxports_system(getlocalhost(), 0), nullptr);
    EXPECT_EQ(vdx_get_t()->vt_execclnt, first); // kept for the same host
    vallist v = vallist_build("7937-7938", "9000", nullptr);
    ASSERT_EQ(vdxports_set_svc_ports(v), nullptr);
    ASSERT_EQ(vdxports_set_svc_ports(v), nullptr); // a second change from the new version
    // One list serves both calls, so setting leaves it with the caller, who frees it once.
    vallist_free(v);
    vallist got = nullptr;
    ASSERT_EQ(vdxports_get_svc_ports(&got), nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->v_text, "7937-7938");
    ASSERT_NE(got->v_next, nullptr);
    EXPECT_STREQ(got->v_next->v_text, "9000");
    vallist_free(got);
    // No "connection ports" attribute: the resource is found without it.
    EXPECT_EQ(vdxports_get_conn_ports(&got)->code, 35030);
    EXPECT_EQ(vdxports_remote_requires_reserved(getlocalhost()), 1);
}

TEST_F(Ports, HostWithoutRangesIsOnlyReported) {
    NETWORK();
    ASSERT_TRUE(start({})) << why;
    // Registers two ports beforehand: the total of 0 further down shows that init clears old
    // ranges even when it reports an error.
    rpcport_add_range(5000, 5001, RPCPORT_SERVICE);
    errinfo *e = vdxports_init(getlocalhost());
    ASSERT_NE(e, nullptr);
    // 35011 stands for no resource at all, while the test above gets 35030 for a resource that
    // lacks the attribute.
    EXPECT_EQ(e->code, 35011);
    EXPECT_EQ(rpcport_get_range_total(RPCPORT_SERVICE), 0);
    vdxlib_init(getlocalhost()); // never fails
    EXPECT_TRUE(g_sleeps.empty());
}

// Nothing listening: the first refused connection ends the attempts.
TEST_F(Ports, NoExecutionDaemonCostsNoWaiting) {
    NETWORK();
    // No server was started, and the private network keeps a daemon of the real host from
    // answering.
    errinfo *e = vdxports_system(getlocalhost(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "Service not available.\n");
    EXPECT_TRUE(g_sleeps.empty()) << g_sleeps.size() << " waits";
    vdxlib_init(getlocalhost());
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(vdxports_remote_requires_reserved(getlocalhost()), 1);
}

#endif

} // namespace
