/*
 * Media database wire records (program 390107, versions 4, 5 and 6): save
 * sets and volumes in the version-5 and version-6 forms, the version-4
 * database records, lists, queries and replies, each with its XDR routine.
 *
 * Every routine encodes, decodes and, given __xdr, frees; it stops at the
 * first field that fails. Lists work on a first node the caller provides and
 * loop instead of recursing; their free pass releases every record and every
 * node but the first.
 */
#ifndef VDX_CLIENT_MMDB_XDR_H
#define VDX_CLIENT_MMDB_XDR_H

#include <time.h>

#include "resdb/rap.h" /* xdr_errinfo */
#include "rpc/xdr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"
#include "util/ztui.h"
#include "util/ztypes.h"

/* The structs below are the in-memory side of the wire format. Their routines name each field
   explicitly, so the order of coding is set there and not by the layout here; a new field is not
   sent until its routine lists it. Embedded structs are coded in place, while pointers are
   strings, attribute lists, optional values, references or the contents of a counted array. */
VDX_BEGIN_DECLS

struct attr; /* an attribute list: its first attribute */

/* Version-5 strings carry at most this many bytes; version-6 ones any. */
#define MMDB_STRMAX 64
/* The error text of a reply. */
#define MMDB_ERRTEXTMAX 2048

/* A status of 2 means records follow; any other carries an errinfo. */
#define MMDB_RECORDS 2

/* Save-set flag bits. */
#define SSF_STATEMASK 0xFu
/* A value inside SSF_STATEMASK, unlike the names after it, which are bits above the mask. Flags of
   0x104 masked with 0xF give 4, with SSF_VALID set beside it; 0x105 gives 5, which has the same
   bit set but is a different value. */
#define SSF_COMPLETE 4u
/* From here on each name is a single bit clear of the low four, so they combine freely: 0x1100 is
   SSF_VALID with SSF_RECYCLABLE. */
#define SSF_VALID 0x100u
#define SSF_PURGED 0x200u
#define SSF_DEPURGED 0x400u
#define SSF_RECYCLABLE 0x1000u
#define SSF_ABORTED 0x10000u
/* The highest bit defined here, bit 23, so the whole set fits the single word that carries the
   flags in both versions. */
#define SSF_CONTINUED 0x800000u
/* The expiry time of a save set kept forever. */
#define SS_FOREVER 0x7FFFFFFF

/* The three names are one integer type, so the compiler won't object when a volume id is passed
   where a save set id belongs. */
typedef nulong_t ssid_t;
typedef nulong_t volid_t;
typedef nulong_t ssoff_t;
/* As with the version-5 ids, these are one type under three names; a mix-up compiles. */
typedef ztui_t ssid6_t;
typedef ztui_t volid6_t;
typedef ztui_t clientid6_t;
/* A plain integer type and not a C enumeration with named values, so a status outside the known
   ones can be held and has to be handled. */
typedef enum_t mmdb_status;
typedef enum_t mmdbasm_action;
typedef enum_t mmdbmanage_action;

/* A counted array: to encode it, the pointer must lead to at least as many ids as the length says.
   With length 0 there are no ids to read. */
typedef struct ssids_t {
    u_int ssids_t_len;
    ssid_t *ssids_t_val;
} ssids_t;

/* The elements are whole ztui_t values stored in a row, not pointers to them, in contrast to the
   optional ids of the version-6 requests. */
typedef struct ssids6_t {
    u_int ssids6_t_len;
    ztui_t *ssids6_t_val;
} ssids6_t;

/* Same shape as ssids_t, but the element is wider in memory than on the wire where time_t has 64
   bits. */
typedef struct times_t {
    u_int times_t_len;
    time_t *times_t_val; /* 32-bit times on the wire */
} times_t;

/* Keeps 64-bit times on the wire as well, so it is not interchangeable with times_t even where
   time_t has 64 bits. */
typedef struct times64_t {
    u_int times64_t_len;
    zt_time64_t *times64_t_val;
} times64_t;

typedef struct mmdb_range {
    time_t mr_first;
    time_t mr_second;
    /* A signed int here but an unsigned 64-bit value in mmdb_range6, so copying from version 6 to
       version 5 can lose the upper part or the sign. */
    int mr_count;
} mmdb_range;

/* Used both embedded, in select_vol6_info, and through a pointer in the argument records; only the
   pointer form can be optional. */
typedef struct mmdb_range6 {
    zt_time64_t mr6_first;
    zt_time64_t mr6_second;
    zt_uint64_t mr6_count;
} mmdb_range6;

/* The record tag of the version-4 records. */
typedef struct rid_op {
    /* Raw bytes, carried without any conversion of byte order and not ended by a zero byte. */
    char rid_bytes[12];
} rid_op;

/* ---- version 5 ---- */

/* One fragment of a copy on one volume. */
typedef struct ssfrag_t {
    /* The offset is one wire word in this version; ssfrag6_t has a 64-bit one, so larger offsets
       fit there alone. */
    ssoff_t sf_offset;
    volid_t sf_volid;
    long sf_word;
    /* The array size is part of the wire format, since the routine sends the elements without a
       count. */
    u_long sf_words[3];
} ssfrag_t;

/* One copy of a save set. */
typedef struct ssclone_t {
    u_long sc_time;
    u_long sc_word;
    /* A nested unnamed struct, so the length and the pointer are reached as sc_frags.sc_frags_len
       and sc_frags.sc_frags_val. */
    struct {
        u_int sc_frags_len;
        ssfrag_t *sc_frags_val;
    } sc_frags;
} ssclone_t;

/* One save set with its copies, and under each copy its fragments with their volumes. The strings,
   the attribute list and the two levels of arrays hang on pointers, so a copy of the struct shares
   them with the original; free them through one of the two. */
typedef struct ss_t {
    u_long ss_rflags; /* sent back with a delete request */
    /* A 32-bit value on the wire, like ss_expiry. */
    time_t ss_savetime;
    ssid_t ss_id;
    nulong_t ss_clientid;
    char *ss_client; /* at most 64 bytes */
    char *ss_name;   /* at most 64 bytes */
    long ss_level;   /* -2 and -3 are special */
    u_long ss_flags; /* SSF_* */
    u_long ss_size;
    u_long ss_count;
    time_t ss_expiry; /* SS_FOREVER: never */
    /* Points to the first attribute; null when the save set has none, which the presence word
       records. */
    struct attr *ss_attrs;
    struct {
        u_int ss_clones_len;
        ssclone_t *ss_clones_val;
    } ss_clones;
} ss_t;

/* Version 5 has no attribute list for a volume; vol6_t adds one. The six strings each fall under
   the 64-byte bound. */
typedef struct vol_t {
    u_long vl_rflags;
    volid_t vl_id;
    char *vl_name; /* the label */
    char *vl_mediatype;
    char *vl_str3;
    char *vl_location;
    char *vl_str5;
    char *vl_str6;
    /* Words 1 to 15: [0] word 1, [1..5] counts and sizes, [6] a time, [7] word 8,
       [8..10] times, [11..14] words 12 to 15. */
    u_long vl_words[15];
    ssids_t vl_ssids; /* the save sets on the volume */
} vol_t;

/* Selection values for MMDB_SELECT_VOL_args, where the whole struct is optional. Its range and
   volume id are embedded, so once the struct is present they are sent in every case. */
typedef struct select_vol_info {
    char *svi_str1;
    char *svi_str2;
    u_long svi_word1;
    u_long svi_word2;
    char *svi_str3;
    u_long svi_word3;
    mmdb_range svi_range;
    struct attr *svi_attrs;
    volid_t svi_volid;
    int svi_word;
} select_vol_info;

/* ---- version 6 ---- */

typedef struct ssfrag6_t {
    zt_off64_t sf6_offset;
    volid6_t sf6_volid;
    /* Three 64-bit values sent as one run without a count. */
    zt_uint64_t sf6_counts[3];
    zt_time64_t sf6_time;
} ssfrag6_t;

typedef struct ssclone6_t {
    /* Widened to 64 bits, whereas sc_time is a single word. */
    zt_time64_t sc6_time;
    nulong_t sc6_word;
    struct {
        u_int sc6_frags_len;
        ssfrag6_t *sc6_frags_val;
    } sc6_frags;
} ssclone6_t;

typedef struct ss6_t {
    nulong_t ss6_rflags;
    ssid6_t ss6_id;
    clientid6_t ss6_clientid;
    /* The save time moves into this array, behind the ids, whereas version 5 keeps it in a field
       ahead of them. */
    zt_time64_t ss6_times[4]; /* [0] the save time */
    /* An embedded id like the two above, so it is sent with every record. */
    ztui_t ss6_other;
    char *ss6_client;
    char *ss6_name;
    char *ss6_group;
    char *ss6_annotation;
    /* Unsigned by its type name, where ss_level is a signed long; the special levels -2 and -3
       have to be compared with that in mind. */
    nulong_t ss6_level;
    nulong_t ss6_flags;
    zt_uint64_t ss6_size;
    zt_uint64_t ss6_count;
    /* 64 bits wide, while SS_FOREVER is the largest signed 32-bit number. */
    zt_time64_t ss6_expiry;
    nulong_t ss6_browse;
    nulong_t ss6_retention;
    struct attr *ss6_attrs;
    struct {
        u_int ss6_clones_len;
        ssclone6_t *ss6_clones_val;
    } ss6_clones;
} ss6_t;

/* The version-5 words are split by width here. vl_words[6], word 7, becomes vl6_times[0];
   vl_words[8] to [10] become vl6_times[1] to [3]; vl_words[11] to [14] become vl6_words[0] to [3].
   vl6_times[4] has no counterpart in version 5. */
typedef struct vol6_t {
    nulong_t vl6_rflags;
    volid6_t vl6_id;
    char *vl6_name;
    char *vl6_mediatype;
    char *vl6_str3;
    char *vl6_location;
    char *vl6_str5;
    char *vl6_str6;
    nulong_t vl6_word1;
    zt_uint64_t vl6_counts[5]; /* words 2 to 6 */
    nulong_t vl6_word8;
    zt_time64_t vl6_times[5]; /* word 7, words 9 to 11, then one of its own */
    nulong_t vl6_words[4];    /* words 12 to 15 */
    struct attr *vl6_attrs;
    /* Embedded, so it is present even for a volume without save sets; the length is then 0. */
    ssids6_t vl6_ssids;
} vol6_t;

typedef struct select_vol6_info {
    char *svi6_str1;
    char *svi6_str2;
    nulong_t svi6_word1;
    nulong_t svi6_word2;
    char *svi6_str3;
    nulong_t svi6_word3;
    mmdb_range6 svi6_range;
    struct attr *svi6_attrs;
    /* Held by value, so it can't be marked absent the way a null id pointer can. */
    ztui_t svi6_volid;
    int svi6_word;
} select_vol6_info;

/* ---- lists and replies ---- */

typedef struct ss_lst {
    /* Null in the last node; its value decides the more-word that follows each record when the
       list is encoded. */
    struct ss_lst *next;
    /* May be null, since each record has its own presence word, so code that walks the list has to
       check it in every node. */
    ss_t *ss;
} ss_lst;

/* The same shape as the save set list, with the record member named vol; the list template gets
   that name as a member pointer. */
typedef struct vol_lst {
    struct vol_lst *next;
    vol_t *vol;
} vol_lst;

typedef struct ss6_lst {
    struct ss6_lst *next;
    ss6_t *ss;
} ss6_lst;

typedef struct vol6_lst {
    struct vol6_lst *next;
    vol6_t *vol;
} vol6_lst;

typedef struct ss_rslt {
    mmdb_status status;
    /* The two members share storage, so the status must be read first: with any status but 2 the
       bytes of list belong to the error. The free pass uses the status to choose as well, so keep
       it intact until then. */
    union {
        ss_lst *list; /* MMDB_RECORDS; may be null */
        errinfo err;
    } u;
} ss_rslt;

/* Follows the rules of ss_rslt: the status says which union member is valid, and the list may be
   null. */
typedef struct vol_rslt {
    mmdb_status status;
    union {
        vol_lst *list;
        errinfo err;
    } u;
} vol_rslt;

typedef struct ss6_rslt {
    mmdb_status status;
    union {
        ss6_lst *list;
        errinfo err;
    } u;
} ss6_rslt;

typedef struct vol6_rslt {
    mmdb_status status;
    union {
        vol6_lst *list;
        errinfo err;
    } u;
} vol6_rslt;

/* Replies with a flag that the caller gets unchanged. */
typedef struct ssr_rslt {
    mmdb_status status;
    union {
        /* The list and the flag form one struct inside the union, so that both are valid together.
           Side by side in the union they would overwrite each other. */
        struct {
            ss_lst *list;
            /* Valid with MMDB_RECORDS alone; with another status this storage belongs to the
               errinfo. */
            int flag;
        } recs;
        errinfo err;
    } u;
} ssr_rslt;

typedef struct volr_rslt {
    mmdb_status status;
    union {
        struct {
            vol_lst *list;
            int flag;
        } recs;
        errinfo err;
    } u;
} volr_rslt;

typedef struct ss6r_rslt {
    mmdb_status status;
    union {
        struct {
            ss6_lst *list;
            int flag;
        } recs;
        errinfo err;
    } u;
} ss6r_rslt;

typedef struct vol6r_rslt {
    mmdb_status status;
    union {
        struct {
            vol6_lst *list;
            int flag;
        } recs;
        errinfo err;
    } u;
} vol6r_rslt;

/* ---- version 4 ---- */

typedef struct ssidb_t {
    /* Fixed-size text: a name of 64 bytes fills the array and leaves no room for a closing zero,
       so readers should limit themselves to the array size. */
    char sid_client[64];
    char sid_name[64];
    time_t sid_savetime;
    time_t sid_expiry;
    u_long sid_size;
    u_long sid_count;
    ssid_t sid_id;
    /* To get the state or the flag bits, mask the value first; the level shares the word, so
       comparing the whole of it with a flag fails when the level is not 0. */
    u_long sid_flags; /* the level in the high byte */
    u_long sid_word;
    rid_op sid_rid;
} ssidb_t;

typedef struct ssvdb_t {
    /* The array size fixes the record at four ids on the wire. */
    nulong_t ssv_ids[4];
    long ssv_word;
    u_long ssv_uword;
    rid_op ssv_rid;
} ssvdb_t;

typedef struct voldb_t {
    volid_t vdb_id;
    /* Three names of 64 bytes each, sent in full one after the other; the limit on reading that
       applies to sid_client applies to each. */
    char vdb_names[3][64];
    u_long vdb_words1[4];
    /* Signed, unlike the runs on either side of it, and sent between them. */
    long vdb_swords[2];
    u_long vdb_words2[8];
    rid_op vdb_rid;
} voldb_t;

typedef struct vollocdb_t {
    u_long vloc_word;
    volid_t vloc_id;
    char vloc_location[64]; /* each character one word on the wire */
} vollocdb_t;

/* Version-4 lists hold the record in the node. */
typedef struct ssidb_list {
    struct ssidb_list *next;
    /* Embedded, so walking the list needs no null check on the record, and a node and its record
       are released together. */
    ssidb_t rec;
} ssidb_list;

typedef struct ssvdb_list {
    struct ssvdb_list *next;
    ssvdb_t rec;
} ssvdb_list;

typedef struct voldb_list {
    struct voldb_list *next;
    voldb_t rec;
} voldb_list;

typedef struct vollocdb_list {
    struct vollocdb_list *next;
    vollocdb_t rec;
} vollocdb_list;

/* No union and no error: with a status other than MMDB_RECORDS nothing else was received, so the
   list must not be read. */
typedef struct ssi_result {
    mmdb_status status;
    ssidb_list *list; /* only with MMDB_RECORDS; may be null */
} ssi_result;

typedef struct ssv_result {
    mmdb_status status;
    ssvdb_list *list;
} ssv_result;

typedef struct vol_result {
    mmdb_status status;
    voldb_list *list;
} vol_result;

typedef struct vollocdb_result {
    mmdb_status status;
    vollocdb_list *list;
} vollocdb_result;

/* ---- argument records, version 5 ---- */

typedef struct MMDB_UPDATE_SS_args {
    ss_t *ss; /* by reference */
} MMDB_UPDATE_SS_args;

typedef struct MMDB_DELETE_SS_args {
    ssid_t ssid;
    u_long rflags;
} MMDB_DELETE_SS_args;

typedef struct MMDB_FETCHSS_ID_args {
    /* Held by value: the caller fills in the length and the pointer here and allocates no separate
       ssids_t. */
    ssids_t ssids;
    bool_t details;
} MMDB_FETCHSS_ID_args;

typedef struct MMDB_FETCHSS_NAME_args {
    /* Sent ahead of the strings, as a boolean of its own next to details. */
    bool_t flag;
    char *client;
    char *name;
    struct attr *attrs;
    time_t time;
    long count;
    bool_t details;
} MMDB_FETCHSS_NAME_args;

typedef struct MMDB_FETCHSS_TIME_args {
    char *client;
    /* Embedded like the ids of MMDB_FETCHSS_ID_args; the times shrink to 32 bits when sent. */
    times_t times;
    bool_t details;
} MMDB_FETCHSS_TIME_args;

typedef struct MMDB_ENUMSS_NAME_args {
    char *client;
    char *name;
} MMDB_ENUMSS_NAME_args;

typedef struct MMDB_UPDATE_VOLUME_args {
    vol_t *vol; /* by reference */
} MMDB_UPDATE_VOLUME_args;

typedef struct MMDB_DELETE_VOLUME_args {
    volid_t volid;
    u_long rflags;
} MMDB_DELETE_VOLUME_args;

typedef struct MMDB_FETCHVOL_FAMILY_args {
    char *str1;
    char *str2;
    u_long word1;
    u_long word2;
    bool_t details;
} MMDB_FETCHVOL_FAMILY_args;

typedef struct MMDB_FETCHVOL_ID_args {
    volid_t volid;
    bool_t details;
} MMDB_FETCHVOL_ID_args;

typedef struct MMDB_FETCHVOL_NAME_args {
    char *name;
    bool_t details;
} MMDB_FETCHVOL_NAME_args;

typedef struct MMDB_ASM_DATA_args {
    mmdbasm_action action;
    char *text; /* unbounded */
} MMDB_ASM_DATA_args;

typedef struct MMDB_FETCHVOL_POOL_args {
    char *pool;
    u_long word1;
    u_long word2;
    bool_t details;
} MMDB_FETCHVOL_POOL_args;

typedef struct MMDB_FETCHVOL_BARCODE_args {
    char *barcode;
    bool_t details;
} MMDB_FETCHVOL_BARCODE_args;

typedef struct MMDB_FETCHVOL_LOCATION_args {
    char *location;
    mmdb_range *range; /* by reference */
    bool_t details;
} MMDB_FETCHVOL_LOCATION_args;

typedef struct MMDB_SELECT_VOL_args {
    select_vol_info *info; /* optional */
    bool_t flag;
} MMDB_SELECT_VOL_args;

typedef struct MMDB_FETCHSS_RANGE_args {
    char *client;
    char *name;
    struct attr *attrs;
    mmdb_range *range; /* optional */
    long count;
    /* A second list, separate from attrs; both are sent, each with its own presence word. */
    struct attr *attrs2;
    nulong_t id;
    bool_t details;
} MMDB_FETCHSS_RANGE_args;

typedef struct MMDB_NEW_SS_args {
    nulong_t id;
    time_t savetime;
} MMDB_NEW_SS_args;

typedef struct MMDB_MANAGE_args {
    mmdbmanage_action action;
    bool_t flag;
} MMDB_MANAGE_args;

/* ---- argument records, version 6 ---- */

typedef struct MMDB_NEW_SS6_args {
    ztui_t *id; /* optional */
    zt_time64_t savetime;
} MMDB_NEW_SS6_args;

typedef struct MMDB_UPDATE_SS6_args {
    ss6_t *ss; /* optional */
} MMDB_UPDATE_SS6_args;

typedef struct MMDB_DELETE_SS6_args {
    /* Null leaves the id out of the request but not the rflags, which are sent after the presence
       word in either case. */
    ztui_t *ssid; /* optional */
    nulong_t rflags;
} MMDB_DELETE_SS6_args;

typedef struct MMDB_FETCHSS6_ID_args {
    ssids6_t ssids;
    bool_t details;
} MMDB_FETCHSS6_ID_args;

typedef struct MMDB_FETCHSS6_NAME_args {
    bool_t flag;
    char *client;
    char *name;
    struct attr *attrs;
    /* 64 bits on the wire, while the count after it is one word. */
    zt_time64_t time;
    nulong_t count;
    bool_t details;
} MMDB_FETCHSS6_NAME_args;

typedef struct MMDB_FETCHSS6_TIME_args {
    char *client;
    times64_t times;
    bool_t details;
} MMDB_FETCHSS6_TIME_args;

typedef struct MMDB_FETCHSS6_PREV_args {
    ztui_t *id; /* optional */
} MMDB_FETCHSS6_PREV_args;

typedef struct MMDB_FETCHSS6_RANGE_args {
    char *client;
    char *name;
    struct attr *attrs;
    mmdb_range6 *range; /* optional */
    nulong_t count;
    struct attr *attrs2;
    /* A pointer, where the version-5 request holds a plain number and can't leave the id out. */
    ztui_t *id; /* optional */
    bool_t details;
} MMDB_FETCHSS6_RANGE_args;

typedef struct MMDB_ENUMSS6_NAME_args {
    char *client;
    char *name;
} MMDB_ENUMSS6_NAME_args;

typedef struct MMDB_NEW_VOLUME6_args {
    ztui_t *id; /* optional */
} MMDB_NEW_VOLUME6_args;

typedef struct MMDB_UPDATE_VOLUME6_args {
    /* A pointer that may be null here, while the version-5 update needs a volume record. */
    vol6_t *vol; /* optional */
} MMDB_UPDATE_VOLUME6_args;

typedef struct MMDB_DELETE_VOLUME6_args {
    ztui_t *volid; /* optional */
    nulong_t rflags;
} MMDB_DELETE_VOLUME6_args;

typedef struct MMDB_FETCHVOL6_FAMILY_args {
    char *str1;
    char *str2;
    nulong_t word1;
    nulong_t word2;
    bool_t details;
} MMDB_FETCHVOL6_FAMILY_args;

typedef struct MMDB_FETCHVOL6_ID_args {
    ztui_t *volid; /* optional */
    bool_t details;
} MMDB_FETCHVOL6_ID_args;

typedef struct MMDB_FETCHVOL6_NAME_args {
    char *name;
    bool_t details;
} MMDB_FETCHVOL6_NAME_args;

typedef struct MMDB_FETCHVOL6_POOL_args {
    char *pool;
    nulong_t word1;
    nulong_t word2;
    bool_t details;
} MMDB_FETCHVOL6_POOL_args;

typedef struct MMDB_FETCHVOL6_BARCODE_args {
    char *barcode;
    bool_t details;
} MMDB_FETCHVOL6_BARCODE_args;

typedef struct MMDB_FETCHVOL6_LOCATION_args {
    char *location;
    mmdb_range6 *range; /* by reference */
    bool_t details;
} MMDB_FETCHVOL6_LOCATION_args;

typedef struct MMDB_SELECT_VOL6_args {
    select_vol6_info *info; /* optional */
    bool_t flag;
} MMDB_SELECT_VOL6_args;

typedef struct MMDB_ASM_DATA6_args {
    mmdbasm_action action;
    char *text;
} MMDB_ASM_DATA6_args;

typedef struct MMDB_MANAGE6_args {
    mmdbmanage_action action;
    bool_t flag;
} MMDB_MANAGE6_args;

/* ---- argument records, version 4 ---- */

typedef struct MMDB_FETCH_SSV_args {
    nulong_t id1;
    nulong_t id2;
} MMDB_FETCH_SSV_args;

typedef struct MMDB_FETCH_VOL_args {
    nulong_t id;
    char *str1;
    char *str2;
    char *str3;
} MMDB_FETCH_VOL_args;

typedef struct MMDB_FETCH_SSI_args {
    char *client;
    char *name;
    time_t time;
    nulong_t id;
} MMDB_FETCH_SSI_args;

typedef struct MMDB_FETCH_LOCATION_args {
    char *location;
    nulong_t id;
} MMDB_FETCH_LOCATION_args;

typedef struct MMDB_ADD_SSV_args {
    ssvdb_t *ssv; /* by reference */
} MMDB_ADD_SSV_args;
/* A typedef and not a second struct, so the add and update requests have the same layout and one
   change affects both. */
typedef MMDB_ADD_SSV_args MMDB_UPDATE_SSV_args;

typedef struct MMDB_ADD_VOL_args {
    voldb_t *vol; /* by reference */
} MMDB_ADD_VOL_args;
typedef MMDB_ADD_VOL_args MMDB_UPDATE_VOL_args;

typedef struct MMDB_DELETE_SSV_args {
    nulong_t id1;
    nulong_t id2;
} MMDB_DELETE_SSV_args;
/* Deleting a save set record takes the same two ids as deleting an ssvdb_t record; one struct
   serves both. */
typedef MMDB_DELETE_SSV_args MMDB_DELETE_SSI_args;

typedef struct MMDB_ADD_SSI_args {
    ssidb_t *ssi; /* by reference */
} MMDB_ADD_SSI_args;
typedef MMDB_ADD_SSI_args MMDB_UPDATE_SSI_args;

typedef struct MMDB_DELETE_LOCATION_args {
    char *location;
    nulong_t id;
} MMDB_DELETE_LOCATION_args;

typedef struct MMDB_UPDATE_LOCATION_args {
    vollocdb_t *loc; /* by reference */
} MMDB_UPDATE_LOCATION_args;

/* ---- XDR routines ---- */

VDX_API bool_t xdr_ssid_t(XDR *xdrs, ssid_t *objp);
/* Each routine returns a bool_t that has to be checked: a decode that fails can leave the earlier
   fields filled in and the later ones untouched. */
VDX_API bool_t xdr_volid_t(XDR *xdrs, volid_t *objp);
VDX_API bool_t xdr_ssoff_t(XDR *xdrs, ssoff_t *objp);
VDX_API bool_t xdr_ssid6_t(XDR *xdrs, ssid6_t *objp);
VDX_API bool_t xdr_volid6_t(XDR *xdrs, volid6_t *objp);
VDX_API bool_t xdr_clientid6_t(XDR *xdrs, clientid6_t *objp);
VDX_API bool_t xdr_mmdb_status(XDR *xdrs, mmdb_status *objp);
VDX_API bool_t xdr_mmdbasm_action(XDR *xdrs, mmdbasm_action *objp);
VDX_API bool_t xdr_mmdbmanage_action(XDR *xdrs, mmdbmanage_action *objp);
VDX_API bool_t xdr_rid_op(XDR *xdrs, rid_op *objp);
VDX_API bool_t xdr_ssids_t(XDR *xdrs, ssids_t *objp);
VDX_API bool_t xdr_ssids6_t(XDR *xdrs, ssids6_t *objp);
VDX_API bool_t xdr_times_t(XDR *xdrs, times_t *objp);
VDX_API bool_t xdr_times64_t(XDR *xdrs, times64_t *objp);
VDX_API bool_t xdr_mmdb_range(XDR *xdrs, mmdb_range *objp);
VDX_API bool_t xdr_mmdb_range6(XDR *xdrs, mmdb_range6 *objp);

/* Nested records are coded from the outside in: xdr_ss_t runs xdr_ssclone_t for each copy, and
   that runs xdr_ssfrag_t for each fragment. The version-6 routines are nested the same way. */
VDX_API bool_t xdr_ssfrag_t(XDR *xdrs, ssfrag_t *objp);
VDX_API bool_t xdr_ssclone_t(XDR *xdrs, ssclone_t *objp);
VDX_API bool_t xdr_ss_t(XDR *xdrs, ss_t *objp);
VDX_API bool_t xdr_vol_t(XDR *xdrs, vol_t *objp);
VDX_API bool_t xdr_select_vol_info(XDR *xdrs, select_vol_info *objp);
VDX_API bool_t xdr_ssfrag6_t(XDR *xdrs, ssfrag6_t *objp);
VDX_API bool_t xdr_ssclone6_t(XDR *xdrs, ssclone6_t *objp);
VDX_API bool_t xdr_ss6_t(XDR *xdrs, ss6_t *objp);
VDX_API bool_t xdr_vol6_t(XDR *xdrs, vol6_t *objp);
VDX_API bool_t xdr_select_vol6_info(XDR *xdrs, select_vol6_info *objp);

/* A list routine needs a node from the caller even for decoding; a reply routine codes a pointer
   to that node and so can represent an empty list. */
VDX_API bool_t xdr_ss_lst(XDR *xdrs, ss_lst *objp);
VDX_API bool_t xdr_vol_lst(XDR *xdrs, vol_lst *objp);
VDX_API bool_t xdr_ss6_lst(XDR *xdrs, ss6_lst *objp);
VDX_API bool_t xdr_vol6_lst(XDR *xdrs, vol6_lst *objp);
VDX_API bool_t xdr_ss_rslt(XDR *xdrs, ss_rslt *objp);
VDX_API bool_t xdr_vol_rslt(XDR *xdrs, vol_rslt *objp);
VDX_API bool_t xdr_ss6_rslt(XDR *xdrs, ss6_rslt *objp);
VDX_API bool_t xdr_vol6_rslt(XDR *xdrs, vol6_rslt *objp);
VDX_API bool_t xdr_ssr_rslt(XDR *xdrs, ssr_rslt *objp);
VDX_API bool_t xdr_volr_rslt(XDR *xdrs, volr_rslt *objp);
VDX_API bool_t xdr_ss6r_rslt(XDR *xdrs, ss6r_rslt *objp);
VDX_API bool_t xdr_vol6r_rslt(XDR *xdrs, vol6r_rslt *objp);

/* These records hold no pointers, so the memory to release in version-4 replies is that of the
   list nodes. */
VDX_API bool_t xdr_ssidb_t(XDR *xdrs, ssidb_t *objp);
VDX_API bool_t xdr_ssvdb_t(XDR *xdrs, ssvdb_t *objp);
VDX_API bool_t xdr_voldb_t(XDR *xdrs, voldb_t *objp);
VDX_API bool_t xdr_vollocdb_t(XDR *xdrs, vollocdb_t *objp);
VDX_API bool_t xdr_ssidb_list(XDR *xdrs, ssidb_list *objp);
VDX_API bool_t xdr_ssvdb_list(XDR *xdrs, ssvdb_list *objp);
VDX_API bool_t xdr_voldb_list(XDR *xdrs, voldb_list *objp);
VDX_API bool_t xdr_vollocdb_list(XDR *xdrs, vollocdb_list *objp);
VDX_API bool_t xdr_ssi_result(XDR *xdrs, ssi_result *objp);
VDX_API bool_t xdr_ssv_result(XDR *xdrs, ssv_result *objp);
VDX_API bool_t xdr_vol_result(XDR *xdrs, vol_result *objp);
VDX_API bool_t xdr_vollocdb_result(XDR *xdrs, vollocdb_result *objp);

/* Argument routines come one per request struct. The version must match the call, since requests
   of similar name differ in field widths, in string bounds and in what is optional. */
VDX_API bool_t xdr_MMDB_UPDATE_SS_args(XDR *xdrs, MMDB_UPDATE_SS_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_SS_args(XDR *xdrs, MMDB_DELETE_SS_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS_ID_args(XDR *xdrs, MMDB_FETCHSS_ID_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS_NAME_args(XDR *xdrs, MMDB_FETCHSS_NAME_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS_TIME_args(XDR *xdrs, MMDB_FETCHSS_TIME_args *objp);
VDX_API bool_t xdr_MMDB_ENUMSS_NAME_args(XDR *xdrs, MMDB_ENUMSS_NAME_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_VOLUME_args(XDR *xdrs, MMDB_UPDATE_VOLUME_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_VOLUME_args(XDR *xdrs, MMDB_DELETE_VOLUME_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL_FAMILY_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_ID_args(XDR *xdrs, MMDB_FETCHVOL_ID_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_NAME_args(XDR *xdrs, MMDB_FETCHVOL_NAME_args *objp);
VDX_API bool_t xdr_MMDB_ASM_DATA_args(XDR *xdrs, MMDB_ASM_DATA_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_POOL_args(XDR *xdrs, MMDB_FETCHVOL_POOL_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL_BARCODE_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL_LOCATION_args *objp);
VDX_API bool_t xdr_MMDB_SELECT_VOL_args(XDR *xdrs, MMDB_SELECT_VOL_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS_RANGE_args(XDR *xdrs, MMDB_FETCHSS_RANGE_args *objp);
VDX_API bool_t xdr_MMDB_NEW_SS_args(XDR *xdrs, MMDB_NEW_SS_args *objp);
VDX_API bool_t xdr_MMDB_MANAGE_args(XDR *xdrs, MMDB_MANAGE_args *objp);

VDX_API bool_t xdr_MMDB_NEW_SS6_args(XDR *xdrs, MMDB_NEW_SS6_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_SS6_args(XDR *xdrs, MMDB_UPDATE_SS6_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_SS6_args(XDR *xdrs, MMDB_DELETE_SS6_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS6_ID_args(XDR *xdrs, MMDB_FETCHSS6_ID_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS6_NAME_args(XDR *xdrs, MMDB_FETCHSS6_NAME_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS6_TIME_args(XDR *xdrs, MMDB_FETCHSS6_TIME_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS6_PREV_args(XDR *xdrs, MMDB_FETCHSS6_PREV_args *objp);
VDX_API bool_t xdr_MMDB_FETCHSS6_RANGE_args(XDR *xdrs, MMDB_FETCHSS6_RANGE_args *objp);
VDX_API bool_t xdr_MMDB_ENUMSS6_NAME_args(XDR *xdrs, MMDB_ENUMSS6_NAME_args *objp);
VDX_API bool_t xdr_MMDB_NEW_VOLUME6_args(XDR *xdrs, MMDB_NEW_VOLUME6_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_VOLUME6_args(XDR *xdrs, MMDB_UPDATE_VOLUME6_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_VOLUME6_args(XDR *xdrs, MMDB_DELETE_VOLUME6_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL6_FAMILY_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_ID_args(XDR *xdrs, MMDB_FETCHVOL6_ID_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_NAME_args(XDR *xdrs, MMDB_FETCHVOL6_NAME_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_POOL_args(XDR *xdrs, MMDB_FETCHVOL6_POOL_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL6_BARCODE_args *objp);
VDX_API bool_t xdr_MMDB_FETCHVOL6_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL6_LOCATION_args *objp);
VDX_API bool_t xdr_MMDB_SELECT_VOL6_args(XDR *xdrs, MMDB_SELECT_VOL6_args *objp);
VDX_API bool_t xdr_MMDB_ASM_DATA6_args(XDR *xdrs, MMDB_ASM_DATA6_args *objp);
VDX_API bool_t xdr_MMDB_MANAGE6_args(XDR *xdrs, MMDB_MANAGE6_args *objp);

/* The update routines for ssvdb_t, voldb_t and ssidb_t records run the matching add routine, so
   their requests are the same on the wire. */
VDX_API bool_t xdr_MMDB_FETCH_SSV_args(XDR *xdrs, MMDB_FETCH_SSV_args *objp);
VDX_API bool_t xdr_MMDB_FETCH_VOL_args(XDR *xdrs, MMDB_FETCH_VOL_args *objp);
VDX_API bool_t xdr_MMDB_FETCH_SSI_args(XDR *xdrs, MMDB_FETCH_SSI_args *objp);
VDX_API bool_t xdr_MMDB_FETCH_LOCATION_args(XDR *xdrs, MMDB_FETCH_LOCATION_args *objp);
VDX_API bool_t xdr_MMDB_ADD_SSV_args(XDR *xdrs, MMDB_ADD_SSV_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_SSV_args(XDR *xdrs, MMDB_UPDATE_SSV_args *objp);
VDX_API bool_t xdr_MMDB_ADD_VOL_args(XDR *xdrs, MMDB_ADD_VOL_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_VOL_args(XDR *xdrs, MMDB_UPDATE_VOL_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_SSV_args(XDR *xdrs, MMDB_DELETE_SSV_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_SSI_args(XDR *xdrs, MMDB_DELETE_SSI_args *objp);
VDX_API bool_t xdr_MMDB_ADD_SSI_args(XDR *xdrs, MMDB_ADD_SSI_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_SSI_args(XDR *xdrs, MMDB_UPDATE_SSI_args *objp);
VDX_API bool_t xdr_MMDB_DELETE_LOCATION_args(XDR *xdrs, MMDB_DELETE_LOCATION_args *objp);
VDX_API bool_t xdr_MMDB_UPDATE_LOCATION_args(XDR *xdrs, MMDB_UPDATE_LOCATION_args *objp);

VDX_END_DECLS

#endif
