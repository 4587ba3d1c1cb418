// Text forms of 64-bit integers and their parsers.
#include "util/ztypes.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

// Converts 64-bit integers to text and back. Formatting writes digits backwards from the end of a
// buffer, then either returns that position in the caller's buffer or shifts the text to the front
// of a ring buffer. Parsing runs one shared scan that yields sign, magnitude and flags, from which
// the signed and unsigned parsers each derive their own limits and error codes.
constexpr int kRing = 20;
char ring[kRing][ZT_INT64STR_SIZE];
int ring_next = 0;

// The three ring formatters share these buffers, so a result lasts until the 20th following call
// among them overwrites it.
char *next_ring() {
    char *b = ring[ring_next];
    ring_next = (ring_next + 1) % kRing;
    return b;
}

// Right-aligns the digits of v in base 10 or 16 into buf; returns the start.
char *format_unsigned(char *buf, zt_uint64_t v, unsigned base, bool minus) {
    static const char digits[] = "0123456789abcdef";
    char *p = buf + ZT_INT64STR_SIZE - 1;
    *p = '\0';
    // The body runs at least once, so 0 gives "0". For 42 the digits land at offsets 62 and 63,
    // before the null at 64.
    do {
        *--p = digits[v % base];
        v /= base;
    } while (v);
    if (minus)
        *--p = '-';
    return p;
}

char *format_signed(char *buf, zt_int64_t v) {
    // Negating as unsigned also covers INT64_MIN, whose magnitude 2^63 does not fit the signed
    // type.
    zt_uint64_t mag =
        v < 0 ? zt_uint64_t(0) - static_cast<zt_uint64_t>(v) : static_cast<zt_uint64_t>(v);
    return format_unsigned(buf, mag, 10, v < 0);
}

// Left-aligns a right-aligned text in its own buffer.
char *left_align(char *buf, char *start) {
    // Source and target can overlap, which memmove permits and memcpy does not.
    std::memmove(buf, start, std::strlen(start) + 1);
    return buf;
}

int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    // Higher than the largest base, 36, so any other character, the null included, ends the scan.
    return 99;
}

// The common scan: sign, prefix and the magnitude (saturated on overflow).
struct Scan {
    zt_uint64_t magnitude = 0;
    bool minus = false;
    bool overflow = false;
    bool digits = false;
};

Scan scan(const char *text, char **end_out, int base) {
    Scan s;
    const char *p = text;
    if (!p) {
        if (end_out)
            *end_out = nullptr;
        return s;
    }
    if (base < 0 || base == 1 || base > 36) {
        if (end_out)
            *end_out = const_cast<char *>(text);
        return s;
    }
    while (std::isspace(static_cast<unsigned char>(*p)))
        p++;
    if (*p == '-' || *p == '+')
        s.minus = *p++ == '-';
    // The prefix counts only when a hex digit follows. With base 0, "0x1f" gives 31, but "0xg" is
    // read as octal 0 and ends at the x.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        digit_value(static_cast<unsigned char>(p[2])) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    for (;; p++) {
        int d = digit_value(static_cast<unsigned char>(*p));
        if (d >= base)
            break;
        s.digits = true;
        zt_uint64_t next;
        if (__builtin_mul_overflow(s.magnitude, static_cast<zt_uint64_t>(base), &next) ||
            __builtin_add_overflow(next, static_cast<zt_uint64_t>(d), &next)) {
            // Scanning goes on after an overflow so that the end pointer lands behind the whole
            // number.
            s.overflow = true;
            s.magnitude = ~zt_uint64_t(0);
        } else if (!s.overflow) {
            s.magnitude = next;
        }
    }
    // Without digits the end goes back to the very start, before skipped spaces and sign.
    if (end_out)
        *end_out = const_cast<char *>(s.digits ? p : text);
    return s;
}

} // namespace

VDX_BEGIN_DECLS

char *zt_uint64str(zt_uint64_t value) {
    char *b = next_ring();
    return left_align(b, format_unsigned(b, value, 10, false));
}

char *zt_int64str(zt_int64_t value) {
    char *b = next_ring();
    return left_align(b, format_signed(b, value));
}

char *zt_uint64xstr(zt_uint64_t value) {
    char *b = next_ring();
    return left_align(b, format_unsigned(b, value, 16, false));
}

char *zt_uint64str_buf(char *buffer, zt_uint64_t value) {
    return buffer ? format_unsigned(buffer, value, 10, false) : nullptr;
}

char *zt_int64str_buf(char *buffer, zt_int64_t value) {
    return buffer ? format_signed(buffer, value) : nullptr;
}

zt_uint64_t zt_strtoui64(const char *text, char **end_out, int base, int *error_out) {
    Scan s = scan(text, end_out, base);
    int err = 0;
    zt_uint64_t v = s.magnitude;
    if (!s.digits) {
        err = EINVAL;
        // Any minus sign is out of range here, even "-0"; strtoull would negate the value instead.
        v = 0;
    } else if (s.minus) {
        err = ERANGE;
        v = 0;
    } else if (s.overflow) {
        err = ERANGE;
        v = ~zt_uint64_t(0);
    }
    if (error_out)
        *error_out = err;
    return v;
}

zt_int64_t zt_strtoi64(const char *text, char **end_out, int base, int *error_out) {
    Scan s = scan(text, end_out, base);
    int err = 0;
    zt_int64_t v;
    // The negative side reaches one further: "-9223372036854775808" is accepted, while the same
    // digits without the sign give INT64_MAX and ERANGE.
    const zt_uint64_t limit = s.minus ? zt_uint64_t(1) << 63 : (zt_uint64_t(1) << 63) - 1;
    if (!s.digits) {
        err = EINVAL;
        v = 0;
    } else if (s.overflow || s.magnitude > limit) {
        err = ERANGE;
        v = s.minus ? INT64_MIN : INT64_MAX;
    } else {
        v = s.minus ? static_cast<zt_int64_t>(zt_uint64_t(0) - s.magnitude)
                    : static_cast<zt_int64_t>(s.magnitude);
    }
    if (error_out)
        *error_out = err;
    return v;
}

VDX_END_DECLS
