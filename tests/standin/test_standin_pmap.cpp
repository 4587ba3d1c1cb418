/* The stand-in's port mapper (program 100000 version 2) against libtirpc's
 * port-mapper records and Debian's rpcinfo; the execution daemon's and the
 * resource-access program's resources. */
#include "standin_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <rpc/pmap_prot.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

using namespace standin_test;

namespace {

const timeval kTimeout = {10, 0};

// The program and version pairs that the tests below expect to find. The loops over GETPORT, the
// dump and rpcinfo all run through this table, and the least size of the dump is worked out from
// it, so a new entry is covered by each of them. Two programs appear twice because they answer to
// two versions.
const struct {
    unsigned long prog, vers;
} kServed[] = {{VDXPROG, VDXVERS},    {MMPROG, MMVERS},       {MMDBPROG, MMDBVERS},
               {MMDBPROG, MMDBVERS6}, {VDXFXPROG, VDXFXVERS}, {VDXFXPROG, VDXFXVERS6},
               {RAPPROG, RAPVERS},    {EXECPROG, EXECVERS}};

// Asks the mapper for one port. The last field of the request is the port, which a query leaves at
// 0. A failed call returns 99999, which lies above the highest port, 65535, and so cannot be taken
// for a real port or for the 0 that means "not registered".
u_long getport(CLIENT *c, unsigned long prog, unsigned long vers, unsigned long prot) {
    struct pmap m = {prog, vers, prot, 0};
    u_long port = 99999;
    if (clnt_call(c, PMAPPROC_GETPORT, XP(xdr_pmap), reinterpret_cast<caddr_t>(&m), XP(xdr_u_long),
                  reinterpret_cast<caddr_t>(&port), kTimeout) != RPC_SUCCESS)
        return 99999;
    return port;
}

TEST_F(StandinTest, PortMapperAnswersGetport) {
    CLIENT *c = client(srv, PMAPPROG, PMAPVERS);
    ASSERT_NE(c, nullptr);
    for (const auto &p : kServed) {
        SCOPED_TRACE(testing::Message() << p.prog << "/" << p.vers);
        // The mapper's answer is held against the port that the server object itself reports, so
        // the two sources have to agree for each pair.
        EXPECT_EQ(getport(c, p.prog, p.vers, IPPROTO_TCP), srv.port(p.prog, p.vers));
        EXPECT_EQ(getport(c, p.prog, p.vers, IPPROTO_UDP), 0u); /* TCP only */
    }
    EXPECT_EQ(getport(c, PMAPPROG, PMAPVERS, IPPROTO_TCP), srv.pmap_port());
    EXPECT_EQ(getport(c, PMAPPROG, PMAPVERS, IPPROTO_UDP), srv.pmap_port());
    /* another version of a known program: that program's last port */
    EXPECT_EQ(getport(c, MMDBPROG, 4, IPPROTO_TCP), srv.port(MMDBPROG, MMDBVERS6));
    // This program number is not registered. The mapper then answers the call normally with port 0
    // and does not fail it.
    EXPECT_EQ(getport(c, 390199, 1, IPPROTO_TCP), 0u);
    clnt_destroy(c);
}

TEST_F(StandinTest, PortMapperDumpSetUnset) {
    CLIENT *c = client(srv, PMAPPROG, PMAPVERS);
    ASSERT_NE(c, nullptr);
    // Fetches the whole table as a vector. The list pointer starts as null so that the decoder
    // allocates the nodes. The entries are copied out before reset frees them, which keeps the
    // vector valid for later comparisons.
    auto dump = [&]() {
        std::vector<struct pmap> v;
        pmaplist *l = nullptr;
        EXPECT_EQ(clnt_call(c, PMAPPROC_DUMP, XP(xdr_void), nullptr, XP(xdr_pmaplist),
                            reinterpret_cast<caddr_t>(&l), kTimeout),
                  RPC_SUCCESS);
        for (pmaplist *p = l; p; p = p->pml_next)
            v.push_back(p->pml_map);
        reset(XP(xdr_pmaplist), l);
        return v;
    };
    auto v = dump();
    // At least ten entries: two for the mapper itself and eight from kServed. It has to be an
    // ASSERT, because the lines below index the first two without a further check.
    ASSERT_GE(v.size(), 2 + std::size(kServed));
    /* the mapper's own TCP entry comes before its UDP entry */
    EXPECT_EQ(v[0].pm_prog, PMAPPROG);
    EXPECT_EQ(v[0].pm_prot, static_cast<u_long>(IPPROTO_TCP));
    EXPECT_EQ(v[1].pm_prog, PMAPPROG);
    EXPECT_EQ(v[1].pm_prot, static_cast<u_long>(IPPROTO_UDP));
    // The order of the service entries is left open, so each pair is searched for in the whole
    // dump. The port has to match as well as the number and version.
    for (const auto &p : kServed) {
        bool seen = false;
        for (const auto &m : v)
            seen |=
                m.pm_prog == p.prog && m.pm_vers == p.vers && m.pm_port == srv.port(p.prog, p.vers);
        EXPECT_TRUE(seen) << p.prog << "/" << p.vers;
    }

    // SET and UNSET both take a mapping and answer with a boolean, so one helper serves for both.
    // The RPC status is checked separately from the answer, which keeps a transport failure apart
    // from a refusal.
    auto call = [&](u_long proc, struct pmap m) {
        bool_t r = 2;
        EXPECT_EQ(clnt_call(c, proc, XP(xdr_pmap), reinterpret_cast<caddr_t>(&m), XP(xdr_bool),
                            reinterpret_cast<caddr_t>(&r), kTimeout),
                  RPC_SUCCESS);
        return r;
    };
    // The program number is not in kServed, so these changes leave the real entries alone. Setting
    // the same mapping again succeeds, but a registered one is not moved to another port.
    EXPECT_TRUE(call(PMAPPROC_SET, {390200, 1, IPPROTO_TCP, 4000}));
    EXPECT_TRUE(call(PMAPPROC_SET, {390200, 1, IPPROTO_TCP, 4000}));  /* same port */
    EXPECT_FALSE(call(PMAPPROC_SET, {390200, 1, IPPROTO_TCP, 4001})); /* another port */
    EXPECT_TRUE(call(PMAPPROC_SET, {390200, 1, IPPROTO_UDP, 4002}));
    // Only two entries were added, TCP at 4000 and UDP at 4002. The repeated SET made no
    // duplicate, and the refused one left nothing behind.
    EXPECT_EQ(dump().size(), v.size() + 2);
    EXPECT_EQ(getport(c, 390200, 1, IPPROTO_TCP), 4000u);
    // UNSET goes by program and version, so protocol and port are left at 0. One call removes both
    // entries, and a second finds nothing and answers false.
    EXPECT_TRUE(call(PMAPPROC_UNSET, {390200, 1, 0, 0})); /* both protocols */
    EXPECT_FALSE(call(PMAPPROC_UNSET, {390200, 1, 0, 0}));
    EXPECT_EQ(dump().size(), v.size());
    clnt_destroy(c);
}

TEST_F(StandinTest, PortMapperOverUdp) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(srv.pmap_port());
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int sock = RPC_ANYSOCK;
    // This is the pause before a lost datagram is sent again, not the limit for the call. getport
    // passes its own 10 seconds, so several tries fit in.
    timeval wait = {1, 0};
    CLIENT *c = clntudp_create(&sin, PMAPPROG, PMAPVERS, wait, &sock);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(getport(c, MMPROG, MMVERS, IPPROTO_TCP), srv.port(MMPROG, MMVERS));
    clnt_destroy(c);
}

/* Debian's rpcinfo asks the port mapper at 111 even when given a port, so
 * it runs in a private network namespace where the stand-in's mapper is at
 * 111 and each program answers at the port it was started on. */
TEST(StandinRpcinfo, EveryProgramAnswers) {
    const char *rpcinfo = nullptr;
    // The loop does not stop at the first hit, so the last executable path in the list is the one
    // used.
    for (const char *p : {"/usr/sbin/rpcinfo", "/usr/bin/rpcinfo", "/sbin/rpcinfo"})
        if (access(p, X_OK) == 0)
            rpcinfo = p;
    if (!rpcinfo)
        GTEST_SKIP() << "rpcinfo is not installed (Debian package rpcbind)";
    std::string why;
    // The namespace has to be entered before anything is started: child processes inherit it, and
    // rpcinfo must see the same loopback interface as the server.
    if (!vdx_standin::enter_private_network(&why))
        GTEST_SKIP() << why << " (needs root)";

    vdx_standin::Server s;
    vdx_standin::Options o;
    o.args = {"--pmap-port", "111"};
    std::string err;
    ASSERT_TRUE(s.start(o, &err)) << err;
    // rpcinfo asks at exactly this port, so the rest of the test makes sense only if the mapper is
    // really there.
    ASSERT_EQ(s.pmap_port(), 111);
    // Runs rpcinfo over TCP against one port and returns its exit code with its output. The code
    // is -1 if the shell could not be started or the command did not exit normally. Error output
    // is merged in, so that a failed check can show the reason.
    auto run = [&](unsigned port, unsigned long prog, unsigned long vers) {
        std::string cmd = std::string(rpcinfo) + " -n " + std::to_string(port) + " -t 127.0.0.1 " +
                          std::to_string(prog) + " " + std::to_string(vers) + " 2>&1";
        std::string out;
        FILE *f = popen(cmd.c_str(), "r");
        if (!f)
            return std::make_pair(-1, out);
        char buf[512];
        // The output is read to its end before pclose. Closing the pipe earlier could end a
        // command that is still writing and change its exit code.
        while (std::fgets(buf, sizeof buf, f))
            out += buf;
        int st = pclose(f);
        return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, out);
    };
    auto r = run(111, PMAPPROG, PMAPVERS);
    EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_NE(r.second.find("ready and waiting"), std::string::npos) << r.second;
    for (const auto &p : kServed) {
        r = run(s.port(p.prog, p.vers), p.prog, p.vers);
        EXPECT_EQ(r.first, 0) << p.prog << "/" << p.vers << ": " << r.second;
        EXPECT_NE(r.second.find("ready and waiting"), std::string::npos) << r.second;
    }
    /* a version that is not served is reported so */
    r = run(s.port(MMPROG, MMVERS), MMPROG, 6);
    EXPECT_NE(r.first, 0) << r.second;
}

/* Resources of the execution daemon: the port-range resource exists only
 * when configured; the resource-access program serves the same store. */
std::vector<std::string> ranges(const vdx_standin::Server &s, const char *attr_name) {
    // Works in two steps: find the id of the resource by its type, then retrieve one attribute of
    // it. If the id query fails, the result is the single entry "<error>", which keeps it apart
    // from the empty result for a resource that does not exist.
    std::vector<std::string> out;
    CLIENT *c = client(s, EXECPROG, EXECVERS);
    RAPPROC_GETIDS_args g{};
    g.max = 1;
    val type{};
    type.text = const_cast<char *>("VDX system port ranges");
    g.query.name = const_cast<char *>("type");
    g.query.values = &type;
    getids_reply gr{};
    if (exec_getids_1(&g, &gr, c) != RPC_SUCCESS || gr.status != RAP_SUCCESS) {
        out.push_back("<error>");
    } else if (gr.getids_reply_u.ok.ids) {
        RAPPROC_RETRIEVE_args ra{};
        ra.max = 1;
        // The id is copied out of a list node that belongs to gr, so gr is reset only after the
        // retrieve call has been made.
        ra.ids = *gr.getids_reply_u.ok.ids;
        attr sel{};
        sel.name = const_cast<char *>(attr_name);
        ra.select = &sel;
        retrieve_reply rr{};
        if (exec_retrieve_1(&ra, &rr, c) == RPC_SUCCESS && rr.status == RAP_SUCCESS &&
            rr.retrieve_reply_u.list)
            for (attr *a = rr.retrieve_reply_u.list->res.attrs; a; a = a->next) {
                EXPECT_STREQ(a->name, attr_name); /* only what was selected */
                for (val *v = a->values; v; v = v->next)
                    out.push_back(v->text);
            }
        reset(XP(xdr_retrieve_reply), rr);
    }
    reset(XP(xdr_getids_reply), gr);
    clnt_destroy(c);
    return out;
}

TEST_F(StandinTest, PortRangesOnlyWhenConfigured) {
    EXPECT_TRUE(ranges(srv, "connection ports").empty());
    // Semicolons separate attributes, the equals sign ends a name, and commas separate values.
    // "connection ports" therefore has two values here, and "service ports" has one.
    start({"--resource", "type=VDX system port ranges;service ports=10001-10020;connection "
                         "ports=10005,20000-30000"});
    EXPECT_EQ(ranges(srv, "service ports"), std::vector<std::string>{"10001-10020"});
    EXPECT_EQ(ranges(srv, "connection ports"), (std::vector<std::string>{"10005", "20000-30000"}));
}

TEST_F(StandinTest, ResourcesCreateUpdateDelete) {
    CLIENT *c = client(srv, RAPPROG, RAPVERS);
    ASSERT_NE(c, nullptr);
    // The attribute list is built from local variables, name followed by type. v1 is shared: the
    // create, the update and the later query all point at it, so changing its text changes what
    // each of them sends next.
    val v1{}, tv{};
    v1.text = const_cast<char *>("a");
    tv.text = const_cast<char *>("test");
    attr name{}, type{};
    name.name = const_cast<char *>("name");
    name.values = &v1;
    type.name = const_cast<char *>("type");
    type.values = &tv;
    name.next = &type;
    RAPPROC_CREATE_args ca{};
    ca.res.attrs = &name;
    create_reply cr{};
    ASSERT_EQ(rapproc_create_3(&ca, &cr, c), RPC_SUCCESS);
    ASSERT_EQ(cr.status, RAP_SUCCESS);
    resid id = cr.create_reply_u.res.id;
    EXPECT_EQ(id.seq, 1u);
    reset(XP(xdr_create_reply), cr);

    v1.text = const_cast<char *>("b");
    RAPPROC_UPDATE_args ua{};
    ua.res.attrs = &name;
    ua.res.id = id;
    ua.res.id.seq = 2; /* the version the update makes */
    update_reply ur{};
    ASSERT_EQ(rapproc_update_3(&ua, &ur, c), RPC_SUCCESS);
    ASSERT_EQ(ur.status, RAP_SUCCESS);
    EXPECT_EQ(ur.update_reply_u.id.seq, 2u);
    // An update keeps the 32-byte key and only moves the sequence number on, so the key still
    // identifies the same resource.
    EXPECT_EQ(std::memcmp(ur.update_reply_u.id.key, id.key, 32), 0);
    reset(XP(xdr_update_reply), ur);

    /* a query names a value; a query attribute without values matches any */
    RAPPROC_GETIDS_args g{};
    g.max = 10;
    g.query.name = const_cast<char *>("name");
    g.query.values = &v1;
    getids_reply gr{};
    ASSERT_EQ(rapproc_getids_3(&g, &gr, c), RPC_SUCCESS);
    ASSERT_EQ(gr.status, RAP_SUCCESS);
    ASSERT_NE(gr.getids_reply_u.ok.ids, nullptr);
    // Exactly one match is expected although ten are allowed. The update has replaced the first
    // version and not been stored beside it.
    EXPECT_EQ(gr.getids_reply_u.ok.ids->next, nullptr);
    reset(XP(xdr_getids_reply), gr);
    v1.text = const_cast<char *>("A"); /* old value: no match */
    ASSERT_EQ(rapproc_getids_3(&g, &gr, c), RPC_SUCCESS);
    EXPECT_EQ(gr.getids_reply_u.ok.ids, nullptr);
    reset(XP(xdr_getids_reply), gr);

    /* a change from an older version is refused */
    RAPPROC_DELETE_args da{};
    // This id still has sequence number 1, while the stored resource is at 2 since the update.
    da.res.id = id;
    delete_reply dr{};
    ASSERT_EQ(rapproc_delete_3(&da, &dr, c), RPC_SUCCESS);
    EXPECT_EQ(dr.status, RAP_ERROR);
    EXPECT_EQ(dr.delete_reply_u.err.code, 35018);
    reset(XP(xdr_delete_reply), dr);
    // ua still asks to make version 2, which exists already, so the repeat is refused.
    ASSERT_EQ(rapproc_update_3(&ua, &ur, c), RPC_SUCCESS);
    EXPECT_EQ(ur.status, RAP_ERROR);
    reset(XP(xdr_update_reply), ur);
    // A delete names the current version, unlike an update, which names the one it will make. With
    // 2 it succeeds, and the same call again finds no resource.
    da.res.id.seq = 2;
    ASSERT_EQ(rapproc_delete_3(&da, &dr, c), RPC_SUCCESS);
    EXPECT_EQ(dr.status, RAP_SUCCESS);
    reset(XP(xdr_delete_reply), dr);
    ASSERT_EQ(rapproc_delete_3(&da, &dr, c), RPC_SUCCESS);
    EXPECT_EQ(dr.status, RAP_ERROR);
    EXPECT_EQ(dr.delete_reply_u.err.code / 10000, 3); /* a resource-database error */
    reset(XP(xdr_delete_reply), dr);
    clnt_destroy(c);
}

} // namespace

namespace {

/* In a namespace of its own a test may take the fixed port mapper port that
 * clients try first; another process's servers are not visible there. */
TEST(StandinPrivateNetwork, FixedPortMapperPort) {
    std::string why;
    if (!vdx_standin::enter_private_network(&why))
        GTEST_SKIP() << why << " (needs root)";
    vdx_standin::Server s;
    vdx_standin::Options o;
    o.args = {"--pmap-port", "7938"};
    std::string err;
    ASSERT_TRUE(s.start(o, &err)) << err;
    EXPECT_EQ(s.pmap_port(), 7938);
    CLIENT *c = client(s, PMAPPROG, PMAPVERS);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(getport(c, MMPROG, MMVERS, IPPROTO_TCP), s.port(MMPROG, MMVERS));
    clnt_destroy(c);
    /* a second server cannot have the same port mapper port */
    vdx_standin::Server t;
    // The first server is still in scope and holds the port, and o still asks for 7938, so this
    // start has to fail.
    o.wait_ms = 3000;
    EXPECT_FALSE(t.start(o, &err));
}

} // namespace
