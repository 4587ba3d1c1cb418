// Fuzz target: the free-form date parser on arbitrary text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/vdxdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool zone = [] {
        setenv("TZ", "America/New_York", 1);
        tzset();
        return true;
    }();
    (void)zone;
    std::string text(reinterpret_cast<const char *>(data), size);
    // Wednesday 2026-01-14 10:30:00 UTC.
    zt_time64_t t = vdx_getrecurringdate(text.c_str(), 1768386600);
    // A result is a failure, forever, a bare 32-bit number or a storable time.
    if (t != -1 && (t < INT32_MIN || t > 0xFFFFFFFFLL))
        __builtin_trap();
    vdx_getendofday(text.c_str());
    return 0;
}
