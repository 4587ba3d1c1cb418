// Closing a backup piece: a written piece's save stream is finished and its
// save set committed; a read piece's retrieve is ended at the media manager.
// Either way the session is ended and the piece state freed.
#include "sbt/sbtwork.h"

#include <cstring>
#include <unistd.h>

#include "client/mm.h"
#include "client/mmdb.h"
#include "client/savefile.h"
#include "client/session.h"
#include "client/vdxsess.h"
#include "client/isave.h"
#include "savestream/asdf_engine.h"
#include "sbt/sbterr.h"
#include "sbt/sbtio.h"
#include "sbt/sbtlookup.h"
#include "sbt/vdxsd.h"

using namespace vdx::sbt;

namespace {

const char *const kOp = "Sbtclose";

// Covers a missing record, a missing text and an empty text alike, so the "%s" in the messages
// always gets something readable.
const char *etext(const errinfo *e) {
    return e != nullptr && e->text != nullptr && *e->text != '\0' ? e->text
                                                                  : "(no reason available)";
}

} // namespace

VDX_BEGIN_DECLS

int do_sbtclose(sbterr_t *err, int handle, unsigned long flags) {
    // This test comes before the descriptor look-up, so a result of 1 reports success and leaves
    // the piece untouched.
    if (cs_check() == 1)
        return 0;
    _vdx_debug("%s: bs=%p, sd=%d, flags=%lu", kOp, static_cast<void *>(err), handle, flags);
    if (yrk_init(err, kOp, 7024) != 0)
        return -1;
    vdxsd_t *sd = _vdx_sdtovdxsd(handle);
    if (sd == nullptr) {
        _vdx_debug("%s: error: _vdx_sdtovdxsd failed: %d", kOp, handle);
        _vdx_error(err, 7020, 0, sbt_msg(13, "%s: stream descriptor is invalid: %d"), kOp, handle);
        return -1;
    }
    // An ENDED piece can still be closed. Once the state is CLOSING, another close of the same
    // descriptor is refused here.
    if (sd->status != VDXSD_OPEN && sd->status != VDXSD_ENDED) {
        _vdx_debug("%s: error: nsd state is not valid: %d", kOp, sd->status);
        _vdx_error(err, 7020, 0, sbt_msg(14, "%s: stream descriptor state is not valid"), kOp);
        return -1;
    }
    sd->status = VDXSD_CLOSING;
    bool failed = false;
    // A save whose data did not all reach the media manager is never
    // committed: the session is dropped instead of ended.
    bool drop = false;
    if (sd->mode == VDXSD_WRITING) {
        if (sd->benchmark) {
            if (sd->benchfd >= 0)
                close(sd->benchfd);
            sd->benchfd = -1;
            return 0;
        }
        vdx_sc *sc = vdx_getsc();
        // The failure flag is tested again after savefile_fini, since finishing the stream can
        // itself run into a media failure. If Quit or the flag is already set, the short circuit
        // leaves the stream unfinished on purpose, because the session will be dropped.
        if (Quit || sc->sc_media_failed ||
            !savefile_fini(sd->xdrs, sd->section.bucketless, &sd->section.checksum) ||
            sc->sc_media_failed) {
            _vdx_debug("%s: error: savefile_fini error: xdr=0x%p", kOp,
                       static_cast<void *>(sd->xdrs));
            _vdx_error(err, 7022, 0, sbt_msg(15, "%s: savefile finish error"), kOp);
            failed = true;
            drop = true;
        }
    } else {
        rstatus_reply reply;
        // mm_rend may be skipped below, and the error test and the free still read the reply.
        // Zeroed, it shows no error and holds nothing to free.
        std::memset(&reply, 0, sizeof reply);
        // An immediate recover's stream holds the mapped area: released
        // before the recover ends.
        xdrimmediate_detach(sd->xdrs);
        sd->xdrs = nullptr;
        // Ending the retrieve needs both the recover id from the reply and a media manager handle.
        // If it fails, the rest of the teardown still runs.
        if (sd->reply.rr_info != nullptr && sd->mmh != nullptr) {
            errinfo *e = mm_rend(&sd->mmh, sd->reply.rr_info->rs_recover_id, &reply);
            if (e != nullptr) {
                _vdx_debug("%s: error: mm_rend failed: %s", kOp, etext(e));
                _vdx_error(err, 7022, 0, sbt_msg(16, "%s: could not end restore session: %s"), kOp,
                           etext(e));
                failed = true;
            }
        }
        if (sd->mmh != nullptr)
            mm_exit(&sd->mmh);
        mmdb_deactivate();
        // The call can succeed while the reply carries an error, shown by a nonzero code or a text
        // that is not empty. An earlier failure keeps its own message.
        if (!failed && (reply.rs_err.code != 0 ||
                        (reply.rs_err.text != nullptr && *reply.rs_err.text != '\0'))) {
            _vdx_debug("%s: error: error exiting mm session: %s", kOp, etext(&reply.rs_err));
            _vdx_error(err, 7022, 0, sbt_msg(17, "%s: error exiting mm session: %s"), kOp,
                       etext(&reply.rs_err));
            failed = true;
        }
        // The free comes after the last use of the reply's text in the messages above.
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstatus_reply), &reply);
    }
    // Only a failed save takes this way. A failed read has nothing to commit and still ends its
    // session through vdx_end.
    if (drop) {
        vdx_exit();
    } else {
        ctxstatus status;
        std::memset(&status, 0, sizeof status);
        errinfo *e = vdx_end(&status);
        if (e != nullptr) {
            // The caller's record keeps the first error, so a failing vdx_end after an earlier
            // failure adds nothing.
            if (!failed) {
                // A warning may pass only when nothing was left uncommitted:
                // a save whose commit failed is not a good piece.
                if (ERR_SEVERITY(e->code) == 4 &&
                    (sd->mode == VDXSD_READING || status.cs_stat.vs_status == VDXSTAT_OK)) {
                    // Here failed stays false and the close returns 0. A read passes with any
                    // severity 4 error; a save also needs VDXSTAT_OK.
                    _vdx_debug("%s: warning:  vdx_end failed: %s", kOp, etext(e));
                } else {
                    _vdx_debug("%s: error: vdx_end failed: %s", kOp, etext(e));
                    _vdx_error(err, 7022, 0, sbt_msg(18, "%s: could not end session: %s"), kOp,
                               etext(e));
                    failed = true;
                }
            }
        } else if (status.cs_stat.vs_status == VDXSTAT_OK) {
            // The mode is read here while the piece still exists; _vdx_sdfree comes later.
            printstatus(sd->mode == VDXSD_READING ? "restore" : "save", &status);
        } else if (!failed) {
            _vdx_debug("%s: error: vdx_end status != VDX_SUCCESS", kOp);
            _vdx_error(err, 7022, 0, sbt_msg(58, "%s: vdx_end status != VDX_SUCCESS"), kOp);
            failed = true;
        }
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus), &status);
    }
    // Success and failure both arrive here, so the descriptor is gone even when -1 is returned,
    // and the caller cannot retry the close with it.
    _vdx_sdfree(handle);
    mmdb_server(nullptr);
    sbt_io_reset();
    return failed ? -1 : 0;
}

VDX_END_DECLS
