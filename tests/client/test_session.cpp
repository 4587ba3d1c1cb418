// The per-thread session record: a fresh record, the reset of the save
// connection and the accessors.
#include <gtest/gtest.h>

#include <cstring>

#include "client/session.h"
#include "util/ztinit.h"

namespace {

// Accessors leaves vt_magic1, sc_client and sc_savetime set in the thread's record, so these
// starting values hold only while this test runs before it on the same thread.
TEST(Session, FreshRecord) {
    vdx_t *vt = vdx_get_t();
    ASSERT_NE(vt, nullptr);
    EXPECT_EQ(vt, Global_vdx_t_varp);
    EXPECT_EQ(vt->vt_inited, 1);
    EXPECT_EQ(vt->vt_sessid, -1);
    EXPECT_EQ(vt->vt_clnt, nullptr);
    EXPECT_EQ(vt->vt_server, nullptr);
    EXPECT_EQ(vt->vt_direct, 0);
    EXPECT_EQ(vt->vt_magic1, 0);
    EXPECT_EQ(vt->vt_sc.sc_ssid, 0xFFFFFFFFu);
    EXPECT_EQ(vt->vt_sc.sc_storeindex, 1);
    EXPECT_EQ(vt->vt_sc.sc_cutoff, 2048000000ull);
    EXPECT_EQ(vt->vt_sc.sc_savetime, 0u);
    EXPECT_EQ(vt->vt_sc.sc_isave, nullptr);
    EXPECT_EQ(vdx_getsc(), &vt->vt_sc);
    EXPECT_EQ(vdx_get_t(), vt); // made once
}

TEST(Session, ResetClearsEverythingButTheDefaults) {
    vdx_sc sc;
    // The pattern reaches the padding too, and memcmp compares padding, so the reset has to write
    // the whole structure and not just its named fields.
    std::memset(&sc, 0xA5, sizeof sc);
    vdx_sc_init(&sc);
    vdx_sc expect;
    std::memset(&expect, 0, sizeof expect);
    expect.sc_ssid = 0xFFFFFFFFu;
    expect.sc_storeindex = 1;
    expect.sc_cutoff = 2048000000u;
    EXPECT_EQ(std::memcmp(&sc, &expect, sizeof sc), 0);

    // The cut-off comes from the process-wide default at every reset.
    uint32_t saved = Default_cutoff_size;
    // 4000000000 is above 2147483647, so a cut-off passed through a signed 32-bit integer would
    // not arrive as the same number.
    Default_cutoff_size = 4000000000u;
    vdx_sc_init(&sc);
    EXPECT_EQ(sc.sc_cutoff, 4000000000ull);
    // The default is shared by the whole process, so it is put back for later tests.
    Default_cutoff_size = saved;
}

int callout_fn(struct timeval *, void *) {
    return 0;
}

TEST(Session, Accessors) {
    vdx_t *vt = vdx_get_t();
    EXPECT_EQ(is_magic1(), 0);
    vt->vt_magic1 = 1;
    EXPECT_EQ(is_magic1(), 1);

    EXPECT_EQ(is_immediate_save(), 0);
    // The address serves only as a non-null value. It is no real isave_state, so the field returns
    // to null before other code can follow it.
    vt->vt_sc.sc_isave = reinterpret_cast<struct isave_state *>(&vt->vt_sc);
    EXPECT_EQ(is_immediate_save(), 1);
    vt->vt_sc.sc_isave = nullptr;

    int arg = 0;
    vt->vt_callout = vdx_callout{5, 250000, callout_fn, &arg};
    vdx_callout co{};
    vdx_get_callout(&co);
    EXPECT_EQ(co.co_sec, 5);
    EXPECT_EQ(co.co_usec, 250000);
    EXPECT_EQ(co.co_func, callout_fn);
    EXPECT_EQ(co.co_arg, &arg);

    std::strcpy(vt->vt_sc.sc_client, "dbhost");
    EXPECT_EQ(vdx_get_clientname(), vt->vt_sc.sc_client); // the record's own text
    EXPECT_STREQ(vdx_get_clientname(), "dbhost");

    EXPECT_EQ(vdx_get_server(), nullptr);
    char server[] = "backup1";
    // The record now points at a local array, so the field must be null again before the test
    // returns.
    vt->vt_server = server;
    EXPECT_EQ(vdx_get_server(), server);
    vt->vt_server = nullptr;

    vt->vt_sc.sc_savetime = 1798000000u;
    EXPECT_EQ(vdx_get_sstime(), 1798000000u);

    set_DisableCattrMess(1);
    EXPECT_EQ(vt->vt_quiet, 1);
    set_DisableCattrMess(0);
    EXPECT_EQ(vt->vt_quiet, 0);
}

TEST(Session, IndexVersionTextIsOneBuffer) {
    // Equal pointers from two calls show that callers share one buffer and must not treat the text
    // as their own copy.
    char *a = index_vers_str();
    EXPECT_STREQ(a, "6");
    EXPECT_EQ(index_vers_str(), a);
}

TEST(Session, InitialiserHandsBackTheDestructor) {
    varp_clean_t clean = nullptr;
    // The call makes a new record the thread's current one and passes back, through its argument,
    // the function that must release it.
    auto *vt = static_cast<vdx_t *>(vdx_t_init(&clean));
    ASSERT_NE(clean, nullptr);
    EXPECT_EQ(Global_vdx_t_varp, vt);
    EXPECT_EQ(vt->vt_sessid, -1);
    clean(vt); // releases the record (checked by the sanitizers)
}

} // namespace
