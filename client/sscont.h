/* Continuation save sets: a direct save that reaches its cut-off size goes on
 * in a new save set on the same stream. */
#ifndef VDX_CLIENT_SSCONT_H
#define VDX_CLIENT_SSCONT_H

#include "rpc/xdr.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Starts the next save set of the calling thread's direct save on xdrs; 1 on
 * success. owned: the continuation header's name is a fresh copy. text, when
 * given, receives the reason of a failure (empty on success); it must hold
 * VDX_SSCONT_TEXT bytes. */
VDX_API int sscont(XDR *xdrs, int owned, char *text);

VDX_END_DECLS

#define VDX_SSCONT_TEXT 1024

#endif
