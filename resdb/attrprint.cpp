// Attribute display: aligned, wrapped lines of names and values.
#include "resdb/attrprint.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "resdb/restext.h"
#include "util/catalog.h"
#include "util/print.h"
#include "util/ztinit.h"

namespace {

// Bytes of the UTF-8 sequence at s, never past the terminator.
size_t seq_bytes(const unsigned char *s) {
    unsigned char c = s[0];
    // The lead byte alone decides the length: 0xE2 gives 3, while ASCII and a stray continuation
    // byte (0x80 to 0xBF) give 1, so a caller always moves forward.
    size_t n = c < 0xC0 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF8 ? 4 : c < 0xFC ? 5 : 6;
    // A sequence cut short by the terminator yields only the bytes present: 0xE2 0x82 0x00 gives
    // 2.
    for (size_t k = 1; k < n; k++)
        if (s[k] == '\0')
            return k;
    return n;
}

int seq_columns(const char *s, size_t n) {
    // utf8_ttystrlen needs a terminated string, hence the copy; n comes from seq_bytes and is at
    // most 6, so the sequence and its terminator fit.
    char one[8];
    memcpy(one, s, n);
    one[n] = '\0';
    return utf8_ttystrlen(one);
}

std::string layout(int width, const attr *a, int quote) {
    std::string out;
    if (a == nullptr || a->a_name[0] == '\0')
        return out;
    size_t namelen = strlen(a->a_name);
    int namecols = utf8_ttystrlen(a->a_name);
    // Padding is counted in display columns rather than bytes, so names with multi-byte characters
    // still line up; a name that fills the width gets none.
    if (namecols < ATTR_PRINT_NAMEWIDTH)
        out.append(static_cast<size_t>(ATTR_PRINT_NAMEWIDTH - namecols), ' ');
    out.append(a->a_name, namelen);
    out += ": ";
    if (strcasecmp(a->a_name, "password") == 0) {
        // A password is shown only as being set, never as its text.
        if (a->a_values != nullptr)
            out += "*******";
        out += ";\n";
        return out;
    }
    int counter = 0;
    for (const val *v = a->a_values; v != nullptr; v = v->v_next) {
        std::string form = val_str(v->v_text, quote);
        int w = utf8_ttystrlen(form.c_str());
        // At width 80 a value of up to 71 columns is kept whole, on this line or the next;
        // anything wider is folded.
        if (w + 8 < width) {
            // The 2 keeps room for the ", " separator: at width 80 a 20-column value still fits
            // when counter is 57 (79 < 80) but wraps at 58.
            if (counter + w + 2 < width) {
                counter += w;
            } else {
                out += '\n';
                out.append(ATTR_PRINT_INDENT, ' ');
                counter = w + ATTR_PRINT_INDENT;
            }
            out += form;
        } else {
            char *folded = attr_fold_value(form.c_str(), width);
            // A folded value starts on a line of its own. A later value only needs the newline
            // after its separator; the first also gets a backslash, unless its text already opens
            // with a quote and a line break.
            if (v != a->a_values)
                out += '\n';
            else if (strncmp(folded, "\"\n", 2) != 0)
                out += "\\\n";
            out += folded;
            free(folded);
            // A full counter makes the fit test above fail, so the next short value starts a new
            // line.
            counter = width;
        }
        if (v->v_next != nullptr) {
            out += ", ";
            counter += 2;
        }
    }
    out += ";\n";
    return out;
}

// The text is both the key to search for and the default message handed to the catalog.
struct named_text {
    const char *text;
    int number;
};

// Set 19: the standard attribute names and values with their numbers.
constexpr named_text kAttrNames[] = {
    {"access", 12},
    {"administrator", 13},
    {"all types", 14},
    {"arch", 203},
    {"RAP area", 15},
    {"type attributes", 16},
    {"ONC authentication type", 17},
    {"bitmap", 18},
    {"command", 19},
    {"types created", 20},
    {"default area", 21},
    {"default RAP expire time", 22},
    {"RAP expire time", 204},
    {"file", 205},
    {"first problem", 206},
    {"type help", 207},
    {"hostname", 23},
    {"icon", 24},
    {"last problem", 208},
    {"locale", 209},
    {"machine type", 25},
    {"master", 26},
    {"modtime", 27},
    {"name", 28},
    {"Option", 210},
    {"product", 29},
    {"ONC program number", 30},
    {"ONC version number", 31},
    {"protocol", 32},
    {"RAP create access", 33},
    {"RAP read access", 34},
    {"refresh", 35},
    {"resource identifier", 36},
    {"role", 211},
    {"server", 37},
    {"statistics", 212},
    {"status", 38},
    {"test attribute", 39},
    {"ONC transport", 40},
    {"type", 41},
    {"type name", 42},
    {"type registered", 43},
    {"user", 213},
    {"version", 44},
    {"wait", 214},
};

// Kept apart from the names because a text can be in both with different numbers: "type" is 41
// there and 68 here.
constexpr named_text kAttrValues[] = {
    {"All", 45},        {"None", 46},    {"All Hosts", 47}, {"DES", 48},     {"NETWARE", 49},
    {"UNIX", 50},       {"encrypt", 51}, {"date", 52},      {"Down", 53},    {"dynamic", 54},
    {"False", 55},      {"fixed", 56},   {"help", 57},      {"hidden", 58},  {"Info", 59},
    {"key", 60},        {"Master", 61},  {"nocreate", 62},  {"nullok", 215}, {"radio", 63},
    {"Read only", 216}, {"ro", 217},     {"single", 64},    {"Slave", 65},   {"template", 66},
    {"True", 67},       {"type", 68},    {"Up", 69},        {"Yes", 70},
};

// The match is exact, including case. A text not in the table comes back as the caller's own
// pointer, so the result must not be freed and may live only as long as the argument.
template <size_t N> const char *lookup(const named_text (&table)[N], const char *text) {
    if (text == nullptr)
        return nullptr;
    for (const auto &t : table)
        if (strcmp(t.text, text) == 0) {
            const char *s = ztcatgets(Catd, 19, t.number, t.text);
            return s != nullptr ? s : t.text;
        }
    return text;
}

} // namespace

// Returns the full length without the terminator, even when the copy was cut short: a 200-byte
// text with size 160 stores 159 bytes and returns 200. With measure set, buf is left untouched.
int attr_sprintf(char *buf, size_t size, int width, const attr *a, int quote, int measure) {
    std::string text = layout(width, a, quote);
    if (!measure && buf != nullptr && size > 0) {
        size_t n = text.size() < size ? text.size() : size - 1;
        memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return static_cast<int>(text.size());
}

void attr_print(FILE *stream, const attr *a) {
    char small[160];
    // The first pass only measures; the second must use the same width and quote, or the size
    // would not match.
    int need = attr_sprintf(small, sizeof small, 80, a, 0, 1);
    char *buf = small;
    size_t size = sizeof small;
    // The terminator needs a byte too, so 159 bytes still use the stack buffer and 160 go to the
    // heap.
    if (need >= static_cast<int>(sizeof small)) {
        size = static_cast<size_t>(need) + 1;
        buf = static_cast<char *>(xmalloc(size));
    }
    int n = attr_sprintf(buf, size, 80, a, 0, 0);
    ztfprintf(stream, "%.*s", n, buf);
    if (buf != small)
        free(buf);
}

void attrlist_print(FILE *stream, attrlist list) {
    for (const attr *a = list; a != nullptr; a = a->a_next)
        attr_print(stream, a);
}

void attrlist_print_stderr(attrlist list) {
    attrlist_print(stderr, list);
}

// Returns a block from xmalloc that the caller frees; null is treated as empty text.
char *attr_fold_value(const char *text, int width) {
    if (text == nullptr)
        text = "";
    std::string out;
    out.reserve(strlen(text) + 16);
    int column = 0;
    bool unpaired = false; // the previous character is a backslash that escapes
    for (const char *p = text; *p != '\0';) {
        // At width 80 the break goes in before the next character once 77 columns are used, but it
        // never separates a backslash from the character it escapes.
        if (column >= width - 3 && !unpaired) {
            out += "\\\n";
            column = 0;
        }
        size_t n = seq_bytes(reinterpret_cast<const unsigned char *>(p));
        // A tab moves to the next multiple of 8: column 5 becomes 8, and 8 becomes 16.
        if (*p == '\t')
            column = (column / 8 + 1) * 8;
        else if (*p == '\n')
            column = 0;
        else
            column += seq_columns(p, n);
        // In a pair of backslashes the second clears the flag, so a break is allowed after the
        // pair but not inside it.
        unpaired = *p == '\\' && !unpaired;
        out.append(p, n);
        p += n;
    }
    char *r = static_cast<char *>(xmalloc(out.size() + 1));
    memcpy(r, out.c_str(), out.size() + 1);
    return r;
}

const char *i18n_rapattr(const char *name) {
    return lookup(kAttrNames, name);
}

const char *i18n_rapval(const char *value) {
    return lookup(kAttrValues, value);
}
