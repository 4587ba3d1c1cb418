// SAVE and RETRIEVE bodies against hand-written bytes.
#include "client/saveglue.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "client/vdxd_clnt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Writes the bytes in sq_arg as one opaque block: what the save stream
// would be.
bool_t write_block(XDR *xdrs, save_request *req) {
    auto *data = static_cast<Bytes *>(req->sq_arg);
    // On the wire this is a length word, the bytes and zero padding up to a multiple of four: five
    // bytes take 4 + 5 + 3 = 12. A body above 1024 bytes makes the writer fail.
    u_int n = static_cast<u_int>(data->size());
    char *p = reinterpret_cast<char *>(data->data());
    return __zent_xdr_bytes(xdrs, &p, &n, 1024);
}

// Writes nothing and reports failure, standing for a save that breaks off.
bool_t write_fails(XDR *, save_request *) {
    return FALSE;
}

// The room argument caps the stream, so a small value forces an overflow at a chosen point. The
// result is cut to the bytes really written, and success is reported through ok.
Bytes encode_save(save_request *req, bool *ok, u_int room = 256) {
    Bytes buf(room);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), room, XDR_ENCODE);
    // The argument type is itself a pointer to the request, so the encoder is given the address of
    // that pointer.
    VDX_SAVE_args a = req;
    *ok = xdr_VDX_SAVE_args(&x, &a);
    buf.resize(XDR_GETPOS(&x));
    return buf;
}

TEST(SaveGlue, SaveCallIsSessionThenStream) {
    Bytes body = {'a', 'b', 'c', 'd', 'e'};
    save_request req = {0x12345678, write_block, &body};
    bool ok;
    Bytes got = encode_save(&req, &ok);
    ASSERT_TRUE(ok);
    // Sixteen bytes: four for the session, then the twelve of the padded block. Nothing may stand
    // between them, neither a count nor a marker.
    const Bytes want = {0x12, 0x34, 0x56, 0x78, // session id
                        0x00, 0x00, 0x00, 0x05, // the writer's block
                        'a',  'b',  'c',  'd',  'e', 0, 0, 0};
    EXPECT_EQ(got, want);
}

TEST(SaveGlue, SessionIsSignedLong) {
    Bytes body;
    save_request req = {-2, write_block, &body};
    bool ok;
    Bytes got = encode_save(&req, &ok);
    ASSERT_TRUE(ok);
    // -2 goes out as its 32-bit two's complement, fffffffe. The empty body still adds a zero
    // length word.
    EXPECT_EQ(got, (Bytes{0xff, 0xff, 0xff, 0xfe, 0, 0, 0, 0}));
}

TEST(SaveGlue, EncodingFailures) {
    Bytes body = {1, 2, 3};
    bool ok;
    save_request fails = {1, write_fails, &body};
    encode_save(&fails, &ok);
    EXPECT_FALSE(ok) << "a failing writer fails the call";
    // A request without a writer must be turned down rather than called through.
    save_request none = {1, nullptr, nullptr};
    encode_save(&none, &ok);
    EXPECT_FALSE(ok) << "no writer";
    save_request full = {1, write_block, &body};
    // Four bytes hold exactly the session id, so the failure comes from the writer; with two, the
    // id itself does not fit.
    encode_save(&full, &ok, 4);
    EXPECT_FALSE(ok) << "no room for the stream";
    encode_save(&full, &ok, 2);
    EXPECT_FALSE(ok) << "no room for the session id";
}

TEST(SaveGlue, DecodingIsRefusedWithMessage) {
    // A session id of 7 followed by an empty block.
    unsigned char in[] = {0, 0, 0, 7, 0, 0, 0, 0};
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(in), sizeof in, XDR_DECODE);
    save_request req = {};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    bool_t ok = xdr_save_request(&x, &req);
    std::string out = testing::internal::GetCapturedStdout();
    out += testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    // The session is read before the refusal, so the field is already filled in when the call
    // fails.
    EXPECT_EQ(req.sq_sessid, 7);
    EXPECT_NE(out.find("Internal error -- vdx_dosave unexpected called\n"), std::string::npos)
        << out;
}

TEST(SaveGlue, FreeingTouchesNothing) {
    Bytes body = {1};
    save_request req = {9, write_block, &body};
    XDR x;
    // Only the operation is set; the rest of the stream is uninitialised, so freeing must not use
    // it.
    x.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_save_request(&x, &req));
    EXPECT_EQ(req.sq_sessid, 9);
    // The request only borrows its writer and argument, so both pointers have to survive the free.
    EXPECT_EQ(req.sq_writer, write_block);
    EXPECT_EQ(req.sq_arg, &body);
}

TEST(SaveGlue, NullRecordsFail) {
    XDR x;
    unsigned char buf[8];
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
    EXPECT_FALSE(xdr_save_request(&x, nullptr));
    EXPECT_FALSE(xdr_VDX_SAVE_args(&x, nullptr));
    EXPECT_FALSE(xdr_retrieve_results(&x, nullptr));
}

// The status, then the restored data read by the caller from the same stream.
TEST(SaveGlue, RetrieveKeepsStreamAfterStatus) {
    // A status word of zero, then four bytes that belong to the caller.
    unsigned char in[] = {0, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef};
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(in), sizeof in, XDR_DECODE);
    retrieve_results r = {};
    ASSERT_TRUE(xdr_retrieve_results(&x, &r));
    EXPECT_EQ(r.rr_stat.vs_status, VDXSTAT_OK);
    // The results point at the caller's stream instead of copying it, so x has to outlive every
    // read through r.
    ASSERT_EQ(r.rr_xdrs, &x);
    // Just the status word has been consumed; reading further would swallow restored data.
    EXPECT_EQ(XDR_GETPOS(&x), 4u);
    u_int word = 0;
    ASSERT_TRUE(__zent_xdr_u_int(r.rr_xdrs, &word));
    EXPECT_EQ(word, 0xdeadbeefu);
    XDR f;
    // A different stream is used for freeing, with nothing but its operation set, because freeing
    // reads no bytes.
    f.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_retrieve_results(&f, &r));
}

TEST(SaveGlue, RetrieveFailures) {
    // Each input breaks off or goes wrong at a later point: no bytes, three of the four status
    // bytes, a status value outside the known ones, and an error status that ends before its code
    // and text.
    const struct {
        Bytes in;
        const char *why;
    } cases[] = {
        {{}, "empty"},
        {{0, 0, 0}, "truncated status"},
        {{0, 0, 0, 2}, "unknown status"},
        {{0, 0, 0, 1}, "error status without its record"},
    };
    for (const auto &c : cases) {
        // The memory stream wants a writable pointer and the case is const, so it works on a copy.
        Bytes in = c.in;
        XDR x;
        __zent_xdrmem_create(&x, reinterpret_cast<char *>(in.data()), static_cast<u_int>(in.size()),
                             XDR_DECODE);
        // Starting from zeroes matters, since the record is freed below even though its decoding
        // failed.
        retrieve_results r = {};
        EXPECT_FALSE(xdr_retrieve_results(&x, &r)) << c.why;
        XDR f;
        f.x_op = XDR_FREE;
        EXPECT_TRUE(xdr_retrieve_results(&f, &r)) << c.why;
    }
    unsigned char buf[16];
    XDR e;
    __zent_xdrmem_create(&e, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
    retrieve_results r = {};
    EXPECT_FALSE(xdr_retrieve_results(&e, &r)) << "encoding is not ours to do";
}

// The stubs now reach the glue: without a client they still give null.
TEST(SaveGlue, StubsWithoutClient) {
    save_request req = {1, write_fails, nullptr};
    save_reply sr;
    // The reply is left unset and is not looked at, as a null return means there is none.
    EXPECT_EQ(clntvdx_save_2(&req, nullptr, &sr), nullptr);
    retrieve_results rr;
    EXPECT_EQ(clntvdx_retrieve_2(1, nullptr, nullptr, &rr), nullptr);
}

} // namespace

namespace {

// An error status carries its record; freeing the results releases it.
TEST(SaveGlue, RetrieveErrorStatusIsFreed) {
    // This text lives on the stack and st only borrows it, so st is never passed to a free
    // routine.
    char text[] = "no such save set";
    vdxstat st = {VDXSTAT_ERROR, {50012, text}};
    unsigned char buf[128];
    XDR e;
    __zent_xdrmem_create(&e, reinterpret_cast<char *>(buf), sizeof buf, XDR_ENCODE);
    ASSERT_TRUE(xdr_vdxstat(&e, &st));
    // A marker behind the status: reading it back later proves that decoding stopped exactly at
    // the end of the error record.
    u_int tail = 0x01020304;
    ASSERT_TRUE(__zent_xdr_u_int(&e, &tail));
    // The decoder is limited to the bytes written, not to the whole 128-byte buffer.
    u_int len = XDR_GETPOS(&e);

    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(buf), len, XDR_DECODE);
    retrieve_results r = {};
    ASSERT_TRUE(xdr_retrieve_results(&x, &r));
    EXPECT_EQ(r.rr_stat.vs_status, VDXSTAT_ERROR);
    EXPECT_EQ(r.rr_stat.vs_err.code, 50012);
    EXPECT_STREQ(r.rr_stat.vs_err.text, text);
    u_int word = 0;
    ASSERT_TRUE(__zent_xdr_u_int(r.rr_xdrs, &word));
    EXPECT_EQ(word, tail);
    XDR f;
    f.x_op = XDR_FREE;
    EXPECT_TRUE(xdr_retrieve_results(&f, &r));
    // The text is released and its pointer cleared, so the record holds no stale address
    // afterwards.
    EXPECT_EQ(r.rr_stat.vs_err.text, nullptr);
}

} // namespace

#ifdef VDX_HAVE_STANDIN
#include <arpa/inet.h>
#include <netinet/in.h>

#include "rpc/clnt.h"
#include "standin/server/helper/standin_proc.h"

namespace {

// Filled in by write_note through sq_arg, so the test can tell how often the writer ran and for
// which session.
struct Seen {
    int calls = 0;
    long sessid = 0;
};

bool_t write_note(XDR *xdrs, save_request *req) {
    auto *seen = static_cast<Seen *>(req->sq_arg);
    seen->calls++;
    seen->sessid = req->sq_sessid;
    // One word is enough of a body here; the test checks that the writer ran, not what the server
    // made of its data.
    u_int word = 0xabcdef01;
    return __zent_xdr_u_int(xdrs, &word);
}

// A real call: the stub hands the client's stream to the writer. The
// stand-in knows no session 42, so SAVE answers with an error status;
// RETRIEVE it does not serve.
TEST(SaveGlueStandin, StubsReachTheGlue) {
    vdx_standin::Server srv;
    std::string why;
    ASSERT_TRUE(srv.start(vdx_standin::Options(), &why)) << why;
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sin.sin_port = htons(srv.port(VDXPROG, VDXVERS));
    // With -1 the client opens and connects a socket of its own, using the address and port above;
    // the two zeroes ask for default buffer sizes.
    int sock = -1;
    CLIENT *clnt = __zent_clnttcp_create(&sin, VDXPROG, VDXVERS, &sock, 0, 0);
    ASSERT_NE(clnt, nullptr);

    Seen seen;
    save_request req = {42, write_note, &seen};
    save_reply sr;
    // The stub returns the reply whenever the exchange itself worked. The server's refusal is
    // carried inside sr_stat, so both have to be checked.
    ASSERT_EQ(clntvdx_save_2(&req, clnt, &sr), &sr);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.sessid, 42);
    EXPECT_EQ(sr.sr_stat.vs_status, VDXSTAT_ERROR);
    // Releases what decoding allocated inside sr, such as the error text; sr itself is on the
    // stack. The cast goes through a plain function type because the routine's parameters differ
    // from those of xdrproc_t.
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_save_reply)), &sr);
    rpc_err e{};

    retrieve_results rr;
    EXPECT_EQ(clntvdx_retrieve_2(42, nullptr, clnt, &rr), nullptr);
    // The client keeps the reason for its last failure, so it has to be fetched before
    // CLNT_DESTROY. RPC_PROCUNAVAIL shows that the call reached the server and was turned down
    // there, not lost on the way.
    CLNT_GETERR(clnt, &e);
    EXPECT_EQ(e.re_status, RPC_PROCUNAVAIL);
    CLNT_DESTROY(clnt);
}

} // namespace
#endif
