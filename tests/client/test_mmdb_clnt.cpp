// Media database client stubs over a fake client: procedure numbers,
// argument records, time-out, result handling and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/fake_clnt.h"
#include "client/mmdb_clnt.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Deduces T from the routine, so only a function of the shape bool_t(XDR *, T *) can be passed.
// The cast then drops the type, and the object handed over along with the result must match the
// routine.
template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// A client that encodes the arguments, then decodes a canned reply.
struct Fake {
    fakeclnt::Client fc;
    // Refers into fc, so fc has to stay declared before it: members are initialised in declaration
    // order.
    CLIENT &clnt = fc.clnt;
    // Starts at a value that no row of the table expects, so a call that stores nothing cannot
    // match by chance.
    u_long proc = ~0ul;
    struct timeval timeout {};
    Bytes args;
    Bytes reply;
    enum clnt_stat status = RPC_SUCCESS;
    bool called = false;
    Fake() {
        // The lambda captures this, so a Fake must stay where it was built; a copied callback
        // would still write to the first object.
        fc.on_call = [this](u_long p, xdrproc_t xargs, void *argsp, xdrproc_t xres, void *resp,
                            struct timeval t) { return call(p, xargs, argsp, xres, resp, t); };
    }
    // Stands in for the transport. It records the procedure and time-out, encodes the arguments
    // into args, decodes reply into the caller's result and then picks the status. An encoding
    // failure ends it before any decoding, so the result is then left as the stub prepared it.
    enum clnt_stat call(u_long p, xdrproc_t xargs, void *argsp, xdrproc_t xres, void *resp,
                        struct timeval t) {
        called = true;
        proc = p;
        timeout = t;
        // 64 KiB of work space, cut down below to the bytes really written so that it can be
        // compared with the expected bytes.
        args.assign(1u << 16, 0);
        XDR x;
        __zent_xdrmem_create(&x, reinterpret_cast<char *>(args.data()), (u_int)args.size(),
                             XDR_ENCODE);
        if (!xdr_call(xargs, &x, argsp))
            return RPC_CANTENCODEARGS;
        args.resize(XDR_GETPOS(&x));
        XDR_DESTROY(&x);
        // Decoded before status is looked at, so a call that fails with RPC_TIMEDOUT can also
        // leave a partly filled result, which the stub then has to release.
        bool ok = fakeclnt::decode(reply, xres, resp);
        if (status != RPC_SUCCESS)
            return status;
        return ok ? RPC_SUCCESS : RPC_CANTDECODERES;
    }
};

// Appends one XDR word, high byte first: 1234 becomes 00 00 04 D2. The shift count is signed
// because the loop ends when it drops below 0.
void put32(Bytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b->push_back((unsigned char)(v >> s));
}
// Appends an XDR string: length word, bytes, then zeros up to a multiple of four. "shelf" takes 4
// + 5 + 3 = 12 bytes. The padding looks at the size of the whole buffer, so the buffer must be
// word-aligned on entry.
void putstr(Bytes *b, const std::string &s) {
    put32(b, (uint32_t)s.size());
    b->insert(b->end(), s.begin(), s.end());
    while (b->size() % 4)
        b->push_back(0);
}

// Gives the expected bytes of a whole argument record or reply. A failed encoding is reported as a
// test failure, but the bytes written so far are still returned.
template <typename T> Bytes encoded(bool_t (*f)(XDR *, T *), T *obj) {
    Bytes b(1u << 16);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), (u_int)b.size(), XDR_ENCODE);
    EXPECT_TRUE(f(&x, obj));
    b.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return b;
}

class MmdbStub : public ::testing::Test {
  protected:
    void SetUp() override {}
    Fake f;
};

// The empty save-set reply: status 2, no list.
Bytes empty_list() {
    Bytes b;
    put32(&b, MMDB_RECORDS);
    put32(&b, 0);
    return b;
}
// Code 0 and an empty string, which is just a zero length word, so eight zero bytes in all.
Bytes ok_errinfo() {
    Bytes b;
    put32(&b, 0);
    putstr(&b, "");
    return b;
}

TEST_F(MmdbStub, ProcedureNumbersArgumentsAndTimeOut) {
    // Both identifiers are static because the lambdas below capture nothing and still need their
    // addresses.
    static ssid_t one_id = 1234;
    static ztui_t uid = {1, 2, 3, 4, 5};
    struct Row {
        const char *what;
        u_long proc;
        Bytes reply;
        std::function<void *(CLIENT *)> call;
        std::function<Bytes()> want;
    } rows[] = {
        {"fetchss_name_5", 23, empty_list(),
         [](CLIENT *c) {
             // Static, as are the results in the other rows, so the returned pointer still refers
             // to a living object when the loop checks it.
             static ss_rslt r;
             return (void *)clntmmdb_fetchss_name_5(TRUE, "client", "piece", nullptr, 77, -1, FALSE,
                                                    c, &r);
         },
         [] {
             MMDB_FETCHSS_NAME_args a{TRUE, (char *)"client", (char *)"piece", nullptr, 77, -1,
                                      FALSE};
             // Compares against the record's own XDR routine; the other rows spell out their
             // expected bytes by hand.
             return encoded(xdr_MMDB_FETCHSS_NAME_args, &a);
         }},
        {"fetchss_id_5", 22, empty_list(),
         [](CLIENT *c) {
             static ss_rslt r;
             return (void *)clntmmdb_fetchss_id_5(ssids_t{1, &one_id}, TRUE, c, &r);
         },
         [] {
             Bytes b;
             // An array goes out as its count, then its elements; the last word is the TRUE flag.
             put32(&b, 1);
             put32(&b, 1234);
             put32(&b, 1);
             return b;
         }},
        {"delete_ss_5", 21, ok_errinfo(),
         [](CLIENT *c) {
             static errinfo r;
             return (void *)clntmmdb_delete_ss_5(1234, 0x55, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 1234);
             put32(&b, 0x55);
             return b;
         }},
        {"fetchss_prev_5", 25, empty_list(),
         [](CLIENT *c) {
             static ss_rslt r;
             return (void *)clntmmdb_fetchss_prev_5(9, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 9);
             return b;
         }},
        {"fetchvol_id_5", 31, empty_list(),
         [](CLIENT *c) {
             static vol_rslt r;
             return (void *)clntmmdb_fetchvol_id_5(1, FALSE, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 1);
             put32(&b, 0);
             return b;
         }},
        {"enum_all_locations_5", 39, empty_list(),
         [](CLIENT *c) {
             static vol_rslt r;
             return (void *)clntmmdb_enum_all_locations_5(c, &r);
         },
         [] { return Bytes{}; }},
        {"null_5", 0, Bytes{},
         [](CLIENT *c) {
             static int dummy;
             return clntmmdb_null_5(c, &dummy);
         },
         [] { return Bytes{}; }},
        {"fetchss6_id_6", 53, empty_list(),
         [](CLIENT *c) {
             static ss6_rslt r;
             return (void *)clntmmdb_fetchss6_id_6(ssids6_t{1, &uid}, TRUE, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 1);
             for (uint32_t w = 1; w <= 5; w++)
                 put32(&b, w);
             put32(&b, 1);
             return b;
         }},
        {"delete_ss6_6", 52, ok_errinfo(),
         [](CLIENT *c) {
             static errinfo r;
             return (void *)clntmmdb_delete_ss6_6(&uid, 3, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 1); // the identifier is present
             for (uint32_t w = 1; w <= 5; w++)
                 put32(&b, w);
             put32(&b, 3);
             return b;
         }},
        {"fetchvol6_id_6", 64, empty_list(),
         [](CLIENT *c) {
             static vol6_rslt r;
             return (void *)clntmmdb_fetchvol6_id_6(nullptr, TRUE, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 0); // no identifier
             put32(&b, 1);
             return b;
         }},
        {"manage6_6", 74, ok_errinfo(),
         [](CLIENT *c) {
             static errinfo r;
             return (void *)clntmmdb_manage6_6(4, TRUE, c, &r);
         },
         [] {
             Bytes b;
             put32(&b, 4);
             put32(&b, 1);
             return b;
         }},
        {"fetch_location_4", 18, Bytes{0, 0, 0, 3},
         [](CLIENT *c) {
             static vollocdb_result r;
             return (void *)clntmmdb_fetch_location_4("shelf", 6, c, &r);
         },
         [] {
             Bytes b;
             putstr(&b, "shelf");
             put32(&b, 6);
             return b;
         }},
        {"status_4", 15, Bytes{0, 0, 0, 8},
         [](CLIENT *c) {
             static int r;
             // The value is checked here as well, since the loop below looks at the pointer alone.
             int *p = clntmmdb_status_4(5, c, &r);
             EXPECT_EQ(p ? *p : -1, 8);
             return (void *)p;
         },
         [] {
             Bytes b;
             put32(&b, 5);
             return b;
         }},
    };
    for (Row &row : rows) {
        SCOPED_TRACE(row.what);
        f.reply = row.reply;
        // Reset for each row; otherwise a stub that made no call would pass on the flag of the row
        // before.
        f.called = false;
        EXPECT_NE(row.call(&f.clnt), nullptr);
        // Stops here if nothing was called, because proc, timeout and args would still hold the
        // previous row's values.
        ASSERT_TRUE(f.called);
        EXPECT_EQ(f.proc, row.proc);
        EXPECT_EQ(f.timeout.tv_sec, 25);
        EXPECT_EQ(f.timeout.tv_usec, 0);
        EXPECT_EQ(f.args, row.want());
    }
}

TEST_F(MmdbStub, ResultIsZeroedThenFilled) {
    Bytes b;
    put32(&b, 7);
    put32(&b, 53001);
    putstr(&b, "busy");
    f.reply = b;
    ss_rslt r;
    // Garbage in the result shows whether the stub clears it first: an XDR decoder allocates a
    // string only where it finds a null pointer, and would write through anything else.
    std::memset(&r, 0xAB, sizeof r);
    ASSERT_EQ(clntmmdb_enumss_name_5("c", "n", &f.clnt, &r), &r);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.u.err.code, 53001);
    EXPECT_STREQ(r.u.err.text, "busy");
    __zent_xdr_free(P(xdr_ss_rslt), &r);
}

TEST_F(MmdbStub, FailedCallReleasesThePartialResult) {
    // Two save sets, cut inside the second: the first was already decoded.
    ss_t s{};
    char n1[] = "c", n2[] = "piece";
    s.ss_client = n1;
    s.ss_name = n2;
    ss_lst second{nullptr, &s}, first{&second, &s};
    // Both nodes share the record s, which is encoded twice. It all lives on the stack, so whole
    // must not be passed to __zent_xdr_free.
    ss_rslt whole{MMDB_RECORDS, {&first}};
    Bytes b = encoded(xdr_ss_rslt, &whole);
    b.resize(b.size() - 12);
    struct {
        const char *what;
        enum clnt_stat st;
        Bytes reply;
    } rows[] = {
        {"cut reply", RPC_SUCCESS, b},
        {"timed out", RPC_TIMEDOUT, b},
        {"refused", RPC_PROCUNAVAIL, Bytes{}},
    };
    for (auto &row : rows) {
        SCOPED_TRACE(row.what);
        f.status = row.st;
        f.reply = row.reply;
        // Left uninitialised, so a null list afterwards has to come from the stub. In the first
        // row the status is success and decoding fails; in the second the status itself is the
        // failure; in the third there is nothing to decode.
        ss_rslt r;
        EXPECT_EQ(clntmmdb_fetchss_name_5(FALSE, "c", "piece", nullptr, 0, 0, TRUE, &f.clnt, &r),
                  nullptr);
        EXPECT_EQ(r.u.list, nullptr); // released (the leak checker sees the rest)
    }
}

TEST_F(MmdbStub, ArgumentsThatCannotBeEncodedFail) {
    // A version-5 name over 64 bytes never leaves.
    std::string longname(65, 'x');
    // The reply is a good one, so if the arguments did get encoded the stub would return its
    // result and the test would fail.
    f.reply = empty_list();
    ss_rslt r;
    EXPECT_EQ(
        clntmmdb_fetchss_name_5(FALSE, "c", longname.c_str(), nullptr, 0, 0, FALSE, &f.clnt, &r),
        nullptr);
    // A range that is passed by reference must be there.
    vol_rslt v;
    EXPECT_EQ(clntmmdb_fetchvol_location_5("shelf", nullptr, FALSE, &f.clnt, &v), nullptr);
}

} // namespace
