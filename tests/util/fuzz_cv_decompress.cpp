// Any input to the block decompressor: a result or -1, never a write past
// the capacity. Compressing the input and expanding it again gives it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes choose the capacity.
    int cap = int(data[0] | data[1] << 8) * 4;
    data += 2;
    size -= 2;
    std::vector<unsigned char> out(static_cast<size_t>(cap));
    int n = cv_decompress(data, int(size), out.data(), cap);
    if (n > cap - 288 && n != -1)
        abort();

    std::vector<unsigned char> c(size + 35);
    int clen = cv_compress(data, c.data(), int(size), int(size) + 35);
    if (clen >= 0) {
        if (size_t(clen) > size)
            abort();
        std::vector<unsigned char> back(size + 288);
        if (cv_decompress(c.data(), clen, back.data(), int(back.size())) != int(size) ||
            memcmp(back.data(), data, size) != 0)
            abort();
    }
    return 0;
}
