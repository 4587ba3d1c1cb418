// The client, server and save-set look-ups of the SBT layer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "client/index.h"
#include "client/mm.h"
#include "client/mmdb.h"
#include "resdb/zauth.h"
#include "sbt/sbt.h"
#include "sbt/sbtlookup.h"
#include "sbt_test_home.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "sbt_standin.h"
#endif

namespace {

// Follows a piece name to its save set through two sources, the media database and the client file
// index, and checks the client and server names those look-ups depend on. The first tests need no
// server and check the rules for save-set flags and index records directly. The others start a
// local server, connect with mmdbconnect or init20, plant save sets and index records, and then
// ask for them. Resolved names are cached for the whole process, so the Lookup fixture clears that
// state before each test. The last group drives the same data through the information and removal
// entries of the 2.0 and 1.1 interfaces.
unsigned long long g_clock = 0;

TEST(Validss, OnlyFinishedValidUnabortedSaveSetsCount) {
    struct Row {
        unsigned long flags;
        int valid;
    };
    // 0x104 is the basic good value. 0x4 lacks 0x100 and is refused, and adding 0x1 (0x105) or
    // 0x10000 (0x10104) also makes it invalid. The extra bits in 0x114, 0x1704 and 0x800104 change
    // nothing.
    for (const Row &r : {Row{0x104, 0}, Row{0x101, -1}, Row{0x4, -1}, Row{0x10104, -1},
                         Row{0x1704, 0}, Row{0x800104, 0}, Row{0x105, -1}, Row{0x114, 0}}) {
        EXPECT_EQ(validss(7, r.flags), r.valid) << std::hex << r.flags;
    }
}

// A save record as the prologue leaves it in the index.
struct IndexRecord {
    // rec.sr_fid points into this buffer, so the object has to outlive any use of rec, and a copy
    // of it would still point at the original's bytes.
    std::vector<char> fid = std::vector<char>(8);
    saverec rec{};
    // fidlen is only the length the record claims. The buffer holds 8 bytes in any case, so a test
    // can claim 4 or 0 without changing the data.
    IndexRecord(uint32_t catype, uint32_t appid, uint32_t ssid, u_int fidlen = 8) {
        XDR x;
        __zent_xdrmem_create(&x, fid.data(), 8, XDR_ENCODE);
        // The file id is two big-endian words, the save-set id and then the offset 12, as the
        // prologue test expects them in the stream.
        u_int id = ssid, off = 12;
        __zent_xdr_u_int(&x, &id);
        __zent_xdr_u_int(&x, &off);
        XDR_DESTROY(&x);
        rec.sr_catype = catype;
        rec.sr_appid = appid;
        rec.sr_savetime = 1000;
        rec.sr_fid.fileid_len = fidlen;
        rec.sr_fid.fileid_val = fid.data();
    }
};

TEST(ValidKvnSaverec, TakesOracleRecordsOfUnixKind) {
    struct Row {
        uint32_t catype, appid;
        u_int fidlen;
        unsigned long want;
    };
    // The id comes back only when three things hold together: kind 0x05281983, application id 25
    // or 31, and an 8-byte file id. If one of them is off, the answer is 0.
    for (const Row &r :
         {Row{0x05281983, 25, 8, 4242}, Row{0x05281983, 31, 8, 4242}, Row{0x05281983, 26, 8, 0},
          Row{0x08061966, 25, 8, 0}, Row{0x05281983, 25, 4, 0}, Row{0x05281983, 25, 0, 0}}) {
        IndexRecord ir(r.catype, r.appid, 4242, r.fidlen);
        EXPECT_EQ(valid_kvn_saverec(&ir.rec), r.want) << r.appid << " " << r.fidlen;
    }
}

class Lookup : public SbtHome {
  protected:
    void SetUp() override {
        SbtHome::SetUp();
        // Without this, a name resolved in an earlier test would be returned whatever the
        // variables say now.
        sbt_lookup_reset_for_tests();
        unsetenv("VDX_SERVER");
        unsetenv("VDX_CLIENT");
    }
};

TEST_F(Lookup, ConfiguredNamesAreCachedOnlyWhenTheyResolve) {
    setenv("VDX_CLIENT", "localhost", 1);
    EXPECT_STREQ(getclient(), "localhost");
    setenv("VDX_CLIENT", "elsewhere.invalid", 1);
    EXPECT_STREQ(getclient(), "localhost") << "cached for the process";

    // Without a client there is no server to look for, and this call leaves nothing in the cache.
    EXPECT_EQ(getserver(nullptr), nullptr);
    setenv("VDX_SERVER", "no-such-host.invalid", 1);
    EXPECT_EQ(getserver("localhost"), nullptr) << "an unresolvable server is no server";
    EXPECT_EQ(getadminserver("localhost"), nullptr);
    // The failed look-ups above were not cached, so the corrected variable takes effect at once.
    setenv("VDX_SERVER", "localhost", 1);
    EXPECT_STREQ(yrk_getserver(const_cast<char *>("localhost")), "localhost");
    setenv("VDX_SERVER", "127.0.0.1", 1);
    EXPECT_STREQ(yrk_getadminserver(const_cast<char *>("localhost")), "localhost")
        << "shared cache";
}

TEST_F(Lookup, UnresolvableClientIsNoClient) {
    setenv("VDX_CLIENT", "no-such-host.invalid", 1);
    EXPECT_EQ(getclient(), nullptr);
    unsetenv("VDX_CLIENT");
    // The earlier failure was not kept, so removing the variable is enough to get a name again.
    EXPECT_NE(getclient(), nullptr) << "this host when unset";
}

TEST_F(Lookup, LongNamesSkipTheMediaDatabase) {
    unsigned long t = 1, s = 1, id = 1;
    // 64 bytes is already too long. The call fails before it touches its outputs, and no server is
    // running in this test.
    EXPECT_EQ(v2_getssinfo(std::string(64, 'n').c_str(), "c", &t, &s, &id, 0), -1);
    EXPECT_EQ(id, 1u) << "nothing asked, nothing set";
}

#ifdef VDX_HAVE_STANDIN

class LookupStandin : public WithStandin<Lookup> {
  protected:
    // A committed save set of the client through the media manager.
    ssid_t plant(const char *name, size_t bytes) {
        // Acts as a small save client: authenticate, connect, start a save set, send one chunk,
        // finish and disconnect. Failures use EXPECT because the ASSERT macros cannot be used in a
        // function that returns a value. A failed authentication ends early with id 0, since
        // nothing after it could work.
        char *blob = nullptr;
        u_int len = 0;
        zentsvc_parms *svc = nullptr;
        errinfo *e = zent_auth("localhost", nullptr, "vdxmmd", nullptr, -1, nullptr, nullptr, &blob,
                               &len, &svc);
        EXPECT_EQ(e, nullptr) << (e != nullptr ? e->text : "");
        if (e != nullptr)
            return 0;
        // The credential points at blob without owning it, which is why blob is freed only after
        // mm_exit.
        zentauth_ocred cred = {len, blob};
        mm_handle *h = nullptr;
        e = mm_pconn(&h, svc, &cred, 1);
        EXPECT_EQ(e, nullptr);
        ss_t ss;
        // Fields not set below stay null or zero instead of holding stack garbage.
        std::memset(&ss, 0, sizeof ss);
        ss.ss_client = const_cast<char *>("localhost");
        ss.ss_name = const_cast<char *>(name);
        ssid_t id = 0;
        EXPECT_EQ(mm_sstart(h, &ss, static_cast<uint32_t>(time(nullptr)), &id), nullptr);
        std::string data(bytes, 'd');
        chunk_t c = {static_cast<u_int>(data.size()), data.data()};
        EXPECT_EQ(mm_chunk(h, id, &c), nullptr);
        EXPECT_EQ(mm_send(h, id, 0, 1), nullptr);
        mm_exit(&h);
        free(blob);
        zentsvc_parms_free(svc);
        return id;
    }
};

TEST_F(LookupStandin, FindsTheLatestValidSaveSetAndItsSizeLessTheEndWord) {
    // A fatal failure inside start() only leaves start() itself; this wrapper makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(start());
    sbterr_t err{};
    ASSERT_EQ(mmdbconnect(&err, "localhost", 7009), 0);
    ssid_t first = plant("piece_a", 1000);
    ssid_t second = plant("piece_a", 2000);
    ASSERT_NE(first, 0u);
    ASSERT_NE(first, second);
    unsigned long t = 0, size = 0, id = 0;
    ASSERT_EQ(getssinfo("piece_a", "localhost", &t, &size, &id, 1), SSINFO_FOUND);
    EXPECT_NE(t, 0u);
    // Save times count whole seconds, so either piece may win, and the size has to fit the one
    // that did: 2000 - 4 = 1996 or 1000 - 4 = 996.
    if (id == second) {
        EXPECT_EQ(size, 1996u);
    } else {
        // Both may share one save time; the first of equal times stays.
        EXPECT_EQ(id, first);
        EXPECT_EQ(size, 996u);
    }
    // Outputs may be left out.
    EXPECT_EQ(getssinfo("piece_a", "localhost", nullptr, nullptr, nullptr, 0), SSINFO_FOUND);
}

class LookupFlags : public LookupStandin, public ::testing::WithParamInterface<const char *> {};

TEST_P(LookupFlags, UnfinishedOrInvalidSaveSetsAreNotFound) {
    // The server is told to report these flags for its save sets. Validss lists the same three
    // values as invalid.
    ASSERT_NO_FATAL_FAILURE(start({"--ss-flags", GetParam()}));
    sbterr_t err{};
    ASSERT_EQ(mmdbconnect(&err, "localhost", 7009), 0);
    plant("piece_b", 100);
    // Starts at a value other than 0 so that the last check proves the failed look-up cleared it.
    unsigned long id = 7;
    EXPECT_EQ(v2_getssinfo("piece_b", "localhost", nullptr, nullptr, &id, 0), -1);
    // plant writes no index record, so the second source cannot supply the piece either.
    EXPECT_NE(getssinfo("piece_b", "localhost", nullptr, nullptr, &id, 0), SSINFO_FOUND);
    EXPECT_EQ(id, 0u);
}

INSTANTIATE_TEST_SUITE_P(Flags, LookupFlags, ::testing::Values("0x101", "0x4", "0x10104"));

// A name of 64 bytes or more is found through the client file index only,
// whose record names the save set; an application id of 26 is not Oracle's.
TEST_F(LookupStandin, LongNamesAreFoundThroughTheIndex) {
    ASSERT_NO_FATAL_FAILURE(start());
    sbterr_t err{};
    ASSERT_EQ(mmdbconnect(&err, "localhost", 7009), 0);
    // The media database knows this save set only by its short name. The link from the long name
    // is the save-set id inside the index record's file id.
    ssid_t id = plant("stored under a short name", 300);
    const std::string longname(64, 'L'), other(70, 'O');
    CLIENT *c = nullptr;
    ASSERT_EQ(index_connect("localhost", &c, 0), nullptr);
    index_handle *h = nullptr;
    ASSERT_EQ(index_start(c, const_cast<char *>("localhost"), 25, VDXFX_ST_SAVE, 1, &h), nullptr);
    // Both records name the same save set and differ in application id and name, so the foreign
    // one can only be turned down for its application id.
    IndexRecord good(0x05281983, 25, id), foreign(0x05281983, 26, id);
    good.rec.sr_name = const_cast<char *>(longname.c_str());
    foreign.rec.sr_name = const_cast<char *>(other.c_str());
    ASSERT_EQ(index_store(h, &good.rec, 1), nullptr);
    ASSERT_EQ(index_store(h, &foreign.rec, 1), nullptr);
    index_end(h, VDXFX_END_NORMAL);
    // CLNT_DESTROY does not release the authentication handle, and c may not be used afterwards,
    // so the handle goes first.
    AUTH_DESTROY(c->cl_auth);
    CLNT_DESTROY(c);

    unsigned long found = 0, size = 0;
    EXPECT_EQ(findssid(longname.c_str(), "localhost", &found), SSINFO_FOUND);
    EXPECT_EQ(found, id);
    EXPECT_EQ(getssinfo(longname.c_str(), "localhost", nullptr, &size, &found, 1), SSINFO_FOUND);
    EXPECT_EQ(found, id);
    // The size is that of the planted save set, 300 - 4 = 296, reached through the id from the
    // index.
    EXPECT_EQ(size, 296u);
    EXPECT_EQ(findssid(other.c_str(), "localhost", &found), SSINFO_NOTFOUND);
    // found still held the id from the call before, so 0 shows that a miss clears the output.
    EXPECT_EQ(found, 0u);
}

TEST_F(LookupStandin, UnknownPieceIsNotFoundThroughBothSources) {
    ASSERT_NO_FATAL_FAILURE(start());
    sbterr_t err{};
    ASSERT_EQ(mmdbconnect(&err, "localhost", 7009), 0);
    unsigned long id = 9;
    EXPECT_EQ(getssinfo("no such piece", "localhost", nullptr, nullptr, &id, 1), SSINFO_NOTFOUND);
    EXPECT_EQ(id, 0u);
    // findssid needs somewhere to put the id, unlike getssinfo, whose outputs may be null.
    EXPECT_EQ(findssid("x", "localhost", nullptr), SSINFO_NOPLACE);
}

TEST_F(LookupStandin, StoppedServerFailsTheConnectionStep) {
    ASSERT_NO_FATAL_FAILURE(start());
    srv.stop();
    setenv("VDX_MMDB_CONNECT_WAIT", "1", 1);
    // The hooks replace real waiting: each sleep just moves g_clock forward, so the retries reach
    // their limit at once. A lambda used as a plain function pointer cannot capture, so the clock
    // has to be a global.
    zt_set_clock_hook([] { return g_clock; });
    zt_set_sleep_hook([](unsigned long ms) { g_clock += ms; });
    sbterr_t err{};
    EXPECT_EQ(mmdbconnect(&err, "localhost", 7009), -1);
    // The error code is the one the caller passed in.
    EXPECT_EQ(err.sbterrcode, 7009);
    zt_set_clock_hook(nullptr);
    unsetenv("VDX_MMDB_CONNECT_WAIT");
}

// The SBT entries of a 2.0 host, initialised.
class PieceEntries : public LookupStandin {
  protected:
    void init20() { init_sbt20(&ctx); }
    // True when either source leads to a valid save set, so a removed piece has to be gone from
    // both.
    bool exists(const char *name) {
        unsigned long id = 0;
        return getssinfo(name, "localhost", nullptr, nullptr, &id, 0) == SSINFO_FOUND;
    }
    // A piece that the index and the media database both know.
    ssid_t plant_piece(const char *name, size_t bytes) {
        // The save set comes first because the index record has to carry its id.
        ssid_t id = plant(name, bytes);
        CLIENT *c = nullptr;
        EXPECT_EQ(index_connect("localhost", &c, 0), nullptr);
        if (c == nullptr)
            return id;
        index_handle *h = nullptr;
        EXPECT_EQ(index_start(c, const_cast<char *>("localhost"), 25, VDXFX_ST_SAVE, 1, &h),
                  nullptr);
        IndexRecord r(0x05281983, 25, id);
        r.rec.sr_name = const_cast<char *>(name);
        EXPECT_EQ(index_store(h, &r.rec, 1), nullptr);
        index_end(h, VDXFX_END_NORMAL);
        AUTH_DESTROY(c->cl_auth);
        CLNT_DESTROY(c);
        return id;
    }
    sbtctx_t ctx = {};
};

TEST_F(PieceEntries, InformationListsFoundAndMissingPieces) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    ssid_t id = plant_piece("piece_B", 4096);
    char a[] = "piece_A", b[] = "piece_B";
    char *names[] = {a, b, nullptr};
    sbtitem_t *list = nullptr;
    ASSERT_EQ(sbtinfo2(&ctx, 0, names, &list), 0);
    ASSERT_NE(list, nullptr);
    std::vector<int> types;
    for (sbtitem_t *i = list; i->type != SBTBFINFO_END; i++)
        types.push_back(i->type);
    // piece_A gives its name and then 8 with a null value, meaning not found. piece_B gives types
    // 1 to 7. The found piece therefore starts at list[2], and list[6] is its type 5.
    EXPECT_EQ(types, (std::vector<int>{1, 8, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_STREQ(static_cast<char *>(list[0].value), "piece_A");
    EXPECT_EQ(list[1].value, nullptr);
    EXPECT_STREQ(static_cast<char *>(list[2].value), "piece_B");
    EXPECT_EQ(*static_cast<int *>(list[3].value), 1);
    EXPECT_NE(*static_cast<unsigned long *>(list[4].value), 0u);
    EXPECT_STREQ(static_cast<char *>(list[6].value), "standin.001");
    EXPECT_EQ(*static_cast<int *>(list[7].value), 1) << "tape: single";
    EXPECT_EQ(*static_cast<int *>(list[8].value), 1) << "tape: sequential";

    // 1.1: the save-set id as the only text.
    sbterr_t e = {0, 0};
    char **ids = sbtinfo(&e, b, nullptr);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(std::string(ids[0]), std::to_string(id));
    EXPECT_EQ(ids[1], nullptr);
    // The caller owns both the strings and the array, so each string is freed before the array
    // that holds it.
    free(ids[0]);
    free(ids);
    EXPECT_EQ(sbtinfo(&e, a, nullptr), nullptr);
    EXPECT_EQ(e.sbterrcode, 7090);

    // sbtend releases the list, so the test reads list before this call and never frees it. The
    // second call must cope with there being nothing left.
    EXPECT_EQ(sbtend(&ctx, 0), 0);
    EXPECT_EQ(sbtend(&ctx, 0), 0) << "the list is gone once";
}

// A piece whose index entry is missing is still listed from the media
// database; one that neither knows is not found.
TEST_F(PieceEntries, InformationWithoutAnIndexEntry) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    plant("media only", 2048);
    char a[] = "media only", b[] = "nowhere";
    char *names[] = {a, b, nullptr};
    sbtitem_t *list = nullptr;
    ASSERT_EQ(sbtinfo2(&ctx, 0, names, &list), 0);
    std::vector<int> types;
    for (sbtitem_t *i = list; i->type != SBTBFINFO_END; i++)
        types.push_back(i->type);
    // Results follow the order of the names asked for, so this time the seven found items come
    // first and the missing pair last.
    EXPECT_EQ(types, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 1, 8}));
    EXPECT_STREQ(static_cast<char *>(list[4].value), "standin.001");
}

TEST_F(PieceEntries, RemovalOfKnownAndUnknownPieces) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_NO_FATAL_FAILURE(init20());
    plant_piece("known_1", 100);
    plant_piece("known_2", 100);
    // Confirms that the piece can be found at all; otherwise the checks after the removal would
    // prove nothing.
    ASSERT_TRUE(exists("known_1"));
    char k1[] = "known_1", u[] = "unknown", k2[] = "known_2";
    char *names[] = {k1, u, k2, nullptr};
    // The unknown name sits between two known ones, so this shows that it neither fails the call
    // nor stops the removal of the names after it.
    EXPECT_EQ(sbtremove2(&ctx, 0, names), 0);
    EXPECT_FALSE(exists("known_1"));
    EXPECT_FALSE(exists("known_2"));

    // 1.1: an unknown piece is a failure with 7080, and nothing is logged.
    std::string before = read_file(_vdx_geterrfnam());
    sbterr_t e = {0, 0};
    EXPECT_EQ(sbtremove(&e, u, nullptr), -1);
    EXPECT_EQ(e.sbterrcode, 7080);
    EXPECT_EQ(read_file(_vdx_geterrfnam()), before);
}

#endif

} // namespace
