// XDR routines of the DOS attribute record and its name types.
#include "client/dosattr.h"

#include <cstdlib>

VDX_BEGIN_DECLS

bool_t xdr_dospath(XDR *xdrs, dospath *p) {
    return __zent_xdr_string(xdrs, p, DOS_MAXPATH);
}

bool_t xdr_dosfilename(XDR *xdrs, dosfilename *p) {
    return __zent_xdr_string(xdrs, p, DOS_MAXPATH);
}

bool_t xdr_dosfilename20(XDR *xdrs, char *p) {
    return __zent_xdr_opaque(xdrs, p, DOS_FILENAME20_SIZE);
}

bool_t xdr_dosfattr(XDR *xdrs, dosfattr *p) {
    return __zent_xdr_nulong_t(xdrs, &p->attrib) && __zent_xdr_nlong_t(xdrs, &p->time1) &&
           __zent_xdr_nlong_t(xdrs, &p->time2);
}

// A loop rather than a recursion through the next pointers, so that a long
// list costs no stack. The first node belongs to the caller: the free pass
// releases every name and every later node.
bool_t xdr_dosdirentry(XDR *xdrs, dosdirentry *first) {
    if (first == nullptr)
        return xdrs->x_op == XDR_FREE;
    if (xdrs->x_op == XDR_FREE) {
        dosdirentry *n = first;
        while (n != nullptr) {
            dosdirentry *next = n->next;
            xdr_dosfilename(xdrs, &n->name);
            if (n != first)
                free(n);
            n = next;
        }
        first->next = nullptr;
        return TRUE;
    }
    for (dosdirentry *n = first;; n = n->next) {
        if (!xdr_dosfilename(xdrs, &n->name))
            return FALSE;
        uint32_t more = n->next != nullptr;
        if (!__zent_xdr_nulong_t(xdrs, &more))
            return FALSE;
        if (xdrs->x_op != XDR_DECODE) {
            if (!more)
                return TRUE;
            continue;
        }
        if (more == 0) {
            n->next = nullptr;
            return TRUE;
        }
        if (more != 1)
            return FALSE;
        // Each further node takes at least 8 bytes of input, so a hostile
        // peer cannot make us allocate more than the stream holds.
        if (n->next == nullptr) {
            n->next = static_cast<dosdirentry *>(calloc(1, sizeof(dosdirentry)));
            if (n->next == nullptr)
                return FALSE;
        }
    }
}

bool_t xdr_dosattr(XDR *xdrs, dosattr *p) {
    return xdr_dosfattr(xdrs, &p->fattr) &&
           __zent_xdr_pointer(xdrs, reinterpret_cast<char **>(&p->entries), sizeof(dosdirentry),
                              reinterpret_cast<xdrproc_t>(xdr_dosdirentry));
}

bool_t xdr_ndmp_bridge_status(XDR *xdrs, ndmp_bridge_status *p) {
    return __zent_xdr_enum(xdrs, p);
}

VDX_END_DECLS
