// Client stubs of the client file index.
#include "client/index_clnt.h"

#include "rpc/stub.h"

using vdx::rpc::as_proc;

namespace {

using stub = vdx::rpc::timed<VDXFX_STUB_TIMEOUT>;

// Procedures without a reply: a non-null token on success.
void *call_void(CLIENT *clnt, u_long proc, xdrproc_t xargs, void *args) {
    // Only the address matters: it is something non-null to return where there is no reply record.
    // The byte is neither set nor read here, so all calls can share it.
    static char ok;
    return stub::call_void(clnt, proc, xargs, args) ? &ok : nullptr;
}

} // namespace

// A stub with several arguments packs them into a local record that lives until the call returns.
// The braces fill it by position, so a change in the field order of an argument record must be
// matched here. The copies are shallow: whatever the arguments point at stays the caller's.
VDX_BEGIN_DECLS

void *clntvdxfx_null_5(CLIENT *clnt) {
    // No arguments travel, hence the void XDR routine and the null pointer; the result shows only
    // whether the call went through.
    return call_void(clnt, VDXFX_NULL, as_proc(__zent_xdr_void), nullptr);
}

vdxfx_start_res *clntvdxfx_start_5(vdxname client, uint32_t ns, vdxfx_stype stype, CLIENT *clnt,
                                   vdxfx_start_res *result) {
    VDXFX_START_args a = {client, ns, stype};
    return stub::call(clnt, VDXFX_START, xdr_VDXFX_START_args, &a, xdr_vdxfx_start_res, result);
}

vdxstat *clntvdxfx_end_5(vdxfx_handle handle, vdxfx_endop op, CLIENT *clnt, vdxstat *result) {
    VDXFX_END_args a = {handle, op};
    return stub::call(clnt, VDXFX_END, xdr_VDXFX_END_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_store_5(vdxfx_handle handle, v5idxrec rec, bool_t wait, CLIENT *clnt,
                           vdxstat *result) {
    // wait is just a value sent to the index. This stub waits for the reply in the same way for
    // TRUE and FALSE; the unawaited form is sent by batch in index.cpp.
    VDXFX_STORE_args a = {handle, rec, wait};
    return stub::call(clnt, VDXFX_STORE, xdr_VDXFX_STORE_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_delete_5(vdxfx_handle handle, vdxfx_query query, bool_t wait, CLIENT *clnt,
                            vdxstat *result) {
    VDXFX_DELETE_args a = {handle, query, wait};
    return stub::call(clnt, VDXFX_DELETE, xdr_VDXFX_DELETE_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_delete_ss_5(vdxfx_handle handle, vdxfx5_times times, bool_t wait, CLIENT *clnt,
                               vdxstat *result) {
    // times holds a count and a pointer, so the array itself is read from the caller's memory
    // during the call.
    VDXFX_DELETE_SS_args a = {handle, times, wait};
    return stub::call(clnt, VDXFX_DELETE_SS, xdr_VDXFX_DELETE_SS_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_update_5(vdxfx_handle handle, vdxfx_query query, v5idxrec rec, CLIENT *clnt,
                            vdxstat *result) {
    VDXFX_UPDATE_args a = {handle, query, rec};
    return stub::call(clnt, VDXFX_UPDATE, xdr_VDXFX_UPDATE_args, &a, xdr_vdxstat, result);
}

vdxfx_lookup_res *clntvdxfx_lookup_5(vdxfx_handle handle, vdxfx_last *last, vdxfx_query query,
                                     uint32_t count, CLIENT *clnt, vdxfx_lookup_res *result) {
    // last may be null, as it is on the call made by index_lookup_1. The stub does not free it;
    // index_lookup does so once a good reply has come.
    VDXFX_LOOKUP_args a = {handle, last, query, count};
    return stub::call(clnt, VDXFX_LOOKUP, xdr_VDXFX_LOOKUP_args, &a, xdr_vdxfx_lookup_res, result);
}

vdxstat *clntvdxfx_delete_client_5(vdxname client, CLIENT *clnt, vdxstat *result) {
    // A single argument needs no record: an XDR routine takes a pointer to the value, so the
    // address of the parameter itself is passed.
    return stub::call(clnt, VDXFX_DELETE_CLIENT, xdr_vdxname, &client, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_manage_5(vdxname name, vdxfxmanage_action action, bool_t b1, int32_t word,
                            bool_t b2, CLIENT *clnt, vdxstat *result) {
    VDXFX_MANAGE_args a = {name, action, b1, word, b2};
    return stub::call(clnt, VDXFX_MANAGE, xdr_VDXFX_MANAGE_args, &a, xdr_vdxstat, result);
}

vdxfx_info_res *clntvdxfx_info_5(vdxname name, uint32_t word, vdxfx_query query, CLIENT *clnt,
                                 vdxfx_info_res *result) {
    // index_info passes the name space as word. In version 6 it travels inside the query, in the
    // q_ns that widen fills.
    VDXFX_INFO_args a = {name, word, query};
    return stub::call(clnt, VDXFX_INFO, xdr_VDXFX_INFO_args, &a, xdr_vdxfx_info_res, result);
}

vdxfx_sessions_res *clntvdxfx_sessions_5(CLIENT *clnt, vdxfx_sessions_res *result) {
    // This form of stub::call has no argument routine, since the procedure takes no arguments.
    return stub::call(clnt, VDXFX_SESSIONS, xdr_vdxfx_sessions_res, result);
}

void *clntvdxfx_flush_5(vdxname name, CLIENT *clnt) {
    return call_void(clnt, VDXFX_FLUSH, as_proc(xdr_vdxname), &name);
}

void *clntvdxfx_null_6_6(CLIENT *clnt) {
    return call_void(clnt, VDXFX_NULL_6, as_proc(__zent_xdr_void), nullptr);
}

vdxfx_start_res *clntvdxfx_start_6_6(vdxname client, uint32_t ns, vdxfx_stype stype, CLIENT *clnt,
                                     vdxfx_start_res *result) {
    VDXFX_START_6_args a = {client, ns, stype};
    // The reply has the same type as in version 5, so index_start can treat both answers alike
    // once the stub is chosen.
    return stub::call(clnt, VDXFX_START_6, xdr_VDXFX_START_6_args, &a, xdr_vdxfx_start_res, result);
}

vdxstat *clntvdxfx_end_6_6(vdxfx_handle handle, vdxfx_endop op, CLIENT *clnt, vdxstat *result) {
    VDXFX_END_6_args a = {handle, op};
    return stub::call(clnt, VDXFX_END_6, xdr_VDXFX_END_6_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_store_6_6(vdxfx_handle handle, bool_t wait, idxrec6 *rec, CLIENT *clnt,
                             vdxstat *result) {
    // wait comes before the record here, and the record is a pointer, so the version 5 field order
    // would not fit.
    VDXFX_STORE_6_args a = {handle, wait, rec};
    return stub::call(clnt, VDXFX_STORE_6, xdr_VDXFX_STORE_6_args, &a, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_delete_ss_6_6(vdxfx_handle handle, vdxfx_times times, CLIENT *clnt,
                                 vdxstat *result) {
    // With no wait field to send, index_delete_ss expresses the choice by calling either this stub
    // or batch.
    VDXFX_DELETE_SS_6_args a = {handle, times};
    return stub::call(clnt, VDXFX_DELETE_SS_6, xdr_VDXFX_DELETE_SS_6_args, &a, xdr_vdxstat, result);
}

vdxfx6_lookup_res *clntvdxfx_lookup_6_6(vdxfx_handle handle, vdxfx_last *last, vdxfx6_query query,
                                        uint32_t count, CLIENT *clnt, vdxfx6_lookup_res *result) {
    // Query and reply both have version 6 types, so a reply must be released with
    // xdr_vdxfx6_lookup_res and not with the version 5 routine.
    VDXFX_LOOKUP_6_args a = {handle, last, query, count};
    return stub::call(clnt, VDXFX_LOOKUP_6, xdr_VDXFX_LOOKUP_6_args, &a, xdr_vdxfx6_lookup_res,
                      result);
}

vdxstat *clntvdxfx_delete_client_6_6(vdxname client, CLIENT *clnt, vdxstat *result) {
    return stub::call(clnt, VDXFX_DELETE_CLIENT_6, xdr_vdxname, &client, xdr_vdxstat, result);
}

vdxstat *clntvdxfx_manage_6_6(vdxname name, vdxfxmanage_action action, CLIENT *clnt,
                              vdxstat *result) {
    VDXFX_MANAGE_6_args a = {name, action};
    return stub::call(clnt, VDXFX_MANAGE_6, xdr_VDXFX_MANAGE_6_args, &a, xdr_vdxstat, result);
}

vdxfx6_info_res *clntvdxfx_info_6_6(vdxname name, vdxfx6_query query, CLIENT *clnt,
                                    vdxfx6_info_res *result) {
    VDXFX_INFO_6_args a = {name, query};
    return stub::call(clnt, VDXFX_INFO_6, xdr_VDXFX_INFO_6_args, &a, xdr_vdxfx6_info_res, result);
}

VDX_END_DECLS
