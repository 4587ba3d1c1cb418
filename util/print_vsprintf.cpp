// The positional formatter: X/Open "%n$" and "*n$" forms, each argument
// fetched by its real type, widths and precisions of "%s" in terminal columns.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "util/print.h"
#include "util/print_format_int.h"

namespace {

// Formatting runs in two passes over one parsed format. The first fetches the arguments, in
// position order, into a table of these unions; the second walks the conversions in text order,
// reads the table and appends to a std::string. Narrow strings are measured and padded here in
// terminal columns, while other printing conversions are rebuilt and handed to the C library. The
// entry points then copy the finished text to the caller's buffer or to a malloc'd block, so the
// caller's memory is untouched by text until formatting has succeeded. The parser's class for a
// position decides which union member is valid.
union Value {
    int i;
    long l;
    long long ll;
    double d;
    long double ld;
    const char *s;
    const wchar_t *ws;
    wint_t wc;
    void *p;
};

// Columns of the UTF-8 character starting at s (see utf8_ttystrlen).
int char_columns(const unsigned char *s) {
    // The width is judged from the lead byte, with later bytes consulted only for 0xEF. ASCII and
    // stray continuation bytes take one column; lead bytes 0xE3 to 0xEE, which start U+3000 to
    // U+EFFF, take two.
    unsigned char c = s[0];
    if (c < 0xC0)
        return 1;
    if (c < 0xE0)
        return 1;
    if (c <= 0xE2)
        return 1;
    if (c <= 0xEE)
        return 2;
    // This lead byte covers U+F000 to U+FFFF, where wide and narrow ranges alternate. The third
    // byte is read only after the second proved to be 0xBD, so a string cut short is not read
    // beyond its terminator. U+FF21 (EF BC A1) gives 2 and U+FF71 (EF BD B1) gives 1.
    if (c == 0xEF) {
        unsigned char c2 = s[1];
        if (c2 <= 0xAB)
            return 2;
        if (c2 <= 0xBB)
            return 1;
        if (c2 == 0xBC)
            return 2;
        if (c2 == 0xBD)
            return s[2] < 0xA0 ? 2 : 1;
        return 1;
    }
    return 2;
}

// Bytes of the UTF-8 character starting at s, never past its end.
std::size_t char_bytes(const unsigned char *s) {
    unsigned char c = s[0];
    // A stray continuation byte counts as one byte, so a scan moves on even through malformed
    // text.
    std::size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : 6;
    for (std::size_t k = 1; k < n; ++k)
        if (s[k] == '\0')
            return k;
    return n;
}

// One conversion other than "%s" through the C library; fmt is the
// conversion the parser took apart and rebuilt ("%*.*" and its letters).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T> void put_one(std::string &out, const char *fmt, int w, int p, T v) {
    // Most results fit this stack buffer. The format contains "*.*", so the width and precision
    // must be passed on each call, ahead of the value.
    char small[256];
    int n = std::snprintf(small, sizeof small, fmt, w, p, v);
    if (n < 0)
        return;
    // n excludes the terminator: 255 characters fit, 256 need the second pass.
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, n);
        return;
    }
    std::size_t at = out.size();
    // The extra byte takes the terminator that snprintf writes; the last resize drops it again.
    out.resize(at + n + 1);
    std::snprintf(out.data() + at, n + 1, fmt, w, p, v);
    out.resize(at + n);
}
#pragma GCC diagnostic pop

void put_string(std::string &out, const char *s, bool left, bool have_w, int width, bool have_p,
                int prec) {
    // A null string prints "(null)" only if the precision leaves room for all six characters;
    // "%.3s" prints nothing but its padding.
    if (s == nullptr)
        s = (!have_p || prec >= 6) ? "(null)" : "";
    auto *u = reinterpret_cast<const unsigned char *>(s);
    std::size_t bytes = 0;
    int cols = 0;
    if (have_p) {
        while (u[bytes] != '\0') {
            int c = char_columns(u + bytes);
            // A character that would cross the limit is left out whole. With precision 3 and two
            // double-width characters, one is printed and cols stays 2, so a width of 4 adds two
            // blanks.
            if (cols + c > prec)
                break;
            cols += c;
            bytes += char_bytes(u + bytes);
        }
    } else {
        while (u[bytes] != '\0') {
            cols += char_columns(u + bytes);
            bytes += char_bytes(u + bytes);
        }
    }
    std::size_t pad = (have_w && width > cols) ? static_cast<std::size_t>(width - cols) : 0;
    if (!left)
        out.append(pad, ' ');
    out.append(s, bytes);
    if (left)
        out.append(pad, ' ');
}

// Formats into `out`; false when the format cannot be used.
void format_into(std::string &out, const char *format, va_list args) {
    using namespace vdx::util::fmt;
    std::string_view f(format);
    Parsed parsed = parse(f);

    // Fetch every argument in position order by its class.
    std::vector<Value> vals(parsed.args.size());
    va_list ap;
    // Fetching works on a copy, which leaves the caller's list where it was.
    va_copy(ap, args);
    // A variable list can only be read forwards, so even "%2$s %1$d" has to fetch the int first. A
    // wrong class at one position would also spoil those after it.
    for (std::size_t k = 0; k < parsed.args.size(); ++k) {
        Value &v = vals[k];
        switch (parsed.args[k]) {
        case Arg::None: // a gap: take one word
        case Arg::Int:
            v.i = va_arg(ap, int);
            break;
        case Arg::Long:
            v.l = va_arg(ap, long);
            break;
        case Arg::LLong:
            v.ll = va_arg(ap, long long);
            break;
        case Arg::Double:
            v.d = va_arg(ap, double);
            break;
        case Arg::LDouble:
            v.ld = va_arg(ap, long double);
            break;
        case Arg::Str:
            v.s = va_arg(ap, const char *);
            break;
        case Arg::WStr:
            v.ws = va_arg(ap, const wchar_t *);
            break;
        case Arg::WInt:
            v.wc = va_arg(ap, wint_t);
            break;
        case Arg::Ptr:
        case Arg::Count:
            v.p = va_arg(ap, void *);
            break;
        }
    }
    va_end(ap);

    // Start of the text not yet copied. A malformed conversion has no entry in convs, so it goes
    // out with the literal text around it.
    std::size_t lit = 0;
    for (const Conv &c : parsed.convs) {
        out.append(f.data() + lit, c.begin - lit);
        lit = c.end;
        if (c.conv == '%') {
            out += '%';
            continue;
        }
        bool have_w = c.width.kind != Num::Absent;
        bool have_p = c.precision.kind != Num::Absent;
        // For FromArg the value is a 1-based position in the table, not the width itself.
        int w = c.width.kind == Num::FromArg ? vals[c.width.value - 1].i : c.width.value;
        int p =
            c.precision.kind == Num::FromArg ? vals[c.precision.value - 1].i : c.precision.value;
        bool left = std::strchr(c.flags, '-') != nullptr;
        if (have_w && w < 0) { // a negative width from an argument means "-"
            left = true;
            // INT_MIN has no positive counterpart in int, so it becomes INT_MAX; -5 simply becomes
            // 5, left-aligned.
            w = w == INT_MIN ? INT_MAX : -w;
        }
        // C treats a negative precision argument as if none had been given.
        if (have_p && p < 0)
            have_p = false;
        // Wide strings do not come this way; the C library converts them below.
        if (c.conv == 's' && c.arg == Arg::Str) {
            put_string(out, vals[c.pos - 1].s, left, have_w, w, have_p, p);
            continue;
        }
        if (c.conv == 'n') {
            void *dst = vals[c.pos - 1].p;
            if (dst == nullptr)
                continue;
            // The count is in bytes produced so far, not columns. The length modifier selects the
            // type stored through the pointer.
            long long n = static_cast<long long>(out.size());
            std::string_view len(c.length);
            if (len == "hh")
                *static_cast<signed char *>(dst) = static_cast<signed char>(n);
            else if (len == "h")
                *static_cast<short *>(dst) = static_cast<short>(n);
            else if (len == "l" || len == "j" || len == "z" || len == "t")
                *static_cast<long *>(dst) = static_cast<long>(n);
            else if (len == "ll" || len == "q" || len == "L")
                *static_cast<long long *>(dst) = n;
            else
                *static_cast<int *>(dst) = static_cast<int>(n);
            continue;
        }
        // Rebuild a single conversion with width and precision as arguments.
        std::string one = "%";
        // The minus flag is taken out and added once from `left`, which also reflects a negative
        // width argument.
        for (const char *fl = c.flags; *fl; ++fl)
            if (*fl != '-')
                one += *fl;
        if (left)
            one += '-';
        // Position numbers vanish here: "%2$-8.3f" becomes "%-*.*f" with 8 and 3. Width 0 and
        // precision -1 stand for absent ones.
        one += "*.*";
        if (!have_w)
            w = 0;
        if (!have_p)
            p = -1;
        one += c.length;
        one += c.conv;
        // A conversion without an argument has pos 0 and no table entry; its case passes a dummy 0
        // instead.
        const Value *v = c.pos ? &vals[c.pos - 1] : nullptr;
        switch (c.arg) {
        case Arg::None:
            put_one(out, one.c_str(), w, p, 0);
            break;
        case Arg::Int:
            put_one(out, one.c_str(), w, p, v->i);
            break;
        case Arg::Long:
            put_one(out, one.c_str(), w, p, v->l);
            break;
        case Arg::LLong:
            put_one(out, one.c_str(), w, p, v->ll);
            break;
        case Arg::Double:
            put_one(out, one.c_str(), w, p, v->d);
            break;
        case Arg::LDouble:
            put_one(out, one.c_str(), w, p, v->ld);
            break;
        case Arg::Str:
            put_one(out, one.c_str(), w, p, v->s);
            break;
        case Arg::WStr:
            put_one(out, one.c_str(), w, p, v->ws);
            break;
        case Arg::WInt:
            put_one(out, one.c_str(), w, p, v->wc);
            break;
        case Arg::Ptr:
        case Arg::Count:
            put_one(out, one.c_str(), w, p, v->p);
            break;
        }
    }
    out.append(f.data() + lit, f.size() - lit);
}

} // namespace

VDX_BEGIN_DECLS

int i18n_vsprintf(char *buffer, char **result_out, const char *format, va_list args) {
    if (format == nullptr)
        format = "";
    std::string out;
    try {
        // The allocation failure is turned into -1 so that it does not escape to C callers.
        format_into(out, format, args);
    } catch (const std::bad_alloc &) {
        if (buffer == nullptr && result_out != nullptr)
            *result_out = nullptr;
        return -1;
    }
    if (buffer != nullptr) {
        // No size is known for this buffer: the caller must provide room for the whole text and
        // its terminator.
        std::memcpy(buffer, out.c_str(), out.size() + 1);
        return static_cast<int>(out.size());
    }
    if (result_out == nullptr)
        return static_cast<int>(out.size()); // nobody could free an allocation
    // The block, which the caller frees, has at least 12288 bytes beyond the format's length: a
    // 10-byte format yielding 20 bytes gets 12298.
    std::size_t room = std::max(out.size() + 1, std::strlen(format) + 12288);
    char *mem = static_cast<char *>(std::malloc(room));
    *result_out = mem;
    // The caller's pointer is already null at this point.
    if (mem == nullptr)
        return -1;
    std::memcpy(mem, out.c_str(), out.size() + 1);
    return static_cast<int>(out.size());
}

int i18n_sprintf(char *buffer, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int r;
    if (buffer == nullptr) {
        // No buffer: only the length (an allocation nobody could free).
        char *tmp = nullptr;
        r = i18n_vsprintf(nullptr, &tmp, format, ap);
        std::free(tmp);
    } else {
        r = i18n_vsprintf(buffer, nullptr, format, ap);
    }
    va_end(ap);
    return r;
}

int ztvsprintf(char *buffer, const char *format, va_list args) {
    return vsprintf(buffer, format, args);
}

// Uses the same measure as the padding of "%s", so both agree on where a column ends. Null counts
// as 0 here, although "%s" prints six characters for it.
int utf8_ttystrlen(const char *text) {
    if (text == nullptr)
        return 0;
    auto *u = reinterpret_cast<const unsigned char *>(text);
    int cols = 0;
    for (std::size_t k = 0; u[k] != '\0'; k += char_bytes(u + k))
        cols += char_columns(u + k);
    return cols;
}

VDX_END_DECLS
