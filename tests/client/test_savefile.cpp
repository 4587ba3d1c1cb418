// The books of a direct save without a server: the closing status, the
// marks between files, the header copy and the 32-bit recover-list check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/savefile.h"
#include "client/vdxquery.h"
#include "client/vdxsess.h"
#include "rpc/xdr_stream.h"

namespace {

TEST(SaveFile, ClosingStatusSizes) {
    struct Case {
        zt_uint64_t written;
        uint32_t prevkb, prevfiles, files;
        int32_t size;
    } cases[] = {
        {1000, 0, 0, 1, 1000},
        {0x7FFFFFFF, 0, 0, 1, 0x7FFFFFFF},
        {0x80000000ull, 0, 0, 1, -2097152},
        {0x80000001ull, 0, 0, 1, -2097153},
        {2048, 10, 3, 2, -12},
        {1, 10, 3, 0, -11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        vdx_sc sc;
        vdx_sc_init(&sc);
        sc.sc_written = c.written;
        sc.sc_prevkb = c.prevkb;
        sc.sc_prevfiles = c.prevfiles;
        sc.sc_files = c.files;
        sc.sc_starttime = static_cast<uint32_t>(time(nullptr));
        ctxstatus st;
        std::memset(&st, 0xA5, sizeof st);
        EXPECT_EQ(gen_ctxstatus(&sc, &st, 0), &sc);
        EXPECT_EQ(st.cs_stat.vs_status, VDXSTAT_OK);
        EXPECT_EQ(st.cs_size, c.size);
        EXPECT_EQ(st.cs_files, static_cast<int32_t>(c.prevfiles + c.files));
        EXPECT_LT(st.cs_elapsed, 5u);
    }
}

int g_flushes = 0;
char g_buf[10240];
char *count_flush(XDR *, char *, u_int *lenp, char *, u_int) {
    ++g_flushes;
    *lenp = sizeof g_buf;
    return g_buf;
}

// Three files of 300000 bytes: the count passes the mark interval after the
// second file only, which flushes the stream for the mark once.
TEST(SaveFile, OneMarkAfterTheSecondOfThreeFiles) {
    vdx_sc *sc = vdx_getsc();
    ASSERT_TRUE(xdrfrw2_create(&sc->sc_xdrs, nullptr, count_flush));
    xdrfr_count(&sc->sc_xdrs, &sc->sc_written);
    sc->sc_sfstart = sf_start;
    sc->sc_sfend = sf_end;
    sc->sc_storeindex = 0;
    const std::string data(300000, 'x');
    std::vector<uint32_t> since;
    int flushes_after_first = -1;
    for (int i = 0; i < 3; i++) {
        sfhead h{};
        h.sf_magic = SF_MAGIC_32;
        h.sf_sr.sr_name = const_cast<char *>("/f");
        sc->sc_savetime = 1700000000;
        ASSERT_TRUE(xdr_sfhead(&sc->sc_xdrs, &h));
        EXPECT_NE(sc->sc_head.sf_sr.sr_name, h.sf_sr.sr_name); // the copy owns its name
        g_flushes = 0;
        ASSERT_TRUE(XDR_PUTBYTES(&sc->sc_xdrs, data.data(), static_cast<u_int>(data.size())));
        const int by_data = g_flushes;
        ASSERT_EQ(sf_end(), 1);
        if (i == 0)
            flushes_after_first = g_flushes - by_data;
        if (i == 1) {
            EXPECT_EQ(g_flushes - by_data, 1); // the flush before the mark
        } else if (i == 2) {
            EXPECT_EQ(g_flushes - by_data, 0);
        }
        since.push_back(sc->sc_sincemark);
        EXPECT_GE(sc->sc_head.sf_sr.sr_size, data.size());
    }
    EXPECT_EQ(flushes_after_first, 0);
    EXPECT_EQ(sc->sc_files, 3u);
    EXPECT_GT(since[0], 300000u);
    EXPECT_EQ(since[1], 0u);
    EXPECT_GT(since[2], 300000u);
    // Without a media manager the mark itself fails, and that is sticky.
    EXPECT_TRUE(sc->sc_media_failed);
    sc->sc_media_failed = 1;
    XDR_DESTROY(&sc->sc_xdrs);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_sfhead)),
                    &sc->sc_head);
    vdx_sc_init(sc);
}

TEST(SaveFile, SessionOperationsWithoutAConnection) {
    EXPECT_EQ(vdx_volumes_supported(), 0);
    ctxstatus st{};
    st.cs_files = 5;
    EXPECT_EQ(vdx_end(&st), nullptr);
    EXPECT_EQ(st.cs_files, 5);
    mlookup_reply lr;
    errinfo *e = vdx_lookup(nullptr, nullptr, &lr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->text, "No current connection");
    rstart_reply rr{};
    EXPECT_NE(vdx_rstart(nullptr, 0, &rr), nullptr);
    EXPECT_EQ(getlr("/x", 0, &lr), 0);
    vdx_exit();
}

} // namespace
