// Any input to the LZW decoder: bytes within the capacity, 0 or -1.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "util/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    int cap = int(data[0] | data[1] << 8) + 1;
    std::vector<unsigned char> out(static_cast<size_t>(cap));
    int n = dcmprss(data + 2, int(size - 2), out.data(), cap);
    if (n < -1 || n > cap)
        abort();
    return 0;
}
