// Internals shared by the save-record sources and their tests.
#ifndef VDX_CLIENT_SAVEREC_INT_H
#define VDX_CLIENT_SAVEREC_INT_H

#include "client/saverec.h"

namespace vdx::client::sr {

// The body of a save record (name, file id, modules, attribute kind and
// attributes) coded from wherever its fields live.
bool_t code_body(XDR *x, vdxname *name, fileid *fid, asmrec **ar, uint32_t *catype, clientattr *ca);
bool_t code_body(XDR *x, saverec *sr);

} // namespace vdx::client::sr

#endif
