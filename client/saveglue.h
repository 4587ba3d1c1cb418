/* XDR glue of the server daemon's SAVE and RETRIEVE calls, whose bodies are
 * streams rather than records. */
#ifndef VDX_CLIENT_SAVEGLUE_H
#define VDX_CLIENT_SAVEGLUE_H

#include "client/vdxd_xdr.h"
#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* The SAVE arguments: the request by reference. */
VDX_API bool_t xdr_VDX_SAVE_args(XDR *xdrs, VDX_SAVE_args *args);
/* The session id, then (encoding) the request's writer puts the whole save
 * stream on the call; decoding is the server's side (vdx_dosave); freeing
 * does nothing. */
VDX_API bool_t xdr_save_request(XDR *xdrs, save_request *req);
/* The server side of SAVE, which this library does not serve: fails. */
VDX_API bool_t vdx_dosave(XDR *xdrs, save_request *req);
/* RETRIEVE's reply: decoding reads the status and keeps the stream for the
 * caller to read the restored data from; encoding fails. */
VDX_API bool_t xdr_retrieve_results(XDR *xdrs, retrieve_results *results);

VDX_END_DECLS

#endif
