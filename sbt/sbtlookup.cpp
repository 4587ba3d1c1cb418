// Client, server and save-set look-ups of the SBT layer.
#include "sbt/sbtlookup.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>

#include "client/findserver.h"
#include "client/mmdb.h"
#include "client/names.h"
#include "client/session.h"
#include "resdb/zauth.h"
#include "sbt/sbterr.h"
#include "util/hostid.h"
#include "util/sysdesc.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using namespace vdx::sbt;

namespace {

// Process-wide, filled once, never freed.
char *client_cache = nullptr;
// One cache serves both getserver and getadminserver, so whichever runs first settles the answer
// for the other. Callers get this very pointer back and must not free it.
char *server_cache = nullptr;

// The value of a setting, or an empty string.
std::string setting(const char *name) {
    // ztgetenv may return either the environment's own string or a separate copy. The text is
    // copied first, and the pointer is freed only when it differs from what getenv gives, because
    // the environment's own storage must not be freed.
    char *v = ztgetenv(name);
    std::string out = v != nullptr ? v : "";
    if (v != nullptr && v != getenv(name))
        free(v);
    return out;
}

// Tells vdxora_index_pconn whether another try makes sense. A code is read in decimal: the
// thousands digit is the severity and what stands above it is the type, so 23005 has type 2 and
// severity 3 and is retried. The caller must pass a non-NULL error.
bool retryable(const errinfo *e) {
    int severity = (e->code / 1000) % 10;
    return severity == 3 || e->code == -13 || (e->code / 10000 == ERR_TYPE_RPC && severity == 4);
}

// Lets a message be formatted even when there is no error record or it carries no text.
const char *etext(const errinfo *e) {
    return e != nullptr && e->text != nullptr ? e->text : "";
}

// Releases an XDR result that was itself allocated: the XDR routine frees what the object points
// to, then free takes the object. Using only one of the two steps would leak the other part. NULL
// is accepted.
template <typename T> void xdr_release(bool_t (*proc)(XDR *, T *), T *obj) {
    if (obj == nullptr)
        return;
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(proc), obj);
    free(obj);
}

// The save-set outputs of a found save set.
void set_outputs(const ss_t *ss, unsigned long *savetime, unsigned long *size, unsigned long *ssid,
                 const char *who) {
    // The size is worked on as a copy, since ss still belongs to the caller's list or record and
    // must stay as fetched.
    unsigned long sz = ss->ss_size;
    if ((ss->ss_flags & SSF_CONTINUEDBIT) == 0) {
        if (who != nullptr)
            _vdx_debug("%s: notice: %s is uncontinued saveset: reducing size by %d bytes", who,
                       ss->ss_name != nullptr ? ss->ss_name : "", 4);
        // A save set without the continued bit is reported 4 bytes smaller than recorded, so
        // 1048580 becomes 1048576. Sizes below 4 give 0, because the unsigned subtraction would
        // otherwise wrap to a huge value.
        sz = sz >= 4 ? sz - 4 : 0;
    } else if (who != nullptr) {
        _vdx_debug("%s: notice: %s is continued saveset", who,
                   ss->ss_name != nullptr ? ss->ss_name : "");
    }
    // Each output is optional. vdxora_open_backup, for one, passes NULL for the time and the size
    // and asks only for the id.
    if (savetime != nullptr)
        *savetime = static_cast<unsigned long>(ss->ss_savetime);
    if (size != nullptr)
        *size = sz;
    if (ssid != nullptr)
        *ssid = ss->ss_id;
}

// The server search shared by getserver and getadminserver: a set
// VDX_SERVER is taken when it resolves, never searched past.
char *server_from_setting(const char *who, bool *searched) {
    _vdx_debug("%s: notice: reading %s environment variable", who, "VDX_SERVER");
    // A variable set to the empty string counts as unset, so it leads to a search just as a
    // missing one does.
    std::string v = setting("VDX_SERVER");
    *searched = v.empty();
    if (!v.empty()) {
        // A name that does not resolve leaves server_cache NULL with searched false. lookup_server
        // then skips the search and reports that no server was found.
        if (validhost(v.c_str()) == 0)
            server_cache = _vdx_strdup(v.c_str());
        return server_cache;
    }
    _vdx_debug("notice: %s is not set", "VDX_SERVER");
    _vdx_debug("notice: searching for Vardex server...");
    sbt_trace(sbt_msg(1, "%s is not set"), "VDX_SERVER");
    sbt_trace("%s", sbt_msg(2, "searching for Vardex server..."));
    return nullptr;
}

// Reports the outcome from server_cache, so it has to run after the search has stored its result
// there.
void found_notice() {
    if (server_cache != nullptr) {
        _vdx_debug("using Vardex server %s", server_cache);
        sbt_trace(sbt_msg(3, "using Vardex server %s"), server_cache);
    } else {
        _vdx_debug("Vardex server not found");
        sbt_trace("%s", sbt_msg(4, "Vardex server not found"));
    }
}

} // namespace

// Any pointer handed out earlier by getclient, getserver or getadminserver dangles after this
// call. Clearing both pointers makes the next look-up read the settings again.
void sbt_lookup_reset_for_tests(void) {
    free(client_cache);
    free(server_cache);
    client_cache = nullptr;
    server_cache = nullptr;
}

VDX_BEGIN_DECLS

int validhost(const char *name) {
    // Any non-negative address family counts as valid. Success is 0, so callers compare with 0 and
    // must not use the result as a truth value.
    return vdx::util::host_family(name) < 0 ? -1 : 0;
}

// Returns the cached name, or finds it from VDX_CLIENT and then from the local host name. The
// result belongs to the cache and must not be freed. Failure is not cached, so a later call tries
// again.
char *getclient(void) {
    if (client_cache != nullptr) {
        _vdx_debug("getclient: notice: returning cached client string: %s", client_cache);
        return client_cache;
    }
    _vdx_debug("getclient: notice: reading %s environment variable", "VDX_CLIENT");
    std::string v = setting("VDX_CLIENT");
    // A set VDX_CLIENT is binding: if it does not resolve, the result is NULL and the local host
    // name is not tried in its place. That fallback is for an unset or empty variable.
    if (!v.empty()) {
        if (validhost(v.c_str()) == 0)
            client_cache = _vdx_strdup(v.c_str());
    } else {
        char *here = getlocalhost();
        if (here != nullptr)
            client_cache = _vdx_strdup(here);
    }
    if (client_cache == nullptr)
        _vdx_debug("getclient: error: client not found");
    return client_cache;
}

// getserver and getadminserver differ only in their texts and in the
// administrative server's preference for a server daemon on this host.
static char *lookup_server(const char *who, const char *client, bool admin) {
    // The client is checked before the cache, so a NULL client gets NULL even when a server is
    // already known.
    if (client == nullptr) {
        _vdx_debug("%s: error: client name is NULL", who);
        return nullptr;
    }
    if (server_cache != nullptr) {
        _vdx_debug("%s: notice: returning cached server string: %s", who, server_cache);
        return server_cache;
    }
    bool searched = false;
    // The return value is not needed, since the function leaves its result in server_cache;
    // searched tells whether there is still a search to do.
    server_from_setting(who, &searched);
    if (searched) {
        // For the administrative server, a TCP connection to the server program on this host is
        // tried first. The connection is just a probe and is destroyed at once; its success is
        // what makes the local host name the answer.
        CLIENT *here = admin ? __zent_clnt_create(nullptr, VDXPROG, VDXVERS, "tcp") : nullptr;
        if (here != nullptr) {
            CLNT_DESTROY(here);
            const char *me = getlocalhost();
            server_cache = me != nullptr ? _vdx_strdup(me) : nullptr;
        } else if (admin) {
            // With no local daemon, the administrative look-up falls back to the ordinary one. The
            // nested call fills server_cache, so its return value can be dropped, and since it
            // passes admin as false it cannot recurse again.
            lookup_server("getserver", client, false);
        } else {
            // vdx_findserver's result is released here, so the cache needs a copy of its own.
            char *found = vdx_findserver(client, nullptr, _vdx_debugging);
            server_cache = found != nullptr ? _vdx_strdup(found) : nullptr;
            free(found);
        }
        found_notice();
    }
    if (server_cache == nullptr)
        _vdx_debug("%s: error: server not found", who);
    return server_cache;
}

char *getserver(const char *client) {
    return lookup_server("getserver", client, false);
}

char *getadminserver(const char *client) {
    return lookup_server("getadminserver", client, true);
}

char *yrk_getserver(char *client) {
    // Returns the same cached pointer as getserver, so the result is not the caller's to free even
    // though it is not const.
    return getserver(client);
}

char *yrk_getadminserver(char *client) {
    return getadminserver(client);
}

// Returns 0 for a usable save set and -1 otherwise. The low four bits must equal the finished
// state, the valid bit must be set and the aborted bit clear: 0x104 passes, 0x100 counts as in
// progress and 0x10104 is refused as aborted.
int validss(unsigned long id, unsigned long flags) {
    if ((flags & SSF_STATE_MASK) != SSF_FINISHED) {
        _vdx_debug("validss: error: saveset %lu is in progress", id);
        return -1;
    }
    if ((flags & SSF_VALIDBIT) == 0) {
        _vdx_debug("validss: error: saveset %lu is invalid", id);
        return -1;
    }
    if ((flags & SSF_ABORTEDBIT) != 0) {
        _vdx_debug("validss: error: saveset %lu was aborted", id);
        return -1;
    }
    // Recyclable, purged and de-purged save sets are noted in the log but still accepted, so
    // 0x1104 returns 0.
    if ((flags & SSF_RECYCLEBIT) != 0)
        _vdx_debug("validss: notice: saveset %lu is recyclable", id);
    if ((flags & SSF_PURGEDBIT) != 0)
        _vdx_debug("validss: notice: saveset %lu was purged", id);
    if ((flags & SSF_DEPURGEDBIT) != 0)
        _vdx_debug("validss: notice: saveset %lu was de-purged", id);
    _vdx_debug("validss: notice: saveset %lu is valid", id);
    return 0;
}

// Looks the name up in the media database and reports the newest valid save set. On -1 the outputs
// are left untouched, and getssinfo goes on to the client file index.
int v2_getssinfo(const char *name, const char *client, unsigned long *savetime, unsigned long *size,
                 unsigned long *ssid, int verbose) {
    // The longest name looked up here has 63 characters. A longer one returns -1 without a query,
    // which leaves it to the file index search in getssinfo.
    if (name == nullptr || std::strlen(name) >= 64) {
        _vdx_debug("v2_getssinfo: Save set name is too long.");
        return -1;
    }
    ss_lst *list = fetchss_name(TRUE, client, name, 0, 0, MMDB_NODETAILS);
    if (list == nullptr) {
        if (verbose)
            _vdx_debug("v2_getssinfo: fetchss_name(%s, %s) found nothing",
                       client != nullptr ? client : "", name);
        return -1;
    }
    const ss_t *best = nullptr;
    for (const ss_lst *n = list; n != nullptr; n = n->next) {
        const ss_t *ss = n->ss;
        if (ss == nullptr || validss(ss->ss_id, ss->ss_flags) != 0)
            continue;
        // The comparison is strict, so of two valid save sets with the same save time the one
        // earlier in the list wins. Invalid entries were skipped above and cannot hide an older
        // valid one.
        if (best == nullptr || ss->ss_savetime > best->ss_savetime)
            best = ss;
    }
    if (best == nullptr) {
        xdr_release(xdr_ss_lst, list);
        _vdx_debug("v2_getssinfo: error: valid saveset not found");
        return -1;
    }
    // best points into the list, so the outputs must be copied out before the list is released.
    set_outputs(best, savetime, size, ssid, "v2_getssinfo");
    xdr_release(xdr_ss_lst, list);
    return 0;
}

// Extracts the save-set id from an index record. 0 means the record is not usable, so a stored id
// of 0 is treated the same way and findssid moves on to the next record.
unsigned long valid_kvn_saverec(const saverec *rec) {
    if (rec->sr_catype != SR_CATTR_UNIX) {
        _vdx_debug("saverec catype is %lu not UNIXATTR_NDIR",
                   static_cast<unsigned long>(rec->sr_catype));
        return 0;
    }
    // Records of other applications can share the index, so a record counts only when it carries
    // one of the two Oracle application ids.
    if (rec->sr_appid != VDXORA_APPID && rec->sr_appid != VDXORA_APPID_ALT) {
        _vdx_debug("valid_kvn_saverec: notice: conflicting appid %lu",
                   static_cast<unsigned long>(rec->sr_appid));
        _vdx_debug("valid_kvn_saverec: notice: savetime %lld",
                   static_cast<long long>(rec->sr_savetime));
        return 0;
    }
    XDR mem;
    __zent_xdrmem_create(&mem, rec->sr_fid.fileid_val, rec->sr_fid.fileid_len, XDR_DECODE);
    u_int id = 0, offset = 0;
    // The file id must hold two XDR unsigned integers, the save-set id and then an offset, 8 bytes
    // in all. Bytes 00 00 00 07 00 00 00 00 give 7. The offset is decoded to prove that the file
    // id is complete, and its value is then dropped.
    bool ok = rec->sr_fid.fileid_val != nullptr && __zent_xdr_u_int(&mem, &id) &&
              __zent_xdr_u_int(&mem, &offset);
    XDR_DESTROY(&mem);
    if (!ok) {
        _vdx_debug("valid_kvn_saverec: error: could not decode the file id");
        return 0;
    }
    return id;
}

// Builds the attributes that describe this host to the server. The list belongs to the caller, who
// releases it with attrlist_free as vdxora_index_pconn does. The version is present even when no
// system description is available.
attrlist get_save_attrs2(void) {
    char release[16];
    kvn_versionstring(release, yrk_getyrkversion());
    attrlist attrs = nullptr;
    attrlist_set(&attrs, "version", release);
    const sysdesc_t *sd = sysdesc();
    if (sd != nullptr) {
        const struct {
            const char *name;
            const char *value;
        } texts[] = {{"arch", sd->sd_arch},
                     {"kernel arch", sd->sd_platform},
                     {"CPU type", sd->sd_model},
                     {"machine type", sd->sd_kind},
                     {"OS", sd->sd_os}};
        for (const auto &t : texts)
            if (t.value != nullptr)
                attrlist_set(&attrs, t.name, t.value);
        attrlist_set(&attrs, "Vardex version", release);
        if (sd->sd_family != nullptr)
            attrlist_set(&attrs, "client OS type", sd->sd_family);
        char num[32];
        // A negative count is left out of the list, while 0 is still reported.
        if (sd->sd_nprocs >= 0) {
            snprintf(num, sizeof num, "%d", sd->sd_nprocs);
            attrlist_set(&attrs, "CPUs", num);
        }
        // On a cluster host CPUs is set to 0 after the real count, so this block must stay below
        // the one that sets the count. The physical host name is added as well.
        if (clu_is_cluster_host()) {
            attrlist_set(&attrs, "CPUs", "0");
            attrlist_set(&attrs, "physical hostname", getlocalhost());
        }
        if (sd->sd_unused >= 0) {
            snprintf(num, sizeof num, "%d", sd->sd_unused);
            attrlist_set(&attrs, "disks", num);
        }
        if (sd->sd_used != 0) {
            snprintf(num, sizeof num, "%lu", sd->sd_used);
            attrlist_set(&attrs, "MB used", num);
        }
    }
    vallist ips = add_ip_addresses();
    if (ips != nullptr) {
        attrlist_setlist(&attrs, "IP address", ips);
        vallist_free(ips);
    }
    return attrs;
}

// Collects the IPv4 addresses of this host as text. The result stays NULL when get_myaddrs reports
// no addresses or none qualifies, so callers must test it before use.
vallist add_ip_addresses(void) {
    struct sockaddr *addrs = nullptr;
    int n = get_myaddrs(&addrs);
    vallist out = nullptr;
    for (int i = 0; i < n; i++) {
        auto *sin = reinterpret_cast<struct sockaddr_in *>(addrs) + i;
        if (sin->sin_family != AF_INET || sin->sin_addr.s_addr == htonl(INADDR_LOOPBACK))
            continue;
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) == nullptr)
            continue;
        dprintf(1, "interface addr = %s\n", text);
        vallist_add(&out, text);
    }
    // The address table is the host module's own.
    return out;
}

// Gets credentials for the index service and opens the connection with them. NULL means success
// with *clnt filled in; otherwise the error is returned. The wait between tries blocks the calling
// thread.
errinfo *vdxora_index_pconn(const char *server, const char *client, CLIENT **clnt, int retries) {
    zent_authinit(server, "vdxindexd", -1, nullptr);
    zentauth_parms parms;
    std::memset(&parms, 0, sizeof parms);
    errinfo *e = zent_parms(server, nullptr, "vdxstat", nullptr, -1, nullptr, &parms);
    if (e != nullptr) {
        _vdx_debug("vdxora_index_pconn: Could not build zentor parms.");
        sbt_trace("%s", sbt_msg(89, "Could not build zentor parms."));
        return e;
    }
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_zentauth_parms), &parms);

    attrlist attrs = get_save_attrs2();
    attrlist_set(&attrs, "auth mode", "browse");
    attrlist_set(&attrs, "auth index", client);
    attrlist_set(&attrs, "auth index preferred version", index_vers_str());
    // From here on a NULL server means this host, because zent_auth and the messages need a name.
    // The calls above were given the NULL itself.
    if (server == nullptr)
        server = getlocalhost();

    char *cred = nullptr;
    u_int len = 0;
    zentsvc_parms *svc = nullptr;
    for (int i = 0;;) {
        e = zent_auth(server, nullptr, "vdxindexd", attrs, -1, nullptr, nullptr, &cred, &len, &svc);
        if (e == nullptr)
            break;
        if (!retryable(e)) {
            sbt_trace(sbt_msg(90, "%s: Could not get the zentor auths."), "vdxora_index_pconn");
            attrlist_free(attrs);
            return e;
        }
        // retries counts the extra tries. With 4, as findssid passes, there are at most 5 attempts
        // with four pauses of 10 seconds between them, so up to 40 seconds of sleeping.
        if (++i > retries) {
            sbt_trace(sbt_msg(91, "%s: Exceeded the number of retries."), "vdxora_index_pconn");
            attrlist_free(attrs);
            return e;
        }
        zt_sleep_ms(10 * 1000);
    }
    // oc takes over the credential bytes, so releasing oc after the connect also releases cred,
    // and cred must not be freed separately.
    zentauth_ocred oc = {len, cred};
    e = index_pconn(svc, &oc, clnt);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_zentauth_ocred), &oc);
    xdr_release(xdr_zentsvc_parms, svc);
    attrlist_free(attrs);
    return e;
}

// Connects to the index service and starts a look-up session for the client. If the session start
// fails, *clnt may already hold a connection, so the caller has to destroy it on failure too, as
// findssid does.
errinfo *vdxora_index_connect(const char *server, const char *client, index_handle **handle,
                              CLIENT **clnt, int retries) {
    errinfo *e = vdxora_index_pconn(server, client, clnt, retries);
    if (e != nullptr) {
        // The last three digits of the code are the error number, so 13013 gives 13 and is
        // reported as a permission problem.
        if (e->code % 1000 == 13)
            sbt_trace(sbt_msg(87, "%s: Index permission denied."), "vdxora_index_connect");
        else
            sbt_trace(sbt_msg(88, "%s: Could not connect to indexes"), "vdxora_index_connect");
        return e;
    }
    e = index_start(*clnt, const_cast<char *>(client), VDXORA_APPID, VDXFX_ST_LOOKUP, 1, handle);
    if (e != nullptr) {
        _vdx_debug("%s: index start session with %s failed for client %s: %s",
                   "vdxora_index_connect", server != nullptr ? server : "", client, etext(e));
        sbt_trace(sbt_msg(12, "index session start with %s failed for client %s: %s"),
                  server != nullptr ? server : "", client, etext(e));
    }
    return e;
}

// Searches the client file index for the name and stores the id of the first usable record. *ssid
// is 0 unless the result is SSINFO_FOUND. Errors go into a local record, so the caller learns only
// the SSINFO code.
int findssid(const char *name, const char *client, unsigned long *ssid) {
    const char *server = getserver(client);
    _vdx_debug("findssid: notice: host set to %s", server != nullptr ? server : "(null)");
    sbterr_t local = {0, 0};
    if (ssid == nullptr) {
        _vdx_error(&local, 7501, 0, "%s",
                   sbt_msg(10, "findssid: ssid parameter is a NULL pointer"));
        return SSINFO_NOPLACE;
    }
    *ssid = 0;
    index_handle *h = nullptr;
    CLIENT *c = nullptr;
    errinfo *e = vdxora_index_connect(server, client, &h, &c, 4);
    if (e != nullptr) {
        _vdx_error(&local, 7501, 0, sbt_msg(11, "index connect to %s failed for client %s: %s"),
                   server != nullptr ? server : "", client, etext(e));
        // Permission problems are kept apart from other connection failures, because
        // vdxora_open_restore reports them under a different error code.
        int r = e->code % 1000 == 13 ? SSINFO_PERMISSION : SSINFO_NOINDEX;
        vdx::rpc::destroy_client(c);
        return r;
    }
    vdxfx_query query;
    std::memset(&query, 0, sizeof query);
    query.q_name = const_cast<char *>(name);
    vdxfx_last *token = nullptr;
    unsigned long found = 0;
    int result = SSINFO_NOTFOUND;
    // Records arrive in batches of up to 100. token carries the position from one look-up to the
    // next, and a NULL token after a batch means there is nothing more to fetch.
    do {
        uint32_t count = 100;
        saverec **recs = nullptr;
        e = index_lookup(h, &token, &query, &count, &recs);
        if (e != nullptr) {
            _vdx_debug("findssid: error: lookup of %s on server %s failed: %s", name,
                       server != nullptr ? server : "", etext(e));
            // A failed look-up leaves the result at SSINFO_NOTFOUND, and the clean-up below the
            // loop still runs.
            break;
        }
        for (uint32_t i = 0; i < count && found == 0; i++) {
            if (recs[i] == nullptr || recs[i]->sr_savetime == 0)
                continue;
            found = valid_kvn_saverec(recs[i]);
            if (found != 0) {
                _vdx_debug("findssid: notice: located valid save record: ssid = %lu", found);
                // Dropping the token ends the outer loop once this batch is released, so no
                // further batch is requested after a hit.
                free(token);
                token = nullptr;
            }
        }
        // The array and its records are released together through a counted wrapper. count must
        // still be the number index_lookup returned, or the wrong number of entries would be
        // freed.
        sreca batch = {count, recs};
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_sreca), &batch);
    } while (token != nullptr);
    if (found != 0) {
        *ssid = found;
        result = SSINFO_FOUND;
    } else if (e == nullptr) {
        _vdx_debug("findssid: notice: unable to locate a valid save record for %s", name);
    }
    // Ending the session releases its handle.
    index_end(h, VDXFX_END_NORMAL);
    vdx::rpc::destroy_client(c);
    // After a failed look-up the token may still be held. On the other ways out of the loop it is
    // NULL, which free accepts.
    free(token);
    return result;
}

// Asks the media database by name first. If that fails, it gets an id from the file index and
// fetches that save set by id. *ssid is cleared at the start, while savetime and size are written
// only on success.
int getssinfo(const char *name, const char *client, unsigned long *savetime, unsigned long *size,
              unsigned long *ssid, int verbose) {
    if (ssid != nullptr)
        *ssid = 0;
    if (v2_getssinfo(name, client, savetime, size, ssid, verbose) == 0)
        return SSINFO_FOUND;
    _vdx_debug("getssinfo: notice: calling findssid");
    sbterr_t local = {0, 0};
    unsigned long id = 0;
    int r = findssid(name, client, &id);
    if (r != SSINFO_FOUND) {
        if (verbose == 1)
            _vdx_error(&local, 7501, 0, sbt_msg(6, "could not locate the saveset %s"), name);
        // The findssid result is passed on unchanged, so callers can tell a missing piece from a
        // missing index or a refused permission.
        return r;
    }
    // The file index yields only the id; the size, save time and flags have to come from the media
    // database.
    ss_t *ss = fetchss_id(static_cast<ssid_t>(id), MMDB_NODETAILS);
    if (ss == nullptr) {
        if (verbose == 1)
            _vdx_error(&local, 7501, 0, sbt_msg(7, "could not locate a saveset for ssid %lu"), id);
        return SSINFO_NOTFOUND;
    }
    // An index record does not prove that its save set is usable, so the flags get the same check
    // as in the search by name.
    if (validss(ss->ss_id, ss->ss_flags) != 0) {
        if (verbose == 1)
            _vdx_error(&local, 7501, 0, sbt_msg(8, "saveset id %lu is not a valid saveset"),
                       static_cast<unsigned long>(ss->ss_id));
        xdr_release(xdr_ss_t, ss);
        return SSINFO_NOTFOUND;
    }
    // The NULL name suppresses the size notices, but the 4-byte adjustment is still made, so both
    // routes report sizes alike.
    set_outputs(ss, savetime, size, ssid, nullptr);
    xdr_release(xdr_ss_t, ss);
    return SSINFO_FOUND;
}

// Selects the media database server and checks that it answers. code is the SBT error number to
// record on failure, so each caller chooses its own; both opens pass 7009.
int mmdbconnect(sbterr_t *err, const char *server, int code) {
    // The server has to be named before the status is asked for, as the status call takes no
    // server argument of its own.
    mmdb_server(server);
    mmdb_control(0, 1);
    if (mmdb_getstatus() == -1) {
        _vdx_debug("mmdbconnect: cannot connect to %s", server != nullptr ? server : "");
        _vdx_error(err, code, 0, sbt_msg(9, "cannot connect to media index server %s"),
                   server != nullptr ? server : "");
        return -1;
    }
    return 0;
}

void printstatus(const char *label, const ctxstatus *status) {
    long files = status->cs_files;
    long size = status->cs_size;
    const char *unit = "bytes";
    // A negative size is a count in kilobytes, so -2048 is printed as 2048 KB and 2048 as 2048
    // bytes.
    if (size < 0) {
        size = -size;
        unit = "KB";
    }
    // The elapsed seconds are split into days, hours, minutes and seconds: 93784 prints as
    // 1d:02h:03m:04s.
    unsigned long s = status->cs_elapsed;
    _vdx_debug("%s status: %ld file%s, %ld %s, %01lud:%02luh:%02lum:%02lus", label, files,
               files == 1 ? "" : "s", size, unit, s / 86400, s % 86400 / 3600, s % 3600 / 60,
               s % 60);
}

VDX_END_DECLS
