// Call and reply messages against libtirpc's, reply errors and the client error texts.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "rpc/clnt.h"
#include "rpc/rpc_msg.h"
#include "rpc/xdr.h"
#ifdef VDX_HAVE_TIRPC
#include "rpc/test_clnt_tirpc_ref.h"
#endif

namespace {

// The credential is the only part of the call that changes; its length decides how much padding
// follows the body.
struct call_case {
    const char *name;
    int cred_flavor;
    unsigned cred_len;
};

#ifdef VDX_HAVE_TIRPC
class CallInterop : public ::testing::TestWithParam<call_case> {};

// Four steps on one message: our encoder, libtirpc's decoder, libtirpc's encoder from what it
// decoded, then our decoder. Each result is compared with the starting values, and the two
// encodings with each other byte by byte.
TEST_P(CallInterop, OursDecodeWithLibtirpcAndBack) {
    const call_case &c = GetParam();
    std::vector<char> body(c.cred_len);
    // A varying pattern, so that shifted or repeated bytes would show up in the comparison.
    for (unsigned i = 0; i < c.cred_len; i++)
        body[i] = (char)(i * 7 + 1);
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_xid = 0x81234567;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = 2;
    m.rm_call.cb_prog = 390103;
    m.rm_call.cb_vers = 2;
    m.rm_call.cb_proc = 17;
    m.rm_call.cb_cred = {c.cred_flavor, body.data(), c.cred_len};
    m.rm_call.cb_verf = __zent_null_auth;
    char buf[1024];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_ENCODE);
    ASSERT_TRUE(__zent_xdr_callmsg(&x, &m));
    u_int len = XDR_GETPOS(&x);

    ref_call rc;
    ASSERT_EQ(ref_decode_callmsg(buf, len, &rc), 1);
    EXPECT_EQ(rc.xid, 0x81234567u);
    EXPECT_EQ(rc.rpcvers, 2u);
    EXPECT_EQ(rc.prog, 390103u);
    EXPECT_EQ(rc.vers, 2u);
    EXPECT_EQ(rc.proc, 17u);
    EXPECT_EQ(rc.cred_flavor, c.cred_flavor);
    ASSERT_EQ(rc.cred_len, c.cred_len);
    // An empty vector may hand out a null pointer, which memcmp must not get even with length 0.
    if (c.cred_len != 0) {
        EXPECT_EQ(memcmp(rc.cred, body.data(), c.cred_len), 0);
    }
    EXPECT_EQ(rc.verf_flavor, 0);

    // The reverse: libtirpc's bytes decode with ours into the same message.
    char buf2[1024] = {}; // libtirpc leaves the body's padding as it was
    // Encoding from rc rather than from fresh values also proves that libtirpc's decoder lost
    // nothing.
    unsigned len2 = ref_encode_callmsg(buf2, sizeof(buf2), &rc);
    ASSERT_EQ(len2, len);
    // This includes the padding: a 3-byte body has one pad byte and a 101-byte body three, and
    // ours must be zero like those left in buf2.
    EXPECT_EQ(memcmp(buf, buf2, len), 0);
    struct rpc_msg d;
    // The null body pointers make the decoder allocate; the __zent_xdr_free call at the end
    // releases that memory.
    memset(&d, 0, sizeof(d));
    __zent_xdrmem_create(&x, buf2, len2, XDR_DECODE);
    ASSERT_TRUE(__zent_xdr_callmsg(&x, &d));
    EXPECT_EQ(d.rm_xid, 0x81234567u);
    EXPECT_EQ(d.rm_call.cb_proc, 17u);
    ASSERT_EQ(d.rm_call.cb_cred.oa_length, c.cred_len);
    if (c.cred_len != 0) {
        EXPECT_EQ(memcmp(d.rm_call.cb_cred.oa_base, body.data(), c.cred_len), 0);
    }
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), &d);
}

// Lengths cover no body, a body padded from 3 to 4 bytes, one that needs no padding and fills
// ref_call's 400-byte array, and an odd one padded from 101 to 104.
INSTANTIATE_TEST_SUITE_P(Creds, CallInterop,
                         ::testing::Values(call_case{"none", 0, 0}, call_case{"unix3", 1, 3},
                                           call_case{"zent400", 30013, 400},
                                           call_case{"odd", 30013, 101}),
                         [](const auto &i) { return std::string(i.param.name); });

// The braces of r follow ref_reply's order: xid, reply status, accept or reject status, verifier
// flavor, low, high, why, result.
struct reply_case {
    const char *name;
    ref_reply r;
    enum clnt_stat status;
    unsigned long w1, w2; /* versions, or why in w1 */
};

class ReplyInterop : public ::testing::TestWithParam<reply_case> {};

// libtirpc encodes a reply, ours decodes it and turns it into a client error, then ours encodes
// the same message again, which must give back the identical bytes.
TEST_P(ReplyInterop, LibtirpcRepliesDecodeIntoTheRightError) {
    const reply_case &c = GetParam();
    char buf[256];
    unsigned len = ref_encode_replymsg(buf, sizeof(buf), &c.r);
    ASSERT_GT(len, 0u);
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    u_int result = 0;
    m.acpted_rply.ar_verf = __zent_null_auth;
    // The reply decoder runs this filter on the result of a successful reply, so both members must
    // be set before decoding.
    m.acpted_rply.ar_results.where = &result;
    m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(__zent_xdr_u_int);
    XDR x;
    __zent_xdrmem_create(&x, buf, len, XDR_DECODE);
    ASSERT_TRUE(__zent_xdr_replymsg(&x, &m));
    // Nothing may be left over, which shows that each status consumed exactly the words that
    // belong to it.
    EXPECT_EQ(XDR_GETPOS(&x), len);
    EXPECT_EQ(m.rm_xid, c.r.xid);
    struct rpc_err e;
    memset(&e, 0, sizeof(e));
    __zent_seterr_reply(&m, &e);
    EXPECT_EQ(e.re_status, c.status);
    // Which member of the error is valid depends on the status, so each is read only under its
    // own.
    if (c.status == RPC_VERSMISMATCH || c.status == RPC_PROGVERSMISMATCH) {
        EXPECT_EQ(e.re_vers.low, c.w1);
        EXPECT_EQ(e.re_vers.high, c.w2);
    } else if (c.status == RPC_AUTHERROR) {
        EXPECT_EQ((unsigned long)e.re_why, c.w1);
    } else if (c.status == RPC_SUCCESS) {
        EXPECT_EQ(result, c.r.result);
    }
    // A denied reply carries no verifier, so there is nothing of that kind to free.
    if (m.rm_reply.rp_stat == MSG_ACCEPTED)
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_opaque_auth),
                        &m.acpted_rply.ar_verf);

    // Ours encode to libtirpc's bytes.
    char buf2[256];
    __zent_xdrmem_create(&x, buf2, sizeof(buf2), XDR_ENCODE);
    m.rm_direction = REPLY;
    ASSERT_TRUE(__zent_xdr_replymsg(&x, &m));
    ASSERT_EQ(XDR_GETPOS(&x), len);
    EXPECT_EQ(memcmp(buf, buf2, len), 0);
    ref_reply back;
    ASSERT_EQ(ref_decode_replymsg(buf2, len, &back), 1);
    EXPECT_EQ(back.stat, c.r.stat);
}

// For example, progmismatch is accepted (0) with status 2 and versions 3 to 5, so w1 and w2 are 3
// and 5. The row rejectedcred is denied (1) with reject status 1 and why 2, so only w1 counts.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ReplyInterop,
    ::testing::Values(reply_case{"success", {7, 0, 0, 0, 0, 0, 0, 4242}, RPC_SUCCESS, 0, 0},
                      reply_case{"progunavail", {8, 0, 1, 0, 0, 0, 0, 0}, RPC_PROGUNAVAIL, 0, 0},
                      reply_case{
                          "progmismatch", {9, 0, 2, 0, 3, 5, 0, 0}, RPC_PROGVERSMISMATCH, 3, 5},
                      reply_case{"procunavail", {10, 0, 3, 0, 0, 0, 0, 0}, RPC_PROCUNAVAIL, 0, 0},
                      reply_case{"garbage", {11, 0, 4, 0, 0, 0, 0, 0}, RPC_CANTDECODEARGS, 0, 0},
                      reply_case{"systemerr", {12, 0, 5, 0, 0, 0, 0, 0}, RPC_SYSTEMERROR, 0, 0},
                      reply_case{"rpcmismatch", {13, 1, 0, 0, 2, 2, 0, 0}, RPC_VERSMISMATCH, 2, 2},
                      reply_case{"rejectedcred", {14, 1, 1, 0, 0, 0, 2, 0}, RPC_AUTHERROR, 2, 0},
                      reply_case{"tooweak", {15, 1, 1, 0, 0, 0, 5, 0}, RPC_AUTHERROR, 5, 0}),
    [](const auto &i) { return std::string(i.param.name); });
#endif

/* A call message whose credential body has the given length, encoded by hand. */
std::vector<char> raw_call(unsigned credlen, unsigned verflen = 0) {
    std::vector<char> v;
    // Appends one word with its highest byte first, as XDR wants it.
    auto word = [&](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            v.push_back((char)(w >> s));
    };
    // Transaction id 1, CALL, RPC version 2, then program, version and procedure. With the two
    // flavors and lengths that follow, a message without bodies has 40 bytes.
    word(1), word(0), word(2), word(100), word(1), word(0);
    word(30013), word(credlen);
    // The body is rounded up to whole words, so 32745 bytes take 32748. The message is complete,
    // and a refusal cannot come from missing bytes.
    v.insert(v.end(), RNDUP(credlen), 'c');
    word(0), word(verflen);
    v.insert(v.end(), RNDUP(verflen), 'v');
    return v;
}

// The limit is tried on the credential and on the verifier in turn, once at the last length
// allowed and once a byte above it.
TEST(CallMsg, BodyLimitIs32744) {
    struct {
        unsigned cred, verf;
        bool ok;
    } cases[] = {{32744, 0, true}, {32745, 0, false}, {0, 32744, true}, {0, 32745, false}};
    for (auto &c : cases) {
        std::vector<char> v = raw_call(c.cred, c.verf);
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        XDR x;
        __zent_xdrmem_create(&x, v.data(), (u_int)v.size(), XDR_DECODE);
        EXPECT_EQ(__zent_xdr_callmsg(&x, &m) != 0, c.ok) << c.cred << " " << c.verf;
        if (c.ok) {
            // The other body is empty in every case, so the sum is the length of the one under
            // test.
            EXPECT_EQ(m.rm_call.cb_cred.oa_length + m.rm_call.cb_verf.oa_length, 32744u);
        }
        // Called after failures too, because the credential may have been allocated before the
        // verifier was refused. The zeroed message keeps this valid for bodies that were never
        // reached.
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), &m);
    }
}

TEST(CallMsg, LengthBeyondTheBytesReceivedFails) {
    // A credential that claims 32744 bytes in a 40-byte message.
    std::vector<char> v = raw_call(32744);
    // The credential's body starts at byte 32, so 8 of its bytes remain. The length itself is
    // within the limit, and only the check against the buffer can refuse it.
    v.resize(40);
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    XDR x;
    __zent_xdrmem_create(&x, v.data(), (u_int)v.size(), XDR_DECODE);
    EXPECT_FALSE(__zent_xdr_callmsg(&x, &m));
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), &m);
}

TEST(CallMsg, WrongTypeOrVersionFails) {
    for (int field : {1, 2}) {
        std::vector<char> v = raw_call(4);
        // Sets the low byte of one word: byte 7 is in the message type and byte 11 in the RPC
        // version. All else stays valid.
        v[field * 4 + 3] = 9;
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        XDR x;
        __zent_xdrmem_create(&x, v.data(), (u_int)v.size(), XDR_DECODE);
        EXPECT_FALSE(__zent_xdr_callmsg(&x, &m)) << field;
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(__zent_xdr_callmsg), &m);
    }
}

// cb_rpcvers is left at 0 here, yet the expected bytes hold version 2, so the header encoder has
// to supply it.
TEST(CallHdr, EncodesFiveWordsOnlyWhenEncoding) {
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    m.rm_xid = 5;
    m.rm_call.cb_prog = 390103;
    m.rm_call.cb_vers = 2;
    // One word larger than needed, so that a sixth word would fit and be noticed in the position.
    char buf[24];
    XDR x;
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_ENCODE);
    ASSERT_TRUE(__zent_xdr_callhdr(&x, &m));
    EXPECT_EQ(XDR_GETPOS(&x), 20u);
    // The words are the id 5, CALL as 0, RPC version 2, program 390103 as 0x0005f3d7 and program
    // version 2.
    const unsigned char want[20] = {0, 0, 0, 5, 0,    0,    0, 0, 0, 0,
                                    0, 2, 0, 5, 0xf3, 0xd7, 0, 0, 0, 2};
    EXPECT_EQ(memcmp(buf, want, 20), 0);
    // The buffer still holds a valid header, so the refusal comes from the direction alone.
    __zent_xdrmem_create(&x, buf, sizeof(buf), XDR_DECODE);
    EXPECT_FALSE(__zent_xdr_callhdr(&x, &m));
}

TEST(ReplyMsg, UnknownStatusesFailToDecode) {
    // Id 1 and REPLY, then a reply status of 2, which is neither accepted (0) nor denied (1).
    const unsigned char bad_reply[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    // Denied, with a reject status of 2, where 0 and 1 are the known ones.
    const unsigned char bad_reject[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 2};
    for (auto *b : {bad_reply, bad_reject}) {
        struct rpc_msg m;
        memset(&m, 0, sizeof(m));
        XDR x;
        // The loop variable is a plain pointer, so the array's size has to be picked by comparing
        // addresses.
        __zent_xdrmem_create(&x, (char *)b, b == bad_reply ? sizeof(bad_reply) : sizeof(bad_reject),
                             XDR_DECODE);
        EXPECT_FALSE(__zent_xdr_replymsg(&x, &m));
    }
}

// For a status it does not know, the error keeps the raw numbers: s1 is the reply status and s2
// the accept or reject status below it.
TEST(SetErrReply, UnknownStatusesGiveFailedWithTheWords) {
    struct rpc_msg m;
    memset(&m, 0, sizeof(m));
    struct rpc_err e;
    m.rm_reply.rp_stat = MSG_ACCEPTED;
    m.acpted_rply.ar_stat = (enum accept_stat)9;
    __zent_seterr_reply(&m, &e);
    EXPECT_EQ(e.re_status, RPC_FAILED);
    EXPECT_EQ(e.re_lb.s1, 0);
    EXPECT_EQ(e.re_lb.s2, 9);
    m.rm_reply.rp_stat = MSG_DENIED;
    m.rjcted_rply.rj_stat = (enum reject_stat)4;
    __zent_seterr_reply(&m, &e);
    EXPECT_EQ(e.re_status, RPC_FAILED);
    EXPECT_EQ(e.re_lb.s1, 1);
    EXPECT_EQ(e.re_lb.s2, 4);
    // With the reply status itself unknown there is no second status to report, so s2 is not
    // checked.
    m.rm_reply.rp_stat = (enum reply_stat)3;
    __zent_seterr_reply(&m, &e);
    EXPECT_EQ(e.re_status, RPC_FAILED);
    EXPECT_EQ(e.re_lb.s1, 3);
}

/* A client whose geterr hands back a fixed error. */
struct rpc_err g_fixed;
// Every text test sets g_fixed first, then asks for the message.
void fixed_geterr(CLIENT *, struct rpc_err *e) {
    *e = g_fixed;
}
// Only the error slot is filled. Anything else called on a client with this table would jump
// through a null pointer.
const struct clnt_ops k_fixed_ops = {nullptr, nullptr, fixed_geterr, nullptr, nullptr, nullptr};

TEST(ErrorTexts, ClientErrors) {
    CLIENT cl = {nullptr, &k_fixed_ops, nullptr};
    struct {
        struct rpc_err e;
        std::string want;
    } cases[] = {
        {{RPC_AUTHERROR, {}}, "p: Authentication error; why = Server rejected credential\n"},
        {{RPC_TIMEDOUT, {}}, "p: Timed out\n"},
        {{RPC_PROGVERSMISMATCH, {}},
         "p: RPC program or version mismatch; low version = 1, high "
         "version = 3\n"},
        {{RPC_CANTRECV, {}},
         std::string("p: Unable to receive; errno = ") + strerror(ECONNRESET) + "\n"},
        {{RPC_INTR, {}}, "p: Call interrupted; s1 = 4, s2 = 5\n"},
        {{RPC_AUTHERROR, {}},
         "p: Authentication error; why = (unknown authentication error - "
         "9)\n"},
    };
    // The details share storage in rpc_err, so they are set by name here, one kind per status;
    // RPC_TIMEDOUT has none.
    cases[0].e.re_why = AUTH_REJECTEDCRED;
    cases[2].e.re_vers.low = 1;
    cases[2].e.re_vers.high = 3;
    cases[3].e.re_errno = ECONNRESET;
    cases[4].e.re_lb.s1 = 4;
    cases[4].e.re_lb.s2 = 5;
    // A reason without a text of its own must show up as its number.
    cases[5].e.re_why = (enum auth_stat)9;
    for (auto &c : cases) {
        g_fixed = c.e;
        EXPECT_EQ(std::string(__zent_clnt_sperror(&cl, "p")), c.want);
    }
}

// The prefix alone is longer than the message may become. The text is cut to 131 characters, and
// the last of them must still be the newline.
TEST(ErrorTexts, LongPrefixIsCutAndEndsWithNewline) {
    CLIENT cl = {nullptr, &k_fixed_ops, nullptr};
    g_fixed = {};
    g_fixed.re_status = RPC_CANTSEND;
    g_fixed.re_errno = EPIPE;
    std::string prefix(500, 'x');
    std::string t = __zent_clnt_sperror(&cl, prefix.c_str());
    EXPECT_EQ(t.size(), 131u);
    EXPECT_EQ(t.back(), '\n');
}

TEST(ErrorTexts, StatusTexts) {
    EXPECT_STREQ(__zent_clnt_sperrno(RPC_SUCCESS), "Success");
    EXPECT_STREQ(__zent_clnt_sperrno(RPC_CANCELLED), "Cancelled");
    // A number without a text gives a fixed string rather than a null pointer.
    EXPECT_STREQ(__zent_clnt_sperrno((enum clnt_stat)28), "Unknown error code");
}

// The creation error is read from the state that __get_rpc_createerr points to. A mapper failure
// adds the text of the inner status, a system error the text of errno, and other statuses add
// nothing, so the values left over from the earlier steps do not show up for RPC_UNKNOWNHOST.
TEST(ErrorTexts, CreationErrors) {
    struct rpc_createerr *ce = __get_rpc_createerr();
    ce->cf_stat = RPC_PMAPFAILURE;
    ce->cf_error.re_status = RPC_PROGNOTREGISTERED;
    EXPECT_STREQ(__zent_clnt_spcreateerror("p"),
                 "p: Port mapper failure - Program not registered\n");
    ce->cf_stat = RPC_SYSTEMERROR;
    ce->cf_error.re_errno = ECONNREFUSED;
    EXPECT_EQ(std::string(__zent_clnt_spcreateerror("p")),
              std::string("p: Remote system error - ") + strerror(ECONNREFUSED) + "\n");
    ce->cf_stat = RPC_UNKNOWNHOST;
    EXPECT_STREQ(__zent_clnt_spcreateerror("h"), "h: Unknown host\n");
}

} // namespace
