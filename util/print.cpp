// Printing: per-stream choice between user-facing and UTF-8 output, the
// positional formatter, messages with the program prefix, the debug file.
#include "util/print.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <unistd.h>

#include "util/catalog.h"
#include "util/diag.h"
#include "util/errinfo.h"
#include "util/print_format_int.h"
#include "util/print_io_int.h"
#include "util/ztinit.h"

// Sends text out in one of two ways, chosen by descriptor: a user-facing stream gets text that has
// been through strip_msg_ids and to_locale, while a UTF-8 stream gets it straight from the C
// library. Messages are formatted first, then joined to the program prefix and handed to
// ztfprintf, which makes that choice. The choice rests on Mast_flag and a short list of
// exceptions, both shared by the whole process. The program name, time stamp switch and debug file
// are shared in the same way, so a setter affects later messages from every caller.
VDX_BEGIN_DECLS
VDX_API extern const char *const vdx_build_identification[];
int Vflag = 0;
int Force_debug = 0;
int Debug_me = 0;
VDX_END_DECLS

namespace {

// Descriptors whose kind is the opposite of Mast_flag's default.
constexpr int max_listed = 10;
// Only the first nlisted entries count; list_add keeps them free of duplicates and list_remove
// closes the gap.
int listed[max_listed];
int nlisted = 0;

int use_write = 0;
int timestamps = 0;
FILE *debug_file = nullptr;

constexpr std::size_t name_size = 61;
char myname[name_size] = "Vardex";

constexpr std::size_t line_size = 12288;

bool is_listed(int fd) {
    return std::find(listed, listed + nlisted, fd) != listed + nlisted;
}

void list_add(int fd) {
    if (nlisted >= max_listed || is_listed(fd))
        return;
    listed[nlisted++] = fd;
}

void list_remove(int fd) {
    int *end = std::remove(listed, listed + nlisted, fd);
    nlisted = static_cast<int>(end - listed);
}

// The null test must come first, because fileno needs a real stream.
bool user_stream(FILE *stream) {
    return stream != nullptr && vdx::util::zt_is_user_fd(fileno(stream));
}

// Prefix of every message: optional time stamp and the program name.
std::string prefix() {
    std::string p;
    if (timestamps) {
        p += vdx::util::long_time_now();
        p += ' ';
    }
    p += myname;
    p += ": ";
    return p;
}

// Formats into a new allocation (null when that fails).
char *format_alloc(const char *format, va_list args) {
    char *out = nullptr;
    // With a null buffer the result is handed back through out, and the caller must free it. The
    // free on failure is harmless if out is still null.
    if (i18n_vsprintf(nullptr, &out, format, args) < 0) {
        std::free(out);
        return nullptr;
    }
    return out;
}

} // namespace

int vdx::util::zt_is_user_fd(int fd) {
    // A listed descriptor has the opposite of the default kind. With Mast_flag 0 and fd 5 listed
    // this is true != true, so 5 is UTF-8; with Mast_flag 1 the same entry makes 5 user-facing.
    // Changing Mast_flag therefore also flips the descriptors already listed.
    return (Mast_flag == 0) != is_listed(fd);
}

void vdx::util::zt_forget_fd(int fd) {
    list_remove(fd);
}

VDX_BEGIN_DECLS

void user_fd(int fd) {
    // User-facing is the exception only when Mast_flag is non-zero; otherwise it is the default
    // and needs no entry. utf8_fd mirrors this.
    if (Mast_flag)
        list_add(fd);
    else
        list_remove(fd);
}

void utf8_fd(int fd) {
    if (Mast_flag)
        list_remove(fd);
    else
        list_add(fd);
}

void user_fp(FILE *stream) {
    if (stream)
        user_fd(fileno(stream));
}

void utf8_fp(FILE *stream) {
    if (stream)
        utf8_fd(fileno(stream));
}

void printby_utf8(void) {
    // Only zero or non-zero matters to zt_is_user_fd, so the increment from 0 makes UTF-8 the
    // default.
    if (vdx::util::getenv_set("VDX_CATCH_CHILD_STDOUT"))
        Mast_flag += 1;
    else
        Mast_flag = 0;
}

int UseWrite(int flag) {
    // The earlier setting is returned so that a caller can put it back.
    int old = use_write;
    use_write = flag;
    return old;
}

int ztvfprintf(FILE *stream, const char *format, va_list args) {
    // UTF-8 streams bypass i18n_vsprintf, so here the C library interprets the format itself.
    if (!user_stream(stream))
        return vfprintf(stream, format, args);
    char *text = format_alloc(format, args);
    if (text == nullptr)
        return 0;
    strip_msg_ids(text);
    std::size_t n = std::strlen(text);
    char *conv = static_cast<char *>(std::malloc(n + 1));
    int r;
    // Without memory for the converted copy, the text is still printed, just not converted.
    if (conv == nullptr) {
        r = fprintf(stream, "%s", text);
    } else {
        vdx::util::to_locale(conv, text, n);
        // The text goes through "%s" because it is already formatted, and a percent sign in it
        // must not be read as a conversion.
        r = fprintf(stream, "%s", conv);
        std::free(conv);
    }
    std::free(text);
    return r;
}

int ztfprintf(FILE *stream, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ztvfprintf(stream, format, ap);
    va_end(ap);
    return r;
}

int ztprintf(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = ztvfprintf(stdout, format, ap);
    va_end(ap);
    return r;
}

int ztvprintf(const char *format, va_list args) {
    return ztvfprintf(stdout, format, args);
}

int ztfputs(const char *text, FILE *stream) {
    if (!user_stream(stream))
        return fputs(text, stream);
    // strip_msg_ids edits in place and the caller's text is const, hence the copy. It takes at
    // most 12287 bytes, which leaves room in out for the terminator; longer text is cut there.
    std::string copy(text, strnlen(text, line_size - 1));
    strip_msg_ids(copy.data());
    char out[line_size];
    vdx::util::to_locale(out, copy.c_str(), line_size - 1);
    return fputs(out, stream);
}

int ztputs(const char *text) {
    if (!user_stream(stdout))
        return puts(text);
    std::string copy(text, strnlen(text, line_size - 1));
    strip_msg_ids(copy.data());
    char out[line_size];
    vdx::util::to_locale(out, copy.c_str(), line_size - 1);
    // puts adds a newline on both paths, unlike ztfputs.
    return puts(out);
}

int ansi_fputs(const char *text, FILE *stream) {
    return fputs(text, stream);
}

char *ztfgets(char *buffer, int size, FILE *stream) {
    if (!user_stream(stream))
        return fgets(buffer, size, stream);
    if (buffer == nullptr || size <= 0)
        return nullptr;
    // The raw line goes to a buffer of its own, so the conversion can write to the caller's buffer
    // without overwriting its own input.
    char *tmp = static_cast<char *>(std::malloc(size));
    if (tmp == nullptr)
        return nullptr;
    if (fgets(tmp, size, stream) == nullptr) {
        std::free(tmp);
        return nullptr;
    }
    std::size_t len = std::strlen(tmp);
    std::size_t used =
        vdx::util::to_utf8_consumed(buffer, tmp, len, static_cast<std::size_t>(size));
    // Input bytes beyond the consumed count go back to the stream, last byte first, because ungetc
    // returns the latest pushed byte first. With len 10 and used 8, tmp[9] is pushed before
    // tmp[8], and the next read meets tmp[8] first.
    for (std::size_t k = len; k > used; --k)
        ungetc(static_cast<unsigned char>(tmp[k - 1]), stream);
    std::free(tmp);
    return buffer;
}

char *ztgets(char *buffer) {
    if (buffer == nullptr)
        return nullptr;
    if (!user_stream(stdin)) {
        // No size is passed in, so the caller's buffer must hold line_size (12288) bytes.
        if (fgets(buffer, line_size, stdin) == nullptr)
            return nullptr;
    } else if (ztfgets(buffer, line_size, stdin) == nullptr) {
        return nullptr;
    }
    // Without a newline, strcspn stops at the terminator and the write changes nothing.
    buffer[std::strcspn(buffer, "\n")] = '\0';
    return buffer;
}

void ztperror(const char *text) {
    // Saved before any other call, since formatting and output may change errno.
    int e = errno;
    ztfprintf(stderr, "%s: %s\n", text ? text : "", zent_strerror(e));
}

int vprinterr(const char *format, va_list args) {
    char *text = format_alloc(format, args);
    if (text == nullptr)
        return 0;
    // Runs before the prefix is added, so it sees the message alone.
    gather_msg_ids(text);
    std::string p = prefix();
    int r = ztfprintf(stderr, "%s%s", p.c_str(), text);
    std::free(text);
    return r;
}

int printerr(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vprinterr(format, ap);
    va_end(ap);
    return r;
}

// Differs from vprinterr in writing to stdout and in not calling gather_msg_ids.
int vprintinfo(const char *format, va_list args) {
    char *text = format_alloc(format, args);
    if (text == nullptr)
        return 0;
    std::string p = prefix();
    int r = ztfprintf(stdout, "%s%s", p.c_str(), text);
    std::free(text);
    return r;
}

int printinfo(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r = vprintinfo(format, ap);
    va_end(ap);
    return r;
}

int vdprintf(int level, const char *format, va_list args) {
    // Tested before formatting, so a suppressed message costs almost nothing. With Debug 0, level
    // 0 still prints and level 1 does not.
    if (level > Debug)
        return 0;
    char *text = format_alloc(format, args);
    if (text == nullptr)
        return 0;
    gather_msg_ids(text);
    std::string p = prefix();
    if (level == 0)
        p += ztcatgets(Catd, 17, 190, "Diagnostic: ");
    int r = ztfprintf(stderr, "%s%s", p.c_str(), text);
    std::free(text);
    return r;
}

int dprintf(int level, const char *format, ...) {
    if (level > Debug)
        return 0;
    va_list ap;
    va_start(ap, format);
    int r = vdprintf(level, format, ap);
    va_end(ap);
    return r;
}

int dfopen(const char *path) {
    if (path == nullptr || *path == '\0') {
        dprintf(2, "dfopen: filename is null ... \n");
        return -1;
    }
    // The new file is opened before the old one is closed, so a failed open leaves the current
    // debug file in use.
    FILE *f = vdx::util::open_append(path);
    if (f == nullptr) {
        dprintf(2, "dfopen: Unable to open file %s for writing ...\n", path);
        return -1;
    }
    if (debug_file)
        fclose(debug_file);
    debug_file = f;
    return 0;
}

int vdfprintf(int level, const char *format, va_list args) {
    if (level > Debug)
        return 0;
    char *text = format_alloc(format, args);
    if (text == nullptr)
        return 0;
    std::string p = prefix();
    // One fprintf per message: other processes may append to the same file.
    if (debug_file) {
        ztfprintf(debug_file, "%s%s", p.c_str(), text);
        // Flushed at once, so the message does not sit in the stdio buffer, where a crash would
        // lose it.
        fflush(debug_file);
    }
    // The message goes to stderr whether or not a debug file is open, and the result counts the
    // stderr output only.
    int r = ztfprintf(stderr, "%s%s", p.c_str(), text);
    std::free(text);
    return r;
}

int dfprintf(int level, const char *format, ...) {
    if (level > Debug)
        return 0;
    va_list ap;
    va_start(ap, format);
    int r = vdfprintf(level, format, ap);
    va_end(ap);
    return r;
}

int dfclose(void) {
    if (debug_file == nullptr)
        return 0;
    int r = fclose(debug_file);
    // Cleared even when fclose fails, because the stream may not be used after fclose in either
    // case.
    debug_file = nullptr;
    if (r != 0)
        dprintf(2, "dfclose: File stream close failed.\n");
    return r;
}

void print_timestamps(int flag) {
    timestamps = flag;
}

void setMyname(const char *name) {
    if (name != nullptr && *name != '\0') {
        // Only the last path component is kept: "/opt/bin/save" becomes "save". At most 59
        // characters are stored.
        const char *slash = std::strrchr(name, '/');
        const char *base = slash ? slash + 1 : name;
        std::snprintf(myname, 60, "%s", base);
    } else {
        std::snprintf(myname, 60, "(pid %u)", static_cast<unsigned>(getpid()));
    }
    // This can block the caller for as long as debug_check waits.
    debug_check(myname);
}

char *getMyname(void) {
    return myname;
}

void debug_check(const char *name) {
    bool wait = false;
    // Force_debug works once and ignores the name. It also sets Debug_me, which the wait loop
    // below needs in order to run.
    if (Force_debug) {
        Force_debug = 0;
        Debug_me = 1;
        wait = true;
    } else if (Debug_me && name != nullptr) {
        const char *procs = std::getenv("VDX_DEBUGPROCS");
        std::size_t n = std::strlen(name);
        while (procs && *procs) {
            const char *comma = std::strchr(procs, ',');
            std::size_t len = comma ? static_cast<std::size_t>(comma - procs) : std::strlen(procs);
            // The name has to be a prefix of a list entry, ignoring case: "save" matches the entry
            // "SAVEGRP", but "savegrp" does not match "save". The length test keeps the comparison
            // from running past the comma into the next entry.
            if (len >= n && strncasecmp(name, procs, n) == 0) {
                wait = true;
                break;
            }
            procs = comma ? comma + 1 : nullptr;
        }
    }
    if (!wait)
        return;
    // Ends only when Debug_me becomes zero, for example when set from an attached debugger.
    while (Debug_me) {
        dprintf(0, "%d waiting to be debugged\n", static_cast<int>(getpid()));
        vdx::util::sleep_seconds(10);
    }
}

void err_print(const errinfo *record) {
    if (record == nullptr)
        return;
    int code = record->code;
    // The decimal digits of a code hold type, severity and number: 172123 gives type 17, severity
    // 2 and number 123, and is worded as a warning.
    int type = code / 10000;
    const char *type_name = vdx::util::err_type_name(type);
    bool known = type_name != nullptr;
    char detail[96] = "";
    if (Debug != 0 && code != 0) {
        if (known)
            std::snprintf(detail, sizeof detail, " (severity %u, number %u)",
                          static_cast<unsigned>((code / 1000) % 10),
                          static_cast<unsigned>(code % 1000));
        else if (code < 0)
            std::snprintf(detail, sizeof detail, " (number %d)", code);
        else
            std::snprintf(detail, sizeof detail, " (type %u, severity %u, number %u)",
                          static_cast<unsigned>(type), static_cast<unsigned>((code / 1000) % 10),
                          static_cast<unsigned>(code % 1000));
    }
    const char *word;
    switch ((code / 1000) % 10) {
    case 1:
        word = ztcatgets(Catd, 17, -1, "notice");
        break;
    case 2:
        word = ztcatgets(Catd, 17, -1, "warning");
        break;
    default:
        word = ztcatgets(Catd, 17, -1, "error");
        break;
    }
    // The text may be null, which must not reach a "%s" conversion.
    const char *text = record->text ? record->text : "";
    if (known)
        printerr(ztcatgets(Catd, 17, -1, "%s %s, %s%s\n"), type_name, word, text, detail);
    else
        printerr(ztcatgets(Catd, 17, -1, "%s, %s%s\n"), word, text, detail);
}

void ztprint_identifier(void) {
    // The array must end with a null pointer, which is what stops the loop.
    for (const char *const *line = vdx_build_identification; *line; line++)
        ztputs(*line);
}

VDX_END_DECLS

namespace {

// The base of the utilities prints its diagnostics through here.
void report_program_errno() {
    ztperror(getMyname());
}
const vdx::util::DiagSink print_sink = {vdprintf, report_program_errno};
// Initialising this constant registers the sink during static initialisation, with no call needed
// from the program. The sink is passed by address, so it has static storage.
const bool print_sink_installed = (vdx::util::set_diag_sink(&print_sink), true);

} // namespace
