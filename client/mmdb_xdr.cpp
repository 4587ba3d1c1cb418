// XDR routines of the media database records (program 390107, versions 4 to 6).
#include "client/mmdb_xdr.h"

#include "resdb/attr.h"
#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

namespace {

// Takes the pointer by reference, so a decode or free pass can change the caller's own field and
// not a copy. The bound is 64 bytes. Versions 4 and 5 use this form for their string pointers,
// except the text of MMDB_ASM_DATA_args; version 6 uses str without a bound, so the two can't be
// swapped without changing which strings a record accepts.
inline str_f str64(char *&f) {
    return str(f, MMDB_STRMAX);
}
// An optional attribute list: a presence word, then the list.
inline ptr_f<attr> attrs(attr *&f) {
    return ptr(f, xdr_attrlist_p);
}
// An id behind a pointer: a presence word says whether the ztui_t follows, and a null pointer
// stands for an absent id. The version-6 argument records use it for volume ids too, since both
// kinds of id are the same type. Ids embedded in a record go through uid instead and have no
// presence word.
inline opt_f<ztui_t> ssid6(ztui_t *&f) {
    return opt(f, xdr_ztui_t);
}

// Version 5 and 6 lists: nodes {next, record pointer}, each element the
// optional record, then the more-word.
template <class N, class R> bool_t rec_list(XDR *x, N *first, R *N::*rec, bool_t (*f)(XDR *, R *)) {
    // The lambda keeps the member pointer and the record routine by value and applies them to each
    // node that codec::list hands it, so one template serves lists whose record member is named ss
    // or vol. Two records A and B travel as presence word, A, more-word, presence word, B, closing
    // more-word. Without the presence word a node whose record pointer is null could not be told
    // from one with a record.
    return codec::list(x, first, &N::next,
                       [rec, f](XDR *y, N *n) { return opt(n->*rec, f).code(y); });
}

// Version-4 lists: the record inline in the node, then the more-word.
template <class N, class R>
bool_t inline_list(XDR *x, N *first, R N::*rec, bool_t (*f)(XDR *, R *)) {
    // Passes the address of the embedded record, which exists whenever the node does, so there is
    // no presence word: records A and B travel as A, more-word, B, closing more-word. The first
    // node is coded unconditionally, which means an empty list can't be expressed here; result()
    // does that with a null list pointer.
    return codec::list(x, first, &N::next, [rec, f](XDR *y, N *n) { return f(y, &(n->*rec)); });
}

// A reply: the status, then with MMDB_RECORDS the optional list (and with
// a flag, the flag word after it), else the error; the arms share a union.
template <class R, class L>
bool_t rslt(XDR *x, R *r, L *&list, bool_t (*f)(XDR *, L *), int *flag = nullptr) {
    // Both arms capture by reference, which holds because status_reply gets them within this call.
    // The caller passes list as a reference into the union before the status is known; that only
    // names the storage, and it is used as a list just when this arm runs.
    auto ok = [&](XDR *y) {
        // The parameter hides the codec's flag helper inside this function, so the flag word is
        // coded with word. The list must come first, because the flag follows it on the wire, and
        // fields stops at the first failure, so a list that fails leaves the flag uncoded. Replies
        // without a flag pass no pointer and end after the list.
        return flag != nullptr ? fields(y, opt(list, f), word(*flag)) : opt(list, f).code(y);
    };
    // The errinfo occupies the same bytes as the list pointer. Its routine comes from the resource
    // database header and not from this family.
    auto err = [&](XDR *y) { return xdr_errinfo(y, &r->u.err); };
    // The status goes first and its value picks the arm, also in the free pass, so a caller must
    // leave the status unchanged until the reply is freed. Status 2 runs ok; 0 or 1, for example,
    // runs err. The cast gives the macro the type of the status field.
    return status_reply(x, &r->status, (mmdb_status)MMDB_RECORDS, ok, err, arms::union_of);
}

// Version-4 replies: nothing follows a status other than MMDB_RECORDS.
template <class R, class L> bool_t result(XDR *x, R *r, bool_t (*f)(XDR *, L *)) {
    // The list pointer is optional even with MMDB_RECORDS: a null pointer is how a successful
    // reply says it has no records, as inline_list can't code zero nodes.
    auto ok = [&](XDR *y) { return opt(r->list, f).code(y); };
    // With no_arm in place of an error arm, a failed reply is the status word alone. The list
    // field is not coded then, so callers have to look at the status before they use it.
    return status_reply(x, &r->status, (mmdb_status)MMDB_RECORDS, ok, no_arm, arms::union_of);
}

} // namespace

VDX_BEGIN_DECLS

// ---- identifiers and small types ----

bool_t xdr_ssid_t(XDR *xdrs, ssid_t *objp) {
    // One word on the wire. xdr_ssids_t gives this routine to array as its element coder.
    return word(*objp).code(xdrs);
}
bool_t xdr_volid_t(XDR *xdrs, volid_t *objp) {
    return word(*objp).code(xdrs);
}
bool_t xdr_ssoff_t(XDR *xdrs, ssoff_t *objp) {
    return word(*objp).code(xdrs);
}
// Save set, volume and client ids of version 6 are one type, so these three routines produce the
// same bytes and differ in name alone.
bool_t xdr_ssid6_t(XDR *xdrs, ssid6_t *objp) {
    return xdr_ztui_t(xdrs, objp);
}
bool_t xdr_volid6_t(XDR *xdrs, volid6_t *objp) {
    return xdr_ztui_t(xdrs, objp);
}
bool_t xdr_clientid6_t(XDR *xdrs, clientid6_t *objp) {
    return xdr_ztui_t(xdrs, objp);
}
bool_t xdr_mmdb_status(XDR *xdrs, mmdb_status *objp) {
    return word(*objp).code(xdrs);
}
bool_t xdr_mmdbasm_action(XDR *xdrs, mmdbasm_action *objp) {
    return word(*objp).code(xdrs);
}
bool_t xdr_mmdbmanage_action(XDR *xdrs, mmdbmanage_action *objp) {
    return word(*objp).code(xdrs);
}
bool_t xdr_rid_op(XDR *xdrs, rid_op *objp) {
    // The array has a fixed size, so no length word is sent. Its 12 bytes fill three XDR units
    // exactly and need no padding.
    return opaque(objp->rid_bytes).code(xdrs);
}
bool_t xdr_ssids_t(XDR *xdrs, ssids_t *objp) {
    // The count leads and the ids follow, one word each. Three ids take four words; an empty array
    // is a count of zero and nothing more.
    return fields(xdrs, array(objp->ssids_t_val, objp->ssids_t_len, xdr_ssid_t));
}
bool_t xdr_ssids6_t(XDR *xdrs, ssids6_t *objp) {
    return fields(xdrs, array(objp->ssids6_t_val, objp->ssids6_t_len, xdr_ztui_t));
}
bool_t xdr_times_t(XDR *xdrs, times_t *objp) {
    // The element routine sets the wire width: these times take 32 bits each, whatever the size of
    // time_t in memory.
    return fields(xdrs, array(objp->times_t_val, objp->times_t_len, __zent_xdr_time_t));
}
bool_t xdr_times64_t(XDR *xdrs, times64_t *objp) {
    return fields(xdrs, array(objp->times64_t_val, objp->times64_t_len, xdr_zt_time64_t));
}
bool_t xdr_mmdb_range(XDR *xdrs, mmdb_range *objp) {
    // Three words, 12 bytes. xdr_select_vol_info codes the same three fields itself, so a change
    // of order here must be made there too.
    return fields(xdrs, word(objp->mr_first), word(objp->mr_second), word(objp->mr_count));
}
bool_t xdr_mmdb_range6(XDR *xdrs, mmdb_range6 *objp) {
    // All three fields widen to 64 bits, the count included, which makes 24 bytes against 12 in
    // version 5.
    return fields(xdrs, u64(objp->mr6_first), u64(objp->mr6_second), u64(objp->mr6_count));
}

// ---- version 5 ----

bool_t xdr_ssfrag_t(XDR *xdrs, ssfrag_t *objp) {
    // Six words in all, as words takes its count of three from the array; changing the size of
    // sf_words would change the wire format.
    return fields(xdrs, word(objp->sf_offset), word(objp->sf_volid), word(objp->sf_word),
                  words(objp->sf_words));
}

bool_t xdr_ssclone_t(XDR *xdrs, ssclone_t *objp) {
    // The fragments are nested in the copy, so each copy carries its own count, and a copy without
    // fragments ends with a zero count.
    return fields(xdrs, word(objp->sc_time), word(objp->sc_word),
                  array(objp->sc_frags.sc_frags_val, objp->sc_frags.sc_frags_len, xdr_ssfrag_t));
}

bool_t xdr_ss_t(XDR *xdrs, ss_t *objp) {
    // The order is the wire format and matches the struct. The save time comes before the id here,
    // while version 6 puts the id first, so the two routines can't be derived from each other by
    // widening fields.
    return fields(
        xdrs, word(objp->ss_rflags), word(objp->ss_savetime), word(objp->ss_id),
        word(objp->ss_clientid), str64(objp->ss_client), str64(objp->ss_name), word(objp->ss_level),
        word(objp->ss_flags), word(objp->ss_size), word(objp->ss_count), word(objp->ss_expiry),
        attrs(objp->ss_attrs),
        array(objp->ss_clones.ss_clones_val, objp->ss_clones.ss_clones_len, xdr_ssclone_t));
}

bool_t xdr_vol_t(XDR *xdrs, vol_t *objp) {
    // The 15 words go as one run without a count. The save set ids are embedded in the record, so
    // rec codes their count and values in place, with no presence word.
    return fields(xdrs, word(objp->vl_rflags), word(objp->vl_id), str64(objp->vl_name),
                  str64(objp->vl_mediatype), str64(objp->vl_str3), str64(objp->vl_location),
                  str64(objp->vl_str5), str64(objp->vl_str6), words(objp->vl_words),
                  rec(objp->vl_ssids, xdr_ssids_t));
}

bool_t xdr_select_vol_info(XDR *xdrs, select_vol_info *objp) {
    // The range is part of the struct and is written out field by field, giving the same bytes as
    // xdr_mmdb_range. It can't be left out, unlike the optional range of MMDB_FETCHSS_RANGE_args.
    return fields(xdrs, str64(objp->svi_str1), str64(objp->svi_str2), word(objp->svi_word1),
                  word(objp->svi_word2), str64(objp->svi_str3), word(objp->svi_word3),
                  word(objp->svi_range.mr_first), word(objp->svi_range.mr_second),
                  word(objp->svi_range.mr_count), attrs(objp->svi_attrs), word(objp->svi_volid),
                  word(objp->svi_word));
}

// ---- version 6 ----

bool_t xdr_ssfrag6_t(XDR *xdrs, ssfrag6_t *objp) {
    // The volume id is embedded and so always sent. The three counts and the time are 64 bits
    // wide, where version 5 has four plain words and no time.
    return fields(xdrs, u64(objp->sf6_offset), uid(objp->sf6_volid), u64s(objp->sf6_counts),
                  u64(objp->sf6_time));
}

bool_t xdr_ssclone6_t(XDR *xdrs, ssclone6_t *objp) {
    // The time is 64 bits but the word after it stays 32, so a peer that reads both at one width
    // loses its place in the stream.
    return fields(
        xdrs, u64(objp->sc6_time), word(objp->sc6_word),
        array(objp->sc6_frags.sc6_frags_val, objp->sc6_frags.sc6_frags_len, xdr_ssfrag6_t));
}

bool_t xdr_ss6_t(XDR *xdrs, ss6_t *objp) {
    // Sizes, counts and times are 64 bits; level, flags, browse and retention stay single words.
    // The four times are one fixed run without a count. The strings have no bound here, in
    // contrast to xdr_ss_t.
    return fields(
        xdrs, word(objp->ss6_rflags), uid(objp->ss6_id), uid(objp->ss6_clientid),
        u64s(objp->ss6_times), uid(objp->ss6_other), str(objp->ss6_client), str(objp->ss6_name),
        str(objp->ss6_group), str(objp->ss6_annotation), word(objp->ss6_level),
        word(objp->ss6_flags), u64(objp->ss6_size), u64(objp->ss6_count), u64(objp->ss6_expiry),
        word(objp->ss6_browse), word(objp->ss6_retention), attrs(objp->ss6_attrs),
        array(objp->ss6_clones.ss6_clones_val, objp->ss6_clones.ss6_clones_len, xdr_ssclone6_t));
}

bool_t xdr_vol6_t(XDR *xdrs, vol6_t *objp) {
    // The 15 words of version 5 are regrouped by width, so their order changes: word 7, a time,
    // now follows word 8. The run is word 1, words 2 to 6, word 8, the five times, then words 12
    // to 15, which makes 4 + 40 + 4 + 40 + 16 = 104 bytes where version 5 needs 60.
    return fields(xdrs, word(objp->vl6_rflags), uid(objp->vl6_id), str(objp->vl6_name),
                  str(objp->vl6_mediatype), str(objp->vl6_str3), str(objp->vl6_location),
                  str(objp->vl6_str5), str(objp->vl6_str6), word(objp->vl6_word1),
                  u64s(objp->vl6_counts), word(objp->vl6_word8), u64s(objp->vl6_times),
                  words(objp->vl6_words), attrs(objp->vl6_attrs),
                  rec(objp->vl6_ssids, xdr_ssids6_t));
}

bool_t xdr_select_vol6_info(XDR *xdrs, select_vol6_info *objp) {
    // Follows the version-5 order field for field. The volume id is embedded here and has no
    // presence word, whereas the volume ids of the argument records are optional.
    return fields(xdrs, str(objp->svi6_str1), str(objp->svi6_str2), word(objp->svi6_word1),
                  word(objp->svi6_word2), str(objp->svi6_str3), word(objp->svi6_word3),
                  u64(objp->svi6_range.mr6_first), u64(objp->svi6_range.mr6_second),
                  u64(objp->svi6_range.mr6_count), attrs(objp->svi6_attrs), uid(objp->svi6_volid),
                  word(objp->svi6_word));
}

// ---- lists and replies ----

bool_t xdr_ss_lst(XDR *xdrs, ss_lst *objp) {
    // The member pointer tells rec_list which field holds the record; the record routine must fit
    // its type or the template does not compile.
    return rec_list(xdrs, objp, &ss_lst::ss, xdr_ss_t);
}
bool_t xdr_vol_lst(XDR *xdrs, vol_lst *objp) {
    return rec_list(xdrs, objp, &vol_lst::vol, xdr_vol_t);
}
bool_t xdr_ss6_lst(XDR *xdrs, ss6_lst *objp) {
    return rec_list(xdrs, objp, &ss6_lst::ss, xdr_ss6_t);
}
bool_t xdr_vol6_lst(XDR *xdrs, vol6_lst *objp) {
    return rec_list(xdrs, objp, &vol6_lst::vol, xdr_vol6_t);
}

bool_t xdr_ss_rslt(XDR *xdrs, ss_rslt *objp) {
    // The list routine handles the first node as one the caller provides, so in a reply that node
    // belongs to the optional pointer that rslt codes around it.
    return rslt(xdrs, objp, objp->u.list, xdr_ss_lst);
}
bool_t xdr_vol_rslt(XDR *xdrs, vol_rslt *objp) {
    return rslt(xdrs, objp, objp->u.list, xdr_vol_lst);
}
bool_t xdr_ss6_rslt(XDR *xdrs, ss6_rslt *objp) {
    return rslt(xdrs, objp, objp->u.list, xdr_ss6_lst);
}
bool_t xdr_vol6_rslt(XDR *xdrs, vol6_rslt *objp) {
    return rslt(xdrs, objp, objp->u.list, xdr_vol6_lst);
}
bool_t xdr_ssr_rslt(XDR *xdrs, ssr_rslt *objp) {
    // The flag's address is what selects the longer form in rslt. Dropping it would still compile,
    // but the flag word would stay unread and be taken for the next data in the stream.
    return rslt(xdrs, objp, objp->u.recs.list, xdr_ss_lst, &objp->u.recs.flag);
}
bool_t xdr_volr_rslt(XDR *xdrs, volr_rslt *objp) {
    return rslt(xdrs, objp, objp->u.recs.list, xdr_vol_lst, &objp->u.recs.flag);
}
bool_t xdr_ss6r_rslt(XDR *xdrs, ss6r_rslt *objp) {
    return rslt(xdrs, objp, objp->u.recs.list, xdr_ss6_lst, &objp->u.recs.flag);
}
bool_t xdr_vol6r_rslt(XDR *xdrs, vol6r_rslt *objp) {
    return rslt(xdrs, objp, objp->u.recs.list, xdr_vol6_lst, &objp->u.recs.flag);
}

// ---- version 4 ----

bool_t xdr_ssidb_t(XDR *xdrs, ssidb_t *objp) {
    // The names are fixed arrays, so all 64 bytes travel however short the text is, with no length
    // word. With seven words and the 12-byte tag the record takes 64 + 64 + 28 + 12 = 168 bytes.
    // The level has no field of its own; it rides in the high byte of sid_flags.
    return fields(xdrs, opaque(objp->sid_client), opaque(objp->sid_name), word(objp->sid_savetime),
                  word(objp->sid_expiry), word(objp->sid_size), word(objp->sid_count),
                  word(objp->sid_id), word(objp->sid_flags), word(objp->sid_word),
                  opaque(objp->sid_rid.rid_bytes));
}

bool_t xdr_ssvdb_t(XDR *xdrs, ssvdb_t *objp) {
    // Four ids, two words and the tag give 16 + 8 + 12 = 36 bytes.
    return fields(xdrs, words(objp->ssv_ids), word(objp->ssv_word), word(objp->ssv_uword),
                  opaque(objp->ssv_rid.rid_bytes));
}

bool_t xdr_voldb_t(XDR *xdrs, voldb_t *objp) {
    // Each name is coded as its own opaque block; 64 is a multiple of four, so no padding falls
    // between them. The two signed words sit between the unsigned runs and must stay there to keep
    // the order.
    return fields(xdrs, word(objp->vdb_id), opaque(objp->vdb_names[0]), opaque(objp->vdb_names[1]),
                  opaque(objp->vdb_names[2]), words(objp->vdb_words1), words(objp->vdb_swords),
                  words(objp->vdb_words2), opaque(objp->vdb_rid.rid_bytes));
}

bool_t xdr_vollocdb_t(XDR *xdrs, vollocdb_t *objp) {
    // words, not opaque, codes the location: each of its 64 characters becomes a word, 256 bytes
    // in place of 64. Using opaque as in the other version-4 records would break the format.
    return fields(xdrs, word(objp->vloc_word), word(objp->vloc_id), words(objp->vloc_location));
}

bool_t xdr_ssidb_list(XDR *xdrs, ssidb_list *objp) {
    // The node holds the record itself, so the address of its rec member goes straight to the
    // record routine.
    return inline_list(xdrs, objp, &ssidb_list::rec, xdr_ssidb_t);
}
bool_t xdr_ssvdb_list(XDR *xdrs, ssvdb_list *objp) {
    return inline_list(xdrs, objp, &ssvdb_list::rec, xdr_ssvdb_t);
}
bool_t xdr_voldb_list(XDR *xdrs, voldb_list *objp) {
    return inline_list(xdrs, objp, &voldb_list::rec, xdr_voldb_t);
}
bool_t xdr_vollocdb_list(XDR *xdrs, vollocdb_list *objp) {
    return inline_list(xdrs, objp, &vollocdb_list::rec, xdr_vollocdb_t);
}

bool_t xdr_ssi_result(XDR *xdrs, ssi_result *objp) {
    // The result types have no union: the list is a plain member, and an unsuccessful reply
    // carries no error text.
    return result(xdrs, objp, xdr_ssidb_list);
}
bool_t xdr_ssv_result(XDR *xdrs, ssv_result *objp) {
    return result(xdrs, objp, xdr_ssvdb_list);
}
bool_t xdr_vol_result(XDR *xdrs, vol_result *objp) {
    return result(xdrs, objp, xdr_voldb_list);
}
bool_t xdr_vollocdb_result(XDR *xdrs, vollocdb_result *objp) {
    return result(xdrs, objp, xdr_vollocdb_list);
}

// ---- argument records, version 5 ----

bool_t xdr_MMDB_UPDATE_SS_args(XDR *xdrs, MMDB_UPDATE_SS_args *objp) {
    // The save set goes by reference, not as an optional value, so there is no way to send a
    // request without one; version 6 makes it optional.
    return fields(xdrs, ref(objp->ss, xdr_ss_t));
}
bool_t xdr_MMDB_DELETE_SS_args(XDR *xdrs, MMDB_DELETE_SS_args *objp) {
    return fields(xdrs, word(objp->ssid), word(objp->rflags));
}
bool_t xdr_MMDB_FETCHSS_ID_args(XDR *xdrs, MMDB_FETCHSS_ID_args *objp) {
    // The id array is embedded in the arguments, so its count comes first and details follows the
    // last id.
    return fields(xdrs, rec(objp->ssids, xdr_ssids_t), flag(objp->details));
}
bool_t xdr_MMDB_FETCHSS_NAME_args(XDR *xdrs, MMDB_FETCHSS_NAME_args *objp) {
    // Two booleans frame the request: flag opens it and details closes it. The time and the count
    // are single words here; version 6 widens the time but not the count.
    return fields(xdrs, flag(objp->flag), str64(objp->client), str64(objp->name),
                  attrs(objp->attrs), word(objp->time), word(objp->count), flag(objp->details));
}
bool_t xdr_MMDB_FETCHSS_TIME_args(XDR *xdrs, MMDB_FETCHSS_TIME_args *objp) {
    return fields(xdrs, str64(objp->client), rec(objp->times, xdr_times_t), flag(objp->details));
}
bool_t xdr_MMDB_ENUMSS_NAME_args(XDR *xdrs, MMDB_ENUMSS_NAME_args *objp) {
    return fields(xdrs, str64(objp->client), str64(objp->name));
}
bool_t xdr_MMDB_UPDATE_VOLUME_args(XDR *xdrs, MMDB_UPDATE_VOLUME_args *objp) {
    return fields(xdrs, ref(objp->vol, xdr_vol_t));
}
bool_t xdr_MMDB_DELETE_VOLUME_args(XDR *xdrs, MMDB_DELETE_VOLUME_args *objp) {
    return fields(xdrs, word(objp->volid), word(objp->rflags));
}
bool_t xdr_MMDB_FETCHVOL_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL_FAMILY_args *objp) {
    return fields(xdrs, str64(objp->str1), str64(objp->str2), word(objp->word1), word(objp->word2),
                  flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL_ID_args(XDR *xdrs, MMDB_FETCHVOL_ID_args *objp) {
    return fields(xdrs, word(objp->volid), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL_NAME_args(XDR *xdrs, MMDB_FETCHVOL_NAME_args *objp) {
    return fields(xdrs, str64(objp->name), flag(objp->details));
}
bool_t xdr_MMDB_ASM_DATA_args(XDR *xdrs, MMDB_ASM_DATA_args *objp) {
    // The text has no 64-byte bound although this is a version-5 record, so str64 would be wrong
    // here.
    return fields(xdrs, word(objp->action), str(objp->text));
}
bool_t xdr_MMDB_FETCHVOL_POOL_args(XDR *xdrs, MMDB_FETCHVOL_POOL_args *objp) {
    return fields(xdrs, str64(objp->pool), word(objp->word1), word(objp->word2),
                  flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL_BARCODE_args *objp) {
    return fields(xdrs, str64(objp->barcode), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL_LOCATION_args *objp) {
    return fields(xdrs, str64(objp->location), ref(objp->range, xdr_mmdb_range),
                  flag(objp->details));
}
bool_t xdr_MMDB_SELECT_VOL_args(XDR *xdrs, MMDB_SELECT_VOL_args *objp) {
    // A null info is legal and means that the presence word is followed directly by the flag.
    return fields(xdrs, opt(objp->info, xdr_select_vol_info), flag(objp->flag));
}
bool_t xdr_MMDB_FETCHSS_RANGE_args(XDR *xdrs, MMDB_FETCHSS_RANGE_args *objp) {
    // Two separate attribute lists are sent, one before the range and one after the count; each
    // has its own presence word, so either can be absent. The id is a plain word here and optional
    // in version 6.
    return fields(xdrs, str64(objp->client), str64(objp->name), attrs(objp->attrs),
                  opt(objp->range, xdr_mmdb_range), word(objp->count), attrs(objp->attrs2),
                  word(objp->id), flag(objp->details));
}
bool_t xdr_MMDB_NEW_SS_args(XDR *xdrs, MMDB_NEW_SS_args *objp) {
    return fields(xdrs, word(objp->id), word(objp->savetime));
}
bool_t xdr_MMDB_MANAGE_args(XDR *xdrs, MMDB_MANAGE_args *objp) {
    return fields(xdrs, word(objp->action), flag(objp->flag));
}

// ---- argument records, version 6 ----

bool_t xdr_MMDB_NEW_SS6_args(XDR *xdrs, MMDB_NEW_SS6_args *objp) {
    // The id may be absent, in which case the save time follows the presence word directly;
    // version 5 sends a plain id word in every request.
    return fields(xdrs, ssid6(objp->id), u64(objp->savetime));
}
bool_t xdr_MMDB_UPDATE_SS6_args(XDR *xdrs, MMDB_UPDATE_SS6_args *objp) {
    return fields(xdrs, opt(objp->ss, xdr_ss6_t));
}
bool_t xdr_MMDB_DELETE_SS6_args(XDR *xdrs, MMDB_DELETE_SS6_args *objp) {
    return fields(xdrs, ssid6(objp->ssid), word(objp->rflags));
}
bool_t xdr_MMDB_FETCHSS6_ID_args(XDR *xdrs, MMDB_FETCHSS6_ID_args *objp) {
    // Unlike the single ids in the neighbouring requests, these have no presence words; the count
    // alone tells how many follow.
    return fields(xdrs, rec(objp->ssids, xdr_ssids6_t), flag(objp->details));
}
bool_t xdr_MMDB_FETCHSS6_NAME_args(XDR *xdrs, MMDB_FETCHSS6_NAME_args *objp) {
    return fields(xdrs, flag(objp->flag), str(objp->client), str(objp->name), attrs(objp->attrs),
                  u64(objp->time), word(objp->count), flag(objp->details));
}
bool_t xdr_MMDB_FETCHSS6_TIME_args(XDR *xdrs, MMDB_FETCHSS6_TIME_args *objp) {
    return fields(xdrs, str(objp->client), rec(objp->times, xdr_times64_t), flag(objp->details));
}
bool_t xdr_MMDB_FETCHSS6_PREV_args(XDR *xdrs, MMDB_FETCHSS6_PREV_args *objp) {
    return fields(xdrs, ssid6(objp->id));
}
bool_t xdr_MMDB_FETCHSS6_RANGE_args(XDR *xdrs, MMDB_FETCHSS6_RANGE_args *objp) {
    // The id becomes optional, while the count stays one word although the count inside the range
    // is 64 bits.
    return fields(xdrs, str(objp->client), str(objp->name), attrs(objp->attrs),
                  opt(objp->range, xdr_mmdb_range6), word(objp->count), attrs(objp->attrs2),
                  ssid6(objp->id), flag(objp->details));
}
bool_t xdr_MMDB_ENUMSS6_NAME_args(XDR *xdrs, MMDB_ENUMSS6_NAME_args *objp) {
    return fields(xdrs, str(objp->client), str(objp->name));
}
bool_t xdr_MMDB_NEW_VOLUME6_args(XDR *xdrs, MMDB_NEW_VOLUME6_args *objp) {
    return fields(xdrs, ssid6(objp->id));
}
bool_t xdr_MMDB_UPDATE_VOLUME6_args(XDR *xdrs, MMDB_UPDATE_VOLUME6_args *objp) {
    return fields(xdrs, opt(objp->vol, xdr_vol6_t));
}
bool_t xdr_MMDB_DELETE_VOLUME6_args(XDR *xdrs, MMDB_DELETE_VOLUME6_args *objp) {
    return fields(xdrs, ssid6(objp->volid), word(objp->rflags));
}
bool_t xdr_MMDB_FETCHVOL6_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL6_FAMILY_args *objp) {
    return fields(xdrs, str(objp->str1), str(objp->str2), word(objp->word1), word(objp->word2),
                  flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL6_ID_args(XDR *xdrs, MMDB_FETCHVOL6_ID_args *objp) {
    return fields(xdrs, ssid6(objp->volid), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL6_NAME_args(XDR *xdrs, MMDB_FETCHVOL6_NAME_args *objp) {
    return fields(xdrs, str(objp->name), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL6_POOL_args(XDR *xdrs, MMDB_FETCHVOL6_POOL_args *objp) {
    return fields(xdrs, str(objp->pool), word(objp->word1), word(objp->word2), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL6_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL6_BARCODE_args *objp) {
    return fields(xdrs, str(objp->barcode), flag(objp->details));
}
bool_t xdr_MMDB_FETCHVOL6_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL6_LOCATION_args *objp) {
    // The range stays by reference in this version too, unlike the range of
    // MMDB_FETCHSS6_RANGE_args, which is optional.
    return fields(xdrs, str(objp->location), ref(objp->range, xdr_mmdb_range6),
                  flag(objp->details));
}
bool_t xdr_MMDB_SELECT_VOL6_args(XDR *xdrs, MMDB_SELECT_VOL6_args *objp) {
    return fields(xdrs, opt(objp->info, xdr_select_vol6_info), flag(objp->flag));
}
bool_t xdr_MMDB_ASM_DATA6_args(XDR *xdrs, MMDB_ASM_DATA6_args *objp) {
    return fields(xdrs, word(objp->action), str(objp->text));
}
bool_t xdr_MMDB_MANAGE6_args(XDR *xdrs, MMDB_MANAGE6_args *objp) {
    return fields(xdrs, word(objp->action), flag(objp->flag));
}

// ---- argument records, version 4 ----

bool_t xdr_MMDB_FETCH_SSV_args(XDR *xdrs, MMDB_FETCH_SSV_args *objp) {
    return fields(xdrs, word(objp->id1), word(objp->id2));
}
bool_t xdr_MMDB_FETCH_VOL_args(XDR *xdrs, MMDB_FETCH_VOL_args *objp) {
    return fields(xdrs, word(objp->id), str64(objp->str1), str64(objp->str2), str64(objp->str3));
}
bool_t xdr_MMDB_FETCH_SSI_args(XDR *xdrs, MMDB_FETCH_SSI_args *objp) {
    return fields(xdrs, str64(objp->client), str64(objp->name), word(objp->time), word(objp->id));
}
bool_t xdr_MMDB_FETCH_LOCATION_args(XDR *xdrs, MMDB_FETCH_LOCATION_args *objp) {
    return fields(xdrs, str64(objp->location), word(objp->id));
}
bool_t xdr_MMDB_ADD_SSV_args(XDR *xdrs, MMDB_ADD_SSV_args *objp) {
    return fields(xdrs, ref(objp->ssv, xdr_ssvdb_t));
}
bool_t xdr_MMDB_UPDATE_SSV_args(XDR *xdrs, MMDB_UPDATE_SSV_args *objp) {
    // Both names are typedefs of one struct, so the pointer passes without a cast. A field added
    // to the add request therefore changes the update request as well.
    return xdr_MMDB_ADD_SSV_args(xdrs, objp);
}
bool_t xdr_MMDB_ADD_VOL_args(XDR *xdrs, MMDB_ADD_VOL_args *objp) {
    return fields(xdrs, ref(objp->vol, xdr_voldb_t));
}
bool_t xdr_MMDB_UPDATE_VOL_args(XDR *xdrs, MMDB_UPDATE_VOL_args *objp) {
    return xdr_MMDB_ADD_VOL_args(xdrs, objp);
}
bool_t xdr_MMDB_DELETE_SSV_args(XDR *xdrs, MMDB_DELETE_SSV_args *objp) {
    return fields(xdrs, word(objp->id1), word(objp->id2));
}
bool_t xdr_MMDB_DELETE_SSI_args(XDR *xdrs, MMDB_DELETE_SSI_args *objp) {
    // Save set and volume deletes share one struct of two ids, so this shares the routine too.
    return xdr_MMDB_DELETE_SSV_args(xdrs, objp);
}
bool_t xdr_MMDB_ADD_SSI_args(XDR *xdrs, MMDB_ADD_SSI_args *objp) {
    return fields(xdrs, ref(objp->ssi, xdr_ssidb_t));
}
bool_t xdr_MMDB_UPDATE_SSI_args(XDR *xdrs, MMDB_UPDATE_SSI_args *objp) {
    return xdr_MMDB_ADD_SSI_args(xdrs, objp);
}
bool_t xdr_MMDB_DELETE_LOCATION_args(XDR *xdrs, MMDB_DELETE_LOCATION_args *objp) {
    return fields(xdrs, str64(objp->location), word(objp->id));
}
bool_t xdr_MMDB_UPDATE_LOCATION_args(XDR *xdrs, MMDB_UPDATE_LOCATION_args *objp) {
    // A by-reference location record, which brings the one-word-per-character form of
    // xdr_vollocdb_t into the request.
    return fields(xdrs, ref(objp->loc, xdr_vollocdb_t));
}

VDX_END_DECLS
