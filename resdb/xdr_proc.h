/* Filters with their real object types, handed to the generic XDR routines. */
#ifndef VDX_RESDB_XDR_PROC_H
#define VDX_RESDB_XDR_PROC_H

#include "rpc/xdr_codec.h"

namespace vdx::resdb {
using vdx::rpc::as_proc;
} // namespace vdx::resdb

#endif
