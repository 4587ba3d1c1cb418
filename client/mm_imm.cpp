// The media manager's calls of the shared chunk area: its set-up for a save,
// the descriptors of filled records, and the clone offer.
#include <cerrno>
#include <cstring>

#include "client/isave_int.h"
#include "client/mm.h"
#include "client/vdxsess.h"
#include "rpc/pmap.h"
#include "rpc/stub.h"
#include "util/print.h"

using vdx::rpc::as_proc;

namespace {

// Asks the daemon for the shared area of a save, reports the parts that have been filled, and
// offers an area for a clone. The set-up waits for its reply, while the two descriptor calls
// return without one, so their success says nothing of what the daemon did with them. Nothing here
// opens a connection: the handle must already hold one.
errinfo *no_handle(const mm_handle *h) {
    return err_setstr(ERR_TYPE_VARDEX, 1, vdx_catfmt(2, 901, "No mm_handle for vdxmmd %d"),
                      h != nullptr ? MM_DAEMON(h->version) : 0);
}

// Sent at once, no reply awaited: a timed-out status is success.
errinfo *send_only(mm_handle *h, u_long proc, xdrproc_t xargs, void *args) {
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    struct timeval zero = {0, 0};
    enum clnt_stat st =
        CLNT_CALL(h->client, proc, xargs, args, as_proc(__zent_xdr_void), nullptr, zero);
    // With a zero time-out the call gives up waiting as soon as the request is out, so
    // RPC_TIMEDOUT is the normal result.
    if (st != RPC_SUCCESS && st != RPC_TIMEDOUT)
        return vdx_rpc_error(h->client);
    return nullptr;
}

int Clone_immediate = 1;

} // namespace

VDX_BEGIN_DECLS

errinfo *mm_ichunk_setup(mm_handle *h, ssid_t ssid, ichunk_setup_results *reply) {
    if (reply == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    if (clntmm_ichunk_setup_5(ssid, MM_ICHUNK_LAYOUT, h->client, reply) == nullptr)
        return vdx_rpc_error(h->client);
    // The call can succeed and still bring no area; without a name or with size 0 the reply
    // becomes an error.
    if (reply->name == nullptr || reply->name[0] == '\0' || reply->size == 0) {
        dprintf(3, "immediate save (vers number 0x%x) set up failed\n", MM_ICHUNK_LAYOUT);
        // Free first: the memset wipes the pointer to the name.
        __zent_xdr_free(as_proc(xdr_ichunk_setup_results), reply);
        std::memset(reply, 0, sizeof *reply);
        return err_set(ERR_TYPE_RPC, RPC_CANTDECODEARGS);
    }
    return nullptr;
}

errinfo *mm_ichunk(mm_handle *h, ssid_t ssid, u_int count, ichunk_t *chunks) {
    MM_ICHUNK_args a = {ssid, {count, chunks}};
    return send_only(h, MMPROC_ICHUNK, as_proc(xdr_MM_ICHUNK_args), &a);
}

errinfo *mm_one_ichunk(mm_handle *h, ssid_t ssid, ichunk_t *chunk) {
    if (chunk == nullptr)
        return err_set(ERR_TYPE_SYSTEM, EINVAL);
    if (h == nullptr || h->client == nullptr)
        return no_handle(h);
    // Batched: buffered until the next call that is not.
    MM_ONE_ICHUNK_args a = {ssid, *chunk};
    struct timeval zero = {0, 0};
    // The null result routine is what allows batching; send_only passes a void routine instead and
    // so has its request sent at once.
    if (CLNT_CALL(h->client, MMPROC_ONE_ICHUNK, as_proc(xdr_MM_ONE_ICHUNK_args), &a, nullptr,
                  nullptr, zero) != RPC_SUCCESS)
        return vdx_rpc_error(h->client);
    return nullptr;
}

int mm_iclone_setup(mm_handle *h, ichunk_setup_results *setup) {
    static bool checked = false;
    if (!checked) {
        // The marker is looked up once per process; later changes to it have no effect.
        checked = true;
        if (vdx::client::debug_marker("noimmediate"))
            Clone_immediate = 0;
    }
    if (!Clone_immediate) {
        dprintf(3, "skipping attempt to use immediate clones\n");
        return 0;
    }
    // A null host stands for this machine, the only place where the area can be shared.
    if (h == nullptr || h->client == nullptr || setup == nullptr ||
        (h->host != nullptr && !is_myname(h->host, nullptr)))
        return 0;
    bool_t answer = FALSE;
    if (clntmm_iclone_setup_5(setup, h->client, &answer) == nullptr)
        return 0;
    return answer ? 1 : 0;
}

VDX_END_DECLS
