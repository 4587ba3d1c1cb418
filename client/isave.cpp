// Immediate saves. No chunk area is ever set up in this build (the save
// connection takes the network form), so a section placed for the immediate
// path has no record to belong to: the "no immediate-save state" failure.
#include "client/isave.h"

#include "client/session.h"

VDX_BEGIN_DECLS

int set_immediate_buf(char *, unsigned int) {
    vdx_get_t()->vt_sc.sc_media_failed = 1;
    return 0;
}

VDX_END_DECLS
