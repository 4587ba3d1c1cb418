/* Filters with their real object types, handed to the generic XDR routines. */
#ifndef VDX_RESDB_XDR_PROC_H
#define VDX_RESDB_XDR_PROC_H

#include "rpc/xdr.h"

namespace resdb {

template <class T> inline xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    // The generic routines call filters through xdrproc_t; the object
    // pointer they pass is the one the filter expects.
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

} // namespace resdb

#endif
