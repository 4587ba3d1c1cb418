// Removal of backup pieces.
//
// Stand-by: this build does not carry the removal of pieces from a backup server yet. The entry
// makes the checks it promises, then fails through the SBT error path with a "not available" text;
// the real removal replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

int vdxora_remove(sbterr_t *err, char *name, void *desc) {
    _vdx_debug("%s: bs = %p, filename = %s, desc = %p", "vdxora_remove", static_cast<void *>(err),
               name != nullptr ? name : "(null)", desc);
    if (yrk_init(err, "Sbtremove", 7086) != 0)
        return -1;
    if (name == nullptr || *name == '\0') {
        _vdx_error(err, 7086, 0, sbt_msg(25, "%s: bad filename"), "Sbtremove");
        return -1;
    }
    return sbt_not_available(err, 7083, "Sbtremove", "removal of backup pieces");
}

VDX_END_DECLS
