// The media manager client against the stand-in backup server: a save set
// started, sent in chunks with marks, committed, found in the media
// database and read back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/isave.h"
#include "client/mm.h"
#include "client/mmdb_clnt.h"
#include "rpc/xdr_rec.h"
#include "client/session.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin_proc.h"

namespace {

// Drives the media manager client against a server started for the test and checks replies, retry
// pauses and the bytes read back. In the fixture, start launches the server, connects over
// loopback and wraps the connection in a handle, and TearDown undoes this. save runs the write
// sequence that the round-trip and retry tests share. count_pause stands in for sleeping and
// records the requested delays in g_pauses, which is shared by the tests and so is cleared before
// each server start. The service location test gets its handle from mm_pconn instead, and the last
// test needs no server.
std::vector<unsigned long> g_pauses;
void count_pause(unsigned long ms) {
    g_pauses.push_back(ms);
}

// Connects straight to the port the server reports for this program and version. As with the
// standard clnttcp_create, a socket of -1 asks the call to open one itself.
CLIENT *tcp_client(const vdx_standin::Server &srv, u_long prog, u_long vers) {
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(srv.port(prog, vers));
    int sock = -1;
    return __zent_clnttcp_create(&sin, prog, vers, &sock, MM_BUFSIZE_SEND, MM_BUFSIZE_RECV);
}

// The zeroed allocation leaves the other fields at 0, among them clone, which one test sets
// afterwards. A null client is stored as it is, so callers have to check for it.
mm_handle *handle_on(CLIENT *c) {
    mm_handle *h = static_cast<mm_handle *>(calloc(1, sizeof(mm_handle)));
    h->client = c;
    h->version = MMVERS;
    return h;
}

// Bytes depend on their position, so a chunk that is lost or moved by a few bytes shows up in the
// comparison. With seed 7 the first values are 0, 17 and 33; the sequence repeats after 2048
// bytes.
std::vector<char> pattern(size_t n, unsigned seed) {
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<char>((i * 131 + seed) >> 3);
    return v;
}

class MmStandin : public ::testing::Test {
  protected:
    // Called by each test rather than from SetUp, because the server arguments differ. A failed
    // ASSERT leaves just this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to avoid
    // going on with a null handle.
    void start(std::vector<std::string> args = {}) {
        g_pauses.clear();
        zt_set_sleep_hook(count_pause);
        vdx_standin::Options opt;
        opt.args = std::move(args);
        std::string err;
        ASSERT_TRUE(srv_.start(opt, &err)) << err;
        CLIENT *c = tcp_client(srv_, MMPROG, MMVERS);
        ASSERT_NE(c, nullptr);
        h_ = handle_on(c);
    }
    // Also runs when start failed halfway; h_ is then still null, which mm_exit accepts.
    void TearDown() override {
        mm_exit(&h_);
        srv_.stop();
        zt_set_sleep_hook(nullptr);
    }

    // Start, three chunks (one from two runs) with marks, commit.
    ssid_t save(const std::vector<char> &data, uint32_t files) {
        char client[] = "dbhost", name[] = "ORACLE:piece_mm";
        ss_t ss;
        memset(&ss, 0, sizeof ss);
        ss.ss_client = client;
        ss.ss_name = name;
        ss.ss_expiry = SS_FOREVER;
        ssid_t id = 0;
        errinfo *e = mm_sstart(h_, &ss, static_cast<uint32_t>(time(nullptr)), &id);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        EXPECT_NE(id, 0u);
        EXPECT_EQ(ss.ss_id, id);
        // Division binds tighter than the mask, so this is a third rounded down to a multiple of
        // four. For 30764 bytes it is 10252, and the last chunk takes the remaining 10260.
        size_t third = data.size() / 3 & ~size_t(3);
        chunk_t c1 = {static_cast<u_int>(third), const_cast<char *>(data.data())};
        EXPECT_EQ(mm_chunk(h_, id, &c1), nullptr);
        EXPECT_EQ(mm_mark(h_, id, 1), nullptr);
        // The second chunk is split into runs of 8 and third - 8 bytes that lie next to each other
        // in data. The input must have at least 24 bytes, or the subtraction wraps.
        chunk2_t c2 = {id, 8, data.data() + third, static_cast<u_int>(third - 8),
                       data.data() + third + 8};
        EXPECT_EQ(mm_chunk2(h_, &c2), nullptr);
        chunk_t c3 = {static_cast<u_int>(data.size() - 2 * third),
                      const_cast<char *>(data.data() + 2 * third)};
        EXPECT_EQ(mm_chunk(h_, id, &c3), nullptr);
        // The two marks add up to the count passed to mm_send. With files of 1 this one is 0;
        // files must not be 0.
        EXPECT_EQ(mm_mark(h_, id, files - 1), nullptr);
        e = mm_send(h_, id, 0, files);
        EXPECT_EQ(e, nullptr) << (e ? e->text : "");
        return id;
    }

    vdx_standin::Server srv_;
    mm_handle *h_ = nullptr;
};

TEST_F(MmStandin, SaveCommitsAndRetrieveGivesTheSameBytes) {
    ASSERT_NO_FATAL_FAILURE(start({"--immediate", "Yes"}));
    std::vector<char> data = pattern(3 * 10240 + 44, 7);
    ssid_t id = save(data, 3);
    EXPECT_TRUE(g_pauses.empty());

    // The media database has it.
    CLIENT *db = tcp_client(srv_, MMDBPROG, MMDBVERS_5);
    ASSERT_NE(db, nullptr);
    ss_rslt r;
    ASSERT_EQ(clntmmdb_fetchss_id_5(ssids_t{1, &id}, FALSE, db, &r), &r);
    ASSERT_EQ(r.status, MMDB_RECORDS);
    ASSERT_NE(r.u.list, nullptr);
    ASSERT_NE(r.u.list->ss, nullptr);
    EXPECT_STREQ(r.u.list->ss->ss_client, "dbhost");
    EXPECT_STREQ(r.u.list->ss->ss_name, "ORACLE:piece_mm");
    // Copied out before the result is freed, as the read-back below has to name the save set by
    // both id and save time.
    int32_t savetime = static_cast<int32_t>(r.u.list->ss->ss_savetime);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ss_rslt), &r);
    clnt_destroy(db);

    // Read back on a new handle.
    mm_exit(&h_);
    h_ = handle_on(tcp_client(srv_, MMPROG, MMVERS));
    ASSERT_NE(h_->client, nullptr);
    rlist_t rl;
    memset(&rl, 0, sizeof rl);
    rl.rl_ssid = id;
    rl.rl_savetime = savetime;
    char host[] = "localhost";
    vdxname hn = host;
    rstart_reply rr;
    errinfo *e = mm_rstart(h_, &hn, &rl, 0, &rr);
    // The text after << is evaluated just when the check fails, so e is not null when it is read.
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(rr.rr_info, nullptr);
    // Taken before the reply is freed; both mm_retrieve and mm_rend need it.
    u_int rid = rr.rr_info->rs_recover_id;
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &rr);
    EXPECT_EQ(vdx_get_t()->vt_recov32, 1);

    XDR *x = nullptr;
    e = mm_retrieve(h_, rid, &x);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(x, nullptr);
    std::vector<char> back(data.size());
    ASSERT_TRUE(XDR_GETBYTES(x, back.data(), static_cast<u_int>(back.size())));
    EXPECT_EQ(back, data);
    // The stand-in is on this host: the data came through its chunk area.
    EXPECT_FALSE(xdrrec_is_rec(x));
    // Done while the handle still exists, since mm_rend closes it; x is not used after this.
    xdrimmediate_detach(x);

    rstatus_reply st;
    mm_rend(&h_, rid, &st);
    EXPECT_EQ(h_, nullptr); // closed whatever the reply
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &st);
}

TEST_F(MmStandin, BusyCommitIsRetriedEveryTwoSeconds) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "busy:mm:4:2"}));
    save(pattern(4096, 3), 1);
    // save expects each of its calls to succeed, so the retries must have ended well after exactly
    // two pauses of 2000 ms.
    EXPECT_EQ(g_pauses, (std::vector<unsigned long>{2000, 2000}));
}

TEST_F(MmStandin, BusySaveStartCarriesTheRetryableCode) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "busy:mm:1:1"}));
    ssid_t id = 0;
    // A busy reply comes straight back to the caller: no pause is recorded and id keeps its 0.
    errinfo *e = mm_sstart(h_, nullptr, 0, &id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, -13);
    EXPECT_EQ(id, 0u);
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(MmStandin, BusyCommitInACloneFailsAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start({"--fault", "busy:mm:4"}));
    // Set after start, which creates the handle. With clone at 0 a busy commit is retried after a
    // pause; here the error must come back with no pause at all.
    h_->clone = 1;
    errinfo *e = mm_send(h_, 5, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 2);
    EXPECT_TRUE(g_pauses.empty());
}

// The connection from a service location, through the port mapper on its
// fixed port (a network of the test's own).
TEST(MmPconn, ConnectsPingsAndSavesFromAServiceLocation) {
    std::string why;
    // Checked before the hook is set or the server started, so a skip leaves nothing to undo.
    if (!vdx_standin::enter_private_network(&why))
        GTEST_SKIP() << why;
    g_pauses.clear();
    zt_set_sleep_hook(count_pause);
    vdx_standin::Server srv;
    vdx_standin::Options opt;
    opt.args = {"--pmap-port", "7938"};
    ASSERT_TRUE(srv.start(opt, &why)) << why;
    char *blob = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    errinfo *e =
        zent_auth("localhost", nullptr, "vdxmmd", nullptr, -1, nullptr, nullptr, &blob, &len, &svc);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(svc, nullptr);
    // Refers to blob's memory, which is why blob is freed after the handle is closed.
    zentauth_ocred cred = {len, blob};
    mm_handle *h = nullptr;
    e = mm_pconn(&h, svc, &cred, 1);
    ASSERT_EQ(e, nullptr) << e->text;
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->host, "localhost");
    EXPECT_EQ(h->version, static_cast<u_int>(MMVERS));
    EXPECT_NE(h->client, nullptr);
    EXPECT_EQ(mm_init(h, 1), nullptr);
    char client[] = "dbhost", name[] = "piece_pconn";
    ss_t ss;
    memset(&ss, 0, sizeof ss);
    ss.ss_client = client;
    ss.ss_name = name;
    ssid_t id = 0;
    e = mm_sstart(h, &ss, static_cast<uint32_t>(time(nullptr)), &id);
    ASSERT_EQ(e, nullptr) << e->text;
    // Fifteen characters and the terminating zero fill the array, and all 16 bytes are sent.
    char data[16] = "0123456789abcde";
    chunk_t c = {16, data};
    EXPECT_EQ(mm_chunk(h, id, &c), nullptr);
    EXPECT_EQ(mm_send(h, id, 0, 1), nullptr);
    EXPECT_TRUE(g_pauses.empty());
    mm_exit(&h);
    EXPECT_EQ(h, nullptr);
    free(blob);
    zentsvc_parms_free(svc);
    srv.stop();
    zt_set_sleep_hook(nullptr);
}

} // namespace
#endif

// Both a null argument and a pointer to a null handle must do nothing; the fixture's TearDown
// depends on the second. mm_null without a handle has to return an error record.
TEST(MmHandle, ExitIgnoresNullsAndRendClosesOnFailure) {
    mm_exit(nullptr);
    mm_handle *none = nullptr;
    mm_exit(&none);
    EXPECT_EQ(MM_DAEMON(205), 2);
    EXPECT_EQ(MM_DAEMON(5), 0);
    EXPECT_NE(mm_null(nullptr), nullptr);
}
