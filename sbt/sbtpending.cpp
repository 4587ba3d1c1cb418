// Stand-by workers of the SBT entries whose work (backup and restore of
// pieces through the backup server, information, removal) this
// build does not carry yet. Each makes the checks its entry promises, then
// fails through the SBT error path with a "not available" text: nothing here
// reports success. They are weak, so the real workers replace them by being
// linked in, with no change to the entries.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

#define SBT_STANDBY __attribute__((weak))

using namespace vdx::sbt;

namespace {

int not_available(sbterr_t *err, int code, const char *operation, const char *what) {
    _vdx_debug("%s: error: %s is not available", operation, what);
    _vdx_error(err, code, 0, sbt_msg(-1, "%s: not available: %s"), operation, what);
    return -1;
}

} // namespace

SBT_STANDBY int vdxora_open_backup(sbterr_t *err, char *name, size_t block_size, int mode) {
    (void)name;
    (void)block_size;
    (void)mode;
    if (yrk_init(err, "Sbtopen", 7012) != 0)
        return -1;
    return not_available(err, 7009, "Sbtopen", "backup of a piece to a backup server");
}

SBT_STANDBY int vdxora_open_restore(sbterr_t *err, char *name, size_t block_size, int mode) {
    (void)name;
    (void)block_size;
    (void)mode;
    if (yrk_init(err, "Sbtopen", 7012) != 0)
        return -1;
    return not_available(err, 7009, "Sbtopen", "restore of a piece from a backup server");
}

SBT_STANDBY int do_sbtwrite(sbterr_t *err, int handle, void *block) {
    _vdx_debug("%s: bs=%p, sd=%d, buf=%p", "Sbtwrite", static_cast<void *>(err), handle, block);
    if (yrk_init(err, "Sbtwrite", 7044) != 0)
        return -1;
    return not_available(err, 7040, "Sbtwrite", "writing a backup piece");
}

SBT_STANDBY int do_sbtread(sbterr_t *err, int handle, void *block) {
    (void)handle;
    (void)block;
    if (yrk_init(err, "Sbtread", 7065) != 0)
        return -1;
    return not_available(err, 7060, "Sbtread", "reading a backup piece");
}

SBT_STANDBY int do_sbtclose(sbterr_t *err, int handle, unsigned long flags) {
    _vdx_debug("%s: bs=%p, sd=%d, flags=%lu", "Sbtclose", static_cast<void *>(err), handle, flags);
    if (yrk_init(err, "Sbtclose", 7024) != 0)
        return -1;
    return not_available(err, 7020, "Sbtclose", "closing a backup piece");
}

SBT_STANDBY char **doinfo(sbterr_t *err, char *name) {
    (void)name;
    not_available(err, 7092, "Sbtinfo", "information on backup pieces");
    return nullptr;
}

// No information list is ever built here.
SBT_STANDBY void free_sbtinfo2_mem(void) {}

SBT_STANDBY int vdxora_remove(sbterr_t *err, char *name, void *desc) {
    _vdx_debug("%s: bs = %p, filename = %s, desc = %p", "vdxora_remove", static_cast<void *>(err),
               name != nullptr ? name : "(null)", desc);
    if (yrk_init(err, "Sbtremove", 7086) != 0)
        return -1;
    if (name == nullptr || *name == '\0') {
        _vdx_error(err, 7086, 0, sbt_msg(25, "%s: bad filename"), "Sbtremove");
        return -1;
    }
    return not_available(err, 7083, "Sbtremove", "removal of backup pieces");
}

SBT_STANDBY int sbt_info2_work(char **names, sbtitem_t **list) {
    (void)names;
    (void)list;
    sbterr_t local = {0, 0};
    return not_available(&local, SBT_ERROR_MM, "sbtinfo2", "information on backup pieces");
}
