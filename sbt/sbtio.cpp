// Writing and reading the blocks of a backup piece.
//
// Stand-by: this build does not carry the movement of blocks to and from a backup server yet. The
// entry makes the checks it promises, then fails through the SBT error path with a "not available"
// text; the real block movement replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

int do_sbtwrite(sbterr_t *err, int handle, void *block) {
    _vdx_debug("%s: bs=%p, sd=%d, buf=%p", "Sbtwrite", static_cast<void *>(err), handle, block);
    if (yrk_init(err, "Sbtwrite", 7044) != 0)
        return -1;
    return sbt_not_available(err, 7040, "Sbtwrite", "writing a backup piece");
}

int do_sbtread(sbterr_t *err, int handle, void *block) {
    (void)handle;
    (void)block;
    if (yrk_init(err, "Sbtread", 7065) != 0)
        return -1;
    return sbt_not_available(err, 7060, "Sbtread", "reading a backup piece");
}

VDX_END_DECLS
