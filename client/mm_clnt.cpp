// Client stubs of the media manager.
#include "client/mm_clnt.h"

#include "rpc/stub.h"

using vdx::rpc::as_proc;

namespace {

using stub = vdx::rpc::timed<MM_STUB_TIMEOUT>;

} // namespace

// Packs the arguments of media manager calls and sends each call once, without retrying, through
// stub helpers that share one time-out. Procedures with a reply use stub::call, which pairs an
// argument encoder with a reply decoder; those without use stub::call_void and signal success by a
// non-null pointer. In each stub, procedure number, argument record and XDR routines belong
// together and have to change together.
VDX_BEGIN_DECLS

void *clntmm_null_5(CLIENT *clnt, void *result) {
    // Only the address matters, as a non-null token for callers that pass no result. It is static
    // so that the pointer stays valid after the return.
    static char ok;
    if (!stub::call_void(clnt, MMPROC_NULL))
        return nullptr;
    return result != nullptr ? result : &ok;
}

sstart_reply *clntmm_sstart_5(ss_t *ss, uint32_t now, ssid_t ssid, CLIENT *clnt,
                              sstart_reply *result) {
    // The record lives on the stack and holds the ss pointer itself, so the caller's structure
    // must stay valid until the call returns.
    MM_SSTART_args a = {ss, now, ssid};
    return stub::call(clnt, MMPROC_SSTART, as_proc(xdr_MM_SSTART_args), &a, xdr_sstart_reply,
                      result);
}

mm_reply *clntmm_send_5(ssid_t ssid, bool_t flag, u_int files, CLIENT *clnt, mm_reply *result) {
    MM_SEND_args a = {ssid, flag, files};
    return stub::call(clnt, MMPROC_SEND, as_proc(xdr_MM_SEND_args), &a, xdr_mm_reply, result);
}

rstart_reply *clntmm_rstart32_5(vdxname *host, rlist32_t **rlist, u_int word, CLIENT *clnt,
                                rstart_reply *result) {
    // rlist is a pointer to the list pointer, because the argument record has that extra level.
    MM_RSTART32_args a = {host, rlist, word};
    return stub::call(clnt, MMPROC_RSTART32, as_proc(xdr_MM_RSTART32_args), &a, xdr_rstart_reply,
                      result);
}

rstart_reply *clntmm_rstart64_5(vdxname *host, rlist_t **rlist, u_int word, CLIENT *clnt,
                                rstart_reply *result) {
    // mm_rstart does not come through here: it pairs this argument record with MMPROC_RSTART32 by
    // calling stub_call itself.
    MM_RSTART64_args a = {host, rlist, word};
    return stub::call(clnt, MMPROC_RSTART64, as_proc(xdr_MM_RSTART64_args), &a, xdr_rstart_reply,
                      result);
}

mmretrieve_reply *clntmm_retrieve_5(u_int recover_id, CLIENT *clnt, mmretrieve_reply *result) {
    // A single number needs no argument record; the address of the parameter is enough.
    return stub::call(clnt, MMPROC_RETRIEVE, as_proc(__zent_xdr_u_int), &recover_id,
                      xdr_mmretrieve_reply, result);
}

rstatus_reply *clntmm_rend32_5(u_int recover_id, CLIENT *clnt, rstatus_reply *result) {
    return stub::call(clnt, MMPROC_REND32, as_proc(__zent_xdr_u_int), &recover_id,
                      xdr_rstatus_reply, result);
}

rstatus_reply *clntmm_rend64_5(u_int recover_id, CLIENT *clnt, rstatus_reply *result) {
    // Same argument and reply routine as clntmm_rend32_5; only the procedure number differs.
    return stub::call(clnt, MMPROC_REND64, as_proc(__zent_xdr_u_int), &recover_id,
                      xdr_rstatus_reply, result);
}

ichunk_setup_results *clntmm_ichunk_setup_5(ssid_t ssid, u_int layout, CLIENT *clnt,
                                            ichunk_setup_results *result) {
    MM_ICHUNK_SETUP_args a = {ssid, layout};
    return stub::call(clnt, MMPROC_ICHUNK_SETUP, as_proc(xdr_MM_ICHUNK_SETUP_args), &a,
                      xdr_ichunk_setup_results, result);
}
void *clntmm_ichunk_5(ssid_t ssid, ichunks_t chunks, CLIENT *clnt, void *result) {
    static char ok;
    // chunks is copied by value, but anything it points to remains the caller's and must last
    // until the call returns.
    MM_ICHUNK_args a = {ssid, chunks};
    if (!stub::call_void(clnt, MMPROC_ICHUNK, as_proc(xdr_MM_ICHUNK_args), &a))
        return nullptr;
    return result != nullptr ? result : &ok;
}

ichunk_setup_results *clntmm_irec_setup_5(u_int recover_id, u_int layout, CLIENT *clnt,
                                          ichunk_setup_results *result) {
    // The reply has the same form as that of clntmm_ichunk_setup_5, here asked for by recover id
    // instead of save set id.
    MM_IREC_SETUP_args a = {recover_id, layout};
    return stub::call(clnt, MMPROC_IREC_SETUP, as_proc(xdr_MM_IREC_SETUP_args), &a,
                      xdr_ichunk_setup_results, result);
}

mmretrieve_reply *clntmm_iretrieve_5(u_int recover_id, CLIENT *clnt, mmretrieve_reply *result) {
    // Takes the same argument and decodes the same reply as clntmm_retrieve_5, so a caller can
    // treat both results alike.
    return stub::call(clnt, MMPROC_IRETRIEVE, as_proc(__zent_xdr_u_int), &recover_id,
                      xdr_mmretrieve_reply, result);
}

bool_t *clntmm_iclone_setup_5(ichunk_setup_results *setup, CLIENT *clnt, bool_t *result) {
    // The setup record is the argument here, encoded by the routine that decodes it as a reply
    // elsewhere. A non-null return says only that the call went through; the daemon's answer is in
    // *result.
    return stub::call(clnt, MMPROC_ICLONE_SETUP, as_proc(xdr_ichunk_setup_results), setup,
                      __zent_xdr_bool, result);
}

void *clntmm_one_ichunk_5(ssid_t ssid, ichunk_t chunk, CLIENT *clnt, void *result) {
    static char ok;
    MM_ONE_ICHUNK_args a = {ssid, chunk};
    if (!stub::call_void(clnt, MMPROC_ONE_ICHUNK, as_proc(xdr_MM_ONE_ICHUNK_args), &a))
        return nullptr;
    return result != nullptr ? result : &ok;
}

VDX_END_DECLS
