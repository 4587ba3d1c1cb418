// Small system utilities.
#include "util/env.h"
#include "util/sysutil.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include "util/catalog.h"
#include "util/print.h"
#include "util/utf8.h"

namespace {

// Mostly independent helpers for locks, temporary files, the terminal, user names, tunable numbers
// and sorted arrays. The two streams here are the state shared between calls: open_console fills
// them on demand and close_console closes and clears them. Among the rest, vdx_mkstemp draws its
// names from random_bits, and getenv_ulong splits its specification with part and reads numbers
// with read_number.
FILE *g_console_in;
FILE *g_console_out;

constexpr size_t kMaxTemplateX = 6;
constexpr size_t kSpecPart = 128;

// 64 bits from the kernel's generator, or a mix of time, process id and a
// counter when it is not available.
uint64_t random_bits() {
    uint64_t v;
    // The call does not wait for the generator to become ready; a failure or a short result leads
    // to the mix below.
    if (getrandom(&v, sizeof v, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof v))
        return v;
    // Keeps two calls within the same clock reading from starting with the same inputs.
    static uint64_t counter;
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t z = (static_cast<uint64_t>(ts.tv_sec) * 1000000007u) ^
                 static_cast<uint64_t>(ts.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32) ^
                 (++counter * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

char *user_name(uid_t uid, char *buffer, int length) {
    if (!buffer || length <= 0)
        return buffer;
    const passwd *pw = getpwuid(uid);
    // A user id without a password entry is reported as "nobody".
    const char *name = pw && pw->pw_name ? pw->pw_name : "nobody";
    // strncpy leaves no terminator when the name fills the buffer, hence the next line. A length
    // of 4 turns "nobody" into "nob".
    strncpy(buffer, name, static_cast<size_t>(length));
    buffer[length - 1] = '\0';
    return buffer;
}

// A number as atol reads it, taken as unsigned: a negative one wraps (so
// that it compares as large against the bounds) and an overlong one
// saturates.
unsigned long read_number(const char *s) {
    while (*s == ' ' || *s == '\t' || *s == '\n')
        s++;
    bool neg = false;
    if (*s == '+' || *s == '-')
        neg = *s++ == '-';
    unsigned long v = 0;
    for (; *s >= '0' && *s <= '9'; s++) {
        unsigned d = static_cast<unsigned>(*s - '0');
        // Tests before multiplying whether v * 10 + d would exceed the maximum. Once it would, the
        // remaining digits are skipped.
        if (v > (~0ul - d) / 10) {
            v = ~0ul;
            while (s[1] >= '0' && s[1] <= '9')
                s++;
        } else {
            v = v * 10 + d;
        }
    }
    if (!neg)
        return v;
    constexpr unsigned long kMinMagnitude = 1ul << 63; // atol's floor
    // "-1" becomes the largest unsigned long; magnitudes above 2^63 are cut to 2^63 before
    // wrapping.
    return 0ul - (v > kMinMagnitude ? kMinMagnitude : v);
}

// Copies [b, e) cut at kSpecPart characters.
void part(char *dst, const char *b, const char *e) {
    // dst must hold kSpecPart + 1 bytes.
    size_t n = static_cast<size_t>(e - b);
    if (n > kSpecPart)
        n = kSpecPart;
    memcpy(dst, b, n);
    dst[n] = '\0';
}

} // namespace

VDX_BEGIN_DECLS

int lockex(int fd, int nowait) {
    int r;
    do {
        // Length 0 locks from the current offset to the end of the file and beyond, so the offset
        // matters. An interrupted call is repeated.
        r = lockf(fd, nowait ? F_TLOCK : F_LOCK, 0);
    } while (r < 0 && errno == EINTR);
    // EAGAIN and EACCES only say that someone else holds the lock, so they are returned without a
    // message. Printing may change errno, which is why it is put back.
    if (r < 0 && errno != EAGAIN && errno != EACCES) {
        int e = errno;
        ztperror(ztcatgets(Catd, 17, 33, "unexpected lockf problem"));
        errno = e;
    }
    return r;
}

int unlockex(int fd) {
    // Also starts at the current offset, which must not be past the point where the lock began.
    lockf(fd, F_ULOCK, 0);
    return fd;
}

int vdx_mkstemp(char *template_) {
    if (!template_) {
        errno = EINVAL;
        return -1;
    }
    size_t len = strlen(template_);
    if (len == 0) {
        errno = EEXIST;
        return -1;
    }
    size_t nx = 0;
    // Only the last six X characters are replaced; any before them stay in the name.
    while (nx < len && nx < kMaxTemplateX && template_[len - 1 - nx] == 'X')
        nx++;
    char *suffix = template_ + len - nx;
    // One try per possible suffix count, 16^nx: 16,777,216 for six X, and a single try of the name
    // as given when there is none. Random picks may repeat.
    uint64_t tries = nx ? uint64_t(1) << (4 * nx) : 1;
    static const char hex[] = "0123456789abcdef";
    for (uint64_t t = 0; t < tries; t++) {
        uint64_t r = random_bits();
        for (size_t i = 0; i < nx; i++, r >>= 4)
            suffix[i] = hex[r & 15];
        // O_EXCL makes the check and the creation one step, so an existing file is never opened.
        // The template then holds the name used.
        int fd = open(template_, O_RDWR | O_CREAT | O_EXCL, 0600);
        // Only a name collision is worth another try; other errors go straight back with errno
        // set.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// <stdlib.h> sends mkstemp calls to mkstemp64 here; inside the library that
// name reaches the function above, outside it stays glibc's.
extern __attribute__((visibility("hidden"), alias("mkstemp"))) int
vdx_mkstemp64(char *template_) __asm__("mkstemp64");

void open_console(FILE **in_out, FILE **out_out) {
    // A failed open leaves null, which the caller receives, and the next call tries again.
    if (!g_console_in)
        g_console_in = utf8_fopen("/dev/tty", "r");
    if (!g_console_out)
        g_console_out = utf8_fopen("/dev/tty", "w");
    if (in_out)
        *in_out = g_console_in;
    if (out_out)
        *out_out = g_console_out;
}

void close_console(void) {
    if (g_console_in)
        fclose(g_console_in);
    if (g_console_out)
        fclose(g_console_out);
    // Cleared so that a later open_console opens new streams; pointers handed out earlier are no
    // longer valid.
    g_console_in = nullptr;
    g_console_out = nullptr;
}

int tas(volatile unsigned char *byte) {
    // Returns the previous byte: 0 means this caller set it, 255 that it was already set.
    return __atomic_exchange_n(byte, static_cast<unsigned char>(0xFF), __ATOMIC_ACQ_REL);
}

const char *getadminname(void) {
    return "root";
}

char *getusername(char *buffer, int length) {
    return user_name(getuid(), buffer, length);
}

char *geteusername(char *buffer, int length) {
    return user_name(geteuid(), buffer, length);
}

unsigned long getenv_ulong(const char *spec, unsigned long current) {
    char name[kSpecPart + 1] = "", expr[kSpecPart + 1] = "", lo[kSpecPart + 1] = "",
                          hi[kSpecPart + 1] = "";
    // The form is NAME=default,min:max, with the bounds optional. "N=%50,10:1000" with current 400
    // and N unset gives 200.
    const char *eq = spec ? strchr(spec, '=') : nullptr;
    if (eq) {
        part(name, spec, eq);
        const char *rest = eq + 1;
        const char *comma = strchr(rest, ',');
        part(expr, rest, comma ? comma : rest + strlen(rest));
        if (comma) {
            const char *b = comma + 1;
            const char *colon = strchr(b, ':');
            part(lo, b, colon ? colon : b + strlen(b));
            if (colon)
                part(hi, colon + 1, colon + 1 + strlen(colon + 1));
        }
    }
    if (!name[0] || !expr[0]) {
        printerr("getenv_ulong: improperly formated string '%s'\n", spec ? spec : "(null)");
        abort();
    }
    const std::optional<std::string> env = vdx::util::getenv_utf8(name);
    // The environment's value replaces the default and follows the same syntax. If it is set but
    // empty it reads as 0, which the lower bound may raise.
    const char *val = env ? env->c_str() : expr;
    unsigned long v;
    switch (val[0]) {
    case '%': {
        // The 128-bit product cannot overflow before the division by 100.
        unsigned __int128 x = static_cast<unsigned __int128>(current) * read_number(val + 1) / 100;
        v = x > ~0ul ? ~0ul : static_cast<unsigned long>(x);
        break;
    }
    case '<': {
        // "<500" lowers current to 500 but never raises it; ">" is the mirror image.
        unsigned long n = read_number(val + 1);
        v = n < current ? n : current;
        break;
    }
    case '>': {
        unsigned long n = read_number(val + 1);
        v = n > current ? n : current;
        break;
    }
    case 'D':
        v = current;
        break;
    case '=':
        v = read_number(val + 1);
        break;
    default:
        v = read_number(val);
        break;
    }
    // Without an upper bound, or with "*", results are limited to 32 bits.
    unsigned long min = 0, max = 0xFFFFFFFFul;
    if (lo[0] && strcmp(lo, "*") != 0)
        min = read_number(lo);
    if (hi[0] && strcmp(hi, "*") != 0)
        max = read_number(hi);
    // The upper bound is applied last, so it wins if the two contradict each other.
    if (v < min)
        v = min;
    if (v > max)
        v = max;
    dprintf(2, "getenv_ulong(%s, %lu) returning %lu\n", spec, current, v);
    return v;
}

void *local_bsearch(const void *key, const void *base, size_t count, size_t size,
                    zt_compare_fn compare) {
    if (!base || !compare)
        return nullptr;
    const auto *b = static_cast<const char *>(base);
    size_t lo = 0, hi = count;
    while (lo < hi) {
        // This form cannot overflow as lo + hi could. The array must be sorted by compare, which
        // gets the key first; among equal elements, any may be returned.
        size_t mid = lo + (hi - lo) / 2;
        const char *e = b + mid * size;
        int c = compare(key, e);
        if (c == 0)
            return const_cast<char *>(e);
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

size_t local_bsearch_i(const void *key, const void *base, size_t count, size_t size,
                       zt_compare_fn compare) {
    if (!base || !compare)
        return 0;
    const auto *b = static_cast<const char *>(base);
    // `below` tracks the last element found smaller than the key. In 10, 20, 30 the key 25 gives
    // index 1. A key before the first element and an empty array both give 0, so the caller has to
    // compare again.
    size_t lo = 0, hi = count, below = 0;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare(key, b + mid * size);
        if (c == 0)
            return mid;
        if (c < 0) {
            hi = mid;
        } else {
            below = mid;
            lo = mid + 1;
        }
    }
    return below;
}

void ztqsort(void *items, size_t count, size_t size, zt_compare_fn compare) {
    if (!items || count < 2 || !compare)
        return;
    // qsort promises no order among equal elements.
    qsort(items, count, size, compare);
}

VDX_END_DECLS
