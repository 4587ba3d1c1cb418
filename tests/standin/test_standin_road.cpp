/* The calls of one backup piece and its restore, in the order a client of
 * the backup server makes them, each with the flavour it uses. */
#include "standin_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>

using namespace standin_test;

namespace {

const timeval kTimeout = {10, 0};

// What an authentication reply yields. Host, program and version mean something only when loc is
// true; without a service location in the reply they keep their defaults.
struct Cred {
    std::string blob; /* decoded */
    std::string host;
    unsigned prog = 0, vers = 0;
    bool loc = false;
};

// Asks the server daemon for a credential for one service and returns it decoded, with the
// location of the service if the reply has one. A refusal, or a reply without a credential, gives
// an empty Cred and, for the refusal, a failed check.
Cred auth(CLIENT *vdxd, const char *service,
          const std::vector<std::pair<std::string, std::string>> &attrs = {}) {
    Cred out;
    zentauth_parms p{};
    p.nskind = p.domain = const_cast<char *>("");
    p.host = const_cast<char *>("client.example");
    p.user = const_cast<char *>("oracle");
    /* the session description, in name order as attribute lists are kept */
    std::vector<attr> al(attrs.size());
    // Both arrays get their full size at once, because the list links elements by address and
    // growing a vector could move them. With two attributes, al[0].next is &al[1] and al[1].next
    // is null.
    std::vector<val> vl(attrs.size());
    for (size_t i = 0; i < attrs.size(); i++) {
        vl[i].text = const_cast<char *>(attrs[i].second.c_str());
        al[i].name = const_cast<char *>(attrs[i].first.c_str());
        al[i].values = &vl[i];
        al[i].next = i + 1 < attrs.size() ? &al[i + 1] : nullptr;
    }
    p.attrs = attrs.empty() ? nullptr : al.data();
    ZENT_AUTH_args args{const_cast<char *>(service), &p};
    zentauth_reply r{};
    EXPECT_EQ(zent_auth_2(&args, &r, vdxd), RPC_SUCCESS);
    EXPECT_EQ(r.status, RAP_SUCCESS) << service;
    if (r.status == RAP_SUCCESS && r.zentauth_reply_u.ok.cred) {
        zentauth_ocred *c = r.zentauth_reply_u.ok.cred;
        // The credential and the host are copied into strings here, since the reset below frees
        // the reply they come from.
        out.blob = decode_cred(c->zentauth_ocred_val, c->zentauth_ocred_len, kDefaultKey);
        if (zentsvc_parms *l = r.zentauth_reply_u.ok.svc) {
            out.loc = true;
            out.host = l->host;
            out.prog = l->prog;
            out.vers = l->vers;
        }
    }
    reset(XP(xdr_zentauth_reply), r);
    return out;
}

/* A client of a service location, found through the port mapper, carrying
 * the credential in flavour 30013. */
CLIENT *connect(const vdx_standin::Server &s, const Cred &c) {
    // Only a credential with a location can be used here, because program, version and host are
    // taken from it. The caller owns the returned client and gives it to destroy.
    EXPECT_TRUE(c.loc);
    EXPECT_EQ(c.host, "localhost");
    CLIENT *pm = client(s, PMAPPROG, PMAPVERS);
    struct pmap m = {c.prog, c.vers, IPPROTO_TCP, 0};
    u_long port = 0;
    EXPECT_EQ(clnt_call(pm, PMAPPROC_GETPORT, XP(xdr_pmap), reinterpret_cast<caddr_t>(&m),
                        XP(xdr_u_long), reinterpret_cast<caddr_t>(&port), kTimeout),
              RPC_SUCCESS);
    clnt_destroy(pm);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(static_cast<unsigned short>(port));
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    CLIENT *cl = clnttcp_create(&sin, c.prog, c.vers, &sock, 0, 0);
    if (cl) {
        // A new client comes with an authentication handle of its own. It is released before it is
        // replaced, as it could not be reached afterwards.
        auth_destroy(cl->cl_auth);
        cl->cl_auth = zent_auth_create(c.blob);
    }
    return cl;
}

// clnt_destroy does not free the authentication handle, so that goes first, while the client still
// leads to it. Null is accepted, which fits a connect that failed.
void destroy(CLIENT *c) {
    if (c) {
        auth_destroy(c->cl_auth);
        clnt_destroy(c);
    }
}

TEST_F(StandinTest, BackupPieceAndItsRestore) {
    // 123457 & ~3 is 123456, or 30864 words of four bytes.
    const std::string stream = pattern(123457 & ~3u, 42); /* a save stream is whole words */

    /* port ranges from the execution daemon, as AUTH_UNIX: none configured */
    CLIENT *ex = client(srv, EXECPROG, EXECVERS);
    auth_destroy(ex->cl_auth);
    ex->cl_auth = authunix_create_default();
    RAPPROC_GETIDS_args g{};
    g.max = 1;
    val type{const_cast<char *>("VDX system port ranges"), nullptr};
    g.query.name = const_cast<char *>("type");
    g.query.values = &type;
    getids_reply gr{};
    ASSERT_EQ(exec_getids_1(&g, &gr, ex), RPC_SUCCESS);
    EXPECT_EQ(gr.status, RAP_SUCCESS);
    EXPECT_EQ(gr.getids_reply_u.ok.ids, nullptr);
    reset(XP(xdr_getids_reply), gr);
    destroy(ex);

    /* the media database: the piece does not exist yet */
    CLIENT *vdxd = client(srv, VDXPROG, VDXVERS);
    ASSERT_NE(vdxd, nullptr);
    // This connection stays open for the whole test: it looks for the piece before the save, finds
    // it after the commit and deletes it at the end.
    CLIENT *db = connect(srv, auth(vdxd, "vdxmmdbd"));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(clnt_call(db, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout),
              RPC_SUCCESS);
    MMDB_FETCHSS_NAME_args fa{
        TRUE, const_cast<char *>("dbhost"), const_cast<char *>("df_1_1"), nullptr, 0, 0, FALSE};
    ss_rslt fr{};
    ASSERT_EQ(mmdb_fetchss_name_5(&fa, &fr, db), RPC_SUCCESS);
    EXPECT_EQ(fr.ss_rslt_u.list, nullptr);
    reset(XP(xdr_ss_rslt), fr);

    /* the session with the server daemon in the product's flavour */
    Cred own = auth(vdxd, "vdxd");
    EXPECT_FALSE(own.loc);
    // The first connection served only to obtain the credential. A new one carries it, and the
    // null call below shows that the server accepts it before real work starts.
    destroy(vdxd);
    vdxd = client(srv, VDXPROG, VDXVERS);
    auth_destroy(vdxd->cl_auth);
    vdxd->cl_auth = zent_auth_create(own.blob);
    ASSERT_EQ(clnt_call(vdxd, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout),
              RPC_SUCCESS);

    /* a direct save: the media manager's parameters, its credential, the save */
    ZENT_PARMS_args pa{const_cast<char *>("vdxmmd"), nullptr};
    zentparms_reply pr{};
    ASSERT_EQ(zent_parms_2(&pa, &pr, vdxd), RPC_SUCCESS);
    ASSERT_EQ(pr.status, RAP_SUCCESS);
    reset(XP(xdr_zentparms_reply), pr);
    // The client and the piece are named here, in the attributes of the credential. The save start
    // below sends empty names, so this is what the save is filed under.
    CLIENT *mm = connect(
        srv, auth(vdxd, "vdxmmd",
                  {{"auth index", "dbhost"}, {"auth mode", "save"}, {"auth ssname", "df_1_1"}}));
    ASSERT_NE(mm, nullptr);
    ss_t none{};
    none.client = none.name = const_cast<char *>("");
    MM_SSTART_args sa{&none, static_cast<u_int>(time(nullptr)), 0};
    sstart_reply sr{};
    ASSERT_EQ(mm_sstart_5(&sa, &sr, mm), RPC_SUCCESS);
    ASSERT_EQ(sr.status, MM_OK);
    ssid_t ssid = sr.sstart_reply_u.ok.ssid;
    // The save time the server picks may be earlier than the client's clock value sent with the
    // request, but not later.
    EXPECT_LE(sr.sstart_reply_u.ok.savetime, sa.now);
    reset(XP(xdr_sstart_reply), sr);
    timeval zero = {0, 0};
    // Twelve chunks of 10240 bytes make 122880, and a thirteenth carries the remaining 576. The
    // zero timeout means that none of them waits for a reply.
    for (size_t off = 0; off < stream.size(); off += 10240) {
        MM_CHUNK_args ca{ssid,
                         {static_cast<u_int>(std::min<size_t>(10240, stream.size() - off)),
                          const_cast<char *>(stream.data() + off)}};
        ASSERT_EQ(clnt_call(mm, MM_CHUNK, XP(xdr_MM_CHUNK_args), reinterpret_cast<caddr_t>(&ca),
                            nullptr, nullptr, zero),
                  RPC_SUCCESS);
    }
    MM_SEND_args se{ssid, FALSE, 1};
    mm_reply mr{};
    // This call does wait for a reply, which also flushes the queued chunks. They share one TCP
    // connection, so the server reads them all before the commit.
    ASSERT_EQ(mm_send_5(&se, &mr, mm), RPC_SUCCESS);
    EXPECT_EQ(mr.status, MM_OK);
    reset(XP(xdr_mm_reply), mr);
    destroy(mm);

    /* committed under the client and piece its credential named */
    MMDB_FETCHSS_NAME_args fb{
        TRUE, const_cast<char *>("dbhost"), const_cast<char *>("df_1_1"), nullptr, 0, 0, FALSE};
    ASSERT_EQ(mmdb_fetchss_name_5(&fb, &fr, db), RPC_SUCCESS);
    ASSERT_NE(fr.ss_rslt_u.list, nullptr);
    EXPECT_EQ(fr.ss_rslt_u.list->ss->ssid, ssid);
    EXPECT_EQ(fr.ss_rslt_u.list->ss->size, stream.size());
    // Within the mask, bit 8 has to be set and the low four bits have to equal 4. The other flags
    // are not looked at.
    EXPECT_EQ(fr.ss_rslt_u.list->ss->flags & 0x10F, 0x104u);
    reset(XP(xdr_ss_rslt), fr);

    /* the restore: session, recover start, the media manager it names */
    VDX_START_POOLS_args sp{};
    sp.client = const_cast<char *>("dbhost");
    sp.start.mode = CTX_BROWSE;
    sp.start.ssname = const_cast<char *>("df_1_1");
    ctxinfo ci{};
    ASSERT_EQ(vdx_start_pools_2(&sp, &ci, vdxd), RPC_SUCCESS);
    ASSERT_EQ(ci.stat.status, VDX_OK);
    // The session id is kept apart from the reply because the recover start and the end of the
    // session both need it.
    int sess = ci.sessid;
    reset(XP(xdr_ctxinfo), ci);
    ASSERT_EQ(clnt_call(vdxd, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout),
              RPC_SUCCESS);
    // A list of one save set, identified by its id alone. The call takes the address of the list
    // pointer, hence the extra variable, and the 1 in ra matches its length.
    rlist_t rl{nullptr, 0, ssid, nullptr};
    rlistp_t rp = &rl;
    VDX_RSTART64_args ra{sess, &rp, 1};
    rstart_reply rr{};
    ASSERT_EQ(clnt_call(vdxd, 16, XP(xdr_VDX_RSTART64_args), reinterpret_cast<caddr_t>(&ra),
                        XP(xdr_rstart_reply), reinterpret_cast<caddr_t>(&rr), kTimeout),
              RPC_SUCCESS);
    ASSERT_NE(rr.info, nullptr);
    // This number ties the restore together: it goes into the credential as "auth id", selects the
    // stream to retrieve and names the recover that is ended.
    unsigned rid = rr.info->recover_id;
    EXPECT_EQ(rr.info->mmvers, 5u);
    reset(XP(xdr_rstart_reply), rr);
    Cred rmm = auth(vdxd, "vdxmmd", {{"auth id", std::to_string(rid)}, {"auth mode", "recover"}});
    EXPECT_EQ(rmm.prog, MMPROG);
    std::string back;
    ASSERT_TRUE(retrieve(srv, rid, back));
    EXPECT_TRUE(back == stream);
    mm = connect(srv, rmm);
    rstatus_reply st{};
    // The recover is ended only after the stream has been read and compared.
    ASSERT_EQ(mm_rend32_5(&rid, &st, mm), RPC_SUCCESS);
    EXPECT_EQ(st.err.code, 0);
    reset(XP(xdr_rstatus_reply), st);
    destroy(mm);

    /* the end of the session counts what was recovered */
    ctxstatus cs{};
    // The session is closed after the recover has ended, so its totals hold the one piece: a
    // single file with as many bytes as were saved.
    ASSERT_EQ(vdx_end_2(&sess, &cs, vdxd), RPC_SUCCESS);
    EXPECT_EQ(cs.stat.status, VDX_OK);
    EXPECT_EQ(static_cast<size_t>(cs.size), stream.size());
    EXPECT_EQ(cs.files, 1);
    reset(XP(xdr_ctxstatus), cs);

    /* and the removal */
    MMDB_DELETE_SS_args da{ssid, 0};
    errinfo de{};
    ASSERT_EQ(mmdb_delete_ss_5(&da, &de, db), RPC_SUCCESS);
    EXPECT_EQ(de.code, 0);
    reset(XP(xdr_errinfo), de);
    destroy(db);
    destroy(vdxd);
}

} // namespace
