// Authentication records against libtirpc's encodings, the call loop over
// a scripted client, the credential coding and key setting, and the login
// digest against openssl's SHA-1.
#include "common/test_kit.h"
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "resdb/rap.h"
#include "resdb/xdr_proc.h"
#include "resdb/zauth.h"
#include "resdb_test_util.h"
#include "rpc/clnt_int.h"
#include "test_rap_fake.h"
#include "test_rap_ref.h"
#include "util/hostid.h"
#include "wire_ref.h"

using rref::Bytes;
using rref::cat;
using vdx::resdb::as_proc;

namespace {

// Thirty-two key characters and the terminator of the literal. Only the 32 take part in the
// coding, and zent_builtin_key must give the same ones when no key file applies.
const unsigned char kKey[33] = "Vardex zent credential key 30013";

// Runs an XDR routine over a 64 KiB buffer and cuts the buffer to the position reached, so the
// result is exactly the encoding. A larger object makes the routine fail.
template <class T> Bytes encode(bool_t (*f)(XDR *, T *), T *obj) {
    Bytes buf(1 << 16);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
    EXPECT_TRUE(f(&x, obj));
    buf.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return buf;
}

// Succeeds only if the routine accepts the input and uses all of it, so bytes left over count as a
// failure.
template <class T> bool decode(bool_t (*f)(XDR *, T *), const Bytes &in, T *obj) {
    // XDR decoding allocates where it finds a null pointer and would write through any other, so
    // the object must start cleared. This also makes it possible to free the object after a failed
    // decode, when only some members are set.
    memset(static_cast<void *>(obj), 0, sizeof *obj);
    Bytes c = in;
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(c.data()), c.size(), XDR_DECODE);
    bool ok = f(&x, obj) && XDR_GETPOS(&x) == c.size();
    XDR_DESTROY(&x);
    return ok;
}

Bytes errinfo_bytes(int code, const std::string &text) {
    return cat({rref::i32(code), rref::str(text)});
}

// One authentication record in plain C++ types, from which the expected bytes are built without
// using the code under test.
struct Node {
    int32_t t1, t2;
    std::string nskind, domain;
    bool flag;
    std::string host;
    uint32_t number;
    std::string user;
    std::vector<std::string> groups;
    wref::Attrs attrs;
};

// The order of the parts is the wire order and must match xdr_zentauth_parms. The last boolean
// says whether another record follows, which is how a linked list is sent: true after each record
// but the last.
Bytes node_bytes(const Node &n, bool more) {
    Bytes attrs;
    // An empty set goes as a null pointer, so the encoding says that there is no list and not that
    // there is one of length zero.
    EXPECT_TRUE(wref::encode_attrlist_p(n.attrs.empty() ? nullptr : &n.attrs, &attrs));
    return cat({rref::i32(n.t1), rref::i32(n.t2), rref::str(n.nskind), rref::str(n.domain),
                rref::boolean(n.flag), rref::str(n.host), rref::u32(n.number), rref::str(n.user),
                rref::strarray(n.groups), attrs, rref::boolean(more)});
}

// XORs each byte with the key, which starts again every 32 bytes. Applying it twice gives the
// input back, so the same function codes and decodes.
Bytes coded(Bytes b, const unsigned char *key) {
    for (size_t i = 0; i < b.size(); i++)
        b[i] ^= key[i % 32];
    return b;
}

// A credential as a server issues it: header, issuer, coded record.
Bytes blob_for(const std::string &issuer, const Node &who, const unsigned char *key) {
    // Only the record is coded, and the key starts at the record's first byte, not at the start of
    // the whole credential. The 16 header bytes and the issuer stay readable.
    return cat({Bytes(16, 0xA5), rref::str(issuer), coded(node_bytes(who, false), key)});
}

// Replies are queued with answer and fail before the call under test, which takes them in order,
// one for each request. The sleep hook records the pauses in place of waiting, so the retry tests
// run at once and can check the lengths. The list of pauses is shared between tests and has to be
// emptied first; the hook is removed afterwards so that it does not reach tests outside this
// fixture.
struct AuthScripted : ::testing::Test {
    rfake::Fake f;
    void SetUp() override {
        rfake::init(f);
        rfake::pauses().clear();
        zt_set_sleep_hook(rfake::count_sleep);
    }
    void TearDown() override { zt_set_sleep_hook(nullptr); }
    void answer(const Bytes &b) { f.script.push_back({RPC_SUCCESS, b}); }
    void fail(enum clnt_stat s) { f.script.push_back({s, {}}); }
};

std::string run(const std::string &cmd) {
    return vdxtest::tool_output(cmd);
}

std::string temp_dir() {
    return vdxtest::scratch_dir("zauth");
}

// The unnamed stream is closed at the end of its statement, so the data is on file before chmod
// runs. chmod sets the exact mode, which the umask could have narrowed at creation.
void write_file(const std::string &path, const std::string &data, mode_t mode) {
    std::ofstream(path, std::ios::binary) << data;
    chmod(path.c_str(), mode);
}

// D2 = SHA-1(nonce, SHA-1(password)) by openssl, as five blank-separated groups.
std::string openssl_digest(const std::string &dir, const std::string &password,
                           const Bytes &nonce) {
    write_file(dir + "/pw", password, 0600);
    write_file(dir + "/nonce", std::string(nonce.begin(), nonce.end()), 0600);
    // The inner digest is written in binary, because the outer one covers its 20 raw bytes placed
    // behind the nonce and not their hexadecimal form. With -r the digits come first on the line,
    // so the first 40 characters are the digest.
    std::string hex = run("cd " + dir +
                          " && openssl dgst -sha1 -binary pw > d1 && cat nonce d1 | "
                          "openssl dgst -sha1 -r");
    hex = hex.substr(0, 40);
    std::string out;
    for (size_t i = 0; i < 40; i += 8)
        out += (i ? " " : "") + hex.substr(i, 8);
    return out;
}

} // namespace

// The bytes built by the reference encoder are compared with the encoding, then decoded and
// encoded again, so an error made the same way in both directions is still found.
TEST(ZauthWire, ParameterListMatchesLibtirpc) {
    Node a{100, 200, "nis", "example", false, "h1", 7, "alice", {"staff", "wheel"}, {}};
    Node b{1, 2, "", "", true, "h2", 0, "bob", {}, {{"locale", true, {"C"}}}};
    Bytes want = cat({node_bytes(a, true), node_bytes(b, false)});

    zentauth_parms *second = static_cast<zentauth_parms *>(calloc(1, sizeof(zentauth_parms)));
    // The first record is on the stack while everything it points to comes from the heap, the
    // second record included. __zent_xdr_free releases what a structure points to but not the
    // structure itself, so one call on first clears the list.
    zentauth_parms first;
    memset(&first, 0, sizeof first);
    first.zp_time1 = 100;
    first.zp_time2 = 200;
    first.zp_nskind = strdup("nis");
    first.zp_domain = strdup("example");
    first.zp_host = strdup("h1");
    first.zp_number = 7;
    first.zp_user = strdup("alice");
    first.zp_ngroups = 2;
    first.zp_groups = static_cast<char **>(calloc(2, sizeof(char *)));
    first.zp_groups[0] = strdup("staff");
    first.zp_groups[1] = strdup("wheel");
    first.zp_next = second;
    second->zp_time1 = 1;
    second->zp_time2 = 2;
    second->zp_flag = TRUE;
    second->zp_host = strdup("h2");
    second->zp_user = strdup("bob"); // null kind and domain go as empty texts
    attrlist_set(&second->zp_attrs, "locale", "C");
    EXPECT_EQ(encode(xdr_zentauth_parms, &first), want);

    char svc[] = "vdxmmd";
    // The argument structure borrows the service name and the list, so it is not freed itself. The
    // list goes as an optional value: a true flag and the records, or just a false flag when it is
    // null.
    ZENT_AUTH_args args = {svc, &first};
    EXPECT_EQ(encode(xdr_ZENT_AUTH_args, &args),
              cat({rref::str("vdxmmd"), rref::boolean(true), want}));
    ZENT_AUTH_args none = {svc, nullptr};
    EXPECT_EQ(encode(xdr_ZENT_PARMS_args, &none), cat({rref::str("vdxmmd"), rref::boolean(false)}));
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &first);

    zentauth_parms d;
    ASSERT_TRUE(decode(xdr_zentauth_parms, want, &d));
    EXPECT_STREQ(d.zp_user, "alice");
    ASSERT_EQ(d.zp_ngroups, 2u);
    EXPECT_STREQ(d.zp_groups[1], "wheel");
    ASSERT_NE(d.zp_next, nullptr);
    EXPECT_STREQ(d.zp_next->zp_user, "bob");
    EXPECT_TRUE(attrlist_hasattr(d.zp_next->zp_attrs, "locale", "C"));
    EXPECT_EQ(d.zp_next->zp_next, nullptr);
    // Our encoding of the decoded list is libtirpc's again.
    EXPECT_EQ(encode(xdr_zentauth_parms, &d), want);
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &d);
}

TEST(ZauthWire, ForgedCountsAndTruncationFailCleanly) {
    Node a{1, 2, "", "", false, "h", 0, "u", {"g"}, {}};
    Bytes good = node_bytes(a, false);
    // Each shorter prefix of a good record has to be refused, wherever it is cut. The full length
    // is left out of the loop because it would succeed. Freeing after the failure releases the
    // members decoded before the cut.
    for (size_t n = 0; n < good.size(); n++) {
        zentauth_parms d;
        EXPECT_FALSE(decode(xdr_zentauth_parms, Bytes(good.begin(), good.begin() + n), &d)) << n;
        __zent_xdr_free(as_proc(xdr_zentauth_parms), &d);
    }
    // A group count of four thousand million with one name behind it.
    Bytes forged =
        cat({rref::i32(1), rref::i32(2), rref::str(""), rref::str(""), rref::boolean(false),
             rref::str("h"), rref::u32(0), rref::str("u"), rref::u32(0xFFFFFFFF), rref::str("g")});
    zentauth_parms d;
    // The count must be refused on its own or when the names run out, since only "g" follows it.
    EXPECT_FALSE(decode(xdr_zentauth_parms, forged, &d));
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &d);
    // A credential of 4 GB announced in a reply.
    zentauth_reply r;
    EXPECT_FALSE(decode(xdr_zentauth_reply,
                        cat({rref::i32(0), rref::boolean(true), rref::u32(0xFFFFFFF0)}), &r));
    __zent_xdr_free(as_proc(xdr_zentauth_reply), &r);
}

// Success and warning carry an optional credential and an optional service, each behind a flag. A
// warning puts its code and text in front of them, and an error carries only the code and text, so
// both pointers must stay null.
TEST(ZauthWire, RepliesDecodeEveryStatus) {
    Bytes cred = {1, 2, 3, 4, 5};
    Bytes svc = cat({rref::str("srv"), rref::u32(390107), rref::u32(5), rref::str("tcp")});
    struct {
        Bytes bytes;
        rap_status status;
        bool cred, svc;
    } cases[] = {
        {cat({rref::i32(0), rref::boolean(true), rref::counted(cred), rref::boolean(true), svc}),
         RAP_SUCCESS, true, true},
        {cat({rref::i32(0), rref::boolean(false), rref::boolean(false)}), RAP_SUCCESS, false,
         false},
        {cat({rref::i32(1), errinfo_bytes(51000, "w"), rref::boolean(true), rref::counted(cred),
              rref::boolean(false)}),
         RAP_WARNING, true, false},
        {cat({rref::i32(2), errinfo_bytes(55001, "refused")}), RAP_ERROR, false, false},
    };
    // Each round decodes into a new reply and frees it, so nothing is left from the case before.
    for (auto &c : cases) {
        zentauth_reply r;
        ASSERT_TRUE(decode(xdr_zentauth_reply, c.bytes, &r));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.cred != nullptr, c.cred);
        EXPECT_EQ(r.svc != nullptr, c.svc);
        if (r.cred != nullptr) {
            EXPECT_EQ(Bytes(r.cred->oc_bytes, r.cred->oc_bytes + r.cred->oc_len), cred);
        }
        if (r.svc != nullptr) {
            EXPECT_STREQ(r.svc->zs_host, "srv");
            EXPECT_EQ(r.svc->zs_prog, 390107u);
        }
        __zent_xdr_free(as_proc(xdr_zentauth_reply), &r);
    }
    // The nonce is eight bare bytes without a length in front, and a warning still brings one.
    zentnonce_reply n;
    ASSERT_TRUE(decode(
        xdr_zentnonce_reply,
        cat({rref::i32(1), errinfo_bytes(1, "w"), rref::fixed({1, 2, 3, 4, 5, 6, 7, 8})}), &n));
    EXPECT_EQ(n.nonce[7], 8);
    __zent_xdr_free(as_proc(xdr_zentnonce_reply), &n);
    // Status 3 is none of success, warning and error, and is refused.
    EXPECT_FALSE(decode(xdr_zentnonce_reply, rref::i32(3), &n));
}

TEST(ZauthCoding, SelfInverseAndKeyRepeatsEveryThirtyTwoBytes) {
    // The lengths lie around the point where the key starts again: in a buffer of 33 bytes, byte
    // 32 is coded with kKey[0] once more. Length 0 must change nothing.
    for (size_t len : {0u, 1u, 31u, 32u, 33u, 100u}) {
        std::vector<char> buf(len);
        for (size_t i = 0; i < len; i++)
            buf[i] = static_cast<char>(i * 7 + 1);
        std::vector<char> orig = buf;
        zent_encode_ocred(buf.data(), static_cast<u_int>(len), kKey);
        for (size_t i = 0; i < len; i++)
            EXPECT_EQ(static_cast<unsigned char>(buf[i]),
                      static_cast<unsigned char>(orig[i]) ^ kKey[i % 32]);
        zent_decode_ocred(buf.data(), static_cast<u_int>(len), kKey);
        EXPECT_EQ(buf, orig);
    }
}

TEST(ZauthCoding, DecodeReadsIssuerAndRecord) {
    Node who{10, 20, "", "", false, "client1", 3, "carol", {"g1"}, {}};
    Bytes blob = blob_for("server9", who, kKey);
    char *server = nullptr;
    zentauth_parms *p = nullptr;
    ASSERT_EQ(
        zent_auth_decode(reinterpret_cast<char *>(blob.data()), blob.size(), kKey, &server, &p),
        nullptr);
    EXPECT_STREQ(server, "server9");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->zp_user, "carol");
    EXPECT_STREQ(p->zp_host, "client1");
    EXPECT_EQ(p->zp_number, 3u);
    // Both results belong to the caller: the server name goes to free and the record to
    // zentauth_parms_free.
    free(server);
    zentauth_parms_free(p);

    // The cuts fall before, inside and right after the 16 header bytes, so even the longest of
    // them has no issuer.
    for (size_t n : {0u, 1u, 16u}) {
        errinfo *e = zent_auth_decode(reinterpret_cast<char *>(blob.data()), n, kKey, &server, &p);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
        EXPECT_EQ(ERR_NUMBER(e->code), 7);
    }
    // The wrong key leaves no readable record.
    unsigned char other[32];
    memset(other, 0x5a, 32);
    Bytes bad = blob_for("server9", who, other);
    errinfo *e =
        zent_auth_decode(reinterpret_cast<char *>(bad.data()), bad.size(), kKey, &server, &p);
    // Bytes decoded with another key are noise, which usually fails but may happen to form a
    // record. Both outcomes are accepted as long as the user name does not come out, and a record
    // that was built is still freed.
    if (e == nullptr) {
        EXPECT_STRNE(p->zp_user, "carol");
        free(server);
        zentauth_parms_free(p);
    }
}

// Each refused file differs from the good one in a single respect: mode 0644, three bytes in place
// of 32, or being a symbolic link to the good file. In these cases, and when there is no such
// file, the built-in key is used without an error.
TEST(ZauthKey, KeyFileReplacesTheBuiltInKeyOnlyWhenPrivate) {
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    std::string key32(32, 'k');
    write_file(dir + "/good", key32, 0600);
    write_file(dir + "/open", key32, 0644);
    write_file(dir + "/short", "abc", 0600);
    symlink((dir + "/good").c_str(), (dir + "/link").c_str());
    struct {
        const char *name;
        bool replaced;
    } cases[] = {
        {"good", true}, {"open", false}, {"short", false}, {"link", false}, {"missing", false}};
    for (auto &c : cases) {
        // The variable is read on each call of zent_builtin_key, so changing it between rounds is
        // enough.
        setenv(ZENT_KEY_FILE_ENV, (dir + "/" + c.name).c_str(), 1);
        unsigned char k[32];
        zent_builtin_key(k);
        EXPECT_EQ(memcmp(k,
                         c.replaced ? reinterpret_cast<const unsigned char *>(key32.data()) : kKey,
                         32),
                  0)
            << c.name;
    }
    // Cleared so that the check below and later tests get the built-in key again.
    unsetenv(ZENT_KEY_FILE_ENV);
    unsigned char k[32];
    zent_builtin_key(k);
    EXPECT_EQ(memcmp(k, kKey, 32), 0);
}

TEST(ZauthInit, RecordsServerServiceNumberKeyAndCallout) {
    unsigned char key[32];
    memset(key, 0x11, 32);
    zent_authinit("srvA", "vdxmmd", 42, key);
    rap_p *p = rap_p_area();
    EXPECT_STREQ(p->rp_server, "srvA");
    EXPECT_EQ(p->rp_authnum, 42);
    EXPECT_EQ(memcmp(p->rp_key, key, 32), 0);
    EXPECT_STREQ(rap_t_area()->rt_service, "vdxmmd");
    EXPECT_EQ(rpc_area()->authzent_callout, zent_reauth);
    // A null service, the number -1 and a null key mean "leave as it is": only the server changes,
    // and the values of the first call must still be there.
    zent_authinit("srvB", nullptr, -1, nullptr);
    EXPECT_STREQ(p->rp_server, "srvB");
    EXPECT_EQ(p->rp_authnum, 42);
    EXPECT_EQ(memcmp(p->rp_key, key, 32), 0);
    EXPECT_STREQ(rap_t_area()->rt_service, "vdxmmd");
}

// Describes the real user of the process, not the effective one, and falls back to "nobody" when
// the user id has no name. Both times are equal in a new record, and the number given comes back
// in it.
TEST(ZauthParms, ThisProcessRecord) {
    zentauth_parms p;
    memset(&p, 0, sizeof p);
    ASSERT_EQ(build_zentauth_parms(9, &p), nullptr);
    struct passwd *pw = getpwuid(getuid());
    EXPECT_STREQ(p.zp_user, pw != nullptr ? pw->pw_name : "nobody");
    EXPECT_STREQ(p.zp_host, getlocalhost());
    EXPECT_EQ(p.zp_number, 9u);
    EXPECT_EQ(p.zp_time1, p.zp_time2);
    EXPECT_FALSE(p.zp_flag);
    EXPECT_LE(p.zp_ngroups, 32u);
    // The record itself is on the stack, so only its members are released.
    __zent_xdr_free(as_proc(xdr_zentauth_parms), &p);
}

TEST_F(AuthScripted, GivenClientBusyIsRetriedOnItFiveTimesAtMost) {
    // Five busy replies use up the attempts. There are four pauses of 10000, one between each two
    // calls and none after the last, and the error of the last reply is returned.
    for (int i = 0; i < 5; i++)
        answer(cat({rref::i32(2), errinfo_bytes(53001, "busy")}));
    char *cred = nullptr;
    u_int len = 0;
    errinfo *e =
        zent_auth("srv", &f.clnt, "vdxmmd", nullptr, -1, kKey, nullptr, &cred, &len, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    EXPECT_EQ(f.calls.size(), 5u);
    EXPECT_EQ(rfake::pauses(), (std::vector<unsigned long>(4, 10000)));
    EXPECT_EQ(f.calls[0].proc, (u_long)ZENTPROC_AUTH);
}

// Two codings lie on top of each other here. The record inside the credential is coded already,
// and the reply codes the whole credential once more from its first byte. zent_auth removes only
// the outer one, so the result equals plain, whose record part is still coded.
TEST_F(AuthScripted, CredentialIsDecodedWithTheKeyAndWarningsIgnored) {
    Bytes plain = blob_for("srv", Node{1, 1, "", "", false, "h", 0, "u", {}, {}}, kKey);
    answer(cat({rref::i32(1), errinfo_bytes(51001, "w"), rref::boolean(true),
                rref::counted(coded(plain, kKey)), rref::boolean(false)}));
    char *cred = nullptr;
    u_int len = 0;
    // Not null at the start, to show that a reply without a service sets it to null.
    zentsvc_parms *svc = reinterpret_cast<zentsvc_parms *>(1);
    ASSERT_EQ(zent_auth("srv", &f.clnt, "vdxd", nullptr, -1, kKey, nullptr, &cred, &len, &svc),
              nullptr);
    EXPECT_EQ(Bytes(cred, cred + len), plain);
    EXPECT_EQ(svc, nullptr);
    free(cred);
    // The request carried this process's record with the locale.
    zentauth_parms *sent = nullptr;
    // The fake keeps the bytes of each request, so what was sent can be decoded like any other
    // input.
    ZENT_AUTH_args a = {nullptr, nullptr};
    ASSERT_TRUE(decode(xdr_ZENT_AUTH_args, f.calls[0].args, &a));
    EXPECT_STREQ(a.service, "vdxd");
    sent = a.parms;
    ASSERT_NE(sent, nullptr);
    EXPECT_NE(attrlist_find(sent->zp_attrs, "locale"), nullptr);
    __zent_xdr_free(as_proc(xdr_ZENT_AUTH_args), &a);
}

// Names under "invalid" are reserved and never resolve, so creating the new client fails in a
// known way. The one recorded call and the empty list of pauses show that the given client was not
// tried again.
TEST_F(AuthScripted, UnavailableProcedureFallsBackAtOnce) {
    fail(RPC_PROCUNAVAIL);
    char *cred = nullptr;
    u_int len = 0;
    // Nothing serves the server daemon on this name: the fall-back's creation fails.
    errinfo *e = zent_auth("no-such-host.invalid", &f.clnt, "vdxd", nullptr, -1, kKey, nullptr,
                           &cred, &len, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    EXPECT_EQ(ERR_NUMBER(e->code), RPC_UNKNOWNHOST);
    EXPECT_EQ(f.calls.size(), 1u);
    EXPECT_TRUE(rfake::pauses().empty());
}

TEST_F(AuthScripted, OtherErrorsEndTheLoop) {
    answer(cat({rref::i32(2), errinfo_bytes(55001, "refused")}));
    char *cred = nullptr;
    u_int len = 0;
    errinfo *e = zent_auth("srv", &f.clnt, "x", nullptr, -1, kKey, nullptr, &cred, &len, nullptr);
    ASSERT_NE(e, nullptr);
    // Code 55001 is not a busy answer, so the first reply decides and its code and text reach the
    // caller unchanged.
    EXPECT_EQ(e->code, 55001);
    EXPECT_STREQ(e->text, "refused");
    EXPECT_EQ(f.calls.size(), 1u);
}

TEST_F(AuthScripted, PasswordDigestMatchesOpenssl) {
    std::string dir = temp_dir();
    ASSERT_FALSE(dir.empty());
    if (run("command -v openssl").empty())
        GTEST_SKIP() << "openssl is not installed";
    // The nonce contains a zero byte and bytes above 0x7f, which would expose code that treats it
    // as text or as signed values. The passwords cover the empty one and one longer than a 64-byte
    // SHA-1 block.
    Bytes nonce = {0, 1, 2, 0xfe, 0xff, 0x80, 0x7f, 9};
    for (std::string pw : {std::string(), std::string("secret"), std::string(300, 'p')}) {
        f.script.clear();
        answer(cat({rref::i32(0), rref::fixed(nonce)}));
        // Five groups of eight digits, four blanks between them and the terminator make 45.
        char text[45];
        ASSERT_EQ(zent_password_digest(&f.clnt, pw.c_str(), text), 1);
        EXPECT_EQ(std::string(text), openssl_digest(dir, pw, nonce)) << pw.size();
        // The calls of all rounds pile up in the fake, so the latest one is looked at.
        EXPECT_EQ(f.calls.back().proc, (u_long)ZENTPROC_GETNONCE);
    }
}

TEST_F(AuthScripted, PasswordDigestRetriesBusyFourTimes) {
    Bytes busy = cat({rref::i32(2), errinfo_bytes(53001, "busy")});
    // Four busy replies and then a nonce succeed on the fifth call. A fifth busy reply ends the
    // attempts, again with four pauses, since none follows the last. Another error gives up at
    // once. An empty last means that no further reply is queued.
    struct {
        int busies;
        Bytes last;
        int want;
        size_t pauses;
    } cases[] = {
        {4, cat({rref::i32(0), rref::fixed(Bytes(8, 1))}), 1, 4},
        {5, {}, 0, 4},
        {0, cat({rref::i32(2), errinfo_bytes(52001, "no")}), 0, 0},
    };
    for (auto &c : cases) {
        f.script.clear();
        f.calls.clear();
        rfake::pauses().clear();
        for (int i = 0; i < c.busies; i++)
            answer(busy);
        if (!c.last.empty())
            answer(c.last);
        char text[45];
        EXPECT_EQ(zent_password_digest(&f.clnt, "pw", text), c.want);
        EXPECT_EQ(rfake::pauses().size(), c.pauses);
    }
    f.script.clear();
    // A failed call gives 0, just as an error reply does.
    fail(RPC_TIMEDOUT);
    char text[45];
    EXPECT_EQ(zent_password_digest(&f.clnt, "pw", text), 0);
}

namespace {
// Stands in for the server when requests are answered inside the process. Everything is allocated
// on the heap because the test never frees the reply itself. The credential is 19 bytes long: 16
// digits and three letters.
zentauth_reply *fixed_reply(struct zentauth_ocred *) {
    auto *r = static_cast<zentauth_reply *>(calloc(1, sizeof(zentauth_reply)));
    r->cred = static_cast<zentauth_ocred *>(calloc(1, sizeof(zentauth_ocred)));
    r->cred->oc_bytes = strdup("0123456789abcdefXYZ");
    r->cred->oc_len = 19;
    return r;
}
} // namespace

// Bytes from the handler never crossed the network and are not coded, so they must come out
// exactly as they were given. Decoding them as a network reply would garble them.
TEST_F(AuthScripted, InProcessRenewalIsNotDecoded) {
    zent_set_handlers(nullptr, fixed_reply, nullptr);
    Bytes plain = blob_for("srv", Node{1, 1, "", "", false, "h", 0, "u", {}, {}}, kKey);
    // The old credential comes from malloc because the renewal puts a new one in its place; the
    // test frees only the pointer it gets back.
    char *cred = static_cast<char *>(malloc(plain.size()));
    memcpy(cred, plain.data(), plain.size());
    u_int len = plain.size();
    ASSERT_EQ(zent_reauth("srv", nullptr, &cred, &len), 1);
    EXPECT_EQ(std::string(cred, len), "0123456789abcdefXYZ");
    free(cred);
    // The handlers would otherwise stay in force for the tests that run later.
    zent_set_handlers(nullptr, nullptr, nullptr);
}

TEST(ZauthServerSide, RecordsFromUnixAndLoginCredentials) {
    // A group number without a name is left out of the record and is no error, so two numbers give
    // one group.
    u_int gids[2] = {static_cast<u_int>(getgid()), 4000000000u}; // the second has no name
    struct authunix_parms u = {12345,
                               const_cast<char *>("clienthost"),
                               static_cast<u_int>(getuid()),
                               static_cast<u_int>(getgid()),
                               2,
                               gids};
    for (int round = 0; round < 2; round++) { // the second answer comes from the thread's cache
        zentauth_parms *p = nullptr;
        ASSERT_EQ(zent_auth_authunix(&u, &p), nullptr);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->zp_time1, 12345);
        EXPECT_EQ(p->zp_time2, ZENT_FOREVER);
        EXPECT_STREQ(p->zp_host, "clienthost");
        struct passwd *pw = getpwuid(getuid());
        EXPECT_STREQ(p->zp_user, pw != nullptr ? pw->pw_name : "nobody");
        EXPECT_EQ(p->zp_ngroups, 1u);
        EXPECT_EQ(rap_t_area()->rt_ucuid, getuid());
        // Freed before the second round asks again, so an answer from the cache must not share
        // memory with the record given out earlier.
        zentauth_parms_free(p);
    }

    // A login credential brings its user and password as texts; the password ends up as an
    // attribute of the record, and the record does not expire.
    struct authzent_cred login;
    memset(&login, 0, sizeof login);
    login.ac_kind = AUTHZENT_LOGIN;
    login.ac_user = const_cast<char *>("dave");
    login.ac_passwd = const_cast<char *>("0000 1111");
    login.ac_third = const_cast<char *>("h9");
    zentauth_parms *p = nullptr;
    ASSERT_EQ(zent_authlogin_decode(&login, &p), nullptr);
    EXPECT_STREQ(p->zp_nskind, "login");
    EXPECT_STREQ(p->zp_user, "dave");
    EXPECT_EQ(p->zp_time2, ZENT_FOREVER);
    EXPECT_TRUE(attrlist_hasattr(p->zp_attrs, "password", "0000 1111"));
    zentauth_parms_free(p);
    // Only the login kind is accepted here; the same fields under another kind give an error.
    login.ac_kind = AUTHZENT_BLOB;
    EXPECT_NE(zent_authlogin_decode(&login, &p), nullptr);
}
