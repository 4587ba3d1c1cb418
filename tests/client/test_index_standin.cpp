// Index sessions against the stand-in backup server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstdlib>
#include <string>

#include "client/index.h"
#include "client/session.h"

#ifdef VDX_HAVE_STANDIN
#include "standin_proc.h"
#endif

namespace {

#ifdef VDX_HAVE_STANDIN

// Stores one record through an index session and looks it up again by name, once over protocol
// version 6 and once over version 5. Each round has its own connection and session, while the
// server, and so its contents, lasts for both.
TEST(IndexStandin, StoreThenLookUpInBothVersions) {
    vdx_standin::Server srv;
    std::string err;
    ASSERT_TRUE(srv.start(vdx_standin::Options(), &err)) << err;
    for (u_long vers : {6ul, 5ul}) {
        SCOPED_TRACE("version " + std::to_string(vers));
        // Set before the session starts, so that the library's choice of version agrees with the
        // connection made below.
        vdx_get_t()->vt_index5 = vers == 5;
        struct sockaddr_in sin {};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sin.sin_port = htons(srv.port(VDXFXPROG, vers));
        // Byte swapping leaves zero as zero, so a missing port still shows here.
        ASSERT_NE(sin.sin_port, 0);
        int sock = -1;
        CLIENT *c = __zent_clnttcp_create(&sin, VDXFXPROG, vers, &sock, 0, 0);
        ASSERT_NE(c, nullptr);
        index_handle *h = nullptr;
        errinfo *e = index_start(c, const_cast<char *>("dbhost"), 25, VDXFX_ST_SAVE, 1, &h);
        // The message is evaluated only when the check fails, and then e is not null.
        ASSERT_EQ(e, nullptr) << e->text;
        saverec rec{};
        rec.sr_id = 4096;
        rec.sr_size = 512;
        rec.sr_savetime = 1700000000;
        rec.sr_appid = 25;
        rec.sr_name = const_cast<char *>("/piece_a");
        char fid[] = "fid";
        // The length leaves out the terminating zero.
        rec.sr_fid = {3, fid};
        e = index_store(h, &rec, 1);
        EXPECT_EQ(e, nullptr) << e->text;
        vdxfx_query q{};
        vdx_key key{};
        key.k_type = VDX_KEY_NAME;
        key.k_u.k_name = rec.sr_name;
        index_setquery(&q, &key, nullptr);
        saverec *got = nullptr;
        e = index_lookup_1(h, &q, &got);
        EXPECT_EQ(e, nullptr) << e->text;
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got->sr_name, "/piece_a");
        EXPECT_EQ(got->sr_size, 512u);
        // The lookup hands over an allocated record, which the caller frees through its own coding
        // routine.
        __zent_xdr_free_pointer(
            reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_saverec)), got);
        EXPECT_EQ(index_end(h, VDXFX_END_NORMAL), nullptr);
        clnt_destroy(c);
    }
}

#else

TEST(IndexStandin, StoreThenLookUpInBothVersions) {
    GTEST_SKIP() << "the stand-in backup server is not built";
}

#endif

} // namespace
