// The media database records against rpcgen's routines for the stand-in
// server's protocol definitions: same bytes for the same record, and each
// side decodes what the other encodes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/mmdb_xdr.h"
#include "client/test_mmdb_fill.h"
#include "client/test_mmdb_ref.h"

namespace {

using mmdbtest::Filler;
using Bytes = std::vector<unsigned char>;

// An XDR routine together with the object it codes, with the object's type erased so that one test
// body can handle records of any kind. The object is borrowed, and so is whatever it points to.
// size is the size of the top-level struct alone, and the test needs it to make room for a decoded
// copy without knowing the type.
struct Rec {
    xdrproc_t proc;
    void *obj;
    size_t size;
};

// T is deduced from both arguments, so pairing a routine with an object of another type does not
// compile. This is the last place where that is checked: after the cast, proc and obj are just a
// generic routine and a void pointer.
template <typename T> Rec rec(bool_t (*f)(XDR *, T *), T *obj) {
    return {reinterpret_cast<xdrproc_t>(f), obj, sizeof(T)};
}

// One row of the test table. kind selects the record on rpcgen's side and make builds the same
// record on ours, so the two must describe the same structure.
struct Case {
    const char *name;
    int kind;
    // Takes the Filler by reference because the record returned points into storage obtained from
    // it. The caller must keep that Filler alive for as long as it uses the Rec.
    std::function<Rec(Filler &)> make;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Case. Without it a failing test would show its parameter as a dump of raw bytes.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// Room for one T. Cases such as ss_rslt_empty set only some of the fields and rely on the rest,
// pointers included, being zero.
template <typename T> T *zero(Filler &f) {
    return f.alloc<T>(1);
}

// The table of records to compare. Within a case the order of the statements matters: each call on
// the Filler takes the next values of the sequence, and rpcgen's side takes the same sequence, so
// swapping two lines changes the contents of both fields and the bytes no longer match. A new kind
// needs an entry here, a value in mmdbref_kind and a fill on the other side in the same order.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"ss_t", MR_SS, [](Filler &f) { return rec(xdr_ss_t, f.ss()); }},
        {"vol_t", MR_VOL, [](Filler &f) { return rec(xdr_vol_t, f.vol()); }},
        {"ss6_t", MR_SS6, [](Filler &f) { return rec(xdr_ss6_t, f.ss6()); }},
        {"vol6_t", MR_VOL6, [](Filler &f) { return rec(xdr_vol6_t, f.vol6()); }},
        {"select_vol_info", MR_SELECT_VOL_INFO,
         [](Filler &f) {
             auto *s = zero<select_vol_info>(f);
             // svi fills a struct that already exists, unlike ss() or vol(), which return a new
             // record. That is why the struct is allocated first, here and in the SELECT_VOL
             // cases.
             f.svi(s);
             return rec(xdr_select_vol_info, s);
         }},
        {"select_vol6_info", MR_SELECT_VOL6_INFO,
         [](Filler &f) {
             auto *s = zero<select_vol6_info>(f);
             f.svi6(s);
             return rec(xdr_select_vol6_info, s);
         }},
        {"ss_rslt", MR_SS_RSLT,
         [](Filler &f) {
             auto *r = zero<ss_rslt>(f);
             r->status = MMDB_RECORDS;
             // The first member pointer says which Filler method makes each record, the second
             // which field of the list node holds it. The same helper therefore builds all four
             // types of list.
             r->u.list = f.list<ss_lst>(&Filler::ss, &ss_lst::ss);
             return rec(xdr_ss_rslt, r);
         }},
        {"ss_rslt_empty", MR_SS_RSLT_EMPTY,
         [](Filler &f) {
             // Only the status is set, so the list pointer stays null and the case covers a
             // successful reply that carries no records.
             auto *r = zero<ss_rslt>(f);
             r->status = MMDB_RECORDS;
             return rec(xdr_ss_rslt, r);
         }},
        {"ss_rslt_error", MR_SS_RSLT_ERR,
         [](Filler &f) {
             auto *r = zero<ss_rslt>(f);
             // The status is drawn from the sequence instead of being MMDB_RECORDS, and the error
             // member of the union is filled to go with it. The three draws are in the order
             // status, code, text.
             r->status = (mmdb_status)f.w32();
             r->u.err.code = (int)f.w32();
             r->u.err.text = f.str();
             return rec(xdr_ss_rslt, r);
         }},
        {"vol_rslt", MR_VOL_RSLT,
         [](Filler &f) {
             auto *r = zero<vol_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<vol_lst>(&Filler::vol, &vol_lst::vol);
             return rec(xdr_vol_rslt, r);
         }},
        {"ssr_rslt", MR_SSR_RSLT,
         [](Filler &f) {
             auto *r = zero<ssr_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.recs.list = f.list<ss_lst>(&Filler::ss, &ss_lst::ss);
             // Drawn after the whole list, so its value depends on how many values the records
             // took. A change to how a record is filled shifts this word too, and must be made on
             // both sides.
             r->u.recs.flag = (int)f.w32();
             return rec(xdr_ssr_rslt, r);
         }},
        {"volr_rslt", MR_VOLR_RSLT,
         [](Filler &f) {
             auto *r = zero<volr_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.recs.list = f.list<vol_lst>(&Filler::vol, &vol_lst::vol);
             r->u.recs.flag = (int)f.w32();
             return rec(xdr_volr_rslt, r);
         }},
        {"ss6_rslt", MR_SS6_RSLT,
         [](Filler &f) {
             auto *r = zero<ss6_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<ss6_lst>(&Filler::ss6, &ss6_lst::ss);
             return rec(xdr_ss6_rslt, r);
         }},
        {"vol6_rslt", MR_VOL6_RSLT,
         [](Filler &f) {
             auto *r = zero<vol6_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.list = f.list<vol6_lst>(&Filler::vol6, &vol6_lst::vol);
             return rec(xdr_vol6_rslt, r);
         }},
        {"ss6r_rslt", MR_SS6R_RSLT,
         [](Filler &f) {
             auto *r = zero<ss6r_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.recs.list = f.list<ss6_lst>(&Filler::ss6, &ss6_lst::ss);
             r->u.recs.flag = (int)f.w32();
             return rec(xdr_ss6r_rslt, r);
         }},
        {"vol6r_rslt", MR_VOL6R_RSLT,
         [](Filler &f) {
             auto *r = zero<vol6r_rslt>(f);
             r->status = MMDB_RECORDS;
             r->u.recs.list = f.list<vol6_lst>(&Filler::vol6, &vol6_lst::vol);
             r->u.recs.flag = (int)f.w32();
             return rec(xdr_vol6r_rslt, r);
         }},
        {"FETCHSS_ID_args", MR_FETCHSS_ID_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS_ID_args>(f);
             // ssids is a struct inside the arguments, not a pointer, so its address is passed and
             // nothing is allocated for it here.
             f.ssids(&a->ssids);
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS_ID_args, a);
         }},
        {"FETCHSS_NAME_args", MR_FETCHSS_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS_NAME_args>(f);
             a->flag = f.flag();
             a->client = f.str();
             a->name = f.str();
             a->attrs = f.attrs();
             // The step through int32_t makes the value signed before it is widened. Where time_t
             // has 64 bits, the word 0xFFFFFFFE becomes -2 this way and not 4294967294. The count
             // below is treated alike.
             a->time = (time_t)(int32_t)f.w32();
             a->count = (long)(int32_t)f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS_NAME_args, a);
         }},
        {"FETCHSS_TIME_args", MR_FETCHSS_TIME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS_TIME_args>(f);
             a->client = f.str();
             // A counted array: the length must equal the number of elements allocated on the next
             // line, because the encoder goes by the length alone.
             a->times.times_t_len = 2;
             a->times.times_t_val = f.alloc<time_t>(2);
             // The two elements are drawn in separate statements, which fixes their order. Draws
             // placed as arguments of one call could be evaluated in either order.
             a->times.times_t_val[0] = (time_t)(int32_t)f.w32();
             a->times.times_t_val[1] = (time_t)(int32_t)f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS_TIME_args, a);
         }},
        {"FETCHSS_RANGE_args", MR_FETCHSS_RANGE_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS_RANGE_args>(f);
             a->client = f.str();
             a->name = f.str();
             a->attrs = f.attrs();
             // range is a pointer in these arguments, so it needs storage of its own before the
             // Filler can write through it.
             a->range = zero<mmdb_range>(f);
             f.range(a->range);
             a->count = (long)(int32_t)f.w32();
             a->attrs2 = f.attrs();
             a->id = (nulong_t)f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS_RANGE_args, a);
         }},
        {"FETCHVOL_LOCATION_args", MR_FETCHVOL_LOCATION_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_LOCATION_args>(f);
             a->location = f.str();
             a->range = zero<mmdb_range>(f);
             f.range(a->range);
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_LOCATION_args, a);
         }},
        {"SELECT_VOL_args", MR_SELECT_VOL_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_SELECT_VOL_args>(f);
             a->info = zero<select_vol_info>(f);
             f.svi(a->info);
             a->flag = f.flag();
             return rec(xdr_MMDB_SELECT_VOL_args, a);
         }},
        {"DELETE_SS_args", MR_DELETE_SS_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_DELETE_SS_args>(f);
             a->ssid = (nulong_t)f.w32();
             a->rflags = f.w32();
             return rec(xdr_MMDB_DELETE_SS_args, a);
         }},
        {"NEW_SS6_args", MR_NEW_SS6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_NEW_SS6_args>(f);
             // The id is held by pointer while ui() returns it by value, so there has to be a
             // ztui_t to copy it into.
             a->id = zero<ztui_t>(f);
             *a->id = f.ui();
             // The version-6 time takes a 64-bit draw and needs no sign step, whereas the
             // version-5 times take a 32-bit one. The two draws are not interchangeable, since the
             // other side must advance through the sequence in the same way.
             a->savetime = (zt_time64_t)f.w64();
             return rec(xdr_MMDB_NEW_SS6_args, a);
         }},
        {"DELETE_SS6_args", MR_DELETE_SS6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_DELETE_SS6_args>(f);
             a->ssid = zero<ztui_t>(f);
             *a->ssid = f.ui();
             a->rflags = (nulong_t)f.w32();
             return rec(xdr_MMDB_DELETE_SS6_args, a);
         }},
        {"FETCHSS6_NAME_args", MR_FETCHSS6_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS6_NAME_args>(f);
             a->flag = f.flag();
             a->client = f.str();
             a->name = f.str();
             a->attrs = f.attrs();
             a->time = (zt_time64_t)f.w64();
             // Cast straight to nulong_t, where the version-5 counterpart goes through int32_t to
             // a signed long.
             a->count = (nulong_t)f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS6_NAME_args, a);
         }},
        {"FETCHSS6_TIME_args", MR_FETCHSS6_TIME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS6_TIME_args>(f);
             a->client = f.str();
             a->times.times64_t_len = 2;
             a->times.times64_t_val = f.alloc<zt_time64_t>(2);
             a->times.times64_t_val[0] = (zt_time64_t)f.w64();
             a->times.times64_t_val[1] = (zt_time64_t)f.w64();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS6_TIME_args, a);
         }},
        {"FETCHSS6_RANGE_args", MR_FETCHSS6_RANGE_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS6_RANGE_args>(f);
             a->client = f.str();
             a->name = f.str();
             a->attrs = f.attrs();
             a->range = zero<mmdb_range6>(f);
             f.range6(a->range);
             a->count = (nulong_t)f.w32();
             a->attrs2 = f.attrs();
             a->id = zero<ztui_t>(f);
             *a->id = f.ui();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS6_RANGE_args, a);
         }},
        {"FETCHVOL6_LOCATION_args", MR_FETCHVOL6_LOCATION_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_LOCATION_args>(f);
             a->location = f.str();
             a->range = zero<mmdb_range6>(f);
             f.range6(a->range);
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_LOCATION_args, a);
         }},
        {"UPDATE_VOLUME6_args", MR_UPDATE_VOLUME6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_UPDATE_VOLUME6_args>(f);
             a->vol = f.vol6();
             return rec(xdr_MMDB_UPDATE_VOLUME6_args, a);
         }},
        {"UPDATE_SS_args", MR_UPDATE_SS_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_UPDATE_SS_args>(f);
             a->ss = f.ss();
             return rec(xdr_MMDB_UPDATE_SS_args, a);
         }},
        {"ENUMSS_NAME_args", MR_ENUMSS_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_ENUMSS_NAME_args>(f);
             a->client = f.str();
             a->name = f.str();
             return rec(xdr_MMDB_ENUMSS_NAME_args, a);
         }},
        {"UPDATE_VOLUME_args", MR_UPDATE_VOLUME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_UPDATE_VOLUME_args>(f);
             a->vol = f.vol();
             return rec(xdr_MMDB_UPDATE_VOLUME_args, a);
         }},
        {"DELETE_VOLUME_args", MR_DELETE_VOLUME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_DELETE_VOLUME_args>(f);
             // decltype makes the cast follow the field's declared type, so these lines stay right
             // if that type changes.
             a->volid = (decltype(a->volid))f.w32();
             a->rflags = (decltype(a->rflags))f.w32();
             return rec(xdr_MMDB_DELETE_VOLUME_args, a);
         }},
        {"FETCHVOL_FAMILY_args", MR_FETCHVOL_FAMILY_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_FAMILY_args>(f);
             a->str1 = f.str();
             a->str2 = f.str();
             a->word1 = (decltype(a->word1))f.w32();
             a->word2 = (decltype(a->word2))f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_FAMILY_args, a);
         }},
        {"FETCHVOL_ID_args", MR_FETCHVOL_ID_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_ID_args>(f);
             a->volid = (decltype(a->volid))f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_ID_args, a);
         }},
        {"FETCHVOL_NAME_args", MR_FETCHVOL_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_NAME_args>(f);
             a->name = f.str();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_NAME_args, a);
         }},
        {"ASM_DATA_args", MR_ASM_DATA_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_ASM_DATA_args>(f);
             // The action is whatever word comes next in the sequence, not a chosen action. The
             // case tests how the field is coded, not what it means.
             a->action = (enum_t)f.w32();
             a->text = f.str();
             return rec(xdr_MMDB_ASM_DATA_args, a);
         }},
        {"FETCHVOL_POOL_args", MR_FETCHVOL_POOL_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_POOL_args>(f);
             a->pool = f.str();
             a->word1 = (decltype(a->word1))f.w32();
             a->word2 = (decltype(a->word2))f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_POOL_args, a);
         }},
        {"FETCHVOL_BARCODE_args", MR_FETCHVOL_BARCODE_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL_BARCODE_args>(f);
             a->barcode = f.str();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL_BARCODE_args, a);
         }},
        {"NEW_SS_args", MR_NEW_SS_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_NEW_SS_args>(f);
             a->id = (decltype(a->id))f.w32();
             a->savetime = (time_t)(int32_t)f.w32();
             return rec(xdr_MMDB_NEW_SS_args, a);
         }},
        {"MANAGE_args", MR_MANAGE_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_MANAGE_args>(f);
             a->action = (enum_t)f.w32();
             a->flag = f.flag();
             return rec(xdr_MMDB_MANAGE_args, a);
         }},
        {"UPDATE_SS6_args", MR_UPDATE_SS6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_UPDATE_SS6_args>(f);
             a->ss = f.ss6();
             return rec(xdr_MMDB_UPDATE_SS6_args, a);
         }},
        {"FETCHSS6_ID_args", MR_FETCHSS6_ID_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS6_ID_args>(f);
             f.ssids6(&a->ssids);
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHSS6_ID_args, a);
         }},
        {"FETCHSS6_PREV_args", MR_FETCHSS6_PREV_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHSS6_PREV_args>(f);
             a->id = zero<ztui_t>(f);
             *a->id = f.ui();
             return rec(xdr_MMDB_FETCHSS6_PREV_args, a);
         }},
        {"ENUMSS6_NAME_args", MR_ENUMSS6_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_ENUMSS6_NAME_args>(f);
             a->client = f.str();
             a->name = f.str();
             return rec(xdr_MMDB_ENUMSS6_NAME_args, a);
         }},
        {"NEW_VOLUME6_args", MR_NEW_VOLUME6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_NEW_VOLUME6_args>(f);
             a->id = zero<ztui_t>(f);
             *a->id = f.ui();
             return rec(xdr_MMDB_NEW_VOLUME6_args, a);
         }},
        {"DELETE_VOLUME6_args", MR_DELETE_VOLUME6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_DELETE_VOLUME6_args>(f);
             // Here the volume id is a ztui_t behind a pointer, where the version-5 arguments hold
             // a plain word.
             a->volid = zero<ztui_t>(f);
             *a->volid = f.ui();
             a->rflags = (decltype(a->rflags))f.w32();
             return rec(xdr_MMDB_DELETE_VOLUME6_args, a);
         }},
        {"FETCHVOL6_FAMILY_args", MR_FETCHVOL6_FAMILY_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_FAMILY_args>(f);
             a->str1 = f.str();
             a->str2 = f.str();
             a->word1 = (decltype(a->word1))f.w32();
             a->word2 = (decltype(a->word2))f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_FAMILY_args, a);
         }},
        {"FETCHVOL6_ID_args", MR_FETCHVOL6_ID_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_ID_args>(f);
             a->volid = zero<ztui_t>(f);
             *a->volid = f.ui();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_ID_args, a);
         }},
        {"FETCHVOL6_NAME_args", MR_FETCHVOL6_NAME_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_NAME_args>(f);
             a->name = f.str();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_NAME_args, a);
         }},
        {"FETCHVOL6_POOL_args", MR_FETCHVOL6_POOL_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_POOL_args>(f);
             a->pool = f.str();
             a->word1 = (decltype(a->word1))f.w32();
             a->word2 = (decltype(a->word2))f.w32();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_POOL_args, a);
         }},
        {"FETCHVOL6_BARCODE_args", MR_FETCHVOL6_BARCODE_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_FETCHVOL6_BARCODE_args>(f);
             a->barcode = f.str();
             a->details = f.flag();
             return rec(xdr_MMDB_FETCHVOL6_BARCODE_args, a);
         }},
        {"SELECT_VOL6_args", MR_SELECT_VOL6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_SELECT_VOL6_args>(f);
             a->info = zero<select_vol6_info>(f);
             f.svi6(a->info);
             a->flag = f.flag();
             return rec(xdr_MMDB_SELECT_VOL6_args, a);
         }},
        {"ASM_DATA6_args", MR_ASM_DATA6_ARGS,
         [](Filler &f) {
             // Filled just like the version-5 arguments, but coded by a routine of its own, so it
             // has its own kind and is compared separately. The same goes for MANAGE6_args.
             auto *a = zero<MMDB_ASM_DATA6_args>(f);
             a->action = (enum_t)f.w32();
             a->text = f.str();
             return rec(xdr_MMDB_ASM_DATA6_args, a);
         }},
        {"MANAGE6_args", MR_MANAGE6_ARGS,
         [](Filler &f) {
             auto *a = zero<MMDB_MANAGE6_args>(f);
             a->action = (enum_t)f.w32();
             a->flag = f.flag();
             return rec(xdr_MMDB_MANAGE6_args, a);
         }},
    };
    return all;
}

// Size in bytes of each encoding buffer, 65536. A record that encodes to more than this makes the
// encoder fail, so it may have to grow if the Filler makes larger records.
constexpr unsigned kCap = 64 * 1024;

// Encodes a record with the library's routine and returns just the bytes written. The test uses it
// both for the record it built and for the one it decoded.
Bytes encode(const Rec &r) {
    Bytes b(kCap);
    XDR x;
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), kCap, XDR_ENCODE);
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
    // void. After a failure the bytes written so far are still returned.
    EXPECT_TRUE(xdr_call(r.proc, &x, r.obj));
    // The stream position is the number of bytes encoded; cutting the buffer there drops the
    // unused zeros, which would otherwise take part in the comparisons.
    b.resize(XDR_GETPOS(&x));
    XDR_DESTROY(&x);
    return b;
}

// Describes where two encodings part, as decimal offsets without the byte values. For 1 2 3
// against 1 2 4 5 it gives byte 2 of 3 and 4. If one is a prefix of the other, the offset is the
// length of the shorter.
std::string hex_diff(const Bytes &a, const Bytes &b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        i++;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(a.size()) +
           " and " + std::to_string(b.size());
}

// Holds no state: each case becomes a test of its own, with its own Filler and buffers.
class MmdbRpcgen : public ::testing::TestWithParam<Case> {};

// Three comparisons for each record: our encoding against rpcgen's, ours after a pass through
// rpcgen's decoder and encoder, and rpcgen's after a pass through ours.
TEST_P(MmdbRpcgen, SameBytesAndEachDecodesTheOther) {
#ifndef VDX_HAVE_MMDB_REF
    // Each case is reported as skipped, and the reference functions are not referred to, so the
    // program links without them.
    GTEST_SKIP() << "rpcgen or libtirpc missing";
#else
    const Case &c = GetParam();
    // A new Filler for each test, so that the sequence starts from its beginning whatever tests
    // ran before. It is declared before ours and outlives it, as the record's pointers require.
    Filler f;
    Rec ours = c.make(f);
    Bytes a = encode(ours);

    Bytes b(kCap);
    unsigned blen = 0;
    // The other side builds its own record from the kind alone; nothing of ours is passed to it.
    // The bytes are therefore equal only if the fills agree as well as the coding.
    ASSERT_TRUE(mmdbref_encode(c.kind, b.data(), kCap, &blen));
    b.resize(blen);
    // Not fatal, so that the decoding checks below still run and show whether a difference also
    // breaks decoding. The message is built only on failure.
    EXPECT_EQ(a, b) << hex_diff(a, b);

    // rpcgen decodes ours and gives back the same bytes.
    Bytes back(kCap);
    unsigned backlen = 0;
    ASSERT_TRUE(mmdbref_recode(c.kind, a.data(), (unsigned)a.size(), back.data(), kCap, &backlen));
    back.resize(backlen);
    // Compared with our own bytes and not with rpcgen's, so this check stands even when the first
    // comparison failed.
    EXPECT_EQ(back, a) << hex_diff(back, a);

    // We decode rpcgen's and give back the same bytes; the free pass leaves
    // nothing behind (the leak checker sees to that).
    std::vector<unsigned char> obj(ours.size, 0);
    XDR x;
    // The stream covers exactly the bytes rpcgen wrote, so a routine that tries to read past them
    // fails instead of finding padding.
    __zent_xdrmem_create(&x, reinterpret_cast<char *>(b.data()), (u_int)b.size(), XDR_DECODE);
    // The object starts as zeros because XDR decoding allocates where it finds a null pointer and
    // otherwise writes through the pointer it finds.
    ASSERT_TRUE(xdr_call(ours.proc, &x, obj.data()));
    // Catches a decoder that stops early and leaves bytes unread, which the success result alone
    // would not show.
    EXPECT_EQ(XDR_GETPOS(&x), b.size());
    XDR_DESTROY(&x);
    // Must come before the free pass, since the encoder follows the pointers that decoding
    // allocated.
    Bytes again = encode(Rec{ours.proc, obj.data(), ours.size});
    EXPECT_EQ(again, b) << hex_diff(again, b);
    // Frees what decoding allocated below the object; the top-level struct itself belongs to the
    // vector. The record in ours is not passed here, as its parts came from the Filler and not
    // from the decoder.
    __zent_xdr_free(ours.proc, obj.data());
#endif
}

// Names each test after its case instead of its index, so one record can be picked with a filter.
// googletest requires these names to be unique and made of letters, digits and underscores, which
// limits what a Case may be called.
INSTANTIATE_TEST_SUITE_P(Records, MmdbRpcgen, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });

} // namespace
