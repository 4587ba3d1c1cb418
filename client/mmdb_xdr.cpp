// XDR routines of the media database records (program 390107, versions 4 to 6).
#include "client/mmdb_xdr.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "resdb/attr.h"

namespace {

// ---- small filters ----

inline bool_t word(XDR *x, u_long *p) {
    return __zent_xdr_u_long(x, p);
}
inline bool_t word(XDR *x, long *p) {
    return __zent_xdr_long(x, p);
}
inline bool_t word(XDR *x, nulong_t *p) {
    return __zent_xdr_nulong_t(x, p);
}

// A run of 32-bit fields: through the stream's inline buffer when it offers
// one for the whole run, field by field otherwise. The wire form is the same.
template <typename... T> bool_t words(XDR *x, T *...p) {
    constexpr int n = sizeof...(T);
    if (x->x_op == XDR_ENCODE) {
        if (int32_t *buf = XDR_INLINE(x, n * BYTES_PER_XDR_UNIT)) {
            ((IXDR_PUT_INT32(buf, (int32_t)(uint32_t)*p)), ...);
            return TRUE;
        }
    } else if (x->x_op == XDR_DECODE) {
        if (int32_t *buf = XDR_INLINE(x, n * BYTES_PER_XDR_UNIT)) {
            ((*p = std::is_signed_v<T> ? (T)IXDR_GET_INT32(buf) : (T)IXDR_GET_U_INT32(buf)), ...);
            return TRUE;
        }
    }
    return (word(x, p) && ...);
}

// An array of unsigned 32-bit words, inline when possible.
bool_t uwords(XDR *x, u_long *w, int n) {
    if (x->x_op == XDR_ENCODE || x->x_op == XDR_DECODE) {
        if (int32_t *buf = XDR_INLINE(x, n * BYTES_PER_XDR_UNIT)) {
            for (int i = 0; i < n; i++) {
                if (x->x_op == XDR_ENCODE)
                    IXDR_PUT_U_INT32(buf, (uint32_t)w[i]);
                else
                    w[i] = IXDR_GET_U_INT32(buf);
            }
            return TRUE;
        }
    }
    for (int i = 0; i < n; i++)
        if (!__zent_xdr_u_long(x, &w[i]))
            return FALSE;
    return TRUE;
}

inline bool_t str64(XDR *x, char **p) {
    return __zent_xdr_string(x, p, MMDB_STRMAX);
}
inline bool_t str(XDR *x, char **p) {
    return __zent_xdr_string(x, p, XDR_NOBOUND);
}
inline bool_t flag(XDR *x, bool_t *p) {
    return __zent_xdr_bool(x, p);
}
inline bool_t u64(XDR *x, zt_uint64_t *p) {
    return xdr_zt_uint64_t(x, p);
}
inline bool_t t64(XDR *x, zt_time64_t *p) {
    return xdr_zt_time64_t(x, p);
}
inline bool_t ui(XDR *x, ztui_t *p) {
    return xdr_ztui_t(x, p);
}

// An optional attribute list: a presence word, then the list.
bool_t attrs(XDR *x, struct attr **pp) {
    return xdr_attrlist_p(x, pp);
}

template <typename T> inline xdrproc_t proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// An optional object: a presence word, then the object.
template <typename T> inline bool_t opt(XDR *x, T **pp, bool_t (*f)(XDR *, T *)) {
    return __zent_xdr_pointer(x, reinterpret_cast<char **>(pp), sizeof(T), proc(f));
}
// An object by reference: no presence word.
template <typename T> inline bool_t ref(XDR *x, T **pp, bool_t (*f)(XDR *, T *)) {
    return __zent_xdr_reference(x, reinterpret_cast<char **>(pp), sizeof(T), proc(f));
}
// A counted array, unbounded.
template <typename T> inline bool_t arr(XDR *x, T **vp, u_int *np, bool_t (*f)(XDR *, T *)) {
    return __zent_xdr_array(x, reinterpret_cast<char **>(vp), np, XDR_NOBOUND, sizeof(T), proc(f));
}

inline bool_t ssid6(XDR *x, ztui_t **pp) {
    return opt(x, pp, xdr_ztui_t);
}

// The more-word after each list element.
bool_t more_word(XDR *x, int32_t *more) {
    switch (x->x_op) {
    case XDR_ENCODE:
        return XDR_PUTLONG(x, more);
    case XDR_DECODE:
        return XDR_GETLONG(x, more);
    default:
        return FALSE;
    }
}

// A list of nodes {next, record pointer}: each element the optional record,
// then the more-word. Walked with a cursor, so long lists take no stack.
template <typename N, typename R>
bool_t code_list(XDR *x, N *first, R *N::*rec, bool_t (*f)(XDR *, R *)) {
    if (x->x_op == XDR_FREE) {
        N *n = first->next;
        opt(x, &(first->*rec), f);
        first->next = nullptr;
        while (n != nullptr) {
            N *next = n->next;
            opt(x, &(n->*rec), f);
            free(n);
            n = next;
        }
        return TRUE;
    }
    if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE)
        return FALSE;
    for (N *n = first;;) {
        if (!opt(x, &(n->*rec), f))
            return FALSE;
        int32_t more = x->x_op == XDR_ENCODE && n->next != nullptr;
        if (!more_word(x, &more))
            return FALSE;
        if (x->x_op == XDR_ENCODE) {
            if (!more)
                return TRUE;
            n = n->next;
            continue;
        }
        if (more == 0) {
            n->next = nullptr;
            return TRUE;
        }
        N *next = static_cast<N *>(calloc(1, sizeof(N)));
        if (next == nullptr)
            return FALSE;
        n->next = next;
        n = next;
    }
}

// A version-4 list: the record inline in the node, then the more-word.
template <typename N, typename R>
bool_t code_inline_list(XDR *x, N *first, R N::*rec, bool_t (*f)(XDR *, R *)) {
    if (x->x_op == XDR_FREE) {
        N *n = first->next;
        f(x, &(first->*rec));
        first->next = nullptr;
        while (n != nullptr) {
            N *next = n->next;
            f(x, &(n->*rec));
            free(n);
            n = next;
        }
        return TRUE;
    }
    if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE)
        return FALSE;
    for (N *n = first;;) {
        if (!f(x, &(n->*rec)))
            return FALSE;
        int32_t more = x->x_op == XDR_ENCODE && n->next != nullptr;
        if (!more_word(x, &more))
            return FALSE;
        if (x->x_op == XDR_ENCODE) {
            if (!more)
                return TRUE;
            n = n->next;
            continue;
        }
        if (more == 0) {
            n->next = nullptr;
            return TRUE;
        }
        N *next = static_cast<N *>(calloc(1, sizeof(N)));
        if (next == nullptr)
            return FALSE;
        n->next = next;
        n = next;
    }
}

// A reply: the status, then with MMDB_RECORDS the optional list, else the error.
template <typename L>
bool_t code_rslt(XDR *x, mmdb_status *st, L **list, errinfo *err, bool_t (*f)(XDR *, L *)) {
    if (!xdr_mmdb_status(x, st))
        return FALSE;
    if (*st == MMDB_RECORDS)
        return opt(x, list, f);
    return xdr_errinfo(x, err);
}

template <typename L>
bool_t code_rrslt(XDR *x, mmdb_status *st, L **list, int *fl, errinfo *err,
                  bool_t (*f)(XDR *, L *)) {
    if (!xdr_mmdb_status(x, st))
        return FALSE;
    if (*st == MMDB_RECORDS)
        return opt(x, list, f) && __zent_xdr_int(x, fl);
    return xdr_errinfo(x, err);
}

// Version-4 replies: nothing follows a status other than MMDB_RECORDS.
template <typename L>
bool_t code_result(XDR *x, mmdb_status *st, L **list, bool_t (*f)(XDR *, L *)) {
    if (!xdr_mmdb_status(x, st))
        return FALSE;
    if (*st == MMDB_RECORDS)
        return opt(x, list, f);
    return TRUE;
}

bool_t opaque64(XDR *x, char *p) {
    return __zent_xdr_opaque(x, p, 64);
}

} // namespace

VDX_BEGIN_DECLS

// ---- identifiers and small types ----

bool_t xdr_ssid_t(XDR *xdrs, ssid_t *objp) {
    return __zent_xdr_nulong_t(xdrs, objp);
}
bool_t xdr_volid_t(XDR *xdrs, volid_t *objp) {
    return __zent_xdr_nulong_t(xdrs, objp);
}
bool_t xdr_ssoff_t(XDR *xdrs, ssoff_t *objp) {
    return __zent_xdr_nulong_t(xdrs, objp);
}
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
    return __zent_xdr_enum(xdrs, objp);
}
bool_t xdr_mmdbasm_action(XDR *xdrs, mmdbasm_action *objp) {
    return __zent_xdr_enum(xdrs, objp);
}
bool_t xdr_mmdbmanage_action(XDR *xdrs, mmdbmanage_action *objp) {
    return __zent_xdr_enum(xdrs, objp);
}
bool_t xdr_rid_op(XDR *xdrs, rid_op *objp) {
    return __zent_xdr_opaque(xdrs, objp->rid_bytes, sizeof objp->rid_bytes);
}
bool_t xdr_ssids_t(XDR *xdrs, ssids_t *objp) {
    return arr(xdrs, &objp->ssids_t_val, &objp->ssids_t_len, xdr_ssid_t);
}
bool_t xdr_ssids6_t(XDR *xdrs, ssids6_t *objp) {
    return arr(xdrs, &objp->ssids6_t_val, &objp->ssids6_t_len, xdr_ztui_t);
}
bool_t xdr_times_t(XDR *xdrs, times_t *objp) {
    return arr(xdrs, &objp->times_t_val, &objp->times_t_len, __zent_xdr_time_t);
}
bool_t xdr_times64_t(XDR *xdrs, times64_t *objp) {
    return arr(xdrs, &objp->times64_t_val, &objp->times64_t_len, xdr_zt_time64_t);
}
bool_t xdr_mmdb_range(XDR *xdrs, mmdb_range *objp) {
    return __zent_xdr_time_t(xdrs, &objp->mr_first) && __zent_xdr_time_t(xdrs, &objp->mr_second) &&
           __zent_xdr_int(xdrs, &objp->mr_count);
}
bool_t xdr_mmdb_range6(XDR *xdrs, mmdb_range6 *objp) {
    return t64(xdrs, &objp->mr6_first) && t64(xdrs, &objp->mr6_second) &&
           u64(xdrs, &objp->mr6_count);
}

// ---- version 5 ----

bool_t xdr_ssfrag_t(XDR *xdrs, ssfrag_t *objp) {
    return words(xdrs, &objp->sf_offset, &objp->sf_volid, &objp->sf_word, &objp->sf_words[0],
                 &objp->sf_words[1], &objp->sf_words[2]);
}

bool_t xdr_ssclone_t(XDR *xdrs, ssclone_t *objp) {
    return __zent_xdr_u_long(xdrs, &objp->sc_time) && __zent_xdr_u_long(xdrs, &objp->sc_word) &&
           arr(xdrs, &objp->sc_frags.sc_frags_val, &objp->sc_frags.sc_frags_len, xdr_ssfrag_t);
}

bool_t xdr_ss_t(XDR *xdrs, ss_t *objp) {
    return __zent_xdr_u_long(xdrs, &objp->ss_rflags) &&
           __zent_xdr_time_t(xdrs, &objp->ss_savetime) && xdr_ssid_t(xdrs, &objp->ss_id) &&
           __zent_xdr_nulong_t(xdrs, &objp->ss_clientid) && str64(xdrs, &objp->ss_client) &&
           str64(xdrs, &objp->ss_name) &&
           words(xdrs, &objp->ss_level, &objp->ss_flags, &objp->ss_size, &objp->ss_count) &&
           __zent_xdr_time_t(xdrs, &objp->ss_expiry) && attrs(xdrs, &objp->ss_attrs) &&
           arr(xdrs, &objp->ss_clones.ss_clones_val, &objp->ss_clones.ss_clones_len, xdr_ssclone_t);
}

bool_t xdr_vol_t(XDR *xdrs, vol_t *objp) {
    return __zent_xdr_u_long(xdrs, &objp->vl_rflags) && xdr_volid_t(xdrs, &objp->vl_id) &&
           str64(xdrs, &objp->vl_name) && str64(xdrs, &objp->vl_mediatype) &&
           str64(xdrs, &objp->vl_str3) && str64(xdrs, &objp->vl_location) &&
           str64(xdrs, &objp->vl_str5) && str64(xdrs, &objp->vl_str6) &&
           uwords(xdrs, objp->vl_words, 15) && xdr_ssids_t(xdrs, &objp->vl_ssids);
}

bool_t xdr_select_vol_info(XDR *xdrs, select_vol_info *objp) {
    return str64(xdrs, &objp->svi_str1) && str64(xdrs, &objp->svi_str2) &&
           __zent_xdr_u_long(xdrs, &objp->svi_word1) && __zent_xdr_u_long(xdrs, &objp->svi_word2) &&
           str64(xdrs, &objp->svi_str3) && __zent_xdr_u_long(xdrs, &objp->svi_word3) &&
           xdr_mmdb_range(xdrs, &objp->svi_range) && attrs(xdrs, &objp->svi_attrs) &&
           __zent_xdr_nulong_t(xdrs, &objp->svi_volid) && __zent_xdr_int(xdrs, &objp->svi_word);
}

// ---- version 6 ----

bool_t xdr_ssfrag6_t(XDR *xdrs, ssfrag6_t *objp) {
    return xdr_zt_off64_t(xdrs, &objp->sf6_offset) && ui(xdrs, &objp->sf6_volid) &&
           u64(xdrs, &objp->sf6_counts[0]) && u64(xdrs, &objp->sf6_counts[1]) &&
           u64(xdrs, &objp->sf6_counts[2]) && t64(xdrs, &objp->sf6_time);
}

bool_t xdr_ssclone6_t(XDR *xdrs, ssclone6_t *objp) {
    return t64(xdrs, &objp->sc6_time) && __zent_xdr_nulong_t(xdrs, &objp->sc6_word) &&
           arr(xdrs, &objp->sc6_frags.sc6_frags_val, &objp->sc6_frags.sc6_frags_len, xdr_ssfrag6_t);
}

bool_t xdr_ss6_t(XDR *xdrs, ss6_t *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->ss6_rflags) && ui(xdrs, &objp->ss6_id) &&
           ui(xdrs, &objp->ss6_clientid) && t64(xdrs, &objp->ss6_times[0]) &&
           t64(xdrs, &objp->ss6_times[1]) && t64(xdrs, &objp->ss6_times[2]) &&
           t64(xdrs, &objp->ss6_times[3]) && ui(xdrs, &objp->ss6_other) &&
           str(xdrs, &objp->ss6_client) && str(xdrs, &objp->ss6_name) &&
           str(xdrs, &objp->ss6_group) && str(xdrs, &objp->ss6_annotation) &&
           __zent_xdr_nulong_t(xdrs, &objp->ss6_level) &&
           __zent_xdr_nulong_t(xdrs, &objp->ss6_flags) && u64(xdrs, &objp->ss6_size) &&
           u64(xdrs, &objp->ss6_count) && t64(xdrs, &objp->ss6_expiry) &&
           __zent_xdr_nulong_t(xdrs, &objp->ss6_browse) &&
           __zent_xdr_nulong_t(xdrs, &objp->ss6_retention) && attrs(xdrs, &objp->ss6_attrs) &&
           arr(xdrs, &objp->ss6_clones.ss6_clones_val, &objp->ss6_clones.ss6_clones_len,
               xdr_ssclone6_t);
}

bool_t xdr_vol6_t(XDR *xdrs, vol6_t *objp) {
    if (!(__zent_xdr_nulong_t(xdrs, &objp->vl6_rflags) && ui(xdrs, &objp->vl6_id) &&
          str(xdrs, &objp->vl6_name) && str(xdrs, &objp->vl6_mediatype) &&
          str(xdrs, &objp->vl6_str3) && str(xdrs, &objp->vl6_location) &&
          str(xdrs, &objp->vl6_str5) && str(xdrs, &objp->vl6_str6) &&
          __zent_xdr_nulong_t(xdrs, &objp->vl6_word1)))
        return FALSE;
    for (auto &c : objp->vl6_counts)
        if (!u64(xdrs, &c))
            return FALSE;
    if (!__zent_xdr_nulong_t(xdrs, &objp->vl6_word8))
        return FALSE;
    for (auto &t : objp->vl6_times)
        if (!t64(xdrs, &t))
            return FALSE;
    for (auto &w : objp->vl6_words)
        if (!__zent_xdr_nulong_t(xdrs, &w))
            return FALSE;
    return attrs(xdrs, &objp->vl6_attrs) && xdr_ssids6_t(xdrs, &objp->vl6_ssids);
}

bool_t xdr_select_vol6_info(XDR *xdrs, select_vol6_info *objp) {
    return str(xdrs, &objp->svi6_str1) && str(xdrs, &objp->svi6_str2) &&
           __zent_xdr_nulong_t(xdrs, &objp->svi6_word1) &&
           __zent_xdr_nulong_t(xdrs, &objp->svi6_word2) && str(xdrs, &objp->svi6_str3) &&
           __zent_xdr_nulong_t(xdrs, &objp->svi6_word3) &&
           xdr_mmdb_range6(xdrs, &objp->svi6_range) && attrs(xdrs, &objp->svi6_attrs) &&
           ui(xdrs, &objp->svi6_volid) && __zent_xdr_int(xdrs, &objp->svi6_word);
}

// ---- lists and replies ----

bool_t xdr_ss_lst(XDR *xdrs, ss_lst *objp) {
    return code_list(xdrs, objp, &ss_lst::ss, xdr_ss_t);
}
bool_t xdr_vol_lst(XDR *xdrs, vol_lst *objp) {
    return code_list(xdrs, objp, &vol_lst::vol, xdr_vol_t);
}
bool_t xdr_ss6_lst(XDR *xdrs, ss6_lst *objp) {
    return code_list(xdrs, objp, &ss6_lst::ss, xdr_ss6_t);
}
bool_t xdr_vol6_lst(XDR *xdrs, vol6_lst *objp) {
    return code_list(xdrs, objp, &vol6_lst::vol, xdr_vol6_t);
}

bool_t xdr_ss_rslt(XDR *xdrs, ss_rslt *objp) {
    return code_rslt(xdrs, &objp->status, &objp->u.list, &objp->u.err, xdr_ss_lst);
}
bool_t xdr_vol_rslt(XDR *xdrs, vol_rslt *objp) {
    return code_rslt(xdrs, &objp->status, &objp->u.list, &objp->u.err, xdr_vol_lst);
}
bool_t xdr_ss6_rslt(XDR *xdrs, ss6_rslt *objp) {
    return code_rslt(xdrs, &objp->status, &objp->u.list, &objp->u.err, xdr_ss6_lst);
}
bool_t xdr_vol6_rslt(XDR *xdrs, vol6_rslt *objp) {
    return code_rslt(xdrs, &objp->status, &objp->u.list, &objp->u.err, xdr_vol6_lst);
}
bool_t xdr_ssr_rslt(XDR *xdrs, ssr_rslt *objp) {
    return code_rrslt(xdrs, &objp->status, &objp->u.recs.list, &objp->u.recs.flag, &objp->u.err,
                      xdr_ss_lst);
}
bool_t xdr_volr_rslt(XDR *xdrs, volr_rslt *objp) {
    return code_rrslt(xdrs, &objp->status, &objp->u.recs.list, &objp->u.recs.flag, &objp->u.err,
                      xdr_vol_lst);
}
bool_t xdr_ss6r_rslt(XDR *xdrs, ss6r_rslt *objp) {
    return code_rrslt(xdrs, &objp->status, &objp->u.recs.list, &objp->u.recs.flag, &objp->u.err,
                      xdr_ss6_lst);
}
bool_t xdr_vol6r_rslt(XDR *xdrs, vol6r_rslt *objp) {
    return code_rrslt(xdrs, &objp->status, &objp->u.recs.list, &objp->u.recs.flag, &objp->u.err,
                      xdr_vol6_lst);
}

// ---- version 4 ----

bool_t xdr_ssidb_t(XDR *xdrs, ssidb_t *objp) {
    return opaque64(xdrs, objp->sid_client) && opaque64(xdrs, objp->sid_name) &&
           words(xdrs, &objp->sid_savetime, &objp->sid_expiry, &objp->sid_size, &objp->sid_count,
                 &objp->sid_id, &objp->sid_flags, &objp->sid_word) &&
           xdr_rid_op(xdrs, &objp->sid_rid);
}

bool_t xdr_ssvdb_t(XDR *xdrs, ssvdb_t *objp) {
    return words(xdrs, &objp->ssv_ids[0], &objp->ssv_ids[1], &objp->ssv_ids[2], &objp->ssv_ids[3],
                 &objp->ssv_word, &objp->ssv_uword) &&
           xdr_rid_op(xdrs, &objp->ssv_rid);
}

bool_t xdr_voldb_t(XDR *xdrs, voldb_t *objp) {
    return xdr_volid_t(xdrs, &objp->vdb_id) && opaque64(xdrs, objp->vdb_names[0]) &&
           opaque64(xdrs, objp->vdb_names[1]) && opaque64(xdrs, objp->vdb_names[2]) &&
           uwords(xdrs, objp->vdb_words1, 4) &&
           words(xdrs, &objp->vdb_swords[0], &objp->vdb_swords[1]) &&
           uwords(xdrs, objp->vdb_words2, 8) && xdr_rid_op(xdrs, &objp->vdb_rid);
}

bool_t xdr_vollocdb_t(XDR *xdrs, vollocdb_t *objp) {
    return __zent_xdr_u_long(xdrs, &objp->vloc_word) && xdr_volid_t(xdrs, &objp->vloc_id) &&
           __zent_xdr_vector(xdrs, objp->vloc_location, sizeof objp->vloc_location, 1,
                             proc(__zent_xdr_char));
}

bool_t xdr_ssidb_list(XDR *xdrs, ssidb_list *objp) {
    return code_inline_list(xdrs, objp, &ssidb_list::rec, xdr_ssidb_t);
}
bool_t xdr_ssvdb_list(XDR *xdrs, ssvdb_list *objp) {
    return code_inline_list(xdrs, objp, &ssvdb_list::rec, xdr_ssvdb_t);
}
bool_t xdr_voldb_list(XDR *xdrs, voldb_list *objp) {
    return code_inline_list(xdrs, objp, &voldb_list::rec, xdr_voldb_t);
}
bool_t xdr_vollocdb_list(XDR *xdrs, vollocdb_list *objp) {
    return code_inline_list(xdrs, objp, &vollocdb_list::rec, xdr_vollocdb_t);
}

bool_t xdr_ssi_result(XDR *xdrs, ssi_result *objp) {
    return code_result(xdrs, &objp->status, &objp->list, xdr_ssidb_list);
}
bool_t xdr_ssv_result(XDR *xdrs, ssv_result *objp) {
    return code_result(xdrs, &objp->status, &objp->list, xdr_ssvdb_list);
}
bool_t xdr_vol_result(XDR *xdrs, vol_result *objp) {
    return code_result(xdrs, &objp->status, &objp->list, xdr_voldb_list);
}
bool_t xdr_vollocdb_result(XDR *xdrs, vollocdb_result *objp) {
    return code_result(xdrs, &objp->status, &objp->list, xdr_vollocdb_list);
}

// ---- argument records, version 5 ----

bool_t xdr_MMDB_UPDATE_SS_args(XDR *xdrs, MMDB_UPDATE_SS_args *objp) {
    return ref(xdrs, &objp->ss, xdr_ss_t);
}
bool_t xdr_MMDB_DELETE_SS_args(XDR *xdrs, MMDB_DELETE_SS_args *objp) {
    return xdr_ssid_t(xdrs, &objp->ssid) && __zent_xdr_u_long(xdrs, &objp->rflags);
}
bool_t xdr_MMDB_FETCHSS_ID_args(XDR *xdrs, MMDB_FETCHSS_ID_args *objp) {
    return xdr_ssids_t(xdrs, &objp->ssids) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHSS_NAME_args(XDR *xdrs, MMDB_FETCHSS_NAME_args *objp) {
    return flag(xdrs, &objp->flag) && str64(xdrs, &objp->client) && str64(xdrs, &objp->name) &&
           attrs(xdrs, &objp->attrs) && __zent_xdr_time_t(xdrs, &objp->time) &&
           __zent_xdr_long(xdrs, &objp->count) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHSS_TIME_args(XDR *xdrs, MMDB_FETCHSS_TIME_args *objp) {
    return str64(xdrs, &objp->client) && xdr_times_t(xdrs, &objp->times) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_ENUMSS_NAME_args(XDR *xdrs, MMDB_ENUMSS_NAME_args *objp) {
    return str64(xdrs, &objp->client) && str64(xdrs, &objp->name);
}
bool_t xdr_MMDB_UPDATE_VOLUME_args(XDR *xdrs, MMDB_UPDATE_VOLUME_args *objp) {
    return ref(xdrs, &objp->vol, xdr_vol_t);
}
bool_t xdr_MMDB_DELETE_VOLUME_args(XDR *xdrs, MMDB_DELETE_VOLUME_args *objp) {
    return xdr_volid_t(xdrs, &objp->volid) && __zent_xdr_u_long(xdrs, &objp->rflags);
}
bool_t xdr_MMDB_FETCHVOL_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL_FAMILY_args *objp) {
    return str64(xdrs, &objp->str1) && str64(xdrs, &objp->str2) &&
           __zent_xdr_u_long(xdrs, &objp->word1) && __zent_xdr_u_long(xdrs, &objp->word2) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL_ID_args(XDR *xdrs, MMDB_FETCHVOL_ID_args *objp) {
    return xdr_volid_t(xdrs, &objp->volid) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL_NAME_args(XDR *xdrs, MMDB_FETCHVOL_NAME_args *objp) {
    return str64(xdrs, &objp->name) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_ASM_DATA_args(XDR *xdrs, MMDB_ASM_DATA_args *objp) {
    return xdr_mmdbasm_action(xdrs, &objp->action) && str(xdrs, &objp->text);
}
bool_t xdr_MMDB_FETCHVOL_POOL_args(XDR *xdrs, MMDB_FETCHVOL_POOL_args *objp) {
    return str64(xdrs, &objp->pool) && __zent_xdr_u_long(xdrs, &objp->word1) &&
           __zent_xdr_u_long(xdrs, &objp->word2) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL_BARCODE_args *objp) {
    return str64(xdrs, &objp->barcode) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL_LOCATION_args *objp) {
    return str64(xdrs, &objp->location) && ref(xdrs, &objp->range, xdr_mmdb_range) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_SELECT_VOL_args(XDR *xdrs, MMDB_SELECT_VOL_args *objp) {
    return opt(xdrs, &objp->info, xdr_select_vol_info) && flag(xdrs, &objp->flag);
}
bool_t xdr_MMDB_FETCHSS_RANGE_args(XDR *xdrs, MMDB_FETCHSS_RANGE_args *objp) {
    return str64(xdrs, &objp->client) && str64(xdrs, &objp->name) && attrs(xdrs, &objp->attrs) &&
           opt(xdrs, &objp->range, xdr_mmdb_range) && __zent_xdr_long(xdrs, &objp->count) &&
           attrs(xdrs, &objp->attrs2) && __zent_xdr_nulong_t(xdrs, &objp->id) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_NEW_SS_args(XDR *xdrs, MMDB_NEW_SS_args *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->id) && __zent_xdr_time_t(xdrs, &objp->savetime);
}
bool_t xdr_MMDB_MANAGE_args(XDR *xdrs, MMDB_MANAGE_args *objp) {
    return xdr_mmdbmanage_action(xdrs, &objp->action) && flag(xdrs, &objp->flag);
}

// ---- argument records, version 6 ----

bool_t xdr_MMDB_NEW_SS6_args(XDR *xdrs, MMDB_NEW_SS6_args *objp) {
    return ssid6(xdrs, &objp->id) && t64(xdrs, &objp->savetime);
}
bool_t xdr_MMDB_UPDATE_SS6_args(XDR *xdrs, MMDB_UPDATE_SS6_args *objp) {
    return opt(xdrs, &objp->ss, xdr_ss6_t);
}
bool_t xdr_MMDB_DELETE_SS6_args(XDR *xdrs, MMDB_DELETE_SS6_args *objp) {
    return ssid6(xdrs, &objp->ssid) && __zent_xdr_nulong_t(xdrs, &objp->rflags);
}
bool_t xdr_MMDB_FETCHSS6_ID_args(XDR *xdrs, MMDB_FETCHSS6_ID_args *objp) {
    return xdr_ssids6_t(xdrs, &objp->ssids) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHSS6_NAME_args(XDR *xdrs, MMDB_FETCHSS6_NAME_args *objp) {
    return flag(xdrs, &objp->flag) && str(xdrs, &objp->client) && str(xdrs, &objp->name) &&
           attrs(xdrs, &objp->attrs) && t64(xdrs, &objp->time) &&
           __zent_xdr_nulong_t(xdrs, &objp->count) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHSS6_TIME_args(XDR *xdrs, MMDB_FETCHSS6_TIME_args *objp) {
    return str(xdrs, &objp->client) && xdr_times64_t(xdrs, &objp->times) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHSS6_PREV_args(XDR *xdrs, MMDB_FETCHSS6_PREV_args *objp) {
    return ssid6(xdrs, &objp->id);
}
bool_t xdr_MMDB_FETCHSS6_RANGE_args(XDR *xdrs, MMDB_FETCHSS6_RANGE_args *objp) {
    return str(xdrs, &objp->client) && str(xdrs, &objp->name) && attrs(xdrs, &objp->attrs) &&
           opt(xdrs, &objp->range, xdr_mmdb_range6) && __zent_xdr_nulong_t(xdrs, &objp->count) &&
           attrs(xdrs, &objp->attrs2) && ssid6(xdrs, &objp->id) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_ENUMSS6_NAME_args(XDR *xdrs, MMDB_ENUMSS6_NAME_args *objp) {
    return str(xdrs, &objp->client) && str(xdrs, &objp->name);
}
bool_t xdr_MMDB_NEW_VOLUME6_args(XDR *xdrs, MMDB_NEW_VOLUME6_args *objp) {
    return ssid6(xdrs, &objp->id);
}
bool_t xdr_MMDB_UPDATE_VOLUME6_args(XDR *xdrs, MMDB_UPDATE_VOLUME6_args *objp) {
    return opt(xdrs, &objp->vol, xdr_vol6_t);
}
bool_t xdr_MMDB_DELETE_VOLUME6_args(XDR *xdrs, MMDB_DELETE_VOLUME6_args *objp) {
    return ssid6(xdrs, &objp->volid) && __zent_xdr_nulong_t(xdrs, &objp->rflags);
}
bool_t xdr_MMDB_FETCHVOL6_FAMILY_args(XDR *xdrs, MMDB_FETCHVOL6_FAMILY_args *objp) {
    return str(xdrs, &objp->str1) && str(xdrs, &objp->str2) &&
           __zent_xdr_nulong_t(xdrs, &objp->word1) && __zent_xdr_nulong_t(xdrs, &objp->word2) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL6_ID_args(XDR *xdrs, MMDB_FETCHVOL6_ID_args *objp) {
    return ssid6(xdrs, &objp->volid) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL6_NAME_args(XDR *xdrs, MMDB_FETCHVOL6_NAME_args *objp) {
    return str(xdrs, &objp->name) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL6_POOL_args(XDR *xdrs, MMDB_FETCHVOL6_POOL_args *objp) {
    return str(xdrs, &objp->pool) && __zent_xdr_nulong_t(xdrs, &objp->word1) &&
           __zent_xdr_nulong_t(xdrs, &objp->word2) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL6_BARCODE_args(XDR *xdrs, MMDB_FETCHVOL6_BARCODE_args *objp) {
    return str(xdrs, &objp->barcode) && flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_FETCHVOL6_LOCATION_args(XDR *xdrs, MMDB_FETCHVOL6_LOCATION_args *objp) {
    return str(xdrs, &objp->location) && ref(xdrs, &objp->range, xdr_mmdb_range6) &&
           flag(xdrs, &objp->details);
}
bool_t xdr_MMDB_SELECT_VOL6_args(XDR *xdrs, MMDB_SELECT_VOL6_args *objp) {
    return opt(xdrs, &objp->info, xdr_select_vol6_info) && flag(xdrs, &objp->flag);
}
bool_t xdr_MMDB_ASM_DATA6_args(XDR *xdrs, MMDB_ASM_DATA6_args *objp) {
    return xdr_mmdbasm_action(xdrs, &objp->action) && str(xdrs, &objp->text);
}
bool_t xdr_MMDB_MANAGE6_args(XDR *xdrs, MMDB_MANAGE6_args *objp) {
    return xdr_mmdbmanage_action(xdrs, &objp->action) && flag(xdrs, &objp->flag);
}

// ---- argument records, version 4 ----

bool_t xdr_MMDB_FETCH_SSV_args(XDR *xdrs, MMDB_FETCH_SSV_args *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->id1) && __zent_xdr_nulong_t(xdrs, &objp->id2);
}
bool_t xdr_MMDB_FETCH_VOL_args(XDR *xdrs, MMDB_FETCH_VOL_args *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->id) && str64(xdrs, &objp->str1) &&
           str64(xdrs, &objp->str2) && str64(xdrs, &objp->str3);
}
bool_t xdr_MMDB_FETCH_SSI_args(XDR *xdrs, MMDB_FETCH_SSI_args *objp) {
    return str64(xdrs, &objp->client) && str64(xdrs, &objp->name) &&
           __zent_xdr_time_t(xdrs, &objp->time) && __zent_xdr_nulong_t(xdrs, &objp->id);
}
bool_t xdr_MMDB_FETCH_LOCATION_args(XDR *xdrs, MMDB_FETCH_LOCATION_args *objp) {
    return str64(xdrs, &objp->location) && __zent_xdr_nulong_t(xdrs, &objp->id);
}
bool_t xdr_MMDB_ADD_SSV_args(XDR *xdrs, MMDB_ADD_SSV_args *objp) {
    return ref(xdrs, &objp->ssv, xdr_ssvdb_t);
}
bool_t xdr_MMDB_UPDATE_SSV_args(XDR *xdrs, MMDB_UPDATE_SSV_args *objp) {
    return ref(xdrs, &objp->ssv, xdr_ssvdb_t);
}
bool_t xdr_MMDB_ADD_VOL_args(XDR *xdrs, MMDB_ADD_VOL_args *objp) {
    return ref(xdrs, &objp->vol, xdr_voldb_t);
}
bool_t xdr_MMDB_UPDATE_VOL_args(XDR *xdrs, MMDB_UPDATE_VOL_args *objp) {
    return ref(xdrs, &objp->vol, xdr_voldb_t);
}
bool_t xdr_MMDB_DELETE_SSV_args(XDR *xdrs, MMDB_DELETE_SSV_args *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->id1) && __zent_xdr_nulong_t(xdrs, &objp->id2);
}
bool_t xdr_MMDB_DELETE_SSI_args(XDR *xdrs, MMDB_DELETE_SSI_args *objp) {
    return __zent_xdr_nulong_t(xdrs, &objp->id1) && __zent_xdr_nulong_t(xdrs, &objp->id2);
}
bool_t xdr_MMDB_ADD_SSI_args(XDR *xdrs, MMDB_ADD_SSI_args *objp) {
    return ref(xdrs, &objp->ssi, xdr_ssidb_t);
}
bool_t xdr_MMDB_UPDATE_SSI_args(XDR *xdrs, MMDB_UPDATE_SSI_args *objp) {
    return ref(xdrs, &objp->ssi, xdr_ssidb_t);
}
bool_t xdr_MMDB_DELETE_LOCATION_args(XDR *xdrs, MMDB_DELETE_LOCATION_args *objp) {
    return str64(xdrs, &objp->location) && __zent_xdr_nulong_t(xdrs, &objp->id);
}
bool_t xdr_MMDB_UPDATE_LOCATION_args(XDR *xdrs, MMDB_UPDATE_LOCATION_args *objp) {
    return ref(xdrs, &objp->loc, xdr_vollocdb_t);
}

VDX_END_DECLS
