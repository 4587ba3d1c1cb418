// The media manager client: connection, save and network recover.
#include "client/mm.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "client/isave.h"
#include "client/session.h"
#include "client/vdxsess.h"
#include "resdb/rap.h"
#include "rpc/stub.h"
#include "rpc/xdr_rec.h"
#include "util/catalog.h"
#include "util/print.h"
#include "rpc/auth.h"
#include "util/ztinit.h"

namespace {

// Carries saves and network recovers over an RPC connection to a media manager daemon. mm_pconn
// makes a handle, and mm_init connects one that has no client. For a save, mm_sstart obtains the
// save set id, the chunk and mark calls queue batched records, and mm_send commits them, repeating
// while the daemon is busy. For a recover, mm_rstart is followed by mm_retrieve, which hands out
// the data stream, and by mm_rend, which also releases the handle. Functions returning an errinfo
// give null on success.
template <class T> xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(f);
}

// Marks an error as busy: used for busy replies, for a save start that timed out, and in the
// record mm_send passes to vdx_retry_busy.
constexpr int kBusy = -13;

errinfo *rpc_error(CLIENT *clnt) {
    struct rpc_err e;
    // Cleared first, so a field that the transport does not fill in reads as zero.
    memset(&e, 0, sizeof e);
    CLNT_GETERR(clnt, &e);
    return err_set(ERR_TYPE_RPC, e.re_status);
}

int rpc_status(CLIENT *clnt) {
    struct rpc_err e;
    memset(&e, 0, sizeof e);
    CLNT_GETERR(clnt, &e);
    return e.re_status;
}

// The error record a reply carries, duplicated for the caller.
errinfo *carried(errinfo *err, bool busy) {
    errinfo *e = rap_seterr(err);
    // Whatever code the daemon sent is replaced, so a busy reply can be recognised by one value.
    if (busy && e != nullptr)
        e->code = kBusy;
    return e;
}

using vdx::rpc::destroy_client;

void settings(CLIENT *c) {
    // Replaces the three-second limit that ping leaves on the client; mm_null does the same after
    // its own pings.
    CLNT_CONTROL(c, CLSET_TIMEOUT, nullptr);
    int one = 1;
    CLNT_CONTROL(c, CLSET_NONBLOCK, reinterpret_cast<char *>(&one));
    int size = MM_BUFSIZE_SEND;
    CLNT_CONTROL(c, CLSET_RCVBUF, reinterpret_cast<char *>(&size));
    CLNT_CONTROL(c, CLSET_SNDBUF, reinterpret_cast<char *>(&size));
}

// Leaves its three-second time-out set on the client, so the caller has to reset it before doing
// other work.
bool ping(CLIENT *c) {
    struct timeval tv = {3, 0};
    CLNT_CONTROL(c, CLSET_TIMEOUT, reinterpret_cast<char *>(&tv));
    return clntmm_null_5(c, nullptr) != nullptr;
}

// Batched: buffered, leaves with the next call that is not batched.
errinfo *batched(mm_handle *h, u_long proc, xdrproc_t xargs, void *args) {
    if (h == nullptr || h->client == nullptr)
        return err_setstr(ERR_TYPE_VARDEX, 1, "No mm_handle for vdxmmd %d", 0);
    // A zero time-out together with no result decoder is how ONC RPC asks for batching. Success
    // therefore means that the record was queued, not that the daemon accepted it; a transport
    // failure may show only on a later call.
    struct timeval zero = {0, 0};
    if (CLNT_CALL(h->client, proc, xargs, args, nullptr, nullptr, zero) != RPC_SUCCESS)
        return rpc_error(h->client);
    return nullptr;
}

} // namespace

VDX_BEGIN_DECLS

errinfo *mm_pconn(mm_handle **hp, zentsvc_parms *svc, zentauth_ocred *cred, int doping) {
    if (hp == nullptr || svc == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // A different program number is only logged; the connection is still attempted.
    if (svc->zs_prog != MMPROG)
        dprintf(1, "mm_pconn got prog %lu instead of %lu\n", (unsigned long)svc->zs_prog,
                (unsigned long)MMPROG);
    CLIENT *c = nullptr;
    int counted = 0;
    for (;;) {
        // A failed ping ends in destroy_client, and the loop counts on c being null again so that
        // the next round creates a new client.
        if (c == nullptr) {
            errinfo *e = clnt_authzent_create(svc, cred, MM_BUFSIZE_SEND, MM_BUFSIZE_RECV, 3, &c);
            if (e != nullptr)
                return e;
        }
        if (!doping || ping(c))
            break;
        // Status and error are both read from the client, so this has to come before it is
        // destroyed.
        int st = rpc_status(c);
        errinfo *e = rpc_error(c);
        destroy_client(c);
        // Time-outs and version mismatches are not counted, so a daemon that is still starting is
        // waited for without limit. Any other ping error ends the loop at its fifth occurrence.
        if (st != RPC_TIMEDOUT && st != RPC_PROGVERSMISMATCH && ++counted >= 5) {
            dprintf(1, "mmd #%d ping gets `%s' error\n", MM_DAEMON(svc->zs_vers),
                    __zent_clnt_sperrno(static_cast<enum clnt_stat>(st)));
            return e;
        }
        dprintf(2, "mmd #%d ping got error %d, waiting...\n", MM_DAEMON(svc->zs_vers), st);
        zt_sleep_ms(2000);
    }
    settings(c);
    // calloc leaves lastcontact at 0, so the first mm_init with wait 0 pings instead of trusting
    // the connection.
    mm_handle *h = static_cast<mm_handle *>(calloc(1, sizeof(mm_handle)));
    char *host = svc->zs_host != nullptr ? strdup(svc->zs_host) : nullptr;
    if (h == nullptr || host == nullptr) {
        free(h);
        free(host);
        destroy_client(c);
        return err_set(ERR_TYPE_SYSTEM, ENOMEM);
    }
    // From here the handle owns the client and the host copy; mm_exit releases both.
    h->client = c;
    h->host = host;
    h->version = svc->zs_vers;
    *hp = h;
    return nullptr;
}

errinfo *mm_null(mm_handle *h) {
    if (h == nullptr || h->client == nullptr)
        return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 901, "No mm_handle for vdxmmd %d"),
                          h != nullptr ? MM_DAEMON(h->version) : 0);
    // Fifteen pings of up to three seconds, each failure followed by a one-second pause, take
    // about a minute at worst.
    for (int i = 0; i < 15; ++i) {
        if (ping(h->client)) {
            CLNT_CONTROL(h->client, CLSET_TIMEOUT, nullptr);
            h->lastcontact = time(nullptr);
            return nullptr;
        }
        dprintf(1, "mm_null: sleeping for 1 second\n");
        zt_sleep_ms(1000);
    }
    CLNT_CONTROL(h->client, CLSET_TIMEOUT, nullptr);
    return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 208, "Unable to contact vdxmmd %d"),
                      MM_DAEMON(h->version));
}

// With wait set, an existing client is accepted without a ping and a missing one is tried for
// every five seconds until it is made, so the only error is a null handle. Without wait, a stale
// client is pinged first and creation is given up after three attempts.
errinfo *mm_init(mm_handle *h, int wait) {
    if (h == nullptr)
        return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 901, "No mm_handle for vdxmmd %d"), 0);
    if (h->client != nullptr) {
        if (wait)
            return nullptr;
        // A contact 45 seconds ago is good enough; one 90 seconds ago calls for a ping, and a new
        // client is made if that fails.
        if (time(nullptr) - h->lastcontact <= 60 || mm_null(h) == nullptr)
            return nullptr;
    }
    CLIENT *c = nullptr;
    for (int tries = 0;; ++tries) {
        c = clnt_buf_create(h->host != nullptr ? h->host : "localhost", MMPROG, h->version, "tcp",
                            MM_BUFSIZE_SEND, MM_BUFSIZE_RECV);
        if (c != nullptr)
            break;
        // tries counts from 0, so the third failure returns, after two pauses of two seconds.
        if (!wait && tries + 1 >= 3) {
            dprintf(1, "mm_init: RPC create failed\n");
            return err_setstr(ERR_TYPE_RPC, RPC_SYSTEMERROR, "%s",
                              vdx_catfmt(2, 900, "RPC create failed to vdxmmd"));
        }
        int secs = wait ? 5 : 2;
        dprintf(1, "mm_init: sleeping for %d second\n", secs);
        zt_sleep_ms(static_cast<unsigned long>(secs) * 1000);
    }
    zent_authinit(nullptr, "vdxmmd", -1, nullptr);
    auth_create_default(c, h->host, nullptr, 0);
    settings(c);
    // The old client goes only once its replacement exists, so a failed attempt leaves the handle
    // with the client it had.
    destroy_client(h->client);
    h->client = c;
    return nullptr;
}

// Clears the caller's pointer, so a second call with the same pointer does nothing.
void mm_exit(mm_handle **hp) {
    if (hp == nullptr || *hp == nullptr)
        return;
    destroy_client((*hp)->client);
    free((*hp)->host);
    free(*hp);
    *hp = nullptr;
}

// ssid works both ways: its value goes out with the request and is replaced by the daemon's id on
// success. ss may be null; otherwise its id and save time are updated as well.
errinfo *mm_sstart(mm_handle *h, ss_t *ss, uint32_t now, ssid_t *ssid) {
    if (ssid == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    errinfo *e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    sstart_reply r;
    if (clntmm_sstart_5(ss, now, *ssid, h->client, &r) == nullptr) {
        int st = rpc_status(h->client);
        e = rpc_error(h->client);
        // A time-out is reported as busy, so the caller can treat it like a busy reply.
        if (st == RPC_TIMEDOUT) {
            dprintf(1, "mm_sstart RPC timeout...\n");
            e->code = kBusy;
        }
        return e;
    }
    if (r.status != MM_OK) {
        // The error has to be duplicated before the reply that holds it is freed.
        e = carried(&r.err, r.status == MM_BUSY);
        __zent_xdr_free(as_proc(xdr_sstart_reply), &r);
        return e;
    }
    *ssid = r.ssid;
    if (ss != nullptr) {
        ss->ss_id = r.ssid;
        ss->ss_savetime = r.savetime;
    }
    return nullptr;
}

errinfo *mm_chunk(mm_handle *h, ssid_t ssid, chunk_t *chunk) {
    if (chunk == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    MM_CHUNK_args a = {ssid, *chunk};
    return batched(h, MMPROC_CHUNK, as_proc(xdr_MM_CHUNK_args), &a);
}

errinfo *mm_chunk2(mm_handle *h, chunk2_t *chunk) {
    if (chunk == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // Goes out under the same procedure number as mm_chunk, so chunk2_t must encode to the same
    // bytes as MM_CHUNK_args.
    errinfo *e = batched(h, MMPROC_CHUNK, as_proc(xdr_chunk2_t), chunk);
    if (e != nullptr && h != nullptr && h->client != nullptr) {
        struct rpc_err re;
        memset(&re, 0, sizeof re);
        CLNT_GETERR(h->client, &re);
        // errno is set besides the returned error, with EIO standing in when the transport
        // recorded no system error.
        errno = re.re_errno != 0 ? re.re_errno : EIO;
    }
    return e;
}

errinfo *mm_mark(mm_handle *h, ssid_t ssid, u_int files) {
    MM_MARK_args a = {ssid, files};
    return batched(h, MMPROC_MARK, as_proc(xdr_MM_MARK_args), &a);
}

// This call is not batched, so it also pushes out the chunks and marks queued before it, and its
// reply is the first word from the daemon about them.
errinfo *mm_send(mm_handle *h, ssid_t ssid, int flag, u_int files) {
    if (h == nullptr || h->client == nullptr)
        return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 901, "No mm_handle for vdxmmd %d"), 0);
    // Kept outside the loop so that vdx_retry_busy works with the same value through all rounds
    // and the deadline spans the whole series.
    unsigned long long since = VDX_NO_DEADLINE;
    for (int calls = 1;; ++calls) {
        mm_reply r;
        // The first eight calls carry the caller's flag; from the ninth on it is forced to TRUE.
        bool_t f = calls > 8 ? TRUE : (flag != 0);
        if (clntmm_send_5(ssid, f, files, h->client, &r) == nullptr)
            return rpc_error(h->client);
        if (r.status == MM_OK)
            return nullptr;
        if (r.status == MM_ERROR) {
            errinfo *e = carried(&r.err, false);
            __zent_xdr_free(as_proc(xdr_mm_reply), &r);
            return e;
        }
        // A clone save does not wait here: the busy state goes back to the caller at once as an
        // error.
        if (h->clone) {
            __zent_xdr_free(as_proc(xdr_mm_reply), &r);
            return err_set(0, 2);
        }
        // Busy: again after a pause, until the deadline; then the busy error.
        r.err.code = kBusy;
        if (!vdx_retry_busy(&r.err, &since)) {
            errinfo *e = carried(&r.err, true);
            __zent_xdr_free(as_proc(xdr_mm_reply), &r);
            return e;
        }
        __zent_xdr_free(as_proc(xdr_mm_reply), &r);
        zt_sleep_ms(2000);
    }
}

errinfo *mm_rstart(mm_handle *h, vdxname *host, rlist_t *rlist, u_int word, rstart_reply *reply) {
    if (reply == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    // The wire carries 32 bits of each number: a larger one is refused.
    errinfo *e = vdx_rlist_check32(rlist);
    if (e != nullptr)
        return e;
    e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    vdx_t *vt = vdx_get_t();
    if (vt != nullptr)
        vt->vt_recov32 = 1;
    // The 64-bit encoding of the list, sent as procedure 6.
    MM_RSTART64_args a = {host, &rlist, word};
    if (vdx::rpc::stub_call(h->client, MMPROC_RSTART32, as_proc(xdr_MM_RSTART64_args), &a,
                            xdr_rstart_reply, reply, MM_STUB_TIMEOUT) == nullptr)
        return rpc_error(h->client);
    // Only a nonzero recover id counts as success, and the decoded reply then stays with the
    // caller.
    if (reply->rr_info != nullptr && reply->rr_info->rs_recover_id != 0)
        return nullptr;
    e = rap_seterr(&reply->rr_err);
    __zent_xdr_free(as_proc(xdr_rstart_reply), reply);
    // Freed pointers must not remain in the caller's record, which could otherwise be freed twice.
    memset(reply, 0, sizeof *reply);
    return e;
}

errinfo *mm_retrieve(mm_handle *h, u_int recover_id, XDR **xdrsp) {
    if (xdrsp == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    *xdrsp = nullptr;
    errinfo *e = mm_init(h, 1);
    if (e != nullptr)
        return e;
    mmretrieve_reply r;
    // The immediate form is tried first; the ordinary retrieve is called only when that returns
    // null.
    const bool immediate = immediate_retrieve(recover_id, h, &r) != nullptr;
    if (!immediate && clntmm_retrieve_5(recover_id, h->client, &r) == nullptr)
        return rpc_error(h->client);
    calibrate_xdrcopy(1);
    // The stream that follows is read section by section, never held whole:
    // the ceiling on one reply does not apply to it.
    CLNT_CONTROL(h->client, CLSET_MAXREPLY, nullptr);
    // The data starts in the record after the reply, so the rest of the reply record is skipped.
    if (r.xdrs == nullptr || !__zent_xdrrec_skiprecord(r.xdrs))
        return err_setstr(ERR_TYPE_VARDEX, 1, "%s",
                          vdx_catfmt(2, 209, "internal retrieve setup error"));
    // The caller decodes from this stream, so the handle must stay connected until reading is
    // finished.
    r.xdrs->x_op = XDR_DECODE;
    if (immediate) {
        XDR *x = xdrimmediate_create(r.xdrs);
        if (x == nullptr)
            return err_set(ERR_TYPE_SYSTEM, ENOMEM);
        dprintf(1, "using immediate recover\n");
        *xdrsp = x;
        return nullptr;
    }
    *xdrsp = r.xdrs;
    return nullptr;
}

errinfo *mm_rend(mm_handle **hp, u_int recover_id, rstatus_reply *reply) {
    if (hp == nullptr || reply == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    errinfo *e = mm_init(*hp, 1);
    if (e != nullptr)
        return e;
    vdx_t *vt = vdx_get_t();
    if (vt != nullptr)
        vt->vt_recov32 = 1;
    // A failure must be turned into an errinfo before mm_exit, which destroys the client holding
    // it.
    if (clntmm_rend32_5(recover_id, (*hp)->client, reply) == nullptr)
        e = rpc_error((*hp)->client);
    // The handle is given up whether or not the call succeeded, and *hp is null afterwards.
    mm_exit(hp);
    return e;
}

VDX_END_DECLS
