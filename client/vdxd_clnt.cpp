// Client stubs of the server daemon.
#include "client/vdxd_clnt.h"

#include "client/saveglue.h"
#include "rpc/stub.h"

using vdx::rpc::as_proc;

namespace {

using stub = vdx::rpc::timed<VDX_STUB_TIMEOUT>;

} // namespace

VDX_BEGIN_DECLS

bool_t clntvdx_null_2(CLIENT *clnt) {
    return stub::call_void(clnt, VDXPROC_NULL);
}

ctxinfo *clntvdx_start_2(vdxname client, ctxstart *start, CLIENT *clnt, ctxinfo *result) {
    // A null start returns before the call, so result is not zeroed and the client's RPC status
    // says nothing about this request.
    if (start == nullptr)
        return nullptr;
    // The argument record lives on the stack and holds the caller's pointers; it needs to last
    // just until stub::call returns.
    VDX_START_args a = {client, start};
    return stub::call(clnt, VDXPROC_START, as_proc(xdr_VDX_START_args), &a, xdr_ctxinfo, result);
}

ctxstatus *clntvdx_end_2(long sessid, CLIENT *clnt, ctxstatus *result) {
    // The session id is the sole argument, so the address of the parameter serves in place of a
    // record.
    return stub::call(clnt, VDXPROC_END, as_proc(__zent_xdr_long), &sessid, xdr_ctxstatus, result);
}

save_reply *clntvdx_save_2(save_request *req, CLIENT *clnt, save_reply *result) {
    if (req == nullptr)
        return nullptr;
    // VDX_SAVE_args is itself a pointer type, so the coder receives the address of a pointer to
    // the request, not the request.
    VDX_SAVE_args a = req;
    return stub::call(clnt, VDXPROC_SAVE, as_proc(xdr_VDX_SAVE_args), &a, xdr_save_reply, result);
}

retrieve_results *clntvdx_retrieve_2(int32_t sessid, rlist32_t *rlist, CLIENT *clnt,
                                     retrieve_results *result) {
    // A null rlist is not turned away here; the pointer goes on to xdr_rlist32p_t as it is.
    VDX_RETRIEVE_args a = {sessid, rlist};
    return stub::call(clnt, VDXPROC_RETRIEVE, as_proc(xdr_VDX_RETRIEVE_args), &a,
                      xdr_retrieve_results, result);
}

versions_reply *clntvdx_versions_2(int32_t sessid, vdx_key *key, vdx_qtime *qtime, u_int count,
                                   CLIENT *clnt, versions_reply *result) {
    // qtime is required because its coder takes it by ref. The key goes through opt and may be
    // null.
    if (qtime == nullptr)
        return nullptr;
    VDX_VERSIONS_args a = {sessid, key, qtime, count};
    return stub::call(clnt, VDXPROC_VERSIONS, as_proc(xdr_VDX_VERSIONS_args), &a,
                      xdr_versions_reply, result);
}

lookup_reply *clntvdx_lookup_2(int32_t sessid, vdx_key *key, vdx_qtime *qtime, CLIENT *clnt,
                               lookup_reply *result) {
    // The same rule as for the versions call: a query time must be given, even if its type is
    // VDX_QTIME_NONE.
    if (qtime == nullptr)
        return nullptr;
    VDX_LOOKUP_args a = {sessid, key, qtime};
    return stub::call(clnt, VDXPROC_LOOKUP, as_proc(xdr_VDX_LOOKUP_args), &a, xdr_lookup_reply,
                      result);
}

ctxinfo *clntvdx_start_pools_2(vdxname client, ctxstart_pools *start, CLIENT *clnt,
                               ctxinfo *result) {
    if (start == nullptr)
        return nullptr;
    // The reply is the same ctxinfo as that of clntvdx_start_2; the request adds an attribute list
    // after the common items.
    VDX_START_POOLS_args a = {client, start};
    return stub::call(clnt, VDXPROC_START_POOLS, as_proc(xdr_VDX_START_POOLS_args), &a, xdr_ctxinfo,
                      result);
}

rstart_reply *clntvdx_rstart32_2(int32_t sessid, rlist32_t **rlist, u_int count, CLIENT *clnt,
                                 rstart_reply *result) {
    // rlist is the address of one list pointer and may be null. count travels as a separate word
    // and does not tell the coder how many lists to follow.
    VDX_RSTART32_args a = {sessid, rlist, count};
    return stub::call(clnt, VDXPROC_RSTART32, as_proc(xdr_VDX_RSTART32_args), &a, xdr_rstart_reply,
                      result);
}

rstart_reply *clntvdx_rstart64_2(int32_t sessid, rlist_t **rlist, u_int count, CLIENT *clnt,
                                 rstart_reply *result) {
    // Differs from the 32-bit call in the procedure and in the coder of the list; sessid and count
    // are sent alike.
    VDX_RSTART64_args a = {sessid, rlist, count};
    return stub::call(clnt, VDXPROC_RSTART64, as_proc(xdr_VDX_RSTART64_args), &a, xdr_rstart_reply,
                      result);
}

volumes_reply *clntvdx_volumes_2(int32_t sessid, ssreqa *reqs, CLIENT *clnt,
                                 volumes_reply *result) {
    // To send an empty request, pass an ssreqa with ssreqa_len 0 rather than null.
    if (reqs == nullptr)
        return nullptr;
    VDX_VOLUMES_args a = {sessid, reqs};
    return stub::call(clnt, VDXPROC_VOLUMES, as_proc(xdr_VDX_VOLUMES_args), &a, xdr_volumes_reply,
                      result);
}

VDX_END_DECLS
