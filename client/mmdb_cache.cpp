// The media database client's record caches and the helpers built on its
// queries: name and location enumeration, save times, sorting and filters.
#include <cerrno>
#include <utility>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "client/mmdb.h"
#include "client/mmdb_conv.h"
#include "client/mmdb_int.h"
#include "client/ssearch.h"
#include "util/print.h"
#include "util/sysutil.h"
#include "util/ztinit.h"

using namespace vdx::client::mdb;

namespace {

// Answers repeated lookups from four lists held in the calling thread's area, and reshapes query
// results into name lists, arrays and filtered lists. The find functions hand cache_find a match
// test and a fetch, so one routine handles hits, misses and eviction for both record versions. A
// record they return stays owned by its list and is valid only until it is evicted or
// mdb_cache_setsize empties the lists. The two enumerations convert version-5 replies to version 6
// first, so one loop serves both connections.
constexpr u_int kMinCacheSize = 10;

// Ignores case and treats a null name like an empty one: null matches null and "", but not "a".
bool same_client(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return a == b || (a == nullptr ? *b == '\0' : *a == '\0');
    return strcasecmp(a, b) == 0;
}

// One cache: a hit moves its record one place toward the head; a miss
// fetches, puts the record at the head and drops the tail past the limit.
template <class L, class Match, class Fetch>
typename node<L>::rec_t *cache_find(L *&head, Match match, Fetch fetch) {
    // A limit of 0 means it was never set; setting it to 0 here raises it to the minimum. That
    // also empties the lists, so it has to happen before the walk starts.
    mmdb_area *a = mmdb_get_area();
    if (a->cache_limit == 0)
        mdb_cache_setsize(0);
    // After a miss this is the full length of the list, nodes without a record included, since the
    // loop then ran to the end.
    u_int count = 0;
    for (L *prev = nullptr, *n = head; n != nullptr; prev = n, n = n->next) {
        ++count;
        if (node<L>::rec(n) == nullptr || !match(node<L>::rec(n)))
            continue;
        if (prev == nullptr)
            return node<L>::rec(n);
        // Swaps the records and leaves the nodes linked as they are. With A, B, C a hit on C gives
        // A, C, B, so the record is now in prev, and a further hit brings it to the head.
        std::swap(node<L>::rec(prev), node<L>::rec(n));
        return node<L>::rec(prev);
    }
    auto *rec = fetch();
    if (rec == nullptr)
        return nullptr;
    L *n = static_cast<L *>(std::calloc(1, sizeof(L)));
    if (n == nullptr) {
        // Without a node no list would own the fetched record, so it is released and the lookup
        // fails although the fetch worked.
        free_rec<L>(rec);
        return nullptr;
    }
    node<L>::rec(n) = rec;
    n->next = head;
    head = n;
    // count is the length before the insertion. With a limit of 10, a count of 9 leaves 10 nodes
    // and drops none; a count of 10 makes 11, and the last one goes.
    if (count >= mmdb_get_area()->cache_limit) {
        // Stops at the node before the last, which must be cut off before the tail is freed, or
        // the list would end in a dangling pointer.
        L *before = head;
        while (before->next != nullptr && before->next->next != nullptr)
            before = before->next;
        L *last = before->next;
        before->next = nullptr;
        if (last != nullptr)
            free_list(last);
    }
    return rec;
}

template <class L> void empty(L *&list) {
    free_list(list);
    list = nullptr;
}

// The reply of asm_data and mmdb_manage: the connection stays either way.
errinfo *no_conn_error(CLIENT *&c) {
    // Callers tell success by c, not by the returned error: c is set only when there is a
    // connection and otherwise keeps the null they gave it.
    mmdb_area *a = mmdb_get_area();
    if (a->client == nullptr && !mmdb_get_client())
        return mmdb_get_error();
    c = a->client;
    return nullptr;
}

// The array holds record pointers, so each argument is a pointer to a pointer. The times are
// compared instead of subtracted, because a difference such as 2147483647 - (-1) would overflow 32
// bits.
int by_savetime(const void *x, const void *y) {
    auto t = [](const void *p) {
        return static_cast<int32_t>((*static_cast<ss_t *const *>(p))->ss_savetime);
    };
    int32_t a = t(x), b = t(y);
    return a < b ? -1 : a > b ? 1 : 0;
}

} // namespace

VDX_BEGIN_DECLS

void mdb_cache_setsize(u_int limit) {
    mmdb_area *a = mmdb_get_area();
    // Gives 10 for 0 or 10, and 25 for 25. All four lists are then emptied, so records obtained
    // earlier from the find functions must no longer be used.
    a->cache_limit = limit > kMinCacheSize ? limit : kMinCacheSize;
    empty(a->ss_cache);
    empty(a->vol_cache);
    empty(a->ss6_cache);
    empty(a->vol6_cache);
}

// Keyed on client and save time: two clients' save sets may share a time.
ss_t *find_ss(const char *client, zt_time64_t savetime) {
    return cache_find(
        mmdb_get_area()->ss_cache,
        [&](const ss_t *s) {
            // The stored time is sign-extended from 32 bits before the comparison, so a stored -1
            // equals a 64-bit -1 whatever the width of time_t.
            return static_cast<zt_time64_t>(static_cast<int32_t>(s->ss_savetime)) == savetime &&
                   same_client(s->ss_client, client);
        },
        [&] {
            return fetchss_time(
                client, static_cast<time_t>(static_cast<int32_t>(static_cast<uint32_t>(savetime))),
                TRUE);
        });
}

ss6_t *find_ss6(const char *client, zt_time64_t savetime) {
    return cache_find(
        mmdb_get_area()->ss6_cache,
        [&](const ss6_t *s) {
            // The first entry of ss6_times serves as the save time.
            return s->ss6_times[0] == savetime && same_client(s->ss6_client, client);
        },
        [&] { return fetchss6_time(client, savetime, TRUE); });
}

vol_t *find_vol(volid_t id) {
    return cache_find(
        mmdb_get_area()->vol_cache, [&](const vol_t *v) { return v->vl_id == id; },
        [&] { return fetchvol_id(id, FALSE); });
}

vol6_t *find_vol6(ztui_t *id) {
    // Both the match and the fetch below use id, and the match reads through it.
    if (id == nullptr)
        return nullptr;
    return cache_find(
        mmdb_get_area()->vol6_cache,
        [&](const vol6_t *v) { return std::memcmp(&v->vl6_id, id, sizeof(ztui_t)) == 0; },
        [&] { return fetchvol6_id(id, FALSE); });
}

vallist enum_ss_names(const char *client, const char *name) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    ss6_lst *l6 = nullptr;
    if (mmdb_get_area()->version == MMDBVERS_6) {
        ss6_rslt r;
        l6 = mmdb_ss6list_result(clntmmdb_enumss6_name_6(client, name, c, &r));
    } else {
        ss_rslt r;
        ss_lst *l5 = mmdb_sslist_result(clntmmdb_enumss_name_5(client, name, c, &r));
        if (l5 != nullptr) {
            l6 = sl5_to_sl6(l5, nullptr);
            free_list(l5);
        }
    }
    vallist names = nullptr;
    for (ss6_lst *n = l6; n != nullptr; n = n->next) {
        const ss6_t *s = n->ss;
        if (s == nullptr)
            continue;
        // The client argument decides what is listed: without one the client names are collected,
        // with one the save-set names. A missing text is entered as empty.
        if (client == nullptr)
            vallist_addsort(&names, s->ss6_client != nullptr ? s->ss6_client : "");
        else
            vallist_addsort_exact(&names, s->ss6_name != nullptr ? s->ss6_name : "");
    }
    // The texts came from these records, so the value list has to hold its own copies by now.
    free_list(l6);
    return names;
}

char **enum_all_locations(void) {
    CLIENT *c = conn(false);
    if (c == nullptr)
        return nullptr;
    vol6_lst *l6 = nullptr;
    if (mmdb_get_area()->version == MMDBVERS_6) {
        vol6_rslt r;
        l6 = mmdb_vol6list_result(clntmmdb_enum_all_locations6_6(c, &r));
    } else {
        vol_rslt r;
        vol_lst *l5 = mmdb_vol_result(clntmmdb_enum_all_locations_5(c, &r));
        if (l5 != nullptr) {
            l6 = vl5_to_vl6(l5, nullptr);
            free_list(l5);
        }
    }
    size_t count = 0;
    for (vol6_lst *n = l6; n != nullptr; n = n->next)
        if (n->vol != nullptr)
            ++count;
    // The extra zeroed slot ends the array with a null. No volumes, or a failed query, thus give
    // an array holding only that null, while a null return means no connection or no memory.
    char **out = static_cast<char **>(std::calloc(count + 1, sizeof(char *)));
    if (out == nullptr) {
        free_list(l6);
        return nullptr;
    }
    size_t i = 0;
    for (vol6_lst *n = l6; n != nullptr; n = n->next)
        if (n->vol != nullptr) // a volume without a location gives the empty text
            out[i++] = xstrdup(n->vol->vl6_location != nullptr ? n->vol->vl6_location : "");
    free_list(l6);
    return out;
}

errinfo *asm_data(mmdbasm_action action, const char *text) {
    CLIENT *c = nullptr;
    if (errinfo *e = no_conn_error(c); c == nullptr)
        return e;
    errinfo r;
    if (mmdb_get_area()->version == MMDBVERS_6)
        return change_result(clntmmdb_asm_data6_6(action, text, c, &r), false);
    return change_result(clntmmdb_asm_data_5(action, text, c, &r), false);
}

errinfo *mmdb_manage(mmdbmanage_action action, bool_t flag) {
    CLIENT *c = nullptr;
    if (errinfo *e = no_conn_error(c); c == nullptr)
        return e;
    errinfo r;
    if (mmdb_get_area()->version == MMDBVERS_6)
        return change_result(clntmmdb_manage6_6(action, flag, c, &r), false);
    return change_result(clntmmdb_manage_5(action, flag, c, &r), false);
}

int mmdb_savetimes(const char *client, zt_time64_t **out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (client == nullptr)
        return 0;
    ss6_lst *l = fetchss6_name(TRUE, client, nullptr, 0, 0, MMDB_NODETAILS);
    // Leaves out a save set only when it is both valid and purged; one with just one of the two
    // flags, or neither, counts. Counting and filling use this same test, so the array is filled
    // exactly.
    auto counted = [](const ss6_t *s) {
        return s != nullptr &&
               (s->ss6_flags & (SSF_VALID | SSF_PURGED)) != (SSF_VALID | SSF_PURGED);
    };
    // Starts at 1 for an additional time of 0, so a client without save sets gives one entry. A
    // return of 0 therefore means that no array was made.
    size_t n = 1;
    for (ss6_lst *p = l; p != nullptr; p = p->next)
        n += counted(p->ss) ? 1 : 0;
    auto *times = static_cast<zt_time64_t *>(xmalloc(n * sizeof(zt_time64_t)));
    if (times == nullptr) {
        free_list(l);
        return 0;
    }
    size_t i = 0;
    times[i++] = 0;
    for (ss6_lst *p = l; p != nullptr; p = p->next)
        if (counted(p->ss))
            times[i++] = p->ss->ss6_times[0];
    free_list(l);
    ztqsort(times, n, sizeof(zt_time64_t), comp_zt_time);
    *out = times;
    return static_cast<int>(n);
}

int ss_sortbydate(ss_lst *list, ss_t ***out) {
    if (out == nullptr)
        return 0;
    *out = nullptr;
    size_t n = 0;
    for (ss_lst *p = list; p != nullptr; p = p->next)
        ++n;
    if (n == 0)
        return 0;
    // The array borrows the list's records: the caller frees only the array, and the list must
    // outlive its use. The list keeps its own order.
    auto **arr = static_cast<ss_t **>(std::malloc(n * sizeof(ss_t *)));
    if (arr == nullptr) {
        if (Vflag) {
            errno = ENOMEM;
            printerr("%s\n", zent_strerror(ENOMEM));
        }
        return 0;
    }
    size_t i = 0;
    for (ss_lst *p = list; p != nullptr; p = p->next)
        arr[i++] = p->ss;
    ztqsort(arr, n, sizeof(ss_t *), by_savetime);
    *out = arr;
    return static_cast<int>(n);
}

ss_lst *filteroddities(ss_lst **head, int filter) {
    if (head == nullptr)
        return nullptr;
    auto odd = [filter](const ss_t *s) {
        if (s == nullptr)
            return false;
        if ((filter & MMDB_ODD_LEVEL_M2) && s->ss_level == -2)
            return true;
        if ((filter & MMDB_ODD_LEVEL_M3) && s->ss_level == -3)
            return true;
        // Level -3 is excluded here, so such a save set is picked only by its own bit or by one of
        // the tests below, not for never expiring.
        if ((filter & MMDB_ODD_FOREVER) && s->ss_level != -3 && s->ss_expiry == SS_FOREVER)
            return true;
        if ((filter & MMDB_ODD_CLIENTID) && s->ss_clientid != 0)
            return true;
        return (filter & MMDB_ODD_ABORTED) && (s->ss_flags & SSF_ABORTED) &&
               (s->ss_flags & SSF_COMPLETE);
    };
    ss_lst *out = nullptr;
    // link is the address of the pointer leading to the current node, so removing the first node
    // needs no special case. After a removal it stays put, as it already leads to the next node.
    for (ss_lst **link = head; *link != nullptr;) {
        ss_lst *n = *link;
        if (!odd(n->ss)) {
            link = &n->next;
            continue;
        }
        *link = n->next;
        // Pushing on the front reverses the order: from 1, 2, 3, 4 with 2 and 4 odd, head keeps 1,
        // 3 and the result is 4, 2. Nodes are moved, not copied, so each ends up in exactly one
        // list.
        n->next = out;
        out = n;
    }
    return out;
}

VDX_END_DECLS
