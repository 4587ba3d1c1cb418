/*
 * The media database client: one connection per thread to program 390107
 * (version 5, or 6 where the server offers it), the save-set and volume
 * queries and updates of both versions, the per-thread record caches and the
 * helpers built on them.
 *
 * The version-5 functions speak only version 5 and return null (sending
 * nothing) on a version-6 connection; the version-6 functions work on either
 * connection, converting to and from the version-5 records on a version-5
 * one. Lists and records returned belong to the caller (free pass of their
 * XDR routine, then free the top node or record), except those of find_*,
 * which belong to the caches.
 *
 * Settings (environment, seconds; unset, zero or unreadable: the default):
 *   VDX_MMDB_TIMEOUT       total time-out of each call once connected (600)
 *   VDX_MMDB_CONNECT_WAIT  how long mmdb_get_client keeps trying with
 *                          give-up off before it fails (1800)
 */
#ifndef VDX_CLIENT_MMDB_H
#define VDX_CLIENT_MMDB_H

#include "client/mmdb_clnt.h"
#include "client/mmdb_xdr.h"
#include "resdb/attr.h"
#include "rpc/clnt.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztinit.h"
#include "util/ztui.h"
#include "util/ztypes.h"

#define MMDB_NODETAILS 0
#define MMDB_SERVICE "vdxmmdbd"

#define MMDB_TIMEOUT_ENV "VDX_MMDB_TIMEOUT"
#define MMDB_TIMEOUT_DEFAULT 600
#define MMDB_CONNECT_WAIT_ENV "VDX_MMDB_CONNECT_WAIT"
#define MMDB_CONNECT_WAIT_DEFAULT 1800

/* Filter bits of filteroddities. */
#define MMDB_ODD_LEVEL_M2 2
#define MMDB_ODD_LEVEL_M3 0x10
#define MMDB_ODD_FOREVER 4
#define MMDB_ODD_CLIENTID 1
#define MMDB_ODD_ABORTED 8

/* The calling thread's media-database state. */
typedef struct mmdb_area {
    int version;  /* 5 or 6 */
    int giveup;   /* a failed attempt ends mmdb_get_client */
    int fallback; /* a refused version-6 attempt is followed by version 5 at once */
    CLIENT *client;
    errinfo kept; /* the last failed connection or query; code 0: none */
    char *server; /* the thread's own copy; null: this host */
    ss6_lst *ss6_cache;
    vol6_lst *vol6_cache;
    ss_lst *ss_cache;
    vol_lst *vol_cache;
    u_int cache_limit; /* 0 until first set, else at least 10 */
} mmdb_area;

VDX_BEGIN_DECLS

VDX_API void *mmdb_area_alloc(varp_clean_t *clean);
VDX_API void mmdb_area_free(void *area);
VDX_API mmdb_area *mmdb_get_area(void);

/* Connection control. */
VDX_API void mmdb_control(int giveup, int fallback);
VDX_API void mmdb_server(const char *host);
VDX_API void mmdb_deactivate(void);
VDX_API int mmdb_get_client(void);
VDX_API int mmdb_getstatus(void);
VDX_API errinfo *mmdb_get_error(void);
VDX_API errinfo *mmdb_auth_connect(mmdb_area *area);
VDX_API void mdb_cache_setsize(u_int limit);

/* Result checks: take what the caller gets out of a reply (null: the call
 * failed) and release the rest. */
VDX_API ss_t *mmdb_ss_result(ss_rslt *res);
VDX_API ss_lst *mmdb_sslist_result(ss_rslt *res);
VDX_API vol_lst *mmdb_vol_result(vol_rslt *res);
VDX_API ss6_t *mmdb_ss6_result(ss6_rslt *res);
VDX_API ss6_lst *mmdb_ss6list_result(ss6_rslt *res);
VDX_API vol6_t *mmdb_vol6_result(vol6_rslt *res);
VDX_API vol6_lst *mmdb_vol6list_result(vol6_rslt *res);

/* Version 5. */
VDX_API ss_t *new_ss(nulong_t id, time_t savetime);
VDX_API errinfo *update_ss(ss_t *ss);
VDX_API ss_lst *fetchss_ids(ssids_t *ids, bool_t details);
VDX_API ss_t *fetchss_id(ssid_t id, bool_t details);
VDX_API errinfo *delete_ss(ssid_t id);
VDX_API ssr_rslt *fetchss_range(const char *client, const char *name, struct attr *attrs,
                                mmdb_range *range, long count, struct attr *attrs2, nulong_t id,
                                bool_t details);
VDX_API ss_lst *fetchss_name_attr(bool_t flag, const char *client, const char *name, time_t time,
                                  long count, struct attr *attrs, bool_t details);
VDX_API ss_lst *fetchss_name(bool_t flag, const char *client, const char *name, time_t time,
                             long count, bool_t details);
VDX_API ss_lst *fetchss_times(const char *client, times_t *times, bool_t details);
VDX_API ss_t *fetchss_time(const char *client, time_t savetime, bool_t details);
VDX_API ss_t *fetchss_prev(ssid_t id);
VDX_API vol_t *new_volume(volid_t id);
VDX_API errinfo *update_volume(vol_t *vol);
VDX_API volr_rslt *select_vol(select_vol_info *info, bool_t flag);
VDX_API vol_lst *fetchvol_ids(volid_t id, bool_t details);
VDX_API vol_t *fetchvol_id(volid_t id, bool_t details);
VDX_API errinfo *delete_volume(volid_t id);
VDX_API vol_lst *fetchvol_family(const char *str1, const char *str2, u_long word1, u_long word2,
                                 bool_t details);
VDX_API vol_lst *fetchvol_pool(const char *pool, u_long word1, u_long word2, bool_t details);
VDX_API vol_lst *fetchvol_name(const char *name, bool_t details);
VDX_API vol_lst *fetchvol_location(const char *location, bool_t details);
VDX_API vol_lst *fetchvol_barcode(const char *barcode, bool_t details);

/* Version 6 (either connection). */
VDX_API ss6_t *new_ss6(ztui_t *id, zt_time64_t savetime);
VDX_API errinfo *update_ss6(ss6_t *ss);
VDX_API ss6_lst *fetchss6_ids(ssids6_t *ids, bool_t details);
VDX_API ss6_t *fetchss6_id(ztui_t *id, bool_t details);
VDX_API errinfo *delete_ss6(ztui_t *id);
VDX_API ss6r_rslt *fetchss6_range(const char *client, const char *name, struct attr *attrs,
                                  mmdb_range6 *range, nulong_t count, struct attr *attrs2,
                                  ztui_t *id, bool_t details);
VDX_API ss6_lst *fetchss6_name_attr(bool_t flag, const char *client, const char *name,
                                    zt_time64_t time, nulong_t count, struct attr *attrs,
                                    bool_t details);
VDX_API ss6_lst *fetchss6_name(bool_t flag, const char *client, const char *name,
                               zt_time64_t time, nulong_t count, bool_t details);
VDX_API ss6_lst *fetchss6_times(const char *client, times64_t *times, bool_t details);
VDX_API ss6_t *fetchss6_time(const char *client, zt_time64_t savetime, bool_t details);
VDX_API ss6_t *fetchss6_prev(ztui_t *id);
VDX_API vol6_t *new_volume6(ztui_t *id);
VDX_API errinfo *update_volume6(vol6_t *vol);
VDX_API vol6r_rslt *select_vol6(select_vol6_info *info, bool_t flag);
VDX_API vol6_lst *fetchvol6_ids(ztui_t *id, bool_t details);
VDX_API vol6_t *fetchvol6_id(ztui_t *id, bool_t details);
VDX_API errinfo *delete_volume6(ztui_t *id);
VDX_API vol6_lst *fetchvol6_family(const char *str1, const char *str2, nulong_t word1,
                                   nulong_t word2, bool_t details);
VDX_API vol6_lst *fetchvol6_pool(const char *pool, nulong_t word1, nulong_t word2,
                                 bool_t details);
VDX_API vol6_lst *fetchvol6_name(const char *name, bool_t details);
VDX_API vol6_lst *fetchvol6_location(const char *location, bool_t details);
VDX_API vol6_lst *fetchvol6_barcode(const char *barcode, bool_t details);

/* Built on the queries. */
VDX_API ss_t *find_ss(const char *client, zt_time64_t savetime);
VDX_API vol_t *find_vol(volid_t id);
VDX_API ss6_t *find_ss6(const char *client, zt_time64_t savetime);
VDX_API vol6_t *find_vol6(ztui_t *id);
VDX_API vallist enum_ss_names(const char *client, const char *name);
VDX_API char **enum_all_locations(void);
VDX_API errinfo *asm_data(mmdbasm_action action, const char *text);
VDX_API errinfo *mmdb_manage(mmdbmanage_action action, bool_t flag);
VDX_API int mmdb_savetimes(const char *client, zt_time64_t **out);
VDX_API int ss_sortbydate(ss_lst *list, ss_t ***out);
VDX_API ss_lst *filteroddities(ss_lst **head, int filter);

VDX_END_DECLS

#endif
