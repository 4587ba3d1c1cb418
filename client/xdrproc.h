/* Filters with their real object types, handed to the generic XDR
 * routines (the session record's struct resdb hides the resdb namespace's
 * form from the client code). */
#ifndef VDX_CLIENT_XDRPROC_H
#define VDX_CLIENT_XDRPROC_H

#include "rpc/xdr.h"

namespace vdxclient {

template <class T> inline xdrproc_t as_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

} // namespace vdxclient

#endif
