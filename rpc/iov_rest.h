/* The unwritten rest of a gathered write, shared by the stream client and
   the stream server transport. */
#ifndef VDX_RPC_IOV_REST_H
#define VDX_RPC_IOV_REST_H

#include <stddef.h>
#include <sys/uio.h>

#include "rpc/xdr_stream.h"

namespace vdx::rpc {

// Fills out (room for count pieces) with what of iov[0..count) follows the
// first done bytes, at most cap bytes, one piece only when writev is off.
// Returns how many pieces it filled.
inline int iov_rest(const struct iovec *iov, int count, size_t done, size_t cap,
                    struct iovec *out) {
    int nc = 0;
    size_t skip = done;
    for (int i = 0; i < count && cap > 0; i++) {
        if (skip >= iov[i].iov_len) {
            skip -= iov[i].iov_len;
            continue;
        }
        size_t len = iov[i].iov_len - skip;
        if (len > cap)
            len = cap;
        out[nc].iov_base = static_cast<char *>(iov[i].iov_base) + skip;
        out[nc].iov_len = len;
        cap -= len;
        skip = 0;
        nc++;
        if (X_nowritev)
            break;
    }
    return nc;
}

} // namespace vdx::rpc

#endif
