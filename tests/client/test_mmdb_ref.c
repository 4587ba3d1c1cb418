/*
 * rpcgen's side of the media database comparison: the stand-in server's
 * protocol definitions compiled by rpcgen, run on libtirpc. Its routine
 * names are renamed at build time so that they do not meet the library's.
 *
 * Fill rules (the library's side follows the same): a running counter k is
 * advanced once per field; a 32-bit field gets 0x11110000 + k, a 64-bit one
 * (0x22220000 + k) << 32 | (0x33330000 + k), an identifier the five words
 * 0x44440000 + k, 0x55550000 + k, 0x66660000 + k, 0x77770000 + k,
 * 0x88880000 + k, a string "s<k>", a flag k & 1; arrays have two elements,
 * lists three records, optional records are present; an attribute list is
 * two attributes (name, two values; name, no values).
 */
#include "test_mmdb_ref.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mmdb.h"

/* The numbering starts afresh for each record because fill() sets this to 0, and the helpers below
   add 1 before using it, so the first field gets 1. Calls to them must therefore follow the agreed
   field order: swapping two lines in a fill function changes the expected bytes even though both
   fields are still filled. */
static unsigned k;
/* Strings live here because the records hold only pointers to them and are encoded after the fill
   functions have returned. The slot is k modulo 256. The longest fill, a list of three ss6 records
   plus a trailing word, ends at k = 154, so no slot is reused within one record. A kind that
   needed more than 256 steps would overwrite its own earlier strings. */
static char strs[256][16];
static char *str(void);

/* With k at 0 the first call gives 0x11110001. The constant keeps the top bit clear, so callers
   that cast the result to int still get the same positive number. */
static u_int w32(void) {
    return 0x11110000u + ++k;
}
/* Both halves carry the same k but different constants, so swapped halves show up in the bytes.
   The first value is 0x2222000133330001. The cast must come before the shift, since shifting a
   32-bit operand by 32 is undefined. */
static u_quad_t w64(void) {
    ++k;
    return ((u_quad_t)(0x22220000u + k) << 32) | (0x33330000u + k);
}
/* The counter moves once for the whole identifier, not once per word, so all five words end in the
   same number. At k = 2 they run from 0x44440002 to 0x88880002. */
static ztui_t ui(void) {
    ztui_t z;
    ++k;
    z.type = 0x44440000u + k;
    z.priv = 0x55550000u + k;
    z.time = 0x66660000u + k;
    z.counter = 0x77770000u + k;
    z.addr = 0x88880000u + k;
    return z;
}
static char *str(void) {
    ++k;
    char *s = strs[k % 256];
    /* The longest possible text, an s with ten digits and the terminator, takes 12 bytes, so it
       fits the 16-byte slot. */
    snprintf(s, 16, "s%u", k);
    return s;
}
/* The result depends on how many fields came before: a flag at an odd position is 1, at an even
   position 0. Adding a field ahead of a flag therefore inverts it. */
static bool_t flag(void) {
    return (++k) & 1;
}

/* Two attributes: the first with two values, the second with none. */
static attr attrs_[8];
/* Each fill_attrs() call takes two attributes and two values. A list of three records uses 6 of
   the 8 attributes and 6 of these 16 values. */
static val vals_[16];
/* Next free index in the two pools above. fill() resets both, so they grow only while one record
   is being built. */
static int nattr, nval;
/* Names and values are numbered in list order: called with k at 0, it gives s1 with the values s2
   and s3, then s4 with none. Each call takes fresh slots, so a record with two attribute lists, as
   in the range arguments, gets two separate chains. */
static attr *fill_attrs(void) {
    attr *a1 = &attrs_[nattr++], *a2 = &attrs_[nattr++];
    val *v1 = &vals_[nval++], *v2 = &vals_[nval++];
    /* The four str() calls must stay in this order, since it fixes the numbers. The pointer
       assignments after them do not touch k and can come in any order. */
    a1->name = str();
    v1->text = str();
    v2->text = str();
    a2->name = str();
    a1->values = v1;
    v1->next = v2;
    v2->next = NULL;
    a1->next = a2;
    a2->values = NULL;
    a2->next = NULL;
    return a1;
}

/* Storage for the filled records: enough for every kind. */
static ssfrag_t frag5[16];
/* The largest demand comes from the lists: three records with two clones each take 6 of these 8
   slots, and two fragments per clone take 12 of the 16 above. Nothing checks the bounds, so longer
   arrays or lists need larger pools. */
static ssclone_t clone5[8];
static ss_t ss5[4];
static ssid_t ids5[16];
static vol_t vol5[4];
static ssfrag6_t frag6[16];
static ssclone6_t clone6[8];
static ss6_t ss6[4];
static ztui_t ids6[16];
static vol6_t vol6[4];
/* List nodes have no counter: the list functions index them directly from 0 and use three of the
   four. A second list of the same type within one record would overwrite the first. */
static ss_lst sl5[4];
static vol_lst vl5[4];
static ss6_lst sl6[4];
static vol6_lst vl6[4];
/* Next free slot in each record pool, advanced by the fill functions and set back to 0 by fill(). */
static int nfrag5, nclone5, nss5, nid5, nvol5, nfrag6, nclone6, nss6, nid6, nvol6;

/* Takes six steps of k, which is why the second fragment of a clone starts six higher than the
   first. The order of the calls is the order of numbering. */
static void fill_ssfrag(ssfrag_t *f) {
    f->offset = w32();
    f->volid = w32();
    f->word = (int)w32();
    f->w1 = w32();
    f->w2 = w32();
    f->w3 = w32();
}
static void fill_ssclone(ssclone_t *c) {
    c->time = w32();
    c->word = w32();
    c->frags.frags_len = 2;
    c->frags.frags_val = &frag5[nfrag5];
    /* Both slots are claimed as a block before being filled, so the two elements lie side by side,
       as a counted array requires. */
    nfrag5 += 2;
    fill_ssfrag(&c->frags.frags_val[0]);
    fill_ssfrag(&c->frags.frags_val[1]);
}
/* Uses 43 steps: 11 plain fields, 4 for the attributes and 14 for each clone. From k = 0 the
   client is s5, the attributes are s12 to s15 and the clones start at 16 and 30. The result points
   into a static pool and holds only until the next fill(). */
static ss_t *fill_ss(void) {
    ss_t *s = &ss5[nss5++];
    s->rflags = w32();
    s->savetime = (int)w32();
    s->ssid = w32();
    s->clientid = w32();
    s->client = str();
    s->name = str();
    s->level = (int)w32();
    s->flags = w32();
    s->size = w32();
    s->count2 = w32();
    s->expiry = (int)w32();
    s->attrs = fill_attrs();
    s->clones.clones_len = 2;
    s->clones.clones_val = &clone5[nclone5];
    /* The index moves past both clones before either is filled. Their fragments come from a
       separate pool, so filling them does not disturb this block. */
    nclone5 += 2;
    fill_ssclone(&s->clones.clones_val[0]);
    fill_ssclone(&s->clones.clones_val[1]);
    return s;
}
/* Only the array is static; the length and pointer go into the caller's structure, which may sit
   inside a record or directly in an argument structure. */
static void fill_ssids(ssids_t *a) {
    a->ssids_t_len = 2;
    a->ssids_t_val = &ids5[nid5];
    nid5 += 2;
    a->ssids_t_val[0] = w32();
    a->ssids_t_val[1] = w32();
}
/* Uses 25 steps. From k = 0 the six strings are s3 to s8, the words get 9 to 23 and the two
   identifiers 24 and 25, so the second volume in a list begins at 26. */
static vol_t *fill_vol(void) {
    vol_t *v = &vol5[nvol5++];
    v->rflags = w32();
    v->volid = w32();
    v->name = str();
    v->mtype = str();
    v->str3 = str();
    v->location = str();
    v->str5 = str();
    v->str6 = str();
    for (int i = 0; i < 15; i++)
        v->words[i] = w32();
    fill_ssids(&v->ssids);
    return v;
}
/* Also six steps, like the 32-bit fragment, because a 64-bit value and a five-word identifier each
   count as one field. */
static void fill_ssfrag6(ssfrag6_t *f) {
    f->offset = (quad_t)w64();
    f->volid = ui();
    f->w1 = w64();
    f->w2 = w64();
    f->w3 = w64();
    f->time = (quad_t)w64();
}
/* The word stays 32 bits wide between 64-bit neighbours, so it must use w32(). Using w64() would
   keep the numbering but lose the 0x1111 pattern in the stored value. */
static void fill_ssclone6(ssclone6_t *c) {
    c->time = (quad_t)w64();
    c->word = w32();
    c->frags.frags_len = 2;
    c->frags.frags_val = &frag6[nfrag6];
    nfrag6 += 2;
    fill_ssfrag6(&c->frags.frags_val[0]);
    fill_ssfrag6(&c->frags.frags_val[1]);
}
/* Uses 51 steps: 19 plain fields, 4 for the attributes and 14 for each clone. From k = 0 the
   attributes are s20 to s23 and the clones start at 24 and 38. */
static ss6_t *fill_ss6(void) {
    ss6_t *s = &ss6[nss6++];
    s->rflags = w32();
    s->ssid = ui();
    s->clientid = ui();
    s->savetime = (quad_t)w64();
    s->time2 = (quad_t)w64();
    s->time3 = (quad_t)w64();
    s->time4 = (quad_t)w64();
    s->other = ui();
    s->client = str();
    s->name = str();
    s->group = str();
    s->annotation = str();
    s->level = w32();
    s->flags = w32();
    s->size = w64();
    s->count2 = w64();
    s->expiry = (quad_t)w64();
    s->browse = w32();
    s->retention = w32();
    s->attrs = fill_attrs();
    s->clones.clones_len = 2;
    s->clones.clones_val = &clone6[nclone6];
    nclone6 += 2;
    fill_ssclone6(&s->clones.clones_val[0]);
    fill_ssclone6(&s->clones.clones_val[1]);
    return s;
}
static void fill_ssids6(ssids6_t *a) {
    a->ssids6_t_len = 2;
    a->ssids6_t_val = &ids6[nid6];
    nid6 += 2;
    a->ssids6_t_val[0] = ui();
    a->ssids6_t_val[1] = ui();
}
/* Uses 30 steps. From k = 0 the counts get 10 to 14, word8 gets 15, the times 16 to 20 and the
   words 21 to 24. The attributes follow as s25 to s28, and the identifiers take 29 and 30. */
static vol6_t *fill_vol6(void) {
    vol6_t *v = &vol6[nvol6++];
    v->rflags = w32();
    v->volid = ui();
    v->name = str();
    v->mtype = str();
    v->str3 = str();
    v->location = str();
    v->str5 = str();
    v->str6 = str();
    v->word1 = w32();
    for (int i = 0; i < 5; i++)
        v->counts[i] = w64();
    /* This 32-bit word is numbered between the two 64-bit arrays, so the loops cannot be merged
       without changing the values. */
    v->word8 = w32();
    for (int i = 0; i < 5; i++)
        v->times[i] = (quad_t)w64();
    for (int i = 0; i < 4; i++)
        v->words[i] = w32();
    v->attrs = fill_attrs();
    fill_ssids6(&v->ssids);
    return v;
}
static void fill_range(mmdb_range *r) {
    r->first = (int)w32();
    r->second = (int)w32();
    r->count = (int)w32();
}
static void fill_range6(mmdb_range6 *r) {
    r->first = (quad_t)w64();
    r->second = (quad_t)w64();
    r->count = w64();
}
/* Fills the caller's structure in place, with the range embedded by value. From k = 0 the range
   gets 7 to 9, the attributes s10 to s13, and the last two words 14 and 15. */
static void fill_svi(select_vol_info *s) {
    s->s1 = str();
    s->s2 = str();
    s->w1 = w32();
    s->w2 = w32();
    s->s3 = str();
    s->w3 = w32();
    fill_range(&s->range);
    s->attrs = fill_attrs();
    s->volid = w32();
    s->word = (int)w32();
}
/* Follows the same sequence of steps as fill_svi(), so each field gets the same k in both. Only
   the range and the volume identifier change width. */
static void fill_svi6(select_vol6_info *s) {
    s->s1 = str();
    s->s2 = str();
    s->w1 = w32();
    s->w2 = w32();
    s->s3 = str();
    s->w3 = w32();
    fill_range6(&s->range);
    s->attrs = fill_attrs();
    s->volid = ui();
    s->word = (int)w32();
}
/* Lists of three records, linked in order. */
static ss_lst *fill_sl5(void) {
    /* Numbering runs on across records. The first one ends at 43, so the second starts with rflags
       0x1111002c and the third starts at 87. */
    for (int i = 0; i < 3; i++) {
        sl5[i].ss = fill_ss();
        /* The last node must end the chain with NULL, because the encoder follows next until it
           finds it. The fourth slot is never linked in. */
        sl5[i].next = i < 2 ? &sl5[i + 1] : NULL;
    }
    return &sl5[0];
}
static vol_lst *fill_vl5(void) {
    for (int i = 0; i < 3; i++) {
        vl5[i].vol = fill_vol();
        vl5[i].next = i < 2 ? &vl5[i + 1] : NULL;
    }
    return &vl5[0];
}
static ss6_lst *fill_sl6(void) {
    /* Each record takes 51 steps, so the three start at 1, 52 and 103 and end at 153. */
    for (int i = 0; i < 3; i++) {
        sl6[i].ss = fill_ss6();
        sl6[i].next = i < 2 ? &sl6[i + 1] : NULL;
    }
    return &sl6[0];
}
static vol6_lst *fill_vl6(void) {
    for (int i = 0; i < 3; i++) {
        vl6[i].vol = fill_vol6();
        vl6[i].next = i < 2 ? &vl6[i + 1] : NULL;
    }
    return &vl6[0];
}

/* Every kind's record, its rpcgen routine and its size. */
union anyrec {
    /* All members start at the same address, so one pointer to the union serves whichever routine
       is chosen. The kind alone tells which member is valid, so routine() and fill() must agree on
       it. */
    ss_t ss;
    vol_t vol;
    ss6_t ss6;
    vol6_t vol6;
    select_vol_info svi;
    select_vol6_info svi6;
    ss_rslt ssr;
    vol_rslt volr;
    ssr_rslt ssrr;
    volr_rslt volrr;
    ss6_rslt ss6r;
    vol6_rslt vol6r;
    ss6r_rslt ss6rr;
    vol6r_rslt vol6rr;
    MMDB_FETCHSS_ID_args a1;
    MMDB_FETCHSS_NAME_args a2;
    MMDB_FETCHSS_TIME_args a3;
    MMDB_FETCHSS_RANGE_args a4;
    MMDB_FETCHVOL_LOCATION_args a5;
    MMDB_SELECT_VOL_args a6;
    MMDB_DELETE_SS_args a7;
    MMDB_NEW_SS6_args b1;
    MMDB_DELETE_SS6_args b2;
    MMDB_FETCHSS6_NAME_args b3;
    MMDB_FETCHSS6_TIME_args b4;
    MMDB_FETCHSS6_RANGE_args b5;
    MMDB_FETCHVOL6_LOCATION_args b6;
    MMDB_UPDATE_VOLUME6_args b7;
    MMDB_UPDATE_SS_args x0;
    MMDB_ENUMSS_NAME_args x1;
    MMDB_UPDATE_VOLUME_args x2;
    MMDB_DELETE_VOLUME_args x3;
    MMDB_FETCHVOL_FAMILY_args x4;
    MMDB_FETCHVOL_ID_args x5;
    MMDB_FETCHVOL_NAME_args x6;
    MMDB_ASM_DATA_args x7;
    MMDB_FETCHVOL_POOL_args x8;
    MMDB_FETCHVOL_BARCODE_args x9;
    MMDB_NEW_SS_args x10;
    MMDB_MANAGE_args x11;
    MMDB_UPDATE_SS6_args x12;
    MMDB_FETCHSS6_ID_args x13;
    MMDB_FETCHSS6_PREV_args x14;
    MMDB_ENUMSS6_NAME_args x15;
    MMDB_NEW_VOLUME6_args x16;
    MMDB_DELETE_VOLUME6_args x17;
    MMDB_FETCHVOL6_FAMILY_args x18;
    MMDB_FETCHVOL6_ID_args x19;
    MMDB_FETCHVOL6_NAME_args x20;
    MMDB_FETCHVOL6_POOL_args x21;
    MMDB_FETCHVOL6_BARCODE_args x22;
    MMDB_SELECT_VOL6_args x23;
    MMDB_ASM_DATA6_args x24;
    MMDB_MANAGE6_args x25;
};

/* Maps a kind to the routine used for encoding, decoding and freeing alike. A new kind needs a
   case here, a matching one in fill() and a union member of the type that the routine expects. */
static xdrproc_t routine(int kind) {
    switch (kind) {
    case MR_SS:
        return (xdrproc_t)xdr_ss_t;
    case MR_VOL:
        return (xdrproc_t)xdr_vol_t;
    case MR_SS6:
        return (xdrproc_t)xdr_ss6_t;
    case MR_VOL6:
        return (xdrproc_t)xdr_vol6_t;
    case MR_SELECT_VOL_INFO:
        return (xdrproc_t)xdr_select_vol_info;
    case MR_SELECT_VOL6_INFO:
        return (xdrproc_t)xdr_select_vol6_info;
    /* Three kinds share one routine because they differ only in content: a full list, an empty
       list and an error. The status stored in the record selects the union arm. */
    case MR_SS_RSLT:
    case MR_SS_RSLT_EMPTY:
    case MR_SS_RSLT_ERR:
        return (xdrproc_t)xdr_ss_rslt;
    case MR_VOL_RSLT:
        return (xdrproc_t)xdr_vol_rslt;
    case MR_SSR_RSLT:
        return (xdrproc_t)xdr_ssr_rslt;
    case MR_VOLR_RSLT:
        return (xdrproc_t)xdr_volr_rslt;
    case MR_SS6_RSLT:
        return (xdrproc_t)xdr_ss6_rslt;
    case MR_VOL6_RSLT:
        return (xdrproc_t)xdr_vol6_rslt;
    case MR_SS6R_RSLT:
        return (xdrproc_t)xdr_ss6r_rslt;
    case MR_VOL6R_RSLT:
        return (xdrproc_t)xdr_vol6r_rslt;
    case MR_FETCHSS_ID_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS_ID_args;
    case MR_FETCHSS_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS_NAME_args;
    case MR_FETCHSS_TIME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS_TIME_args;
    case MR_FETCHSS_RANGE_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS_RANGE_args;
    case MR_FETCHVOL_LOCATION_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_LOCATION_args;
    case MR_SELECT_VOL_ARGS:
        return (xdrproc_t)xdr_MMDB_SELECT_VOL_args;
    case MR_DELETE_SS_ARGS:
        return (xdrproc_t)xdr_MMDB_DELETE_SS_args;
    case MR_NEW_SS6_ARGS:
        return (xdrproc_t)xdr_MMDB_NEW_SS6_args;
    case MR_DELETE_SS6_ARGS:
        return (xdrproc_t)xdr_MMDB_DELETE_SS6_args;
    case MR_FETCHSS6_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS6_NAME_args;
    case MR_FETCHSS6_TIME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS6_TIME_args;
    case MR_FETCHSS6_RANGE_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS6_RANGE_args;
    case MR_FETCHVOL6_LOCATION_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_LOCATION_args;
    case MR_UPDATE_VOLUME6_ARGS:
        return (xdrproc_t)xdr_MMDB_UPDATE_VOLUME6_args;
    case MR_UPDATE_SS_ARGS:
        return (xdrproc_t)xdr_MMDB_UPDATE_SS_args;
    case MR_ENUMSS_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_ENUMSS_NAME_args;
    case MR_UPDATE_VOLUME_ARGS:
        return (xdrproc_t)xdr_MMDB_UPDATE_VOLUME_args;
    case MR_DELETE_VOLUME_ARGS:
        return (xdrproc_t)xdr_MMDB_DELETE_VOLUME_args;
    case MR_FETCHVOL_FAMILY_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_FAMILY_args;
    case MR_FETCHVOL_ID_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_ID_args;
    case MR_FETCHVOL_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_NAME_args;
    case MR_ASM_DATA_ARGS:
        return (xdrproc_t)xdr_MMDB_ASM_DATA_args;
    case MR_FETCHVOL_POOL_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_POOL_args;
    case MR_FETCHVOL_BARCODE_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL_BARCODE_args;
    case MR_NEW_SS_ARGS:
        return (xdrproc_t)xdr_MMDB_NEW_SS_args;
    case MR_MANAGE_ARGS:
        return (xdrproc_t)xdr_MMDB_MANAGE_args;
    case MR_UPDATE_SS6_ARGS:
        return (xdrproc_t)xdr_MMDB_UPDATE_SS6_args;
    case MR_FETCHSS6_ID_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS6_ID_args;
    case MR_FETCHSS6_PREV_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHSS6_PREV_args;
    case MR_ENUMSS6_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_ENUMSS6_NAME_args;
    case MR_NEW_VOLUME6_ARGS:
        return (xdrproc_t)xdr_MMDB_NEW_VOLUME6_args;
    case MR_DELETE_VOLUME6_ARGS:
        return (xdrproc_t)xdr_MMDB_DELETE_VOLUME6_args;
    case MR_FETCHVOL6_FAMILY_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_FAMILY_args;
    case MR_FETCHVOL6_ID_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_ID_args;
    case MR_FETCHVOL6_NAME_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_NAME_args;
    case MR_FETCHVOL6_POOL_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_POOL_args;
    case MR_FETCHVOL6_BARCODE_ARGS:
        return (xdrproc_t)xdr_MMDB_FETCHVOL6_BARCODE_args;
    case MR_SELECT_VOL6_ARGS:
        return (xdrproc_t)xdr_MMDB_SELECT_VOL6_args;
    case MR_ASM_DATA6_ARGS:
        return (xdrproc_t)xdr_MMDB_ASM_DATA6_args;
    case MR_MANAGE6_ARGS:
        return (xdrproc_t)xdr_MMDB_MANAGE6_args;
    }
    /* An unknown kind yields NULL, which both entry points test before calling through the
       pointer. */
    return NULL;
}

static int fill(int kind, union anyrec *r) {
    /* These are static because some argument records hold pointers to them, and mmdbref_encode()
       follows those pointers after this function has returned. */
    static mmdb_range range;
    static mmdb_range6 range6;
    static select_vol_info svi;
    static ztui_t id6;
    static select_vol6_info svi6;
    static int times5[2];
    static quad_t times6[2];
    /* Restarting the counter makes the bytes for a kind independent of which kinds were built
       before. */
    k = 0;
    nattr = nval = 0;
    /* Resetting the pool indexes reuses the same storage, so a record from an earlier call is
       overwritten. Encode one record before filling the next. */
    nfrag5 = nclone5 = nss5 = nid5 = nvol5 = nfrag6 = nclone6 = nss6 = nid6 = nvol6 = 0;
    /* Clears whatever the union held, so members that a case does not set are zero. */
    memset(r, 0, sizeof *r);
    switch (kind) {
    case MR_SS:
        /* This copies only the top-level structure. Its attributes, clones and strings still point
           into the static pools. */
        r->ss = *fill_ss();
        return 1;
    case MR_VOL:
        r->vol = *fill_vol();
        return 1;
    case MR_SS6:
        r->ss6 = *fill_ss6();
        return 1;
    case MR_VOL6:
        r->vol6 = *fill_vol6();
        return 1;
    case MR_SELECT_VOL_INFO:
        fill_svi(&r->svi);
        return 1;
    case MR_SELECT_VOL6_INFO:
        fill_svi6(&r->svi6);
        return 1;
    case MR_SS_RSLT:
        r->ssr.status = MMDB_RECORDS;
        r->ssr.ss_rslt_u.list = fill_sl5();
        return 1;
    case MR_SS_RSLT_EMPTY:
        /* A successful status with no records: the NULL list is a value of its own on the wire,
           distinct from an error. No field takes a number here, so k stays 0. */
        r->ssr.status = MMDB_RECORDS;
        r->ssr.ss_rslt_u.list = NULL;
        return 1;
    case MR_SS_RSLT_ERR:
        /* The status itself is numbered here, becoming 0x11110001, unlike the fixed MMDB_RECORDS
           of the list kinds. The code then gets 0x11110002 and the text s3, so the err arm is
           filled instead of the list. */
        r->ssr.status = (mmdb_status)w32();
        r->ssr.ss_rslt_u.err.code = (int)w32();
        r->ssr.ss_rslt_u.err.text = str();
        return 1;
    case MR_VOL_RSLT:
        r->volr.status = MMDB_RECORDS;
        r->volr.vol_rslt_u.list = fill_vl5();
        return 1;
    case MR_SSR_RSLT:
        r->ssrr.status = MMDB_RECORDS;
        /* The list must be filled before the word that follows it. Three records use 129 steps, so
           that word becomes 0x11110082. */
        r->ssrr.ssr_rslt_u.recs.list = fill_sl5();
        /* Despite its name this field takes a full 32-bit value from w32(), not the 0 or 1 that
           flag() would give. */
        r->ssrr.ssr_rslt_u.recs.flag = (int)w32();
        return 1;
    case MR_VOLR_RSLT:
        r->volrr.status = MMDB_RECORDS;
        r->volrr.volr_rslt_u.recs.list = fill_vl5();
        r->volrr.volr_rslt_u.recs.flag = (int)w32();
        return 1;
    case MR_SS6_RSLT:
        r->ss6r.status = MMDB_RECORDS;
        r->ss6r.ss6_rslt_u.list = fill_sl6();
        return 1;
    case MR_VOL6_RSLT:
        r->vol6r.status = MMDB_RECORDS;
        r->vol6r.vol6_rslt_u.list = fill_vl6();
        return 1;
    case MR_SS6R_RSLT:
        r->ss6rr.status = MMDB_RECORDS;
        r->ss6rr.ss6r_rslt_u.recs.list = fill_sl6();
        r->ss6rr.ss6r_rslt_u.recs.flag = (int)w32();
        return 1;
    case MR_VOL6R_RSLT:
        r->vol6rr.status = MMDB_RECORDS;
        r->vol6rr.vol6r_rslt_u.recs.list = fill_vl6();
        r->vol6rr.vol6r_rslt_u.recs.flag = (int)w32();
        return 1;
    case MR_FETCHSS_ID_ARGS:
        fill_ssids(&r->a1.ids);
        r->a1.details = flag();
        return 1;
    case MR_FETCHSS_NAME_ARGS:
        /* This record shows both flag values: the first field is at 1 and so true, while details
           is the tenth step and so false. */
        r->a2.flag = flag();
        r->a2.client = str();
        r->a2.name = str();
        r->a2.attrs = fill_attrs();
        r->a2.time = (int)w32();
        r->a2.count = (int)w32();
        r->a2.details = flag();
        return 1;
    case MR_FETCHSS_TIME_ARGS:
        r->a3.client = str();
        r->a3.times.times_t_len = 2;
        r->a3.times.times_t_val = times5;
        times5[0] = (int)w32();
        times5[1] = (int)w32();
        r->a3.details = flag();
        return 1;
    case MR_FETCHSS_RANGE_ARGS:
        r->a4.client = str();
        r->a4.name = str();
        r->a4.attrs = fill_attrs();
        /* The range is reached through a pointer here, whereas the location arguments embed it, so
           it needs storage outside the union. */
        fill_range(&range);
        r->a4.range = &range;
        r->a4.count = (int)w32();
        /* The second attribute list is s11 to s14, after s3 to s6 for the first, so mixing up the
           two lists changes the bytes. */
        r->a4.attrs2 = fill_attrs();
        r->a4.id = w32();
        r->a4.details = flag();
        return 1;
    case MR_FETCHVOL_LOCATION_ARGS:
        r->a5.location = str();
        fill_range(&r->a5.range);
        r->a5.details = flag();
        return 1;
    case MR_SELECT_VOL_ARGS:
        fill_svi(&svi);
        r->a6.info = &svi;
        r->a6.flag = flag();
        return 1;
    case MR_DELETE_SS_ARGS:
        r->a7.ssid = w32();
        r->a7.rflags = w32();
        return 1;
    case MR_NEW_SS6_ARGS:
        /* The identifier must be assigned before the next numbered field. Storing its address in
           the record does not advance the counter. */
        id6 = ui();
        r->b1.id = &id6;
        r->b1.savetime = (quad_t)w64();
        return 1;
    case MR_DELETE_SS6_ARGS:
        id6 = ui();
        r->b2.ssid = &id6;
        r->b2.rflags = w32();
        return 1;
    case MR_FETCHSS6_NAME_ARGS:
        r->b3.flag = flag();
        r->b3.client = str();
        r->b3.name = str();
        r->b3.attrs = fill_attrs();
        r->b3.time = (quad_t)w64();
        r->b3.count = w32();
        r->b3.details = flag();
        return 1;
    case MR_FETCHSS6_TIME_ARGS:
        r->b4.client = str();
        r->b4.times.times64_t_len = 2;
        r->b4.times.times64_t_val = times6;
        times6[0] = (quad_t)w64();
        times6[1] = (quad_t)w64();
        r->b4.details = flag();
        return 1;
    case MR_FETCHSS6_RANGE_ARGS:
        r->b5.client = str();
        r->b5.name = str();
        r->b5.attrs = fill_attrs();
        fill_range6(&range6);
        r->b5.range = &range6;
        r->b5.count = w32();
        r->b5.attrs2 = fill_attrs();
        id6 = ui();
        r->b5.id = &id6;
        r->b5.details = flag();
        return 1;
    case MR_FETCHVOL6_LOCATION_ARGS:
        r->b6.location = str();
        fill_range6(&r->b6.range);
        r->b6.details = flag();
        return 1;
    case MR_UPDATE_VOLUME6_ARGS:
        r->b7.vol = fill_vol6();
        return 1;
    case MR_UPDATE_SS_ARGS:
        /* Copied by value because this argument embeds the record, while the ss6 counterpart below
           keeps the pointer that fill_ss6() returns. */
        r->x0.ss = *fill_ss();
        return 1;
    case MR_ENUMSS_NAME_ARGS:
        r->x1.client = str();
        r->x1.name = str();
        return 1;
    case MR_UPDATE_VOLUME_ARGS:
        r->x2.vol = *fill_vol();
        return 1;
    case MR_DELETE_VOLUME_ARGS:
        r->x3.volid = w32();
        r->x3.rflags = w32();
        return 1;
    case MR_FETCHVOL_FAMILY_ARGS:
        r->x4.s1 = str();
        r->x4.s2 = str();
        r->x4.w1 = w32();
        r->x4.w2 = w32();
        r->x4.details = flag();
        return 1;
    case MR_FETCHVOL_ID_ARGS:
        r->x5.volid = w32();
        r->x5.details = flag();
        return 1;
    case MR_FETCHVOL_NAME_ARGS:
        r->x6.name = str();
        r->x6.details = flag();
        return 1;
    case MR_ASM_DATA_ARGS:
        r->x7.action = (int)w32();
        r->x7.text = str();
        return 1;
    case MR_FETCHVOL_POOL_ARGS:
        r->x8.pool = str();
        r->x8.w1 = w32();
        r->x8.w2 = w32();
        r->x8.details = flag();
        return 1;
    case MR_FETCHVOL_BARCODE_ARGS:
        r->x9.barcode = str();
        r->x9.details = flag();
        return 1;
    case MR_NEW_SS_ARGS:
        r->x10.id = w32();
        r->x10.savetime = (int)w32();
        return 1;
    case MR_MANAGE_ARGS:
        r->x11.action = (int)w32();
        r->x11.flag = flag();
        return 1;
    case MR_UPDATE_SS6_ARGS:
        r->x12.ss = fill_ss6();
        return 1;
    case MR_FETCHSS6_ID_ARGS:
        fill_ssids6(&r->x13.ids);
        r->x13.details = flag();
        return 1;
    case MR_FETCHSS6_PREV_ARGS:
        id6 = ui();
        r->x14.id = &id6;
        return 1;
    case MR_ENUMSS6_NAME_ARGS:
        r->x15.client = str();
        r->x15.name = str();
        return 1;
    case MR_NEW_VOLUME6_ARGS:
        id6 = ui();
        r->x16.id = &id6;
        return 1;
    case MR_DELETE_VOLUME6_ARGS:
        id6 = ui();
        r->x17.volid = &id6;
        r->x17.rflags = w32();
        return 1;
    case MR_FETCHVOL6_FAMILY_ARGS:
        r->x18.s1 = str();
        r->x18.s2 = str();
        r->x18.w1 = w32();
        r->x18.w2 = w32();
        r->x18.details = flag();
        return 1;
    case MR_FETCHVOL6_ID_ARGS:
        id6 = ui();
        r->x19.volid = &id6;
        r->x19.details = flag();
        return 1;
    case MR_FETCHVOL6_NAME_ARGS:
        r->x20.name = str();
        r->x20.details = flag();
        return 1;
    case MR_FETCHVOL6_POOL_ARGS:
        r->x21.pool = str();
        r->x21.w1 = w32();
        r->x21.w2 = w32();
        r->x21.details = flag();
        return 1;
    case MR_FETCHVOL6_BARCODE_ARGS:
        r->x22.barcode = str();
        r->x22.details = flag();
        return 1;
    case MR_SELECT_VOL6_ARGS:
        fill_svi6(&svi6);
        r->x23.info = &svi6;
        r->x23.flag = flag();
        return 1;
    case MR_ASM_DATA6_ARGS:
        r->x24.action = (int)w32();
        r->x24.text = str();
        return 1;
    case MR_MANAGE6_ARGS:
        r->x25.action = (int)w32();
        r->x25.flag = flag();
        return 1;
    }
    /* Reached only for a kind with no case above; the union is then all zero and mmdbref_encode()
       reports failure. */
    return 0;
}

/* Builds the numbered record for a kind and encodes it into buf, returning nonzero on success. For
   an unknown kind it returns 0 and leaves len untouched. A buffer that is too small makes the
   routine fail, and len then holds the position reached, so check the result before using it. */
int mmdbref_encode(int kind, unsigned char *buf, unsigned cap, unsigned *len) {
    union anyrec r;
    xdrproc_t p = routine(kind);
    /* The NULL test comes first, so for an unknown kind the pools and the counter are left as they
       were. */
    if (p == NULL || !fill(kind, &r))
        return 0;
    XDR x;
    xdrmem_create(&x, (char *)buf, cap, XDR_ENCODE);
    int ok = p(&x, &r);
    *len = xdr_getpos(&x);
    /* Only the stream is released. The record must not go through xdr_free(), because its pointers
       lead to static arrays that were never allocated. */
    xdr_destroy(&x);
    return ok;
}

/* Decodes bytes into a fresh record and encodes that record again, so a caller can compare the two
   byte strings. It does not use fill() or the pools; the decoder allocates what it needs. On
   failure outlen is set only if decoding had succeeded. */
int mmdbref_recode(int kind, const unsigned char *in, unsigned len, unsigned char *out,
                   unsigned cap, unsigned *outlen) {
    union anyrec r;
    xdrproc_t p = routine(kind);
    if (p == NULL)
        return 0;
    /* The decoder allocates memory where it finds a NULL pointer and otherwise writes through the
       pointer it finds. Stack garbage here would be taken for valid storage. */
    memset(&r, 0, sizeof r);
    XDR x;
    /* The cast drops const only to fit the parameter type; in decode mode the stream reads from
       the buffer. */
    xdrmem_create(&x, (char *)in, len, XDR_DECODE);
    /* The input must be used up exactly. If a record ends at byte 40 of 44, the decoding itself
       succeeds but the result is still failure. */
    int ok = p(&x, &r) && xdr_getpos(&x) == len;
    xdr_destroy(&x);
    if (ok) {
        /* The same stream object is set up again for the other direction, after the decoding
           stream has been destroyed. */
        xdrmem_create(&x, (char *)out, cap, XDR_ENCODE);
        ok = p(&x, &r);
        *outlen = xdr_getpos(&x);
        xdr_destroy(&x);
    }
    /* Runs after a failed decode too, since strings or list nodes may have been allocated before
       the failure. It must come after the encoding, which still reads that memory. */
    xdr_free(p, (char *)&r);
    return ok;
}
