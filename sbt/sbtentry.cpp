// The exported SBT entries of versions 2.0 and 1.1. Every 2.0 entry wraps
// its worker in the same frame: clear the 2.0 error state, write the debug
// and trace lines of its entry, call the worker with a local 1.1 record,
// then write the lines of its exit.
#include "sbt/sbt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "client/mmdb.h"
#include "sbt/sbterr.h"
#include "sbt/sbtwork.h"
#include "sbt/vdxsd.h"

using namespace vdx::sbt;

namespace {

// The first bytes of a block shown at trace level 2.
constexpr size_t trace_bytes = 32;

// A null context counts as level 0, so an entry called without one writes debug lines but no trace
// lines.
int trace_level(const sbtctx_t *ctx) {
    return ctx != nullptr ? ctx->trace_level : 0;
}

// A null context turns into handle -1, and it is left to the worker that receives it to turn that
// handle down.
int ctx_handle(const sbtctx_t *ctx) {
    return ctx != nullptr ? ctx->handle : -1;
}

// Debug line and trace line of an entry's "Entering" text; at trace level 2
// the trace line is the argument format filled by trace2.
template <typename Trace2> void enter(const sbtctx_t *ctx, const char *entering, Trace2 trace2) {
    _vdx_debug("%s", entering);
    // Just one of the two forms is written: the level 2 formats begin with the entering text
    // themselves, so writing it here as well would show it twice.
    int level = trace_level(ctx);
    if (level == 1)
        sbt_trace("%s", entering);
    else if (level >= 2)
        trace2();
}

// leaving: the text of the entry's result, a format of the int rc.
__attribute__((format(printf, 2, 3))) void leave(const sbtctx_t *ctx, const char *leaving, ...) {
    // The text is expanded once, because it goes to two places and an argument list can be walked
    // only once. Both calls below then pass it through "%s", so a percent sign in it is not read
    // as a conversion.
    char text[SBT_MSG_SIZE];
    va_list ap;
    va_start(ap, leaving);
    vsnprintf(text, sizeof text, leaving, ap);
    va_end(ap);
    // The null record matters: _vdx_error then leaves errCode and errbuf_native alone, so a
    // failure the worker recorded is still there when Oracle calls sbterror.
    if (trace_level(ctx) != 0)
        _vdx_error(nullptr, 0, 0, "%s", text);
    _vdx_debug("%s", text);
}

// dst must hold 65 bytes: two digits for each of the 32 bytes shown, and the terminator. A block
// that is not null must have at least 32 readable bytes.
void hex_of(char *dst, const void *block) {
    if (block == nullptr)
        snprintf(dst, 2 * trace_bytes + 1, "%s", "(null)");
    else
        bin2hexasc(dst, block, trace_bytes);
}

// Copies the piece name into the context, because sbtclose2 gets no name of its own and takes this
// one when it has to remove the piece. A null name leaves the earlier one in place.
void keep_name(sbtctx_t *ctx, const char *name) {
    if (ctx == nullptr || name == nullptr)
        return;
    snprintf(ctx->name, sizeof ctx->name, "%s", name);
}

// Each name of a piece-name array as a debug line and, at trace level 2, a
// trace line.
void log_names(const sbtctx_t *ctx, char **names) {
    if (names == nullptr)
        return;
    // The array has no count: a null pointer must end it.
    for (char **n = names; *n != nullptr; n++) {
        _vdx_debug("%s", *n);
        if (trace_level(ctx) >= 2)
            sbt_trace("%s", *n);
    }
}

// The removal descriptor the 2.0 entries pass on.
unsigned int remove_desc[2] = {0x20, 0};

} // namespace

VDX_BEGIN_DECLS

int sbtbackup(sbtctx_t *ctx, unsigned long flags, char *name, void *fileinfo, size_t block_size,
              size_t max_size, unsigned int copy, unsigned int media_pool) {
    // Clearing comes first, so that a later sbterror cannot report a failure left over from an
    // earlier call.
    clean_errmsg();
    const char *entering = sbt_msg(51, "Entering sbtbackup()");
    _vdx_debug("%s", entering);
    _vdx_debug("file name = %s", name != nullptr ? name : "(null)");
    // The casts serve the %d conversions only; the worker gets block_size in full. max_size, like
    // flags and fileinfo, is logged and goes no further.
    _vdx_debug("block_size = %d, max size = %d", static_cast<int>(block_size),
               static_cast<int>(max_size));
    _vdx_debug("copy # = %u, media pool = %u", copy, media_pool);
    int level = trace_level(ctx);
    if (level == 1)
        sbt_trace("%s", entering);
    else if (level >= 2)
        _vdx_error(nullptr, 0, 0,
                   sbt_msg(56, "%s\nctx = 0x%p, flags = %lu, file name = %s\nfile info = 0x%p, "
                               "block_size = %d, max size = %d\ncopy # = %u, media pool = %u"),
                   entering, static_cast<void *>(ctx), flags, name != nullptr ? name : "(null)",
                   fileinfo, static_cast<int>(block_size), static_cast<int>(max_size), copy,
                   media_pool);
    // The record dies with this call. What outlasts it is the code and text that _vdx_error copies
    // from it into the 2.0 state, which is where sbterror finds them.
    sbterr_t local = {0, 0};
    // The refusal comes before the context is touched, so its handle, name and open kind stay as
    // they were.
    if (media_pool != 0) {
        _vdx_debug("sbtbackup: media pool %u: Oracle pool is not supported", media_pool);
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(57, "Oracle pool is not supported"));
        return -1;
    }
    // The copy number is no argument of vdxora_open_backup, so it is put into this global ahead of
    // the call.
    ora_cp_nbr = copy;
    if (ctx != nullptr)
        ctx->open_kind = SBT_OPEN_BACKUP;
    int handle = vdxora_open_backup(&local, name, block_size, SBTOPEN_WRITE);
    // The name is kept even if the open failed, which is why sbtclose2 checks the handle before it
    // trusts the name.
    keep_name(ctx, name);
    // A failed open's result is stored too. It replaces the handle of any earlier piece, so later
    // calls cannot go on working with that one by mistake.
    if (ctx != nullptr)
        ctx->handle = handle;
    leave(ctx, sbt_msg(52, "Leaving sbtbackup (%d)"), handle);
    return handle;
}

// Takes the same path as sbtbackup, with the restore worker and read mode.
int sbtrestore(sbtctx_t *ctx, unsigned long flags, char *name, size_t block_size) {
    clean_errmsg();
    const char *entering = sbt_msg(133, "Entering sbtrestore()");
    _vdx_debug("%s", entering);
    _vdx_debug("block size = %d, file name = %s", static_cast<int>(block_size),
               name != nullptr ? name : "(null)");
    int level = trace_level(ctx);
    if (level == 1)
        sbt_trace("%s", entering);
    else if (level >= 2)
        _vdx_error(nullptr, 0, 0,
                   sbt_msg(134, "%s\nctx = 0x%p, flags = %lu, block size = %d\nfile name = %s"),
                   entering, static_cast<void *>(ctx), flags, static_cast<int>(block_size),
                   name != nullptr ? name : "(null)");
    sbterr_t local = {0, 0};
    // This mark keeps sbtclose2 from deleting a piece that was only read, even when Oracle passes
    // SBTCLOSE2_REMOVE.
    if (ctx != nullptr)
        ctx->open_kind = SBT_OPEN_RESTORE;
    int handle = vdxora_open_restore(&local, name, block_size, SBTOPEN_READ);
    keep_name(ctx, name);
    if (ctx != nullptr)
        ctx->handle = handle;
    leave(ctx, sbt_msg(135, "Leaving sbtrestore (%d)"), handle);
    return handle;
}

int sbtwrite2(sbtctx_t *ctx, unsigned long flags, void *block) {
    clean_errmsg();
    const char *entering = sbt_msg(138, "Entering sbtwrite2()");
    // The lambda runs inside enter and only from level 2 up, so the block is neither read nor
    // turned into hex at lower levels. Capturing by reference is fine because enter does not keep
    // it.
    enter(ctx, entering, [&] {
        char hex[2 * trace_bytes + 1];
        hex_of(hex, block);
        _vdx_error(nullptr, 0, 0, sbt_msg(139, "%s\nctx = 0x%p, flags = %lu, buf = %s"), entering,
                   static_cast<void *>(ctx), flags, hex);
    });
    sbterr_t local = {0, 0};
    int rc = do_sbtwrite(&local, ctx_handle(ctx), block);
    leave(ctx, sbt_msg(140, "Leaving sbtwrite2 (%d)"), rc);
    return rc;
}

int sbtread2(sbtctx_t *ctx, unsigned long flags, void *block) {
    clean_errmsg();
    const char *entering = sbt_msg(128, "Entering sbtread2()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(129, "%s\nctx = 0x%p, flags = %lu"), entering,
                   static_cast<void *>(ctx), flags);
    });
    sbterr_t local = {0, 0};
    int rc = do_sbtread(&local, ctx_handle(ctx), block);
    // The block is shown after the worker and only on success, since before that it holds no data
    // from this read.
    if (rc == 0 && trace_level(ctx) >= 2) {
        char hex[2 * trace_bytes + 1];
        hex_of(hex, block);
        _vdx_error(nullptr, 0, 0, sbt_msg(130, "sbtread2 buffer = %s"), hex);
    }
    leave(ctx, sbt_msg(131, "Leaving sbtread2 (%d)"), rc);
    // The end of data is recorded without a text: it reaches the 2.0 state here.
    if (rc != 0 && local.sbterrcode == 7061)
        sbt11_errcode_to_sbt20(&local);
    return rc;
}

int sbtclose2(sbtctx_t *ctx, unsigned long flags) {
    clean_errmsg();
    const char *entering = sbt_msg(59, "Entering sbtclose2()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(60, "%s\nctx = 0x%p, flags = %lu"), entering,
                   static_cast<void *>(ctx), flags);
    });
    sbterr_t local = {0, 0};
    // Only a piece this close finds open is removed: after a failed open the
    // context still names the piece, which may be another, older one.
    bool open_piece = _vdx_validsd(ctx_handle(ctx)) == 0;
    // The handle was tested before this call because closing may end its validity; testing
    // afterwards could miss the piece that was just closed.
    int rc = do_sbtclose(&local, ctx_handle(ctx), flags);
    // The order of the tests matters: ctx is read only once the handle has proved valid, and a
    // null context supplies -1 as its handle. Removal needs all three: an open piece, opened for
    // backup, and the remove flag.
    if (open_piece && ctx->open_kind == SBT_OPEN_BACKUP && (flags & SBTCLOSE2_REMOVE) != 0) {
        // The removal follows the close and has its own record. Its result replaces that of the
        // close, so the caller learns whether the piece was removed.
        sbterr_t rlocal = {0, 0};
        rc = vdxora_remove(&rlocal, ctx->name, remove_desc);
    }
    leave(ctx, sbt_msg(61, "Leaving sbtclose2 (%d)"), rc);
    return rc;
}

int sbtinfo2(sbtctx_t *ctx, unsigned long flags, char **names, sbtitem_t **list) {
    clean_errmsg();
    // Runs ahead of each query and again in sbtend, so Oracle must not use a list from an earlier
    // call after either of them.
    free_sbtinfo2_mem();
    const char *entering = sbt_msg(116, "Entering sbtinfo2()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(117, "%s\nctx = 0x%p, flags = %lu, sbtbfinfo = 0x%p"),
                   entering, static_cast<void *>(ctx), flags, static_cast<void *>(list));
    });
    sbterr_t local = {0, 0};
    int rc;
    // Both pointers are checked before log_names and the worker, so a bad call fails without
    // starting the session.
    if (names == nullptr || list == nullptr) {
        _vdx_debug("sbtinfo2: NULL pointer passed in");
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(118, "sbtinfo2: NULL pointer passed in"));
        rc = -1;
    } else {
        log_names(ctx, names);
        if (yrk_init(&local, "Sbtinfo", 7095) != 0)
            rc = -1;
        else
            rc = sbt_info2_work(names, list);
    }
    leave(ctx, sbt_msg(121, "Leaving sbtinfo2 (%d)"), rc);
    return rc;
}

int sbtremove2(sbtctx_t *ctx, unsigned long flags, char **names) {
    clean_errmsg();
    const char *entering = sbt_msg(101, "Entering Sbtremove2()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(132, "%s\nctx = 0x%p, flags = %lu"), entering,
                   static_cast<void *>(ctx), flags);
    });
    log_names(ctx, names);
    int rc = 0;
    // Names are taken in order and the first real failure ends the loop. With A missing (7080), B
    // failing otherwise and C present, A is skipped, B's result is returned and C is not tried. A
    // null or empty array returns 0.
    for (char **n = names; n != nullptr && *n != nullptr; n++) {
        // Each name gets a fresh record; with a shared one, a 7080 left by an earlier piece could
        // make another failure look like a missing piece.
        sbterr_t local = {0, 0};
        rc = vdxora_remove(&local, *n, remove_desc);
        if (rc == 0)
            continue;
        // A piece that does not exist counts as removed.
        if (local.sbterrcode == 7080) {
            rc = 0;
            continue;
        }
        break;
    }
    leave(ctx, sbt_msg(102, "Leaving Sbtremove2() (%d)"), rc);
    return rc;
}

int sbtcommand(sbtctx_t *ctx, unsigned long flags, char *command) {
    clean_errmsg();
    char copy[SBT_MSG_SIZE];
    size_t len = command != nullptr ? strlen(command) : 0;
    bool too_long = len >= sizeof copy;
    // A command that is too long leaves the copy empty, so the log lines below show no command
    // text for it.
    snprintf(copy, sizeof copy, "%s", command != nullptr && !too_long ? command : "");
    const char *entering = sbt_msg(62, "Entering sbtcommand()");
    _vdx_debug("Entering sbtcommand()\nCommand = %s", copy);
    int level = trace_level(ctx);
    if (level == 1)
        sbt_trace("%s", entering);
    else if (level >= 2)
        _vdx_error(nullptr, 0, 0, sbt_msg(104, "%s\nctx = 0x%p, flags = %lu, cmd = %s"), entering,
                   static_cast<void *>(ctx), flags, copy);
    sbterr_t local = {0, 0};
    int rc;
    // Length is tested before emptiness because the copy is empty in both cases; the other way
    // round, a long command would be reported as a null one.
    if (too_long) {
        // The copy buffer holds 1023 bytes of command; a longer one is refused
        // rather than run cut short.
        _vdx_error(&local, SBT_ERROR_MM, 0, "command of %zu bytes is too long", len);
        rc = -1;
    } else if (copy[0] == '\0') {
        _vdx_error(&local, SBT_ERROR_MM, 0, "%s", sbt_msg(105, "Null command"));
        rc = -1;
    } else {
        // Blocks until the program has ended, and gives 0 only for exit status 0.
        rc = sbt_command_work(copy);
    }
    leave(ctx, sbt_msg(103, "Leaving sbtcommand (%d)"), rc);
    return rc;
}

int sbtend(sbtctx_t *ctx, unsigned long flags) {
    const char *entering = sbt_msg(145, "Entering sbtend()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(111, "%s\nctx = 0x%p, flags = %lu"), entering,
                   static_cast<void *>(ctx), flags);
    });
    // The state is cleared after the entering lines here; those pass a null record and so do not
    // depend on it.
    clean_errmsg();
    free_sbtinfo2_mem();
    const char *leaving = sbt_msg(110, "Leaving sbtend (0)");
    if (trace_level(ctx) != 0)
        sbt_trace("%s", leaving);
    _vdx_debug("%s", leaving);
    return 0;
}

// Unlike the other 2.0 entries, this one must not clear the error state, because that state is
// what it reports. It does not clear it afterwards either, so asking twice gives the same answer.
int sbterror(sbtctx_t *ctx, unsigned long flags, int *code, char **native, char **utf8) {
    const char *entering = sbt_msg(112, "Entering sbterror()");
    enter(ctx, entering, [&] {
        _vdx_error(nullptr, 0, 0, sbt_msg(113, "%s\nctx = 0x%p, flags = %lu"), entering,
                   static_cast<void *>(ctx), flags);
    });
    int rc;
    // With nothing recorded the output arguments stay untouched, and the null record below keeps
    // errCode at 0.
    if (errCode == 0) {
        const char *text = sbt_msg(114, "error code not set, sbterror() called");
        _vdx_debug("%s", text);
        _vdx_error(nullptr, 0, 0, "%s", text);
        rc = -1;
    } else {
        if (code != nullptr)
            *code = errCode;
        // This is errbuf_native itself, not a copy: Oracle must not free it, and the next entry
        // that clears the state empties it.
        char *wrapped = sbt_wrapped_errmsg();
        if (native != nullptr)
            *native = wrapped;
        if (utf8 != nullptr)
            *utf8 = nullptr;
        rc = 0;
    }
    leave(ctx, sbt_msg(115, "Leaving sbterror (%d)"), rc);
    return rc;
}

VDX_END_DECLS

// Version 1.1.

VDX_BEGIN_DECLS

int sbtopen(sbterr_t *err, char *name, unsigned long mode, size_t block_size, void *object) {
    (void)object;
    if (yrk_init(err, "Sbtopen", 7012) != 0)
        return -1;
    switch (mode) {
    case SBTOPEN_READ:
        return vdxora_open_restore(err, name, block_size, SBTOPEN_READ);
    case SBTOPEN_WRITE:
    case SBTOPEN_WRITE_ALT:
        // Both write modes reach the worker as SBTOPEN_WRITE, so it has one write mode to handle.
        return vdxora_open_backup(err, name, block_size, SBTOPEN_WRITE);
    default:
        _vdx_error(err, 7002, 0, sbt_msg(123, "%s: invalid open mode: 0x%lx"), "Sbtopen", mode);
        return -1;
    }
}

// The 1.1 entries hand Oracle's own record to the worker that the 2.0 entries call with a local
// one.
int sbtwrite(sbterr_t *err, int handle, void *block) {
    return do_sbtwrite(err, handle, block);
}

int sbtread(sbterr_t *err, int handle, void *block) {
    return do_sbtread(err, handle, block);
}

int sbtclose(sbterr_t *err, int handle, unsigned long flags) {
    return do_sbtclose(err, handle, flags);
}

char **sbtinfo(sbterr_t *err, char *name, void *object) {
    _vdx_debug("Entering sbtinfo()");
    _vdx_debug("%s: bs=%p, fn=%s, desc=%p", "Sbtinfo", static_cast<void *>(err),
               name != nullptr ? name : "(null)", object);
    if (yrk_init(err, "Sbtinfo", 7095) != 0)
        return nullptr;
    if (name == nullptr || *name == '\0') {
        _vdx_error(err, 7095, 0, sbt_msg(25, "%s: bad filename"), "Sbtinfo");
        return nullptr;
    }
    char **list = doinfo(err, name);
    // Called whether or not doinfo found anything, so no early return belongs between the two.
    mmdb_server(nullptr);
    if (list != nullptr) {
        _vdx_debug("Sbtinfo: returning saveset %s", list[0] != nullptr ? list[0] : "(null)");
        _vdx_debug("Leaving sbtinfo return code (vols=%p)", static_cast<void *>(list));
    }
    return list;
}

int sbtremove(sbterr_t *err, char *name, void *object) {
    _vdx_debug("Entering Sbtremove().");
    // The result goes back as it is: a missing piece (7080) remains a failure here, while
    // sbtremove2 counts it as removed.
    int rc = vdxora_remove(err, name, object);
    _vdx_debug("Exiting Sbtremove() (%d).", rc);
    return rc;
}

VDX_END_DECLS
