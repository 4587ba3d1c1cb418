// The media database client: the thread's connection, the result checks and
// the version-5 save-set and volume operations.
#include "client/mmdb.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/child.h"
#include "client/mmdb_int.h"
#include "resdb/rap.h"
#include "resdb/zauth.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

using namespace vdx::client::mdb;

namespace {

// Keeps one media database connection per thread and runs the version-5 save-set and volume calls
// over it. The thread's area holds the client, the protocol version in use, the server name and
// the last kept error. An operation gets its client from conn or change_conn, which connect on
// demand, and passes the stub's reply to a check that detaches the wanted records and releases the
// rest. Fetches return null both for a failure and for nothing found, with mmdb_get_error giving
// the kept error; updates and deletes return their error directly.
void clear_kept(mmdb_area *a) {
    free(a->kept.text);
    a->kept.text = nullptr;
    a->kept.code = 0;
}

using vdx::rpc::destroy_client;

// A setting in seconds; unset, zero or unreadable gives the default.
unsigned long seconds_setting(const char *name, unsigned long dflt) {
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        return dflt;
    char *end = nullptr;
    errno = 0;
    unsigned long n = std::strtoul(v, &end, 10);
    // Trailing characters refuse the whole value, so "30s" gives the default. strtoul accepts a
    // minus sign and wraps, so "-5" becomes a huge number that the upper limit catches.
    if (errno != 0 || *end != '\0' || n == 0 || n > 0x7FFFFFFFul)
        return dflt;
    return n;
}

bool ping(CLIENT *c) {
    struct timeval tv = {25, 0};
    // Procedure 0 is by RPC convention the one that does nothing, so success shows that the
    // program answers in this version.
    return CLNT_CALL(c, 0, as_proc(__zent_xdr_void), nullptr, as_proc(__zent_xdr_void), nullptr,
                     tv) == RPC_SUCCESS;
}

int client_status(CLIENT *c) {
    struct rpc_err e;
    // The zeroed record makes a null client read as status 0, which is RPC_SUCCESS.
    std::memset(&e, 0, sizeof e);
    if (c != nullptr)
        CLNT_GETERR(c, &e);
    return e.re_status;
}

errinfo *query_error_text() {
    // The code must not be 0, since mmdb_get_error takes a kept code of 0 for no error.
    return err_setstr(0, -1, "%s", ztcatgets(Catd, 2, 131, "media database query error"));
}

// "media database query error" as the current and the kept error.
void query_error() {
    keep(query_error_text());
}

// Set while a connection attempt falls back from a refused version 6: the
// authenticated path then asks for version 5 of the service too.
thread_local bool t_force5;

// The list a reply of status 2 carries when its first node holds a record;
// the rest of the reply is released. save_sets: a failed call is recorded.
template <class L, class R> L *take_list(R *res, bool save_sets, bool_t (*rslt)(XDR *, R *)) {
    if (res == nullptr) {
        // Save-set checks record a failed call here; volume checks pass false and leave the kept
        // error as it was.
        if (save_sets)
            rpc_failed(true);
        return nullptr;
    }
    if (res->status != MMDB_RECORDS) {
        query_error();
        release(rslt, res);
        return nullptr;
    }
    L *l = res->u.list;
    // A first node without a record counts as nothing found: the caller gets null, no error is
    // recorded, and the node goes with the reply.
    if (l != nullptr && node<L>::rec(l) == nullptr)
        l = nullptr;
    // Unhooks the list from the reply, or the release below would free what is about to be
    // returned.
    if (l != nullptr)
        res->u.list = nullptr;
    release(rslt, res);
    return l;
}

// A record that NEW_SS or NEW_VOLUME handed back, or null after dropping the
// connection.
template <class L, class R>
typename node<L>::rec_t *new_record(R *res, bool_t (*rslt)(XDR *, R *)) {
    return made(first_of(take_list<L>(res, true, rslt)));
}

} // namespace

namespace vdx::client::mdb {

void keep(const errinfo *e) {
    mmdb_area *a = mmdb_get_area();
    // Keeping the kept error again must do nothing, because clear_kept would free the very text to
    // be copied.
    if (e == &a->kept)
        return;
    int code = e != nullptr ? e->code : 0;
    // The copy is made before the old text is freed, in case e shares that text. A null e leaves
    // code 0 and no text, which means no error.
    char *text = e != nullptr && e->text != nullptr ? xstrdup(e->text) : nullptr;
    clear_kept(a);
    a->kept.code = code;
    a->kept.text = text;
}

int call_status() {
    return client_status(mmdb_get_area()->client);
}

errinfo *rpc_failed(bool keep_it) {
    // The status comes from the thread's current client, so this has to run before that client is
    // dropped or used for another call.
    errinfo *e = err_set(ERR_TYPE_RPC, call_status());
    if (keep_it)
        keep(e);
    return e;
}

void drop_connection(mmdb_area *a) {
    destroy_client(a->client);
}

CLIENT *change_conn(bool want5, errinfo **err) {
    *err = nullptr;
    // Connecting here rather than in conn lets the caller receive the reason for a failed
    // connection as its result.
    if (mmdb_get_area()->client == nullptr && !mmdb_get_client()) {
        *err = mmdb_get_error();
        return nullptr;
    }
    return conn(want5);
}

CLIENT *conn(bool want5) {
    mmdb_area *a = mmdb_get_area();
    if (a->client == nullptr && !mmdb_get_client())
        return nullptr;
    // Version-5 procedures are not called on a version-6 connection; the null returned here
    // records no error.
    if (want5 && a->version != MMDBVERS_5)
        return nullptr;
    return a->client;
}

errinfo *lookup_failed() {
    // Tells a call that failed in transport from one that was answered without a usable result.
    // Neither error is kept, only returned.
    return call_status() != RPC_SUCCESS ? rpc_failed(false) : query_error_text();
}

errinfo *change_result(errinfo *reply, bool drop) {
    if (reply == nullptr)
        return rpc_failed(false);
    errinfo *e = nullptr;
    // A reply with code 0 is success and gives null. Otherwise the error is taken over before the
    // release below frees its text, and with drop set the connection goes too, so that the next
    // operation starts on a new one.
    if (reply->code != 0) {
        e = rap_seterr(reply);
        if (drop)
            drop_connection(mmdb_get_area());
    }
    release(xdr_errinfo, reply);
    return e;
}

} // namespace vdx::client::mdb

VDX_BEGIN_DECLS

void mmdb_area_free(void *p) {
    auto *a = static_cast<mmdb_area *>(p);
    if (a == nullptr)
        return;
    // Everything the area owns goes with it: the connection, the four cached lists, the kept text
    // and the server name.
    destroy_client(a->client);
    free_list(a->ss_cache);
    free_list(a->vol_cache);
    free_list(a->ss6_cache);
    free_list(a->vol6_cache);
    clear_kept(a);
    free(a->server);
    free(a);
}

void *mmdb_area_alloc(varp_clean_t *clean) {
    // Zeroed memory is a valid start: no client, no server, no kept error, and both mmdb_control
    // settings off, so connecting goes on until the wait runs out and does not fall back.
    void *a = xcalloc(1, sizeof(mmdb_area));
    if (clean != nullptr)
        *clean = mmdb_area_free;
    return a;
}

mmdb_area *mmdb_get_area(void) {
    // The allocator is passed along so that the area can be made when the thread has none yet.
    return static_cast<mmdb_area *>(T_GetDataAreaPtr(mmdb_area_alloc));
}

void mmdb_control(int giveup, int fallback) {
    mmdb_area *a = mmdb_get_area();
    // Both settings are read while connecting and do not touch a connection already made. With
    // giveup the first failure that is not a fall-back ends the attempt; with fallback a failed
    // version 6 is followed at once by version 5.
    a->giveup = giveup;
    a->fallback = fallback;
}

void mmdb_server(const char *host) {
    mmdb_area *a = mmdb_get_area();
    // The connection goes even when the name is unchanged, so this call also serves to force a new
    // one.
    drop_connection(a);
    // A copy of our own: the caller's string may go before the connection does.
    if (host != a->server) {
        // Copying before the free allows host to point into the old name. A null host clears the
        // name, and mmdb_get_client then skips the authenticated path.
        char *copy = host != nullptr ? xstrdup(host) : nullptr;
        free(a->server);
        a->server = copy;
    }
}

void mmdb_deactivate(void) {
    // When connected, this forgets the server name as well as the connection; a name set without a
    // connection since stays in place.
    if (mmdb_get_area()->client != nullptr)
        mmdb_server(nullptr);
}

errinfo *mmdb_auth_connect(mmdb_area *a) {
    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    // Yields both a credential and the location of the service. Both belong to this function and
    // are freed on each way out.
    errinfo *e = zent_auth(a->server, a->client, MMDB_SERVICE, nullptr, -1, nullptr, nullptr, &cred,
                           &len, &svc);
    if (e != nullptr) {
        dprintf(1, "zent_mmdb_auth auth failed: %s\n", e->text != nullptr ? e->text : "");
        free(cred);
        if (svc != nullptr)
            zentsvc_parms_free(svc);
        return e;
    }
    // Success without a location leaves nothing to connect to, so it is reported as an error.
    if (svc == nullptr) {
        free(cred);
        return err_setstr(ERR_TYPE_VARDEX, 5001, "%s",
                          "authentication gave no location for " MMDB_SERVICE);
    }
    // After a refused version 6 the fall-back asks for version 5 of the
    // same service.
    if (t_force5 && svc->zs_vers == MMDBVERS_6)
        svc->zs_vers = MMDBVERS_5;
    zentauth_ocred oc = {len, cred};
    CLIENT *c = nullptr;
    // The area's client is set only if this succeeds; on failure the caller gets the error and
    // goes on without authentication.
    e = clnt_authzent_create(svc, &oc, 0, 0, 3, &c);
    free(cred);
    if (e != nullptr) {
        dprintf(1, "connect to mmdb prog %lu vers %lu on `%s' failed: %s\n",
                static_cast<unsigned long>(svc->zs_prog), static_cast<unsigned long>(svc->zs_vers),
                svc->zs_host != nullptr ? svc->zs_host : "", e->text != nullptr ? e->text : "");
    } else {
        a->client = c;
        // The version in use is the location's, so that the version-6
        // functions call the procedures the server speaks.
        if (svc->zs_vers == MMDBVERS_5 || svc->zs_vers == MMDBVERS_6)
            a->version = static_cast<int>(svc->zs_vers);
    }
    zentsvc_parms_free(svc);
    return e;
}

int mmdb_get_client(void) {
    mmdb_area *a = mmdb_get_area();
    // Each call starts over at version 5 with no connection and no kept error. Later tries ask for
    // version 6, which is set below before each pause.
    a->version = MMDBVERS_5;
    clear_kept(a);
    destroy_client(a->client);
    // Computed in 64 bits: the largest setting, 2147483647 seconds, times 1000 would overflow 32.
    const unsigned long long wait_ms =
        1000ull * seconds_setting(MMDB_CONNECT_WAIT_ENV, MMDB_CONNECT_WAIT_DEFAULT);
    const unsigned long long start = zt_clock_ms();
    bool auth_failed = false;
    t_force5 = false;
    // Gives up with the status as the current and the kept error, or tells
    // the caller to try again.
    auto give_up = [&](int status) {
        // Time is checked only after a failure, so one slow try can run past the limit. With a
        // wait of 10 seconds and tries that fail at once, they come at about 0, 5 and 10 seconds,
        // and the third is the last.
        const bool expired = zt_clock_ms() - start >= wait_ms;
        if (!a->giveup && !expired)
            return false;
        keep(err_set(ERR_TYPE_RPC, status));
        return true;
    };
    for (;;) {
        if (a->server != nullptr && !auth_failed) {
            errinfo *e = mmdb_auth_connect(a);
            if (e != nullptr) {
                dprintf(1, "zent_mmdb_auth failed: %s\n", e->text != nullptr ? e->text : "");
                keep(e);
                // One authentication failure switches the rest of this call to plain connections.
                // Its error is kept meanwhile: a good ping clears it, and giving up replaces it
                // with the RPC status.
                auth_failed = true;
                continue;
            }
        } else {
            a->client = __zent_clnt_create(a->server, MMDBPROG, a->version, nullptr);
        }
        if (a->client == nullptr) {
            // Goes to version 5 without a pause. It cannot loop, because the version is then 5 and
            // the next failure reaches give_up.
            if (a->fallback && a->version != MMDBVERS_5) {
                a->version = MMDBVERS_5;
                continue;
            }
            if (give_up(__get_rpc_createerr()->cf_stat))
                return 0;
            a->version = MMDBVERS_6;
            snooze(5);
            continue;
        }
        // A client can be created without the database answering, so only a good ping counts as
        // connected.
        if (ping(a->client)) {
            struct timeval tv = {
                static_cast<time_t>(seconds_setting(MMDB_TIMEOUT_ENV, MMDB_TIMEOUT_DEFAULT)), 0};
            // Set after the ping, which keeps its own 25 seconds; from here on this time-out
            // overrides the one passed with each call.
            CLNT_CONTROL(a->client, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
            clear_kept(a);
            return 1;
        }
        // Read before the client is destroyed, as the status lives in it.
        int status = client_status(a->client);
        destroy_client(a->client);
        if (a->fallback && status == RPC_PROGVERSMISMATCH && a->version != MMDBVERS_5) {
            a->version = MMDBVERS_5;
            // Changing a->version is not enough for the authenticated path, which takes its
            // version from the location it is given; the flag makes it ask for 5 there too. It
            // holds until the next mmdb_get_client.
            t_force5 = true;
            continue;
        }
        if (give_up(status))
            return 0;
        a->version = MMDBVERS_6;
        snooze(5);
    }
}

int mmdb_getstatus(void) {
    mmdb_area *a = mmdb_get_area();
    // Asking for the version connects if need be, so this can block for the whole connection wait;
    // -1 means that no connection was made.
    if (a->client == nullptr && !mmdb_get_client())
        return -1;
    return a->version;
}

errinfo *mmdb_get_error(void) {
    mmdb_area *a = mmdb_get_area();
    if (a->kept.code == 0)
        return nullptr;
    // The caller gets a duplicate, as the kept record is cleared by the next connection attempt or
    // replaced by the next error.
    return err_dup(&a->kept);
}

/* ---- result checks ---- */

ss_lst *mmdb_sslist_result(ss_rslt *res) {
    // true: a failed call also becomes the kept error.
    return take_list<ss_lst>(res, true, xdr_ss_rslt);
}

ss_t *mmdb_ss_result(ss_rslt *res) {
    return first_of(mmdb_sslist_result(res));
}

vol_lst *mmdb_vol_result(vol_rslt *res) {
    // false: a failed call gives null without touching the kept error, so a caller that wants it
    // recorded has to do so itself, as fetchvol_location does.
    return take_list<vol_lst>(res, false, xdr_vol_rslt);
}

ss6_lst *mmdb_ss6list_result(ss6_rslt *res) {
    return take_list<ss6_lst>(res, true, xdr_ss6_rslt);
}

ss6_t *mmdb_ss6_result(ss6_rslt *res) {
    return first_of(mmdb_ss6list_result(res));
}

vol6_lst *mmdb_vol6list_result(vol6_rslt *res) {
    return take_list<vol6_lst>(res, false, xdr_vol6_rslt);
}

vol6_t *mmdb_vol6_result(vol6_rslt *res) {
    return first_of(mmdb_vol6list_result(res));
}

/* ---- version 5 ---- */

ss_t *new_ss(nulong_t id, time_t savetime) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    ss_rslt r;
    ss_t *ss = new_record<ss_lst>(clntmmdb_new_ss_5(id, savetime, c, &r), xdr_ss_rslt);
    if (ss != nullptr) {
        // Only the scalar fields go back.
        release(xdr_ss_t, ss);
        // The release has freed what these fields pointed to but not the record, so they are
        // nulled to keep the caller from following or freeing them again.
        ss->ss_client = ss->ss_name = nullptr;
        ss->ss_attrs = nullptr;
        ss->ss_clones.ss_clones_len = 0;
        ss->ss_clones.ss_clones_val = nullptr;
    }
    return ss;
}

errinfo *update_ss(ss_t *ss) {
    errinfo *err = nullptr;
    CLIENT *c = change_conn(true, &err);
    if (c == nullptr)
        return err;
    errinfo r;
    // A refused update also drops the connection.
    return change_result(clntmmdb_update_ss_5(ss, c, &r), true);
}

ss_lst *fetchss_ids(ssids_t *ids, bool_t details) {
    mmdb_area *a = mmdb_get_area();
    // Tested here ahead of conn so that a failed connection can be logged with the first id and
    // the count.
    if (a->client == nullptr && !mmdb_get_client()) {
        dprintf(
            1, "fetchss_ids failed ssid %lu len %u Client 0x%lx & mmdb_get_client() = %d\n",
            ids != nullptr && ids->ssids_t_len > 0 ? static_cast<unsigned long>(ids->ssids_t_val[0])
                                                   : 0ul,
            ids != nullptr ? ids->ssids_t_len : 0u, reinterpret_cast<unsigned long>(a->client), 0);
        return nullptr;
    }
    CLIENT *c = conn(true);
    if (c == nullptr || ids == nullptr)
        return nullptr;
    ss_rslt r;
    return mmdb_sslist_result(clntmmdb_fetchss_id_5(*ids, details, c, &r));
}

ss_t *fetchss_id(ssid_t id, bool_t details) {
    // A list of one that points at the parameter; it needs to last only for the call.
    ssids_t ids = {1, &id};
    return first_of(fetchss_ids(&ids, details));
}

errinfo *delete_ss(ssid_t id) {
    errinfo *err = nullptr;
    CLIENT *c = change_conn(true, &err);
    if (c == nullptr)
        return err;
    ssids_t ids = {1, &id};
    ss_rslt r;
    // Deleting takes two calls: the record is fetched first, because the delete request must carry
    // its ss_rflags along with the id.
    return delete_found<ss_lst>(
        clntmmdb_fetchss_id_5(ids, TRUE, c, &r), xdr_ss_rslt, [&](ss_t *found) {
            errinfo er;
            return change_result(clntmmdb_delete_ss_5(id, found->ss_rflags, c, &er), true);
        });
}

ssr_rslt *fetchss_range(const char *client, const char *name, struct attr *attrs, mmdb_range *range,
                        long count, struct attr *attrs2, nulong_t id, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    ssr_rslt r;
    // Unlike the list fetches, this hands back the reply as a whole, not just the records in it.
    return whole_reply(
        clntmmdb_fetchss_range_5(client, name, attrs, range, count, attrs2, id, details, c, &r));
}

ss_lst *fetchss_name_attr(bool_t flag, const char *client, const char *name, time_t time,
                          long count, struct attr *attrs, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    ss_rslt r;
    return mmdb_sslist_result(
        clntmmdb_fetchss_name_5(flag, client, name, attrs, time, count, details, c, &r));
}

ss_lst *fetchss_name(bool_t flag, const char *client, const char *name, time_t time, long count,
                     bool_t details) {
    return fetchss_name_attr(flag, client, name, time, count, nullptr, details);
}

ss_lst *fetchss_times(const char *client, times_t *times, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr || times == nullptr)
        return nullptr;
    ss_rslt r;
    return mmdb_sslist_result(clntmmdb_fetchss_time_5(client, *times, details, c, &r));
}

ss_t *fetchss_time(const char *client, time_t savetime, bool_t details) {
    times_t t = {1, &savetime};
    return first_of(fetchss_times(client, &t, details));
}

ss_t *fetchss_prev(ssid_t id) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    ss_rslt r;
    return mmdb_ss_result(clntmmdb_fetchss_prev_5(id, c, &r));
}

vol_t *new_volume(volid_t id) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    vol_t *v = new_record<vol_lst>(clntmmdb_new_volume_5(id, c, &r), xdr_vol_rslt);
    if (v != nullptr) {
        release(xdr_vol_t, v);
        // As in new_ss, the strings and the id list are gone after the release, and only the plain
        // fields are of use to the caller.
        v->vl_name = v->vl_mediatype = v->vl_str3 = v->vl_location = v->vl_str5 = v->vl_str6 =
            nullptr;
        v->vl_ssids.ssids_t_len = 0;
        v->vl_ssids.ssids_t_val = nullptr;
    }
    return v;
}

errinfo *update_volume(vol_t *vol) {
    errinfo *err = nullptr;
    CLIENT *c = change_conn(true, &err);
    if (c == nullptr)
        return err;
    errinfo r;
    return change_result(clntmmdb_update_volume_5(vol, c, &r), true);
}

volr_rslt *select_vol(select_vol_info *info, bool_t flag) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    volr_rslt r;
    return whole_reply(clntmmdb_select_vol_5(info, flag, c, &r));
}

vol_lst *fetchvol_ids(volid_t id, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    return mmdb_vol_result(clntmmdb_fetchvol_id_5(id, details, c, &r));
}

vol_t *fetchvol_id(volid_t id, bool_t details) {
    return first_of(fetchvol_ids(id, details));
}

errinfo *delete_volume(volid_t id) {
    errinfo *err = nullptr;
    CLIENT *c = change_conn(true, &err);
    if (c == nullptr)
        return err;
    vol_rslt r;
    return delete_found<vol_lst>(
        clntmmdb_fetchvol_id_5(id, TRUE, c, &r), xdr_vol_rslt, [&](vol_t *found) {
            errinfo er;
            // The flags come from the record just fetched. With false, a refused delete leaves the
            // connection up, unlike delete_ss and update_volume.
            return change_result(clntmmdb_delete_volume_5(id, found->vl_rflags, c, &er), false);
        });
}

vol_lst *fetchvol_family(const char *str1, const char *str2, u_long word1, u_long word2,
                         bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    return mmdb_vol_result(clntmmdb_fetchvol_family_5(str1, str2, word1, word2, details, c, &r));
}

vol_lst *fetchvol_pool(const char *pool, u_long word1, u_long word2, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    return mmdb_vol_result(clntmmdb_fetchvol_pool_5(pool, word1, word2, details, c, &r));
}

vol_lst *fetchvol_name(const char *name, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    return mmdb_vol_result(clntmmdb_fetchvol_name_5(name, details, c, &r));
}

vol_lst *fetchvol_location(const char *location, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    mmdb_range range;
    // This function takes no range from its caller, so the request carries a zeroed one.
    std::memset(&range, 0, sizeof range);
    vol_rslt r;
    vol_rslt *res = clntmmdb_fetchvol_location_5(location, &range, details, c, &r);
    // Records the failure by hand, since the volume check does not. A server without this
    // procedure is left out: the caller gets null and the kept error stays as it was.
    if (res == nullptr && call_status() != RPC_PROCUNAVAIL)
        rpc_failed(true);
    return mmdb_vol_result(res);
}

vol_lst *fetchvol_barcode(const char *barcode, bool_t details) {
    CLIENT *c = conn(true);
    if (c == nullptr)
        return nullptr;
    vol_rslt r;
    return mmdb_vol_result(clntmmdb_fetchvol_barcode_5(barcode, details, c, &r));
}

VDX_END_DECLS
