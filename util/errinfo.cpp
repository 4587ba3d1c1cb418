// Error records: the registry of error types and the thread's current and
// saved error (printing them is the printing module's).
#include "util/errinfo.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "util/catalog.h"
#include "util/diag.h"
#include "util/utf8.h"
#include "util/ztinit.h"

VDX_BEGIN_DECLS
char *rpc_errlist[28];
VDX_END_DECLS

namespace {

// One registered error type. The texts and severities are borrowed arrays indexed by error number,
// so each needs count + 1 entries: RPC registers 27 with arrays of 28.
struct type_slot {
    int count = 0; // 0: empty
    char name[128] = {};
    char **texts = nullptr;
    int *severities = nullptr;
};

// Process-wide registry (written once, at the first error of the process).
type_slot slots[ERR_TYPE_MAX + 1];
int registered_types = 0;
char *generic_text = nullptr;
char *rap_texts[33];
bool rpc_filled = false;

// Runs in step with rpc_english: number 5, the timeout, has severity 3.
int rpc_severities[28] = {1, 5, 5, 4, 4, 3, 4, 4, 4, 5, 5, 5, 4, 5,
                          4, 4, 5, 5, 1, 5, 5, 5, 5, 5, 5, 5, 5, 5};
int rap_severities[33];

// An entry's position is both its error number and its offset from catalogue message 224, so
// inserting or reordering entries would detach texts from their translations and severities.
const char *const rpc_english[28] = {"Success",
                                     "RPC cannot encode arguments",
                                     "Can't decode result",
                                     "Unable to send",
                                     "Unable to receive",
                                     "Timed out",
                                     "Incompatible versions of RPC",
                                     "Authentication error",
                                     "Program unavailable",
                                     "RPC program or version mismatch",
                                     "RPC server is unavailable",
                                     "Server can't decode arguments",
                                     "Remote system error",
                                     "Unknown host",
                                     "Port mapper failure",
                                     "Program not registered",
                                     "Failed (unspecified error)",
                                     "Unknown protocol",
                                     "Call interrupted",
                                     "Remote address unknown",
                                     "TLI error",
                                     "Broadcasting not supported",
                                     "Name to address translation failed",
                                     "Recv got uderr indication",
                                     "Async rpc in progress",
                                     "Stale remote asynchronous handle",
                                     "Invalid handle",
                                     "Cancelled"};

// Fallbacks for catalogue messages 191 to 223. The RPC texts follow directly at 224 to 251 and the
// generic text is 252, so this range cannot grow in place.
const char *const rap_english[33] = {"",
                                     "Operation not supported",
                                     "Bad getids arguments",
                                     "Bad create arguments",
                                     "Bad delete arguments",
                                     "Bad update arguments",
                                     "Bad retrieve arguments",
                                     "Bad or missing hostname",
                                     "Bad or missing version number",
                                     "Bad or missing program number",
                                     "Bad or missing attribute name",
                                     "No such type",
                                     "Resource does not exist",
                                     "Permission denied",
                                     "Create permission denied",
                                     "Unknown area",
                                     "Unknown master",
                                     "system error",
                                     "sequence number mismatch",
                                     "Resource already exists",
                                     "Resource database failure",
                                     "Resource parse error",
                                     "Illegal values selection",
                                     "Illegal numeric value",
                                     "Too many values",
                                     "Read-only attribute",
                                     "No such attribute in this type",
                                     "No type attribute specified",
                                     "No such host",
                                     "No such netgroup",
                                     "No such attribute",
                                     "Bad resource database pointer",
                                     "Resource database busy"};

// The thread's error state (one thread per process in this build).
struct thread_state {
    // The text here is borrowed: it may lie in a registry table, format_buffer, owned_text or the
    // caller's own string, so the clean-up does not free it.
    errinfo current = {0, nullptr};
    // Unlike current, this record owns its text, a heap copy made by err_dup2.
    errinfo saved = {0, nullptr};
    char *format_buffer = nullptr; // 2048 bytes, on first use
    char *owned_text = nullptr;    // text handed over by err_restore
    char strerror_buffer[32] = {};
};

thread_state *cached_area = nullptr;

// Drops the cached pointer before the area goes, so that a later thread_area call fetches a new
// area rather than using a deleted one.
void errinfo_t_clean(void *area) {
    auto *t = static_cast<thread_state *>(area);
    if (cached_area == t)
        cached_area = nullptr;
    std::free(t->saved.text);
    std::free(t->format_buffer);
    std::free(t->owned_text);
    delete t;
}

// Waits two seconds between attempts until memory is available, so callers of thread_area need no
// null check.
void *errinfo_t_init(varp_clean_t *clean) {
    thread_state *t = new (std::nothrow) thread_state;
    while (t == nullptr) {
        zt_sleep_ms(2 * 1000);
        t = new (std::nothrow) thread_state;
    }
    *clean = errinfo_t_clean;
    return t;
}

// The calling thread's area; cached, as only one thread runs in this build.

thread_state &thread_area() {
    if (cached_area == nullptr)
        cached_area = static_cast<thread_state *>(T_GetDataAreaPtr(errinfo_t_init));
    return *cached_area;
}

constexpr std::size_t format_size = 2048;
constexpr std::size_t strerror_size = 12288;
// Shared by the whole process: each system error text overwrites the one before it.
char strerror_text[strerror_size];

char *dup_text(const char *s) {
    char *d = strdup(s);
    while (d == nullptr) { // the error layer never fails
        zt_sleep_ms(2 * 1000);
        d = strdup(s);
    }
    return d;
}

// Runs in full once; the filled SYSTEM slot marks it as done. The tables must be filled before
// err_settype publishes them.
void register_builtin() {
    if (slots[ERR_TYPE_SYSTEM].count != 0)
        return;
    // The registry keeps its texts for the life of the process, so it takes copies rather than
    // holding on to ztcatgets results.
    generic_text = dup_text(ztcatgets(Catd, 17, 252, "Unknown error"));
    init_rpc_errlist();
    for (int k = 0; k < 33; ++k) {
        rap_texts[k] = dup_text(ztcatgets(Catd, 17, 191 + k, rap_english[k]));
        rap_severities[k] = k == 0 ? 1 : 5;
    }
    registered_types = 7;
    err_settype(ERR_TYPE_SYSTEM, 1, "SYSTEM", nullptr, nullptr);
    err_settype(ERR_TYPE_RPC, 27, "RPC", rpc_errlist, rpc_severities);
    err_settype(ERR_TYPE_RAP, 32, "RAP", rap_texts, rap_severities);
    const char *names[] = {"WISS", "Vardex", "Jukebox", "File index"};
    // Slots filled earlier through err_settype are kept; these four types get only a name, so
    // their errors take the generic text unless the caller supplies one.
    for (int t = ERR_TYPE_WISS; t <= ERR_TYPE_FILEINDEX; ++t)
        if (slots[t].count == 0)
            err_settype(t, 1, names[t - ERR_TYPE_WISS], nullptr, nullptr);
}

// Interrupted calls and network failures listed here rank 3, success 1, and all other numbers,
// ENOENT for example, 5.
int system_severity(int number) {
    switch (number) {
    case 0:
        return 1;
    case EINTR:
    case ENETDOWN:
    case ENETRESET:
    case ECONNRESET:
    case ETIMEDOUT:
        return 3;
    default:
        return 5;
    }
}

} // namespace

// The record is live: the thread's next setter call changes it in place. Before the first error it
// holds code 0 and no text.
errinfo *vdx::util::err_current(void) {
    return &thread_area().current;
}

VDX_BEGIN_DECLS

void init_rpc_errlist(void) {
    if (rpc_filled)
        return;
    rpc_filled = true;
    for (int k = 0; k < 28; ++k)
        rpc_errlist[k] = dup_text(ztcatgets(Catd, 17, 224 + k, rpc_english[k]));
}

// Copies the name, cut to 127 characters, but keeps the two array pointers, which must stay valid
// while the type is registered. A type out of range is ignored.
void err_settype(int type, int count, const char *name, char **texts, int *severities) {
    if (type < 0 || type > ERR_TYPE_MAX)
        return;
    type_slot &s = slots[type];
    s.count = count;
    std::snprintf(s.name, sizeof s.name, "%s", name ? name : "");
    s.texts = texts;
    s.severities = severities;
}

// Builds the thread's current error. A null text or a zero severity is filled in from the type's
// registration; an unknown type or number yields the generic text and severity 0. A given text is
// stored by pointer, so it must outlive its use as the current error.
errinfo *err_setall(int type, int severity, int number, const char *text) {
    thread_state &t = thread_area();
    // Must come before generic_text is read, which is null until the first registration.
    register_builtin();
    const char *derived = generic_text;
    int dsev = 0;
    if (type >= 1 && type <= ERR_TYPE_MAX && slots[type].count != 0) {
        const type_slot &s = slots[type];
        if (type == ERR_TYPE_SYSTEM) {
            derived = zent_strerror(number);
            dsev = system_severity(number);
        } else if (s.texts != nullptr && number >= 1 && number <= s.count) {
            derived = s.texts[number];
            dsev = s.severities ? s.severities[number] : 0;
        }
    }
    const char *use = text ? text : derived;
    // Text taken over by err_restore is released once another text replaces it. It is kept when
    // the same pointer comes back, as when err_dup is given the current error.
    if (t.owned_text != nullptr && t.owned_text != use) {
        std::free(t.owned_text);
        t.owned_text = nullptr;
    }
    t.current.text = const_cast<char *>(use);
    // Type 3, severity 5 and number 13 pack to 35013. The parts can be separated again only while
    // severity is below 10 and number below 1000.
    t.current.code = type * 10000 + (severity != 0 ? severity : dsev) * 1000 + number;
    return &t.current;
}

// The thousands digit of the code is the severity and the last three digits are the number. For
// RPC, code 5 takes severity 3 from the table, while 4005 forces severity 4.
errinfo *err_set(int type, int code) {
    return err_setall(type, (code / 1000) % 10, code % 1000, nullptr);
}

// Formats into the thread's buffer, cutting at 2047 characters; the next call overwrites that
// text. On a null format or a failed allocation it returns null and leaves the current error as it
// was.
errinfo *err_setstr(int type, int code, const char *format, ...) {
    if (format == nullptr)
        return nullptr;
    thread_state &t = thread_area();
    if (t.format_buffer == nullptr) {
        t.format_buffer = static_cast<char *>(std::malloc(format_size));
        if (t.format_buffer == nullptr)
            return nullptr;
    }
    // Arguments may point into the buffer itself (the current error's text).
    char tmp[format_size];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(tmp, sizeof tmp, format, ap);
    va_end(ap);
    std::memcpy(t.format_buffer, tmp, format_size);
    return err_setall(type, (code / 1000) % 10, code % 1000, t.format_buffer);
}

// Makes the record current by splitting its packed code. The text is not copied, so the record's
// text must stay valid afterwards.
errinfo *err_dup(const errinfo *record) {
    if (record == nullptr)
        return nullptr;
    int code = record->code;
    return err_setall(code / 10000, (code / 1000) % 10, code % 1000, record->text);
}

// Makes a deep copy, but does not free a text the destination already holds; err_save does that
// first. If strdup fails, the code is copied and the text is null. The return value is the source,
// not the copy.
errinfo *err_dup2(const errinfo *source, errinfo *destination) {
    if (destination != nullptr) {
        if (source == nullptr) {
            destination->code = 0;
            destination->text = nullptr;
        } else {
            destination->code = source->code;
            destination->text = source->text ? strdup(source->text) : nullptr;
        }
    }
    return const_cast<errinfo *>(source);
}

// For records that own a heap text, such as those filled by err_dup2. The code is left unchanged.
errinfo *err_free(errinfo *record) {
    if (record == nullptr)
        return nullptr;
    std::free(record->text);
    record->text = nullptr;
    return record;
}

errinfo *err_save(const errinfo *record) {
    thread_state &t = thread_area();
    if (t.saved.text != nullptr) {
        vdx::util::debug(1, "err_save: overwriting old tmperr <%s>\n", t.saved.text);
        std::free(t.saved.text);
        t.saved.text = nullptr;
    }
    err_dup2(record, &t.saved);
    return &t.saved;
}

// A slot without text counts as empty, even if its code is set. The text must be heap memory,
// because the thread area later frees it.
errinfo *err_restore(errinfo *slot) {
    if (slot == nullptr || slot->text == nullptr)
        return nullptr;
    // The current error takes over the slot's text: it stays valid until the
    // thread's next setter call instead of pointing at freed memory.
    char *text = slot->text;
    slot->text = nullptr;
    errinfo moved = {slot->code, text};
    errinfo *cur = err_dup(&moved);
    thread_state &t = thread_area();
    // Set only after err_dup, whose setter first frees the text of an earlier restore; setting it
    // sooner would lose that pointer.
    t.owned_text = text;
    return cur;
}

// The result is not the caller's to free and lasts only until a later call reuses its buffer.
// Numbers the C library does not know go to the thread's 32-byte buffer instead of strerror_text.
char *zent_strerror(int number) {
    if (strerrordesc_np(number) == nullptr) {
        thread_state &t = thread_area();
        std::snprintf(t.strerror_buffer, sizeof t.strerror_buffer,
                      ztcatgets(Catd, 17, 149, "Error %d\n"), number);
        return t.strerror_buffer;
    }
    char sys[1024];
    // The GNU strerror_r may return a constant string and leave sys untouched, so the returned
    // pointer is used.
    const char *s = strerror_r(number, sys, sizeof sys);
    utf8_mbs(strerror_text, s, strerror_size);
    return strerror_text;
}

VDX_END_DECLS

const char *vdx::util::err_type_name(int type) {
    // Does not register the built-in types itself: they give null until err_setall or err_settype
    // has filled their slot.
    return type >= 1 && type <= 9 && slots[type].count != 0 ? slots[type].name : nullptr;
}
