// XDR routines of the DOS attribute record and its name types.
#include "client/dosattr.h"

#include "rpc/xdr_codec.h"

namespace codec = vdx::rpc::codec;
using namespace vdx::rpc::codec;

// Each routine wraps the caller's storage in a codec and runs it on the stream; xdr_dosattr puts
// the three words of xdr_dosfattr ahead of the optional name list coded by xdr_dosdirentry.
VDX_BEGIN_DECLS

bool_t xdr_dospath(XDR *xdrs, dospath *p) {
    return str(*p, DOS_MAXPATH).code(xdrs);
}

bool_t xdr_dosfilename(XDR *xdrs, dosfilename *p) {
    return str(*p, DOS_MAXPATH).code(xdrs);
}

bool_t xdr_dosfilename20(XDR *xdrs, char *p) {
    // An array parameter decays to a pointer, so sizeof cannot give the 14 bytes here and the
    // constant must.
    return opaque(p, DOS_FILENAME20_SIZE).code(xdrs);
}

bool_t xdr_dosfattr(XDR *xdrs, dosfattr *p) {
    return fields(xdrs, word(p->attrib), word(p->time1), word(p->time2));
}

// The entries' names, each followed by the more-word.
bool_t xdr_dosdirentry(XDR *xdrs, dosdirentry *first) {
    return codec::list(xdrs, first, &dosdirentry::next,
                       [](XDR *x, dosdirentry *n) { return str(n->name, DOS_MAXPATH).code(x); });
}

bool_t xdr_dosattr(XDR *xdrs, dosattr *p) {
    return fields(xdrs, rec(p->fattr, xdr_dosfattr), opt(p->entries, xdr_dosdirentry));
}

bool_t xdr_ndmp_bridge_status(XDR *xdrs, ndmp_bridge_status *p) {
    return word(*p).code(xdrs);
}

VDX_END_DECLS
