/*
 * Client stubs of the media manager (program 390104, version 5 + 100 x
 * daemon number). Each zeroes the caller's reply record, calls with the
 * 25-second time-out and returns the reply, or null (having freed what was
 * decoded) when the call fails; the RPC status is then the client's.
 * Stubs of procedures without a reply return non-null on success.
 */
#ifndef VDX_CLIENT_MM_CLNT_H
#define VDX_CLIENT_MM_CLNT_H

#include "client/mm_xdr.h"
#include "rpc/clnt.h"
#include "util/vdx_api.h"

#define MM_STUB_TIMEOUT 25

VDX_BEGIN_DECLS

VDX_API void *clntmm_null_5(CLIENT *clnt, void *result);
VDX_API sstart_reply *clntmm_sstart_5(ss_t *ss, uint32_t now, ssid_t ssid, CLIENT *clnt,
                                      sstart_reply *result);
VDX_API mm_reply *clntmm_send_5(ssid_t ssid, bool_t flag, u_int files, CLIENT *clnt,
                                mm_reply *result);
VDX_API rstart_reply *clntmm_rstart32_5(vdxname *host, rlist32_t **rlist, u_int word, CLIENT *clnt,
                                        rstart_reply *result);
VDX_API rstart_reply *clntmm_rstart64_5(vdxname *host, rlist_t **rlist, u_int word, CLIENT *clnt,
                                        rstart_reply *result);
VDX_API mmretrieve_reply *clntmm_retrieve_5(u_int recover_id, CLIENT *clnt,
                                            mmretrieve_reply *result);
VDX_API rstatus_reply *clntmm_rend32_5(u_int recover_id, CLIENT *clnt, rstatus_reply *result);
VDX_API rstatus_reply *clntmm_rend64_5(u_int recover_id, CLIENT *clnt, rstatus_reply *result);
VDX_API ichunk_setup_results *clntmm_ichunk_setup_5(ssid_t ssid, u_int layout, CLIENT *clnt,
                                                    ichunk_setup_results *result);
VDX_API void *clntmm_ichunk_5(ssid_t ssid, ichunks_t chunks, CLIENT *clnt, void *result);
VDX_API ichunk_setup_results *clntmm_irec_setup_5(u_int recover_id, u_int layout, CLIENT *clnt,
                                                  ichunk_setup_results *result);
VDX_API mmretrieve_reply *clntmm_iretrieve_5(u_int recover_id, CLIENT *clnt,
                                             mmretrieve_reply *result);
VDX_API bool_t *clntmm_iclone_setup_5(ichunk_setup_results *setup, CLIENT *clnt, bool_t *result);
VDX_API void *clntmm_one_ichunk_5(ssid_t ssid, ichunk_t chunk, CLIENT *clnt, void *result);

VDX_END_DECLS

#endif
