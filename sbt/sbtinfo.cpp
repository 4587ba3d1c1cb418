// Information on backup pieces.
//
// Stand-by: this build does not carry the look-up of pieces in the media database yet. The entry
// makes the checks it promises, then fails through the SBT error path with a "not available" text;
// the real information look-up replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS

char **doinfo(sbterr_t *err, char *name) {
    (void)name;
    sbt_not_available(err, 7092, "Sbtinfo", "information on backup pieces");
    return nullptr;
}

// No information list is ever built here.
void free_sbtinfo2_mem(void) {}

VDX_END_DECLS

int vdx::sbt::sbt_info2_work(char **names, sbtitem_t **list) {
    (void)names;
    (void)list;
    sbterr_t local = {0, 0};
    return sbt_not_available(&local, SBT_ERROR_MM, "sbtinfo2", "information on backup pieces");
}
