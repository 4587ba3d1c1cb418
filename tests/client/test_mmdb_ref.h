/*
 * The media database records as rpcgen codes them from the stand-in
 * server's protocol definitions, for comparison with the library's
 * routines. Both sides fill a record of each kind with the same sequence of
 * values (see the fill rules in test_mmdb_ref.c).
 */
#ifndef VDX_TESTS_CLIENT_TEST_MMDB_REF_H
#define VDX_TESTS_CLIENT_TEST_MMDB_REF_H

#ifdef __cplusplus
extern "C" {
#endif

enum mmdbref_kind {
    MR_SS,
    MR_VOL,
    MR_SS6,
    MR_VOL6,
    MR_SELECT_VOL_INFO,
    MR_SELECT_VOL6_INFO,
    MR_SS_RSLT,
    MR_SS_RSLT_EMPTY,
    MR_SS_RSLT_ERR,
    MR_VOL_RSLT,
    MR_SSR_RSLT,
    MR_VOLR_RSLT,
    MR_SS6_RSLT,
    MR_VOL6_RSLT,
    MR_SS6R_RSLT,
    MR_VOL6R_RSLT,
    MR_FETCHSS_ID_ARGS,
    MR_FETCHSS_NAME_ARGS,
    MR_FETCHSS_TIME_ARGS,
    MR_FETCHSS_RANGE_ARGS,
    MR_FETCHVOL_LOCATION_ARGS,
    MR_SELECT_VOL_ARGS,
    MR_DELETE_SS_ARGS,
    MR_NEW_SS6_ARGS,
    MR_DELETE_SS6_ARGS,
    MR_FETCHSS6_NAME_ARGS,
    MR_FETCHSS6_TIME_ARGS,
    MR_FETCHSS6_RANGE_ARGS,
    MR_FETCHVOL6_LOCATION_ARGS,
    MR_UPDATE_VOLUME6_ARGS,
    MR_UPDATE_SS_ARGS,
    MR_ENUMSS_NAME_ARGS,
    MR_UPDATE_VOLUME_ARGS,
    MR_DELETE_VOLUME_ARGS,
    MR_FETCHVOL_FAMILY_ARGS,
    MR_FETCHVOL_ID_ARGS,
    MR_FETCHVOL_NAME_ARGS,
    MR_ASM_DATA_ARGS,
    MR_FETCHVOL_POOL_ARGS,
    MR_FETCHVOL_BARCODE_ARGS,
    MR_NEW_SS_ARGS,
    MR_MANAGE_ARGS,
    MR_UPDATE_SS6_ARGS,
    MR_FETCHSS6_ID_ARGS,
    MR_FETCHSS6_PREV_ARGS,
    MR_ENUMSS6_NAME_ARGS,
    MR_NEW_VOLUME6_ARGS,
    MR_DELETE_VOLUME6_ARGS,
    MR_FETCHVOL6_FAMILY_ARGS,
    MR_FETCHVOL6_ID_ARGS,
    MR_FETCHVOL6_NAME_ARGS,
    MR_FETCHVOL6_POOL_ARGS,
    MR_FETCHVOL6_BARCODE_ARGS,
    MR_SELECT_VOL6_ARGS,
    MR_ASM_DATA6_ARGS,
    MR_MANAGE6_ARGS,
    MR_COUNT
};

/* Fills a record of the kind and encodes it; 1 on success. */
int mmdbref_encode(int kind, unsigned char *buf, unsigned cap, unsigned *len);
/* Decodes with rpcgen's routine, encodes the result again and frees it;
   1 on success. */
int mmdbref_recode(int kind, const unsigned char *in, unsigned len, unsigned char *out,
                   unsigned cap, unsigned *outlen);

#ifdef __cplusplus
}
#endif

#endif
