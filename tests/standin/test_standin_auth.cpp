/* The authentication procedures of the server daemon: credentials, their
 * coding with the key, service locations, parameters and the flavours the
 * stand-in accepts. */
#include "standin_test.h"

#include <arpa/inet.h>

using namespace standin_test;

namespace {

// Ten seconds and no microseconds, the limit for the one direct clnt_call here; a server that
// stays silent then yields a failed call instead of a hung test.
const timeval kTimeout = {10, 0};

// The outcome of one authenticate() call, copied out of the RPC reply so it outlives the reply's
// memory. Status starts as RAP_ERROR, so a client that cannot be created or a failed call reads as
// an error with code 0, and the remaining fields keep their defaults.
struct Issued {
    rap_status status = RAP_ERROR;
    int code = 0;
    std::string cred; /* as on the wire */
    bool has_loc = false;
    std::string host, transport;
    unsigned prog = 0, vers = 0;
};

// Sends one request as user "oracle" on host "asker.example" with number 77, values the credential
// test later looks for inside the blob. The optional last argument adds a single attribute that
// picks the index version.
Issued authenticate(const vdx_standin::Server &s, const char *service,
                    const char *pref_index_version = nullptr) {
    Issued out;
    CLIENT *c = client(s, VDXPROG, VDXVERS);
    if (!c)
        return out;
    zentauth_parms p{};
    p.time1 = p.time2 = static_cast<int>(time(nullptr));
    p.nskind = const_cast<char *>("");
    p.domain = const_cast<char *>("");
    p.host = const_cast<char *>("asker.example");
    p.number = 77;
    p.user = const_cast<char *>("oracle");
    attr a{};
    val v{};
    // The attribute and its value are locals at function scope because the request only points at
    // them until the call is done. Both are zeroed, so the list ends after this one entry.
    if (pref_index_version) {
        a.name = const_cast<char *>("auth index preferred version");
        v.text = const_cast<char *>(pref_index_version);
        a.values = &v;
        p.attrs = &a;
    }
    ZENT_AUTH_args args{};
    args.service = const_cast<char *>(service);
    args.parms = &p;
    zentauth_reply r{};
    if (zent_auth_2(&args, &r, c) == RPC_SUCCESS) {
        out.status = r.status;
        if (r.status == RAP_SUCCESS) {
            // The blob is binary and may hold zero bytes, so it is copied by length and not as a C
            // string.
            if (zentauth_ocred *cr = r.zentauth_reply_u.ok.cred)
                out.cred.assign(cr->zentauth_ocred_val, cr->zentauth_ocred_len);
            if (zentsvc_parms *l = r.zentauth_reply_u.ok.svc) {
                out.has_loc = true;
                out.host = l->host;
                out.transport = l->transport;
                out.prog = l->prog;
                out.vers = l->vers;
            }
        } else if (r.status == RAP_ERROR) {
            out.code = r.zentauth_reply_u.err.code;
        }
    }
    // Frees what the decoder allocated, which is possible only now that the strings are copied
    // into out. It also runs after a failed call, where r still holds the zeros it started with.
    reset(XP(xdr_zentauth_reply), r);
    clnt_destroy(c);
    return out;
}

// Reads a big-endian 32-bit word, so bytes 00 00 00 05 give 5. The memcpy allows any alignment;
// the caller must make sure that four bytes exist at the offset.
uint32_t word(const std::string &s, size_t at) {
    uint32_t w;
    std::memcpy(&w, s.data() + at, 4);
    return ntohl(w);
}

/* The name at offset 16 of a decoded blob, "" when it does not decode. */
std::string blob_server(const std::string &blob) {
    // With 16 bytes or fewer there is no name, and the subtraction for the stream size below would
    // reach zero or wrap around.
    if (blob.size() <= 16)
        return "";
    XDR x;
    xdrmem_create(&x, const_cast<char *>(blob.data()) + 16, static_cast<u_int>(blob.size() - 16),
                  XDR_DECODE);
    char buf[256] = {};
    // A non-null target makes xdr_string fill buf instead of allocating. The limit of 255 leaves
    // room for the terminator, and a longer announced length, typical of bytes that are still
    // coded, makes the decode fail.
    char *p = buf;
    bool ok = xdr_string(&x, &p, 255);
    xdr_destroy(&x);
    return ok ? buf : "";
}

TEST_F(StandinTest, CredentialsNameTheServiceLocation) {
    // The expected location for each service. The two vdxindexd rows differ only in the preferred
    // version, "6" or "5", which selects the program version returned; vdxd gets a credential but
    // no location.
    struct Case {
        const char *service;
        const char *pref;
        bool loc;
        unsigned prog, vers;
    } cases[] = {
        {"vdxmmdbd", nullptr, true, MMDBPROG, MMDBVERS},
        {"vdxmmd", nullptr, true, MMPROG, MMVERS},
        {"vdxindexd", "6", true, VDXFXPROG, VDXFXVERS6},
        {"vdxindexd", "5", true, VDXFXPROG, VDXFXVERS},
        {"vdxexec", nullptr, true, EXECPROG, EXECVERS},
        {"vdxd", nullptr, false, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.service);
        Issued i = authenticate(srv, k.service, k.pref);
        ASSERT_EQ(i.status, RAP_SUCCESS);
        ASSERT_EQ(i.has_loc, k.loc);
        if (k.loc) {
            EXPECT_EQ(i.host, "localhost");
            EXPECT_EQ(i.transport, "tcp");
            EXPECT_EQ(i.prog, k.prog);
            EXPECT_EQ(i.vers, k.vers);
            /* the location is served: its port is known to the port mapper */
            EXPECT_NE(srv.port(i.prog, i.vers), 0);
        }
        /* the body of a standard credential holds at most 400 bytes: kind,
         * length and the blob padded */
        EXPECT_LE(8 + (i.cred.size() + 3) / 4 * 4, 400u);
        // Checked for vdxd as well: its blob names the server even though the reply carries no
        // location.
        std::string blob = decode_cred(i.cred.data(), i.cred.size(), kDefaultKey);
        EXPECT_EQ(blob_server(blob), "localhost");
        EXPECT_EQ(blob_server(i.cred), ""); /* not readable before decoding */
    }
}

TEST_F(StandinTest, CredentialCarriesTheAskerCodedWithTheKey) {
    Issued i = authenticate(srv, "vdxmmd");
    ASSERT_EQ(i.status, RAP_SUCCESS);
    std::string blob = decode_cred(i.cred.data(), i.cred.size(), kDefaultKey);
    EXPECT_EQ(word(blob, 8), MMPROG);
    EXPECT_EQ(word(blob, 12), MMVERS);
    // Skips the 16 leading bytes, the 4-byte name length and the name padded to a multiple of
    // four: "localhost" has 9 characters, padded to 12, so the record starts at 32.
    size_t at = 16 + 4 + (std::string("localhost").size() + 3) / 4 * 4;
    // Must hold before the subtraction below, which is unsigned and would wrap for a short blob.
    ASSERT_GT(blob.size(), at);
    /* the rest is the parameter record, coded once more with the key */
    std::string rest = decode_cred(blob.data() + at, blob.size() - at, kDefaultKey);
    XDR x;
    // The stream reads straight from rest, so that string has to stay unchanged until decoding is
    // over.
    xdrmem_create(&x, rest.data(), static_cast<u_int>(rest.size()), XDR_DECODE);
    zentauth_parms p{};
    ASSERT_TRUE(xdr_zentauth_parms(&x, &p));
    EXPECT_STREQ(p.user, "oracle");
    EXPECT_STREQ(p.host, "asker.example");
    EXPECT_EQ(p.number, 77u);
    xdr_destroy(&x);
    reset(XP(xdr_zentauth_parms), p);
}

/* The key is a setting: option or environment, the default otherwise. */
TEST_F(StandinTest, KeyComesFromTheSettings) {
    unsigned char key[32];
    std::string hex;
    for (int i = 0; i < 32; i++) {
        // Gives 32 different bytes, starting a5, a2, ab; the largest product, 31 * 7 = 217, still
        // fits in a byte.
        key[i] = static_cast<unsigned char>(0xA5 ^ (i * 7));
        char b[3];
        std::snprintf(b, sizeof b, "%02x", key[i]);
        hex += b;
    }
    for (int how = 0; how < 2; how++) {
        SCOPED_TRACE(how ? "environment" : "option");
        if (how)
            start({}, {{"VDX_STANDIN_AUTH_KEY", hex}});
        else
            start({"--auth-key", hex});
        Issued i = authenticate(srv, "vdxmmdbd");
        ASSERT_EQ(i.status, RAP_SUCCESS);
        EXPECT_EQ(blob_server(decode_cred(i.cred.data(), i.cred.size(), key)), "localhost");
        // The default key must fail on the same blob, which shows that the configured key replaced
        // it and was not merely accepted beside it.
        EXPECT_EQ(blob_server(decode_cred(i.cred.data(), i.cred.size(), kDefaultKey)), "");
    }
}

TEST_F(StandinTest, UnknownServiceIsRefused) {
    Issued i = authenticate(srv, "nosuchd");
    ASSERT_EQ(i.status, RAP_ERROR);
    // The severity is the thousands digit of the code: 3012 and 23012 both give 3.
    int severity = (i.code / 1000) % 10;
    EXPECT_NE(severity, 3); /* not busy: no retries */
    EXPECT_NE(severity, 4);
}

/* AUTH_NONE, AUTH_UNIX and flavour 30013 with the issued blob are accepted
 * on every program. */
TEST_F(StandinTest, AcceptsTheThreeFlavours) {
    Issued i = authenticate(srv, "vdxmmd");
    ASSERT_EQ(i.status, RAP_SUCCESS);
    // Flavour 30013 presents the decoded blob, not the coded bytes that came in the reply.
    std::string blob = decode_cred(i.cred.data(), i.cred.size(), kDefaultKey);
    struct Prog {
        unsigned long prog, vers;
    } progs[] = {{VDXPROG, VDXVERS},    {MMPROG, MMVERS},       {MMDBPROG, MMDBVERS},
                 {MMDBPROG, MMDBVERS6}, {VDXFXPROG, VDXFXVERS}, {VDXFXPROG, VDXFXVERS6},
                 {RAPPROG, RAPVERS},    {EXECPROG, EXECVERS}};
    for (const Prog &p : progs) {
        for (int flavour : {AUTH_NONE, AUTH_UNIX, 30013}) {
            SCOPED_TRACE(testing::Message() << p.prog << "/" << p.vers << " flavour " << flavour);
            // A new client for each pair of program and flavour, so no authentication handle
            // carries over. AUTH_NONE keeps the handle that client() installed; the other two
            // flavours destroy it before putting theirs in place.
            CLIENT *c = client(srv, p.prog, p.vers);
            ASSERT_NE(c, nullptr);
            if (flavour == AUTH_UNIX) {
                auth_destroy(c->cl_auth);
                c->cl_auth = authunix_create_default();
            } else if (flavour == 30013) {
                auth_destroy(c->cl_auth);
                c->cl_auth = zent_auth_create(blob);
            }
            // Procedure 0 is the customary RPC null procedure, without arguments or result, so
            // success depends on the program, version and credential alone.
            EXPECT_EQ(clnt_call(c, 0, XP(xdr_void), nullptr, XP(xdr_void), nullptr, kTimeout),
                      RPC_SUCCESS);
            auth_destroy(c->cl_auth); /* the client does not own it */
            clnt_destroy(c);
        }
    }
}

std::string parms_value(const vdx_standin::Server &s, const char *service, const char *attr_name,
                        rap_status *status) {
    CLIENT *c = client(s, VDXPROG, VDXVERS);
    ZENT_PARMS_args a{};
    a.service = const_cast<char *>(service);
    zentparms_reply r{};
    std::string out = "<none>";
    *status = RAP_ERROR;
    if (zent_parms_2(&a, &r, c) == RPC_SUCCESS) {
        *status = r.status;
        if (r.status == RAP_SUCCESS)
            for (attr *at = r.zentparms_reply_u.parms.attrs; at; at = at->next)
                if (std::string(at->name) == attr_name && at->values)
                    out = at->values->text;
    }
    reset(XP(xdr_zentparms_reply), r);
    clnt_destroy(c);
    return out;
}

TEST_F(StandinTest, MediaManagerParameters) {
    rap_status st;
    EXPECT_EQ(parms_value(srv, "vdxmmd", "store index entries", &st), "No");
    EXPECT_EQ(st, RAP_SUCCESS);
    EXPECT_EQ(parms_value(srv, "vdxmmd", "immedate mode", &st), "<none>");
    /* the index look-up's parameters: a record without attributes */
    EXPECT_EQ(parms_value(srv, "vdxstat", "store index entries", &st), "<none>");
    EXPECT_EQ(st, RAP_SUCCESS);
    parms_value(srv, "nosuchd", "store index entries", &st);
    EXPECT_EQ(st, RAP_ERROR);
    // Restarts the server with other settings: the attribute now reads "Yes", and the fault turns
    // the earlier vdxstat success into an error while vdxmmd still answers.
    start({"--index-entries", "Yes", "--fault", "refuse:vdxstat"});
    EXPECT_EQ(parms_value(srv, "vdxmmd", "store index entries", &st), "Yes");
    parms_value(srv, "vdxstat", "store index entries", &st);
    EXPECT_EQ(st, RAP_ERROR);
}

TEST_F(StandinTest, RenewalAndNonce) {
    Issued i = authenticate(srv, "vdxmmd");
    ASSERT_EQ(i.status, RAP_SUCCESS);
    CLIENT *c = client(srv, VDXPROG, VDXVERS);
    zentauth_ocred cr;
    std::string blob = decode_cred(i.cred.data(), i.cred.size(), kDefaultKey);
    cr.zentauth_ocred_len = static_cast<u_int>(blob.size());
    // The credential borrows the blob's memory, so blob must stay alive and unresized through the
    // renewal call. Renewal sends the decoded form, but the fresh credential comes back coded and
    // is decoded again below.
    cr.zentauth_ocred_val = blob.data();
    ZENT_REAUTH_args ra{};
    ra.cred = &cr;
    zentauth_reply r{};
    ASSERT_EQ(zent_reauth_2(&ra, &r, c), RPC_SUCCESS);
    ASSERT_EQ(r.status, RAP_SUCCESS);
    ASSERT_NE(r.zentauth_reply_u.ok.cred, nullptr);
    std::string fresh = decode_cred(r.zentauth_reply_u.ok.cred->zentauth_ocred_val,
                                    r.zentauth_reply_u.ok.cred->zentauth_ocred_len, kDefaultKey);
    EXPECT_EQ(blob_server(fresh), "localhost");
    // The reply is released before r is used again, since a decoder given leftover pointers would
    // write into them instead of allocating.
    reset(XP(xdr_zentauth_reply), r);
    // Without a credential the RPC itself still succeeds; the refusal is in the reply's status.
    ra.cred = nullptr;
    ASSERT_EQ(zent_reauth_2(&ra, &r, c), RPC_SUCCESS);
    EXPECT_EQ(r.status, RAP_ERROR);
    reset(XP(xdr_zentauth_reply), r);

    zentnonce_reply n1{}, n2{};
    ASSERT_EQ(zent_getnonce_2(nullptr, &n1, c), RPC_SUCCESS);
    ASSERT_EQ(zent_getnonce_2(nullptr, &n2, c), RPC_SUCCESS);
    EXPECT_EQ(n1.status, RAP_SUCCESS);
    // Two requests in a row must give different nonces. All 8 bytes are compared as raw memory
    // because a nonce may contain zeros.
    EXPECT_NE(std::memcmp(n1.zentnonce_reply_u.nonce, n2.zentnonce_reply_u.nonce, 8), 0);
    clnt_destroy(c);
}

/* The resource-access program carries the same authentication procedures. */
TEST_F(StandinTest, ResourceAccessProgramAuthenticates) {
    CLIENT *c = client(srv, RAPPROG, RAPVERS);
    ASSERT_NE(c, nullptr);
    ZENT_AUTH_args a{};
    a.service = const_cast<char *>("vdxmmdbd");
    zentauth_reply r{};
    // Unlike authenticate(), this request leaves the parameter record null, and the service name
    // alone is enough for success.
    ASSERT_EQ(rapproc_zent_auth_3(&a, &r, c), RPC_SUCCESS);
    EXPECT_EQ(r.status, RAP_SUCCESS);
    reset(XP(xdr_zentauth_reply), r);
    clnt_destroy(c);
}

} // namespace
