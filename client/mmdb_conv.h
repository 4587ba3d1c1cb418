/*
 * Media database record conversion between versions 4, 5 and 6. Pure data
 * transformations: nothing here talks to the server.
 *
 * The version-5/version-6 conversions take a source and a destination. A
 * null destination makes the conversion allocate the top record (zeroed,
 * released with free); otherwise the given record is zeroed and filled.
 * Nested parts are always new and belong to the result (the free pass of the
 * result's XDR routine releases them). On lack of memory the conversion
 * releases what it made and returns null.
 *
 * A null source gives back the destination unchanged toward version 6 (and
 * in svi6_to_svi5), null in the other conversions toward version 5.
 */
#ifndef VDX_CLIENT_MMDB_CONV_H
#define VDX_CLIENT_MMDB_CONV_H

#include "client/mmdb_xdr.h"
#include "util/vdx_api.h"
#include "util/ztui.h"

VDX_BEGIN_DECLS

/* Ids: 0 <-> Zero_ztui, 0xFFFFFFFF <-> Not_ztui, else type 1 with the value
   as private word. Downward any identifier gives its private word. */
VDX_API ztui_t *ssid5_to_ssid6(ssid_t id, ztui_t *dst);
VDX_API ztui_t *volid5_to_volid6(volid_t id, ztui_t *dst);
VDX_API ssid_t ssid6_to_ssid5(const ztui_t *id, ssid_t *dst);
VDX_API volid_t volid6_to_volid5(const ztui_t *id, volid_t *dst);
/* Whether a version-6 id can stand for a version-5 one. */
VDX_API bool_t is_old_ssid(const ztui_t *id);
VDX_API bool_t is_old_volid(const ztui_t *id);

VDX_API times64_t *times5_to_times6(const times_t *src, times64_t *dst);
VDX_API times_t *times6_to_times5(const times64_t *src, times_t *dst);
VDX_API ssids6_t *ssids5_to_ssids6(const ssids_t *src, ssids6_t *dst);
VDX_API ssids_t *ssids6_to_ssids5(const ssids6_t *src, ssids_t *dst);

VDX_API ss6_t *ss5_to_ss6(const ss_t *src, ss6_t *dst);
VDX_API ss_t *ss6_to_ss5(const ss6_t *src, ss_t *dst);
VDX_API vol6_t *v5_to_v6(const vol_t *src, vol6_t *dst);
VDX_API vol_t *v6_to_v5(const vol6_t *src, vol_t *dst);

/* Lists: the destination is the first node. */
VDX_API ss6_lst *sl5_to_sl6(const ss_lst *src, ss6_lst *dst);
VDX_API ss_lst *sl6_to_sl5(const ss6_lst *src, ss_lst *dst);
VDX_API vol6_lst *vl5_to_vl6(const vol_lst *src, vol6_lst *dst);
VDX_API vol_lst *vl6_to_vl5(const vol6_lst *src, vol_lst *dst);

/* Replies: with MMDB_RECORDS the list (and flag); otherwise a copy of the
   error, which also becomes the calling thread's current error. */
VDX_API ss6r_rslt *ssr5_to_ssr6(const ssr_rslt *src, ss6r_rslt *dst);
VDX_API vol6r_rslt *vol5r_to_vol6r(const volr_rslt *src, vol6r_rslt *dst);
VDX_API ss_rslt *sr6_to_sr5(const ss6_rslt *src, ss_rslt *dst);
VDX_API ssr_rslt *ssr6_to_ssr5(const ss6r_rslt *src, ssr_rslt *dst);
VDX_API vol_rslt *vr6_to_vr5(const vol6_rslt *src, vol_rslt *dst);
VDX_API volr_rslt *vol6r_to_vol5r(const vol6r_rslt *src, volr_rslt *dst);

VDX_API select_vol6_info *svi5_to_svi6(const select_vol_info *src, select_vol6_info *dst);
VDX_API select_vol_info *svi6_to_svi5(const select_vol6_info *src, select_vol_info *dst);

/* Version 4. The level lives in the high byte of the ssidb_t flag word. */
VDX_API long old_ss_level(u_long oldflags);
VDX_API u_long old_ss_flags(u_long oldflags);
VDX_API u_long new_ss_oldflags(long level, u_long flags);
/* 1 on success; 0 when a name cannot be copied (the record's parts are then
   released). */
VDX_API int old_ss_new(const ssidb_t *old, ss_t *ss);
/* Zeroes the ssidb_t and fills it. A name of exactly 64 bytes fills its field
   without a null; a longer one is cut to 64 bytes at a character boundary. */
VDX_API void new_ss_old(const ss_t *ss, ssidb_t *old);
/* The copy's time and word in the first eight bytes of the record tag
   (big-endian words), and back. */
VDX_API void new_ssclone_old(const ssclone_t *clone, ssidb_t *old);
VDX_API void old_ssclone_new(ssclone_t *clone, const ssidb_t *old);

VDX_END_DECLS

/* Internal, for tests: make the n-th allocation from now fail (0: none). */
void mmdbconv_fail_alloc_after(unsigned n);

#endif
