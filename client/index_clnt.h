/*
 * Client stubs of the client file index (program 390105, versions 5 and 6).
 * Each takes the procedure's arguments, the client and the caller's reply
 * record, zeroes the reply, calls with a 25-second time-out and returns the
 * reply, or null (having freed what was decoded) when the call fails; the RPC
 * status is then the client's. The stubs without a reply return non-null on
 * success.
 */
#ifndef VDX_CLIENT_INDEX_CLNT_H
#define VDX_CLIENT_INDEX_CLNT_H

#include "client/index_xdr.h"
#include "rpc/clnt.h"
#include "util/vdx_api.h"

/* Declares the blocking stubs that index.cpp chooses between by protocol version, leaving retries
   and busy replies to that caller. A stub reports only whether the call went through; the index's
   own verdict is in the reply's status and must be checked separately. A reply that came back is
   the caller's to release with the matching XDR routine, whatever its status. The limit below
   applies to the stubs of both versions, but not to calls that index.cpp batches with a zero
   time-out. */
#define VDXFX_STUB_TIMEOUT 25

VDX_BEGIN_DECLS

VDX_API void *clntvdxfx_null_5(CLIENT *clnt);
/* The token in a good reply is decoded memory: the caller must either take it over, as index_start
   does, or release it with the reply. */
VDX_API vdxfx_start_res *clntvdxfx_start_5(vdxname client, uint32_t ns, vdxfx_stype stype,
                                           CLIENT *clnt, vdxfx_start_res *result);
VDX_API vdxstat *clntvdxfx_end_5(vdxfx_handle handle, vdxfx_endop op, CLIENT *clnt,
                                 vdxstat *result);
VDX_API vdxstat *clntvdxfx_store_5(vdxfx_handle handle, v5idxrec rec, bool_t wait, CLIENT *clnt,
                                   vdxstat *result);
VDX_API vdxstat *clntvdxfx_delete_5(vdxfx_handle handle, vdxfx_query query, bool_t wait,
                                    CLIENT *clnt, vdxstat *result);
VDX_API vdxstat *clntvdxfx_delete_ss_5(vdxfx_handle handle, vdxfx5_times times, bool_t wait,
                                       CLIENT *clnt, vdxstat *result);
VDX_API vdxstat *clntvdxfx_update_5(vdxfx_handle handle, vdxfx_query query, v5idxrec rec,
                                    CLIENT *clnt, vdxstat *result);
/* On success lr_last and lr_recs are decoded memory; index_lookup passes them on to its own caller
   and so does not release the reply. */
VDX_API vdxfx_lookup_res *clntvdxfx_lookup_5(vdxfx_handle handle, vdxfx_last *last,
                                             vdxfx_query query, uint32_t count, CLIENT *clnt,
                                             vdxfx_lookup_res *result);
VDX_API vdxstat *clntvdxfx_delete_client_5(vdxname client, CLIENT *clnt, vdxstat *result);
VDX_API vdxstat *clntvdxfx_manage_5(vdxname name, vdxfxmanage_action action, bool_t b1,
                                    int32_t word, bool_t b2, CLIENT *clnt, vdxstat *result);
VDX_API vdxfx_info_res *clntvdxfx_info_5(vdxname name, uint32_t word, vdxfx_query query,
                                         CLIENT *clnt, vdxfx_info_res *result);
VDX_API vdxfx_sessions_res *clntvdxfx_sessions_5(CLIENT *clnt, vdxfx_sessions_res *result);
/* There is no status to look at afterwards, so the return value is all the caller learns. */
VDX_API void *clntvdxfx_flush_5(vdxname name, CLIENT *clnt);

VDX_API void *clntvdxfx_null_6_6(CLIENT *clnt);
VDX_API vdxfx_start_res *clntvdxfx_start_6_6(vdxname client, uint32_t ns, vdxfx_stype stype,
                                             CLIENT *clnt, vdxfx_start_res *result);
VDX_API vdxstat *clntvdxfx_end_6_6(vdxfx_handle handle, vdxfx_endop op, CLIENT *clnt,
                                   vdxstat *result);
/* Takes the record by pointer, where the version 5 stub takes a shallow copy of it. */
VDX_API vdxstat *clntvdxfx_store_6_6(vdxfx_handle handle, bool_t wait, idxrec6 *rec, CLIENT *clnt,
                                     vdxstat *result);
VDX_API vdxstat *clntvdxfx_delete_ss_6_6(vdxfx_handle handle, vdxfx_times times, CLIENT *clnt,
                                         vdxstat *result);
VDX_API vdxfx6_lookup_res *clntvdxfx_lookup_6_6(vdxfx_handle handle, vdxfx_last *last,
                                                vdxfx6_query query, uint32_t count, CLIENT *clnt,
                                                vdxfx6_lookup_res *result);
VDX_API vdxstat *clntvdxfx_delete_client_6_6(vdxname client, CLIENT *clnt, vdxstat *result);
/* Takes the action alone, without the three further values of the version 5 stub. */
VDX_API vdxstat *clntvdxfx_manage_6_6(vdxname name, vdxfxmanage_action action, CLIENT *clnt,
                                      vdxstat *result);
VDX_API vdxfx6_info_res *clntvdxfx_info_6_6(vdxname name, vdxfx6_query query, CLIENT *clnt,
                                            vdxfx6_info_res *result);

VDX_END_DECLS

#endif
