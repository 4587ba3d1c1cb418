// The SBT layer's error routine, the 2.0 error state and sbterror.
#include "sbt/sbterr.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "sbt/sbtformat.h"
#include "util/catalog.h"
#include "util/errinfo.h"
#include "util/utf8.h"

using namespace vdx::sbt;

VDX_BEGIN_DECLS
int errCode = 0;
// Holds the plain message until sbterror asks for it; sbt_wrapped_errmsg then wraps it in place.
char errbuf_native[SBT_MSG_SIZE];
char errbuf_uft8[SBT_UTF8_MSG_SIZE];
VDX_END_DECLS

namespace {
// The last text sbterror handed out wrapped: errbuf_native still holding it
// is not wrapped again.
char last_wrapped[SBT_MSG_SIZE];
// Tells a last_wrapped that was never filled from one that holds an empty text.
bool have_wrapped = false;
} // namespace

const char *vdx::sbt::sbt_msg(int number, const char *text) {
    const char *found = ztcatgets(Catd, SBT_CATSET, number, text);
    // Getting the default's own pointer back means there is no translation, so comparing addresses
    // is enough. A translation that turns "(%d)" into "(%s)" fails the check below and the default
    // is used.
    if (found == nullptr || found == text)
        return text;
    // A translated text is used as a format: it must take the same arguments.
    return sbt_same_conversions(found, text) ? found : text;
}

// Compares the two low bytes of the client version: 0x0101 is 1.1, 0x0200 is not. Besides the
// line's form, this decides whether _vdx_error updates the 2.0 state.
bool vdx::sbt::sbt_log_is_11(void) {
    return ((API_clnt_vsn >> 8) & 0xFF) == 1 && (API_clnt_vsn & 0xFF) == 1;
}

const char *vdx::sbt::sbt_logtag(void) {
    return (yrk_getyrkversion() & 0xFF) != 0 ? "QRD" : "YRK";
}

namespace {

// The current local time as "%x %X", or "no time".
void time_text(char *buf, size_t size) {
    zt_time64_t now = zt_time(nullptr);
    struct tm *tm = now == static_cast<zt_time64_t>(-1) ? nullptr : zt_localtime(&now);
    // The log's date is the locale's own ("%x"), whatever its year digits.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-y2k"
    bool none = tm == nullptr || ztstrftime(buf, size, "%x %X", tm) == 0;
#pragma GCC diagnostic pop
    // A failed clock, a failed conversion and an empty result all end here, so the caller always
    // gets a terminated text.
    if (none)
        snprintf(buf, size, "%s", "no time");
}

// Appends a finished line to the file, under the file's record lock.
void append_line(const char *path, const char *line) {
    FILE *fp = _vdx_flock(path);
    // A log that cannot be opened or locked loses the line silently; reporting it from here would
    // lead back into the error routine.
    if (fp == nullptr)
        return;
    fputs(line, fp);
    _vdx_funlock(fp);
}

} // namespace

size_t vdx::sbt::sbt_format_logline(char *buf, size_t size, const char *msg) {
    // A line needs room for at least its newline and the terminator.
    if (size < 2) {
        if (size == 1)
            buf[0] = '\0';
        return 0;
    }
    char version[32];
    char when[128];
    kvn_versionstring(version, yrk_getyrkversion());
    time_text(when, sizeof when);
    int n;
    if (sbt_log_is_11())
        n = snprintf(buf, size, "(%d) %s %s: %s\n%s\n", static_cast<int>(getpid()), sbt_logtag(),
                     version, when, msg);
    else
        n = snprintf(buf, size, "SBT-%d %s %s\n", static_cast<int>(getpid()), when, msg);
    if (n < 0) {
        buf[0] = '\0';
        return 0;
    }
    size_t len = static_cast<size_t>(n);
    // snprintf returns the length it wanted. With size 1024 and a wanted length of 1500, len
    // becomes 1023, the newline goes to index 1022 and the terminator already stands at 1023.
    if (len >= size) {
        // Cut to fit, keeping the line end so the log stays made of whole lines.
        len = size - 1;
        buf[len - 1] = '\n';
    }
    return len;
}

VDX_BEGIN_DECLS

sbterr_t *_vdx_error(sbterr_t *err, int code, int syserr, const char *fmt, ...) {
    // Formatting and file work below may change errno, so it is put back at the end for callers
    // that read it after reporting.
    int saved_errno = errno;
    char msg[SBT_MSG_SIZE];
    msg[0] = '\0';
    if (fmt != nullptr) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(msg, sizeof msg, fmt, ap);
        va_end(ap);
    }
    // Appends the system's text in whatever room is left; a full message has one byte remaining,
    // which takes just the terminator.
    if (syserr != 0) {
        size_t len = strlen(msg);
        snprintf(msg + len, sizeof msg - len, ": %s", _vdx_strerror(syserr));
    }
    // Must precede the conversion below, which reads the code from the record.
    if (err != nullptr) {
        err->sbterrcode = code;
        err->sbterrno = syserr;
    }
    char line[SBT_MSG_SIZE];
    sbt_format_logline(line, sizeof line, msg);
    // Only a call with a record changes the 2.0 state; trace lines pass null. The bare message is
    // saved, without the process number and time of the log line.
    if (!sbt_log_is_11() && err != nullptr) {
        sbt11_errcode_to_sbt20(err);
        save_sbt11_errmsg(msg);
    }
    append_line(_vdx_geterrfnam(), line);
    const char *trc = _vdx_gettrcfnam();
    if (trc != nullptr)
        append_line(trc, line);
    errno = saved_errno;
    return err;
}

VDX_END_DECLS

void vdx::sbt::sbt_trace(const char *fmt, ...) {
    char msg[SBT_MSG_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    _vdx_error(nullptr, 0, 0, "%s", msg);
}

int vdx::sbt::sbt_not_available(sbterr_t *err, int code, const char *operation, const char *what) {
    _vdx_debug("%s: error: %s is not available", operation, what);
    _vdx_error(err, code, 0, sbt_msg(-1, "%s: not available: %s"), operation, what);
    return -1;
}

VDX_BEGIN_DECLS

void sbt11_errcode_to_sbt20(sbterr_t *err) {
    if (err == nullptr)
        return;
    int code = err->sbterrcode;
    if (code == 0)
        clean_errmsg();
    // Maps 1.1 codes to 2.0 ones. Codes from 7500 to 7506 pass unchanged, so 7503 stays 7503,
    // while one without a counterpart, such as 7012, becomes SBT_ERROR_MM.
    if (code == 7000)
        errCode = SBT_ERROR_NOTFOUND;
    else if (code == 7001)
        errCode = SBT_ERROR_EXISTS;
    else if (code == 7061)
        errCode = SBT_ERROR_EOF;
    else if (code >= 7500 && code <= 7506)
        errCode = code;
    else
        errCode = SBT_ERROR_MM;
}

// msg must not point into errbuf_native, since snprintf may not read from the buffer it writes.
void save_sbt11_errmsg(const char *msg) {
    snprintf(errbuf_native, sizeof errbuf_native, "%s", msg != nullptr ? msg : "");
}

void clean_errmsg(void) {
    errCode = 0;
    errbuf_native[0] = '\0';
    errbuf_uft8[0] = '\0';
}

VDX_END_DECLS

char *vdx::sbt::sbt_wrapped_errmsg(void) {
    // Wrapping a wrapped text again would break its lines once more.
    if (!have_wrapped || strcmp(errbuf_native, last_wrapped) != 0) {
        // format_msg_n does not treat existing newlines as line ends, so a second pass would count
        // columns across them.
        format_msg(errbuf_native);
        memcpy(last_wrapped, errbuf_native, sizeof last_wrapped);
        have_wrapped = true;
    }
    return errbuf_native;
}

VDX_BEGIN_DECLS

char *_vdx_strerror(int syserr) {
    // Shared by all calls: the text lasts until the next number without a text, and must not be
    // freed.
    static char fallback[64];
    // The system has no text of its own for this number.
    if (strerrordesc_np(syserr) == nullptr) {
        snprintf(fallback, sizeof fallback, "(undocumented errno %d)", syserr);
        return fallback;
    }
    char *text = zent_strerror(syserr);
    if (text == nullptr || *text == '\0') {
        snprintf(fallback, sizeof fallback, "(undocumented errno %d)", syserr);
        return fallback;
    }
    return text;
}

// text must be a buffer of SBT_MSG_SIZE bytes, not just a string, because forced breaks make it
// longer.
char *format_msg(char *text) {
    return format_msg_n(text, SBT_MSG_SIZE);
}

VDX_END_DECLS

char *format_msg_n(char *text, size_t cap) {
    if (text == nullptr)
        return nullptr;
    if (cap == 0)
        return text;
    constexpr size_t width = 80;
    size_t len = strnlen(text, cap - 1);
    if (len <= width)
        return text;
    char in[SBT_MSG_SIZE];
    if (len > sizeof in - 1)
        len = sizeof in - 1;
    memcpy(in, text, len);
    in[len] = '\0';
    // Output stops at the smaller of the two buffers, less one byte for the terminator.
    size_t limit = cap - 1 < sizeof in - 1 ? cap - 1 : sizeof in - 1;

    char out[SBT_MSG_SIZE];
    size_t o = 0;
    // Cuts a piece to the room left; o never passes limit, so the subtraction cannot wrap round.
    auto put = [&](const char *p, size_t n) {
        if (o + n > limit)
            n = limit - o;
        memcpy(out + o, p, n);
        o += n;
    };
    auto isblank_ = [](char c) { return c == ' ' || c == '\t'; };

    size_t start = 0;
    bool first = true;
    while (o < limit) {
        // Index of the last column a break may use: the 80th on the first line, the 79th on later
        // ones. A line starting at 80 is searched back from 158.
        size_t pos = first ? start + width - 1 : start + width - 2;
        // The rest fits on the line: copy it unchanged.
        if (pos + 1 >= len) {
            put(in + start, len - start);
            break;
        }
        size_t j = pos;
        while (j > start && !isblank_(in[j]))
            j--;
        if (j > start) {
            if (first && j == width - 1) {
                // A blank in the 80th column begins the next line.
                put(in + start, j - start);
                put("\n", 1);
                start = j;
            } else {
                // The blank becomes the newline: with one at index 70, 70 characters are written
                // and the next line starts at 71.
                put(in + start, j - start);
                put("\n", 1);
                start = j + 1;
            }
        } else {
            // A word with no blank to break at is split after 79 characters, so start moves on in
            // every round.
            put(in + start, width - 1);
            put("\n", 1);
            start += width - 1;
        }
        first = false;
    }
    memcpy(text, out, o);
    text[o] = '\0';
    return text;
}

VDX_BEGIN_DECLS

char *bin2hexasc(char *dst, const void *src, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    const unsigned char *p = static_cast<const unsigned char *>(src);
    for (size_t i = 0; i < count; i++) {
        // Bytes are read as unsigned so the shift gives 0 to 15: 0x3F becomes "3F". dst needs 2 *
        // count + 1 bytes.
        dst[2 * i] = digits[p[i] >> 4];
        dst[2 * i + 1] = digits[p[i] & 0xF];
    }
    dst[2 * count] = '\0';
    return dst;
}

VDX_END_DECLS
