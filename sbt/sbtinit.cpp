// Start-up of the SBT interface (sbtinit, sbtinit2), the values announced to
// Oracle and the module's small exported functions.
#include "sbt/sbt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sbt/sbterr.h"
#include "util/utf8.h"
#include "util/ztinit.h"

using namespace vdx::sbt;

// These two layouts are shared with the caller, so a change in size has to stop the build rather
// than shift members at run time.
static_assert(sizeof(sbtctx_t) == SBT_CONTEXT_SIZE, "Oracle's context is 524 bytes");
static_assert(sizeof(sbtfptrs_t) == 21 * sizeof(void (*)(void)), "21 code pointers");

VDX_BEGIN_DECLS
unsigned long API_clnt_vsn = SBT_API_VERSION_11;
unsigned int ora_cp_nbr = 0;
VDX_API extern const char *const vdx_build_identification[];
VDX_END_DECLS

namespace {

// Raised at the end of sbtinit or by yrk_dummy_init; until then yrk_init turns away the calls that
// ask it.
int initialised = 0;
int notify_flag = 0;

// The records from here to out_list are static because sbtinit hands out their addresses: they
// stay valid after it returns, and the next sbtinit overwrites them in place.
sbt_identity_t identity_record = {13, sbt_identity};
unsigned int out_sbtversion;
unsigned int out_ctxsize;
unsigned int out_mmsversion;
int out_zero;
char out_mmstring[64];
sbtfptrs_t fptrs;
sbtitem_t out_list[9];

constexpr const char *mms_text = "YRK v3.0";

// The variables sbtinit writes to the debug file when they are set.
constexpr const char *logged_env[] = {
    "VDX_SERVER",          "VDX_CLIENT",
    "VDX_GROUP",           "VDX_DATA_VOLUME_POOL",
    "VDX_NO_BUSY_ERRORS",  "VDX_COMPRESSION",
    "VDX_CHECKSUM",        "VDX_ENCRYPTION",
    "VDX_DEBUG_FILE",      "VDX_SAVESET_EXPIRATION",
    "VDX_KVN_BENCHMARK_1",
};

// ztgetenv hands back the environment's own text or a buffer of its own.
void release_env(const char *name, char *value) {
    // Comparing addresses tells the two cases apart; the environment's own text must not be freed.
    if (value != nullptr && value != getenv(name))
        free(value);
}

// Skips _ztinit once initialised is set, so a repeated sbtinit redoes only its other steps.
void common_init() {
    if (!initialised)
        _ztinit("vdx", 0, nullptr);
}

void set_debug_file_from_env() {
    char *v = ztgetenv("VDX_DEBUG_FILE");
    // The name is copied, so v can be released right after. A null name switches debugging off,
    // while an empty one leaves it on with stderr as the target.
    _vdx_setdbgfnam(v, 1);
    release_env("VDX_DEBUG_FILE", v);
}

void sbtinit_log_env() {
    for (const char *name : logged_env) {
        char *v = ztgetenv(name);
        if (v != nullptr)
            _vdx_debug("%s: %s: %s", "Sbtinit", name, v);
        release_env(name, v);
    }
}

} // namespace

VDX_BEGIN_DECLS

void *sbt_identity(void *arg) {
    return arg;
}

unsigned int yrk_getyrkversion(void) {
    return SBT_MMS_VERSION;
}

unsigned int yrk_getsbtversion(void) {
    return SBT_VERSION_20;
}

char *kvn_versionstring(char *buf, unsigned int version) {
    // At most "255.255.255.255".
    snprintf(buf, 16, "%d.%d.%d.%d", static_cast<int>((version >> 24) & 0xFF),
             static_cast<int>((version >> 16) & 0xFF), static_cast<int>((version >> 8) & 0xFF),
             static_cast<int>(version & 0xFF));
    return buf;
}

void yrk_getyrkfptrs(sbtfptrs_t *f) {
    // Entries not assigned below stay null, so the table shows which functions are not offered.
    memset(f, 0, sizeof *f);
    f->sbtbackup = sbtbackup;
    f->sbtclose2 = sbtclose2;
    f->sbtcommand = sbtcommand;
    f->sbtend = sbtend;
    f->sbterror = sbterror;
    f->sbtinfo2 = sbtinfo2;
    f->sbtinit2 = sbtinit2;
    f->sbtread2 = sbtread2;
    f->sbtremove2 = sbtremove2;
    f->sbtrestore = sbtrestore;
    f->sbtwrite2 = sbtwrite2;
}

// Gate for calls that need a finished start-up: 0 lets them go on, -1 means the error was already
// reported with the caller's own code.
int yrk_init(sbterr_t *err, const char *operation, int code) {
    if (initialised)
        return 0;
    _vdx_debug("%s: error: interface not initialized", operation);
    _vdx_error(err, code, 0, sbt_msg(26, "%s: interface not initialized"), operation);
    return -1;
}

// Makes the module ready without the item lists of sbtinit. A null trace_name keeps the current
// trace file, whereas an empty one drops it.
char *yrk_dummy_init(char *trace_name) {
    common_init();
    set_debug_file_from_env();
    if (trace_name != nullptr)
        _vdx_settrcfnam(trace_name);
    initialised = 1;
    return trace_name;
}

int sbtinit(sbterr_t *err, sbtitem_t *in, sbtitem_t **out) {
    common_init();
    if (err != nullptr) {
        err->sbterrcode = 0;
        err->sbterrno = 0;
    }
    // Must come before the first _vdx_debug, or the opening lines would go to the previous target
    // or be lost.
    set_debug_file_from_env();

    unsigned int version = yrk_getyrkversion();
    char vtext[16];
    _vdx_debug("%s %s ", sbt_logtag(), kvn_versionstring(vtext, version));
    _vdx_debug("Entering sbtinit()");
    _vdx_debug("%s", vdx_build_identification[0]);
    _vdx_debug("%s: bs=%p, in=%p, out=%p", "Sbtinit", static_cast<void *>(err),
               static_cast<void *>(in), static_cast<void *>(out));
    sbtinit_log_env();

    if (in != nullptr) {
        // The list carries no count, so it must end with SBTINIT_END. Other types are passed over,
        // and of several trace names the last one holds.
        for (sbtitem_t *it = in; it->type != SBTINIT_END; it++) {
            if (it->type == SBTINIT_TRACE_NAME) {
                _vdx_settrcfnam(static_cast<const char *>(it->value));
                _vdx_debug("Oracle trace file: %s",
                           it->value != nullptr ? static_cast<const char *>(it->value) : "(null)");
            }
        }
    }

    out_sbtversion = yrk_getsbtversion();
    out_ctxsize = SBT_CONTEXT_SIZE;
    snprintf(out_mmstring, sizeof out_mmstring, "%s", mms_text);
    out_mmsversion = version;
    out_zero = 0;
    yrk_getyrkfptrs(&fptrs);

    if (out != nullptr) {
        out_list[0] = {SBTINIT_OUT_IDENTITY, &identity_record};
        out_list[1] = {SBTINIT_OUT_SBTVERSION, &out_sbtversion};
        out_list[2] = {SBTINIT_OUT_MMSTRING, out_mmstring};
        out_list[3] = {SBTINIT_OUT_FPTRS, &fptrs};
        out_list[4] = {SBTINIT_OUT_CTXSIZE, &out_ctxsize};
        out_list[5] = {SBTINIT_OUT_MMSVERSION, &out_mmsversion};
        out_list[6] = {SBTINIT_OUT_NONE, nullptr};
        out_list[7] = {SBTINIT_OUT_ZERO, &out_zero};
        out_list[8] = {SBTINIT_END, nullptr};
        *out = out_list;
    }

    // Set last, so that yrk_init opens the gate only after the tables above are filled.
    initialised = 1;
    _vdx_debug("Leaving sbtinit (0)");
    return 0;
}

// ctx may be null: a trace level is then dropped and the closing message goes to the debug file
// alone. Unknown item types are ignored, and the result is 0 in every case.
int sbtinit2(sbtctx_t *ctx, unsigned long flags, sbtitem_t *items) {
    (void)flags;
    _vdx_debug("Entering sbtinit2()");
    if (items != nullptr) {
        for (sbtitem_t *it = items; it->type != SBTINIT2_END; it++) {
            // This also skips an SBTINIT2_NOTIFY item without a value, although that case never
            // reads the value.
            if (it->value == nullptr)
                continue;
            switch (it->type) {
            case SBTINIT2_TRACE_LEVEL:
                if (ctx != nullptr)
                    ctx->trace_level = *static_cast<const int *>(it->value);
                break;
            case SBTINIT2_API_VERSION:
                // Oracle's version word is 32 bits wide.
                API_clnt_vsn = *static_cast<const uint32_t *>(it->value);
                _vdx_debug("Oracle API version = %lX", API_clnt_vsn);
                break;
            case SBTINIT2_NOTIFY:
                notify_flag = 1;
                break;
            default:
                break;
            }
        }
    }
    const char *leaving = sbt_msg(122, "Leaving sbtinit2 (0)");
    // Tests the level after the loop, so one given in this same call already takes effect.
    if (ctx != nullptr && ctx->trace_level != 0)
        sbt_trace("%s", leaving);
    _vdx_debug("%s", leaving);
    return 0;
}

VDX_END_DECLS

// Test hook: back to the state before the first sbtinit.
void vdx::sbt::sbt_reset_for_tests(void) {
    // The records announced by sbtinit need no reset, as the next call writes them anew.
    initialised = 0;
    notify_flag = 0;
    API_clnt_vsn = SBT_API_VERSION_11;
}
