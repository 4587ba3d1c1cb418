// Internals shared by the XDR stream kinds (hidden from the library's users).
#ifndef VDX_RPC_XDR_INT_H
#define VDX_RPC_XDR_INT_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>

#include "rpc/xdr.h"

namespace vdx::rpc::xdr {

// Upper bound of the bytes a decode can still take from the stream, or
// SIZE_MAX when the kind cannot tell. Decoders never allocate much more
// than this for a length the peer chose.
size_t avail(XDR *xdrs);

// Bytes a decode can take at once without waiting for more input (a lower
// bound, 0 when unknown). Allocations for peer-chosen sizes above this grow
// only as the bytes arrive.
size_t ready(XDR *xdrs);

// Record-stream parts of avail() and ready() (xdr_rec.cpp).
size_t rec_avail(XDR *xdrs);
size_t rec_ready(XDR *xdrs);

// Whether xdrcopy may use 64-bit moves (decided by calibrate_xdrcopy).
extern bool moves_doubles;

inline uint32_t load_be32(const void *p) {
    uint32_t w;
    memcpy(&w, p, 4);
    return __builtin_bswap32(w);
}
inline void store_be32(void *p, uint32_t v) {
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

// The debug directory ("VDX_DEBUG_DIR", else the product's debug directory),
// read at each call.
std::string debug_dir_now();

} // namespace vdx::rpc::xdr

#endif
