// Client stubs of the media database (program 390107, versions 4 to 6).
#include "client/mmdb_clnt.h"

#include "rpc/stub.h"

namespace {

using stub = vdx::rpc::timed<25>;

// Turns a typed filter into the untyped form the RPC layer takes. T is deduced from the filter's
// own signature, so a function that does not take an XDR handle and a typed pointer fails to
// compile here.
template <typename T> inline xdrproc_t proc(bool_t (*f)(XDR *, T *)) {
    return vdx::rpc::as_proc(f);
}

// Procedures without a reply: res itself on success.
void *call_void(CLIENT *clnt, u_long procnum, xdrproc_t xargs, void *args, void *res) {
    // Success is reported by returning res, so a null res could not be told from a failure. It is
    // refused before any request goes out.
    if (res == nullptr)
        return nullptr;
    // res is not handed to the call, so the memory behind it stays untouched. It only serves as
    // the non-null mark of success.
    return stub::call_void(clnt, procnum, xargs, args) ? res : nullptr;
}

// Strings go out through the argument records, which XDR only reads.
inline char *field(const char *s) {
    // The string is not copied: the argument record holds the caller's own pointer, which must
    // stay valid until the call returns.
    return const_cast<char *>(s);
}
// Passes other argument types through unchanged. For a const char * both overloads match exactly
// and the non-template one wins, which gives the char * that the records hold; with this template
// alone such a record would not initialize.
template <typename T> inline T field(T v) {
    return v;
}

// One call whose argument record A is filled, in member order, from fields.
template <typename A, typename R, typename... F>
R *call_with(CLIENT *clnt, u_long procnum, bool_t (*xargs)(XDR *, A *), bool_t (*xres)(XDR *, R *),
             R *res, F... fields) {
    // Braced initialization goes by position and refuses narrowing conversions. Two neighbouring
    // members of the same type can still be swapped without a compile error, so a stub's field
    // order has to follow the record's declaration. Structures are copied shallowly, pointers
    // inside them included.
    A args{field(fields)...}; // members left out are zero
    // The argument record lives on this stack frame, and call_with frees nothing that its members
    // point to; those stay with the caller.
    return stub::call(clnt, procnum, proc(xargs), &args, xres, res);
}

} // namespace

// The stubs below take one of three routes: call_with when there is an argument record, stub::call
// directly for a single bare value or for no argument with a decoded reply, and call_void when
// there is no reply. The filter pair and the procedure number must belong to the same procedure,
// since the number does not tell the compiler which types to expect.
VDX_BEGIN_DECLS

void *clntmmdb_null_4(CLIENT *clnt, void *res) {
    // Sends an empty request, which makes it a cheap test that the server answers. Any non-null
    // pointer will do for res.
    return call_void(clnt, MMDB_NULL_4, proc(__zent_xdr_void), nullptr, res);
}

// The stub takes its procedure arguments first and clnt and res last, while call_with wants res
// ahead of the fields. id1 and id2 share a type, so their order is not checked.
ssv_result *clntmmdb_fetch_ssv_4(nulong_t id1, nulong_t id2, CLIENT *clnt, ssv_result *res) {
    return call_with(clnt, MMDB_FETCH_SSV_4, xdr_MMDB_FETCH_SSV_args, xdr_ssv_result, res, id1,
                     id2);
}

// The three strings are told apart by position alone; str1 fills the member right after id.
vol_result *clntmmdb_fetch_vol_4(nulong_t id, const char *str1, const char *str2, const char *str3,
                                 CLIENT *clnt, vol_result *res) {
    return call_with(clnt, MMDB_FETCH_VOL_4, xdr_MMDB_FETCH_VOL_args, xdr_vol_result, res, id, str1,
                     str2, str3);
}

ssi_result *clntmmdb_fetch_ssi_4(const char *client, const char *name, time_t time, nulong_t id,
                                 CLIENT *clnt, ssi_result *res) {
    // client and name are adjacent strings, so swapping them would compile and ask for something
    // else.
    return call_with(clnt, MMDB_FETCH_SSI_4, xdr_MMDB_FETCH_SSI_args, xdr_ssi_result, res, client,
                     name, time, id);
}

int *clntmmdb_status_4(int value, CLIENT *clnt, int *res) {
    // The single int needs no argument record: the address of the by-value parameter is passed,
    // and it stays valid for the length of the call.
    return stub::call(clnt, MMDB_STATUS_4, proc(__zent_xdr_int), &value, __zent_xdr_int, res);
}

vollocdb_result *clntmmdb_fetch_location_4(const char *location, nulong_t id, CLIENT *clnt,
                                           vollocdb_result *res) {
    // Here the string goes before the id, the reverse of clntmmdb_fetch_vol_4.
    return call_with(clnt, MMDB_FETCH_LOCATION_4, xdr_MMDB_FETCH_LOCATION_args, xdr_vollocdb_result,
                     res, location, id);
}

void *clntmmdb_null_5(CLIENT *clnt, void *res) {
    return call_void(clnt, MMDB_NULL_5, proc(__zent_xdr_void), nullptr, res);
}

// The record holds the pointer ss itself, so encoding reads the caller's structure in place. The
// caller keeps ownership of it and of what it points to.
errinfo *clntmmdb_update_ss_5(ss_t *ss, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_UPDATE_SS_5, xdr_MMDB_UPDATE_SS_args, xdr_errinfo, res, ss);
}

errinfo *clntmmdb_delete_ss_5(ssid_t ssid, u_long rflags, CLIENT *clnt, errinfo *res) {
    // The id travels by value in this version; the version 6 counterpart passes a pointer to a
    // larger id.
    return call_with(clnt, MMDB_DELETE_SS_5, xdr_MMDB_DELETE_SS_args, xdr_errinfo, res, ssid,
                     rflags);
}

// ssids is passed by value, but that copies just the count and the array pointer. The id array
// still belongs to the caller and has to outlive the call.
ss_rslt *clntmmdb_fetchss_id_5(ssids_t ssids, bool_t details, CLIENT *clnt, ss_rslt *res) {
    return call_with(clnt, MMDB_FETCHSS_ID_5, xdr_MMDB_FETCHSS_ID_args, xdr_ss_rslt, res, ssids,
                     details);
}

ss_rslt *clntmmdb_fetchss_name_5(bool_t flag, const char *client, const char *name,
                                 struct attr *attrs, time_t time, long count, bool_t details,
                                 CLIENT *clnt, ss_rslt *res) {
    // Seven fields in record order. flag and details have the same type and sit at opposite ends,
    // so exchanging them is not caught by the compiler.
    return call_with(clnt, MMDB_FETCHSS_NAME_5, xdr_MMDB_FETCHSS_NAME_args, xdr_ss_rslt, res, flag,
                     client, name, attrs, time, count, details);
}

ss_rslt *clntmmdb_fetchss_time_5(const char *client, times_t times, bool_t details, CLIENT *clnt,
                                 ss_rslt *res) {
    // times is a counted array passed by value, with its elements left in the caller's memory.
    return call_with(clnt, MMDB_FETCHSS_TIME_5, xdr_MMDB_FETCHSS_TIME_args, xdr_ss_rslt, res,
                     client, times, details);
}

ss_rslt *clntmmdb_fetchss_prev_5(ssid_t ssid, CLIENT *clnt, ss_rslt *res) {
    // The bare id is the whole argument, encoded with its own filter. The version 6 form wraps its
    // id pointer in an argument record, so the two requests are built differently.
    return stub::call(clnt, MMDB_FETCHSS_PREV_5, proc(xdr_ssid_t), &ssid, xdr_ss_rslt, res);
}

ss_rslt *clntmmdb_enumss_name_5(const char *client, const char *name, CLIENT *clnt, ss_rslt *res) {
    return call_with(clnt, MMDB_ENUMSS_NAME_5, xdr_MMDB_ENUMSS_NAME_args, xdr_ss_rslt, res, client,
                     name);
}

vol_rslt *clntmmdb_new_volume_5(volid_t volid, CLIENT *clnt, vol_rslt *res) {
    // As in clntmmdb_fetchss_prev_5, the id is sent without a record around it.
    return stub::call(clnt, MMDB_NEW_VOLUME_5, proc(xdr_volid_t), &volid, xdr_vol_rslt, res);
}

// vol is read in place during encoding, like ss in clntmmdb_update_ss_5.
errinfo *clntmmdb_update_volume_5(vol_t *vol, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_UPDATE_VOLUME_5, xdr_MMDB_UPDATE_VOLUME_args, xdr_errinfo, res,
                     vol);
}

errinfo *clntmmdb_delete_volume_5(volid_t volid, u_long rflags, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_DELETE_VOLUME_5, xdr_MMDB_DELETE_VOLUME_args, xdr_errinfo, res,
                     volid, rflags);
}

vol_rslt *clntmmdb_fetchvol_family_5(const char *str1, const char *str2, u_long word1, u_long word2,
                                     bool_t details, CLIENT *clnt, vol_rslt *res) {
    // Two strings and then two words of one type: each pair depends on position alone.
    return call_with(clnt, MMDB_FETCHVOL_FAMILY_5, xdr_MMDB_FETCHVOL_FAMILY_args, xdr_vol_rslt, res,
                     str1, str2, word1, word2, details);
}

vol_rslt *clntmmdb_fetchvol_id_5(volid_t volid, bool_t details, CLIENT *clnt, vol_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL_ID_5, xdr_MMDB_FETCHVOL_ID_args, xdr_vol_rslt, res, volid,
                     details);
}

vol_rslt *clntmmdb_fetchvol_name_5(const char *name, bool_t details, CLIENT *clnt, vol_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL_NAME_5, xdr_MMDB_FETCHVOL_NAME_args, xdr_vol_rslt, res,
                     name, details);
}

errinfo *clntmmdb_asm_data_5(mmdbasm_action action, const char *text, CLIENT *clnt, errinfo *res) {
    // The action is sent as an enum ahead of the text it applies to; the text is passed on
    // unparsed.
    return call_with(clnt, MMDB_ASM_DATA_5, xdr_MMDB_ASM_DATA_args, xdr_errinfo, res, action, text);
}

vol_rslt *clntmmdb_fetchvol_pool_5(const char *pool, u_long word1, u_long word2, bool_t details,
                                   CLIENT *clnt, vol_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL_POOL_5, xdr_MMDB_FETCHVOL_POOL_args, xdr_vol_rslt, res,
                     pool, word1, word2, details);
}

vol_rslt *clntmmdb_fetchvol_barcode_5(const char *barcode, bool_t details, CLIENT *clnt,
                                      vol_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL_BARCODE_5, xdr_MMDB_FETCHVOL_BARCODE_args, xdr_vol_rslt,
                     res, barcode, details);
}

vol_rslt *clntmmdb_fetchvol_location_5(const char *location, mmdb_range *range, bool_t details,
                                       CLIENT *clnt, vol_rslt *res) {
    // range is passed as a pointer and read in place, while the strings and details fill the
    // members around it.
    return call_with(clnt, MMDB_FETCHVOL_LOCATION_5, xdr_MMDB_FETCHVOL_LOCATION_args, xdr_vol_rslt,
                     res, location, range, details);
}

vol_rslt *clntmmdb_enum_all_locations_5(CLIENT *clnt, vol_rslt *res) {
    // No argument, but a reply to decode, so this goes through stub::call with the void filter and
    // a null argument instead of call_void.
    return stub::call(clnt, MMDB_ENUM_ALL_LOCATIONS_5, proc(__zent_xdr_void), nullptr, xdr_vol_rslt,
                      res);
}

volr_rslt *clntmmdb_select_vol_5(select_vol_info *info, bool_t flag, CLIENT *clnt, volr_rslt *res) {
    return call_with(clnt, MMDB_SELECT_VOL_5, xdr_MMDB_SELECT_VOL_args, xdr_volr_rslt, res, info,
                     flag);
}

// attrs and attrs2 have the same type and are separated by range and count. Swapping the two lists
// would compile and change the query.
ssr_rslt *clntmmdb_fetchss_range_5(const char *client, const char *name, struct attr *attrs,
                                   mmdb_range *range, long count, struct attr *attrs2, nulong_t id,
                                   bool_t details, CLIENT *clnt, ssr_rslt *res) {
    return call_with(clnt, MMDB_FETCHSS_RANGE_5, xdr_MMDB_FETCHSS_RANGE_args, xdr_ssr_rslt, res,
                     client, name, attrs, range, count, attrs2, id, details);
}

ss_rslt *clntmmdb_new_ss_5(nulong_t id, time_t savetime, CLIENT *clnt, ss_rslt *res) {
    return call_with(clnt, MMDB_NEW_SS_5, xdr_MMDB_NEW_SS_args, xdr_ss_rslt, res, id, savetime);
}

errinfo *clntmmdb_manage_5(mmdbmanage_action action, bool_t flag, CLIENT *clnt, errinfo *res) {
    // action and flag are the whole request; the outcome comes back as an errinfo record, so a
    // non-null return means that a reply arrived, not that the server did the work.
    return call_with(clnt, MMDB_MANAGE_5, xdr_MMDB_MANAGE_args, xdr_errinfo, res, action, flag);
}

void *clntmmdb_null_6(CLIENT *clnt, void *res) {
    // The three null procedures share number 0. What tells them apart on the wire is the version
    // bound to the CLIENT handle when it was created, so a handle has to match the suffix of the
    // stub it is given to.
    return call_void(clnt, MMDB_NULL_6, proc(__zent_xdr_void), nullptr, res);
}

// From here on ids are passed as ztui_t pointers and times as zt_time64_t. The record stores the
// id pointer, so the id must stay in place until the call returns.
ss6_rslt *clntmmdb_new_ss6_6(ztui_t *id, zt_time64_t savetime, CLIENT *clnt, ss6_rslt *res) {
    return call_with(clnt, MMDB_NEW_SS6_6, xdr_MMDB_NEW_SS6_args, xdr_ss6_rslt, res, id, savetime);
}

errinfo *clntmmdb_update_ss6_6(ss6_t *ss, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_UPDATE_SS6_6, xdr_MMDB_UPDATE_SS6_args, xdr_errinfo, res, ss);
}

errinfo *clntmmdb_delete_ss6_6(ztui_t *ssid, nulong_t rflags, CLIENT *clnt, errinfo *res) {
    // rflags is a nulong_t here and a u_long in version 5, matching the member type that braced
    // initialization checks against.
    return call_with(clnt, MMDB_DELETE_SS6_6, xdr_MMDB_DELETE_SS6_args, xdr_errinfo, res, ssid,
                     rflags);
}

ss6_rslt *clntmmdb_fetchss6_id_6(ssids6_t ssids, bool_t details, CLIENT *clnt, ss6_rslt *res) {
    // The array inside ssids holds ztui_t elements, so a version 5 id list has to be converted
    // before it can be passed.
    return call_with(clnt, MMDB_FETCHSS6_ID_6, xdr_MMDB_FETCHSS6_ID_args, xdr_ss6_rslt, res, ssids,
                     details);
}

ss6_rslt *clntmmdb_fetchss6_name_6(bool_t flag, const char *client, const char *name,
                                   struct attr *attrs, zt_time64_t time, nulong_t count,
                                   bool_t details, CLIENT *clnt, ss6_rslt *res) {
    // The same field order as clntmmdb_fetchss_name_5, with a 64-bit time and an nulong_t count.
    return call_with(clnt, MMDB_FETCHSS6_NAME_6, xdr_MMDB_FETCHSS6_NAME_args, xdr_ss6_rslt, res,
                     flag, client, name, attrs, time, count, details);
}

ss6_rslt *clntmmdb_fetchss6_time_6(const char *client, times64_t times, bool_t details,
                                   CLIENT *clnt, ss6_rslt *res) {
    return call_with(clnt, MMDB_FETCHSS6_TIME_6, xdr_MMDB_FETCHSS6_TIME_args, xdr_ss6_rslt, res,
                     client, times, details);
}

ss6_rslt *clntmmdb_fetchss6_prev_6(ztui_t *id, CLIENT *clnt, ss6_rslt *res) {
    // One field, yet it goes through an argument record because the id is a pointer here.
    return call_with(clnt, MMDB_FETCHSS6_PREV_6, xdr_MMDB_FETCHSS6_PREV_args, xdr_ss6_rslt, res,
                     id);
}

ss6r_rslt *clntmmdb_fetchss6_range_6(const char *client, const char *name, struct attr *attrs,
                                     mmdb_range6 *range, nulong_t count, struct attr *attrs2,
                                     ztui_t *id, bool_t details, CLIENT *clnt, ss6r_rslt *res) {
    // The order follows clntmmdb_fetchss_range_5, but range is an mmdb_range6 and id a pointer.
    return call_with(clnt, MMDB_FETCHSS6_RANGE_6, xdr_MMDB_FETCHSS6_RANGE_args, xdr_ss6r_rslt, res,
                     client, name, attrs, range, count, attrs2, id, details);
}

ss6_rslt *clntmmdb_enumss6_name_6(const char *client, const char *name, CLIENT *clnt,
                                  ss6_rslt *res) {
    return call_with(clnt, MMDB_ENUMSS6_NAME_6, xdr_MMDB_ENUMSS6_NAME_args, xdr_ss6_rslt, res,
                     client, name);
}

vol6_rslt *clntmmdb_new_volume6_6(ztui_t *id, CLIENT *clnt, vol6_rslt *res) {
    // Uses a record around the id pointer, unlike clntmmdb_new_volume_5, which sends a bare id.
    return call_with(clnt, MMDB_NEW_VOLUME6_6, xdr_MMDB_NEW_VOLUME6_args, xdr_vol6_rslt, res, id);
}

errinfo *clntmmdb_update_volume6_6(vol6_t *vol, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_UPDATE_VOLUME6_6, xdr_MMDB_UPDATE_VOLUME6_args, xdr_errinfo, res,
                     vol);
}

errinfo *clntmmdb_delete_volume6_6(ztui_t *volid, nulong_t rflags, CLIENT *clnt, errinfo *res) {
    return call_with(clnt, MMDB_DELETE_VOLUME6_6, xdr_MMDB_DELETE_VOLUME6_args, xdr_errinfo, res,
                     volid, rflags);
}

vol6_rslt *clntmmdb_fetchvol6_family_6(const char *str1, const char *str2, nulong_t word1,
                                       nulong_t word2, bool_t details, CLIENT *clnt,
                                       vol6_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL6_FAMILY_6, xdr_MMDB_FETCHVOL6_FAMILY_args, xdr_vol6_rslt,
                     res, str1, str2, word1, word2, details);
}

vol6_rslt *clntmmdb_fetchvol6_id_6(ztui_t *volid, bool_t details, CLIENT *clnt, vol6_rslt *res) {
    // volid is a pointer and details a flag, so this pair cannot be swapped unnoticed.
    return call_with(clnt, MMDB_FETCHVOL6_ID_6, xdr_MMDB_FETCHVOL6_ID_args, xdr_vol6_rslt, res,
                     volid, details);
}

vol6_rslt *clntmmdb_fetchvol6_name_6(const char *name, bool_t details, CLIENT *clnt,
                                     vol6_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL6_NAME_6, xdr_MMDB_FETCHVOL6_NAME_args, xdr_vol6_rslt, res,
                     name, details);
}

vol6_rslt *clntmmdb_fetchvol6_pool_6(const char *pool, nulong_t word1, nulong_t word2,
                                     bool_t details, CLIENT *clnt, vol6_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL6_POOL_6, xdr_MMDB_FETCHVOL6_POOL_args, xdr_vol6_rslt, res,
                     pool, word1, word2, details);
}

vol6_rslt *clntmmdb_fetchvol6_barcode_6(const char *barcode, bool_t details, CLIENT *clnt,
                                        vol6_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL6_BARCODE_6, xdr_MMDB_FETCHVOL6_BARCODE_args, xdr_vol6_rslt,
                     res, barcode, details);
}

vol6_rslt *clntmmdb_fetchvol6_location_6(const char *location, mmdb_range6 *range, bool_t details,
                                         CLIENT *clnt, vol6_rslt *res) {
    return call_with(clnt, MMDB_FETCHVOL6_LOCATION_6, xdr_MMDB_FETCHVOL6_LOCATION_args,
                     xdr_vol6_rslt, res, location, range, details);
}

vol6_rslt *clntmmdb_enum_all_locations6_6(CLIENT *clnt, vol6_rslt *res) {
    // The empty-request route of clntmmdb_enum_all_locations_5, decoded with the version 6 filter.
    return stub::call(clnt, MMDB_ENUM_ALL_LOCATIONS6_6, proc(__zent_xdr_void), nullptr,
                      xdr_vol6_rslt, res);
}

vol6r_rslt *clntmmdb_select_vol6_6(select_vol6_info *info, bool_t flag, CLIENT *clnt,
                                   vol6r_rslt *res) {
    return call_with(clnt, MMDB_SELECT_VOL6_6, xdr_MMDB_SELECT_VOL6_args, xdr_vol6r_rslt, res, info,
                     flag);
}

errinfo *clntmmdb_asm_data6_6(mmdbasm_action action, const char *text, CLIENT *clnt, errinfo *res) {
    // The C arguments are the same as in clntmmdb_asm_data_5, but the procedure number and the
    // argument filter differ, so one stub cannot stand in for the other.
    return call_with(clnt, MMDB_ASM_DATA6_6, xdr_MMDB_ASM_DATA6_args, xdr_errinfo, res, action,
                     text);
}

errinfo *clntmmdb_manage6_6(mmdbmanage_action action, bool_t flag, CLIENT *clnt, errinfo *res) {
    // Likewise separate from clntmmdb_manage_5 despite equal parameter types: this one calls
    // procedure 74, the older one 43.
    return call_with(clnt, MMDB_MANAGE6_6, xdr_MMDB_MANAGE6_args, xdr_errinfo, res, action, flag);
}

VDX_END_DECLS
