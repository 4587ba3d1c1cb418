// The per-thread session record: creation, reset of the save connection and
// the small accessors.
#include "client/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "util/ztinit.h"

// Builds the session record of a thread and offers small accessors into it. vdx_t_init is the
// creator handed to the per-thread data area, so an accessor that goes through vdx_get_t can
// itself bring the record into being. This pointer names the record made last, which with several
// threads need not be the caller's own.
vdx_t *Global_vdx_t_varp = nullptr;
uint32_t Default_cutoff_size = VDX_DEFAULT_CUTOFF;

namespace {

void vdx_t_clean(void *area) {
    if (area != nullptr)
        vdx_t_free(static_cast<vdx_t *>(area));
}

char Index_vers[24];

} // namespace

void vdx_sc_init(vdx_sc *sc) {
    // Old contents are overwritten, not released, so an owned chunk buffer must be freed before a
    // reset.
    std::memset(sc, 0, sizeof *sc);
    sc->sc_ssid = VDX_NO_SSID;
    sc->sc_storeindex = 1;
    sc->sc_cutoff = (zt_uint64_t)Default_cutoff_size;
}

void *vdx_t_init(varp_clean_t *clean) {
    auto *vt = static_cast<vdx_t *>(xcalloc(1, sizeof(vdx_t)));
    vt->vt_inited = 1;
    vt->vt_sessid = -1;
    vdx_sc_init(&vt->vt_sc);
    if (clean != nullptr)
        *clean = vdx_t_clean;
    Global_vdx_t_varp = vt;
    return vt;
}

vdx_sc *vdx_getsc(void) {
    return &vdx_get_t()->vt_sc;
}

int is_magic1(void) {
    return vdx_get_t()->vt_magic1;
}

int is_immediate_save(void) {
    return vdx_get_t()->vt_sc.sc_isave != nullptr ? 1 : 0;
}

void vdx_get_callout(vdx_callout *callout) {
    if (callout != nullptr)
        *callout = vdx_get_t()->vt_callout;
}

char *vdx_get_clientname(void) {
    return vdx_get_t()->vt_sc.sc_client;
}

char *vdx_get_server(void) {
    return vdx_get_t()->vt_server;
}

uint32_t vdx_get_sstime(void) {
    return vdx_get_t()->vt_sc.sc_savetime;
}

void set_DisableCattrMess(int flag) {
    vdx_get_t()->vt_quiet = flag;
}

char *index_vers_str(void) {
    // Formatted once into static storage; callers must not free the result.
    if (Index_vers[0] == '\0')
        std::snprintf(Index_vers, sizeof Index_vers, "%ld", 6L);
    return Index_vers;
}
