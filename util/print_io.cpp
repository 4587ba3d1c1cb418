// Forwarders from printing to the start-up, UTF-8 and date layers.
#include "util/print_io.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#if __has_include("util/utf8.h")
#include "util/utf8.h"
#define VDX_HAVE_UTF8 1
#endif
#if __has_include("util/ztinit.h")
#include "util/ztinit.h"
#define VDX_HAVE_ZTINIT 1
#endif

namespace vdxio {

void to_locale(char *out, const char *in, std::size_t size) {
#ifdef VDX_HAVE_UTF8
    ansi_mbs(out, in, size);
#else
    std::size_t n = strnlen(in, size);
    std::memcpy(out, in, n);
    out[n] = '\0';
#endif
}

std::size_t to_utf8_consumed(char *out, const char *in, std::size_t len, std::size_t size) {
#ifdef VDX_HAVE_UTF8
    int used = utf8_mbs(out, in, size);
    return used < 0 ? len : std::min<std::size_t>(static_cast<std::size_t>(used), len);
#else
    std::size_t n = len < size ? len : size - 1;
    std::memcpy(out, in, n);
    out[n] = '\0';
    return n;
#endif
}

bool getenv_set(const char *name) {
#ifdef VDX_HAVE_UTF8
    return ztgetenv(name) != nullptr;
#else
    return std::getenv(name) != nullptr;
#endif
}

FILE *open_append(const char *path) {
#ifdef VDX_HAVE_UTF8
    return utf8_fopen(path, "a");
#else
    return std::fopen(path, "a");
#endif
}

void sleep_seconds(unsigned seconds) {
#ifdef VDX_HAVE_ZTINIT
    zt_sleep_ms(static_cast<unsigned long>(seconds) * 1000UL);
#else
    sleep(seconds);
#endif
}

std::string long_time_now() {
    char buf[64];
    std::time_t t = std::time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    std::strftime(buf, sizeof buf, "%x %X", &tmv);
    return buf;
}

bool init_done() {
#ifdef VDX_HAVE_ZTINIT
    return ztinit_done() != 0;
#else
    return true;
#endif
}

const char *appdir() {
#ifdef VDX_HAVE_ZTINIT
    const char *d = find_appdir(nullptr);
    return d ? d : "/vdx";
#else
    return "/vdx";
#endif
}

bool exists(const char *path) {
#ifdef VDX_HAVE_UTF8
    return utf8_access(path, F_OK) == 0;
#else
    return access(path, F_OK) == 0;
#endif
}

FILE *open_read(const char *path) {
#ifdef VDX_HAVE_UTF8
    return utf8_fopen(path, "r");
#else
    return std::fopen(path, "r");
#endif
}

} // namespace vdxio
