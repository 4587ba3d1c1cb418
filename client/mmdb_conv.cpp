// Media database record conversion between versions 4, 5 and 6.
#include "client/mmdb_conv.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "resdb/attr.h"
#include "util/errinfo.h"

namespace {

// Process-wide countdown that makes one later allocation fail; 0 means switched off.
// mmdbconv_fail_alloc_after sets it and alloc_fails counts it down, so the cleanup paths below can
// be exercised.
std::atomic<unsigned> fail_after{0};

bool alloc_fails() {
    unsigned n = fail_after.load();
    if (n == 0)
        return false;
    // With 3 stored, the first two calls leave 2 and 1 and report false; the third leaves 0 and
    // reports true. After that one failure allocation works again.
    fail_after.store(n - 1);
    return n == 1;
}

void *conv_calloc(size_t n, size_t size) {
    if (alloc_fails())
        return nullptr;
    // Zeroed memory matters to the callers: a half-filled array or node then holds null pointers
    // and zero counts, which an XDR free pass skips.
    return std::calloc(n, size);
}

// Copies a string; an absent one stays absent.
bool dup_str(const char *s, char **out) {
    *out = nullptr;
    // Success with a null result, so callers can tell an absent string from a failed allocation.
    if (s == nullptr)
        return true;
    // Counts the terminating zero; an empty string therefore still gets a one-byte block and stays
    // distinct from an absent one.
    size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(conv_calloc(1, n));
    if (p == nullptr)
        return false;
    std::memcpy(p, s, n);
    *out = p;
    return true;
}

// Erases the record type of a filter so that convert can hand it to the XDR free routine. The
// filter must match the record it is used on, which nothing checks after this cast.
template <typename T> xdrproc_t P(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// The 32-bit forms: times are signed, counts and words unsigned.
inline zt_time64_t sext(long long v) {
    // Keeps the low 32 bits and repeats their sign: 0xFFFFFFFF becomes -1, whether the source type
    // was 32 or 64 bits wide.
    return static_cast<zt_time64_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}
inline zt_uint64_t zext(unsigned long long v) {
    // Keeps the low 32 bits and fills the rest with zeros, so 0xFFFFFFFF stays 4294967295.
    return static_cast<uint32_t>(v);
}
inline time_t low_time(zt_time64_t v) {
    // The high half is dropped and bit 31 becomes the sign: 0x80000000 gives -2147483648.
    return static_cast<time_t>(static_cast<int32_t>(static_cast<uint32_t>(v)));
}
inline u_long low_word(zt_uint64_t v) {
    // Takes the value modulo 2^32, so 0x100000005 becomes 5.
    return static_cast<uint32_t>(v);
}
inline long low_signed(zt_uint64_t v) {
    // Undoes sext for a value stored in an unsigned field: all 64 bits set gives -1 again.
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

ztui_t id_up(uint32_t id) {
    // Two ids are special and map to constants: 0 to Zero_ztui and all ones to Not_ztui. Anything
    // else, such as 7, becomes type 1 with 7 in ztui_private and the remaining members zero.
    if (id == 0)
        return Zero_ztui;
    if (id == 0xFFFFFFFFu)
        return Not_ztui;
    ztui_t z{};
    z.ztui_type = 1;
    z.ztui_private = id;
    return z;
}

// Fills a zeroed local record; on failure its free pass releases what the
// fill made. The top record is allocated only when the caller gave none.
template <typename D, typename F> D *convert(D *dst, xdrproc_t release, F fill) {
    // The fill works on this local copy, so the caller's record is not changed until the fill has
    // succeeded. Whatever dst held before is overwritten without being released, so it must own
    // nothing when it is passed in.
    D tmp;
    std::memset(&tmp, 0, sizeof tmp);
    D *top = dst;
    if (top == nullptr) {
        // Made before the fill, so a failure here leaves nothing else to release. With a null dst
        // this is also the first allocation counted by the test countdown.
        top = static_cast<D *>(conv_calloc(1, sizeof(D)));
        if (top == nullptr)
            return nullptr;
    }
    if (!fill(tmp)) {
        // The free pass walks tmp as it stands. A fill must therefore attach each block to the
        // record as soon as it is made, with its count or union status already set, or the block
        // is missed.
        __zent_xdr_free(release, &tmp);
        if (dst == nullptr)
            std::free(top);
        else
            std::memset(dst, 0, sizeof *dst);
        return nullptr;
    }
    *top = tmp;
    // The structure copy hands ownership of the nested blocks to the result; tmp is not released
    // on this path.
    return top;
}

// Element arrays: nothing is allocated for a count of 0.
template <typename S, typename D, typename F>
bool conv_array(const S *src, u_int n, D **out_val, u_int *out_len, F each) {
    *out_val = nullptr;
    *out_len = 0;
    // An empty array succeeds with a null pointer and length 0, even when src is null.
    if (n == 0)
        return true;
    // A count without an array is a malformed source and fails the whole conversion.
    if (src == nullptr)
        return false;
    // Pointer and length are stored before the elements are converted, so a failure halfway still
    // leaves the array reachable for release.
    D *v = static_cast<D *>(conv_calloc(n, sizeof(D)));
    if (v == nullptr)
        return false;
    *out_val = v;
    *out_len = n;
    for (u_int i = 0; i < n; ++i)
        if (!each(src[i], v[i]))
            return false;
    return true;
}

const char *first_value(attrlist list, const char *name) {
    attr *a = attrlist_find(list, name);
    // An attribute without values counts as absent. The returned text belongs to the list, so
    // callers that keep it have to copy it.
    if (a == nullptr || a->a_values == nullptr)
        return nullptr;
    return a->a_values->v_text;
}

// ---- save-set copies and fragments ----

bool frag_up(const ssfrag_t &s, ssfrag6_t &d) {
    d.sf6_offset = static_cast<zt_off64_t>(zext(s.sf_offset));
    d.sf6_volid = id_up(s.sf_volid);
    // The one signed word of the fragment: -1 becomes 64 one bits in the unsigned count, and
    // low_signed in frag_down turns it back into -1.
    d.sf6_counts[0] = static_cast<zt_uint64_t>(sext(s.sf_word));
    d.sf6_counts[1] = zext(s.sf_words[0]);
    d.sf6_counts[2] = zext(s.sf_words[1]);
    // This time is widened without sign, unlike the save time of the record: 0x80000000 becomes
    // 2147483648.
    d.sf6_time = static_cast<zt_time64_t>(zext(s.sf_words[2]));
    return true;
}

bool frag_down(const ssfrag6_t &s, ssfrag_t &d) {
    d.sf_offset = static_cast<uint32_t>(s.sf6_offset);
    // Only ztui_private fits the old id; the type and the rest of the ztui_t are dropped, so ids
    // that differ in those alone become equal.
    d.sf_volid = s.sf6_volid.ztui_private;
    d.sf_word = low_signed(s.sf6_counts[0]);
    d.sf_words[0] = low_word(s.sf6_counts[1]);
    d.sf_words[1] = low_word(s.sf6_counts[2]);
    d.sf_words[2] = low_word(static_cast<zt_uint64_t>(s.sf6_time));
    return true;
}

// Every copy and fragment array is made before the record is filled.
bool clones_up(const ss_t &s, ss6_t &d) {
    // The callback converts nothing: this call just allocates zeroed copies. Their fragment counts
    // stay 0 until the next loop, which keeps an early failure releasable.
    if (!conv_array(s.ss_clones.ss_clones_val, s.ss_clones.ss_clones_len,
                    &d.ss6_clones.ss6_clones_val, &d.ss6_clones.ss6_clones_len,
                    [](const ssclone_t &, ssclone6_t &) { return true; }))
        return false;
    for (u_int i = 0; i < d.ss6_clones.ss6_clones_len; ++i) {
        const ssclone_t &c = s.ss_clones.ss_clones_val[i];
        ssclone6_t &e = d.ss6_clones.ss6_clones_val[i];
        if (!conv_array(c.sc_frags.sc_frags_val, c.sc_frags.sc_frags_len,
                        &e.sc6_frags.sc6_frags_val, &e.sc6_frags.sc6_frags_len,
                        [](const ssfrag_t &, ssfrag6_t &) { return true; }))
            return false;
    }
    // Past this point nothing in the function can fail, so the values are filled in without
    // further checks.
    for (u_int i = 0; i < d.ss6_clones.ss6_clones_len; ++i) {
        const ssclone_t &c = s.ss_clones.ss_clones_val[i];
        ssclone6_t &e = d.ss6_clones.ss6_clones_val[i];
        e.sc6_time = static_cast<zt_time64_t>(zext(c.sc_time));
        e.sc6_word = static_cast<nulong_t>(c.sc_word);
        for (u_int j = 0; j < e.sc6_frags.sc6_frags_len; ++j)
            frag_up(c.sc_frags.sc_frags_val[j], e.sc6_frags.sc6_frags_val[j]);
    }
    return true;
}

bool clones_down(const ss6_t &s, ss_t &d) {
    // The same two passes as clones_up, in the other direction: copies, then their fragment
    // arrays, then values.
    if (!conv_array(s.ss6_clones.ss6_clones_val, s.ss6_clones.ss6_clones_len,
                    &d.ss_clones.ss_clones_val, &d.ss_clones.ss_clones_len,
                    [](const ssclone6_t &, ssclone_t &) { return true; }))
        return false;
    for (u_int i = 0; i < d.ss_clones.ss_clones_len; ++i) {
        const ssclone6_t &c = s.ss6_clones.ss6_clones_val[i];
        ssclone_t &e = d.ss_clones.ss_clones_val[i];
        if (!conv_array(c.sc6_frags.sc6_frags_val, c.sc6_frags.sc6_frags_len,
                        &e.sc_frags.sc_frags_val, &e.sc_frags.sc_frags_len,
                        [](const ssfrag6_t &, ssfrag_t &) { return true; }))
            return false;
    }
    for (u_int i = 0; i < d.ss_clones.ss_clones_len; ++i) {
        const ssclone6_t &c = s.ss6_clones.ss6_clones_val[i];
        ssclone_t &e = d.ss_clones.ss_clones_val[i];
        // Cut to the low 32 bits as an unsigned value, the inverse of the unsigned widening in
        // clones_up.
        e.sc_time = low_word(static_cast<zt_uint64_t>(c.sc6_time));
        e.sc_word = c.sc6_word;
        for (u_int j = 0; j < e.sc_frags.sc_frags_len; ++j)
            frag_down(c.sc6_frags.sc6_frags_val[j], e.sc_frags.sc_frags_val[j]);
    }
    return true;
}

// ---- records ----

bool fill_ss6(const ss_t &s, ss6_t &d) {
    if (!clones_up(s, d))
        return false;
    d.ss6_rflags = static_cast<nulong_t>(s.ss_rflags);
    d.ss6_id = id_up(s.ss_id);
    d.ss6_clientid = id_up(s.ss_clientid);
    // The old record has a single time, so it fills the first three slots; the fourth is 0.
    // fill_ss5 reads back slot 0.
    d.ss6_times[0] = d.ss6_times[1] = d.ss6_times[2] = sext(s.ss_savetime);
    d.ss6_times[3] = 0;
    // The old record has no source for this id, so it gets the special value that id_up uses for
    // all ones.
    d.ss6_other = Not_ztui;
    // Group and annotation are members of their own in version 6 but attributes in version 5, so
    // they are taken from the first value of the attribute of that name. A missing attribute
    // leaves the member null.
    if (!dup_str(s.ss_client, &d.ss6_client) || !dup_str(s.ss_name, &d.ss6_name) ||
        !dup_str(first_value(s.ss_attrs, "group"), &d.ss6_group) ||
        !dup_str(first_value(s.ss_attrs, "annotation"), &d.ss6_annotation))
        return false;
    d.ss6_level = static_cast<nulong_t>(s.ss_level);
    d.ss6_flags = static_cast<nulong_t>(s.ss_flags);
    d.ss6_size = zext(s.ss_size);
    d.ss6_count = zext(s.ss_count);
    d.ss6_expiry = sext(s.ss_expiry);
    const char *b = first_value(s.ss_attrs, "browse policy");
    const char *r = first_value(s.ss_attrs, "retention policy");
    // The policy is text in the attribute and a number in the record: "4" gives 4, and a missing
    // or non-numeric value gives 0.
    d.ss6_browse = static_cast<nulong_t>(b ? std::atoi(b) : 0);
    d.ss6_retention = static_cast<nulong_t>(r ? std::atoi(r) : 0);
    // The whole list is duplicated, including the attributes already lifted into members. That is
    // why fill_ss5 can rebuild them from the list alone.
    d.ss6_attrs = attrlist_dup(s.ss_attrs);
    return true;
}

bool fill_ss5(const ss6_t &s, ss_t &d) {
    if (!clones_down(s, d))
        return false;
    d.ss_rflags = s.ss6_rflags;
    // Slot 0 is the save time; the other three times have no place in the old record.
    d.ss_savetime = low_time(s.ss6_times[0]);
    d.ss_id = s.ss6_id.ztui_private;
    d.ss_clientid = s.ss6_clientid.ztui_private;
    if (!dup_str(s.ss6_client, &d.ss_client) || !dup_str(s.ss6_name, &d.ss_name))
        return false;
    // Reads the low 32 bits as signed, which restores negative levels: 0xFFFFFFFD becomes -3.
    d.ss_level = static_cast<int32_t>(s.ss6_level);
    d.ss_flags = s.ss6_flags;
    d.ss_size = low_word(s.ss6_size);
    d.ss_count = low_word(s.ss6_count);
    d.ss_expiry = low_time(s.ss6_expiry);
    d.ss_attrs = attrlist_dup(s.ss6_attrs);
    return true;
}

bool fill_vol6(const vol_t &s, vol6_t &d) {
    // The id list is converted first, with id_up applied to each element, so the special values 0
    // and all ones are kept here too.
    if (!conv_array(s.vl_ssids.ssids_t_val, s.vl_ssids.ssids_t_len, &d.vl6_ssids.ssids6_t_val,
                    &d.vl6_ssids.ssids6_t_len, [](const ssid_t &a, ztui_t &b) {
                        b = id_up(a);
                        return true;
                    }))
        return false;
    d.vl6_rflags = static_cast<nulong_t>(s.vl_rflags);
    d.vl6_id = id_up(s.vl_id);
    if (!dup_str(s.vl_name, &d.vl6_name) || !dup_str(s.vl_mediatype, &d.vl6_mediatype) ||
        !dup_str(s.vl_str3, &d.vl6_str3) || !dup_str(s.vl_location, &d.vl6_location) ||
        !dup_str(s.vl_str5, &d.vl6_str5) || !dup_str(s.vl_str6, &d.vl6_str6))
        return false;
    const u_long *w = s.vl_words; // w[n-1] is word n
    d.vl6_word1 = static_cast<nulong_t>(w[0]);
    // Words 2 to 6 become the five counts: w[1] goes to vl6_counts[0] and w[5] to vl6_counts[4].
    for (int i = 0; i < 5; ++i)
        d.vl6_counts[i] = zext(w[1 + i]);
    d.vl6_word8 = static_cast<nulong_t>(w[7]);
    // Word 7 is a time and word 8 a plain word, so these two sit between the runs copied by the
    // loops. Times in volume words are widened without sign.
    d.vl6_times[0] = static_cast<zt_time64_t>(zext(w[6]));
    // Words 9 to 11 follow as vl6_times[1] to [3]; for example w[9] ends up in vl6_times[2].
    for (int i = 0; i < 3; ++i)
        d.vl6_times[1 + i] = static_cast<zt_time64_t>(zext(w[8 + i]));
    // No old word supplies the fifth time or the attribute list, so both are left empty. fill_vol5
    // ignores them on the way back.
    d.vl6_times[4] = 0;
    for (int i = 0; i < 4; ++i)
        d.vl6_words[i] = static_cast<nulong_t>(w[11 + i]);
    d.vl6_attrs = nullptr;
    return true;
}

bool fill_vol5(const vol6_t &s, vol_t &d) {
    if (!conv_array(s.vl6_ssids.ssids6_t_val, s.vl6_ssids.ssids6_t_len, &d.vl_ssids.ssids_t_val,
                    &d.vl_ssids.ssids_t_len, [](const ztui_t &a, ssid_t &b) {
                        b = a.ztui_private;
                        return true;
                    }))
        return false;
    d.vl_rflags = s.vl6_rflags;
    d.vl_id = s.vl6_id.ztui_private;
    if (!dup_str(s.vl6_name, &d.vl_name) || !dup_str(s.vl6_mediatype, &d.vl_mediatype) ||
        !dup_str(s.vl6_str3, &d.vl_str3) || !dup_str(s.vl6_location, &d.vl_location) ||
        !dup_str(s.vl6_str5, &d.vl_str5) || !dup_str(s.vl6_str6, &d.vl_str6))
        return false;
    // The mapping of fill_vol6 in reverse; an index changed in one function has to be changed in
    // the other. All 15 words from w[0] to w[14] are written.
    u_long *w = d.vl_words;
    w[0] = s.vl6_word1;
    for (int i = 0; i < 5; ++i)
        w[1 + i] = low_word(s.vl6_counts[i]);
    w[7] = s.vl6_word8;
    w[6] = low_word(static_cast<zt_uint64_t>(s.vl6_times[0]));
    for (int i = 0; i < 3; ++i)
        w[8 + i] = low_word(static_cast<zt_uint64_t>(s.vl6_times[1 + i]));
    for (int i = 0; i < 4; ++i)
        w[11 + i] = s.vl6_words[i];
    return true;
}

bool fill_svi6(const select_vol_info &s, select_vol6_info &d) {
    if (!dup_str(s.svi_str1, &d.svi6_str1) || !dup_str(s.svi_str2, &d.svi6_str2) ||
        !dup_str(s.svi_str3, &d.svi6_str3))
        return false;
    d.svi6_word1 = static_cast<nulong_t>(s.svi_word1);
    d.svi6_word2 = static_cast<nulong_t>(s.svi_word2);
    d.svi6_word3 = static_cast<nulong_t>(s.svi_word3);
    d.svi6_range.mr6_first = sext(s.svi_range.mr_first);
    d.svi6_range.mr6_second = sext(s.svi_range.mr_second);
    // Widened with its sign and then stored unsigned, so a count of -1 becomes 64 one bits instead
    // of 4294967295.
    d.svi6_range.mr6_count = static_cast<zt_uint64_t>(static_cast<int64_t>(s.svi_range.mr_count));
    d.svi6_attrs = attrlist_dup(s.svi_attrs);
    d.svi6_volid = id_up(s.svi_volid);
    d.svi6_word = s.svi_word;
    return true;
}

bool fill_svi5(const select_vol6_info &s, select_vol_info &d) {
    if (!dup_str(s.svi6_str1, &d.svi_str1) || !dup_str(s.svi6_str2, &d.svi_str2) ||
        !dup_str(s.svi6_str3, &d.svi_str3))
        return false;
    d.svi_word1 = s.svi6_word1;
    d.svi_word2 = s.svi6_word2;
    d.svi_word3 = s.svi6_word3;
    d.svi_range.mr_first = low_time(s.svi6_range.mr6_first);
    d.svi_range.mr_second = low_time(s.svi6_range.mr6_second);
    // The low 32 bits read as signed give -1 back for such a count.
    d.svi_range.mr_count = static_cast<int32_t>(static_cast<uint32_t>(s.svi6_range.mr6_count));
    d.svi_attrs = attrlist_dup(s.svi6_attrs);
    d.svi_volid = s.svi6_volid.ztui_private;
    d.svi_word = s.svi6_word;
    return true;
}

// ---- lists ----

// Record member of a list node, and the conversion of one record.
template <typename SN, typename DN, typename SR, typename DR>
bool fill_list(const SN &src, DN &first, SR *SN::*srec, DR *DN::*drec,
               bool (*fill)(const SR &, DR &), xdrproc_t rec_release) {
    // The first node is part of the record that convert supplies; later nodes are allocated here.
    // A source node without a record still gets a node, so the list keeps its length and order.
    DN *tail = &first;
    for (const SN *n = &src; n != nullptr; n = n->next) {
        if (n != &src) {
            DN *node = static_cast<DN *>(conv_calloc(1, sizeof(DN)));
            if (node == nullptr)
                return false;
            // The node is linked in before its record is converted, so a later failure can still
            // release it by walking the list from the first node.
            tail->next = node;
            tail = node;
        }
        if (n->*srec != nullptr) {
            // A null destination makes convert allocate the record and release its own partial
            // work on failure. The pointer is attached to the node only once the record is
            // complete.
            DR *r = convert(static_cast<DR *>(nullptr), rec_release,
                            [&](DR &d) { return fill(*(n->*srec), d); });
            if (r == nullptr)
                return false;
            tail->*drec = r;
        }
    }
    return true;
}

// ---- replies ----

bool copy_err(const errinfo &s, errinfo &d) {
    d.code = s.code;
    // The text is duplicated so that source and copy can be released independently of each other.
    if (!dup_str(s.text, &d.text))
        return false;
    err_dup(&s);
    return true;
}

template <typename SL, typename DL, typename F> bool conv_list_ptr(SL *src, DL **out, F list_conv) {
    *out = nullptr;
    // A null list is a valid empty reply and not a failure.
    if (src == nullptr)
        return true;
    *out = list_conv(src, static_cast<DL *>(nullptr));
    // src is not null at this point, so a null result from the list converter can only mean that
    // it failed.
    return *out != nullptr;
}

} // namespace

void mmdbconv_fail_alloc_after(unsigned n) {
    // A value of n makes the n-th allocation from now fail, and 0 cancels a pending failure.
    fail_after.store(n);
}

// ---- ids ----

ztui_t *ssid5_to_ssid6(ssid_t id, ztui_t *dst) {
    // A null dst asks for a heap record, which then belongs to the caller. With a dst supplied the
    // conversion cannot fail.
    if (dst == nullptr) {
        dst = static_cast<ztui_t *>(conv_calloc(1, sizeof(ztui_t)));
        if (dst == nullptr)
            return nullptr;
    }
    *dst = id_up(id);
    return dst;
}

ztui_t *volid5_to_volid6(volid_t id, ztui_t *dst) {
    // Both id kinds are 32-bit numbers in version 5 and follow the same mapping.
    return ssid5_to_ssid6(id, dst);
}

ssid_t ssid6_to_ssid5(const ztui_t *id, ssid_t *dst) {
    // A null id reads as 0. The value is returned as well as stored, so dst may be null.
    ssid_t v = id ? id->ztui_private : 0;
    if (dst != nullptr)
        *dst = v;
    return v;
}

volid_t volid6_to_volid5(const ztui_t *id, volid_t *dst) {
    return ssid6_to_ssid5(id, dst);
}

bool_t is_old_ssid(const ztui_t *id) {
    if (id == nullptr)
        return FALSE;
    // Tells by the type alone whether the id counts as an old one; the private part is not
    // examined, and a null id is not old.
    uint32_t t = id->ztui_type;
    return t == 0 || t == 1 || t == 3 || t == 0xFFFFFFFFu;
}

bool_t is_old_volid(const ztui_t *id) {
    if (id == nullptr)
        return FALSE;
    // The accepted set differs from that for save sets: type 2 is accepted here, while 3 and all
    // ones are not.
    uint32_t t = id->ztui_type;
    return t == 0 || t == 1 || t == 2;
}

// ---- arrays ----

times64_t *times5_to_times6(const times_t *src, times64_t *dst) {
    // A null source gives null, and so does a failed conversion; a caller that needs to tell them
    // apart has to test src itself.
    if (src == nullptr)
        return nullptr;
    // The filter passed here must be that of the destination type, because it releases the partly
    // built result and not the source.
    return convert(dst, P(xdr_times64_t), [&](times64_t &d) {
        return conv_array(src->times_t_val, src->times_t_len, &d.times64_t_val, &d.times64_t_len,
                          [](const time_t &a, zt_time64_t &b) {
                              b = sext(a);
                              return true;
                          });
    });
}

times_t *times6_to_times5(const times64_t *src, times_t *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_times_t), [&](times_t &d) {
        return conv_array(src->times64_t_val, src->times64_t_len, &d.times_t_val, &d.times_t_len,
                          [](const zt_time64_t &a, time_t &b) {
                              b = low_time(a);
                              return true;
                          });
    });
}

ssids6_t *ssids5_to_ssids6(const ssids_t *src, ssids6_t *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ssids6_t), [&](ssids6_t &d) {
        return conv_array(src->ssids_t_val, src->ssids_t_len, &d.ssids6_t_val, &d.ssids6_t_len,
                          [](const ssid_t &a, ztui_t &b) {
                              b = id_up(a);
                              return true;
                          });
    });
}

ssids_t *ssids6_to_ssids5(const ssids6_t *src, ssids_t *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ssids_t), [&](ssids_t &d) {
        return conv_array(src->ssids6_t_val, src->ssids6_t_len, &d.ssids_t_val, &d.ssids_t_len,
                          [](const ztui_t &a, ssid_t &b) {
                              // No type check is made: any ztui_t is reduced to its private part,
                              // so callers can use is_old_ssid beforehand.
                              b = a.ztui_private;
                              return true;
                          });
    });
}

// ---- records ----

ss6_t *ss5_to_ss6(const ss_t *src, ss6_t *dst) {
    // Unlike the downward conversion, a null source returns dst as it was, with no write to it.
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_ss6_t), [&](ss6_t &d) { return fill_ss6(*src, d); });
}

ss_t *ss6_to_ss5(const ss6_t *src, ss_t *dst) {
    // Here a null source gives null and leaves dst alone, so a non-null return does mean a
    // converted record.
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ss_t), [&](ss_t &d) { return fill_ss5(*src, d); });
}

vol6_t *v5_to_v6(const vol_t *src, vol6_t *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_vol6_t), [&](vol6_t &d) { return fill_vol6(*src, d); });
}

vol_t *v6_to_v5(const vol6_t *src, vol_t *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_vol_t), [&](vol_t &d) { return fill_vol5(*src, d); });
}

select_vol6_info *svi5_to_svi6(const select_vol_info *src, select_vol6_info *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_select_vol6_info),
                   [&](select_vol6_info &d) { return fill_svi6(*src, d); });
}

select_vol_info *svi6_to_svi5(const select_vol6_info *src, select_vol_info *dst) {
    // Returns dst for a null source, in contrast to the other downward record conversions.
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_select_vol_info),
                   [&](select_vol_info &d) { return fill_svi5(*src, d); });
}

// ---- lists ----

ss6_lst *sl5_to_sl6(const ss_lst *src, ss6_lst *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_ss6_lst), [&](ss6_lst &d) {
        // The two member pointers tell fill_list where a node keeps its record. The node list is
        // released by the list filter, the single record by the filter passed last.
        return fill_list(*src, d, &ss_lst::ss, &ss6_lst::ss, fill_ss6, P(xdr_ss6_t));
    });
}

ss_lst *sl6_to_sl5(const ss6_lst *src, ss_lst *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ss_lst), [&](ss_lst &d) {
        return fill_list(*src, d, &ss6_lst::ss, &ss_lst::ss, fill_ss5, P(xdr_ss_t));
    });
}

vol6_lst *vl5_to_vl6(const vol_lst *src, vol6_lst *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_vol6_lst), [&](vol6_lst &d) {
        return fill_list(*src, d, &vol_lst::vol, &vol6_lst::vol, fill_vol6, P(xdr_vol6_t));
    });
}

vol_lst *vl6_to_vl5(const vol6_lst *src, vol_lst *dst) {
    // Null in gives null out, which conv_list_ptr avoids by testing for an empty list first.
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_vol_lst), [&](vol_lst &d) {
        return fill_list(*src, d, &vol6_lst::vol, &vol_lst::vol, fill_vol5, P(xdr_vol_t));
    });
}

// ---- replies ----

ss6r_rslt *ssr5_to_ssr6(const ssr_rslt *src, ss6r_rslt *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_ss6r_rslt), [&](ss6r_rslt &d) {
        // The status goes in before either union arm is filled: on failure the free pass uses it
        // to choose the arm to release.
        d.status = src->status;
        // Any status other than MMDB_RECORDS selects the error arm, so the source list must not be
        // read in that case.
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        d.u.recs.flag = src->u.recs.flag;
        return conv_list_ptr(src->u.recs.list, &d.u.recs.list, sl5_to_sl6);
    });
}

vol6r_rslt *vol5r_to_vol6r(const volr_rslt *src, vol6r_rslt *dst) {
    if (src == nullptr)
        return dst;
    return convert(dst, P(xdr_vol6r_rslt), [&](vol6r_rslt &d) {
        d.status = src->status;
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        d.u.recs.flag = src->u.recs.flag;
        return conv_list_ptr(src->u.recs.list, &d.u.recs.list, vl5_to_vl6);
    });
}

ss_rslt *sr6_to_sr5(const ss6_rslt *src, ss_rslt *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ss_rslt), [&](ss_rslt &d) {
        d.status = src->status;
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        // This reply has its list directly in the union, without the flag that the range replies
        // carry.
        return conv_list_ptr(src->u.list, &d.u.list, sl6_to_sl5);
    });
}

ssr_rslt *ssr6_to_ssr5(const ss6r_rslt *src, ssr_rslt *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_ssr_rslt), [&](ssr_rslt &d) {
        d.status = src->status;
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        d.u.recs.flag = src->u.recs.flag;
        return conv_list_ptr(src->u.recs.list, &d.u.recs.list, sl6_to_sl5);
    });
}

vol_rslt *vr6_to_vr5(const vol6_rslt *src, vol_rslt *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_vol_rslt), [&](vol_rslt &d) {
        d.status = src->status;
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        return conv_list_ptr(src->u.list, &d.u.list, vl6_to_vl5);
    });
}

volr_rslt *vol6r_to_vol5r(const vol6r_rslt *src, volr_rslt *dst) {
    if (src == nullptr)
        return nullptr;
    return convert(dst, P(xdr_volr_rslt), [&](volr_rslt &d) {
        d.status = src->status;
        if (src->status != MMDB_RECORDS)
            return copy_err(src->u.err, d.u.err);
        // The flag is copied unchanged; only the records behind the list need converting.
        d.u.recs.flag = src->u.recs.flag;
        return conv_list_ptr(src->u.recs.list, &d.u.recs.list, vl6_to_vl5);
    });
}

// ---- version 4 ----

long old_ss_level(u_long oldflags) {
    // Bit 0x10000000 marks that a level is stored in the top byte. Without it the level is -2.
    if ((oldflags & 0x10000000u) == 0)
        return -2;
    // The marker bit is removed from the top byte, and 0x20 then means a negative level.
    // 0x15000000 gives 5, while 0x33000000 leaves 0x23 and gives -3.
    unsigned b = static_cast<unsigned>((oldflags >> 24) & 0xFFu) & ~0x10u;
    if (b & 0x20u)
        return -static_cast<long>(b & ~0x20u);
    return static_cast<long>(b);
}

u_long old_ss_flags(u_long oldflags) {
    u_long f = oldflags & ~static_cast<u_long>(0x1u | 0x2u | 0x8u);
    // With the marker set, the top byte holds the level and is cleared from the flags; otherwise
    // its bits are kept. For example 0x1500000F loses 0xB and the top byte, then gains 0x100,
    // which makes 0x104.
    if (oldflags & 0x10000000u)
        f &= 0xFFFFFFu;
    return f | 0x100u;
}

u_long new_ss_oldflags(long level, u_long flags) {
    u_long f = flags & 0xFFFFFFu;
    // Negative levels from -3 down are stored with 0x20 added to their size: -3 becomes 35, or
    // 0x23, and the result carries 0x33 in its top byte.
    if (level <= -3)
        level = 32 - level;
    // Levels -1 and -2 are still negative here, so they set neither the marker nor any level bits.
    if (level >= 0)
        f |= 0x10000000u | (static_cast<u_long>(level & 0xFF) << 24);
    // Bit 0x4 is left as it was only when 0x10000 is set and 0x200 is clear; flags of 0 or 0x10200
    // both gain it.
    if (!((flags & 0x10000u) && !(flags & 0x200u)))
        f |= 0x4u;
    return f;
}

namespace {

bool name_from_old(const char (&field)[64], char **out) {
    // A name that fills all 64 bytes has no terminator, so the search is bounded by the field. The
    // extra zeroed byte allocated next supplies one.
    size_t n = strnlen(field, sizeof field);
    char *p = static_cast<char *>(conv_calloc(1, n + 1));
    if (p == nullptr)
        return false;
    std::memcpy(p, field, n);
    *out = p;
    return true;
}

// Up to 64 bytes; a longer name is cut where no multi-byte character is split.
void name_to_old(const char *name, char (&field)[64]) {
    if (name == nullptr)
        return;
    size_t n = std::strlen(name);
    if (n > sizeof field) {
        n = sizeof field;
        // In UTF-8 a byte of the form 10xxxxxx continues a character. If a two-byte character
        // occupies bytes 63 and 64, n steps back from 64 to 63 and the whole character is left
        // out.
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0u) == 0x80u)
            --n;
    }
    // A name of exactly 64 bytes is stored without a terminator. Shorter ones rely on the caller
    // having zeroed the field.
    std::memcpy(field, name, n);
}

} // namespace

int old_ss_new(const ssidb_t *old, ss_t *ss) {
    if (old == nullptr || ss == nullptr)
        return 0;
    // Clears the record without releasing earlier contents, so ss must own nothing on entry.
    // Clones and attributes stay empty.
    std::memset(ss, 0, sizeof *ss);
    ss->ss_rflags = 0;
    ss->ss_savetime = old->sid_savetime;
    ss->ss_id = old->sid_id;
    ss->ss_clientid = 0;
    if (!name_from_old(old->sid_client, &ss->ss_client) ||
        !name_from_old(old->sid_name, &ss->ss_name)) {
        // Releases the first name if the second failed, then clears the record so that no freed
        // pointer is left behind for the caller.
        __zent_xdr_free(P(xdr_ss_t), ss);
        std::memset(ss, 0, sizeof *ss);
        return 0;
    }
    // Level and flags share one old word, so the same sid_flags value is split by two functions;
    // new_ss_oldflags joins them again.
    ss->ss_level = old_ss_level(old->sid_flags);
    ss->ss_flags = old_ss_flags(old->sid_flags);
    ss->ss_size = old->sid_size;
    ss->ss_count = old->sid_count;
    ss->ss_expiry = old->sid_expiry;
    return 1;
}

void new_ss_old(const ss_t *ss, ssidb_t *old) {
    if (old == nullptr)
        return;
    // Also clears sid_rid, so new_ssclone_old has to be called after this function or its eight
    // bytes are lost. With a null ss the record is left all zero.
    std::memset(old, 0, sizeof *old);
    if (ss == nullptr)
        return;
    name_to_old(ss->ss_client, old->sid_client);
    name_to_old(ss->ss_name, old->sid_name);
    old->sid_savetime = ss->ss_savetime;
    old->sid_expiry = ss->ss_expiry;
    old->sid_size = ss->ss_size;
    old->sid_count = ss->ss_count;
    old->sid_id = ss->ss_id;
    // The client id, clones and attributes of ss are not carried over.
    old->sid_flags = new_ss_oldflags(ss->ss_level, ss->ss_flags);
    old->sid_word = 0;
}

void new_ssclone_old(const ssclone_t *clone, ssidb_t *old) {
    if (clone == nullptr || old == nullptr)
        return;
    // The two words are stored in network byte order, so the bytes are the same on any host: a
    // time of 1 becomes 00 00 00 01.
    uint32_t w[2] = {htonl(static_cast<uint32_t>(clone->sc_time)),
                     htonl(static_cast<uint32_t>(clone->sc_word))};
    // Copied as bytes, because the id field need not be aligned for 32-bit access. Only its first
    // eight bytes change.
    std::memcpy(old->sid_rid.rid_bytes, w, sizeof w);
}

void old_ssclone_new(ssclone_t *clone, const ssidb_t *old) {
    if (clone == nullptr || old == nullptr)
        return;
    uint32_t w[2];
    // Reads back the layout written by new_ssclone_old, time first. The fragment list of the clone
    // is not touched.
    std::memcpy(w, old->sid_rid.rid_bytes, sizeof w);
    clone->sc_time = ntohl(w[0]);
    clone->sc_word = ntohl(w[1]);
}
