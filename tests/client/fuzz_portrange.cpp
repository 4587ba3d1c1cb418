// Port-range texts from a resource database: a range that is accepted is
// within 1 to 65535 with low <= high, and prints back to a text accepted
// with the same numbers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "client/vdxports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    int low = 0, high = 0;
    if (vdxports_parse_range(in.c_str(), &low, &high) != nullptr)
        return 0;
    if (low < 1 || high > 65535 || low > high)
        abort();
    char again[32];
    snprintf(again, sizeof again, "%d-%d", low, high);
    int l2 = 0, h2 = 0;
    if (vdxports_parse_range(again, &l2, &h2) != nullptr || l2 != low || h2 != high)
        abort();
    return 0;
}
