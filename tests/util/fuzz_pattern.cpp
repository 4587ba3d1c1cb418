// fmatch on arbitrary patterns and names; short inputs are checked against a
// plain recursive matcher of the same rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/pattern.h"

namespace {

// Literal match of one name byte; a "/" starts a new component.
int ref(const char *p, const char *n, bool start);

// Takes one name byte and hands the rest to ref. At the end of the name *n is 0, which equals no c
// passed here, so that is a plain mismatch.
int lit(char c, const char *p, const char *n) {
    if (*n != c)
        return 0;
    return ref(p, n + 1, c == '/');
}

// A quoted run: every byte up to the closing quote is literal.
int quoted(const char *p, char q, const char *n, bool start) {
    // An unclosed quote gives -1 only once the name has matched up to it; an earlier mismatch has
    // already returned 0.
    if (*p == 0)
        return -1;
    if (*p == q)
        return ref(p + 1, n, start);
    if (*n != *p)
        return 0;
    return quoted(p + 1, q, n + 1, *p == '/');
}

// Returns 1 for a match, 0 for none and -1 for a malformed pattern. While start is true, a leading
// dot is matched only by a literal dot, not by a wildcard or set.
int ref(const char *p, const char *n, bool start) {
    switch (*p) {
    case 0:
        return *n == 0;
    case '*': {
        if (start && *n == '.')
            return 0;
        // Tries every length from zero up to the next slash: "*c" on "abc" fails at a and b, then
        // matches at c. A -1 ends the search just as a match does.
        for (const char *m = n;; m++) {
            int r = ref(p + 1, m, start && m == n);
            if (r != 0)
                return r;
            if (*m == 0 || *m == '/')
                return 0;
        }
    }
    case '?':
        if (*n == 0 || *n == '/' || (start && *n == '.'))
            return 0;
        return ref(p + 1, n + 1, false);
    case '[': {
        const char *q = p + 1;
        bool neg = *q == '!';
        if (neg)
            q++;
        bool in = false;
        for (;;) {
            if (*q == 0)
                return -1;
            // The first ] closes the set even when nothing precedes it, so "[]" matches no byte
            // and "[!]" matches any byte not excluded below.
            if (*q == ']')
                break;
            if (*q == '\\' && *++q == 0)
                return -1;
            unsigned char lo = static_cast<unsigned char>(*q++), hi = lo;
            // A dash just before ] is an ordinary member: "[a-]" takes a or a dash.
            if (*q == '-' && q[1] && q[1] != ']') {
                q++;
                if (*q == '\\' && *++q == 0)
                    return -1;
                hi = static_cast<unsigned char>(*q++);
            }
            unsigned char c = static_cast<unsigned char>(*n);
            if (c >= lo && c <= hi)
                in = true;
        }
        if (*n == 0 || *n == '/' || (start && *n == '.') || in == neg)
            return 0;
        return ref(q + 1, n + 1, false);
    }
    case '\\':
        if (p[1])
            return lit(p[1], p + 2, n);
        return lit('\\', p + 1, n);
    case '\'':
    case '"':
        return quoted(p + 1, *p, n, start);
    default:
        return lit(*p, p + 1, n);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // pattern NUL name
    std::string in(reinterpret_cast<const char *>(data), size);
    size_t cut = in.find('\0');
    std::string pat = in.substr(0, cut);
    std::string name = cut == std::string::npos ? "" : in.substr(cut + 1);
    name = name.substr(0, name.find('\0'));
    int r = fmatch(pat.c_str(), name.c_str());
    if (r < -1 || r > 1)
        abort();
    // The twelve-byte limits keep the backtracking of ref affordable. Its -1 is not compared,
    // because ref notices a malformed pattern only if matching gets that far.
    if (r >= 0 && pat.size() <= 12 && name.size() <= 12) {
        int want = ref(pat.c_str(), name.c_str(), true);
        if (want != -1 && want != r)
            abort();
    }
    return 0;
}
