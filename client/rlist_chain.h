/*
 * Internal: lists coded node by node without recursion. On the wire each
 * node's body is followed by a boolean that is true when another node
 * follows. Decoding fills the caller's first node and allocates each further
 * node zeroed (a node already linked is reused); freeing frees every node's
 * body and every node after the first, which belongs to the caller.
 */
#ifndef VDX_CLIENT_RLIST_CHAIN_H
#define VDX_CLIENT_RLIST_CHAIN_H

#include <cstdlib>

#include "rpc/xdr.h"

namespace vdxd_int {

// Next is a callable giving a reference to a node's next pointer.
template <class N, class Body, class Next>
bool_t code_chain(XDR *x, N *first, Body body, Next next_of) {
    if (first == nullptr)
        return x->x_op == XDR_FREE;
    if (x->x_op == XDR_FREE) {
        N *n = first;
        bool_t ok = TRUE;
        while (n != nullptr) {
            N *next = next_of(n);
            if (!body(x, n))
                ok = FALSE;
            if (n != first)
                free(n);
            n = next;
        }
        next_of(first) = nullptr;
        return ok;
    }
    if (x->x_op != XDR_ENCODE && x->x_op != XDR_DECODE)
        return FALSE;
    N *n = first;
    for (;;) {
        if (!body(x, n))
            return FALSE;
        bool_t more = next_of(n) != nullptr;
        if (!__zent_xdr_bool(x, &more))
            return FALSE;
        if (!more) {
            // The decoded list ends here, whatever the record held.
            if (x->x_op == XDR_DECODE)
                next_of(n) = nullptr;
            return TRUE;
        }
        if (x->x_op == XDR_DECODE && next_of(n) == nullptr) {
            N *fresh = static_cast<N *>(calloc(1, sizeof(N)));
            if (fresh == nullptr)
                return FALSE;
            next_of(n) = fresh;
        }
        n = next_of(n);
    }
}

} // namespace vdxd_int

#endif
