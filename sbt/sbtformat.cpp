// Comparison of printf formats, for translated texts used as formats.
#include "sbt/sbtformat.h"

#include <cstring>
#include <string>

namespace {

// The argument kinds a format takes, one letter each; false on %n or n$.
bool conversions(const char *f, std::string &kinds) {
    for (const char *p = f; *p != '\0'; p++) {
        if (*p != '%')
            continue;
        p++;
        if (*p == '%')
            continue;
        // Flags take no argument and are skipped. The end test is needed because strchr also finds
        // the terminator.
        while (*p != '\0' && strchr("-+ #0'", *p) != nullptr)
            p++;
        // A width given as "*" takes an int argument of its own, so it counts.
        if (*p == '*') {
            kinds += 'i';
            p++;
        }
        while (*p >= '0' && *p <= '9')
            p++;
        if (*p == '$')
            return false;
        if (*p == '.') {
            p++;
            if (*p == '*') {
                kinds += 'i';
                p++;
            }
            while (*p >= '0' && *p <= '9')
                p++;
        }
        std::string len;
        while (*p != '\0' && strchr("hlLqjzt", *p) != nullptr)
            len += *p++;
        char c = *p;
        if (c == '\0')
            return false;
        char kind;
        // Signedness and h or hh make no difference, as such arguments are passed as int: "%5u"
        // matches "%d". "%ld" gives 'l', and the remaining lengths share 'L'.
        if (strchr("diouxXc", c) != nullptr)
            kind = len.empty() || len == "h" || len == "hh" ? 'i' : len == "l" ? 'l' : 'L';
        else if (strchr("eEfFgGaA", c) != nullptr)
            kind = len == "L" ? 'D' : 'd';
        else if (c == 's')
            kind = 's';
        else if (c == 'p')
            kind = 'p';
        else
            return false;
        kinds += kind;
    }
    return true;
}

} // namespace

// Order counts as well as kind: "%s: %d" gives "si" and "%d %s" gives "is", so they differ. A
// format that conversions cannot read never matches, even against itself.
bool sbt_same_conversions(const char *a, const char *b) {
    if (a == nullptr || b == nullptr)
        return false;
    std::string ka, kb;
    return conversions(a, ka) && conversions(b, kb) && ka == kb;
}
