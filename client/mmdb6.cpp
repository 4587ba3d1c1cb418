// The media database client's version-6 operations: the version-6
// procedures on a version-6 connection; on a version-5 one the arguments go
// down to the version-5 records and the results come back up.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "client/mmdb.h"
#include "client/mmdb_conv.h"
#include "client/mmdb_int.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace vdx::client::mdb;

namespace {

// Each query or change here first gets the calling thread's connection, then branches on the
// version held in that thread's area. On version 6 a call stub fills a reply on the stack, and a
// result check takes out what the caller keeps. On version 5 ids, times and records are narrowed,
// a version-5 call does the work, and up() widens the answer and releases the narrow one. The
// connection has to come before the version test, because on_v6 only reads the area and connects
// nothing.
bool on_v6() {
    return mmdb_get_area()->version == MMDBVERS_6;
}

// Keeps the low 32 bits and sign-extends them, so the result has the range of a signed 32-bit
// time: -1 stays -1, and 4294967297 (2^32 + 1) becomes 1.
time_t low32(zt_time64_t t) {
    return static_cast<time_t>(static_cast<int32_t>(static_cast<uint32_t>(t)));
}

// A version-5 result converted up; the version-5 one is released.
template <class T6, class T5> T6 *up(T5 *v5, T6 *(*conv)(const T5 *, T6 *), void (*drop)(T5 *)) {
    // Null means the version-5 call gave nothing, and it passes through, so callers can wrap a
    // call without testing it first.
    if (v5 == nullptr)
        return nullptr;
    T6 *v6 = conv(v5, nullptr);
    // Released even when the conversion returned null, so nothing leaks on that path. The
    // version-6 result must therefore never point into the version-5 one.
    drop(v5);
    return v6;
}

// up() and update_down() take a plain function pointer of one exact type; these small wrappers
// give the templated release routines such a type.
void drop_ss_lst(ss_lst *l) {
    free_list(l);
}
void drop_vol_lst(vol_lst *l) {
    free_list(l);
}
// free_rec is selected by the list type that carries the record, not by the record type itself.
void drop_ss(ss_t *s) {
    free_rec<ss_lst>(s);
}
void drop_vol(vol_t *v) {
    free_rec<vol_lst>(v);
}
// For replies handed over whole: the pass with the XDR routine releases what the reply points to,
// and only then can the top structure go, since that pass still reads it.
template <class R> void drop_reply(R *r, bool_t (*f)(XDR *, R *)) {
    release(f, r);
    std::free(r);
}
void drop_ssr(ssr_rslt *r) {
    drop_reply(r, xdr_ssr_rslt);
}
void drop_volr(volr_rslt *r) {
    drop_reply(r, xdr_volr_rslt);
}

// The two overloads pick the converter and the release routine from the list type; a null list
// stays null.
ss6_lst *up_list(ss_lst *l) {
    return up(l, sl5_to_sl6, drop_ss_lst);
}
vol6_lst *up_list(vol_lst *l) {
    return up(l, vl5_to_vl6, drop_vol_lst);
}

errinfo *no_memory() {
    return err_set(ERR_TYPE_SYSTEM, ENOMEM);
}

// The version-5 form of a version-6 record for an update, released after.
template <class T5, class T6>
errinfo *update_down(T6 *rec, T5 *(*conv)(const T6 *, T5 *), errinfo *(*update5)(T5 *),
                     void (*drop)(T5 *)) {
    // A null record is not converted but handed to the version-5 update as null, so that function
    // decides what to answer. Only a null from converting a real record counts as lack of memory.
    T5 *r5 = rec != nullptr ? conv(rec, nullptr) : nullptr;
    if (rec != nullptr && r5 == nullptr)
        return no_memory();
    // The update works on the converted copy, so anything it changes there does not reach the
    // caller's version-6 record.
    errinfo *e = update5(r5);
    if (r5 != nullptr)
        drop(r5);
    return e;
}

} // namespace

VDX_BEGIN_DECLS

ss6_t *new_ss6(ztui_t *id, zt_time64_t savetime) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6_rslt r;
        return made(mmdb_ss6_result(clntmmdb_new_ss6_6(id, savetime, c, &r)));
    }
    ss_rslt r;
    // Read from the inside out: the id and time are narrowed, the result check takes the record
    // out of the reply, made() sees it while it is still version 5, and up() converts it last.
    return up(made(mmdb_ss_result(
                  clntmmdb_new_ss_5(ssid6_to_ssid5(id, nullptr), low32(savetime), c, &r))),
              ss5_to_ss6, drop_ss);
}

errinfo *update_ss6(ss6_t *ss) {
    errinfo *err = nullptr;
    // Without a connection the reason comes back through err and becomes the return value, unlike
    // the queries, which just return null.
    if (change_conn(false, &err) == nullptr)
        return err;
    if (on_v6()) {
        errinfo r;
        return change_result(clntmmdb_update_ss6_6(ss, mmdb_get_area()->client, &r), true);
    }
    return update_down(ss, ss6_to_ss5, update_ss, drop_ss);
}

ss6_lst *fetchss6_ids(ssids6_t *ids, bool_t details) {
    mmdb_area *a = mmdb_get_area();
    // Connects by hand instead of through conn(), so that a failure can be logged together with
    // the first id asked for.
    if (a->client == nullptr && !mmdb_get_client()) {
        // Starts empty, so a null or empty set is logged with a blank id instead of reading a
        // first element that is not there.
        char text[64] = "";
        if (ids != nullptr && ids->ssids6_t_len > 0)
            ztui_to_string(&ids->ssids6_t_val[0], text);
        // The literal 0 is the result of mmdb_get_client: this branch is reached only when it
        // returned 0.
        dprintf(1, "fetchss_ids failed ssid %s len %u Client 0x%p & mmdb_get_client() = %d\n", text,
                ids != nullptr ? ids->ssids6_t_len : 0u, static_cast<void *>(a->client), 0);
        return nullptr;
    }
    // Has to precede both paths below, as the version-6 stub takes the set by value and so
    // dereferences ids. A null set still causes a connection attempt first.
    if (ids == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6_rslt r;
        return mmdb_ss6list_result(clntmmdb_fetchss6_id_6(*ids, details, a->client, &r));
    }
    ssids_t *ids5 = ssids6_to_ssids5(ids, nullptr);
    if (ids5 == nullptr)
        return nullptr;
    ss6_lst *l = up_list(fetchss_ids(ids5, details));
    // The narrowed set must live until fetchss_ids has returned; it is this function's own copy
    // and is released whether or not a list came back.
    release_ptr(xdr_ssids_t, ids5);
    return l;
}

ss6_t *fetchss6_id(ztui_t *id, bool_t details) {
    if (id == nullptr)
        return nullptr;
    // A set of one that borrows the caller's id; nothing is copied, so the id only has to stay
    // valid during the call.
    ssids6_t ids = {1, id};
    return first_of(fetchss6_ids(&ids, details));
}

errinfo *delete_ss6(ztui_t *id) {
    errinfo *err = nullptr;
    if (change_conn(false, &err) == nullptr)
        return err;
    if (!on_v6())
        return delete_ss(ssid6_to_ssid5(id, nullptr));
    CLIENT *c = mmdb_get_area()->client;
    // A null id is replaced by a zeroed one in the set, so the set's single element is never a
    // null pointer. The delete call further down still gets the id as the caller passed it.
    ztui_t zero;
    std::memset(&zero, 0, sizeof zero);
    ssids6_t ids = {1, id != nullptr ? id : &zero};
    ss6_rslt r;
    // Deleting takes two calls, because the delete procedure wants the record's ss6_rflags, which
    // only the server's copy can supply. The delete has its own result er, as r still belongs to
    // the fetch that produced the record.
    return delete_found<ss6_lst>(
        clntmmdb_fetchss6_id_6(ids, TRUE, c, &r), xdr_ss6_rslt, [&](ss6_t *found) {
            errinfo er;
            return change_result(clntmmdb_delete_ss6_6(id, found->ss6_rflags, c, &er), true);
        });
}

ss6r_rslt *fetchss6_range(const char *client, const char *name, struct attr *attrs,
                          mmdb_range6 *range, nulong_t count, struct attr *attrs2, ztui_t *id,
                          bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6r_rslt r;
        ss6r_rslt *res = clntmmdb_fetchss6_range_6(client, name, attrs, range, count, attrs2, id,
                                                   details, c, &r);
        // The caller receives the complete reply and not just its list. As r lives on this stack,
        // whole_reply has to return something that outlives it.
        return whole_reply(res);
    }
    // Filled only when a range was given; otherwise null is passed below, so the unset fields are
    // never read.
    mmdb_range r5;
    if (range != nullptr) {
        r5.mr_first = low32(range->mr6_first);
        r5.mr_second = low32(range->mr6_second);
        r5.mr_count = static_cast<int>(range->mr6_count);
    }
    ssr_rslt *res5 =
        fetchss_range(client, name, attrs, range != nullptr ? &r5 : nullptr,
                      static_cast<long>(count), attrs2, ssid6_to_ssid5(id, nullptr), details);
    return up(res5, ssr5_to_ssr6, drop_ssr);
}

ss6_lst *fetchss6_name_attr(bool_t flag, const char *client, const char *name, zt_time64_t time,
                            nulong_t count, struct attr *attrs, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6_rslt r;
        // The stub takes attrs ahead of time and count, while this function takes them after.
        return mmdb_ss6list_result(
            clntmmdb_fetchss6_name_6(flag, client, name, attrs, time, count, details, c, &r));
    }
    return up_list(fetchss_name_attr(flag, client, name, low32(time), static_cast<long>(count),
                                     attrs, details));
}

ss6_lst *fetchss6_name(bool_t flag, const char *client, const char *name, zt_time64_t time,
                       nulong_t count, bool_t details) {
    return fetchss6_name_attr(flag, client, name, time, count, nullptr, details);
}

ss6_lst *fetchss6_times(const char *client, times64_t *times, bool_t details) {
    CLIENT *c = conn(false);
    // The null test guards the dereference of times in the version-6 call; it comes after the
    // connection attempt, so even a null argument may connect.
    if (c == nullptr || times == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6_rslt r;
        return mmdb_ss6list_result(clntmmdb_fetchss6_time_6(client, *times, details, c, &r));
    }
    times_t *t5 = times6_to_times5(times, nullptr);
    if (t5 == nullptr)
        return nullptr;
    ss6_lst *l = up_list(fetchss_times(client, t5, details));
    release_ptr(xdr_times_t, t5);
    return l;
}

ss6_t *fetchss6_time(const char *client, zt_time64_t savetime, bool_t details) {
    // Points at the parameter itself, which is enough because the set is not used after
    // fetchss6_times returns.
    times64_t t = {1, &savetime};
    return first_of(fetchss6_times(client, &t, details));
}

ss6_t *fetchss6_prev(ztui_t *id) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        ss6_rslt r;
        return mmdb_ss6_result(clntmmdb_fetchss6_prev_6(id, c, &r));
    }
    return up(fetchss_prev(ssid6_to_ssid5(id, nullptr)), ss5_to_ss6, drop_ss);
}

vol6_t *new_volume6(ztui_t *id) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return made(mmdb_vol6_result(clntmmdb_new_volume6_6(id, c, &r)));
    }
    vol_rslt r;
    // Unlike the save-set check used in new_ss6, the version-5 volume check returns a list, so
    // first_of has to reduce it to one record before made() and the conversion.
    return up(made(first_of(
                  mmdb_vol_result(clntmmdb_new_volume_5(volid6_to_volid5(id, nullptr), c, &r)))),
              v5_to_v6, drop_vol);
}

errinfo *update_volume6(vol6_t *vol) {
    errinfo *err = nullptr;
    if (change_conn(false, &err) == nullptr)
        return err;
    if (on_v6()) {
        errinfo r;
        return change_result(clntmmdb_update_volume6_6(vol, mmdb_get_area()->client, &r), true);
    }
    return update_down(vol, v6_to_v5, update_volume, drop_vol);
}

vol6r_rslt *select_vol6(select_vol6_info *info, bool_t flag) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6r_rslt r;
        vol6r_rslt *res = clntmmdb_select_vol6_6(info, flag, c, &r);
        return whole_reply(res);
    }
    select_vol_info *i5 = nullptr;
    // The conversion runs only for a non-null info. A null info goes on to select_vol as null,
    // while a failed conversion ends here without a call.
    if (info != nullptr && (i5 = svi6_to_svi5(info, nullptr)) == nullptr)
        return nullptr;
    volr_rslt *res5 = select_vol(i5, flag);
    // Reached with i5 still null when info was null. The reply is converted after this release, so
    // it must not refer to the selection.
    release_ptr(xdr_select_vol_info, i5);
    return up(res5, vol5r_to_vol6r, drop_volr);
}

vol6_lst *fetchvol6_ids(ztui_t *id, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return mmdb_vol6list_result(clntmmdb_fetchvol6_id_6(id, details, c, &r));
    }
    return up_list(fetchvol_ids(volid6_to_volid5(id, nullptr), details));
}

vol6_t *fetchvol6_id(ztui_t *id, bool_t details) {
    return first_of(fetchvol6_ids(id, details));
}

errinfo *delete_volume6(ztui_t *id) {
    errinfo *err = nullptr;
    if (change_conn(false, &err) == nullptr)
        return err;
    if (!on_v6())
        return delete_volume(volid6_to_volid5(id, nullptr));
    CLIENT *c = mmdb_get_area()->client;
    vol6_rslt r;
    // The same two steps as in delete_ss6: the volume is fetched to learn its vl6_rflags, which go
    // along with the delete.
    return delete_found<vol6_lst>(
        clntmmdb_fetchvol6_id_6(id, TRUE, c, &r), xdr_vol6_rslt, [&](vol6_t *found) {
            errinfo er;
            return change_result(clntmmdb_delete_volume6_6(id, found->vl6_rflags, c, &er), false);
        });
}

vol6_lst *fetchvol6_family(const char *str1, const char *str2, nulong_t word1, nulong_t word2,
                           bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return mmdb_vol6list_result(
            clntmmdb_fetchvol6_family_6(str1, str2, word1, word2, details, c, &r));
    }
    return up_list(fetchvol_family(str1, str2, word1, word2, details));
}

vol6_lst *fetchvol6_pool(const char *pool, nulong_t word1, nulong_t word2, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return mmdb_vol6list_result(clntmmdb_fetchvol6_pool_6(pool, word1, word2, details, c, &r));
    }
    return up_list(fetchvol_pool(pool, word1, word2, details));
}

vol6_lst *fetchvol6_name(const char *name, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return mmdb_vol6list_result(clntmmdb_fetchvol6_name_6(name, details, c, &r));
    }
    return up_list(fetchvol_name(name, details));
}

vol6_lst *fetchvol6_location(const char *location, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        // The stub needs a range, which this function's callers have no way to give, so a zeroed
        // one is sent.
        mmdb_range6 range;
        std::memset(&range, 0, sizeof range);
        vol6_rslt r;
        vol6_rslt *res = clntmmdb_fetchvol6_location_6(location, &range, details, c, &r);
        // The status has to be read straight after the call. A server that lacks the procedure
        // gives RPC_PROCUNAVAIL, which is not reported through rpc_failed; other failures are.
        // Either way the null result goes on to the check below.
        if (res == nullptr && call_status() != RPC_PROCUNAVAIL)
            rpc_failed(true);
        return mmdb_vol6list_result(res);
    }
    return up_list(fetchvol_location(location, details));
}

vol6_lst *fetchvol6_barcode(const char *barcode, bool_t details) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    if (on_v6()) {
        vol6_rslt r;
        return mmdb_vol6list_result(clntmmdb_fetchvol6_barcode_6(barcode, details, c, &r));
    }
    return up_list(fetchvol_barcode(barcode, details));
}

VDX_END_DECLS
