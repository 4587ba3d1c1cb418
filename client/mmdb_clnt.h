/*
 * Client stubs of the media database, program 390107 versions 4, 5 and 6:
 * one per procedure. A stub packs its arguments into the procedure's
 * argument record, zeroes the caller's result record, calls with a 25-second
 * time-out and returns the result record, or null after releasing whatever
 * was decoded; the call's status stays readable through clnt_geterr.
 */
#ifndef VDX_CLIENT_MMDB_CLNT_H
#define VDX_CLIENT_MMDB_CLNT_H

#include "client/mmdb_xdr.h"
#include "rpc/clnt.h"
#include "util/vdx_api.h"

/* Gives C callers the procedure numbers and prototypes of one RPC program, grouped by protocol
   version. A caller creates a CLIENT handle from MMDBPROG and one of the version numbers, then
   passes it to stubs with the same version suffix, because the handle and not the stub carries the
   version. In the prototypes the procedure's own arguments come first, then the handle, then the
   result record. Memory that decoding attaches to a successful result belongs to the caller, who
   releases it through the XDR filter of the result type. */
VDX_BEGIN_DECLS

#define MMDBPROG 390107
#define MMDBVERS_4 4
#define MMDBVERS_5 5
#define MMDBVERS_6 6

/* Version 4. */
#define MMDB_NULL_4 0
#define MMDB_FETCH_SSV_4 7
#define MMDB_FETCH_VOL_4 8
#define MMDB_FETCH_SSI_4 14
#define MMDB_STATUS_4 15
#define MMDB_FETCH_LOCATION_4 18
VDX_API void *clntmmdb_null_4(CLIENT *clnt, void *res);
/* The two ids have one type, so a call with them exchanged compiles. */
VDX_API ssv_result *clntmmdb_fetch_ssv_4(nulong_t id1, nulong_t id2, CLIENT *clnt, ssv_result *res);
/* The id leads here, but clntmmdb_fetch_location_4 takes it after the string. */
VDX_API vol_result *clntmmdb_fetch_vol_4(nulong_t id, const char *str1, const char *str2,
                                         const char *str3, CLIENT *clnt, vol_result *res);
VDX_API ssi_result *clntmmdb_fetch_ssi_4(const char *client, const char *name, time_t time,
                                         nulong_t id, CLIENT *clnt, ssi_result *res);
/* The reply is a plain int, which holds no allocated memory and needs no release. Test the
   returned pointer first, since the int can have any value. */
VDX_API int *clntmmdb_status_4(int value, CLIENT *clnt, int *res);
VDX_API vollocdb_result *clntmmdb_fetch_location_4(const char *location, nulong_t id, CLIENT *clnt,
                                                   vollocdb_result *res);

/* Version 5. */
#define MMDB_NULL_5 0
/* Procedure numbers are part of the wire protocol and must not be renumbered. This version runs
   from 20 to 43 with 33 and 34 left out. */
#define MMDB_UPDATE_SS_5 20
#define MMDB_DELETE_SS_5 21
#define MMDB_FETCHSS_ID_5 22
#define MMDB_FETCHSS_NAME_5 23
#define MMDB_FETCHSS_TIME_5 24
#define MMDB_FETCHSS_PREV_5 25
#define MMDB_ENUMSS_NAME_5 26
#define MMDB_NEW_VOLUME_5 27
#define MMDB_UPDATE_VOLUME_5 28
#define MMDB_DELETE_VOLUME_5 29
#define MMDB_FETCHVOL_FAMILY_5 30
#define MMDB_FETCHVOL_ID_5 31
#define MMDB_FETCHVOL_NAME_5 32
/* The sequence resumes at 35 after 32, so a number cannot be worked out from its place in the
   list. */
#define MMDB_ASM_DATA_5 35
#define MMDB_FETCHVOL_POOL_5 36
#define MMDB_FETCHVOL_BARCODE_5 37
#define MMDB_FETCHVOL_LOCATION_5 38
#define MMDB_ENUM_ALL_LOCATIONS_5 39
#define MMDB_SELECT_VOL_5 40
#define MMDB_FETCHSS_RANGE_5 41
#define MMDB_NEW_SS_5 42
#define MMDB_MANAGE_5 43
VDX_API void *clntmmdb_null_5(CLIENT *clnt, void *res);
/* The errinfo result describes the outcome on the server; a null return means that the call itself
   did not complete. */
VDX_API errinfo *clntmmdb_update_ss_5(ss_t *ss, CLIENT *clnt, errinfo *res);
VDX_API errinfo *clntmmdb_delete_ss_5(ssid_t ssid, u_long rflags, CLIENT *clnt, errinfo *res);
/* The ids are a counted array passed by value, whose elements remain the caller's. */
VDX_API ss_rslt *clntmmdb_fetchss_id_5(ssids_t ssids, bool_t details, CLIENT *clnt, ss_rslt *res);
/* attrs is a pointer to the head of an attribute list that stays with the caller. */
VDX_API ss_rslt *clntmmdb_fetchss_name_5(bool_t flag, const char *client, const char *name,
                                         struct attr *attrs, time_t time, long count,
                                         bool_t details, CLIENT *clnt, ss_rslt *res);
VDX_API ss_rslt *clntmmdb_fetchss_time_5(const char *client, times_t times, bool_t details,
                                         CLIENT *clnt, ss_rslt *res);
/* Returns its record in an ss_rslt, whose status has to be checked before the list arm of the
   union is read. */
VDX_API ss_rslt *clntmmdb_fetchss_prev_5(ssid_t ssid, CLIENT *clnt, ss_rslt *res);
VDX_API ss_rslt *clntmmdb_enumss_name_5(const char *client, const char *name, CLIENT *clnt,
                                        ss_rslt *res);
VDX_API vol_rslt *clntmmdb_new_volume_5(volid_t volid, CLIENT *clnt, vol_rslt *res);
VDX_API errinfo *clntmmdb_update_volume_5(vol_t *vol, CLIENT *clnt, errinfo *res);
/* rflags has the same type and place as in clntmmdb_delete_ss_5, but the id is a volid_t. */
VDX_API errinfo *clntmmdb_delete_volume_5(volid_t volid, u_long rflags, CLIENT *clnt, errinfo *res);
VDX_API vol_rslt *clntmmdb_fetchvol_family_5(const char *str1, const char *str2, u_long word1,
                                             u_long word2, bool_t details, CLIENT *clnt,
                                             vol_rslt *res);
VDX_API vol_rslt *clntmmdb_fetchvol_id_5(volid_t volid, bool_t details, CLIENT *clnt,
                                         vol_rslt *res);
VDX_API vol_rslt *clntmmdb_fetchvol_name_5(const char *name, bool_t details, CLIENT *clnt,
                                           vol_rslt *res);
/* text is taken as const and is not changed by the stub. */
VDX_API errinfo *clntmmdb_asm_data_5(mmdbasm_action action, const char *text, CLIENT *clnt,
                                     errinfo *res);
VDX_API vol_rslt *clntmmdb_fetchvol_pool_5(const char *pool, u_long word1, u_long word2,
                                           bool_t details, CLIENT *clnt, vol_rslt *res);
VDX_API vol_rslt *clntmmdb_fetchvol_barcode_5(const char *barcode, bool_t details, CLIENT *clnt,
                                              vol_rslt *res);
/* range is passed by pointer and must stay valid for the whole call. */
VDX_API vol_rslt *clntmmdb_fetchvol_location_5(const char *location, mmdb_range *range,
                                               bool_t details, CLIENT *clnt, vol_rslt *res);
VDX_API vol_rslt *clntmmdb_enum_all_locations_5(CLIENT *clnt, vol_rslt *res);
/* The reply is a volr_rslt, whose record arm holds a flag beside the list; the vol_rslt of the
   other volume queries holds the list alone. */
VDX_API volr_rslt *clntmmdb_select_vol_5(select_vol_info *info, bool_t flag, CLIENT *clnt,
                                         volr_rslt *res);
/* Two attribute lists take part, attrs before the range and attrs2 after the count. */
VDX_API ssr_rslt *clntmmdb_fetchss_range_5(const char *client, const char *name, struct attr *attrs,
                                           mmdb_range *range, long count, struct attr *attrs2,
                                           nulong_t id, bool_t details, CLIENT *clnt,
                                           ssr_rslt *res);
/* The id comes first and the time second; both may be plain integers, so an exchange can pass
   without a warning. */
VDX_API ss_rslt *clntmmdb_new_ss_5(nulong_t id, time_t savetime, CLIENT *clnt, ss_rslt *res);
VDX_API errinfo *clntmmdb_manage_5(mmdbmanage_action action, bool_t flag, CLIENT *clnt,
                                   errinfo *res);

/* Version 6. */
#define MMDB_NULL_6 0
/* Version 6 has numbers of its own from 50 to 74, with 59, 66 and 67 left out. They do not overlap
   those of version 5, apart from the null procedure. */
#define MMDB_NEW_SS6_6 50
#define MMDB_UPDATE_SS6_6 51
#define MMDB_DELETE_SS6_6 52
#define MMDB_FETCHSS6_ID_6 53
#define MMDB_FETCHSS6_NAME_6 54
#define MMDB_FETCHSS6_TIME_6 55
#define MMDB_FETCHSS6_PREV_6 56
#define MMDB_FETCHSS6_RANGE_6 57
#define MMDB_ENUMSS6_NAME_6 58
#define MMDB_NEW_VOLUME6_6 60
#define MMDB_UPDATE_VOLUME6_6 61
#define MMDB_DELETE_VOLUME6_6 62
#define MMDB_FETCHVOL6_FAMILY_6 63
#define MMDB_FETCHVOL6_ID_6 64
#define MMDB_FETCHVOL6_NAME_6 65
/* The numbers jump from 65 to 68 here, so the gap has to be kept when entries are added or moved. */
#define MMDB_FETCHVOL6_POOL_6 68
#define MMDB_FETCHVOL6_BARCODE_6 69
#define MMDB_FETCHVOL6_LOCATION_6 70
#define MMDB_ENUM_ALL_LOCATIONS6_6 71
#define MMDB_SELECT_VOL6_6 72
#define MMDB_ASM_DATA6_6 73
#define MMDB_MANAGE6_6 74
VDX_API void *clntmmdb_null_6(CLIENT *clnt, void *res);
/* Ids are ztui_t pointers from this version on, and times have 64 bits whatever the width of
   time_t. */
VDX_API ss6_rslt *clntmmdb_new_ss6_6(ztui_t *id, zt_time64_t savetime, CLIENT *clnt, ss6_rslt *res);
VDX_API errinfo *clntmmdb_update_ss6_6(ss6_t *ss, CLIENT *clnt, errinfo *res);
VDX_API errinfo *clntmmdb_delete_ss6_6(ztui_t *ssid, nulong_t rflags, CLIENT *clnt, errinfo *res);
/* The id array has ztui_t elements, so an ssids_t cannot be passed in its place. */
VDX_API ss6_rslt *clntmmdb_fetchss6_id_6(ssids6_t ssids, bool_t details, CLIENT *clnt,
                                         ss6_rslt *res);
VDX_API ss6_rslt *clntmmdb_fetchss6_name_6(bool_t flag, const char *client, const char *name,
                                           struct attr *attrs, zt_time64_t time, nulong_t count,
                                           bool_t details, CLIENT *clnt, ss6_rslt *res);
VDX_API ss6_rslt *clntmmdb_fetchss6_time_6(const char *client, times64_t times, bool_t details,
                                           CLIENT *clnt, ss6_rslt *res);
VDX_API ss6_rslt *clntmmdb_fetchss6_prev_6(ztui_t *id, CLIENT *clnt, ss6_rslt *res);
/* Both the range and the id are pointers here, whereas clntmmdb_fetchss_range_5 takes its id by
   value. */
VDX_API ss6r_rslt *clntmmdb_fetchss6_range_6(const char *client, const char *name,
                                             struct attr *attrs, mmdb_range6 *range, nulong_t count,
                                             struct attr *attrs2, ztui_t *id, bool_t details,
                                             CLIENT *clnt, ss6r_rslt *res);
VDX_API ss6_rslt *clntmmdb_enumss6_name_6(const char *client, const char *name, CLIENT *clnt,
                                          ss6_rslt *res);
VDX_API vol6_rslt *clntmmdb_new_volume6_6(ztui_t *id, CLIENT *clnt, vol6_rslt *res);
VDX_API errinfo *clntmmdb_update_volume6_6(vol6_t *vol, CLIENT *clnt, errinfo *res);
VDX_API errinfo *clntmmdb_delete_volume6_6(ztui_t *volid, nulong_t rflags, CLIENT *clnt,
                                           errinfo *res);
VDX_API vol6_rslt *clntmmdb_fetchvol6_family_6(const char *str1, const char *str2, nulong_t word1,
                                               nulong_t word2, bool_t details, CLIENT *clnt,
                                               vol6_rslt *res);
/* A volume id has the same C type as a save-set id in this version, so the compiler cannot catch
   one used for the other. */
VDX_API vol6_rslt *clntmmdb_fetchvol6_id_6(ztui_t *volid, bool_t details, CLIENT *clnt,
                                           vol6_rslt *res);
VDX_API vol6_rslt *clntmmdb_fetchvol6_name_6(const char *name, bool_t details, CLIENT *clnt,
                                             vol6_rslt *res);
VDX_API vol6_rslt *clntmmdb_fetchvol6_pool_6(const char *pool, nulong_t word1, nulong_t word2,
                                             bool_t details, CLIENT *clnt, vol6_rslt *res);
VDX_API vol6_rslt *clntmmdb_fetchvol6_barcode_6(const char *barcode, bool_t details, CLIENT *clnt,
                                                vol6_rslt *res);
VDX_API vol6_rslt *clntmmdb_fetchvol6_location_6(const char *location, mmdb_range6 *range,
                                                 bool_t details, CLIENT *clnt, vol6_rslt *res);
VDX_API vol6_rslt *clntmmdb_enum_all_locations6_6(CLIENT *clnt, vol6_rslt *res);
/* Takes the version 6 selection record; its reply again pairs a flag with the list. */
VDX_API vol6r_rslt *clntmmdb_select_vol6_6(select_vol6_info *info, bool_t flag, CLIENT *clnt,
                                           vol6r_rslt *res);
/* Equal in its C arguments to clntmmdb_asm_data_5, but it needs a version 6 handle. */
VDX_API errinfo *clntmmdb_asm_data6_6(mmdbasm_action action, const char *text, CLIENT *clnt,
                                      errinfo *res);
VDX_API errinfo *clntmmdb_manage6_6(mmdbmanage_action action, bool_t flag, CLIENT *clnt,
                                    errinfo *res);

VDX_END_DECLS

#endif
