/* Checks of the server side: libtirpc and our own clients against our transports and dispatcher. */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "test_svc_thread.h"
#include "rpc/auth.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/svc.h"
#include "rpc/svc_auth.h"
#include "rpc/svc_int.h"
#include "util/ztinit.h"
#ifdef VDX_HAVE_SVC_PEER
#include "rpc/test_clnt_tirpc_ref.h"
#include "rpc/test_svc_peer.h"
#endif

namespace {

// Tests the RPC server at three depths, with one small service, dispatch, behind the first two.
// server runs it on its own thread for real clients; wire keeps it on the test thread, sends
// hand-made records from a raw socket and calls serve, so each step happens when the test asks for
// it; auth_bench hands credentials straight to __zent_authenticate. On the wire path a call goes
// from call_bytes through record, serve and dispatch to parse_reply. The session table, the clock
// hook and g_sinks outlive a single test, so tests reset those they depend on. The last tests
// check the transport table and data areas.
constexpr u_long kProg = 0x20000f07;
constexpr u_int kZentReport = 5;
// Atomic because dispatch raises it on the server's thread while a test clears it on its own.
std::atomic<unsigned> g_sinks{0};

struct who_reply {
    int flavor;
    u_int uid, gid, ngroups;
    char *machine;
    u_int credlen;
};

// One routine encodes, decodes or frees, as the XDR handle says. The order of the fields is the
// wire format, and the chain stops at the first one that fails.
bool_t xdr_who(XDR *x, who_reply *w) {
    return __zent_xdr_int(x, &w->flavor) && __zent_xdr_u_int(x, &w->uid) &&
           __zent_xdr_u_int(x, &w->gid) && __zent_xdr_u_int(x, &w->ngroups) &&
           __zent_xdr_string(x, &w->machine, 256) && __zent_xdr_u_int(x, &w->credlen);
}

struct blob_arg {
    // Left null before decoding, so that the decoder allocates the bytes; svc_freeargs or
    // clnt_freeres releases them.
    char *data;
    u_int len;
};
bool_t xdr_blob(XDR *x, blob_arg *b) {
    return __zent_xdr_bytes(x, &b->data, &b->len, XDR_NOBOUND);
}

/* What the service saw of a flavour-30013 credential. */
struct zent_seen {
    u_int kind, id, len;
    // Sent as C strings, so blob ends at its first zero byte; len carries the true size. A
    // 600-byte blob with a zero at offset 16 arrives as 16 characters with len 600.
    char *blob, *user, *passwd, *third;
};
bool_t xdr_seen(XDR *x, zent_seen *s) {
    return __zent_xdr_u_int(x, &s->kind) && __zent_xdr_u_int(x, &s->id) &&
           __zent_xdr_u_int(x, &s->len) && __zent_xdr_string(x, &s->blob, 65536) &&
           __zent_xdr_string(x, &s->user, 256) && __zent_xdr_string(x, &s->passwd, 256) &&
           __zent_xdr_string(x, &s->third, 256);
}

// Procedures 0, 1, 3, 4 and 5 reply themselves; 2 counts its call and stays silent, which lets
// clients batch it. Other numbers get the procedure-unavailable error.
void dispatch(struct svc_req *r, SVCXPRT *x) {
    switch (r->rq_proc) {
    case 0:
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_void, nullptr);
        return;
    case 1: {
        blob_arg b{nullptr, 0};
        // Fails when, for example, the call ends before the length word; the client then gets
        // GARBAGE_ARGS.
        if (!svc_getargs(x, (xdrproc_t)xdr_blob, &b)) {
            __zent_svcerr_decode(x);
            return;
        }
        __zent_svc_sendreply(x, (xdrproc_t)xdr_blob, &b);
        // Comes after the reply, which is encoded straight from the decoded bytes.
        svc_freeargs(x, (xdrproc_t)xdr_blob, &b);
        return;
    }
    case 2: {
        blob_arg b{nullptr, 0};
        if (svc_getargs(x, (xdrproc_t)xdr_blob, &b))
            g_sinks++;
        svc_freeargs(x, (xdrproc_t)xdr_blob, &b);
        return; /* batched: no reply */
    }
    case 3: {
        u_int n = g_sinks;
        __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_u_int, &n);
        return;
    }
    case 4: {
        who_reply w{};
        char empty[1] = "";
        w.flavor = r->rq_cred.oa_flavor;
        w.machine = empty;
        w.credlen = r->rq_cred.oa_length;
        if (w.flavor == AUTH_UNIX) {
            // The layout behind rq_clntcred depends on the flavour, so the cast must stay behind
            // the check.
            auto *a = static_cast<authunix_parms *>(r->rq_clntcred);
            w.uid = a->aup_uid;
            w.gid = a->aup_gid;
            w.ngroups = a->aup_len;
            w.machine = a->aup_machname;
        }
        __zent_svc_sendreply(x, (xdrproc_t)xdr_who, &w);
        return;
    }
    case kZentReport: {
        char empty[1] = "";
        zent_seen s{0, 0, 0, empty, empty, empty, empty};
        if (r->rq_cred.oa_flavor == AUTH_ZENT) {
            auto *c = static_cast<authzent_cred *>(r->rq_clntcred);
            s.kind = c->ac_kind;
            s.id = c->ac_id;
            s.len = c->ac_len;
            // The blob is counted and need not end in a zero byte; the copy gives the string
            // encoder the terminator it looks for.
            std::string blob = c->ac_blob != nullptr ? std::string(c->ac_blob, c->ac_len) : "";
            s.blob = blob.data();
            s.user = c->ac_user ? c->ac_user : empty;
            s.passwd = c->ac_passwd ? c->ac_passwd : empty;
            s.third = c->ac_third ? c->ac_third : empty;
            // Must be sent inside this block: s.blob points into the local string blob, which is
            // gone after the closing brace.
            __zent_svc_sendreply(x, (xdrproc_t)xdr_seen, &s);
            return;
        }
        __zent_svc_sendreply(x, (xdrproc_t)xdr_seen, &s);
        return;
    }
    default:
        __zent_svcerr_noproc(x);
    }
}

// Accepts every procedure number. Registered as version 3, it leaves version 2 as a gap, so a call
// to 2 must be refused with the range 1 to 3.
void dispatch_v3(struct svc_req *, SVCXPRT *x) {
    __zent_svc_sendreply(x, (xdrproc_t)__zent_xdr_void, nullptr);
}

/* Our server on its own thread, served until stopped. */
struct server : served_thread {
    void start() {
        run([](u_short *tp, u_short *up) {
            SVCXPRT *tx = __zent_svctcp_create(-1, 0, 0);
            SVCXPRT *ux = __zent_svcudp_bufcreate(-1, 65536, 65536);
            // Only tx is named, yet UDP calls reach the same functions, because lookup goes by
            // program and version.
            if (tx == nullptr || ux == nullptr || !__zent_svc_register(tx, kProg, 1, dispatch, 0) ||
                !__zent_svc_register(tx, kProg, 3, dispatch_v3, 0))
                return false;
            *tp = tx->xp_port;
            *up = ux->xp_port;
            return true;
        });
    }
};

struct sockaddr_in loop(u_short port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Byte i is i * 131 + 7 modulo 256: 7, 138, 13 and so on. As 131 is odd, 256 bytes pass before the
// series repeats, so lost or shifted bytes show up.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 131 + 7);
    return s;
}

#ifdef VDX_HAVE_SVC_PEER

TEST(SvcTirpc, NullAndEchoOverTcpAndUdp) {
    server srv;
    srv.start();
    struct {
        int proto;
        size_t len;
    } cases[] = {{6, 0}, {6, 1}, {6, 5000}, {6, 1 << 20}, {17, 0}, {17, 3}, {17, 8000}};
    for (auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "proto " << c.proto << " len " << c.len);
        void *cl = peer_client(c.proto, c.proto == 6 ? srv.tcp : srv.udp, kProg, 1);
        ASSERT_NE(cl, nullptr);
        EXPECT_EQ(peer_void(cl, 0, nullptr), 0);
        // The 16 spare bytes leave room for an echo that is too long, so that got can reveal it.
        std::string in = pattern(c.len), out(c.len + 16, '\0');
        unsigned got = 0;
        EXPECT_EQ(
            peer_echo(cl, in.data(), (unsigned)in.size(), out.data(), (unsigned)out.size(), &got),
            0);
        EXPECT_EQ(got, c.len);
        EXPECT_EQ(out.substr(0, got), in);
        peer_destroy(cl);
    }
}

TEST(SvcTirpc, ErrorReplies) {
    server srv;
    srv.start();
    for (int proto : {6, 17}) {
        SCOPED_TRACE(proto);
        u_short port = proto == 6 ? srv.tcp : srv.udp;
        struct peer_result r;
        void *cl = peer_client(proto, port, kProg, 2);
        ASSERT_NE(cl, nullptr);
        // Version 2 lies between the registered 1 and 3, so the reply must carry both ends of the
        // range, not just a refusal.
        EXPECT_EQ(peer_void(cl, 0, &r), RPC_PROGVERSMISMATCH);
        EXPECT_EQ(r.low, 1u);
        EXPECT_EQ(r.high, 3u);
        peer_destroy(cl);
        cl = peer_client(proto, port, kProg + 1, 1);
        EXPECT_EQ(peer_void(cl, 0, &r), RPC_PROGUNAVAIL);
        peer_destroy(cl);
        cl = peer_client(proto, port, kProg, 1);
        EXPECT_EQ(peer_void(cl, 77, &r), RPC_PROCUNAVAIL);
        EXPECT_EQ(peer_void(cl, 1, &r), RPC_CANTDECODEARGS); /* echo without its argument */
        peer_destroy(cl);
    }
}

TEST(SvcTirpc, AuthUnixSeenByTheService) {
    server srv;
    srv.start();
    int gids[16];
    for (int i = 0; i < 16; i++)
        gids[i] = 100 + i;
    std::string longname(255, 'm');
    // The third row uses the largest values the server takes: a 255-byte name and 16 groups. One
    // more of either is refused in SvcWire.RepliesByCase.
    struct {
        const char *machine;
        int ngroups;
        int proto;
    } cases[] = {{"hosta", 0, 6}, {"hostb", 3, 17}, {longname.c_str(), 16, 6}};
    for (auto &c : cases) {
        void *cl = peer_client(c.proto, c.proto == 6 ? srv.tcp : srv.udp, kProg, 1);
        ASSERT_NE(cl, nullptr);
        peer_set_unix(cl, c.machine, 1234, 56, c.ngroups, gids);
        struct peer_who w;
        ASSERT_EQ(peer_whoami(cl, &w), 0);
        EXPECT_EQ(w.flavor, AUTH_UNIX);
        EXPECT_EQ(w.uid, 1234u);
        EXPECT_EQ(w.gid, 56u);
        EXPECT_EQ(w.ngroups, (unsigned)c.ngroups);
        EXPECT_STREQ(w.machine, c.machine);
        peer_destroy(cl);
    }
}

TEST(SvcTirpc, BatchedCallsThenOneReply) {
    g_sinks = 0;
    server srv;
    srv.start();
    void *cl = ref_client(srv.tcp);
    ASSERT_NE(cl, nullptr);
    std::string d = pattern(3000);
    for (int i = 0; i < 500; i++)
        ref_sink_batched(cl, d.data(), (unsigned)d.size());
    unsigned n = 0;
    // Calls on one TCP connection are served in order, so this reply comes after all 500 silent
    // calls were handled, without any waiting in the test.
    ASSERT_EQ(ref_count(cl, &n), 0);
    EXPECT_EQ(n, 500u);
    ref_destroy(cl);
}

#endif

/* ---- Our own client ---- */

TEST(SvcOwnClient, EchoTcpAndUdp) {
    server srv;
    srv.start();
    for (bool tcp : {true, false}) {
        struct sockaddr_in a = loop(tcp ? srv.tcp : srv.udp);
        int sock = -1;
        // The UDP client resends after this second without an answer; the 10 seconds passed to
        // clnt_call bound the whole call.
        struct timeval wait = {1, 0};
        CLIENT *cl = tcp ? __zent_clnttcp_create(&a, kProg, 1, &sock, 0, 0)
                         : __zent_clntudp_bufcreate(&a, kProg, 1, wait, &sock, 9000, 9000);
        ASSERT_NE(cl, nullptr);
        std::string in = pattern(tcp ? 200000 : 6000);
        blob_arg arg{in.data(), (u_int)in.size()}, res{nullptr, 0};
        struct timeval t = {10, 0};
        ASSERT_EQ(clnt_call(cl, 1, (xdrproc_t)xdr_blob, &arg, (xdrproc_t)xdr_blob, &res, t),
                  RPC_SUCCESS);
        EXPECT_EQ(std::string(res.data, res.len), in);
        clnt_freeres(cl, (xdrproc_t)xdr_blob, &res);
        clnt_destroy(cl);
    }
}

CLIENT *tcp_to(unsigned short port) {
    struct sockaddr_in a = loop(port);
    int sock = -1;
    return __zent_clnttcp_create(&a, kProg, 1, &sock, 0, 0);
}

// The strings in the result are allocated while decoding and belong to the caller, who frees them
// with __zent_xdr_free and xdr_seen. Starting from null pointers makes the decoder allocate.
zent_seen report(CLIENT *cl, enum clnt_stat *st) {
    zent_seen s{};
    struct timeval t = {10, 0};
    *st =
        clnt_call(cl, kZentReport, (xdrproc_t)__zent_xdr_void, nullptr, (xdrproc_t)xdr_seen, &s, t);
    return s;
}

TEST(SvcOwnClient, Flavour30013BlobSession) {
    svcauth_zent_reset();
    server srv;
    srv.start();
    CLIENT *cl = tcp_to(srv.tcp);
    ASSERT_NE(cl, nullptr);
    /* A blob names its server in an XDR string at offset 16. */
    std::string blob(600, 'b');
    // Length word 3, the text srv and one byte of padding make 8 bytes. The explicit count
    // matters, as the literal begins with zeros.
    memcpy(blob.data() + 16, "\0\0\0\3srv\0", 8);
    cl->cl_auth = authzent_create(cl, "srv", blob.data(), (u_int)blob.size());
    ASSERT_NE(cl->cl_auth, nullptr);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        enum clnt_stat st;
        zent_seen s = report(cl, &st);
        ASSERT_EQ(st, RPC_SUCCESS);
        EXPECT_EQ(s.kind, (u_int)AUTHZENT_BLOB);
        // Zero bytes at offset 16 cut the text to 16 characters, so the full size is checked
        // through s.len instead.
        EXPECT_EQ(std::string(s.blob, strlen(s.blob)).size() <= blob.size(), true);
        EXPECT_EQ(s.len, blob.size());
        EXPECT_NE(s.id, 0u);
        __zent_xdr_free((xdrproc_t)xdr_seen, &s);
    }
    // The auth handle was made from cl, so it goes first while cl exists; clearing the pointer
    // leaves nothing stale behind in cl.
    AUTH_DESTROY(cl->cl_auth);
    cl->cl_auth = nullptr;
    clnt_destroy(cl);
}

TEST(SvcOwnClient, Flavour30013Login) {
    /* The third value may be left out: the client sends it empty. */
    svcauth_zent_reset();
    server srv;
    srv.start();
    for (const char *third : {"third", (const char *)nullptr}) {
        SCOPED_TRACE(third != nullptr ? third : "(none)");
        CLIENT *cl = tcp_to(srv.tcp);
        ASSERT_NE(cl, nullptr);
        cl->cl_auth = authzent_login_create(cl, "alice", "digest", third);
        ASSERT_NE(cl->cl_auth, nullptr);
        for (int i = 0; i < 2; i++) {
            enum clnt_stat st;
            zent_seen s = report(cl, &st);
            ASSERT_EQ(st, RPC_SUCCESS) << __zent_clnt_sperror(cl, "login");
            EXPECT_EQ(s.kind, (u_int)AUTHZENT_LOGIN);
            EXPECT_STREQ(s.user, "alice");
            EXPECT_STREQ(s.passwd, "digest");
            EXPECT_STREQ(s.third, third != nullptr ? third : "");
            __zent_xdr_free((xdrproc_t)xdr_seen, &s);
        }
        AUTH_DESTROY(cl->cl_auth);
        cl->cl_auth = nullptr;
        clnt_destroy(cl);
    }
}

/* ---- The wire, on one thread ---- */

/* A call header with the given credential, encoded by our encoder. */
std::string call_bytes(u_long xid, u_long prog, u_long vers, u_long proc, int flavor,
                       const std::string &cred, const std::string &args = "") {
    std::vector<char> buf(70000);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_xid = xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = 2;
    m.rm_call.cb_prog = prog;
    m.rm_call.cb_vers = vers;
    m.rm_call.cb_proc = proc;
    m.rm_call.cb_cred.oa_flavor = flavor;
    m.rm_call.cb_cred.oa_base = const_cast<char *>(cred.data());
    m.rm_call.cb_cred.oa_length = (u_int)cred.size();
    m.rm_call.cb_verf = __zent_null_auth;
    EXPECT_TRUE(__zent_xdr_callmsg(&x, &m));
    std::string out(buf.data(), XDR_GETPOS(&x));
    // args is appended as it stands, so it has to be in XDR form already.
    return out + args;
}

std::string record(const std::string &body) {
    // The top bit marks the last fragment and the rest is its size: a bare call of 40 bytes gets
    // the header 0x80000028.
    uint32_t h = htonl(0x80000000u | (uint32_t)body.size());
    return std::string(reinterpret_cast<char *>(&h), 4) + body;
}

struct wire_reply {
    // Both status fields start away from 0, the value of success, so a missing or cut reply cannot
    // pass for a good one.
    uint32_t xid = 0, reply_stat = 9, stat = 9, a = 0, b = 0;
    uint32_t verf_flavor = 0;
    std::string verf;
};

/* Decodes a reply by hand: xid, REPLY, accepted (verifier, status, two words) or denied. */
wire_reply parse_reply(const std::string &b) {
    wire_reply r;
    size_t p = 0;
    auto word = [&](uint32_t *v) {
        // With fewer than 4 bytes left the target and the position stay as they were, so a short
        // reply keeps its defaults.
        if (p + 4 > b.size())
            return false;
        uint32_t w;
        memcpy(&w, b.data() + p, 4);
        *v = ntohl(w);
        p += 4;
        return true;
    };
    uint32_t dir;
    if (!word(&r.xid) || !word(&dir) || !word(&r.reply_stat))
        return r;
    if (r.reply_stat == 0) {
        uint32_t len;
        word(&r.verf_flavor);
        word(&len);
        r.verf = b.substr(p, len);
        p += RNDUP(len);
        word(&r.stat);
        // For PROG_MISMATCH these are the lowest and highest version; after success they are the
        // first words of the result, if any.
        word(&r.a);
        word(&r.b);
    } else {
        // A denied reply has the reject status here, and for AUTH_ERROR the reason follows in a.
        word(&r.stat);
        word(&r.a);
        word(&r.b);
    }
    return r;
}

/* Our server on this thread, driven by hand, and a raw TCP peer of its connection. */
struct wire {
    SVCXPRT *tx = nullptr;
    SVCXPRT *ux = nullptr;
    int peer = -1;
    SVCXPRT *conn = nullptr;

    void start() {
        tx = __zent_svctcp_create(-1, 0, 0);
        ux = __zent_svcudp_create(-1);
        ASSERT_NE(tx, nullptr);
        ASSERT_NE(ux, nullptr);
        ASSERT_TRUE(__zent_svc_register(tx, kProg, 1, dispatch, 0));
        ASSERT_TRUE(__zent_svc_register(tx, kProg, 3, dispatch_v3, 0));
        peer = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = loop(tx->xp_port);
        // The kernel completes connect through the listen backlog, so one thread can connect first
        // and accept in serve afterwards.
        ASSERT_EQ(connect(peer, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)), 0);
        serve(tx->xp_sock);
        rpc_t *area = get_rpc_svc_t_varp();
        // Nothing returns the accepted transport, so it is looked up as the one that is neither tx
        // nor ux. The loop goes on after a match, so the highest descriptor wins.
        for (int fd = 0; fd < RPC_FD_SETSIZE; fd++)
            if (area->xports[fd] != nullptr && area->xports[fd] != tx && area->xports[fd] != ux)
                conn = area->xports[fd];
        ASSERT_NE(conn, nullptr);
    }
    // Plays the part of select by reporting just this descriptor as readable, then returns once
    // the dispatcher is done with it.
    void serve(int fd) {
        fd_set s;
        FD_ZERO(&s);
        FD_SET(fd, &s);
        __zent_svc_getreqset(&s);
    }
    /* Reads one reply record from the peer (records of one fragment). */
    bool read_reply(std::string *out) {
        uint32_t h;
        if (recv(peer, &h, 4, MSG_WAITALL) != 4)
            return false;
        size_t n = ntohl(h) & 0x7fffffffu;
        out->assign(n, '\0');
        return n == 0 || recv(peer, out->data(), n, MSG_WAITALL) == (ssize_t)n;
    }
    // Peeks without waiting or removing the byte, so read_reply still finds the whole record. A
    // closed connection counts as no data.
    bool has_data() {
        char c;
        return recv(peer, &c, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    }
    wire_reply call(const std::string &body) {
        std::string rec = record(body);
        EXPECT_EQ(send(peer, rec.data(), rec.size(), 0), (ssize_t)rec.size());
        serve(conn->xp_sock);
        std::string rep;
        // Tests before reading, since read_reply would block for good when the server stays
        // silent.
        if (!has_data())
            return wire_reply{};
        EXPECT_TRUE(read_reply(&rep));
        return parse_reply(rep);
    }
    ~wire() {
        if (peer >= 0)
            close(peer);
    }
};

// Builds an AUTH_UNIX body by hand, so that it can break the limits. short_body cuts the last
// word: with two groups the count says 2 while one follows.
std::string unix_cred(const std::string &name, u_int ngroups, bool short_body = false) {
    std::string b;
    auto w = [&](uint32_t v) {
        uint32_t n = htonl(v);
        b.append(reinterpret_cast<char *>(&n), 4);
    };
    w(1);
    w((uint32_t)name.size());
    b += name;
    b.append(RNDUP(name.size()) - name.size(), '\0');
    w(7);
    w(8);
    w(ngroups);
    for (u_int i = 0; i < ngroups; i++)
        w(i);
    if (short_body)
        b.resize(b.size() - 4);
    return b;
}

TEST(SvcWire, RepliesByCase) {
    wire w;
    w.start();
    // stat holds the accept status when reply_stat is 0 and the reject status when it is 1. The
    // 256-byte name makes a credential of 276 bytes, still under the 400 that RPC allows, so it is
    // refused for the name's length. The overlong blob announces 256 bytes and brings 2.
    struct {
        const char *what;
        u_long vers, proc;
        int flavor;
        std::string cred;
        uint32_t reply_stat, stat, a, b;
    } cases[] = {
        {"null", 1, 0, AUTH_NONE, "", 0, SUCCESS, 0, 0},
        {"version range", 2, 0, AUTH_NONE, "", 0, PROG_MISMATCH, 1, 3},
        {"no procedure", 1, 99, AUTH_NONE, "", 0, PROC_UNAVAIL, 0, 0},
        {"garbage arguments", 1, 1, AUTH_NONE, "", 0, GARBAGE_ARGS, 0, 0},
        {"AUTH_SHORT", 1, 0, AUTH_SHORT, "abcd", 1, AUTH_ERROR, AUTH_REJECTEDCRED, 0},
        {"flavour 7", 1, 0, 7, "", 1, AUTH_ERROR, AUTH_REJECTEDCRED, 0},
        {"unix ok", 1, 0, AUTH_UNIX, unix_cred("h", 16), 0, SUCCESS, 0, 0},
        {"unix 17 groups", 1, 0, AUTH_UNIX, unix_cred("h", 17), 1, AUTH_ERROR, AUTH_BADCRED, 0},
        {"unix name 256", 1, 0, AUTH_UNIX, unix_cred(std::string(256, 'n'), 0), 1, AUTH_ERROR,
         AUTH_BADCRED, 0},
        {"unix truncated", 1, 0, AUTH_UNIX, unix_cred("host", 2, true), 1, AUTH_ERROR, AUTH_BADCRED,
         0},
        {"zent unknown session", 1, 0, AUTH_ZENT, std::string("\0\0\0\1\0\0\0\x2a", 8), 1,
         AUTH_ERROR, AUTH_BADCRED, 0},
        {"zent bad kind", 1, 0, AUTH_ZENT, std::string("\0\0\0\x09", 4), 1, AUTH_ERROR,
         AUTH_BADCRED, 0},
        {"zent blob overlong", 1, 0, AUTH_ZENT, std::string("\0\0\0\0\0\0\1\0ab", 10), 1,
         AUTH_ERROR, AUTH_BADCRED, 0},
    };
    u_long xid = 100;
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every row uses the same connection, so an error reply must leave it usable; the rising
        // xid ties each reply to its call.
        wire_reply r = w.call(call_bytes(++xid, kProg, c.vers, c.proc, c.flavor, c.cred));
        EXPECT_EQ(r.xid, xid);
        EXPECT_EQ(r.reply_stat, c.reply_stat);
        EXPECT_EQ(r.stat, c.stat);
        if (c.stat == PROG_MISMATCH || c.reply_stat == 1) {
            EXPECT_EQ(r.a, c.a);
        }
        if (c.stat == PROG_MISMATCH) {
            EXPECT_EQ(r.b, c.b);
        }
    }
    wire_reply r = w.call(call_bytes(++xid, kProg + 5, 1, 0, AUTH_NONE, ""));
    EXPECT_EQ(r.stat, (uint32_t)PROG_UNAVAIL);
}

TEST(SvcWire, TwoBufferedCallsServedInOneDispatch) {
    wire w;
    w.start();
    std::string two = record(call_bytes(1, kProg, 1, 0, AUTH_NONE, "")) +
                      record(call_bytes(2, kProg, 1, 0, AUTH_NONE, ""));
    ASSERT_EQ(send(w.peer, two.data(), two.size(), 0), (ssize_t)two.size());
    // The server may read both records from the socket at once. select would not report the second
    // again, so one dispatch must go on until its buffer is used up.
    w.serve(w.conn->xp_sock);
    std::string a, b;
    ASSERT_TRUE(w.read_reply(&a));
    ASSERT_TRUE(w.has_data());
    ASSERT_TRUE(w.read_reply(&b));
    EXPECT_EQ(parse_reply(a).xid, 1u);
    EXPECT_EQ(parse_reply(b).xid, 2u);
}

TEST(SvcWire, RecordsArrivingInPiecesAndUnreadArguments) {
    wire w;
    w.start();
    /* The NULL procedure leaves its (unexpected) arguments unread; the next call follows. */
    std::string first = record(call_bytes(1, kProg, 1, 0, AUTH_NONE, "", std::string(4000, 'a')));
    std::string second = record(call_bytes(2, kProg, 1, 0, AUTH_NONE, ""));
    std::string all = first + second;
    // Cuts inside the second record: its 4-byte header and 6 bytes of the call arrive with the
    // first.
    size_t cut = first.size() + 10;
    ASSERT_EQ(send(w.peer, all.data(), cut, 0), (ssize_t)cut);
    w.serve(w.conn->xp_sock);
    std::string a, b;
    ASSERT_TRUE(w.read_reply(&a));
    EXPECT_EQ(parse_reply(a).xid, 1u);
    EXPECT_FALSE(w.has_data());
    ASSERT_EQ(send(w.peer, all.data() + cut, all.size() - cut, 0), (ssize_t)(all.size() - cut));
    w.serve(w.conn->xp_sock);
    ASSERT_TRUE(w.read_reply(&b));
    EXPECT_EQ(parse_reply(b).xid, 2u);
}

TEST(SvcWire, PeerGoneKillsConnection) {
    wire w;
    w.start();
    // Saved now, as serve destroys conn and its xp_sock cannot be read after that.
    int fd = w.conn->xp_sock;
    close(w.peer);
    // Keeps the destructor from closing a number that may by then belong to another socket.
    w.peer = -1;
    EXPECT_FALSE(svc_ping(w.conn));
    w.serve(fd);
    EXPECT_EQ(get_rpc_svc_t_varp()->xports[fd], nullptr);
}

TEST(SvcWire, PingOfLiveConnection) {
    wire w;
    w.start();
    EXPECT_TRUE(svc_ping(w.conn));
    char buf[4];
    ASSERT_EQ(recv(w.peer, buf, 4, MSG_WAITALL), 4);
    // The ping is an empty fragment without the last-fragment bit, so a client reading the next
    // record skips over it.
    EXPECT_EQ(memcmp(buf, "\0\0\0\0", 4), 0);
}

TEST(SvcWire, OversizedOrBrokenRecordDropsConnection) {
    wire w;
    w.start();
    int fd = w.conn->xp_sock;
    std::string junk = record("\0\0\0\1");
    ASSERT_EQ(send(w.peer, junk.data(), junk.size(), 0), (ssize_t)junk.size());
    w.serve(fd); /* not a call: no reply */
    EXPECT_FALSE(w.has_data());
    shutdown(w.peer, SHUT_WR);
    w.serve(fd);
    EXPECT_EQ(get_rpc_svc_t_varp()->xports[fd], nullptr);
}

TEST(SvcWire, UdpShortDatagramIgnoredFullAnswered) {
    wire w;
    w.start();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loop(w.ux->xp_port);
    std::string call = call_bytes(77, kProg, 1, 0, AUTH_NONE, "");
    // A call cut to 15 bytes gets no answer and the full 40 bytes from the same socket do, so the
    // short datagram must not disturb the transport.
    for (size_t len : {(size_t)15, call.size()}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(
            sendto(s, call.data(), len, 0, reinterpret_cast<struct sockaddr *>(&a), sizeof(a)),
            (ssize_t)len);
        w.serve(w.ux->xp_sock);
        char buf[200];
        ssize_t n = recv(s, buf, sizeof(buf), MSG_DONTWAIT);
        if (len == 15) {
            EXPECT_LT(n, 0);
        } else {
            ASSERT_GT(n, 0);
            wire_reply r = parse_reply(std::string(buf, (size_t)n));
            EXPECT_EQ(r.xid, 77u);
            EXPECT_EQ(r.stat, (uint32_t)SUCCESS);
        }
    }
    close(s);
}

TEST(SvcWire, VersionRegistrationAndControls) {
    wire w;
    w.start();
    /* Another dispatch function for a registered version is refused; the same one is not. */
    EXPECT_FALSE(__zent_svc_register(w.tx, kProg, 1, dispatch_v3, 0));
    EXPECT_TRUE(__zent_svc_register(w.tx, kProg, 1, dispatch, 0));
    struct svc_xprtinfo info;
    ASSERT_TRUE(SVC_CONTROL(w.conn, SVCGET_XPRTINFO, &info));
    EXPECT_STREQ(info.xi_netid, "tcp");
    EXPECT_EQ(info.xi_fd, w.conn->xp_sock);
    EXPECT_EQ(info.xi_fd2, -1);
    ASSERT_TRUE(SVC_CONTROL(w.ux, SVCGET_XPRTINFO, &info));
    EXPECT_STREQ(info.xi_netid, "udp");
    EXPECT_FALSE(SVC_CONTROL(w.tx, SVCGET_XPRTINFO, &info));
    uint32_t xid = 4242, back = 0;
    ASSERT_TRUE(SVC_CONTROL(w.conn, SVCSET_XID, &xid));
    ASSERT_TRUE(SVC_CONTROL(w.conn, SVCGET_XID, &back));
    EXPECT_EQ(back, 4242u);
    // The new value travels in the pointer itself, not in memory it points to.
    ASSERT_TRUE(SVC_CONTROL(w.conn, SVCSET_KEEP, reinterpret_cast<void *>(1)));
    EXPECT_EQ(w.conn->xp_keep, 1);
    __zent_svc_unregister(kProg, 3);
    // With version 3 gone the range shrinks to 1 to 1; version 2 still gets a mismatch, since the
    // program stays registered.
    wire_reply r = w.call(call_bytes(9, kProg, 2, 0, AUTH_NONE, ""));
    EXPECT_EQ(r.stat, (uint32_t)PROG_MISMATCH);
    EXPECT_EQ(r.a, 1u);
    EXPECT_EQ(r.b, 1u);
}

TEST(SvcWire, DestroyCallbackRunsOnce) {
    static int calls = 0;
    wire w;
    w.start();
    svc_set_destroy_callback(w.conn, [](SVCXPRT *) { calls++; });
    int ufd = w.ux->xp_sock;
    svc_invalidate_others(w.tx);
    EXPECT_EQ(calls, 1);
    rpc_t *a = get_rpc_svc_t_varp();
    EXPECT_NE(a->xports[w.tx->xp_sock], nullptr);
    EXPECT_EQ(a->xports[ufd], nullptr);
}

/* ---- Sessions of flavour 30013, against the authenticator directly ---- */

unsigned long long g_now = 1000000;
unsigned long long fake_clock() {
    return g_now;
}

// Calls the authenticator without a socket or a server. x plays the connection that a session is
// tied to, verf receives the verifier, and area is the room offered for the decoded credential. A
// test keeps one bench to stay the same client.
struct auth_bench {
    SVCXPRT x{};
    char verf[MAX_AUTH_BYTES];
    alignas(8) char area[RQCRED_SIZE];
    struct svc_req r {};
    std::string body;

    auth_bench() {
        x.xp_sock = -1;
        x.xp_verf.oa_base = verf;
        x.xp_raddr.sin_family = AF_INET;
        x.xp_raddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    enum auth_stat run(int flavor, const std::string &cred) {
        // Copied so that oa_base points at writable bytes that outlive the call; the argument is
        // often a temporary.
        body = cred;
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        m.rm_call.cb_cred.oa_flavor = flavor;
        m.rm_call.cb_cred.oa_base = body.data();
        m.rm_call.cb_cred.oa_length = (u_int)body.size();
        r = svc_req{};
        r.rq_xprt = &x;
        // Offered anew on each run. For a large credential the authenticator puts a block of its
        // own here instead, which the destructor recognises by the changed pointer and frees.
        r.rq_clntcred = area;
        return __zent_authenticate(&r, &m);
    }
    authzent_cred *cred() { return static_cast<authzent_cred *>(r.rq_clntcred); }
    // Reads kind and id from the verifier in host order, such as (1, id) after a blob and (4, id)
    // after a login: the two words a client sends as its next credential.
    std::pair<uint32_t, uint32_t> verf_words() {
        uint32_t w[2];
        memcpy(w, verf, 8);
        return {ntohl(w[0]), ntohl(w[1])};
    }
    ~auth_bench() {
        if (r.rq_clntcred != area)
            free(r.rq_clntcred);
        svcauth_zent_reset();
    }
};

std::string words(std::initializer_list<uint32_t> ws) {
    std::string b;
    for (uint32_t v : ws) {
        uint32_t n = htonl(v);
        b.append(reinterpret_cast<char *>(&n), 4);
    }
    return b;
}

// The text bob becomes the length 3, the three letters and one zero byte, 8 bytes in all.
std::string xstr(const std::string &s) {
    return words({(uint32_t)s.size()}) + s + std::string(RNDUP(s.size()) - s.size(), '\0');
}

TEST(SvcAuthZent, BlobThenSession) {
    zt_set_clock_hook(fake_clock);
    auth_bench b;
    // Kind 0 carries the blob and opens a session. The verifier answers with kind 1 and an id, and
    // a later credential of those two words stands for the blob.
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("the-blob")), AUTH_OK);
    auto v = b.verf_words();
    EXPECT_EQ(v.first, 1u);
    EXPECT_EQ(b.x.xp_verf.oa_flavor, AUTH_ZENT);
    EXPECT_EQ(b.x.xp_verf.oa_length, 8u);
    uint32_t id = v.second;
    EXPECT_EQ(b.cred()->ac_id, id);
    ASSERT_EQ(b.run(AUTH_ZENT, words({1, id})), AUTH_OK);
    EXPECT_EQ(b.cred()->ac_kind, (uint32_t)AUTHZENT_BLOB);
    EXPECT_EQ(std::string(b.cred()->ac_blob, b.cred()->ac_len), "the-blob");
    EXPECT_EQ(b.verf_words(), std::make_pair(1u, id));
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, id + 1000})), AUTH_BADCRED);
    /* The restore kind is accepted without a session, up to its limit. */
    EXPECT_EQ(b.run(AUTH_ZENT, words({2, 32744})), AUTH_OK);
    EXPECT_EQ(b.verf_words(), std::make_pair(2u, 32744u));
    EXPECT_EQ(b.run(AUTH_ZENT, words({2, 32745})), AUTH_BADCRED);
    zt_set_clock_hook(nullptr);
}

TEST(SvcAuthZent, LoginGivesStringsAndHost) {
    auth_bench b;
    // Kind 3 logs in with three strings; the session it opens is then named by kind 4 and the id.
    ASSERT_EQ(b.run(AUTH_ZENT, words({3}) + xstr("bob") + xstr("pw") + xstr("x3")), AUTH_OK);
    auto v = b.verf_words();
    EXPECT_EQ(v.first, 4u);
    ASSERT_EQ(b.run(AUTH_ZENT, words({4, v.second})), AUTH_OK);
    EXPECT_EQ(b.cred()->ac_kind, (uint32_t)AUTHZENT_LOGIN);
    EXPECT_STREQ(b.cred()->ac_user, "bob");
    EXPECT_STREQ(b.cred()->ac_passwd, "pw");
    EXPECT_STREQ(b.cred()->ac_third, "x3");
    char host[256];
    ASSERT_TRUE(svc_req_client(nullptr, host));
    // A login brings no blob, so ac_blob holds the host text instead, the same that svc_req_client
    // gives.
    EXPECT_STREQ(b.cred()->ac_blob, host);
    /* No user, a string of 256 bytes, a missing digest: refused. */
    EXPECT_EQ(b.run(AUTH_ZENT, words({3}) + xstr("") + xstr("pw") + xstr("x")), AUTH_BADCRED);
    EXPECT_EQ(b.run(AUTH_ZENT, words({3}) + xstr(std::string(256, 'u')) + xstr("p") + xstr("x")),
              AUTH_BADCRED);
    EXPECT_EQ(b.run(AUTH_ZENT, words({3}) + xstr("u") + xstr("") + xstr("x")), AUTH_BADCRED);
    /* An empty third value is what a client without one sends. */
    EXPECT_EQ(b.run(AUTH_ZENT, words({3}) + xstr("u") + xstr("pw") + xstr("")), AUTH_OK);
}

TEST(SvcAuthZent, SessionBelongsToItsConnectionAndSender) {
    auth_bench b;
    b.x.xp_raddr.sin_port = htons(1001);
    b.x.xp_addrlen = sizeof(b.x.xp_raddr);
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("alice-blob")), AUTH_OK);
    uint32_t id = b.verf_words().second;
    ASSERT_EQ(b.run(AUTH_ZENT, words({3}) + xstr("al") + xstr("pw") + xstr("")), AUTH_OK);
    uint32_t login = b.verf_words().second;
    /* Another connection, or another sender on the same datagram transport, replaying them. */
    auth_bench other;
    // Address and port are the same as the owner's, so the refusal can come from nothing but the
    // different transport.
    other.x.xp_raddr = b.x.xp_raddr;
    other.x.xp_addrlen = b.x.xp_addrlen;
    EXPECT_EQ(other.run(AUTH_ZENT, words({1, id})), AUTH_BADCRED);
    EXPECT_EQ(other.run(AUTH_ZENT, words({4, login})), AUTH_BADCRED);
    b.x.xp_raddr.sin_port = htons(1002);
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, id})), AUTH_BADCRED);
    // The port goes back before the address changes, so each attempt differs in one respect.
    b.x.xp_raddr.sin_port = htons(1001);
    b.x.xp_raddr.sin_addr.s_addr = htonl(0x7f000002);
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, id})), AUTH_BADCRED);
    /* The owner still gets its own credential. */
    b.x.xp_raddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(b.run(AUTH_ZENT, words({1, id})), AUTH_OK);
    EXPECT_EQ(std::string(b.cred()->ac_blob, b.cred()->ac_len), "alice-blob");
    ASSERT_EQ(b.run(AUTH_ZENT, words({4, login})), AUTH_OK);
    EXPECT_STREQ(b.cred()->ac_third, "");
}

TEST(SvcAuthZent, SessionIdsAreNotPredictable) {
    auth_bench b;
    std::vector<uint32_t> ids;
    for (int i = 0; i < 16; i++) {
        ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("s")), AUTH_OK);
        ids.push_back(b.verf_words().second);
    }
    int steps = 0;
    for (size_t i = 1; i < ids.size(); i++) {
        EXPECT_NE(ids[i], 0u);
        // The arithmetic is unsigned: from 10 to 26 the difference is 16 and counts as a step,
        // from 26 down to 10 it wraps to 4294967280 and does not.
        if (ids[i] - ids[i - 1] <= 16)
            steps++;
    }
    EXPECT_EQ(steps, 0) << "ids follow each other";
    /* A fixed source (for fuzzing) gives its ids, skipping 0 and ids in use. */
    static uint32_t seq;
    seq = 0;
    // Yields 0, 1, 2, 0 and so on; 0 is passed over, so the two sessions get 1 and 2.
    svcauth_zent_set_idsource([] { return seq++ % 3; });
    svcauth_zent_reset();
    std::vector<uint32_t> fixed;
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("f")), AUTH_OK);
        fixed.push_back(b.verf_words().second);
    }
    svcauth_zent_set_idsource(nullptr);
    EXPECT_EQ(fixed, (std::vector<uint32_t>{1, 2}));
}

TEST(SvcAuthZent, LargeBlobGetsItsOwnArea) {
    auth_bench b;
    // The kind and the length word take the other 8 bytes, so the credential is exactly as long as
    // RPC allows.
    std::string blob = pattern(MAX_AUTH_BYTES - 8);
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr(blob)), AUTH_OK);
    EXPECT_NE(b.r.rq_clntcred, (void *)b.area);
    EXPECT_EQ(std::string(b.cred()->ac_blob, b.cred()->ac_len), blob);
}

TEST(SvcAuthZent, SessionsExpireUnlessKept) {
    zt_set_clock_hook(fake_clock);
    g_now = 5000000;
    svc_time_reset();
    auth_bench b;
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("a")), AUTH_OK);
    uint32_t id = b.verf_words().second;
    /* Used all the time, still gone after 3600 s. */
    for (int s = 0; s < 3600; s += 600) {
        g_now += 600000;
        svc_time_reset();
        // The checks come 600, 1200 and so on up to 3600 seconds after creation: five pass and the
        // sixth, at exactly 3600, is refused, so use does not extend a session.
        EXPECT_EQ(b.run(AUTH_ZENT, words({1, id})), s + 600 < 3600 ? AUTH_OK : AUTH_BADCRED) << s;
    }
    // Set before the session is opened; 100000 seconds later it still works, long after a normal
    // one would be gone.
    b.x.xp_keep = 1;
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("k")), AUTH_OK);
    id = b.verf_words().second;
    g_now += 100000000ULL;
    svc_time_reset();
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, id})), AUTH_OK);
    zt_set_clock_hook(nullptr);
}

TEST(SvcAuthZent, FullTableTakesOverLeastRecentlyUsed) {
    zt_set_clock_hook(fake_clock);
    svc_time_reset();
    auth_bench b;
    std::vector<uint32_t> ids;
    for (int i = 0; i < SVCAUTH_ZENT_MAXSESSIONS; i++) {
        ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("s" + std::to_string(i))), AUTH_OK);
        ids.push_back(b.verf_words().second);
    }
    EXPECT_EQ(svcauth_zent_count(), SVCAUTH_ZENT_MAXSESSIONS);
    /* Touch the oldest: the second oldest becomes the least recently used. */
    ASSERT_EQ(b.run(AUTH_ZENT, words({1, ids[0]})), AUTH_OK);
    // The table is full, so this has to take the place of ids[1]. The clock stood still all along,
    // so the order of use cannot be told from the times.
    ASSERT_EQ(b.run(AUTH_ZENT, words({0}) + xstr("new")), AUTH_OK);
    EXPECT_EQ(svcauth_zent_count(), SVCAUTH_ZENT_MAXSESSIONS);
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, ids[1]})), AUTH_BADCRED);
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, ids[0]})), AUTH_OK);
    EXPECT_EQ(b.run(AUTH_ZENT, words({1, ids[2]})), AUTH_OK);
    zt_set_clock_hook(nullptr);
}

TEST(SvcAuthZent, ClientNameTexts) {
    auth_bench b;
    struct svc_req r {};
    r.rq_xprt = &b.x;
    char buf[256];
    b.x.xp_raddr.sin_family = AF_INET6;
    EXPECT_FALSE(svc_req_client(&r, buf));
    // AF_INET6 is 10 on Linux. The text is filled in although the call returns false.
    EXPECT_STREQ(buf, "Access violation - unknown transport 10");
    b.x.xp_raddr.sin_family = AF_INET;
    EXPECT_TRUE(svc_req_client(&r, buf));
}

} // namespace

namespace {

// Has the same body as area_b: an area is told apart by the address of its initialiser, not by
// what that does.
void *area_a(varp_clean_t *clean) {
    *clean = nullptr;
    return calloc(1, 16);
}
void *area_b(varp_clean_t *clean) {
    *clean = nullptr;
    return calloc(1, 16);
}

// With 64-bit words descriptor 700 is bit 60 of word 10, as 700 = 10 * 64 + 60.
bool bit_set(const rpc_t *a, int fd) {
    const size_t w = 8 * sizeof(unsigned long);
    return (a->svc_fdset.fds_bits[fd / w] >> (fd % w)) & 1UL;
}

// Empty tables suffice, as the transports are told apart by the table's address.
const struct xp_ops fake_ops = {};
const struct xp_ops other_ops = {};

TEST(SvcTable, RegisterUnregisterAndChoose) {
    rpc_t *a = get_rpc_svc_t_varp();
    SVCXPRT x[4] = {};
    int fds[4] = {5, 9, 700, 1024};
    const struct xp_ops *ops[4] = {&fake_ops, &other_ops, &fake_ops, &fake_ops};
    for (int i = 0; i < 4; i++) {
        x[i].xp_sock = fds[i];
        x[i].xp_ops = ops[i];
        __zent_xprt_register(&x[i]);
    }
    EXPECT_EQ(a->svc_maxfd, 700); /* 1024 is beyond the table */
    EXPECT_TRUE(bit_set(a, 9));
    /* Cyclic choice among the transports of one table. */
    EXPECT_EQ(choosearbitrary(&fake_ops), &x[0]);
    // The choice resumes after the last pick: x[1] has other operations and x[3] was not
    // registered, so x[2] follows x[0] and then it wraps.
    EXPECT_EQ(choosearbitrary(&fake_ops), &x[2]);
    EXPECT_EQ(choosearbitrary(&fake_ops), &x[0]);
    EXPECT_EQ(choosearbitrary(&other_ops), &x[1]);
    __zent_xprt_unregister(&x[2]);
    // Removing the highest descriptor moves the maximum down to the next one in use: 700, 9, 5,
    // then 0.
    EXPECT_EQ(a->svc_maxfd, 9);
    __zent_xprt_unregister(&x[1]);
    EXPECT_EQ(a->svc_maxfd, 5);
    EXPECT_FALSE(bit_set(a, 9));
    __zent_xprt_unregister(&x[0]);
    EXPECT_EQ(a->svc_maxfd, 0);
    EXPECT_EQ(choosearbitrary(&fake_ops), nullptr);
}

TEST(SvcTable, DataAreaCachedPerInitialiser) {
    SVCXPRT x{};
    struct svc_req r {};
    r.rq_xprt = &x;
    void *pa = rqstp_to_varp(&r, area_a);
    EXPECT_EQ(pa, T_GetDataAreaPtr(area_a));
    EXPECT_EQ(rqstp_to_varp(&r, area_a), pa);
    void *pb = rqstp_to_varp(&r, area_b);
    EXPECT_NE(pb, pa);
    EXPECT_EQ(pb, T_GetDataAreaPtr(area_b));
    EXPECT_EQ(rqstp_to_varp(nullptr, area_a), pa);
}

TEST(SvcTable, XprtInfoOnTheWire) {
    struct svc_xprtinfo info = {"tcp", 0, 7, -1, {0, 0, 0, 0}};
    char buf[64];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_ENCODE);
    ASSERT_TRUE(__zent_xdr_svcinfo(&x, &info));
    ASSERT_EQ(XDR_GETPOS(&x), 32u);
    // Eight 4-byte words: 7 in the third, -1 as ff bytes in the fourth, zeros elsewhere. The text
    // tcp is not part of the encoding.
    const unsigned char want[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(memcmp(buf, want, sizeof(want)), 0);
}

} // namespace
