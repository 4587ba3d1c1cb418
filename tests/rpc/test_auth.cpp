// Authentication flavours: AUTH_UNIX against libtirpc's bytes, flavour 30013 states, fall-back.
#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rpc/auth.h"
#include "rpc/auth_int.h"
#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/test_clnt_util.h"
#ifdef VDX_HAVE_TIRPC
#include "rpc/test_clnt_tirpc_ref.h"
#endif

namespace {

// Checks authentication handles by the bytes they marshal and by how their credential changes on
// validate and refresh. This helper encodes a handle into a large memory stream and cuts the
// buffer to the position reached, so that sizes and bytes can be compared. Other helpers build
// blobs and verifiers for flavour 30013, whose handles move between a base credential and a
// session one. The last test steps a client down from that flavour to AUTH_UNIX and then to no
// authentication.
std::vector<char> marshal(AUTH *a) {
    std::vector<char> buf(70000);
    XDR x;
    __zent_xdrmem_create(&x, buf.data(), (u_int)buf.size(), XDR_ENCODE);
    EXPECT_TRUE(AUTH_MARSHALL(a, &x));
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

#ifdef VDX_HAVE_TIRPC
struct unix_case {
    const char *name;
    std::string machine;
    int uid, gid, ngroups;
};

class AuthUnixBytes : public ::testing::TestWithParam<unix_case> {};

// The reference marshals first and reports the stamp it used; building our handle with the same
// stamp makes the two byte strings comparable.
TEST_P(AuthUnixBytes, EqualLibtirpcWithTheSameStamp) {
    const unix_case &c = GetParam();
    std::vector<int> gids;
    for (int i = 0; i < c.ngroups; i++)
        gids.push_back(100 + i * 3);
    std::vector<char> ref(1000);
    unsigned long stamp = 0;
    unsigned n = ref_authunix_marshal(ref.data(), (unsigned)ref.size(), c.machine.c_str(), c.uid,
                                      c.gid, c.ngroups, gids.data(), &stamp);
    ASSERT_GT(n, 0u);
    ref.resize(n);
    AUTH *a =
        authsys_create_stamped(stamp, c.machine.c_str(), c.uid, c.gid, c.ngroups, gids.data());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(marshal(a), ref);
    AUTH_DESTROY(a);
}

// The values sit on edges of the encoding: no groups, the full 16 groups, a 5-byte name that needs
// 3 bytes of padding, and a name of 255 bytes, one short of the length refused below.
INSTANTIATE_TEST_SUITE_P(Params, AuthUnixBytes,
                         ::testing::Values(unix_case{"plain", "host", 1000, 100, 0},
                                           unix_case{"groups16", "a.b.example", 0, 0, 16},
                                           unix_case{"odd_name", "abcde", 65534, 65534, 3},
                                           unix_case{"long_name", std::string(255, 'm'), 1, 2, 1}),
                         [](const auto &i) { return std::string(i.param.name); });
#endif

TEST(AuthUnix, LimitsOfTheParameters) {
    std::vector<int> gids(17, 5);
    // Cleared first, so that the ENOMEM checked below can only come from the refused call with 17
    // groups.
    errno = 0;
    EXPECT_EQ(__zent_authsys_create("h", 1, 1, 17, gids.data()), nullptr);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(__zent_authsys_create(std::string(256, 'h').c_str(), 1, 1, 0, nullptr), nullptr);
}

// Decoding allocates the name and the group array, so the caller has to release the result with
// the free pass of the same filter. The structure is zeroed first because decoding allocates where
// it finds null pointers.
struct authunix_parms decode_parms(AUTH *a) {
    struct authunix_parms p;
    memset(&p, 0, sizeof(p));
    XDR x;
    __zent_xdrmem_create(&x, a->ah_cred.oa_base, a->ah_cred.oa_length, XDR_DECODE);
    EXPECT_TRUE(__zent_xdr_authunix_parms(&x, &p));
    return p;
}

TEST(AuthUnix, DefaultSendsAtMost16Groups) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set 20 supplementary groups";
    std::vector<gid_t> groups;
    // Groups 1000 to 1019 make 20, four more than the credential carries. The first one has to be
    // 1000, which shows that the list is cut at its end.
    for (gid_t g = 1000; g < 1020; g++)
        groups.push_back(g);
    ASSERT_EQ(setgroups(groups.size(), groups.data()), 0);
    AUTH *a = __zent_authsys_create_default();
    ASSERT_NE(a, nullptr);
    struct authunix_parms p = decode_parms(a);
    EXPECT_EQ(p.aup_len, 16u);
    EXPECT_EQ(p.aup_gids[0], 1000u);
    uid_t ruid;
    get_saved_uids(&ruid, nullptr);
    EXPECT_EQ(p.aup_uid, (u_int)ruid);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_authunix_parms), &p);
    AUTH_DESTROY(a);
}

TEST(AuthUnix, ShortCredentialAndRefresh) {
    AUTH *a = __zent_authsys_create("h", 1, 2, 0, nullptr);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(AUTH_REFRESH(a)); // the base credential is in use
    // AUTH_SHORT verifier: its body is an opaque_auth that becomes the credential.
    char body[16];
    XDR x;
    __zent_xdrmem_create(&x, body, sizeof(body), XDR_ENCODE);
    char sh[4] = {9, 9, 9, 9};
    struct opaque_auth inner = {AUTH_SHORT, sh, 4};
    ASSERT_TRUE(__zent_xdr_opaque_auth(&x, &inner));
    // The encoded inner credential takes 4 bytes of flavour, 4 of length and 4 of body, so the
    // position passed as the length is 12.
    struct opaque_auth verf = {AUTH_SHORT, body, XDR_GETPOS(&x)};
    EXPECT_TRUE(AUTH_VALIDATE(a, &verf));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_SHORT);
    std::vector<char> m = marshal(a);
    ASSERT_EQ(m.size(), 20u); // flavour, length, 4 bytes; the null verifier
    EXPECT_EQ(memcmp(m.data() + 8, sh, 4), 0);
    // Now there is a short credential to give up, so the refresh succeeds and puts the AUTH_UNIX
    // one back.
    EXPECT_TRUE(AUTH_REFRESH(a));
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_UNIX);
    AUTH_DESTROY(a);
}

TEST(AuthNone, SharedAndEmpty) {
    AUTH *a = __zent_authnone_create();
    EXPECT_EQ(a, __zent_authnone_create());
    std::vector<char> m = marshal(a);
    // Credential and verifier each encode as a zero flavour and a zero length, 8 bytes apiece.
    EXPECT_EQ(m, std::vector<char>(16, 0));
    EXPECT_FALSE(AUTH_REFRESH(a));
    AUTH_DESTROY(a); // shared: nothing happens
    EXPECT_EQ(marshal(__zent_authnone_create()).size(), 16u);
}

/* A blob naming the server "srv" at offset 16. */
std::vector<char> make_blob(size_t len, const char *server = "srv") {
    // The name is stored as an XDR string: a big-endian length in bytes 16 to 19, then the
    // characters. Only the lowest length byte is filled in, so names have to stay below 256 bytes,
    // and len has to be at least 20 plus the name length. For "srv" the bytes are 0 0 0 3 s r v.
    std::vector<char> b(len, 'b');
    size_t n = strlen(server);
    b[16] = b[17] = b[18] = 0;
    b[19] = (char)n;
    memcpy(b.data() + 20, server, n);
    return b;
}

// Writes kind and word as two big-endian words, so word 7 becomes 0 0 0 7. The result points into
// store, which therefore has to outlive it and must not be resized meanwhile.
struct opaque_auth zent_verf(std::vector<char> &store, uint32_t kind, uint32_t word) {
    store.assign(8, 0);
    for (int i = 0; i < 4; i++) {
        store[i] = (char)(kind >> (24 - 8 * i));
        store[4 + i] = (char)(word >> (24 - 8 * i));
    }
    return {AUTH_ZENT, store.data(), 8};
}

TEST(AuthZent, BlobServerName) {
    char buf[256];
    std::vector<char> b = make_blob(64, "backup.example");
    EXPECT_STREQ(authzent_get_server(b.data(), (u_int)b.size(), buf), "backup.example");
    // Sixteen bytes end just before the length word of the name, so there is nothing to read a
    // name from.
    EXPECT_EQ(authzent_get_server(b.data(), 16, buf), nullptr);
    EXPECT_EQ(authzent_get_server(b.data(), 22, buf), nullptr); // string runs past the blob
    std::vector<char> b16(16, 'x');
    EXPECT_EQ(authzent_create(nullptr, "srv", b16.data(), 16), nullptr);
}

TEST(AuthZent, SessionExchange) {
    std::vector<char> b = make_blob(40);
    AUTH *a = authzent_create(nullptr, "srv", b.data(), (u_int)b.size());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_ZENT);
    // The kind word and the blob length word add 8 bytes to the 40 of the blob.
    EXPECT_EQ(a->ah_cred.oa_length, 8u + 40u);
    // Kept to show later, by comparing pointers, that the handle returns to this very buffer and
    // not to an equal copy.
    char *base = a->ah_cred.oa_base;
    EXPECT_FALSE(AUTH_REFRESH(a)); // right after creation

    std::vector<char> s1, s2, s3;
    struct opaque_auth v1 = zent_verf(s1, AUTHZENT_SESSION, 7);
    std::vector<char> want = s1;
    // The verifier body is taken over: make it an allocation as a decoded reply's is.
    char *heap = static_cast<char *>(malloc(8));
    memcpy(heap, v1.oa_base, 8);
    v1.oa_base = heap;
    EXPECT_TRUE(AUTH_VALIDATE(a, &v1));
    // The null pointer shows that the handle now owns the body, so the test must not free heap
    // itself.
    EXPECT_EQ(v1.oa_base, nullptr);
    ASSERT_EQ(a->ah_cred.oa_length, 8u);
    EXPECT_EQ(std::vector<char>(a->ah_cred.oa_base, a->ah_cred.oa_base + 8), want);
    // A second session verifier changes nothing.
    struct opaque_auth v2 = zent_verf(s2, AUTHZENT_SESSION, 9);
    EXPECT_TRUE(AUTH_VALIDATE(a, &v2));
    EXPECT_EQ(std::vector<char>(a->ah_cred.oa_base, a->ah_cred.oa_base + 8), want);
    // Marshalled: flavour, body, null verifier.
    std::vector<char> m = marshal(a);
    // Flavour and length take 8 bytes, the session body 8 and the null verifier 8.
    ASSERT_EQ(m.size(), 24u);
    EXPECT_EQ((unsigned char)m[2], 0x75u); // 30013 = 0x753d
    EXPECT_EQ((unsigned char)m[3], 0x3du);
    // Refresh goes back to the base credential.
    EXPECT_TRUE(AUTH_REFRESH(a));
    EXPECT_EQ(a->ah_cred.oa_base, base);
    // A restore verifier also returns to the base credential.
    struct opaque_auth v3 = zent_verf(s3, AUTHZENT_RESTORE, 1);
    EXPECT_TRUE(AUTH_VALIDATE(a, &v3));
    EXPECT_EQ(a->ah_cred.oa_base, base);
    // A body that does not decode is refused; another flavour is ignored.
    struct opaque_auth bad = {AUTH_ZENT, s3.data(), 3};
    EXPECT_FALSE(AUTH_VALIDATE(a, &bad));
    struct opaque_auth other = {AUTH_UNIX, s3.data(), 3};
    EXPECT_TRUE(AUTH_VALIDATE(a, &other));
    AUTH_DESTROY(a);
}

int g_callouts = 0;
int give_blob(const char *server, CLIENT *, char **blob, u_int *len) {
    g_callouts++;
    // Each call returns a blob 4 bytes longer than the last, 36 and then 40 bytes, so the
    // credential length tells which call supplied it.
    std::vector<char> b = make_blob(32 + g_callouts * 4, server != nullptr ? server : "srv");
    *blob = static_cast<char *>(malloc(b.size()));
    memcpy(*blob, b.data(), b.size());
    *len = (u_int)b.size();
    return 1;
}

TEST(AuthZent, CalloutSuppliesAndRenewsTheBlob) {
    set_authzent_callout(give_blob);
    AUTH *a = authzent_create(nullptr, "srv", nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(g_callouts, 1);
    EXPECT_EQ(a->ah_cred.oa_length, 8u + 36u);
    std::vector<char> s;
    struct opaque_auth v = zent_verf(s, AUTHZENT_SESSION, 3);
    char *heap = static_cast<char *>(malloc(8));
    memcpy(heap, v.oa_base, 8);
    v.oa_base = heap;
    // The session has to be set up first, since a refresh right after creation is refused and
    // would not reach the callout.
    ASSERT_TRUE(AUTH_VALIDATE(a, &v));
    ASSERT_TRUE(AUTH_REFRESH(a));
    EXPECT_EQ(g_callouts, 2);
    EXPECT_EQ(a->ah_cred.oa_length, 8u + 40u); // a new blob
    AUTH_DESTROY(a);
    // The callout is set without naming a handle, so it is cleared here to keep it away from later
    // tests.
    set_authzent_callout(nullptr);
}

TEST(AuthZent, Login) {
    AUTH *a = authzent_login_create(nullptr, "user", "digest", nullptr);
    ASSERT_NE(a, nullptr);
    struct authzent_cred c;
    memset(&c, 0, sizeof(c));
    XDR x;
    __zent_xdrmem_create(&x, a->ah_cred.oa_base, a->ah_cred.oa_length, XDR_DECODE);
    ASSERT_TRUE(xdr_authzent_cred(&x, &c));
    EXPECT_EQ(c.ac_kind, (uint32_t)AUTHZENT_LOGIN);
    EXPECT_STREQ(c.ac_user, "user");
    EXPECT_STREQ(c.ac_passwd, "digest");
    EXPECT_STREQ(c.ac_third, "");
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
    // The kind takes 4 bytes, "user" 4 + 4, "digest" 4 + 6 + 2 of padding, and the absent third
    // string just a zero length.
    EXPECT_EQ(a->ah_cred.oa_length, 4u + 8u + 12u + 4u);
    AUTH_DESTROY(a);
    EXPECT_EQ(authzent_login_create(nullptr, "user", nullptr, nullptr), nullptr);
    EXPECT_EQ(authzent_login_create(nullptr, std::string(65, 'u').c_str(), "d", nullptr), nullptr);
}

TEST(AuthZent, CredentialFilterRejectsUnknownKindsAndOverlongBlobs) {
    const unsigned char kind5[] = {0, 0, 0, 5, 0, 0, 0, 0};
    // Kind 0 with a declared blob length of 0x7ff0 = 32752, followed by only 4 bytes.
    const unsigned char longblob[] = {0, 0, 0, 0, 0, 0, 0x7f, 0xf0, 1, 2, 3, 4};
    for (auto [p, n] : {std::pair{kind5, sizeof(kind5)}, std::pair{longblob, sizeof(longblob)}}) {
        struct authzent_cred c;
        memset(&c, 0, sizeof(c));
        XDR x;
        __zent_xdrmem_create(&x, (char *)p, (u_int)n, XDR_DECODE);
        EXPECT_FALSE(xdr_authzent_cred(&x, &c));
        // A refused decode may have allocated some fields already. Zeroing c beforehand lets the
        // free pass run over the fields that were not reached.
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_authzent_cred), &c);
    }
}

/* A client with no transport: only the authentication slot and control are used. */
bool_t ctl_ok(CLIENT *, u_int, void *) {
    return TRUE;
}
// Only the control slot is filled, so a test using this table must not make a call or use another
// operation through the client.
const struct clnt_ops k_ctl_ops = {nullptr, nullptr, nullptr, nullptr, nullptr, ctl_ok};

TEST(AuthChoice, DefaultAndFallBack) {
    CLIENT cl = {nullptr, &k_ctl_ops, nullptr};
    AUTH *a = auth_create_default(&cl, "srv", nullptr, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_UNIX);
    std::vector<char> b = make_blob(40);
    a = auth_create_default(&cl, "srv", b.data(), (u_int)b.size());
    EXPECT_EQ(a->ah_cred.oa_flavor, AUTH_ZENT);
    // Each fall-back replaces cl_auth by the next weaker flavour: first AUTH_UNIX, then the shared
    // empty handle. From there it returns false and leaves the handle in place, and a client with
    // no handle at all gets false as well.
    ASSERT_TRUE(authfallback(&cl));
    EXPECT_EQ(cl.cl_auth->ah_cred.oa_flavor, AUTH_UNIX);
    ASSERT_TRUE(authfallback(&cl));
    EXPECT_EQ(cl.cl_auth, __zent_authnone_create());
    EXPECT_FALSE(authfallback(&cl));
    EXPECT_EQ(cl.cl_auth, __zent_authnone_create());
    cl.cl_auth = nullptr;
    EXPECT_FALSE(authfallback(&cl));
}

} // namespace
