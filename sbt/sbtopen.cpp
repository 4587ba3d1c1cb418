// Opening a backup piece for writing or reading.
//
// Stand-by: this build does not carry the backup and restore of pieces through a backup server yet.
// The entry makes the checks it promises, then fails through the SBT error path with a "not
// available" text; the real open replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

int vdxora_open_backup(sbterr_t *err, char *name, size_t block_size, int mode) {
    (void)name;
    (void)block_size;
    (void)mode;
    if (yrk_init(err, "Sbtopen", 7012) != 0)
        return -1;
    return sbt_not_available(err, 7009, "Sbtopen", "backup of a piece to a backup server");
}

int vdxora_open_restore(sbterr_t *err, char *name, size_t block_size, int mode) {
    (void)name;
    (void)block_size;
    (void)mode;
    if (yrk_init(err, "Sbtopen", 7012) != 0)
        return -1;
    return sbt_not_available(err, 7009, "Sbtopen", "restore of a piece from a backup server");
}

VDX_END_DECLS
