// Name lists, amounts of data, canonical paths, helper-program search and the
// lending reader of counted byte strings.
#include "client/names.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "util/catalog.h"
#include "util/path.h"
#include "util/print.h"
#include "util/utf8.h"
#include "util/ztypes.h"

namespace {

// Keeps name lists, turns kilobyte counts into text and back, tidies paths, finds helper programs
// and reads length-prefixed bytes from an XDR stream. List nodes are allocated together with a
// private copy of their name, so a list is released with idlistfree. Both amount formatters end in
// format_kb, and execpath passes its candidates through canon before testing them. Origin is
// global state that execpath overwrites before it searches.
char *copy_name(const char *name) {
    size_t n = strlen(name) + 1;
    char *p = static_cast<char *>(malloc(n));
    if (p != nullptr)
        memcpy(p, name, n);
    return p;
}

// Kilobytes in 64 bits, so that no rounding term wraps and byte counts above
// 4 TB keep their size.
char *format_kb(unsigned long long k, char *buf) {
    // The limit 9949 is the last value whose tenths still round below 10 MB: it prints "9.9 MB",
    // and 9950 prints "10 MB". The final % 10 handles a carry out of the tenths: 1950 gives (1950
    // + 50) / 1000 = 2 and (950 + 50) / 100 = 10, shown as 0, hence "2.0 MB".
    if (k <= 999)
        snprintf(buf, VDX_AMOUNT_SIZE, "%llu KB", k);
    else if (k <= 9949)
        snprintf(buf, VDX_AMOUNT_SIZE, "%llu.%llu MB", (k + 50) / 1000,
                 ((k % 1000 + 50) / 100) % 10);
    else if (k <= 9999000)
        snprintf(buf, VDX_AMOUNT_SIZE, "%llu MB", (k + 500) / 1000);
    else
        snprintf(buf, VDX_AMOUNT_SIZE, "%llu GB", (k + 500000) / 1000000);
    return buf;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Multiplier of a unit letter, 0 when it is none.
unsigned long long unit_of(char c) {
    // Units step by 1000, as in format_kb, so "2M" means 2000 kilobytes and not 2048.
    switch (c) {
    case 'k':
    case 'K':
        return 1;
    case 'm':
    case 'M':
        return 1000;
    case 'g':
    case 'G':
        return 1000000;
    case 't':
    case 'T':
        return 1000000000;
    }
    return 0;
}

// Tried in this order relative to Origin, and the first executable match wins. With Origin
// "/opt/x/bin", the first entry leads to "/opt/x/lib/vdx/" once canon has removed the "..".
const char *const kExecDirs[] = {
    "/../lib/vdx/", "/../../lib/vdx/", "/../../bin/",   "/../../sbin/",    "/../bin/",
    "/../sbin/",    "/../bin/vdx/",    "/../sbin/vdx/", "/../../bin/vdx/", "/../../sbin/vdx/"};

} // namespace

VDX_BEGIN_DECLS

char *Origin = nullptr;

idasm *idalloc(const char *name) {
    if (name == nullptr)
        return nullptr;
    idasm *node = static_cast<idasm *>(calloc(1, sizeof(idasm)));
    char *copy = node != nullptr ? copy_name(name) : nullptr;
    // One test covers both allocations: copy is also null when the node itself failed, and free
    // accepts a null node. A null name returns earlier, without a message.
    if (copy == nullptr) {
        ztfprintf(stderr, ztcatgets(Catd, CAT_SET_CLIENT, 33, "%s: malloc failed%s%s\n"),
                  getMyname(), "", "");
        free(node);
        return nullptr;
    }
    node->name = copy;
    return node;
}

// Copies in order by keeping the address of the last link. A null result means either an empty
// source or a failed allocation, in which case the partial copy has been freed.
idasm *iddup(const idasm *list) {
    idasm *head = nullptr;
    idasm **tail = &head;
    for (; list != nullptr; list = list->next) {
        idasm *node = idalloc(list->name ? list->name : "");
        if (node == nullptr) {
            idlistfree(head);
            return nullptr;
        }
        *tail = node;
        tail = &node->next;
    }
    return head;
}

void idlistfree(idasm *list) {
    while (list != nullptr) {
        // The link must be read before its node is freed.
        idasm *next = list->next;
        free(list->name);
        free(list);
        list = next;
    }
}

// Order and length count, and a null name equals an empty one, which matches how iddup copies it.
int ideq(const idasm *a, const idasm *b) {
    for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
        const char *x = a->name ? a->name : "";
        const char *y = b->name ? b->name : "";
        if (strcmp(x, y) != 0)
            return 0;
    }
    return a == nullptr && b == nullptr;
}

void idlistprint(const idasm *list) {
    for (; list != nullptr; list = list->next)
        ztfprintf(stderr, "%s ", list->name ? list->name : "");
}

char *vdx_amount(uint32_t kilobytes, char *buffer) {
    return format_kb(kilobytes, buffer);
}

char *vdx_amount_bytes(zt_uint64_t bytes, char *buffer) {
    if (bytes >= 1 && bytes <= 999) {
        snprintf(buffer, VDX_AMOUNT_SIZE, "%s  B", zt_uint64str(bytes));
        return buffer;
    }
    // Rounds up without adding 1023 first, which could wrap near the 64-bit maximum: 1025 bytes
    // give 1 + 1 = 2 KB. Zero bytes also come here and print as "0 KB".
    return format_kb(bytes / 1024 + (bytes % 1024 != 0), buffer);
}

int vdx_parse_amount(const char *text, uint32_t *kilobytes) {
    if (text == nullptr)
        return 0;
    while (is_blank(*text))
        text++;
    if (*text == '\0') {
        *kilobytes = 0;
        return 1;
    }
    std::string s(text, strnlen(text, 127));
    if (!s.empty() && (s.back() == 'b' || s.back() == 'B'))
        s.pop_back();
    unsigned long long mult = 0;
    if (!s.empty()) {
        // Once an optional "b" is gone, the last character has to be a unit letter, so "512" is
        // refused while "10MB" continues as "10" with a multiplier of 1000.
        mult = unit_of(s.back());
        if (mult == 0)
            return 0;
        s.pop_back();
    }
    while (!s.empty() && is_blank(s.back()))
        s.pop_back();

    // Digits only: no sign, no blanks inside. The value is kept in double for
    // the range check and exactly while it fits.
    size_t i = 0;
    double whole_d = 0;
    unsigned long long whole = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++) {
        whole_d = whole_d * 10 + (s[i] - '0');
        if (whole <= (ULLONG_MAX - 9) / 10)
            whole = whole * 10 + (unsigned)(s[i] - '0');
        else
            whole = ULLONG_MAX;
    }
    unsigned long long frac = 0;
    if (i < s.size() && s[i] == '.') {
        size_t start = ++i;
        unsigned long long f = 0;
        for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; i++)
            f = f * 10 + (unsigned)(s[i] - '0');
        size_t digits = i - start;
        if (digits < 1 || digits > 4)
            return 0;
        static const unsigned long long scale[] = {1, 10, 100, 1000, 10000};
        // Scales the fraction to whole kilobytes, rounding halves up. For "2.5G", f is 5 and
        // digits is 1, so (5 * 1000000 + 5) / 10 = 500000, and the total becomes 2500000. At most
        // four digits get this far.
        frac = (f * mult + scale[digits] / 2) / scale[digits];
    }
    if (i != s.size())
        return 0;
    if (mult == 0) {
        // Only a "b": bytes, rounded up to kilobytes.
        double kb = (whole_d + 1023) / 1024;
        if (kb > 4294967295.0)
            return 0;
        *kilobytes = (uint32_t)((whole + 1023) / 1024);
        return 1;
    }
    // The double total is checked first, so the integer arithmetic below runs only on values that
    // fit 32 bits: "4T" passes as 4000000000, "5T" is refused.
    if (whole_d * (double)mult + (double)frac > 4294967295.0)
        return 0;
    *kilobytes = (uint32_t)(whole * mult + frac);
    return 1;
}

// Works on the text alone, so symbolic links are not consulted. A relative path is only copied.
// "/a//b/../c/" first shrinks to "/a/b/../c"; then ".." removes "/b", leaving "/a/c".
char *canon(const char *src, char *dst) {
    size_t n = strlen(src);
    if (dst != src)
        memmove(dst, src, n + 1);
    if (dst[0] != '/')
        return const_cast<char *>(src);

    // Collapse runs of "/".
    size_t w = 0;
    for (size_t r = 0; r < n; r++)
        if (!(dst[r] == '/' && w > 0 && dst[w - 1] == '/'))
            dst[w++] = dst[r];
    // Trailing "/" (a lone "/" goes too; it comes back at the end).
    while (w > 0 && dst[w - 1] == '/')
        w--;
    dst[w] = '\0';

    // Components, each written as "/name"; the output never outruns the input.
    size_t out = 0;
    size_t r = 0;
    while (r < w) {
        size_t start = r + 1; // past the "/"
        size_t end = start;
        while (end < w && dst[end] != '/')
            end++;
        size_t len = end - start;
        if (len == 1 && dst[start] == '.') {
            // dropped with its slash
        } else if (len == 2 && dst[start] == '.' && dst[start + 1] == '.') {
            // Backs up over the last component written. At the root out is already 0, so "/.."
            // stays at "/".
            while (out > 0 && dst[out - 1] != '/')
                out--;
            if (out > 0)
                out--; // its slash
        } else {
            memmove(dst + out, dst + r, len + 1);
            out += len + 1;
        }
        r = end;
    }
    if (out == 0)
        dst[out++] = '/';
    dst[out] = '\0';
    return const_cast<char *>(src);
}

char *execpath(const char *name, char *buffer, uint32_t size) {
    if (name == nullptr || buffer == nullptr)
        return const_cast<char *>(name);
    Origin = find_origin(nullptr);
    if (Origin == nullptr) {
        dprintf(1, "Origin not set, using `%s' for execpath\n", name);
        return const_cast<char *>(name);
    }
    // The 2 allows for a joining slash and the terminator. This check also guarantees that the
    // bare name fits when it is copied into buffer at the end.
    if ((size_t)size < strlen(Origin) + strlen(name) + 2) {
        dprintf(1, "`%s%s' exceeds %u bytes for execpath\n", Origin, name, size);
        return const_cast<char *>(name);
    }
    std::string o = Origin;
    // Takes its candidate by value because canon rewrites it in place; the string is then cut to
    // the shortened length.
    auto try_one = [&](std::string cand) {
        canon(cand.data(), cand.data());
        cand.resize(strlen(cand.c_str()));
        // A longer directory than the size check allowed for is skipped.
        if (cand.size() < size && utf8_access(cand.c_str(), X_OK) == 0) {
            memcpy(buffer, cand.c_str(), cand.size() + 1);
            dprintf(3, "using `%s' as execpath for `%s'\n", buffer, name);
            return true;
        }
        dprintf(2, "`%s' not accessable,\n", cand.c_str());
        return false;
    };
    // An absolute name is tried as it stands first, but the directory search still follows if it
    // is not executable.
    if (try_one(name[0] == '/' ? std::string(name) : o + "/" + name))
        return buffer;
    for (const char *dir : kExecDirs)
        if (try_one(o + dir + name))
            return buffer;
    // When nothing was found buffer holds the plain name too, yet the return value is name, so a
    // caller can tell the cases apart by comparing pointers.
    dprintf(2, "using `%s' for execpath,\n", name);
    memmove(buffer, name, strlen(name) + 1);
    return const_cast<char *>(name);
}

// Hands back the bytes inside the stream's own buffer where it lends one,
// so no record describes it.
char *xdr_fastbytes(XDR *xdrs, char *buffer, u_int *lenp) {
    if (xdrs->x_op != XDR_DECODE)
        return nullptr;
    u_int cap = *lenp;
    *lenp = 0;
    if (!__zent_xdr_u_int(xdrs, lenp) || *lenp > cap)
        return nullptr;
    u_int len = *lenp;
    size_t padded = RNDUP(len);
    // XDR pads opaque data to four bytes, so a length of 5 takes 8 from the stream. The limit is
    // needed because XDR_INLINE is given an int.
    if (padded <= INT_MAX) {
        // A lent pointer stays usable only as long as the stream's buffer does, and buffer is left
        // unfilled, so callers must read through the returned pointer. Null here means the bytes
        // have to be copied instead.
        int32_t *run = XDR_INLINE(xdrs, (int)padded);
        if (run != nullptr)
            return reinterpret_cast<char *>(run);
    }
    if (len == 0)
        return buffer;
    if (buffer == nullptr || !__zent_xdr_opaque(xdrs, buffer, len))
        return nullptr;
    return buffer;
}

VDX_END_DECLS
