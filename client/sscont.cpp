// Continuation save sets. The save connection that starts the next save set
// with the media manager is not part of this build yet: a save that reaches
// its cut-off fails here the way a failed continuation does (media failure
// flag set, reason given), instead of running on past the cut-off.
#include "client/sscont.h"

#include <cstdio>

#include "client/session.h"
#include "util/print.h"

VDX_BEGIN_DECLS

int sscont(XDR *, int, char *text) {
    vdx_sc *sc = &vdx_get_t()->vt_sc;
    dprintf(2, "sscont returning failure\n");
    sc->sc_media_failed = 1;
    if (text != nullptr)
        std::snprintf(text, VDX_SSCONT_TEXT, "%s", "continuation save sets are not available");
    return 0;
}

VDX_END_DECLS
