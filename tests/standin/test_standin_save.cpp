/* A save and its restore through the stand-in, driven by an rpcgen client:
 * media manager, media database, server daemon and index. */
#include "common/test_kit.h"
#include "standin_test.h"

#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using namespace standin_test;

namespace {

// Each round trip starts with save, which yields a save set id. The media database is then asked
// for that id's record, and the bytes come back through a recover id from recover_start and
// retrieve. Other tests hold the daemon sessions, the index, the shared chunk area and the
// refusals to their expected replies. Replies start zeroed and are reset before most reuses,
// because XDR decoding writes into a non-null pointer instead of allocating. A refused request
// mostly shows up inside the reply, so RPC_SUCCESS alone proves only that the call was answered.
// This timeout, ten seconds, serves the calls made directly through clnt_call.
const timeval kTimeout = {10, 0};

TEST_F(StandinTest, SaveFetchRetrieveDelete) {
    const std::string data = pattern(100000);
    ssid_t id = save(srv, "client1", "piece_1", data);
    ASSERT_NE(id, 0u);
    // All ones is what a client sends in MM_SSTART to ask for a new id, as the chunk area test
    // does, so it must not come back as a real one.
    ASSERT_NE(id, 0xFFFFFFFFu);

    auto found = fetch_by_name(srv, "client1", "piece_1");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ssid, id);
    EXPECT_EQ(found[0].size, data.size());
    // The low four bits are compared as one number, the higher flags as single bits. A value of
    // 0x104 passes all three checks: 0x104 & 0xF is 4, bit 0x100 is set and bit 0x10000 is clear.
    EXPECT_EQ(found[0].flags & 0xF, 4u);     /* complete */
    EXPECT_NE(found[0].flags & 0x100, 0u);   /* valid */
    EXPECT_EQ(found[0].flags & 0x10000, 0u); /* not aborted */
    EXPECT_LE(found[0].savetime, time(nullptr));
    // This is the largest signed 32-bit value, the furthest expiry that the field can express.
    EXPECT_EQ(found[0].expiry, 0x7FFFFFFF);
    EXPECT_EQ(found[0].clones.clones_len, 0u); /* no details asked */
    // Client and name must both match: each of these two look-ups gets one of them right and must
    // still find nothing.
    EXPECT_TRUE(fetch_by_name(srv, "client1", "piece_2").empty());
    EXPECT_TRUE(fetch_by_name(srv, "client2", "piece_1").empty());

    CLIENT *db = client(srv, MMDBPROG, MMDBVERS);
    ASSERT_NE(db, nullptr);
    /* by id, with the copy on the one volume */
    MMDB_FETCHSS_ID_args fa{};
    fa.ids.ssids_t_len = 1;
    // The argument borrows the address of the local id, so fa owns nothing and is never reset;
    // only replies are.
    fa.ids.ssids_t_val = &id;
    fa.details = TRUE;
    ss_rslt fr{};
    ASSERT_EQ(mmdb_fetchss_id_5(&fa, &fr, db), RPC_SUCCESS);
    ASSERT_EQ(fr.status, MMDB_RECORDS);
    ASSERT_NE(fr.ss_rslt_u.list, nullptr);
    ss_t *ss = fr.ss_rslt_u.list->ss;
    ASSERT_NE(ss, nullptr);
    EXPECT_STREQ(ss->name, "piece_1");
    EXPECT_STREQ(ss->client, "client1");
    ASSERT_EQ(ss->clones.clones_len, 1u);
    ASSERT_EQ(ss->clones.clones_val[0].frags.frags_len, 1u);
    // The volume id is copied out here because the reset below gives up the list, and ss with it.
    volid_t vol = ss->clones.clones_val[0].frags.frags_val[0].volid;
    EXPECT_EQ(fr.ss_rslt_u.list->next, nullptr);
    reset(XP(xdr_ss_rslt), fr);

    MMDB_FETCHVOL_ID_args va{};
    va.volid = vol;
    va.details = TRUE;
    vol_rslt vr{};
    ASSERT_EQ(mmdb_fetchvol_id_5(&va, &vr, db), RPC_SUCCESS);
    ASSERT_EQ(vr.status, MMDB_RECORDS);
    ASSERT_NE(vr.vol_rslt_u.list, nullptr);
    vol_t *v = vr.vol_rslt_u.list->vol;
    EXPECT_EQ(v->volid, vol);
    EXPECT_STREQ(v->mtype, "tape");
    // The link is checked from both ends: the save set named this volume, and the volume must name
    // exactly this save set.
    ASSERT_EQ(v->ssids.ssids_t_len, 1u);
    EXPECT_EQ(v->ssids.ssids_t_val[0], id);
    reset(XP(xdr_vol_rslt), vr);

    /* restore: recover start on the server daemon, retrieve, end */
    std::string why;
    // The recover id is the key for the rest of the restore: retrieve reads by it and mm_rend32_5
    // ends it. Zero means that no recover was started, and why then holds the reason.
    unsigned rid = recover_start(srv, id, &why);
    ASSERT_NE(rid, 0u) << why;
    std::string back;
    ASSERT_TRUE(retrieve(srv, rid, back));
    EXPECT_EQ(back.size(), data.size());
    // Compared as a bool, so that a mismatch does not print two strings of 100000 bytes; the size
    // check before it gives the useful hint.
    EXPECT_TRUE(back == data);

    CLIENT *mm = client(srv, MMPROG, MMVERS);
    ASSERT_NE(mm, nullptr);
    rstatus_reply rr{};
    ASSERT_EQ(mm_rend32_5(&rid, &rr, mm), RPC_SUCCESS);
    EXPECT_EQ(rr.err.code, 0);
    EXPECT_EQ(rr.rlist, nullptr);
    reset(XP(xdr_rstatus_reply), rr);
    // Ending the same recover twice is still a completed call. The refusal is in err.code, which
    // is why both ends expect RPC_SUCCESS.
    ASSERT_EQ(mm_rend32_5(&rid, &rr, mm), RPC_SUCCESS);
    EXPECT_NE(rr.err.code, 0); /* ended already */
    reset(XP(xdr_rstatus_reply), rr);
    clnt_destroy(mm);

    /* removal */
    MMDB_DELETE_SS_args da{};
    da.ssid = id;
    errinfo de{};
    ASSERT_EQ(mmdb_delete_ss_5(&da, &de, db), RPC_SUCCESS);
    EXPECT_EQ(de.code, 0);
    reset(XP(xdr_errinfo), de);
    EXPECT_TRUE(fetch_by_name(srv, "client1", "piece_1").empty());
    // A second delete of the same id must report an error and not pass silently, so a caller can
    // tell a removal from a miss.
    ASSERT_EQ(mmdb_delete_ss_5(&da, &de, db), RPC_SUCCESS);
    EXPECT_NE(de.code, 0);
    reset(XP(xdr_errinfo), de);
    // The data of a save set lies in a file named after its id, so id 12 would be
    // savesets/12.data. Deleting the record must remove that file too.
    std::string path = srv.state_dir() + "/savesets/" + std::to_string(id) + ".data";
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    clnt_destroy(db);
}

TEST_F(StandinTest, AbsentSaveSetIsAnEmptyRecordList) {
    /* status 2 with no list, as a wire check of the reply's form */
    CLIENT *db = client(srv, MMDBPROG, MMDBVERS);
    ASSERT_NE(db, nullptr);
    MMDB_FETCHSS_NAME_args a{};
    a.flag = TRUE;
    a.client = const_cast<char *>("c");
    a.name = const_cast<char *>("nothing");
    ss_rslt r{};
    ASSERT_EQ(mmdb_fetchss_name_5(&a, &r, db), RPC_SUCCESS);
    EXPECT_EQ(r.status, MMDB_RECORDS);
    // The status is the same as for a save set that was found, so a client has to test the list
    // pointer before it follows it.
    EXPECT_EQ(r.ss_rslt_u.list, nullptr);
    reset(XP(xdr_ss_rslt), r);
    clnt_destroy(db);
}

TEST_F(StandinTest, EmptyAndOddSizedSavesComeBackExactly) {
    // XDR pads opaque data to four bytes, and these sizes cover the cases: 0 has no data, 3 needs
    // one byte of padding, 10240 needs none, and 10241 and 300001 need three. Padding that leaked
    // into the data would make the restored string longer.
    for (size_t n : {size_t(0), size_t(3), size_t(10240), size_t(10241), size_t(300001)}) {
        SCOPED_TRACE(n);
        std::string data = pattern(n, static_cast<unsigned>(n));
        // The size is part of the name, giving p0, p3 and so on, so the rounds do not share a save
        // set name.
        ssid_t id = save(srv, "c", "p" + std::to_string(n), data, 4096);
        ASSERT_NE(id, 0u);
        unsigned rid = recover_start(srv, id);
        ASSERT_NE(rid, 0u);
        std::string back;
        ASSERT_TRUE(retrieve(srv, rid, back));
        EXPECT_TRUE(back == data);
    }
}

TEST(StandinState, SaveSetsSurviveARestart) {
    std::string tmpl = vdxtest::scratch_dir("standin-state");
    ASSERT_FALSE(tmpl.empty());
    vdx_standin::Options o;
    // Both servers get the same options, and this shared directory is all that links the second
    // one to the first.
    o.state_dir = tmpl;
    std::string data = pattern(5000, 7), err;
    // Declared outside the block because the id must outlive the first server and be compared with
    // what the second one reports.
    ssid_t id;
    {
        // The block ends this server's life before the next one starts, so the two never use the
        // state directory at the same time.
        vdx_standin::Server s;
        ASSERT_TRUE(s.start(o, &err)) << err;
        id = save(s, "c", "kept", data);
        ASSERT_NE(id, 0u);
    }
    vdx_standin::Server s;
    ASSERT_TRUE(s.start(o, &err)) << err;
    auto found = fetch_by_name(s, "c", "kept");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].ssid, id);
    std::string back;
    ASSERT_TRUE(retrieve(s, recover_start(s, id), back));
    EXPECT_TRUE(back == data);
    /* new save sets get new ids */
    EXPECT_GT(save(s, "c", "next", "abcd"), id);
    // The server is stopped before its state directory is deleted, so it cannot be using files
    // that are being removed.
    s.stop();
    std::string rm = "rm -rf '" + tmpl + "'";
    EXPECT_EQ(std::system(rm.c_str()), 0);
}

TEST_F(StandinTest, MediaDatabaseVersion6) {
    const std::string data = pattern(777);
    // The save goes through the same helper as in the version 5 tests; only the look-ups and the
    // delete below use version 6. Both versions must therefore show the same store.
    ssid_t id = save(srv, "c6", "piece6", data);
    ASSERT_NE(id, 0u);
    CLIENT *db = client(srv, MMDBPROG, MMDBVERS6);
    ASSERT_NE(db, nullptr);
    MMDB_FETCHSS6_NAME_args na{};
    na.flag = TRUE;
    na.client = const_cast<char *>("c6");
    na.name = const_cast<char *>("piece6");
    na.details = TRUE;
    ss6_rslt r{};
    ASSERT_EQ(mmdb_fetchss6_name_6(&na, &r, db), RPC_SUCCESS);
    ASSERT_EQ(r.status, MMDB_RECORDS);
    ASSERT_NE(r.ss6_rslt_u.list, nullptr);
    ss6_t *s6 = r.ss6_rslt_u.list->ss;
    ASSERT_NE(s6, nullptr);
    /* a version-5 id widened: type 1 with the id as private word */
    EXPECT_EQ(s6->ssid.type, 1u);
    EXPECT_EQ(s6->ssid.priv, id);
    EXPECT_EQ(s6->size, data.size());
    ASSERT_EQ(s6->clones.clones_len, 1u);
    // Both ids are copied by value before the reset, since they serve as arguments to the calls
    // that follow.
    ztui_t vol = s6->clones.clones_val[0].frags.frags_val[0].volid;
    ztui_t sid = s6->ssid;
    reset(XP(xdr_ss6_rslt), r);

    MMDB_FETCHSS6_ID_args ia{};
    ia.ids.ssids6_t_len = 1;
    ia.ids.ssids6_t_val = &sid;
    ASSERT_EQ(mmdb_fetchss6_id_6(&ia, &r, db), RPC_SUCCESS);
    ASSERT_NE(r.ss6_rslt_u.list, nullptr);
    EXPECT_STREQ(r.ss6_rslt_u.list->ss->name, "piece6");
    reset(XP(xdr_ss6_rslt), r);

    MMDB_FETCHVOL6_ID_args va{};
    // In version 6 the volume id is passed by pointer, where version 5 takes the number itself.
    // The delete below does the same with the save set id.
    va.volid = &vol;
    vol6_rslt vr{};
    ASSERT_EQ(mmdb_fetchvol6_id_6(&va, &vr, db), RPC_SUCCESS);
    ASSERT_NE(vr.vol6_rslt_u.list, nullptr);
    EXPECT_STREQ(vr.vol6_rslt_u.list->vol->mtype, "tape");
    reset(XP(xdr_vol6_rslt), vr);

    MMDB_DELETE_SS6_args da{};
    da.ssid = &sid;
    errinfo e{};
    ASSERT_EQ(mmdb_delete_ss6_6(&da, &e, db), RPC_SUCCESS);
    EXPECT_EQ(e.code, 0);
    reset(XP(xdr_errinfo), e);
    // The delete was made through version 6, and this helper's look-up must no longer find the
    // save set.
    EXPECT_TRUE(fetch_by_name(srv, "c6", "piece6").empty());
    clnt_destroy(db);
}

TEST_F(StandinTest, ServerDaemonSessions) {
    CLIENT *c = client(srv, VDXPROG, VDXVERS);
    ASSERT_NE(c, nullptr);
    VDX_START_POOLS_args a{};
    a.client = const_cast<char *>("c");
    a.start.mode = CTX_BROWSE;
    a.start.ssname = const_cast<char *>("piece");
    a.start.savetime = static_cast<int>(time(nullptr));
    ctxinfo ci{};
    ASSERT_EQ(vdx_start_pools_2(&a, &ci, c), RPC_SUCCESS);
    EXPECT_EQ(ci.stat.status, VDX_OK);
    EXPECT_GE(ci.sessid, 0);
    EXPECT_LE(ci.savetime, time(nullptr));
    // Kept beyond the reset because the end calls and both recover starts below use it.
    int id = ci.sessid;
    reset(XP(xdr_ctxinfo), ci);

    VDX_START_args sa{};
    sa.client = const_cast<char *>("c");
    sa.start.ssname = const_cast<char *>("");
    ASSERT_EQ(vdx_start_2(&sa, &ci, c), RPC_SUCCESS);
    EXPECT_EQ(ci.stat.status, VDX_OK);
    // A second start while the first session is open must get its own id, or ending one would end
    // the other.
    EXPECT_NE(ci.sessid, id);
    reset(XP(xdr_ctxinfo), ci);

    ctxstatus cs{};
    ASSERT_EQ(vdx_end_2(&id, &cs, c), RPC_SUCCESS);
    EXPECT_EQ(cs.stat.status, VDX_OK);
    reset(XP(xdr_ctxstatus), cs);
    // The session is looked up again after its end, so the status changes from VDX_OK to VDX_ERROR
    // while the call itself still succeeds.
    ASSERT_EQ(vdx_end_2(&id, &cs, c), RPC_SUCCESS);
    EXPECT_EQ(cs.stat.status, VDX_ERROR); /* ended already */
    reset(XP(xdr_ctxstatus), cs);

    /* A recover of a save set that does not exist names no media manager
     * and hands the recover list back with the error: a reply with neither
     * would make the client ask again at once, for ever. */
    rlist_t missing{};
    missing.ssid = 424242;
    // The argument holds a pointer to a list pointer, so a named variable is needed whose address
    // can be taken.
    rlistp_t mp = &missing;
    VDX_RSTART64_args ma64{};
    ma64.sessid = id;
    ma64.rlist = &mp;
    rstart_reply mr{};
    ASSERT_EQ(vdx_rstart64_2(&ma64, &mr, c), RPC_SUCCESS);
    EXPECT_NE(mr.err.code, 0);
    EXPECT_NE(std::string(mr.err.text), "");
    EXPECT_EQ(mr.info, nullptr);
    // The list must come back with its content intact, so the id is compared as well as the
    // pointer.
    ASSERT_NE(mr.rlist, nullptr);
    EXPECT_EQ(mr.rlist->ssid, 424242u);
    reset(XP(xdr_rstart_reply), mr);
    /* the 32-bit recover start has the same wire */
    ssid_t ss = save(srv, "c", "r32", "12345678");
    rlist_t rl{};
    rl.ssid = ss;
    rlistp_t rp = &rl;
    VDX_RSTART32_args ra{};
    // This session was ended above, yet the recover start is expected to succeed: it depends on
    // the save set and not on an open session.
    ra.sessid = id;
    ra.rlist = &rp;
    rstart_reply rr{};
    ASSERT_EQ(vdx_rstart32_2(&ra, &rr, c), RPC_SUCCESS);
    EXPECT_EQ(rr.err.code, 0);
    ASSERT_NE(rr.info, nullptr);
    // The reply tells the client where to go next: host, media manager version and the recover id
    // to present there.
    EXPECT_EQ(rr.info->mmvers, 5u);
    EXPECT_NE(rr.info->recover_id, 0u);
    EXPECT_STREQ(rr.info->host, "localhost");
    EXPECT_EQ(rr.info->next, nullptr);
    reset(XP(xdr_rstart_reply), rr);
    /* the media manager's own recover start */
    CLIENT *mm = client(srv, MMPROG, MMVERS);
    MM_RSTART32_args ma{};
    // This form takes only the recover list and no session id. The list built for the previous
    // call is used again.
    ma.rlist = &rp;
    ASSERT_EQ(mm_rstart32_5(&ma, &rr, mm), RPC_SUCCESS);
    ASSERT_NE(rr.info, nullptr);
    EXPECT_NE(rr.info->recover_id, 0u);
    reset(XP(xdr_rstart_reply), rr);
    clnt_destroy(mm);
    clnt_destroy(c);
}

TEST_F(StandinTest, IndexStoreAndLookup) {
    CLIENT *c = client(srv, VDXFXPROG, VDXFXVERS6);
    ASSERT_NE(c, nullptr);
    VDXFX_START_6_args sa{};
    sa.client = const_cast<char *>("c");
    sa.ns = 25;
    sa.stype = VDXFX_ST_SAVE;
    vdxfx_start_res st{};
    ASSERT_EQ(vdxfx_start_6_6(&sa, &st, c), RPC_SUCCESS);
    ASSERT_EQ(st.status, VDX_OK);
    // This is a plain copy of the handle, so st is reset only after the last call that uses h.
    vdxfx_handle h = st.vdxfx_start_res_u.handle;

    idxrec6 rec{};
    // The id is 4294967301, one that does not fit in 32 bits. If any step cut it to 32 bits, it
    // would come back as 5 and the comparison below would fail.
    rec.id = 0x100000000ULL + 5;
    rec.size = 1234;
    rec.savetime = 1700000000;
    rec.appid = 25;
    rec.name = const_cast<char *>("piece_x");
    // The file id has zero bytes at its start and end, so it must travel by its counted length and
    // be compared with memcmp; string handling would see it as empty.
    char fid[8] = {0, 0, 0, 9, 0, 0, 0, 0};
    rec.fid.fileid_len = 8;
    rec.fid.fileid_val = fid;
    rec.cakind = 0x05281983;
    VDXFX_STORE_6_args sto{};
    sto.handle = h;
    sto.wait = FALSE;
    sto.rec = &rec;
    // With no result decoder and a zero timeout, clnt_call queues the request and returns without
    // waiting. RPC_SUCCESS here says nothing about whether the record was stored; the look-up
    // below shows that.
    timeval zero = {0, 0};
    /* batched: leaves with the end call */
    ASSERT_EQ(clnt_call(c, VDXFX_STORE_6, XP(xdr_VDXFX_STORE_6_args),
                        reinterpret_cast<caddr_t>(&sto), nullptr, nullptr, zero),
              RPC_SUCCESS);
    VDXFX_END_6_args ea{};
    ea.handle = h;
    ea.op = VDXFX_END_NORMAL;
    vdxstat es{};
    // An ordinary call on the same connection, which pushes the queued store out ahead of it. The
    // store thus reaches the server while the handle is still valid.
    ASSERT_EQ(vdxfx_end_6_6(&ea, &es, c), RPC_SUCCESS);
    EXPECT_EQ(es.status, VDX_OK);
    ASSERT_EQ(vdxfx_end_6_6(&ea, &es, c), RPC_SUCCESS);
    EXPECT_EQ(es.status, VDX_ERROR); /* the token is gone */
    reset(XP(xdr_vdxstat), es);
    reset(XP(xdr_vdxfx_start_res), st);

    sa.stype = VDXFX_ST_LOOKUP;
    ASSERT_EQ(vdxfx_start_6_6(&sa, &st, c), RPC_SUCCESS);
    ASSERT_EQ(st.status, VDX_OK);
    VDXFX_LOOKUP_6_args la{};
    la.handle = st.vdxfx_start_res_u.handle;
    la.query.name = const_cast<char *>("piece_x");
    la.query.ns = 25;
    la.count = 100;
    vdxfx6_lookup_res lr{};
    ASSERT_EQ(vdxfx_lookup_6_6(&la, &lr, c), RPC_SUCCESS);
    ASSERT_EQ(lr.status, VDX_OK);
    ASSERT_EQ(lr.vdxfx6_lookup_res_u.ok.recs.idxrec6a_len, 1u);
    idxrec6 *got = lr.vdxfx6_lookup_res_u.ok.recs.idxrec6a_val[0];
    EXPECT_EQ(got->id, rec.id);
    EXPECT_EQ(got->size, rec.size);
    EXPECT_EQ(got->savetime, rec.savetime);
    EXPECT_EQ(got->cakind, rec.cakind);
    ASSERT_EQ(got->fid.fileid_len, 8u);
    EXPECT_EQ(std::memcmp(got->fid.fileid_val, fid, 8), 0);
    reset(XP(xdr_vdxfx6_lookup_res), lr);
    la.query.name = const_cast<char *>("piece_y");
    ASSERT_EQ(vdxfx_lookup_6_6(&la, &lr, c), RPC_SUCCESS);
    ASSERT_EQ(lr.status, VDX_OK);
    // No match is a success with zero records and no last entry, not an error status.
    EXPECT_EQ(lr.vdxfx6_lookup_res_u.ok.recs.idxrec6a_len, 0u);
    EXPECT_EQ(lr.vdxfx6_lookup_res_u.ok.last, nullptr);
    reset(XP(xdr_vdxfx6_lookup_res), lr);
    reset(XP(xdr_vdxfx_start_res), st);
    clnt_destroy(c);

    /* version 5: a store that waits gets its reply; the look-up finds it */
    c = client(srv, VDXFXPROG, VDXFXVERS);
    ASSERT_NE(c, nullptr);
    VDXFX_START_args s5{};
    s5.client = const_cast<char *>("c5");
    s5.ns = 25;
    s5.stype = VDXFX_ST_SAVE;
    ASSERT_EQ(vdxfx_start_5(&s5, &st, c), RPC_SUCCESS);
    ASSERT_EQ(st.status, VDX_OK);
    VDXFX_STORE_args t5{};
    t5.handle = st.vdxfx_start_res_u.handle;
    // In version 5 the record is part of the argument itself, while version 6 points to it.
    t5.rec.id = 7;
    t5.rec.name = const_cast<char *>("p5");
    t5.wait = TRUE;
    ASSERT_EQ(vdxfx_store_5(&t5, &es, c), RPC_SUCCESS);
    EXPECT_EQ(es.status, VDX_OK);
    VDXFX_LOOKUP_args l5{};
    // The save handle has not been ended, and the look-up is made with that same handle.
    l5.handle = st.vdxfx_start_res_u.handle;
    l5.query.name = const_cast<char *>("p5");
    l5.count = 10;
    vdxfx_lookup_res r5{};
    ASSERT_EQ(vdxfx_lookup_5(&l5, &r5, c), RPC_SUCCESS);
    ASSERT_EQ(r5.status, VDX_OK);
    ASSERT_EQ(r5.vdxfx_lookup_res_u.ok.recs.sreca_len, 1u);
    EXPECT_EQ(r5.vdxfx_lookup_res_u.ok.recs.sreca_val[0]->id, 7u);
    reset(XP(xdr_vdxfx_lookup_res), r5);
    reset(XP(xdr_vdxfx_start_res), st);
    clnt_destroy(c);
}

/* Procedures the stand-in does not serve answer "procedure unavailable". */
TEST_F(StandinTest, UnservedProceduresAreUnavailable) {
    struct Case {
        unsigned long prog, vers, proc;
    } cases[] = {
        {MMPROG, MMVERS, 9},       {VDXPROG, VDXVERS, 12},     {MMDBPROG, MMDBVERS, 44},
        {MMDBPROG, MMDBVERS6, 75}, {VDXFXPROG, VDXFXVERS6, 7}, {EXECPROG, EXECVERS, 120},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.prog << "/" << k.vers << "/" << k.proc);
        CLIENT *c = client(srv, k.prog, k.vers);
        ASSERT_NE(c, nullptr);
        // No arguments are sent, which is enough because an unknown procedure is refused before
        // any would be decoded. This particular error also shows that the program and version are
        // served, as otherwise the answer would be another one.
        EXPECT_EQ(clnt_call(c, k.proc, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout),
                  RPC_PROCUNAVAIL);
        clnt_destroy(c);
    }
}

/* The chunk area of a save: a private segment (0600, already marked for
 * removal) whose header tells the layout; a wrong layout version or an
 * unknown save gets an empty name. */
TEST_F(StandinTest, AChunkAreaIsAPrivateSegmentWithItsLayoutInTheHeader) {
    CLIENT *c = client(srv, MMPROG, MMVERS);
    ASSERT_NE(c, nullptr);
    MM_SSTART_args sa{};
    sa.ssid = 0xFFFFFFFFu;
    sstart_reply sr{};
    ASSERT_EQ(clnt_call(c, MM_SSTART, XP(xdr_MM_SSTART_args), reinterpret_cast<caddr_t>(&sa),
                        XP(xdr_sstart_reply), reinterpret_cast<caddr_t>(&sr), kTimeout),
              RPC_SUCCESS);
    ASSERT_EQ(sr.status, MM_OK);
    // The server chose this id in place of the all-ones request, and the cases below build on it.
    const ssid_t ssid = sr.sstart_reply_u.ok.ssid;
    struct Case {
        ssid_t ssid;
        unsigned layout;
        bool offered;
    } cases[] = {
        {ssid, 0x06148006u, true}, {ssid, 0x06148005u, false}, {ssid + 1000, 0x06148006u, false}};
    // Only the first case is right in both fields. The second changes the layout version by one,
    // the third keeps the layout but names an id 1000 higher, so each refusal has a single cause.
    for (const Case &k : cases) {
        MM_ICHUNK_SETUP_args a{k.ssid, k.layout};
        ichunk_setup_results r{};
        ASSERT_EQ(clnt_call(c, MM_ICHUNK_SETUP, XP(xdr_MM_ICHUNK_SETUP_args),
                            reinterpret_cast<caddr_t>(&a), XP(xdr_ichunk_setup_results),
                            reinterpret_cast<caddr_t>(&r), kTimeout),
                  RPC_SUCCESS);
        EXPECT_EQ(r.name != nullptr && r.name[0] != '\0', k.offered);
        if (k.offered) {
            unsigned id = 0;
            // The text says semid, but the number is used as a shared memory id in the calls
            // below.
            ASSERT_EQ(std::sscanf(r.name, "sysv:semid %u", &id), 1) << r.name;
            struct shmid_ds ds;
            ASSERT_EQ(shmctl(static_cast<int>(id), IPC_STAT, &ds), 0);
            EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
            // A segment marked for removal lives on until its last user detaches, so it cannot
            // outlast the processes that use it. Linux still lets it be attached by id until then.
            EXPECT_NE(ds.shm_perm.mode & SHM_DEST, 0u);
            void *p = shmat(static_cast<int>(id), nullptr, SHM_RDONLY);
            ASSERT_NE(p, reinterpret_cast<void *>(-1));
            const auto *w = static_cast<const uint32_t *>(p);
            EXPECT_EQ(w[1], 1u);              // active
            // The header is 42 words plus one for each of the w[4] records. With 8 records that is
            // 50 words, so the first record may start at byte 200 at the earliest.
            EXPECT_GE(w[2], (42 + w[4]) * 4); // records after the header
            // First record offset plus record size times count must give the whole segment: an
            // offset of 4096 with 8 records of 1000 bytes makes 12096. The operands are widened to
            // 64 bits so the product cannot wrap and match by accident.
            EXPECT_EQ(uint64_t{w[2]} + uint64_t{w[3]} * w[4], r.size);
            EXPECT_GE(r.maparg, (42 + w[4]) * 4); // lock byte after the words
            // Together with the check before it, this keeps the lock byte in the gap between the
            // header words and the first record, where it overlaps neither.
            EXPECT_LT(r.maparg, w[2]);
            shmdt(p);
        }
        // Freed only now because r.name and r.size are read in the checks above.
        xdr_free(XP(xdr_ichunk_setup_results), reinterpret_cast<char *>(&r));
    }
    clnt_destroy(c);
}

/* A client name longer than the record allows does not decode. */
TEST_F(StandinTest, OverlongNamesAreGarbageArguments) {
    // The two lengths lie on either side of the limit: 64 is the longest that decodes, 65 the
    // first that does not.
    for (size_t len : {size_t(64), size_t(65)}) {
        std::string cl(len, 'c');
        // The arguments are encoded by hand with a limit of 1000 for the client name, since an
        // encoder with the real limit would refuse 65 bytes before anything was sent. The order of
        // the fields must match the procedure's argument record.
        auto enc = [&](XDR *x) {
            bool_t flag = TRUE, no = FALSE, details = FALSE;
            char *p = cl.data(), *name = const_cast<char *>("n");
            int t = 0, n = 0;
            return xdr_bool(x, &flag) && xdr_string(x, &p, 1000) && xdr_string(x, &name, 64) &&
                   xdr_bool(x, &no) && xdr_int(x, &t) && xdr_int(x, &n) && xdr_bool(x, &details);
        };
        Raw raw(srv.port(MMDBPROG, MMDBVERS));
        ASSERT_TRUE(raw.call(MMDBPROG, MMDBVERS, MMDB_FETCHSS_NAME, enc));
        // The 64-byte case proves that the hand-made encoding is right, so the failure at 65 can
        // only come from the length.
        EXPECT_EQ(raw.reply(), len == 64 ? SUCCESS : GARBAGE_ARGS) << len;
    }
}

} // namespace
