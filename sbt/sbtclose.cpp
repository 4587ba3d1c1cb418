// Closing a backup piece.
//
// Stand-by: this build does not carry the close of a piece on a backup server yet. The entry makes
// the checks it promises, then fails through the SBT error path with a "not available" text; the
// real close replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

int do_sbtclose(sbterr_t *err, int handle, unsigned long flags) {
    _vdx_debug("%s: bs=%p, sd=%d, flags=%lu", "Sbtclose", static_cast<void *>(err), handle, flags);
    if (yrk_init(err, "Sbtclose", 7024) != 0)
        return -1;
    return sbt_not_available(err, 7020, "Sbtclose", "closing a backup piece");
}

VDX_END_DECLS
