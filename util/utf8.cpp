// UTF-8 conversions with the lossless escape, the environment, the system
// calls on UTF-8 names, the large-file calls and 64-bit times.
#include "util/utf8.h"

#include "platform/codeset.h"
#include "util/diag.h"
#include "util/ztinit.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// The converters of the locale start-up (null while it has none), unless a
// test put its own in place.
bool test_codesets = false;
gl_cv_t *test_to_utf8 = nullptr;
gl_cv_t *test_to_locale = nullptr;
gl_cv_t *locale_to_utf8 = nullptr;
gl_cv_t *utf8_to_locale = nullptr;

// The choice is made anew at each conversion, so switching the test converters takes effect at
// once. While the test switch is on, a null test converter stays null and does not fall back to
// the locale's.
gl_cv_t *utf8_codeset() {
    return test_codesets ? test_to_utf8 : locale_to_utf8;
}
gl_cv_t *ansi_codeset() {
    return test_codesets ? test_to_locale : utf8_to_locale;
}

// Writes the escape of byte b (U+DB00 + b, three bytes).
inline void put_escape(char *out, unsigned char b) {
    // Byte 0xE9 gives U+DBE9, written as ED AF A9. The converse in zt_conv_to_locale takes the low
    // eight bits of the value, which works because the first escape value has a zero low byte.
    unsigned int cp = UTF8_ESCAPE_FIRST + b;
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
}

// One form of the UTF-8 forms table.
struct Utf8Form {
    // A lead byte c belongs to the form when (c & mask) == value. The shift is the number of value
    // bits carried by the bytes after the lead byte, max the largest value that fits, and min the
    // smallest one that needs this length.
    unsigned char mask, value;
    int shift;
    uint32_t max, min;
};
// The row index plus one is the length in bytes. The forms go up to six bytes and 0x7FFFFFFF, and
// no row excludes the surrogate range, so the escapes at U+DB00 and above decode like other
// characters.
constexpr Utf8Form utf8_forms[6] = {
    {0x80, 0x00, 0, 0x7F, 0},
    {0xE0, 0xC0, 6, 0x7FF, 0x80},
    {0xF0, 0xE0, 12, 0xFFFF, 0x800},
    {0xF8, 0xF0, 18, 0x1FFFFF, 0x10000},
    {0xFC, 0xF8, 24, 0x3FFFFFF, 0x200000},
    {0xFE, 0xFC, 30, 0x7FFFFFFF, 0x4000000},
};

// Decodes one character of at most n bytes: its length and value, or -1.
int decode(const unsigned char *s, size_t n, uint32_t *value) {
    // Nothing is read beyond n bytes, and *value is written only on success, so a caller must
    // check for -1 before using it.
    if (n == 0)
        return -1;
    unsigned char c = s[0];
    for (int len = 1; len <= 6; len++) {
        const Utf8Form &f = utf8_forms[len - 1];
        // A continuation byte (0x80 to 0xBF) and the bytes 0xFE and 0xFF match no form, so they
        // run through the loop to the -1 at the end.
        if ((c & f.mask) != f.value)
            continue;
        if (n < static_cast<size_t>(len))
            return -1;
        // The lead byte gives the top bits and each further byte adds six. For C3 A9, 0xC3 leaves
        // 3, and (3 << 6) | 0x29 is 0xE9.
        uint32_t v = c & static_cast<unsigned char>(~f.mask);
        for (int i = 1; i < len; i++) {
            if ((s[i] & 0xC0) != 0x80)
                return -1;
            v = (v << 6) | (s[i] & 0x3F);
        }
        // An overlong form is refused: C0 80 decodes to 0, below the 0x80 that a two-byte form
        // needs. Each value thus has one accepted spelling.
        if (v < f.min)
            return -1;
        *value = v;
        return len;
    }
    return -1;
}

// Writes v in the shortest form that holds it and returns the length, or -1 above 0x7FFFFFFF. Up
// to six bytes are written, without a terminator. For example 0x20AC needs three bytes and becomes
// E2 82 AC.
int encode(char *out, uint32_t v) {
    for (int len = 1; len <= 6; len++) {
        const Utf8Form &f = utf8_forms[len - 1];
        if (v > f.max)
            continue;
        if (len == 1) {
            out[0] = static_cast<char>(v);
            return 1;
        }
        out[0] = static_cast<char>(f.value | (v >> f.shift));
        for (int i = 1; i < len; i++)
            out[i] = static_cast<char>(0x80 | ((v >> (6 * (len - 1 - i))) & 0x3F));
        return len;
    }
    return -1;
}

// Converts through cv what follows the plain head src[0..i) of the text.
// A piece that does not convert goes to bad, which writes what stands for it
// and returns how many input bytes it took (0: stop). Ends the output and
// returns how much of the input was taken.
template <class Bad>
int conv_rest(gl_cv_t *cv, const char *src, size_t i, size_t length, char *out, size_t outleft,
              int whole, int *lossy, Bad bad) {
    // Here outleft does not count the terminator: the caller keeps one more byte free behind it,
    // since the final null is written even when outleft has reached 0.
    const char *in = src + i;
    size_t inleft = length - i;
    // The reset drops any shift state left by an earlier text. With nothing left to convert cv is
    // not touched, and it may then be null, because the callers handle a missing converter only
    // when input remains.
    if (inleft)
        gl_cv_reset(cv);
    while (inleft > 0) {
        // The converter moves in, inleft, out and outleft forward itself, so after an error they
        // stand at the piece that failed.
        if (gl_cv_mconv(cv, &in, &inleft, &out, &outleft) == 0)
            break;
        int err = _gl_ext_errno;
        // A full output says nothing against the input, so no substitute is written; the remaining
        // input is reported as cut below.
        if (err == GL_E2BIG)
            break;
        // When the text is only a part, an unfinished character at its end is left unread, so the
        // caller can offer it again with the bytes that follow. In a whole text it is handled as a
        // bad piece instead.
        if (err == GL_EINCOMPLETE && !whole)
            break;
        // After the substitute the loop returns to the converter with the next piece, so one bad
        // byte does not spoil the rest of the text.
        size_t step = bad(in, inleft, out, outleft);
        if (step == 0)
            break;
        in += step;
        inleft -= step;
    }
    *out = '\0';
    // Input can remain because the output is full or because an unfinished character was held
    // back; both set the same flag.
    if (inleft && lossy)
        *lossy |= ZT_CONV_CUT;
    // The count starts at src, not at the converted part, so it includes the plain head that the
    // caller copied.
    return static_cast<int>(in - src);
}

// Callers use this to skip the conversion and keep the original pointer, so no allocation is
// needed for plain text.
bool is_ascii(const char *s) {
    for (; *s; s++)
        if (static_cast<unsigned char>(*s) & 0x80)
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// Conversions.

VDX_BEGIN_DECLS

void zt_set_test_codesets(int on, gl_cv_t *to_utf8, gl_cv_t *to_locale) {
    // The pointers are stored as they are, null included, so they must stay valid for as long as
    // the test switch is on.
    test_codesets = on != 0;
    test_to_utf8 = to_utf8;
    test_to_locale = to_locale;
}

// Here size counts the terminator. The result is the number of source bytes taken, not the number
// written, so a caller can continue from there. The flags in lossy tell whether output was cut or
// replaced by '|'; a byte kept as an escape sets neither.
int zt_conv_to_utf8(gl_cv_t *cv, char *dst, const char *src, size_t length, size_t size,
                    int tolerance, int whole, int *lossy) {
    if (lossy)
        *lossy = 0;
    if (!dst || size == 0)
        return 0;
    if (!src) {
        dst[0] = '\0';
        return 0;
    }
    const size_t room = size - 1;
    size_t i = 0, o = 0;
    // The leading bytes below 0x80 are copied as they are, so a pure ASCII text needs no converter
    // at all.
    while (i < length && !(static_cast<unsigned char>(src[i]) & 0x80)) {
        // The test comes before the copy, so a text that fills the room exactly is not reported as
        // cut: with size 4, "abc" fits, while "abcd" stops after three bytes with the cut flag.
        if (o == room) {
            dst[o] = '\0';
            if (lossy)
                *lossy |= ZT_CONV_CUT;
            return static_cast<int>(i);
        }
        dst[o++] = src[i++];
    }
    // Without a converter the remaining bytes pass through unchanged, as many as fit, and are not
    // checked for being valid UTF-8.
    if (i < length && !cv) {
        size_t n = length - i;
        if (n > room - o) {
            n = room - o;
            if (lossy)
                *lossy |= ZT_CONV_CUT;
        }
        std::memcpy(dst + o, src + i, n);
        dst[o + n] = '\0';
        return static_cast<int>(i + n);
    }
    return conv_rest(cv, src, i, length, dst + o, room - o, whole, lossy,
                     [&](const char *in, size_t, char *&out, size_t &outleft) -> size_t {
                         // One byte that does not convert (or the start of an
                         // unfinished character at the end of a complete text).
                         unsigned char b = static_cast<unsigned char>(*in);
                         // An escape must be written whole, so it needs three free bytes. With one
                         // or two left, or without tolerance, the byte becomes '|' and cannot be
                         // recovered later.
                         if (tolerance && outleft >= 3) {
                             put_escape(out, b);
                             out += 3;
                             outleft -= 3;
                         } else if (outleft >= 1) {
                             *out++ = '|';
                             outleft--;
                             if (lossy)
                                 *lossy |= ZT_CONV_SUBST;
                         } else {
                             return 0;
                         }
                         // Just one byte is taken, so the next byte gets its own chance to start a
                         // character.
                         return 1;
                     });
}

// Unlike in zt_conv_to_utf8, size does not count the terminator here: dst must have size + 1
// bytes, and even with size 0 a null is written.
int zt_conv_to_locale(gl_cv_t *cv, char *dst, const char *src, size_t length, size_t size,
                      int tolerance, int whole, int *lossy) {
    if (lossy)
        *lossy = 0;
    if (!dst)
        return 0;
    if (!src) {
        dst[0] = '\0';
        return 0;
    }
    size_t i = 0, o = 0;
    while (i < length && !(static_cast<unsigned char>(src[i]) & 0x80)) {
        if (o == size) {
            dst[o] = '\0';
            if (lossy)
                *lossy |= ZT_CONV_CUT;
            return static_cast<int>(i);
        }
        dst[o++] = src[i++];
    }
    if (i < length && !cv) {
        // Raw bytes stop at size - 1, although the plain head may already have filled size bytes.
        // The test o >= limit then keeps limit - o from wrapping: with size 4 and four plain bytes
        // copied, limit is 3 and n becomes 0.
        size_t limit = size ? size - 1 : 0;
        size_t n = length - i;
        if (o >= limit)
            n = 0;
        else if (n > limit - o)
            n = limit - o;
        if (i + n < length && lossy)
            *lossy |= ZT_CONV_CUT;
        std::memcpy(dst + o, src + i, n);
        dst[o + n] = '\0';
        return static_cast<int>(i + n);
    }
    return conv_rest(
        cv, src, i, length, dst + o, size - o, whole, lossy,
        [&](const char *in, size_t inleft, char *&out, size_t &outleft) -> size_t {
            if (outleft < 1)
                return 0;
            // The failed piece is decoded as UTF-8 to tell an escape from a real character that
            // the code set lacks. With tolerance, U+DBE9 becomes the single byte 0xE9 again, which
            // undoes put_escape.
            uint32_t v = 0;
            int n =
                decode(reinterpret_cast<const unsigned char *>(in), inleft < 6 ? inleft : 6, &v);
            if (n > 0 && tolerance && v >= UTF8_ESCAPE_FIRST && v <= UTF8_ESCAPE_LAST) {
                *out++ = static_cast<char>(v & 0xFF);
            } else {
                *out++ = '|';
                if (lossy)
                    *lossy |= ZT_CONV_SUBST;
            }
            outleft--;
            // A well-formed character is skipped whole, so three bytes give one '|' and not three.
            // A malformed sequence is skipped one byte at a time.
            return n > 0 ? static_cast<size_t>(n) : 1;
        });
}

// The text counts as a part (whole is 0), so an unfinished character at its end is left out of the
// output. The loss flags are dropped; the caller has only the count of bytes taken.
int utf8_mbs_tolerance(char *destination, const char *source, size_t size, int tolerance) {
    return zt_conv_to_utf8(utf8_codeset(), destination, source, source ? std::strlen(source) : 0,
                           size, tolerance, 0, nullptr);
}

int utf8_mbs(char *destination, const char *source, size_t size) {
    return utf8_mbs_tolerance(destination, source, size, 1);
}

// Differs from utf8_mbs in treating the text as complete: an unfinished character at the end is
// kept as escapes instead of being left out.
int utf8_mbs_text(char *destination, const char *source, size_t size) {
    return zt_conv_to_utf8(utf8_codeset(), destination, source, source ? std::strlen(source) : 0,
                           size, 1, 1, nullptr);
}

// The size is passed on in the sense of zt_conv_to_locale, so destination needs one byte more than
// size for the terminator.
int ansi_mbs_tolerance(char *destination, const char *source, size_t size, int tolerance) {
    return zt_conv_to_locale(ansi_codeset(), destination, source, source ? std::strlen(source) : 0,
                             size, tolerance, 0, nullptr);
}

int ansi_mbs(char *destination, const char *source, size_t size) {
    return ansi_mbs_tolerance(destination, source, size, 1);
}

VDX_END_DECLS

namespace {
// A buffer that grows on demand and is not released here. Because get may move it, a pointer from
// an earlier call is no longer valid after a later one.
struct GrowBuffer {
    char *p = nullptr;
    size_t size = 0;
    char *get(size_t want) {
        if (want < UTF8_PATH_MAX)
            want = UTF8_PATH_MAX;
        if (want > size) {
            // The result goes into a separate variable first: when realloc fails, the old block is
            // still allocated and p and size must keep describing it.
            char *n = static_cast<char *>(std::realloc(p, want));
            if (!n)
                return nullptr;
            p = n;
            size = want;
        }
        return p;
    }
};
// One buffer per direction, shared by all callers without a lock. A result of utf8encode or
// utf8decode lasts until the next call of the same function, and the caller must not free it.
GrowBuffer encode_buf, decode_buf;
// Returned when no buffer can be had, so callers get a text and not null. It is a writable array
// because the functions return char *.
char bar[] = "|";
} // namespace

VDX_BEGIN_DECLS

char *utf8encode(const char *text, size_t length) {
    size_t want;
    // Three bytes for every input byte leave room for each to become an escape, plus the
    // terminator. A length that would overflow this gives the fallback text.
    if (__builtin_mul_overflow(length, static_cast<size_t>(3), &want) ||
        __builtin_add_overflow(want, static_cast<size_t>(1), &want))
        return bar;
    char *b = encode_buf.get(want);
    if (!b)
        return bar;
    // The length only sized the buffer. The conversion reads text up to its terminator and is
    // bounded by the whole buffer, which may be larger than this call asked for.
    utf8_mbs_text(b, text, encode_buf.size);
    return b;
}

char *utf8decode(const char *text, size_t length) {
    size_t want;
    if (__builtin_mul_overflow(length, static_cast<size_t>(2), &want) ||
        __builtin_add_overflow(want, static_cast<size_t>(1), &want))
        return bar;
    char *b = decode_buf.get(want);
    if (!b)
        return bar;
    // One byte is held back because ansi_mbs writes its terminator beyond the size it is given.
    ansi_mbs(b, text, decode_buf.size - 1);
    return b;
}

// Follows mbtowc: the length of the character, 0 for a null byte, -1 for a malformed or cut one.
// Null bytes gives 0, as UTF-8 has no shift states, and a null result only measures, which
// utf8_mblen uses.
int utf8_mbtowc(wchar_t *result, const char *bytes, size_t n) {
    if (!bytes)
        return 0;
    if (n == 0)
        return -1;
    if (*bytes == '\0') {
        if (result)
            *result = 0;
        return 0;
    }
    uint32_t v;
    int len = decode(reinterpret_cast<const unsigned char *>(bytes), n, &v);
    if (len < 0)
        return -1;
    if (result)
        *result = static_cast<wchar_t>(v);
    return len;
}

int utf8_mblen(const char *bytes, size_t n) {
    return utf8_mbtowc(nullptr, bytes, n);
}

// Up to six bytes are written without a terminator, so bytes must have that much room.
int utf8_wctomb(char *bytes, wchar_t value) {
    if (!bytes)
        return 0;
    uint32_t v = static_cast<uint32_t>(value);
    // A negative wide character becomes a large unsigned number in the cast above and is refused
    // here too.
    if (v > 0x7FFFFFFF)
        return -1;
    return encode(bytes, v);
}

// Counts characters, not bytes, and gives -1 at the first malformed one. An escape counts as one
// character.
int utf8_mbslen(const char *text) {
    if (!text)
        return 0;
    size_t left = std::strlen(text);
    int count = 0;
    while (left) {
        uint32_t v;
        int n = decode(reinterpret_cast<const unsigned char *>(text), left, &v);
        if (n < 0)
            return -1;
        text += n;
        left -= n;
        count++;
    }
    return count;
}

int ansi_mbslen(const char *text) {
    if (!text)
        return 0;
    int count = 0;
    // This call puts the C library's own shift state back to its start. The count follows the C
    // locale and does not use the converters of this module.
    mblen(nullptr, 0);
    while (*text) {
        int n = mblen(text, 5);
        if (n <= 0)
            return -1;
        text += n;
        count++;
    }
    return count;
}

// A null destination only counts, but size still limits the count. The result leaves out the
// terminator.
size_t utf8_wcstombs(char *destination, const wchar_t *values, size_t size) {
    size_t written = 0;
    if (!values)
        return 0;
    for (; *values; values++) {
        char tmp[6];
        int n = utf8_wctomb(tmp, *values);
        if (n < 0) {
            tmp[0] = '|';
            n = 1;
        }
        // A character that does not fit whole ends the text, so the output never stops in the
        // middle of one.
        if (written + static_cast<size_t>(n) > size)
            break;
        if (destination)
            std::memcpy(destination + written, tmp, n);
        written += n;
    }
    // As with wcstombs, there is no terminator when the text fills size exactly; a result equal to
    // size tells the caller so.
    if (destination && written < size)
        destination[written] = '\0';
    return written;
}

size_t utf8_mbstowcs(wchar_t *values, const char *text, size_t count) {
    if (!text)
        return 0;
    size_t left = std::strlen(text), done = 0;
    while (left && done < count) {
        uint32_t v;
        int n = decode(reinterpret_cast<const unsigned char *>(text), left, &v);
        // A malformed byte becomes one '|' and decoding resumes at the next byte, where
        // utf8_mbslen would give up. The two can therefore disagree about the same text.
        if (n < 0) {
            v = '|';
            n = 1;
        }
        if (values)
            values[done] = static_cast<wchar_t>(v);
        done++;
        text += n;
        left -= n;
    }
    if (values && done < count)
        values[done] = 0;
    return done;
}

size_t ztstrftime(char *destination, size_t size, const char *format, const struct tm *time) {
    char tmp[600];
    // The callers' formats are checked through the declaration's attribute.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    size_t n = strftime(tmp, sizeof tmp, format, time);
#pragma GCC diagnostic pop
    // When strftime returns 0 the contents of the array are unspecified, so it is made an empty
    // text before the conversion reads it.
    if (n == 0)
        tmp[0] = '\0';
    if (destination && size)
        utf8_mbs_text(destination, tmp, size);
    // This is the length before the conversion; the text in destination can be longer, or shorter
    // when it was cut.
    return n;
}

char *ztstrptime(const char *text, const char *format, struct tm *time) {
    return strptime(text, format, time);
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Environment.

namespace {
// A whole environment text converted into a new zero-filled allocation of at
// least UTF8_ENV_BUFSIZE bytes, grown until nothing is cut: a long value or
// entry must not lose its end. Null when memory runs out.
char *convert_env_text(const char *text, bool to_utf8) {
    size_t len = std::strlen(text);
    // Room for the usual growth: three bytes for a byte that becomes an
    // escape, four for a character of a stateful code set.
    size_t size = UTF8_ENV_BUFSIZE;
    // The bound on len keeps the multiplication from overflowing. Beyond it the size starts at the
    // minimum and the loop below grows it.
    if (len < SIZE_MAX / 8 && (to_utf8 ? 3 : 4) * len + 1 > size)
        size = (to_utf8 ? 3 : 4) * len + 1;
    for (;;) {
        char *buf = static_cast<char *>(std::calloc(1, size));
        if (!buf)
            return nullptr;
        int lossy = 0;
        // The two converters count size differently: the first includes the terminator, the second
        // does not and so gets one byte less.
        if (to_utf8)
            zt_conv_to_utf8(utf8_codeset(), buf, text, len, size, 1, 1, &lossy);
        else
            zt_conv_to_locale(ansi_codeset(), buf, text, len, size - 1, 1, 1, &lossy);
        // Only a cut asks for another round; a substituted character would come out the same in a
        // larger buffer. The size test ends the doubling before it could overflow.
        if (!(lossy & ZT_CONV_CUT) || size > SIZE_MAX / 4)
            return buf;
        std::free(buf);
        size *= 2;
    }
}
} // namespace

VDX_BEGIN_DECLS

char *ztgetenv(const char *name) {
    // A plain ASCII value is returned as the environment's own string, any other as a new
    // allocation, so the caller cannot free the result without knowing which it got.
    if (!name)
        return nullptr;
    char *v = getenv(name);
    if (!v || is_ascii(v))
        return v;
    char *buf = convert_env_text(v, true);
    if (!buf) {
        errno = ENOMEM;
        vdx::util::report_errno();
        return nullptr;
    }
    return buf;
}

int ztputenv(char *entry) {
    if (!entry) {
        errno = EINVAL;
        return -1;
    }
    // putenv keeps the pointer it is given, so an ASCII entry must stay valid and unchanged by the
    // caller for as long as it is in the environment.
    if (is_ascii(entry))
        return putenv(entry);
    char *buf = convert_env_text(entry, false);
    if (!buf) {
        errno = ENOMEM;
        vdx::util::report_errno();
        return -1;
    }
    // The converted copy becomes part of the environment and so must not be freed here. The
    // caller's entry is not referenced in this case.
    return putenv(buf);
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// File-system calls on UTF-8 names.

namespace {
// The one place where converted names are put, so each conversion overwrites the name before it.
// The extra byte holds the terminator that zt_conv_to_locale writes beyond its size.
char path_buf[UTF8_PATH_MAX + 1];
} // namespace

VDX_BEGIN_DECLS

char *syscalls_utf8dec_exact(const char *path) {
    if (!path) {
        errno = EFAULT;
        return nullptr;
    }
    int lossy = 0;
    size_t len = std::strlen(path);
    zt_conv_to_locale(ansi_codeset(), path_buf, path, len, UTF8_PATH_MAX, 1, 1, &lossy);
    // A name that was cut or substituted could denote a different file, so it is refused instead
    // of used. When both happened, the substitution decides the errno.
    if (lossy) {
        path_buf[0] = '\0';
        errno = (lossy & ZT_CONV_SUBST) ? EILSEQ : ENAMETOOLONG;
        return nullptr;
    }
    return path_buf;
}

char *syscalls_utf8dec(const char *path) {
    // The conversion may change errno even when it succeeds, so the old value is put back then.
    // After a failure the new errno stays for the caller to see.
    int saved = errno;
    char *p = syscalls_utf8dec_exact(path);
    if (!p)
        return path ? path_buf : nullptr; // the empty text: no call accepts it
    errno = saved;
    return p;
}

VDX_END_DECLS

namespace {
// Runs fn on the converted path, or fails with the conversion's errno.
template <typename R, typename F> R with_path(const char *path, R failed, F fn) {
    // The converted name lies in the shared buffer, so fn must be done with it before anything
    // converts another name. The old errno is restored before fn runs, so what the caller sees
    // afterwards comes from the system call.
    int saved = errno;
    const char *p = syscalls_utf8dec_exact(path);
    if (!p)
        return failed;
    errno = saved;
    return fn(p);
}

template <typename F> int with_two_paths(const char *oldpath, const char *newpath, F fn) {
    int saved = errno;
    const char *n = syscalls_utf8dec_exact(newpath);
    if (!n)
        return -1;
    // Both names would share one buffer, so the new name is copied out before the old one is
    // converted over it.
    char *copy = strdup(n);
    if (!copy) {
        errno = ENOMEM;
        return -1;
    }
    const char *o = syscalls_utf8dec_exact(oldpath);
    if (!o) {
        // free may change errno, so the error is saved around it; the same is done below for the
        // result of fn.
        int e = errno;
        std::free(copy);
        errno = e;
        return -1;
    }
    errno = saved;
    int r = fn(o, copy);
    int e = errno;
    std::free(copy);
    errno = e;
    return r;
}
} // namespace

VDX_BEGIN_DECLS

FILE *utf8_fopen(const char *path, const char *mode) {
    // The return type is spelled out because it cannot be deduced from nullptr.
    return with_path<FILE *>(path, nullptr, [&](const char *p) { return fopen(p, mode); });
}
int utf8_mknod(const char *path, mode_t mode, dev_t dev) {
    return with_path(path, -1, [&](const char *p) { return mknod(p, mode, dev); });
}
int utf8_access(const char *path, int how) {
    return with_path(path, -1, [&](const char *p) { return access(p, how); });
}
int utf8_chdir(const char *path) {
    return with_path(path, -1, [&](const char *p) { return chdir(p); });
}
DIR *utf8_opendir(const char *path) {
    return with_path<DIR *>(path, nullptr, [&](const char *p) { return opendir(p); });
}
int utf8_lstat(const char *path, struct stat *status) {
    return with_path(path, -1, [&](const char *p) { return lstat(p, status); });
}
int utf8_unlink(const char *path) {
    return with_path(path, -1, [&](const char *p) { return unlink(p); });
}
int utf8_mkdir(const char *path, mode_t mode) {
    return with_path(path, -1, [&](const char *p) { return mkdir(p, mode); });
}
int utf8_rmdir(const char *path) {
    return with_path(path, -1, [&](const char *p) { return rmdir(p); });
}
int utf8_utime(const char *path, const struct utimbuf *times) {
    return with_path(path, -1, [&](const char *p) { return utime(p, times); });
}
int utf8_chown(const char *path, uid_t owner, gid_t group) {
    return with_path(path, -1, [&](const char *p) { return chown(p, owner, group); });
}
int utf8_link(const char *oldpath, const char *newpath) {
    return with_two_paths(oldpath, newpath,
                          [](const char *o, const char *n) { return link(o, n); });
}
int utf8_symlink(const char *oldpath, const char *newpath) {
    // The old name is the text stored in the link, but it is converted like a path, so a target
    // that does not convert fails the call.
    return with_two_paths(oldpath, newpath,
                          [](const char *o, const char *n) { return symlink(o, n); });
}

VDX_END_DECLS

namespace {
constexpr size_t kDirNameSize = 6132;
// The raw member gives the entry more storage than struct dirent declares for its name, since a
// converted name can be up to three times as long.
union DirentBuffer {
    struct dirent d;
    char raw[offsetof(struct dirent, d_name) + kDirNameSize + 1];
};
// One entry for all directories: a result of utf8_readdir lasts until the next call, even one on
// another stream.
DirentBuffer dirent_buf;
} // namespace

struct dirent *utf8_readdir(DIR *directory) {
    struct dirent *e = readdir(directory);
    if (!e)
        return nullptr;
    dirent_buf.d.d_ino = e->d_ino;
    dirent_buf.d.d_off = e->d_off;
    // The record length is that of the original entry and does not describe the longer converted
    // name.
    dirent_buf.d.d_reclen = e->d_reclen;
    dirent_buf.d.d_type = e->d_type;
    // The name field is larger than struct dirent declares.
    char *name = dirent_buf.raw + offsetof(struct dirent, d_name);
    utf8_mbs_text(name, e->d_name, kDirNameSize);
    return &dirent_buf.d;
}

VDX_BEGIN_DECLS

ssize_t utf8_readlink(const char *path, char *buffer, size_t size) {
    if (!buffer || size == 0) {
        errno = EINVAL;
        return -1;
    }
    int saved = errno;
    const char *p = syscalls_utf8dec_exact(path);
    if (!p)
        return -1;
    errno = saved;
    // Read the whole target: a target that fills the temporary may be cut.
    size_t tsize = size < 256 ? 256 : size;
    std::unique_ptr<char, decltype(&std::free)> tmp(nullptr, &std::free);
    ssize_t n;
    for (;;) {
        tmp.reset(static_cast<char *>(std::malloc(tsize)));
        if (!tmp) {
            errno = ENOMEM;
            return -1;
        }
        n = readlink(p, tmp.get(), tsize);
        if (n < 0)
            return -1;
        // readlink cuts without an error, so only a result shorter than the buffer is known to be
        // complete. That also leaves the byte for the terminator, which readlink does not write.
        if (static_cast<size_t>(n) < tsize)
            break;
        if (tsize > (SIZE_MAX >> 2)) {
            errno = ENAMETOOLONG;
            return -1;
        }
        tsize *= 2;
    }
    tmp.get()[n] = '\0';
    // Each byte of the target can become a three-byte escape, plus the terminator.
    size_t want = static_cast<size_t>(n) * 3 + 1;
    std::unique_ptr<char, decltype(&std::free)> conv(static_cast<char *>(std::malloc(want)),
                                                     &std::free);
    if (!conv) {
        errno = ENOMEM;
        return -1;
    }
    utf8_mbs_text(conv.get(), tmp.get(), want);
    size_t len = std::strlen(conv.get());
    // Unlike readlink, the result is terminated and never cut: a converted target of 5 bytes needs
    // a size of at least 6, otherwise the call fails and buffer is untouched.
    if (len >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(buffer, conv.get(), len + 1);
    return static_cast<ssize_t>(len);
}

char *utf8_getcwd(char *buffer, size_t size) {
    // With a null buffer and size 0, glibc allocates as much as the path needs, so no length has
    // to be guessed.
    std::unique_ptr<char, decltype(&std::free)> tmp(getcwd(nullptr, 0), &std::free);
    if (!tmp)
        return nullptr;
    size_t want = std::strlen(tmp.get()) * 3 + 1;
    std::unique_ptr<char, decltype(&std::free)> conv(static_cast<char *>(std::malloc(want)),
                                                     &std::free);
    if (!conv) {
        errno = ENOMEM;
        return nullptr;
    }
    utf8_mbs_text(conv.get(), tmp.get(), want);
    size_t len = std::strlen(conv.get());
    // Null and 0 ask for an allocation of just the right size. A null buffer with another size
    // gets that many bytes and fails if the path does not fit. Either way the caller frees the
    // result.
    if (!buffer && size == 0)
        size = len + 1;
    if (len >= size) {
        errno = ERANGE;
        return nullptr;
    }
    char *out = buffer;
    if (!out) {
        out = static_cast<char *>(std::malloc(size));
        if (!out) {
            errno = ENOMEM;
            return nullptr;
        }
    }
    std::memcpy(out, conv.get(), len + 1);
    return out;
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Large files.

namespace {
std::once_flag table_once;
// Functions of different types are kept as void pointers by index. A null entry makes the wrappers
// below use the plain call.
void *table64[ZT_NUM64FUNCS];

void fill_table_once() {
    // The 64-bit calls are the native ones here.
    table64[ZT_OPEN64] = reinterpret_cast<void *>(&::open64);
    table64[ZT_CREAT64] = reinterpret_cast<void *>(&::creat64);
    table64[ZT_STAT64] = reinterpret_cast<void *>(&::stat64);
    table64[ZT_LSTAT64] = reinterpret_cast<void *>(&::lstat64);
    table64[ZT_FSTAT64] = reinterpret_cast<void *>(&::fstat64);
    table64[ZT_STATVFS64] = reinterpret_cast<void *>(&::statvfs64);
    table64[ZT_FSTATVFS64] = reinterpret_cast<void *>(&::fstatvfs64);
    table64[ZT_LSEEK64] = reinterpret_cast<void *>(&::lseek64);
    vdx::util::debug(2, "find_64bit_func(): %s\n",
                     table64[ZT_OPEN64] ? "This system has 64-bit file system calls."
                                        : "This system does NOT have 64-bit file system calls.");
}

void fill_table() {
    // Every access to the table comes through here first, so the filling happens once, even when
    // several threads arrive together.
    std::call_once(table_once, fill_table_once);
}

// The caller names the type, and nothing checks it: it must match the real signature of the
// function at that index.
template <typename F> F fn64(int index) {
    return reinterpret_cast<F>(find_64bit_func(index));
}

// The wrappers pass a struct stat where the function expects a struct stat64; this stops the build
// if their sizes differ.
static_assert(sizeof(struct stat) == sizeof(struct stat64), "stat and stat64 differ");

void fill_status(zt_stat_t *status, const struct stat &st) {
    status->st = st;
    status->st_ino64 = static_cast<zt_uint64_t>(st.st_ino);
    status->st_size64 = static_cast<zt_off64_t>(st.st_size);
    status->st_blocks64 = static_cast<zt_off64_t>(st.st_blocks);
}

void fill_vfs(zt_statvfs_t *info, const struct statvfs &v) {
    // The block counts are in units of f_frsize, so that is the size to multiply them by. f_bsize
    // stands in when the system reports 0.
    info->f_bsize = v.f_frsize ? v.f_frsize : v.f_bsize;
    info->f_blocks = v.f_blocks;
    info->f_bfree = v.f_bfree;
    info->f_bavail = v.f_bavail;
    info->f_files = v.f_files;
    info->f_ffree = v.f_ffree;
}
} // namespace

VDX_BEGIN_DECLS

void *find_64bit_func(int index) {
    fill_table();
    if (index < 0 || index >= ZT_NUM64FUNCS)
        return nullptr;
    return table64[index];
}

void zt_set_64bit_func(int index, void *fn) {
    // The table must be filled before the change; otherwise the first lookup afterwards would fill
    // it and overwrite fn. An index out of range is ignored.
    fill_table();
    if (index >= 0 && index < ZT_NUM64FUNCS)
        table64[index] = fn;
}

int zt_open(const char *path, int flags, mode_t mode) {
    return with_path(path, -1, [&](const char *p) {
        if (auto f = fn64<int (*)(const char *, int, ...)>(ZT_OPEN64)) {
            vdx::util::debug(8, "zt_open(): Calling open64().\n");
            // The mode is passed on every time; open64 looks at it only when the flags can create
            // a file.
            return f(p, flags, mode);
        }
        vdx::util::debug(8, "zt_open(): Calling open().\n");
        return open(p, flags, mode);
    });
}

int zt_creat(const char *path, mode_t mode) {
    return with_path(path, -1, [&](const char *p) {
        if (auto f = fn64<int (*)(const char *, mode_t)>(ZT_CREAT64)) {
            vdx::util::debug(8, "zt_creat: Calling creat64().\n");
            return f(p, mode);
        }
        vdx::util::debug(8, "zt_creat(): Calling creat().\n");
        return creat(p, mode);
    });
}

zt_off64_t zt_lseek(int fd, zt_off64_t offset, int whence) {
    if (auto f = fn64<off64_t (*)(int, off64_t, int)>(ZT_LSEEK64)) {
        vdx::util::debug(8, "zt_lseek(): Calling lseek64().\n");
        return f(fd, offset, whence);
    }
    // The plain call is used only for offsets that fit in 32 bits. An offset of 3000000000 fails
    // with EINVAL instead of being shortened to a wrong position.
    if (offset < INT32_MIN || offset > INT32_MAX) {
        errno = EINVAL;
        return -1;
    }
    vdx::util::debug(8, "zt_lseek(): Calling native lseek().\n");
    return static_cast<zt_off64_t>(lseek(fd, static_cast<off_t>(offset), whence));
}

int zt_stat(const char *path, zt_stat_t *status) {
    return with_path(path, -1, [&](const char *p) {
        // The call fills a local structure, so status keeps its old contents when the call or the
        // name conversion fails.
        struct stat st;
        int r;
        if (auto f = fn64<int (*)(const char *, struct stat64 *)>(ZT_STAT64)) {
            vdx::util::debug(8, "zt_stat(): Calling stat64().\n");
            r = f(p, reinterpret_cast<struct stat64 *>(&st));
        } else {
            vdx::util::debug(8, "zt_stat(): Calling native stat().\n");
            r = stat(p, &st);
        }
        if (r == 0)
            fill_status(status, st);
        return r;
    });
}

int zt_lstat(const char *path, zt_stat_t *status) {
    return with_path(path, -1, [&](const char *p) {
        struct stat st;
        int r;
        if (auto f = fn64<int (*)(const char *, struct stat64 *)>(ZT_LSTAT64)) {
            vdx::util::debug(8, "zt_lstat(): Calling lstat64().\n");
            r = f(p, reinterpret_cast<struct stat64 *>(&st));
        } else {
            vdx::util::debug(8, "zt_lstat(): Calling native lstat().\n");
            r = lstat(p, &st);
        }
        if (r == 0)
            fill_status(status, st);
        return r;
    });
}

int zt_fstat(int fd, zt_stat_t *status) {
    struct stat st;
    int r;
    if (auto f = fn64<int (*)(int, struct stat64 *)>(ZT_FSTAT64)) {
        vdx::util::debug(8, "zt_fstat(): Calling fstat64().\n");
        r = f(fd, reinterpret_cast<struct stat64 *>(&st));
    } else {
        vdx::util::debug(8, "zt_fstat(): Calling native fstat().\n");
        r = fstat(fd, &st);
    }
    if (r == 0)
        fill_status(status, st);
    return r;
}

int zt_statvfs(const char *path, zt_statvfs_t *info) {
    // Cleared before the name is converted, so after any failure the caller finds zeros and not
    // old figures.
    std::memset(info, 0, sizeof *info);
    return with_path(path, -1, [&](const char *p) {
        struct statvfs v;
        int r;
        if (auto f = fn64<int (*)(const char *, struct statvfs64 *)>(ZT_STATVFS64)) {
            vdx::util::debug(8, "zt_statvfs(): Calling statvfs64().\n");
            r = f(p, reinterpret_cast<struct statvfs64 *>(&v));
        } else {
            vdx::util::debug(8, "zt_statvfs(): Calling native statvfs().\n");
            r = statvfs(p, &v);
        }
        if (r == 0)
            fill_vfs(info, v);
        return r;
    });
}

int zt_fstatvfs(int fd, zt_statvfs_t *info) {
    std::memset(info, 0, sizeof *info);
    struct statvfs v;
    int r;
    if (auto f = fn64<int (*)(int, struct statvfs64 *)>(ZT_FSTATVFS64)) {
        vdx::util::debug(8, "zt_fstatvfs(): Calling fstatvfs64().\n");
        r = f(fd, reinterpret_cast<struct statvfs64 *>(&v));
    } else {
        vdx::util::debug(8, "zt_fstatvfs(): Calling native fstatvfs().\n");
        r = fstatvfs(fd, &v);
    }
    if (r == 0)
        fill_vfs(info, v);
    return r;
}

VDX_END_DECLS

// ---------------------------------------------------------------------------
// Times.

namespace {
// Null means the system clock. It is atomic so that the source can be exchanged while other
// threads ask for the time.
std::atomic<time_t (*)(time_t *)> time_source{nullptr};
}

VDX_BEGIN_DECLS

void zt_set_time_source(time_t (*fn)(time_t *)) {
    time_source.store(fn);
}

zt_time64_t zt_time(zt_time64_t *result) {
    auto src = time_source.load();
    zt_time64_t t = static_cast<zt_time64_t>(src ? src(nullptr) : time(nullptr));
    // The value for "forever" is reserved, so a clock that reaches it is reported one second
    // earlier and a real time cannot be mistaken for it.
    if (t == ZT_TIME_FOREVER)
        t = ZT_TIME_FOREVER - 1;
    if (result)
        *result = t;
    return t;
}

VDX_END_DECLS

struct tm *zt_localtime(const zt_time64_t *time) {
    if (!time)
        return nullptr;
    time_t t = static_cast<time_t>(*time);
    // The result lies in the C library's static storage, so a later call may overwrite it.
    return localtime(&t);
}

VDX_BEGIN_DECLS

zt_time64_t zt_mktime(struct tm *fields) {
    // mktime also brings the fields into their normal ranges, so the caller's structure can
    // change; -1 means that the time cannot be represented.
    return static_cast<zt_time64_t>(mktime(fields));
}

gl_cv *get_ansi_codeset(void) {
    // Returns the start-up converter even while test converters are active, unlike ansi_codeset,
    // which the conversions use.
    return utf8_to_locale;
}

gl_cv *get_utf8_codeset(void) {
    return locale_to_utf8;
}

void zt_set_locale_codesets(gl_cv *to_utf8, gl_cv *to_locale) {
    // Only the pointers are replaced. Converters set earlier are not closed here, and null for
    // both returns the conversions to passing bytes through.
    locale_to_utf8 = to_utf8;
    utf8_to_locale = to_locale;
}

VDX_END_DECLS
