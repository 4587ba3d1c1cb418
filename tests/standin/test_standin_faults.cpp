/* Every fault knob of the stand-in with the reply it produces. */
#include "standin_test.h"

#include <signal.h>

#include <cstdlib>

using namespace standin_test;

namespace {

const timeval kTimeout = {10, 0};

class StandinFault : public StandinTest {
  protected:
    // Writing to a connection the server has dropped raises SIGPIPE, which would end the whole
    // test program. Ignored, it comes back as a failed RPC call that a test can check. No server
    // is started here: each test calls start itself with its own knobs.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// The severity is the thousands digit of an error code: 35018 / 1000 is 35, and 35 % 10 gives 5. A
// small negative code such as -13 gives 0, so the media manager's answers are compared directly
// instead.
int severity(int code) {
    return (code / 1000) % 10;
}

/* The busy answer of each program: severity 3, or the media manager's -13. */
TEST_F(StandinFault, BusyRepliesOfEachProgram) {
    // The fields after "busy" are the program, the procedure and how many calls to answer that
    // way. With a count of 1 the first matching call is busy and the next is served, which the
    // repeated calls below rely on.
    start({"--fault", "busy:vdxd:120:1", "--fault", "busy:vdxd:15:1", "--fault",
           "busy:vdxd:66665:1", "--fault", "busy:mm:1:1", "--fault", "busy:mm:4:1", "--fault",
           "busy:mmdb:23:1", "--fault", "busy:vdxfx:1:1", "--fault", "busy:exec:101:1"});
    /* server daemon, authentication */
    CLIENT *c = client(srv, VDXPROG, VDXVERS);
    ZENT_AUTH_args za{};
    za.service = const_cast<char *>("vdxmmd");
    zentauth_reply zr{};
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(zent_auth_2(&za, &zr, c), RPC_SUCCESS);
        if (round == 0) {
            ASSERT_EQ(zr.status, RAP_ERROR);
            EXPECT_EQ(severity(zr.zentauth_reply_u.err.code), 3);
        } else {
            EXPECT_EQ(zr.status, RAP_SUCCESS); /* one busy answer only */
        }
        // XDR decoding reuses non-null pointers it finds in the result, so a reply has to be reset
        // before the same variable takes another one.
        reset(XP(xdr_zentauth_reply), zr);
    }
    /* server daemon, session start */
    VDX_START_POOLS_args sp{};
    sp.client = const_cast<char *>("c");
    sp.start.ssname = const_cast<char *>("");
    ctxinfo ci{};
    ASSERT_EQ(vdx_start_pools_2(&sp, &ci, c), RPC_SUCCESS);
    ASSERT_EQ(ci.stat.status, VDX_ERROR);
    EXPECT_EQ(severity(ci.stat.vdxstat_u.err.code), 3);
    reset(XP(xdr_ctxinfo), ci);
    clnt_destroy(c);

    /* media manager: save start and commit answer "busy" with -13 */
    c = client(srv, MMPROG, MMVERS);
    MM_SSTART_args sa{};
    sstart_reply sr{};
    ASSERT_EQ(mm_sstart_5(&sa, &sr, c), RPC_SUCCESS);
    ASSERT_EQ(sr.status, MM_BUSY);
    EXPECT_EQ(sr.sstart_reply_u.err.code, -13);
    reset(XP(xdr_sstart_reply), sr);
    ASSERT_EQ(mm_sstart_5(&sa, &sr, c), RPC_SUCCESS);
    ASSERT_EQ(sr.status, MM_OK);
    MM_SEND_args se{};
    // The id comes from the second start, the one that succeeded. It is copied into se, so it
    // stays usable for both commits and for the recover starts after them.
    se.ssid = sr.sstart_reply_u.ok.ssid;
    mm_reply mr{};
    ASSERT_EQ(mm_send_5(&se, &mr, c), RPC_SUCCESS);
    ASSERT_EQ(mr.status, MM_BUSY);
    EXPECT_EQ(mr.mm_reply_u.err.code, -13);
    reset(XP(xdr_mm_reply), mr);
    ASSERT_EQ(mm_send_5(&se, &mr, c), RPC_SUCCESS);
    EXPECT_EQ(mr.status, MM_OK); /* the save was kept across the busy commit */
    /* server daemon, recover start: busy names nothing, so the client asks
     * again at once and gets its answer */
    std::string why;
    // This needs the save committed just above, because it recovers by that id. A failed recover
    // start returns 0 and leaves text in why that begins with the error code, which atoi picks
    // out.
    EXPECT_EQ(recover_start(srv, se.ssid, &why), 0u);
    EXPECT_EQ(severity(std::atoi(why.c_str())), 3) << why;
    EXPECT_NE(recover_start(srv, se.ssid, &why), 0u) << why;
    reset(XP(xdr_mm_reply), mr);
    reset(XP(xdr_sstart_reply), sr);
    clnt_destroy(c);

    /* media database */
    c = client(srv, MMDBPROG, MMDBVERS);
    MMDB_FETCHSS_NAME_args fa{};
    fa.client = const_cast<char *>("c");
    fa.name = const_cast<char *>("n");
    ss_rslt fr{};
    ASSERT_EQ(mmdb_fetchss_name_5(&fa, &fr, c), RPC_SUCCESS);
    // The error arm of the union holds a value only when the status is not MMDB_RECORDS, so this
    // has to stop the test before the code is read.
    ASSERT_NE(fr.status, MMDB_RECORDS);
    EXPECT_EQ(severity(fr.ss_rslt_u.err.code), 3);
    reset(XP(xdr_ss_rslt), fr);
    clnt_destroy(c);

    /* index */
    c = client(srv, VDXFXPROG, VDXFXVERS6);
    VDXFX_START_6_args ia{};
    ia.client = const_cast<char *>("c");
    vdxfx_start_res ir{};
    ASSERT_EQ(vdxfx_start_6_6(&ia, &ir, c), RPC_SUCCESS);
    ASSERT_EQ(ir.status, VDX_ERROR);
    EXPECT_EQ(severity(ir.vdxfx_start_res_u.err.code), 3);
    reset(XP(xdr_vdxfx_start_res), ir);
    clnt_destroy(c);

    /* execution daemon: a resource-database error of severity 3 */
    c = client(srv, EXECPROG, EXECVERS);
    RAPPROC_GETIDS_args ga{};
    ga.query.name = const_cast<char *>("type");
    getids_reply gr{};
    ASSERT_EQ(exec_getids_1(&ga, &gr, c), RPC_SUCCESS);
    ASSERT_EQ(gr.status, RAP_ERROR);
    // Both checks together pin the code to 33000 to 33999: the first demands a leading 3 in five
    // digits, the second a 3 in the thousands place.
    EXPECT_EQ(gr.getids_reply_u.err.code / 10000, 3);
    EXPECT_EQ(severity(gr.getids_reply_u.err.code), 3);
    reset(XP(xdr_getids_reply), gr);
    clnt_destroy(c);
}

TEST_F(StandinFault, RefuseAService) {
    start({"--fault", "refuse:vdxmmd"});
    CLIENT *c = client(srv, VDXPROG, VDXVERS);
    // Both services are asked for over one connection, which shows that the knob goes by the
    // service name and leaves the connection usable.
    for (const char *svc : {"vdxmmd", "vdxmmdbd"}) {
        ZENT_AUTH_args za{};
        za.service = const_cast<char *>(svc);
        zentauth_reply zr{};
        ASSERT_EQ(zent_auth_2(&za, &zr, c), RPC_SUCCESS);
        if (std::string(svc) == "vdxmmd") {
            ASSERT_EQ(zr.status, RAP_ERROR);
            int s = severity(zr.zentauth_reply_u.err.code);
            // Severity 3 is what the busy answers carry, so a refusal with that digit could not be
            // told from a passing condition. Severity 4 is ruled out as well.
            EXPECT_TRUE(s != 3 && s != 4) << zr.zentauth_reply_u.err.code;
        } else {
            EXPECT_EQ(zr.status, RAP_SUCCESS);
        }
        reset(XP(xdr_zentauth_reply), zr);
    }
    clnt_destroy(c);
}

TEST_F(StandinFault, DropTheConnectionDuringASave) {
    // The limit lies between one and two chunks of 10240 bytes: after the first the server has
    // 10240, below 15000, and after the second 20480, above it.
    start({"--fault", "drop-save:15000"});
    CLIENT *c = client(srv, MMPROG, MMVERS);
    ss_t ss{};
    ss.client = const_cast<char *>("c");
    ss.name = const_cast<char *>("dropped");
    MM_SSTART_args sa{};
    sa.ss = &ss;
    sstart_reply sr{};
    ASSERT_EQ(mm_sstart_5(&sa, &sr, c), RPC_SUCCESS);
    ASSERT_EQ(sr.status, MM_OK);
    std::string data = pattern(10240);
    timeval zero = {0, 0};
    enum clnt_stat st = RPC_SUCCESS;
    // The loop ends at the first failed call. Four rounds leave room beyond the second chunk,
    // where the limit is passed.
    for (int i = 0; i < 4 && st == RPC_SUCCESS; i++) {
        MM_CHUNK_args ca{};
        ca.ssid = sr.sstart_reply_u.ok.ssid;
        ca.chunk.chunk_t_len = static_cast<u_int>(data.size());
        ca.chunk.chunk_t_val = data.data();
        // With a zero timeout and no result decoder, the RPC library only queues the call and
        // returns without waiting for a reply. A lost connection may therefore show up only in the
        // ping that follows.
        st = clnt_call(c, MM_CHUNK, XP(xdr_MM_CHUNK_args), reinterpret_cast<caddr_t>(&ca), nullptr,
                       nullptr, zero);
        /* push each chunk out with a ping so the server sees it now */
        if (st == RPC_SUCCESS)
            st = clnt_call(c, MM_NULL, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout);
    }
    EXPECT_NE(st, RPC_SUCCESS); /* the connection went away after the second chunk */
    MM_SEND_args se{};
    // The id has to be taken before sr is reset below, since the commit is tried again later over
    // a new connection.
    se.ssid = sr.sstart_reply_u.ok.ssid;
    mm_reply mr{};
    EXPECT_NE(mm_send_5(&se, &mr, c), RPC_SUCCESS);
    clnt_destroy(c);
    reset(XP(xdr_sstart_reply), sr);
    EXPECT_TRUE(fetch_by_name(srv, "c", "dropped").empty());
    /* a fresh connection cannot commit the broken save either */
    c = client(srv, MMPROG, MMVERS);
    // Here the RPC itself succeeds and the refusal is in the reply, unlike the attempt above,
    // which failed in transport.
    ASSERT_EQ(mm_send_5(&se, &mr, c), RPC_SUCCESS);
    EXPECT_EQ(mr.status, MM_ERROR);
    reset(XP(xdr_mm_reply), mr);
    clnt_destroy(c);
}

TEST_F(StandinFault, TruncateAndFlipARetrievedStream) {
    const std::string data = pattern(3000, 3);
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    std::string flipped = data;
    // Bits count from the lowest one of each byte: 12 / 8 is byte 1, and 12 % 8 is bit 4, whose
    // mask is 0x10.
    flipped[1] = static_cast<char>(flipped[1] ^ 0x10); /* bit 12 */
    std::vector<Case> cases = {
        {{"--fault", "truncate-retrieve:100"}, data.substr(0, 100)},
        {{"--fault", "truncate-retrieve:0"}, ""},
        {{"--fault", "flip-retrieve:12"}, flipped},
        {{}, data},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.args.empty() ? "none" : k.args[1]);
        // Each case starts the server with its own arguments. The last one has no knob and shows
        // that the data comes back unchanged when nothing interferes.
        start(k.args);
        ssid_t id = save(srv, "c", "p", data);
        ASSERT_NE(id, 0u);
        std::string back;
        // The retrieve has to report success even for a cut or altered stream. The damage shows
        // only when the bytes are compared with what was saved.
        ASSERT_TRUE(retrieve(srv, recover_start(srv, id), back));
        EXPECT_EQ(back.size(), k.want.size());
        EXPECT_TRUE(back == k.want);
    }
}

TEST_F(StandinFault, HoldAReplyUntilReleased) {
    start({});
    // The line names a program and a procedure; 0 is the null call, the one made below.
    ASSERT_TRUE(srv.set_control("hold mmdb 0"));
    CLIENT *c = client(srv, MMPROG, MMVERS); /* other programs are not held */
    EXPECT_EQ(clnt_call(c, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout), RPC_SUCCESS);
    clnt_destroy(c);
    c = client(srv, MMDBPROG, MMDBVERS);
    // 20000 microseconds are 20 ms, enough to see that no reply comes without slowing the test.
    timeval shrt = {0, 20000};
    EXPECT_EQ(clnt_call(c, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, shrt), RPC_TIMEDOUT);
    // The same client is used again on purpose: the late reply carries the transaction id of the
    // call that timed out, so the library skips it and waits for the matching one.
    ASSERT_TRUE(srv.set_control(""));
    /* released: the held reply goes out (stale, dropped), the next is answered */
    EXPECT_EQ(clnt_call(c, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout), RPC_SUCCESS);
    clnt_destroy(c);
}

TEST_F(StandinFault, RefuseADirectSave) {
    start({"--fault", "no-direct"});
    CLIENT *c = client(srv, VDXPROG, VDXVERS);
    ZENT_PARMS_args pa{};
    pa.service = const_cast<char *>("vdxmmd");
    // The refusal comes back as the status of the RPC call, so nothing is decoded into pr and
    // there is nothing to reset.
    zentparms_reply pr{};
    /* the media manager's parameters are "unavailable": no direct save */
    EXPECT_EQ(zent_parms_2(&pa, &pr, c), RPC_PROCUNAVAIL);
    /* the indirect road still answers */
    VDX_START_POOLS_args sp{};
    sp.client = const_cast<char *>("c");
    sp.start.ssname = const_cast<char *>("");
    ctxinfo ci{};
    ASSERT_EQ(vdx_start_pools_2(&sp, &ci, c), RPC_SUCCESS);
    EXPECT_EQ(ci.stat.status, VDX_OK);
    reset(XP(xdr_ctxinfo), ci);
    clnt_destroy(c);
}

/* Knobs in the control file take effect on a running server and go when the
 * file changes again. */
TEST_F(StandinFault, ControlFileChangesKnobs) {
    start({});
    // Each call uses a connection of its own and returns only the status, copied before the reply
    // is reset. The check inside is an EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    auto sstart = [&]() {
        CLIENT *c = client(srv, MMPROG, MMVERS);
        MM_SSTART_args sa{};
        sstart_reply sr{};
        EXPECT_EQ(mm_sstart_5(&sa, &sr, c), RPC_SUCCESS);
        mmstatus s = sr.status;
        reset(XP(xdr_sstart_reply), sr);
        clnt_destroy(c);
        return s;
    };
    EXPECT_EQ(sstart(), MM_OK);
    // The line starting with # is skipped. The next one names the program, procedure 1 and a count
    // of 2, so the third start succeeds with the file unchanged.
    ASSERT_TRUE(srv.set_control("# the next two save starts are busy\nbusy mm 1 2"));
    EXPECT_EQ(sstart(), MM_BUSY);
    EXPECT_EQ(sstart(), MM_BUSY);
    EXPECT_EQ(sstart(), MM_OK);
    // No count is given this time. After one busy answer the file is emptied, and the next start
    // has to succeed.
    ASSERT_TRUE(srv.set_control("busy mm 1"));
    EXPECT_EQ(sstart(), MM_BUSY);
    ASSERT_TRUE(srv.set_control(""));
    EXPECT_EQ(sstart(), MM_OK);
}

TEST(StandinOptions, BadKnobsAreRefusedAtStartUp) {
    // The list mixes several kinds of mistake: a missing program, an unknown program, a hold
    // without its procedure, a size that is not a number and an unknown knob.
    for (const char *knob :
         {"busy", "busy:nosuch", "delay:mm:1", "hold:mm", "drop-save:x", "frobnicate"}) {
        vdx_standin::Server s;
        vdx_standin::Options o;
        o.args = {"--fault", knob};
        o.wait_ms = 3000;
        std::string err;
        EXPECT_FALSE(s.start(o, &err)) << knob;
        // The message has to name the option, so that a start that failed for some other reason
        // does not pass as a refused knob.
        EXPECT_NE(err.find("--fault"), std::string::npos) << err;
    }
}

} // namespace
