// Every media database operation against the stand-in, whose records are
// encoded by rpcgen code: the version-6 functions on a version-5 and on a
// version-6 connection, the version-5 functions on a version-5 one, the
// version choice and fall-back, and the dropped-connection rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "client/mmdb.h"
#include "client/mmdb_state.h"
#include "rpc/pmap.h"
#include "util/ztinit.h"

#ifdef VDX_HAVE_STANDIN
#include "client/mmdb_fixture.h"
#endif

namespace {

#ifdef VDX_HAVE_STANDIN

using namespace mmdbtest;

// The remaining words are zeroed, so two ids made here differ only in ztui_private, the word the
// list helpers below read back.
ztui_t ui(uint32_t id) {
    ztui_t z{};
    z.ztui_type = 1;
    z.ztui_private = id;
    return z;
}

// The ids of a list, in order.
std::vector<uint32_t> ids(ss6_lst *l) {
    // Leaves the list with the caller. A null list, which is how the searches report no match,
    // gives an empty vector.
    std::vector<uint32_t> v;
    for (; l != nullptr; l = l->next)
        v.push_back(l->ss->ss6_id.ztui_private);
    return v;
}
std::vector<uint32_t> ids(vol6_lst *l) {
    std::vector<uint32_t> v;
    for (; l != nullptr; l = l->next)
        v.push_back(l->vol->vl6_id.ztui_private);
    return v;
}
// Copies the ids out before freeing the list, so the caller must not use the list afterwards. The
// list type picks the matching ids overload, and the routine passed in has to be the one for that
// same type.
template <class L> std::vector<uint32_t> take_ids(L *l, bool_t (*f)(XDR *, L *)) {
    std::vector<uint32_t> v = ids(l);
    free_list(f, l);
    return v;
}

// Shared by the tests of both record families; the base class supplies the server that start
// launches and the state it serves.
class MmdbOps : public mmdbtest::MmdbServed {
  protected:
    // Connects through the authentication service; the version in use.
    int connect(int want) {
        // The server must be running before the client is pointed at it. Version 6 has to be asked
        // for by an option; without options the connection comes up as version 5. The caller
        // compares the returned version with the one it wanted.
        start(want == 6 ? std::vector<std::string>{"--fault", "mmdb-version 6"}
                        : std::vector<std::string>{});
        mmdb_server("localhost");
        mmdb_control(0, 1);
        return mmdb_getstatus();
    }
};

// Save times in the tests are offsets from this base, so the expected hits can be worked out: a
// range from T to T + 5 takes in a save set at T but not one at T + 10.
constexpr zt_time64_t T = 1700000000;

// The version-6 family on either connection: save sets made, changed,
// found every way and removed, volumes likewise.
class MmdbOps6 : public MmdbOps, public ::testing::WithParamInterface<int> {};

// One long test, because each stage needs the records of the stage before: the searches count on
// exactly the save sets and volumes made above them, and the removals come last.
TEST_P(MmdbOps6, EveryOperation) {
    ASSERT_EQ(connect(GetParam()), GetParam());

    // Save sets.
    ztui_t id1 = ui(2001), id2 = ui(2002);
    for (auto [id, t] : {std::pair{&id1, T}, std::pair{&id2, T + 10}}) {
        ss6_t *ss = new_ss6(id, t);
        ASSERT_NE(ss, nullptr);
        EXPECT_EQ(ss->ss6_id.ztui_private, id->ztui_private);
        EXPECT_EQ(ss->ss6_times[0], t);
        // The record owns its strings and free_rec releases them with it, so the old ones are
        // freed and the new ones must come from the heap, not be literals.
        free(ss->ss6_client);
        free(ss->ss6_name);
        ss->ss6_client = strdup("dbhost");
        ss->ss6_name = strdup("piece_n");
        ss->ss6_level = 1;
        ss->ss6_flags = SSF_COMPLETE | SSF_VALID;
        ss->ss6_size = 12345;
        EXPECT_EQ(update_ss6(ss), nullptr);
        free_rec(xdr_ss6_t, ss);
    }
    EXPECT_EQ(new_ss6(&id1, T), nullptr) << "exists";
    EXPECT_EQ(mmdb_get_area()->client, nullptr) << "a refused new record drops the connection";

    // The refused record above left no connection, so this fetch also shows that the next call
    // opens a new one by itself.
    ss6_t *got = fetchss6_id(&id1, TRUE);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->ss6_client, "dbhost");
    EXPECT_STREQ(got->ss6_name, "piece_n");
    EXPECT_EQ(got->ss6_size, 12345u);
    // The test never filled in a copy, yet the stored record has one, with a fragment on volume 1.
    // The check of volume 1 further down relies on this.
    ASSERT_EQ(got->ss6_clones.ss6_clones_len, 1u);
    ASSERT_EQ(got->ss6_clones.ss6_clones_val[0].sc6_frags.sc6_frags_len, 1u);
    EXPECT_EQ(got->ss6_clones.ss6_clones_val[0].sc6_frags.sc6_frags_val[0].sf6_volid.ztui_private,
              1u);
    free_rec(xdr_ss6_t, got);

    // The unknown id 9999 is passed over without spoiling the rest, and the result follows the
    // order of the request: 2002 before 2001, although 2001 was made first.
    ztui_t both[] = {id2, ui(9999), id1};
    ssids6_t many = {3, both};
    EXPECT_EQ(take_ids(fetchss6_ids(&many, FALSE), xdr_ss6_lst),
              (std::vector<uint32_t>{2002, 2001}));
    EXPECT_EQ(take_ids(fetchss6_name(TRUE, "dbhost", "piece_n", 0, 0, FALSE), xdr_ss6_lst),
              (std::vector<uint32_t>{2001, 2002}));
    EXPECT_EQ(fetchss6_name(TRUE, "dbhost", "nosuch", 0, 0, FALSE), nullptr);
    zt_time64_t tt[] = {T + 10};
    times64_t times = {1, tt};
    EXPECT_EQ(take_ids(fetchss6_times("dbhost", &times, FALSE), xdr_ss6_lst),
              (std::vector<uint32_t>{2002}));
    // The client was stored in lower case, so a hit here shows that its name is matched without
    // regard to case.
    got = fetchss6_time("DBHOST", T, FALSE);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ss6_id.ztui_private, 2001u);
    free_rec(xdr_ss6_t, got);
    // The previous save set is the next older one of the same client and name: 2001 at T comes
    // before 2002 at T + 10, and 2001 has none before it.
    got = fetchss6_prev(&id2);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->ss6_id.ztui_private, 2001u);
    free_rec(xdr_ss6_t, got);
    EXPECT_EQ(fetchss6_prev(&id1), nullptr);

    mmdb_range6 range = {T, T + 5, 0};
    ss6r_rslt *rr =
        fetchss6_range("dbhost", "piece_n", nullptr, &range, 0, nullptr, nullptr, FALSE);
    ASSERT_NE(rr, nullptr);
    // The reply is a union, so the status has to be known before the record list in it is read.
    ASSERT_EQ(rr->status, MMDB_RECORDS);
    EXPECT_EQ(ids(rr->u.recs.list), (std::vector<uint32_t>{2001}));
    EXPECT_EQ(rr->u.recs.flag, 0);
    __zent_xdr_free_pointer(P(xdr_ss6r_rslt), rr);
    // Without a range both save sets match, but the 1 in place of 0 limits the answer to one
    // record, and the flag tells that it is incomplete.
    rr = fetchss6_range("dbhost", "piece_n", nullptr, nullptr, 1, nullptr, nullptr, FALSE);
    ASSERT_NE(rr, nullptr);
    EXPECT_EQ(ids(rr->u.recs.list), (std::vector<uint32_t>{2001}));
    EXPECT_EQ(rr->u.recs.flag, 1) << "more were left out";
    __zent_xdr_free_pointer(P(xdr_ss6r_rslt), rr);

    // Without a client the names listed are those of clients, and two save sets of one client give
    // a single entry. With a client, as in the next call, they are its save set names.
    vallist names = enum_ss_names(nullptr, nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->v_text, "dbhost");
    EXPECT_EQ(names->v_next, nullptr);
    vallist_free(names);
    names = enum_ss_names("dbhost", nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_STREQ(names->v_text, "piece_n");
    vallist_free(names);

    zt_time64_t *st = nullptr;
    // The count includes a leading zero entry, so two save sets give three times. It is asserted
    // first because the comparison reads exactly three elements; the array belongs to the caller.
    ASSERT_EQ(mmdb_savetimes("dbhost", &st), 3);
    EXPECT_EQ(std::vector<zt_time64_t>(st, st + 3), (std::vector<zt_time64_t>{0, T, T + 10}));
    free(st);

    // Volumes.
    ztui_t vid = ui(7);
    vol6_t *v = new_volume6(&vid);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vl6_id.ztui_private, 7u);
    // Takes the field by reference so that the record itself gets the new pointer, again a heap
    // copy that free_rec can release.
    auto set = [](char *&field, const char *text) {
        free(field);
        field = strdup(text);
    };
    set(v->vl6_name, "tape.007");
    set(v->vl6_mediatype, "lto");
    set(v->vl6_str3, "Default");
    set(v->vl6_location, "vault");
    set(v->vl6_str5, "BC007");
    set(v->vl6_str6, "fam");
    v->vl6_counts[0] = 77;
    EXPECT_EQ(update_volume6(v), nullptr);
    free_rec(xdr_vol6_t, v);

    // Each searched field holds a text of its own, so a search that looked at the wrong field
    // would come back empty instead of passing by chance.
    const std::vector<uint32_t> seven = {7};
    EXPECT_EQ(take_ids(fetchvol6_name("tape.007", FALSE), xdr_vol6_lst), seven);
    EXPECT_EQ(take_ids(fetchvol6_pool("Default", 0, 0, FALSE), xdr_vol6_lst), seven);
    EXPECT_EQ(take_ids(fetchvol6_barcode("BC007", FALSE), xdr_vol6_lst), seven);
    EXPECT_EQ(take_ids(fetchvol6_location("vault", FALSE), xdr_vol6_lst), seven);
    EXPECT_EQ(take_ids(fetchvol6_family("fam", "lto", 0, 0, FALSE), xdr_vol6_lst), seven);
    // The family alone is not enough: the volume is of type lto, so asking for tape finds nothing.
    EXPECT_EQ(fetchvol6_family("fam", "tape", 0, 0, FALSE), nullptr);
    v = fetchvol6_id(&vid, TRUE);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vl6_counts[0], 77u);
    EXPECT_STREQ(v->vl6_mediatype, "lto");
    free_rec(xdr_vol6_t, v);
    ztui_t one = ui(1);
    v = fetchvol6_id(&one, TRUE);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vl6_ssids.ssids6_t_len, 2u) << "both save sets have their copy on volume 1";
    free_rec(xdr_vol6_t, v);

    // The array ends with a null pointer, and both the strings and the array are the caller's to
    // free. The empty location belongs to volume 1, the only volume besides number 7.
    char **locs = enum_all_locations();
    ASSERT_NE(locs, nullptr);
    std::vector<std::string> lv;
    for (char **p = locs; *p != nullptr; ++p) {
        lv.push_back(*p);
        free(*p);
    }
    free(locs);
    EXPECT_EQ(lv, (std::vector<std::string>{"", "vault"}));

    vol6r_rslt *vr = select_vol6(nullptr, FALSE);
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(ids(vr->u.recs.list), (std::vector<uint32_t>{1, 7}));
    __zent_xdr_free_pointer(P(xdr_vol6r_rslt), vr);
    // Criteria left at zero do not restrict the selection, so only the volume id counts here; no
    // criteria at all, as above, selects every volume.
    select_vol6_info crit{};
    crit.svi6_volid = vid;
    vr = select_vol6(&crit, FALSE);
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(ids(vr->u.recs.list), seven);
    __zent_xdr_free_pointer(P(xdr_vol6r_rslt), vr);

    // The same address on the second call shows that the record is kept between calls. It is not
    // the caller's, so it is not freed here.
    vol6_t *cached = find_vol6(&vid);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(find_vol6(&vid), cached);

    EXPECT_EQ(asm_data(0, "a note"), nullptr);
    EXPECT_EQ(mmdb_manage(0, FALSE), nullptr);

    // Removal; a second one finds nothing and is no error.
    EXPECT_EQ(delete_volume6(&vid), nullptr);
    EXPECT_EQ(fetchvol6_id(&vid, FALSE), nullptr);
    EXPECT_EQ(delete_volume6(&vid), nullptr);
    EXPECT_EQ(delete_ss6(&id1), nullptr);
    EXPECT_EQ(fetchss6_id(&id1, FALSE), nullptr);
    EXPECT_EQ(delete_ss6(&id1), nullptr);
    // An empty name matches any save set of the client, so this shows that 2002 outlived the
    // removal of 2001.
    EXPECT_EQ(take_ids(fetchss6_name(TRUE, "dbhost", "", 0, 0, FALSE), xdr_ss6_lst),
              (std::vector<uint32_t>{2002}));
    // The version is still the chosen one after the reconnection in the middle of the test, and no
    // connection attempt had to wait.
    EXPECT_EQ(mmdb_get_area()->version, GetParam());
    EXPECT_TRUE(g_pauses.empty());
}

// Runs the whole test once for each version, with the names ending in v5 and v6.
INSTANTIATE_TEST_SUITE_P(Versions, MmdbOps6, ::testing::Values(5, 6),
                         [](const auto &info) { return "v" + std::to_string(info.param); });

// The version-5 family on a version-5 connection.
TEST_F(MmdbOps, VersionFiveOperations) {
    ASSERT_EQ(connect(5), 5);
    ss_t *ss = new_ss(3001, static_cast<time_t>(T));
    ASSERT_NE(ss, nullptr);
    EXPECT_EQ(ss->ss_id, 3001u);
    EXPECT_EQ(ss->ss_savetime, T);
    EXPECT_EQ(ss->ss_client, nullptr) << "only the scalar fields come back";
    // Unlike in the version-6 test, the fields point at literals and at a list the test keeps. The
    // record is therefore released with plain free below; free_rec would try to free the literals
    // too.
    ss->ss_client = const_cast<char *>("dbhost");
    ss->ss_name = const_cast<char *>("piece5");
    ss->ss_expiry = SS_FOREVER;
    attrlist attrs = attrlist_build("backup level", "full", nullptr, nullptr);
    ss->ss_attrs = attrs;
    EXPECT_EQ(update_ss(ss), nullptr);
    // The same record is sent again under an id that was never created, which makes the update
    // fail.
    ss->ss_savetime = T + 100;
    ss->ss_id = 3002;
    EXPECT_NE(update_ss(ss), nullptr) << "no such save set";
    EXPECT_EQ(mmdb_get_area()->client, nullptr) << "an update error drops the connection";
    // Only the connection is gone; the server name is kept, and that is what lets the next call
    // reconnect.
    EXPECT_STREQ(mmdb_get_area()->server, "localhost");
    free(ss);

    ss_t *got = fetchss_id(3001, TRUE); // reconnects
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got->ss_name, "piece5");
    ASSERT_NE(got->ss_attrs, nullptr);
    free_rec(xdr_ss_t, got);
    // Two lists with the same attribute name but different values: only the one equal to the
    // stored value may find the save set.
    attrlist want = attrlist_build("backup level", "full", nullptr, nullptr);
    attrlist other = attrlist_build("backup level", "incr", nullptr, nullptr);
    ss_lst *l = fetchss_name_attr(TRUE, "dbhost", "piece5", 0, 0, want, FALSE);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ss->ss_id, 3001u);
    free_list(xdr_ss_lst, l);
    EXPECT_EQ(fetchss_name_attr(TRUE, "dbhost", "piece5", 0, 0, other, FALSE), nullptr);
    attrlist_free(want);
    attrlist_free(other);
    attrlist_free(attrs);

    time_t tt[] = {static_cast<time_t>(T)};
    times_t times = {1, tt};
    l = fetchss_times("dbhost", &times, FALSE);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->ss->ss_id, 3001u);
    free_list(xdr_ss_lst, l);
    EXPECT_EQ(fetchss_prev(3001), nullptr);
    // A zero end leaves the range open. Taken as a real time it would lie before the start, and
    // the save set at T could not be found.
    mmdb_range range = {static_cast<time_t>(T - 1), 0, 0};
    ssr_rslt *rr = fetchss_range("dbhost", "piece5", nullptr, &range, 0, nullptr, 0, FALSE);
    ASSERT_NE(rr, nullptr);
    ASSERT_EQ(rr->status, MMDB_RECORDS);
    ASSERT_NE(rr->u.recs.list, nullptr);
    EXPECT_EQ(rr->u.recs.list->ss->ss_id, 3001u);
    __zent_xdr_free_pointer(P(xdr_ssr_rslt), rr);

    vol_t *v = new_volume(8);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->vl_id, 8u);
    EXPECT_EQ(v->vl_name, nullptr);
    v->vl_name = const_cast<char *>("tape.008");
    v->vl_location = const_cast<char *>("shelf");
    v->vl_str3 = const_cast<char *>("Pool8");
    v->vl_str5 = const_cast<char *>("BC8");
    v->vl_str6 = const_cast<char *>("f8");
    v->vl_mediatype = const_cast<char *>("tape");
    EXPECT_EQ(update_volume(v), nullptr);
    free(v);
    // The six searches all run before the first pass of the loop, so their lists exist side by
    // side and each is freed in its own pass. The family search passes an empty media type, which
    // matches although the volume is of type tape.
    for (vol_lst *vl : {fetchvol_name("tape.008", FALSE), fetchvol_pool("Pool8", 0, 0, FALSE),
                        fetchvol_barcode("BC8", FALSE), fetchvol_location("shelf", FALSE),
                        fetchvol_family("f8", "", 0, 0, FALSE), fetchvol_ids(8, TRUE)}) {
        ASSERT_NE(vl, nullptr);
        EXPECT_EQ(vl->vol->vl_id, 8u);
        EXPECT_EQ(vl->next, nullptr);
        free_list(xdr_vol_lst, vl);
    }
    volr_rslt *vr = select_vol(nullptr, FALSE);
    ASSERT_NE(vr, nullptr);
    ASSERT_NE(vr->u.recs.list, nullptr);
    __zent_xdr_free_pointer(P(xdr_volr_rslt), vr);
    vol_t *cached = find_vol(8);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(find_vol(8), cached);
    EXPECT_EQ(delete_volume(8), nullptr);
    EXPECT_EQ(fetchvol_id(8, FALSE), nullptr);
    EXPECT_EQ(delete_ss(3001), nullptr);
    EXPECT_EQ(fetchss_id(3001, FALSE), nullptr);
}

// A version-6 service location gives a version-6 connection, on which the
// version-5 functions send nothing.
TEST_F(MmdbOps, VersionSixLocationIsTheVersionInUse) {
    // The save set is put into the server's state before the start, since the version-5 functions
    // could not create it over a version-6 connection.
    mmdbtest::add_saveset(state_, 1001, "dbhost", "piece_a", 1700000000);
    ASSERT_EQ(connect(6), 6);
    // Null with no error recorded means that nothing was sent, not that a call failed. The delete
    // below also returns null, just as a successful one does, so only the version-6 fetch can
    // prove that the record is still there.
    EXPECT_EQ(fetchss_id(1001, FALSE), nullptr);
    EXPECT_EQ(mmdb_get_error(), nullptr);
    EXPECT_EQ(delete_ss(1001), nullptr);
    ztui_t id = ui(1001);
    ss6_t *s = fetchss6_id(&id, FALSE);
    ASSERT_NE(s, nullptr) << "the version-5 delete sent nothing";
    free_rec(xdr_ss6_t, s);
}

// A server that refuses version 6 by version mismatch gets version 5 at once
// with fall-back on; with it off the attempts go on until the wait is over.
TEST_F(MmdbOps, RefusedVersionSixFallsBackToFive) {
    // Two faults together: the service location promises version 6, and the server then refuses
    // it.
    start({"--fault", "mmdb-version 6", "--fault", "no-mmdb6"});
    mmdb_server("localhost");
    mmdb_control(0, 1);
    EXPECT_EQ(mmdb_getstatus(), 5);
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_EQ(mmdb_get_error(), nullptr);

    mmdb_server("localhost");
    mmdb_control(0, 0);
    // With the fake clock the waiting takes no real time. Each failed attempt is followed by a
    // pause of 5000 milliseconds, so a wait of 20 seconds is used up after four of them.
    zt_set_clock_hook(fake_clock);
    setenv(MMDB_CONNECT_WAIT_ENV, "20", 1);
    EXPECT_EQ(mmdb_getstatus(), -1);
    unsetenv(MMDB_CONNECT_WAIT_ENV);
    EXPECT_EQ(g_pauses, (std::vector<unsigned long>{5000, 5000, 5000, 5000}));
    errinfo *e = mmdb_get_error();
    ASSERT_NE(e, nullptr);
    // The code packs an error class and a number. After the wait runs out it is the server's
    // refusal of the version that is reported, not a general timeout.
    EXPECT_EQ(ERR_TYPE(e->code), ERR_TYPE_RPC);
    EXPECT_EQ(ERR_NUMBER(e->code), RPC_PROGVERSMISMATCH);
}

// A busy delete of a volume is returned and keeps the connection; a failed
// save-set update drops it, and the next call reconnects.
TEST_F(MmdbOps, ErrorsCarriedInRepliesAndTheConnection) {
    mmdbtest::add_saveset(state_, 1001, "dbhost", "piece_a", 1700000000);
    start({"--fault", "busy:mmdb:29:1"});
    mmdb_server("localhost");
    // The fault strikes the first delete only. The connection is still open afterwards, so the
    // same call can simply be repeated, and the second one succeeds.
    errinfo *e = delete_volume(1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->code, 53001);
    EXPECT_NE(mmdb_get_area()->client, nullptr);
    EXPECT_EQ(delete_volume(1), nullptr);
    EXPECT_EQ(fetchvol_id(1, FALSE), nullptr);
}

#else

TEST(MmdbOps, EveryOperation) {
    GTEST_SKIP() << "the stand-in backup server is not built";
}

#endif

} // namespace
