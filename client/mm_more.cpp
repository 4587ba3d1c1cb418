// The media manager client: selecting a daemon and its host, the older
// ping, the wait callback, clone starts, the device query, hand-off and the
// buffer-done notice.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/mm_more.h"
#include "util/hostid.h"
#include "client/mmdb_conv.h"
#include "client/vdxsess.h"
#include "resdb/rap.h"
#include "rpc/xdr_codec.h"
#include "rpc/pmap.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

using vdx::rpc::as_proc;

namespace {

// Picks the daemon and host a handle stands for and makes the calls that start clones, query the
// device, hand a save over and report buffers done. mm_version and mm_server only prepare the
// handle; the ping, the callback and the two starts connect through mm_init, while the device
// query, the hand-off and the buffer notice need a connection that is already there. Calls with a
// reply go through one helper that leaves the reply empty on failure. A busy daemon at a clone
// start, or a timed-out mm_crstart_a, gives an error with the code below.
constexpr int kBusy = -13;

errinfo *no_handle(const mm_handle *h) {
    return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 901, "No mm_handle for vdxmmd %d"),
                      h != nullptr ? MM_DAEMON(h->version) : 0);
}

// A synchronous call with the stubs' time-out; the reply is zeroed first and
// freed again when the call fails.
bool call(CLIENT *c, u_long proc, xdrproc_t xargs, void *args, xdrproc_t xres, void *res,
          size_t ressize) {
    // Decoding may stop halfway; with the reply zeroed, the free below finds null pointers in the
    // fields that were not reached.
    std::memset(res, 0, ressize);
    struct timeval tv = {MM_STUB_TIMEOUT, 0};
    if (CLNT_CALL(c, proc, xargs, args, xres, res, tv) == RPC_SUCCESS)
        return true;
    __zent_xdr_free(xres, res);
    // The free leaves old pointers behind; clearing them keeps a caller from using or freeing them
    // again.
    std::memset(res, 0, ressize);
    return false;
}

int status_of(CLIENT *c) {
    struct rpc_err re;
    std::memset(&re, 0, sizeof re);
    CLNT_GETERR(c, &re);
    return re.re_status;
}

// The RPC error of a failed start; a time-out is worth trying again.
errinfo *start_error(CLIENT *c, const char *what) {
    // The status is read before the error record is built, so the test does not depend on what
    // that does to the client.
    const bool timedout = status_of(c) == RPC_TIMEDOUT;
    errinfo *e = vdx_rpc_error(c);
    if (timedout) {
        dprintf(1, "%s RPC timeout...\n", what);
        e->code = kBusy;
    }
    return e;
}

errinfo *carried(const errinfo *err, bool busy) {
    errinfo *e = rap_seterr(err);
    // Only the code changes; the daemon's own message stays in the record.
    if (busy && e != nullptr)
        e->code = kBusy;
    return e;
}

} // namespace

VDX_BEGIN_DECLS

mm_handle *mm_version(mm_handle **hp, u_int version) {
    if (hp == nullptr)
        return nullptr;
    // The same version keeps the handle with its host and connection. A change, say from 105
    // (daemon 1) to 205 (daemon 2), gives a zeroed handle, so mm_server must be called again for a
    // remote host.
    if (*hp != nullptr && (*hp)->version == version)
        return *hp;
    mm_exit(hp);
    *hp = static_cast<mm_handle *>(std::calloc(1, sizeof(mm_handle)));
    if (*hp != nullptr)
        (*hp)->version = version;
    return *hp;
}

errinfo *mm_server(mm_handle *h, const char *host) {
    if (h == nullptr)
        return no_handle(h);
    // The old connection and name go before the new name is checked; after an error the handle has
    // no host, which stands for this machine.
    vdx_destroy_client(&h->client);
    std::free(h->host);
    h->host = nullptr;
    if (host == nullptr || is_myname(host, nullptr))
        return nullptr;
    const int family = vdx::util::host_family(host);
    if (family < 0)
        return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 206, "`%s' is not a known host name\n"),
                          host);
    if (family != AF_INET && family != AF_INET6)
        return err_setstr(ERR_TYPE_VARDEX, 1,
                          vdx_catfmt(2, 207, "unknown family type %d for host `%s'\n"), family,
                          host);
    h->host = strdup(host);
    if (h->host == nullptr)
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    return nullptr;
}

errinfo *mm_null_old(mm_handle *h) {
    if (h == nullptr)
        return no_handle(h);
    // Up to 15 tries with 2 seconds between them: 14 pauses make 28 seconds, and pings that run
    // out add up to 3 seconds each, besides the time mm_init takes.
    for (int i = 0; i < 15; ++i) {
        if (i > 0)
            zt_sleep_ms(2000);
        if (mm_init(h, 1) != nullptr || h->client == nullptr)
            continue;
        struct timeval tv = {3, 0};
        CLNT_CONTROL(h->client, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
        const bool ok = clntmm_null_5(h->client, nullptr) != nullptr;
        // Takes the 3 seconds off again, so that they bind the ping alone.
        CLNT_CONTROL(h->client, CLSET_TIMEOUT, nullptr);
        if (ok)
            return nullptr;
    }
    return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 208, "Unable to contact vdxmmd %d"),
                      MM_DAEMON(h->version));
}

errinfo *mm_set_callback(mm_handle *h, clnt_waitfn_t func, void *arg) {
    errinfo *e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    struct clnt_wait w = {5, 0, func, arg};
    // The wait function is set on this CLIENT and is lost with it, for instance when mm_server
    // destroys the connection.
    CLNT_CONTROL(h->client, CLSET_WAIT, reinterpret_cast<char *>(&w));
    return nullptr;
}

errinfo *mm_clonestart(mm_handle *h, attrlist attrs, ssid_t *ssid) {
    errinfo *e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    struct timeval tv = {45, 0};
    // A time-out set on the client overrides the one passed with each call, so the start gets 45
    // seconds in place of MM_STUB_TIMEOUT.
    CLNT_CONTROL(h->client, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
    MM_CLONESTART_args a = {&attrs};
    sstart_reply r;
    const bool ok = call(h->client, MMPROC_CLONESTART, as_proc(xdr_MM_CLONESTART_args), &a,
                         as_proc(xdr_sstart_reply), &r, sizeof r);
    CLNT_CONTROL(h->client, CLSET_TIMEOUT, nullptr);
    if (!ok)
        return vdx_rpc_error(h->client);
    if (r.status != MM_OK) {
        // The error is taken from the reply before the reply is freed, as its text belongs to the
        // reply.
        e = carried(&r.err, r.status == MM_BUSY);
        __zent_xdr_free(as_proc(xdr_sstart_reply), &r);
        return e;
    }
    // Marked only once the daemon has accepted the start. The MM_OK arm holds two plain words, so
    // there is nothing to free.
    h->clone = 1;
    if (ssid != nullptr)
        *ssid = r.ssid;
    CLNT_CONTROL(h->client, CLSET_DEBUG, const_cast<char *>("MM_clnt"));
    return nullptr;
}

errinfo *mm_crstart_a(mm_handle *h, rlist_t *rlist, const char *name, attrlist attrs,
                      crstart_reply *reply) {
    if (reply == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // Cleared before the first check that can fail, so that the caller finds an empty reply after
    // a later error.
    std::memset(reply, 0, sizeof *reply);
    if (errinfo *e = vdx_rlist_check32(rlist); e != nullptr)
        return e;
    errinfo *e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    MM_CRSTART_A_args a = {&rlist, const_cast<char *>(name != nullptr ? name : ""), attrs};
    if (!call(h->client, MMPROC_CRSTART_A, as_proc(xdr_MM_CRSTART_A_args), &a,
              as_proc(xdr_crstart_reply), reply, sizeof *reply))
        return start_error(h->client, "mm_crstart_a");
    // rr_info decides: when it is set, the whole reply stays with the caller, who has to free it;
    // otherwise the reply carries an error.
    if (reply->rr_info != nullptr)
        return nullptr;
    e = rap_seterr(&reply->rr_err);
    __zent_xdr_free(as_proc(xdr_crstart_reply), reply);
    std::memset(reply, 0, sizeof *reply);
    return e;
}

errinfo *mm_get_device_and_host(mm_handle *h, char **s1, char **s2, char **s3) {
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    mm_host_device_reply r;
    if (!call(h->client, MMPROC_GET_DEVICE_AND_HOST, as_proc(__zent_xdr_void), nullptr,
              as_proc(xdr_mm_host_device_reply), &r, sizeof r))
        return vdx_rpc_error(h->client);
    char **out[3] = {s1, s2, s3};
    char *got[3] = {r.s1, r.s2, r.s3};
    for (int i = 0; i < 3; ++i) {
        // A string the caller asked for becomes the caller's, to be freed with free(); nulling the
        // slot turns the free below into a no-op. Strings not asked for are freed here.
        if (out[i] != nullptr) {
            *out[i] = got[i];
            got[i] = nullptr;
        }
        std::free(got[i]);
    }
    return nullptr;
}

errinfo *mm_handoff(mm_handle *h, ssid_t ssid, handoff_cmd cmd, handoff_info *info) {
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    if (info == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    MM_HANDOFF_args a;
    std::memset(&a, 0, sizeof a);
    // The request carries the longer save set id, so the short one is converted.
    ssid5_to_ssid6(ssid, &a.ssid);
    a.cmd = cmd;
    a.info = *info;
    mm_handoff_reply r;
    if (!call(h->client, MMPROC_HANDOFF, as_proc(xdr_MM_HANDOFF_args), &a,
              as_proc(xdr_mm_handoff_reply), &r, sizeof r))
        return vdx_rpc_error(h->client);
    // info is both input and output, and is overwritten only when the daemon answers MM_OK.
    if (r.status != MM_OK) {
        errinfo *e = rap_seterr(&r.err);
        __zent_xdr_free(as_proc(xdr_mm_handoff_reply), &r);
        return e;
    }
    *info = r.info;
    return nullptr;
}

errinfo *mm_bufferdone(mm_handle *h) {
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    struct timeval zero = {0, 0};
    enum clnt_stat st = CLNT_CALL(h->client, MMPROC_BUFFERDONE, as_proc(__zent_xdr_void), nullptr,
                                  as_proc(__zent_xdr_void), nullptr, zero);
    // The notice does not wait for an answer, so a time-out is the expected result and a refusal
    // by the daemon goes unseen.
    if (st != RPC_SUCCESS && st != RPC_TIMEDOUT)
        return vdx_rpc_error(h->client);
    return nullptr;
}

VDX_END_DECLS
