// Server, client and save-set look-up.
//
// Stand-by: this build does not carry the server look-up yet; both look-ups
// find nothing until the real look-up replaces the definitions below.
#include "sbt/sbtwork.h"

#include "sbt/sbterr.h"

VDX_BEGIN_DECLS

char *yrk_getserver(char *client) {
    _vdx_debug("yrk_getserver: no server look-up for client %s",
               client != nullptr ? client : "(null)");
    return nullptr;
}

char *yrk_getadminserver(char *client) {
    _vdx_debug("yrk_getadminserver: no server look-up for client %s",
               client != nullptr ? client : "(null)");
    return nullptr;
}

VDX_END_DECLS
