/*
 * Client stubs of the server daemon (program 390103 version 2). Each takes
 * the procedure's arguments, the client and the caller's reply record, zeroes
 * the reply, calls with the program's 25-second time-out and returns the
 * reply, or null (having freed what was decoded) when the call fails; the
 * RPC status is then the client's. The NULL stub answers true or false.
 */
#ifndef VDX_CLIENT_VDXD_CLNT_H
#define VDX_CLIENT_VDXD_CLNT_H

#include "client/vdxd_xdr.h"
#include "rpc/clnt.h"
#include "util/vdx_api.h"

/* Time-out of every call of the stubs, in seconds. */
#define VDX_STUB_TIMEOUT 25

VDX_BEGIN_DECLS

VDX_API bool_t clntvdx_null_2(CLIENT *clnt);
VDX_API ctxinfo *clntvdx_start_2(vdxname client, ctxstart *start, CLIENT *clnt, ctxinfo *result);
VDX_API ctxstatus *clntvdx_end_2(long sessid, CLIENT *clnt, ctxstatus *result);
VDX_API save_reply *clntvdx_save_2(save_request *req, CLIENT *clnt, save_reply *result);
VDX_API retrieve_results *clntvdx_retrieve_2(int32_t sessid, rlist32_t *rlist, CLIENT *clnt,
                                             retrieve_results *result);
VDX_API versions_reply *clntvdx_versions_2(int32_t sessid, vdx_key *key, vdx_qtime *qtime,
                                           u_int count, CLIENT *clnt, versions_reply *result);
VDX_API lookup_reply *clntvdx_lookup_2(int32_t sessid, vdx_key *key, vdx_qtime *qtime, CLIENT *clnt,
                                       lookup_reply *result);
VDX_API ctxinfo *clntvdx_start_pools_2(vdxname client, ctxstart_pools *start, CLIENT *clnt,
                                       ctxinfo *result);
VDX_API rstart_reply *clntvdx_rstart32_2(int32_t sessid, rlist32_t **rlist, u_int count,
                                         CLIENT *clnt, rstart_reply *result);
VDX_API rstart_reply *clntvdx_rstart64_2(int32_t sessid, rlist_t **rlist, u_int count, CLIENT *clnt,
                                         rstart_reply *result);
VDX_API volumes_reply *clntvdx_volumes_2(int32_t sessid, ssreqa *reqs, CLIENT *clnt,
                                         volumes_reply *result);

VDX_END_DECLS

#endif
