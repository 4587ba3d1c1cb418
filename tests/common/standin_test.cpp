/*
 * Gives tests two ways to talk to a running server: libtirpc clients for ordinary calls, and a raw
 * socket that does its own record marking where data follows a reply. The helpers look up a
 * program's port, make their calls and close the connection before returning, so no connection
 * state passes between them. A save yields a save-set id, recover_start() turns such an id into a
 * recover id, and retrieve() reads the stored stream with that. The fixture starts a server before
 * each test body. Failures mostly come back as zero, false or an empty result, which the test has
 * to check.
 */
#include "standin_test.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin_test {

// Fills all 32 bytes with no terminating NUL, so it must be handled by length and not as a C
// string.
const unsigned char kDefaultKey[32] = {'V', 'a', 'r', 'd', 'e', 'x', ' ', 'z', 'e', 'n', 't',
                                       ' ', 'c', 'r', 'e', 'd', 'e', 'n', 't', 'i', 'a', 'l',
                                       ' ', 'k', 'e', 'y', ' ', '3', '0', '0', '1', '3'};

static sockaddr_in loopback(unsigned short port) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sin;
}

// Returns null when the server reports no port for the program or the connection fails. Otherwise
// the caller owns the handle and ends it with clnt_destroy; RPC_ANYSOCK lets the library open the
// socket and close it with the handle.
CLIENT *client(const vdx_standin::Server &s, unsigned long prog, unsigned long vers) {
    unsigned short port = s.port(prog, vers);
    if (port == 0)
        return nullptr;
    sockaddr_in sin = loopback(port);
    int sock = RPC_ANYSOCK;
    return clnttcp_create(&sin, prog, vers, &sock, 0, 0);
}

/* Flavour 30013: the credential body is {kind 0, counted blob}; the
 * verifier sent is AUTH_NONE. */
namespace {
// auth has to stay the first member, because z_destroy casts the AUTH pointer back to the whole
// object. body owns the bytes that the credential points to.
struct ZentAuth {
    AUTH auth;
    std::vector<char> body;
};

void z_nextverf(AUTH *) {}
int z_marshal(AUTH *a, XDR *x) {
    return xdr_opaque_auth(x, &a->ah_cred) && xdr_opaque_auth(x, &a->ah_verf);
}
int z_validate(AUTH *, struct opaque_auth *) {
    return TRUE;
}
// Returning FALSE means a rejected credential is reported to the caller at once instead of being
// refreshed and sent again.
int z_refresh(AUTH *, void *) {
    return FALSE;
}
void z_destroy(AUTH *a) {
    delete reinterpret_cast<ZentAuth *>(a);
}
int z_wrap(AUTH *, XDR *x, xdrproc_t f, caddr_t p) {
    return f(x, p);
}
__auth::auth_ops kZentOps = {z_nextverf, z_marshal, z_validate, z_refresh,
                             z_destroy,  z_wrap,    z_wrap};
} // namespace

AUTH *zent_auth_create(const std::string &blob) {
    auto *z = new ZentAuth();
    // Room for the kind word, the count word and the blob padded to four bytes: a 5-byte blob
    // needs 8 + 8 = 16.
    z->body.resize(8 + (blob.size() + 3) / 4 * 4);
    XDR x;
    xdrmem_create(&x, z->body.data(), static_cast<u_int>(z->body.size()), XDR_ENCODE);
    int kind = 0;
    char *p = const_cast<char *>(blob.data());
    u_int len = static_cast<u_int>(blob.size());
    xdr_int(&x, &kind);
    xdr_bytes(&x, &p, &len, 65536);
    z->body.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    z->auth.ah_cred.oa_flavor = 30013;
    // Taken only after the last resize, since a vector that grows may move its storage and leave
    // this pointer dangling.
    z->auth.ah_cred.oa_base = z->body.data();
    z->auth.ah_cred.oa_length = static_cast<u_int>(z->body.size());
    z->auth.ah_verf = _null_auth;
    z->auth.ah_ops = &kZentOps;
    return &z->auth;
}

// XOR is its own inverse, so the same routine also produces the wire form. The key repeats, so
// byte 32 uses key[0] again.
std::string decode_cred(const char *p, size_t n, const unsigned char key[32]) {
    std::string s(p, n);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<char>(s[i] ^ key[i % 32]);
    return s;
}

// A failed connection leaves fd_ at -1, which ok() reports. The ten-second receive time-out makes
// a silent server fail a read instead of hanging the test.
Raw::Raw(unsigned short port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sin = loopback(port);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr *>(&sin), sizeof sin) != 0) {
        close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0) {
        timeval tv = {10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
}

Raw::~Raw() {
    if (fd_ >= 0)
        close(fd_);
}

// A stream socket may accept only part of the data, so the loop continues from where the last
// write stopped and retries after a signal.
static bool write_all(int fd, const char *p, size_t n) {
    while (n) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// End of stream, an error or the time-out gives false, possibly with some bytes already consumed;
// the connection is then no longer at a record boundary.
static bool read_all(int fd, char *p, size_t n) {
    while (n) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool Raw::call(unsigned long prog, unsigned long vers, unsigned long proc,
               const std::function<bool(XDR *)> &encode_args) {
    std::vector<char> buf(1 << 16);
    XDR x;
    // The first four bytes are kept free for the record mark, whose length is known only after
    // encoding.
    xdrmem_create(&x, buf.data() + 4, static_cast<u_int>(buf.size() - 4), XDR_ENCODE);
    rpc_msg m{};
    m.rm_xid = ++xid_;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = 2;
    m.rm_call.cb_prog = prog;
    m.rm_call.cb_vers = vers;
    m.rm_call.cb_proc = proc;
    m.rm_call.cb_cred = _null_auth;
    m.rm_call.cb_verf = _null_auth;
    bool ok = xdr_callmsg(&x, &m) && encode_args(&x);
    u_int n = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok)
        return false;
    // The top bit marks the last fragment and the other 31 hold the length. A call without
    // arguments has a 40-byte header, giving 0x80000028.
    uint32_t h = htonl(0x80000000u | n);
    std::memcpy(buf.data(), &h, 4);
    return write_all(fd_, buf.data(), n + 4);
}

// Appends fragments until one has the top bit set: a mark of 0x80000005 announces five final
// bytes. After a failure out may hold an incomplete record.
bool Raw::record(std::string &out) {
    out.clear();
    for (;;) {
        uint32_t h;
        if (!read_all(fd_, reinterpret_cast<char *>(&h), 4))
            return false;
        h = ntohl(h);
        size_t n = h & 0x7FFFFFFFu;
        size_t at = out.size();
        out.resize(at + n);
        if (n && !read_all(fd_, out.data() + at, n))
            return false;
        if (h & 0x80000000u)
            return true;
    }
}

// Gives -2 when no record arrives and -1 when it does not decode or the call was denied; otherwise
// the accept status, where SUCCESS is 0.
int Raw::reply(std::string *body) {
    std::string rec;
    if (!record(rec))
        return -2;
    XDR x;
    xdrmem_create(&x, rec.data(), static_cast<u_int>(rec.size()), XDR_DECODE);
    rpc_msg m{};
    // With xdr_void as the result filter, decoding stops right after the reply header, so the
    // stream position is where the body starts.
    m.acpted_rply.ar_results.proc = XP(xdr_void);
    m.acpted_rply.ar_results.where = nullptr;
    bool ok = xdr_replymsg(&x, &m);
    u_int pos = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok || m.rm_reply.rp_stat != MSG_ACCEPTED)
        return -1;
    if (body)
        *body = rec.substr(pos);
    return m.acpted_rply.ar_stat;
}

static const timeval kTimeout = {10, 0};

// Runs start, chunks and send in that order on one connection, and returns 0 if any step fails.
// chunk must be above zero or the loop would not advance; 25000 bytes at the default size go out
// as 10240, 10240 and 4520.
ssid_t save(const vdx_standin::Server &s, const std::string &cl, const std::string &name,
            const std::string &data, size_t chunk) {
    CLIENT *c = client(s, MMPROG, MMVERS);
    if (!c)
        return 0;
    ss_t ss{};
    ss.client = const_cast<char *>(cl.c_str());
    ss.name = const_cast<char *>(name.c_str());
    MM_SSTART_args sa{};
    sa.ss = &ss;
    sa.now = static_cast<u_int>(time(nullptr));
    sstart_reply sr{};
    ssid_t id = 0;
    if (mm_sstart_5(&sa, &sr, c) == RPC_SUCCESS && sr.status == MM_OK) {
        id = sr.sstart_reply_u.ok.ssid;
        for (size_t off = 0; off < data.size(); off += chunk) {
            MM_CHUNK_args ca{};
            ca.ssid = id;
            ca.chunk.chunk_t_len = static_cast<u_int>(std::min(chunk, data.size() - off));
            ca.chunk.chunk_t_val = const_cast<char *>(data.data() + off);
            // With no result filter and a zero time-out the client queues the call and does not
            // wait. The ordinary mm_send_5 call afterwards flushes the queue and waits for the
            // answer.
            timeval zero = {0, 0};
            /* batched: no reply routine, no time-out */
            if (clnt_call(c, MM_CHUNK, XP(xdr_MM_CHUNK_args), reinterpret_cast<caddr_t>(&ca),
                          nullptr, nullptr, zero) != RPC_SUCCESS) {
                id = 0;
                break;
            }
        }
        MM_SEND_args se{};
        se.ssid = id;
        se.files = 1;
        mm_reply mr{};
        // A failed chunk has already set id to 0, and the test of id then skips the send.
        if (id && (mm_send_5(&se, &mr, c) != RPC_SUCCESS || mr.status != MM_OK))
            id = 0;
        reset(XP(xdr_mm_reply), mr);
    }
    reset(XP(xdr_sstart_reply), sr);
    clnt_destroy(c);
    (void)kTimeout;
    return id;
}

std::vector<ss_t> fetch_by_name(const vdx_standin::Server &s, const std::string &cl,
                                const std::string &name) {
    std::vector<ss_t> out;
    CLIENT *c = client(s, MMDBPROG, MMDBVERS);
    if (!c)
        return out;
    MMDB_FETCHSS_NAME_args a{};
    a.flag = TRUE;
    a.client = const_cast<char *>(cl.c_str());
    a.name = const_cast<char *>(name.c_str());
    ss_rslt r{};
    if (mmdb_fetchss_name_5(&a, &r, c) == RPC_SUCCESS && r.status == MMDB_RECORDS)
        for (ss_lst *l = r.ss_rslt_u.list; l; l = l->next)
            if (l->ss) {
                // The copy is shallow and the reply is freed below, so pointers kept in it would
                // dangle. clones_len survives as a count only; there is no array behind it.
                ss_t copy = *l->ss;
                copy.client = nullptr; /* keep only the scalar fields */
                copy.name = nullptr;
                copy.attrs = nullptr;
                copy.clones.clones_len = l->ss->clones.clones_len;
                copy.clones.clones_val = nullptr;
                out.push_back(copy);
            }
    reset(XP(xdr_ss_rslt), r);
    clnt_destroy(c);
    return out;
}

// Returns 0 when there is no recover id. err is filled whenever the call itself completes, even if
// an id was granted, and stays untouched when the call fails.
unsigned recover_start(const vdx_standin::Server &s, ssid_t ssid, std::string *err) {
    CLIENT *c = client(s, VDXPROG, VDXVERS);
    if (!c)
        return 0;
    rlist_t rl{};
    rl.ssid = ssid;
    rlistp_t rp = &rl;
    VDX_RSTART64_args a{};
    a.sessid = 1;
    a.rlist = &rp;
    a.count = 1;
    rstart_reply r{};
    unsigned rid = 0;
    if (vdx_rstart64_2(&a, &r, c) == RPC_SUCCESS) {
        if (r.info)
            rid = r.info->recover_id;
        if (err)
            *err = std::to_string(r.err.code) + " " + (r.err.text ? r.err.text : "");
    }
    reset(XP(xdr_rstart_reply), r);
    clnt_destroy(c);
    return rid;
}

bool retrieve(const vdx_standin::Server &s, unsigned rid, std::string &out) {
    Raw raw(s.port(MMPROG, MMVERS));
    if (!raw.ok() ||
        !raw.call(MMPROG, MMVERS, MM_RETRIEVE, [&](XDR *x) { return xdr_u_int(x, &rid) != 0; }))
        return false;
    std::string body;
    // The reply must carry no results of its own; the stream is the next record on the same
    // connection, which is why a raw socket is used here.
    if (raw.reply(&body) != SUCCESS || !body.empty())
        return false;
    return raw.record(out);
}

// A linear congruential sequence modulo 2^32, so equal seeds give equal bytes on every run. Bits
// 16 to 23 are taken because the low bits of such a sequence repeat after very few steps.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

void StandinTest::SetUp() {
    /* a connection the server drops must fail the call, not the test */
    signal(SIGPIPE, SIG_IGN);
    start({});
}

// A fatal assertion returns only from this function, so a test that calls it directly carries on
// after a failed start unless it checks for that.
void StandinTest::start(const std::vector<std::string> &args,
                        const std::vector<std::pair<std::string, std::string>> &env) {
    vdx_standin::Options o;
    o.args = args;
    o.env = env;
    std::string err;
    ASSERT_TRUE(srv.start(o, &err)) << err;
}

} // namespace standin_test
