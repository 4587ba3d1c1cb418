// Opening a backup piece for writing (a direct save session with the prologue
// written) or for reading (a recover session, bound to the media manager that
// serves it, with the prologue checked).
#include "sbt/sbtwork.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>

#include "client/isave.h"
#include "client/mm.h"
#include "client/mmdb.h"
#include "client/session.h"
#include "client/vdxports.h"
#include "client/vdxsess.h"
#include "resdb/attr.h"
#include "savestream/asdf_engine.h"
#include "savestream/asdf_wrap.h"
#include "sbt/sbterr.h"
#include "sbt/sbtio.h"
#include "sbt/sbtlookup.h"
#include "sbt/vdxsd.h"
#include "util/hostid.h"
#include "util/utf8.h"
#include "util/vdxdate.h"
#include "util/ztinit.h"

using namespace vdx::sbt;

namespace {

// Opens a backup piece and returns its handle, or -1 with the error recorded. Both opens find the
// client, let vdxora_session_init claim a slot and find the server, connect to the media database
// and look the piece name up with getssinfo. A save needs the name to be free, then starts a
// session and writes the prologue; a restore needs it to exist, then binds a media manager and
// reads the prologue. The slot is marked open as the last step, and failures before that release
// it.
const char *const kOp = "Sbtopen";

// A setting's value as an owned copy (NULL when unset).
char *env_copy(const char *name) {
    char *v = ztgetenv(name);
    if (v == nullptr)
        return nullptr;
    char *copy = strdup(v);
    // ztgetenv may return the environment's own string, which must not be freed, or a separate
    // one, which must. The pointer comparison tells them apart.
    if (v != getenv(name))
        free(v);
    return copy;
}

// Milliseconds from a setting of seconds, else the default.
unsigned long long env_seconds_ms(const char *name, unsigned long long deflt_s) {
    char *v = env_copy(name);
    unsigned long long r = deflt_s;
    if (v != nullptr) {
        char *end = nullptr;
        errno = 0;
        unsigned long long n = strtoull(v, &end, 10);
        // The whole text has to be a number in range: 90 gives 90000 ms, while an empty value, 90s
        // or an overflowing number keeps the default. errno is cleared beforehand because strtoull
        // reports overflow through it.
        if (errno == 0 && end != v && *end == '\0')
            r = n;
        free(v);
    }
    return r * 1000ull;
}

// Gives messages a reason even when there is no error record or its text is empty. The mm_retrieve
// check relies on this, since it can fail with a NULL stream and no error.
const char *etext(const errinfo *e) {
    return e != nullptr && e->text != nullptr && *e->text != '\0' ? e->text
                                                                  : "(no reason available)";
}

// Decides whether vdxora_open_backup waits for the server or gives up. Severity 3 and code -13 are
// retried for any type of error; number 8 and severity 4 count only for RPC errors.
bool retryable(int code) {
    if (ERR_SEVERITY(code) == 3 || code == -13)
        return true;
    return ERR_TYPE(code) == ERR_TYPE_RPC && (ERR_NUMBER(code) == 8 || ERR_SEVERITY(code) == 4);
}

// Ends whatever session the calling thread holds.
void end_session() {
    ctxstatus st;
    // Zeroed so that releasing the status afterwards is well defined even if vdx_end fills in
    // nothing.
    std::memset(&st, 0, sizeof st);
    // vdx_end closes the session in the regular way before vdx_exit drops it. Where a save must
    // not be completed, vdx_exit is called alone instead.
    vdx_end(&st);
    __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_ctxstatus), &st);
    vdx_exit();
}

// A piece still open when the next one opens was given up by its caller:
// a save is dropped uncommitted (never a good piece with part of its data),
// a retrieve and its session are ended; the new open then starts afresh.
void abandon_open_piece() {
    vdxsd_t *sd = _vdx_sdtovdxsd(0);
    // Slots that were claimed but never reached the open state have nothing to give up, so they
    // are left alone here.
    if (sd == nullptr || (sd->status != VDXSD_OPEN && sd->status != VDXSD_ENDED))
        return;
    _vdx_error(nullptr, 0, 0, "%s: backup piece %s was not closed: abandoned", kOp,
               sd->name != nullptr ? sd->name : "");
    // A benchmark piece has no server session or media manager behind it, so only its slot and the
    // shared state below need clearing.
    if (!sd->benchmark) {
        if (sd->mode == VDXSD_WRITING) {
            vdx_exit();
        } else {
            // an immediate retrieve's stream holds a mapped area
            xdrimmediate_detach(sd->xdrs);
            sd->xdrs = nullptr;
            // The order matters: the stream is detached first, then the media manager that serves
            // it is released, and the session goes last.
            if (sd->mmh != nullptr)
                mm_exit(&sd->mmh);
            end_session();
        }
    }
    _vdx_sdfree(0);
    // Clears the selected media database server and the I/O state, so nothing of the old piece
    // carries over into the next open.
    mmdb_server(nullptr);
    sbt_io_reset();
}

// Common failure exit of vdxora_open_backup. It releases the slot but no session, so a session
// that was started must be ended before this is called.
int backup_error_exit(sbterr_t *err, int handle) {
    _vdx_debug("%s: returning error: sbt error code %d", kOp, err != nullptr ? err->sbterrcode : 0);
    _vdx_sdfree(handle);
    return -1;
}

} // namespace

VDX_BEGIN_DECLS

int vdxora_check_sanity(sbterr_t *err, char *name, size_t block_size) {
    if (name == nullptr || *name == '\0') {
        _vdx_error(err, 7012, 0, sbt_msg(25, "%s: bad filename"), kOp);
        return -1;
    }
    // The context keeps the name in 512 bytes.
    if (std::strlen(name) >= SBT_PIECE_NAME_MAX) {
        _vdx_error(err, 7012, 0, sbt_msg(25, "%s: bad filename"), kOp);
        return -1;
    }
    // The size must be a non-zero multiple of 512, so 262144 passes and 1000 does not. The upper
    // limit keeps the size plus the headroom within a signed 32-bit integer, which matters because
    // vdxora_session_init casts it to int.
    if (block_size == 0 || block_size % 512 != 0 || block_size > 0x7FFFFFFFu - VDXSD_HEADROOM) {
        _vdx_error(err, 7003, 0, "%s: bad block size: %lu", kOp,
                   static_cast<unsigned long>(block_size));
        return -1;
    }
    return 0;
}

// Does the steps that both opens share and returns the slot's handle, or -1 with the slot already
// released. On success *server points at the cached name from yrk_getserver, so the caller must
// not free it.
int vdxora_session_init(sbterr_t *err, char *name, int mode, size_t block_size, char *client,
                        char **server, int *nobusy, vdxsd_t **sdp) {
    if (yrk_init(err, kOp, 7012) != 0)
        return -1;
    // The arguments are checked before the old piece is abandoned, so a bad name or block size
    // does not cost the caller a piece that is still open.
    if (vdxora_check_sanity(err, name, block_size) != 0)
        return -1;
    // Runs before a slot is claimed, because it releases slot 0 and would otherwise hit the new
    // piece.
    abandon_open_piece();
    int handle = vdxora_sd_init(err, name, static_cast<int>(block_size),
                                mode == SBTOPEN_READ ? VDXSD_READING : VDXSD_WRITING, sdp);
    if (handle < 0)
        return -1;
    if (vdxora_benchmarks_init(err, sdp) != 0) {
        _vdx_sdfree(handle);
        return -1;
    }
    // The obfuscation word: a setting, else the built-in one stored pieces use.
    if ((*sdp)->xlate) {
        char *k = env_copy("VDX_ENCRYPTION_KEY");
        // The built-in word goes in first, so an unset or malformed setting leaves it in force.
        // The setting is read in base 16 with or without 0x, and must fit in 32 bits even where
        // unsigned long is wider.
        xlate_key.word = 0x6C3F9E21u;
        if (k != nullptr) {
            char *end = nullptr;
            errno = 0;
            unsigned long w = strtoul(k, &end, 16);
            if (errno == 0 && end != k && *end == '\0' && w <= 0xFFFFFFFFul)
                xlate_key.word = static_cast<uint32_t>(w);
            else
                _vdx_debug("%s: VDX_ENCRYPTION_KEY is not a hexadecimal word: ignored", kOp);
            free(k);
        }
    }
    // Only the word true, in any letter case, turns waiting for a busy server off. Unset or any
    // other value leaves it on.
    char *nb = env_copy("VDX_NO_BUSY_ERRORS");
    *nobusy = nb != nullptr && strcasecmp(nb, "true") == 0 ? 1 : 0;
    free(nb);
    *server = yrk_getserver(client);
    if (*server == nullptr) {
        _vdx_debug("%s: could not determine server name", kOp);
        _vdx_error(err, 7009, 0, sbt_msg(33, "%s: could not determine server name"), kOp);
        _vdx_sdfree(handle);
        return -1;
    }
    _vdx_debug("%s: using server %s", kOp, *server);
    return handle;
}

// Checks that the session just started can write directly, then lends the piece the session's
// stream. The stream lives in the thread's session record, so the piece must not free it. On
// failure the session is already ended here, and the caller has just the slot to release.
int vdxora_check_direct_saves(sbterr_t *err, vdxsd_t **sdp) {
    vdx_t *vt = vdx_get_t();
    if (!vt->vt_direct) {
        _vdx_debug("%s: vdx_t_varp->vdx_direct is not set", kOp);
        _vdx_error(err, 7009, 0, sbt_msg(49, "%s: non-direct saves are not supported"), kOp);
        end_session();
        return -1;
    }
    if (vt->vt_sc.sc_ssid == VDX_NO_SSID) {
        _vdx_error(err, 7009, 0, sbt_msg(48, "%s: no connection to server"), kOp);
        end_session();
        return -1;
    }
    (*sdp)->xdrs = &vt->vt_sc.sc_xdrs;
    return 0;
}

// Starts a save session, or a recover session when recover is set; the save attributes are built
// only for a save. The returned error can be a static record, so callers must not free it. After a
// failure they still call end_session.
errinfo *startsession(char *client, char *server, char *name, int recover, uint32_t *savetime,
                      uint32_t *esize, uint32_t expiry) {
    attrlist attrs = nullptr;
    if (!recover) {
        char *group = env_copy("VDX_GROUP");
        if (group != nullptr && *group != '\0')
            attrlist_set(&attrs, "groups", group);
        free(group);
        // Copies 0 and 1 both use the setting without a digit; copy 2 uses POOL1, copy 3 POOL2 and
        // copy 4 POOL3. Higher copy numbers have no entry and end in the error below.
        static const char *const pools[] = {"VDX_DATA_VOLUME_POOL", "VDX_DATA_VOLUME_POOL",
                                            "VDX_DATA_VOLUME_POOL1", "VDX_DATA_VOLUME_POOL2",
                                            "VDX_DATA_VOLUME_POOL3"};
        char *pool = ora_cp_nbr < 5 ? env_copy(pools[ora_cp_nbr]) : nullptr;
        _vdx_debug("copy number = %d, pool = %s", static_cast<int>(ora_cp_nbr),
                   pool != nullptr ? pool : "NULL");
        // Copy 0 may go without a pool, but every numbered copy needs its setting. An empty value
        // passes this test and simply adds no pool attribute.
        if (ora_cp_nbr != 0 && pool == nullptr) {
            // Static, because the error is returned by pointer and has to outlive this call. For
            // copy 2 the text names VDX_DATA_VOLUME_POOL1.
            static char text[64];
            static errinfo unset = {5000, text};
            std::snprintf(text, sizeof text, "VDX_DATA_VOLUME_POOL%c is not set",
                          ora_cp_nbr == 1 ? ' ' : static_cast<char>('0' + (ora_cp_nbr - 1) % 10));
            attrlist_free(attrs);
            return &unset;
        }
        if (pool != nullptr && *pool != '\0')
            attrlist_set(&attrs, "volume pool", pool);
        free(pool);
    }
    errinfo *e = vdx_init(server);
    if (e != nullptr) {
        _vdx_debug("startsession: vdx_init failed for server %s: %s", server, etext(e));
        // The message is recorded against a local error, so the caller's own record stays free for
        // the code it chooses from the returned error.
        sbterr_t local = {0, 0};
        _vdx_error(&local, SBT_ERROR_MM, 0, sbt_msg(5, "%s: unable to contact server %s: %s"), kOp,
                   server, etext(e));
        attrlist_free(attrs);
        return e;
    }
    e = vdx_start(client, name, VDXORA_APPID, recover, 0, expiry, savetime, esize, 0, attrs, 0,
                  nullptr);
    attrlist_free(attrs);
    return e;
}

// Opens a piece for saving. It fails if the name is already in use, waits for a busy server within
// a time limit, and returns with the prologue written.
int vdxora_open_backup(sbterr_t *err, char *name, size_t block_size, int mode) {
    char *client = getclient();
    if (client == nullptr) {
        _vdx_error(err, 7009, 0, sbt_msg(32, "%s: could not determine client name"), kOp);
        _vdx_debug("%s: returning error: sbt error code %d", kOp, err->sbterrcode);
        return -1;
    }
    char *server = nullptr;
    int nobusy = 0;
    vdxsd_t *sd = nullptr;
    int handle = vdxora_session_init(err, name, mode, block_size, client, &server, &nobusy, &sd);
    if (handle < 0) {
        _vdx_debug("vdxora_session_init: Failed.");
        return -1;
    }
    sbt_io_reset();
    // A benchmark piece is ready as soon as it has a slot: no server is contacted and no name is
    // looked up.
    if (sd->benchmark) {
        sd->status = VDXSD_OPEN;
        return handle;
    }
    vdxlib_init(getlocalhost());
    if (mmdbconnect(err, server, 7009) != 0)
        return backup_error_exit(err, handle);
    unsigned long ssid = 0;
    int r = getssinfo(name, client, nullptr, nullptr, &ssid, mode);
    // A piece name may be used once, so a valid save set already under this name stops the open
    // with 7001.
    if (r == SSINFO_FOUND) {
        _vdx_error(err, 7001, 0, sbt_msg(42, "%s: backup file %s already exists: ssid %lu"), kOp,
                   name, ssid);
        return backup_error_exit(err, handle);
    }
    // Any result other than found lets the save go on. A file index that cannot be reached is only
    // logged, with a hint about the administrator list.
    if (r == SSINFO_NOINDEX)
        _vdx_error(nullptr, 0, 0,
                   sbt_msg(22, "%s: user %s needs to be added to administrator list on server %s"),
                   kOp, whoami(), server);

    uint32_t expiry = 0;
    char *exptext = env_copy("VDX_SAVESET_EXPIRATION");
    if (exptext != nullptr) {
        zt_time64_t t = vdx_getdate(exptext);
        // The time has to fit the 32-bit field of the session, so 1 to 4294967295 is accepted. 0
        // is kept free to mean that no expiration was given.
        if (t == -1 || t <= 0 || t > 0xFFFFFFFFll) {
            _vdx_error(err, 7012, 0, sbt_msg(43, "%s: invalid expiration time: %s"), kOp, exptext);
            free(exptext);
            return backup_error_exit(err, handle);
        }
        expiry = static_cast<uint32_t>(t);
    }

    // A busy server is waited for, but not for ever.
    unsigned long long limit = env_seconds_ms("VDX_BUSY_WAIT", 3600);
    unsigned long long started = zt_clock_ms();
    uint32_t savetime = 0;
    for (;;) {
        // The time is read again on each round, so the save time belongs to the attempt that
        // succeeds, and an expiration that passes during the wait is caught.
        time_t now = time(nullptr);
        if (now == static_cast<time_t>(-1)) {
            _vdx_error(err, 7011, errno, sbt_msg(44, "%s: unable to get time: time() failed"), kOp);
            free(exptext);
            return backup_error_exit(err, handle);
        }
        if (expiry != 0 && expiry <= static_cast<uint32_t>(now)) {
            _vdx_error(err, 7012, 0, sbt_msg(45, "%s: expiration time %s not in future"), kOp,
                       exptext);
            free(exptext);
            return backup_error_exit(err, handle);
        }
        savetime = static_cast<uint32_t>(now);
        uint32_t esize = 0;
        errinfo *e = startsession(client, server, name, 0, &savetime, &esize, expiry);
        if (e == nullptr)
            break;
        errinfo keep = {0, nullptr};
        // The error is copied before end_session, so its code and text can still be used after the
        // session's state is gone.
        err_dup2(e, &keep);
        end_session();
        // Retries need waiting to be allowed, a retryable code and time left. With the default of
        // 3600 seconds and pauses of 30, that is about 120 rounds; VDX_BUSY_WAIT set to 0 allows
        // no retry.
        if (nobusy == 0 && retryable(keep.code) && zt_clock_ms() - started < limit) {
            std::free(keep.text);
            zt_sleep_ms(30000);
            continue;
        }
        _vdx_error(err, 7009, 0, sbt_msg(46, "%s: unable to start save session with server %s: %s"),
                   kOp, server, etext(&keep));
        std::free(keep.text);
        // Waiting was turned off by the setting, so the user is told which value would turn it on
        // again.
        if (nobusy == 1)
            _vdx_error(nullptr, 0, 0, sbt_msg(47, "%s: try setting %s to %s"), kOp,
                       "VDX_NO_BUSY_ERRORS", "FALSE");
        free(exptext);
        return backup_error_exit(err, handle);
    }
    free(exptext);
    if (vdxora_check_direct_saves(err, &sd) != 0) {
        _vdx_debug("vdxora_check_direct_saves: Failed.");
        return backup_error_exit(err, handle);
    }
    Quit = 0;
    // The prologue carries the save time held in the session record.
    if (writeprologue(sd->xdrs, name, vdx_getsc()->sc_savetime) != 0) {
        _vdx_error(err, 7008, 0, sbt_msg(50, "%s: error writing prologue"), kOp);
        // vdx_exit without vdx_end drops the session uncommitted, so a piece with a broken
        // prologue is not kept.
        vdx_exit();
        return backup_error_exit(err, handle);
    }
    _vdx_debug("%s: returning success", kOp);
    // Set last, because abandon_open_piece takes this status to mean that there is a live session
    // to end.
    sd->status = VDXSD_OPEN;
    return handle;
}

// Opens a piece for reading. It locates the save set, starts a recover session, waits for the
// server to name a media manager, and leaves the stream positioned after the prologue.
int vdxora_open_restore(sbterr_t *err, char *name, size_t block_size, int mode) {
    char *client = getclient();
    if (client == nullptr) {
        _vdx_error(err, 7009, 0, sbt_msg(32, "%s: could not determine client name"), kOp);
        _vdx_debug("%s: returning error:  sbt error code (%d)", kOp, err->sbterrcode);
        return -1;
    }
    _vdx_debug("%s: client is %s", kOp, client);
    char *server = nullptr;
    int nobusy = 0;
    vdxsd_t *sd = nullptr;
    int handle = vdxora_session_init(err, name, mode, block_size, client, &server, &nobusy, &sd);
    if (handle < 0) {
        _vdx_debug("vdxora_session_init: Failed.\n");
        return -1;
    }
    sbt_io_reset();
    // Tells fail whether there is a session to end; failures before startsession must not end one.
    bool session = false;
    // Every failure after the session start ends it, so the next open finds
    // the thread's session record free.
    auto fail = [&]() {
        _vdx_debug("%s: returning error:  sbt error code (%d)", kOp, err->sbterrcode);
        // The media manager is released before the session it was obtained through, and the slot
        // that holds its handle goes last.
        if (sd->mmh != nullptr)
            mm_exit(&sd->mmh);
        if (session)
            end_session();
        _vdx_sdfree(handle);
        mmdb_server(nullptr);
        return -1;
    };
    vdxlib_init(getlocalhost());
    char *user = whoami();
    if (mmdbconnect(err, server, 7009) != 0)
        return fail();
    unsigned long savetime = 0, size = 0, ssid = 0;
    int r = getssinfo(name, client, &savetime, &size, &ssid, mode);
    if (r != SSINFO_FOUND) {
        _vdx_debug("%s: restore: %s could not find backup file %s", kOp, client, name);
        // A refused permission is reported as 7010. The other results, a missing index included,
        // are reported as 7000, file not found.
        if (r == SSINFO_PERMISSION)
            _vdx_error(err, 7010, 0, sbt_msg(34, "%s: restore: permission denied"), kOp);
        else
            _vdx_error(err, 7000, 0, sbt_msg(35, "%s: %s could not find backup file %s"), kOp,
                       client, name);
        return fail();
    }
    _vdx_debug("%s: located backup file %s", kOp, name);
    // A recover session is started under the user's name; the piece itself is chosen later through
    // rlist.
    errinfo *e = startsession(client, server, user, 1, nullptr, nullptr, 0);
    // Set before the result is checked, because a failed start also has to be ended.
    session = true;
    if (e != nullptr) {
        _vdx_error(err, 7009, 0, sbt_msg(36, "%s: cannot start recover session with %s: %s"), kOp,
                   server, etext(e));
        return fail();
    }
    _vdx_debug("%s: session started with %s", kOp, server);
    sd->rlist.rl_savetime = static_cast<zt_time64_t>(savetime);
    // The save time alone may name another piece of the client saved in the
    // same second: the save set is named by its id as well.
    sd->rlist.rl_ssid = ssid;
    sd->rlist.rl_ssid32 = static_cast<uint32_t>(ssid);
    // One range covers the whole piece, from 0 to the size from getssinfo. That size already has
    // the 4-byte reduction for an uncontinued save set.
    sd->rlist.rl_chunks->rc_chunks->cl_offset = 0;
    sd->rlist.rl_chunks->rc_chunks->cl_length = size;

    // A reply naming neither a list nor a media manager is asked again after
    // a pause, for a bounded time.
    unsigned long long limit = env_seconds_ms("VDX_RSTART_WAIT", 300);
    unsigned long long started = zt_clock_ms();
    for (;;) {
        // The reply is reused on each round, so what the previous one holds is released and zeroed
        // before the next request fills it.
        __zent_xdr_free(reinterpret_cast<xdrproc_t>(xdr_rstart_reply), &sd->reply);
        std::memset(&sd->reply, 0, sizeof sd->reply);
        e = vdx_rstart(&sd->rlist, 1, &sd->reply);
        if (e != nullptr) {
            _vdx_error(err, 7008, 0, sbt_msg(37, "%s: 1: could not prepare restore session: %s"),
                       kOp, etext(e));
            return fail();
        }
        if (sd->reply.rr_info != nullptr)
            break;
        // A reply with a list but no media manager is final, so it ends the open at once instead
        // of being asked again.
        if (sd->reply.rr_rlist != nullptr) {
            const char *t = sd->reply.rr_err.text != nullptr && *sd->reply.rr_err.text != '\0'
                                ? sd->reply.rr_err.text
                                : "no media manager named";
            _vdx_error(err, 7008, 0, sbt_msg(38, "%s: 2: could not prepare restore session: %s"),
                       kOp, t);
            return fail();
        }
        // The limit is tested after a request, so at least one is made even with VDX_RSTART_WAIT
        // set to 0. With the default of 300 seconds and pauses of one second, there are about 300
        // at most.
        if (zt_clock_ms() - started >= limit) {
            _vdx_error(err, 7008, 0, sbt_msg(38, "%s: 2: could not prepare restore session: %s"),
                       kOp, "no answer from the server");
            return fail();
        }
        zt_sleep_ms(1000);
    }
    e = vdx_bind_recov_mm(sd->reply.rr_info, 1, server, client, 1);
    if (e != nullptr) {
        _vdx_error(err, 7008, 0, sbt_msg(39, "%s: could not set up mm binding: %s"), kOp, etext(e));
        return fail();
    }
    vdx_sc *sc = vdx_getsc();
    // The handle moves from the session record to the piece. From here on fail releases it through
    // mm_exit, and clearing sc_mm leaves it with a single owner.
    sd->mmh = sc->sc_mm;
    sc->sc_mm = nullptr; // the piece owns it until the close
    XDR *stream = nullptr;
    e = mm_retrieve(sd->mmh, sd->reply.rr_info->rs_recover_id, &stream);
    if (e != nullptr || stream == nullptr) {
        _vdx_error(err, 7008, 0, sbt_msg(40, "%s: could not initialize xdr stream: %s"), kOp,
                   etext(e));
        return fail();
    }
    long magic = 0;
    if (readprologue(stream, &magic) < 0) {
        // Must come before fail, which releases the media manager. The stream is not yet stored in
        // the slot, so fail could not detach it.
        xdrimmediate_detach(stream); // an immediate stream holds a mapped area
        _vdx_debug("%s: readprologue", kOp);
        _vdx_error(err, 7008, 0, sbt_msg(41, "%s: error: bad save stream"), kOp);
        return fail();
    }
    // The magic number from the prologue selects the layout for later reads: version 1 streams are
    // read without sections, all others with them.
    if (static_cast<unsigned long>(magic) == VDXORA_MAGIC_V1) {
        _vdx_debug("%s: version 1 save stream", kOp);
        sd->sections = 0;
        sd->section.bucketless = 0;
    } else {
        sd->sections = 1;
        sd->section.bucketless = 1;
    }
    _vdx_debug("%s: readprologue successful", kOp);
    _vdx_debug("%s: returning success", kOp);
    // The stream and the open status are stored only after every check has passed, so
    // abandon_open_piece finds both together.
    sd->xdrs = stream;
    sd->status = VDXSD_OPEN;
    return handle;
}

VDX_END_DECLS
