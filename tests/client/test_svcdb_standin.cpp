// A server's resource database through the thread's cached handle, against
// the stand-in server (programs 390109 and 390113) in a private network.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client/session.h"
#include "client/svcdb.h"
#include "resdb/rap.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "standin/server/helper/standin_proc.h"

namespace {

// A null error means success in these calls, so it maps to 0 and both outcomes can be compared as
// plain numbers.
int code(const errinfo *e) {
    return e == nullptr ? 0 : e->code;
}

// The list starts as null and is built through its address. The caller owns the result and
// releases it with attrlist_free.
attrlist of_type(const char *type) {
    attrlist q = nullptr;
    attrlist_add(&q, "type", type);
    return q;
}

// GETPORT look-ups of a program in the server's log: one per connection.
int lookups(const vdx_standin::Server &srv, const char *prog) {
    // The log is opened afresh on each call, so the count covers whatever the server has written
    // so far. The slash after the number keeps 390109 from also matching a longer number such as
    // 3901090.
    std::ifstream log(srv.log_file());
    std::string line, want = std::string("GETPORT ") + prog + "/";
    int n = 0;
    while (std::getline(log, line))
        n += line.find(want) != std::string::npos;
    return n;
}

struct Svcdb : ::testing::Test {
    vdx_standin::Server srv;
    std::string why;
    void TearDown() override {
        // This runs before the fixture's members are destroyed, so the server object still exists
        // while the cached handle is dropped.
        Svcdb_cleanup();
        rap_clearclient();
    }
};

TEST_F(Svcdb, CachedHandleIsOpenedOnceAndDroppedAfterAFailure) {
    if (!vdx_standin::enter_private_network(&why))
        GTEST_SKIP() << why;
    vdx_standin::Options o;
    o.args = {"--pmap-port",
              "7938",
              "--verbose",
              "--resource",
              "type=VDX client;name=c1",
              "--resource",
              "type=VDX system port ranges;service ports=10001-10020"};
    ASSERT_TRUE(srv.start(o, &why)) << why;
    attrlist q = of_type("VDX client");
    reslist *got = nullptr;
    ASSERT_EQ(vdx_resdb_query("localhost", q, nullptr, &got), nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "name", "c1"));
    reslist_free(got);
    resdb *first = get_Svcdb();
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(vdx_resdb_query_count("localhost", q, nullptr, 1, &got), nullptr);
    reslist_free(got);
    EXPECT_EQ(get_Svcdb(), first);
    // Two calls have used "localhost" by now, yet the log holds one look-up: the second went over
    // the handle the first one opened.
    EXPECT_EQ(lookups(srv, "390109"), 1);

    // Another spec: the execution daemon's database.
    attrlist p = of_type("VDX system port ranges");
    ASSERT_EQ(vdx_resdb_query("localhost:390113:1", p, nullptr, &got), nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(attrlist_hasattr(got->rl_res.res_attrs, "service ports", "10001-10020"));
    reslist_free(got);
    EXPECT_STREQ(vdx_get_t()->vt_rdbspec, "localhost:390113:1");

    // A failing operation drops the handle; the next call opens a new one.
    ASSERT_TRUE(srv.set_control("busy exec 101 1\n"));
    // The same query succeeds two calls later, so a silent retry would hide the error expected
    // here. Retrying is therefore off for this block and on again after it.
    rap_retryerrs(0);
    EXPECT_EQ(code(vdx_resdb_query("localhost:390113:1", p, nullptr, &got)), 33001);
    EXPECT_EQ(get_Svcdb(), nullptr);
    ASSERT_EQ(vdx_resdb_query("localhost:390113:1", p, nullptr, &got), nullptr);
    EXPECT_NE(get_Svcdb(), nullptr);
    reslist_free(got);
    rap_retryerrs(1);

    // An update through the cache.
    ASSERT_EQ(vdx_resdb_query("localhost", q, nullptr, &got), nullptr);
    ASSERT_NE(got, nullptr);
    attrlist_set(&got->rl_res.res_attrs, "comment", "seen");
    ASSERT_EQ(vdx_resdb_update("localhost", &got->rl_res), nullptr);
    residlist one;
    // Zeroing first leaves the id as the one field set, so the list holds a single entry.
    memset(&one, 0, sizeof one);
    one.ril_id = got->rl_res.res_id;
    reslist *back = nullptr;
    ASSERT_EQ(vdx_resdb_retlist("localhost", &one, nullptr, &back), nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(attrlist_hasattr(back->rl_res.res_attrs, "comment", "seen"));
    reslist_free(back);
    reslist_free(got);
    attrlist_free(q);
    attrlist_free(p);
}

TEST(SvcdbSpec, BadSpecsAreRefusedBeforeAnyCall) {
    // Program and version must each be a plain number in range: a letter inside the program gives
    // 35009, a bad version or a fourth part gives 35008. 4294967296 is 2^32, one more than 32 bits
    // can hold.
    struct Row {
        std::string spec;
        int code;
    } rows[] = {
        {std::string(281, 'h'), 35017}, {"", 35007},
        {":390109:2", 35007},           {"srv:39o109:2", 35009},
        {"srv:390109:x", 35008},        {"srv:-5", 35009},
        {"srv:390109:2:extra", 35008},  {"srv:4294967296", 35009},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.spec);
        // A non-null start value lets the check below prove that a refused spec clears the
        // caller's pointer.
        resdb *db = reinterpret_cast<resdb *>(1);
        EXPECT_EQ(code(vdx_resdb_net(row.spec.c_str(), &db)), row.code);
        EXPECT_EQ(db, nullptr);
        attrlist q = of_type("x");
        reslist *got = nullptr;
        // The cached route must report the same code as the direct one and leave no handle behind.
        EXPECT_EQ(code(vdx_resdb_query(row.spec.c_str(), q, nullptr, &got)), row.code);
        EXPECT_EQ(get_Svcdb(), nullptr);
        attrlist_free(q);
    }
    set_recover_server_is_32bit(1);
    EXPECT_EQ(vdx_get_t()->vt_recov32, 1);
}

} // namespace

#endif
