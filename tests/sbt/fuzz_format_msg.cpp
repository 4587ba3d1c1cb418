// Wrapping and format comparison on arbitrary texts: bounded, no line over
// 80 columns, never a crash.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sbt/sbterr.h"
#include "sbt/sbtformat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    size_t cap = 1 + data[0] * 5;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    // The text lies in a buffer of cap bytes.
    if (text.size() >= cap)
        text.resize(cap - 1);
    std::string buf(std::max(cap, text.size() + 1), '\0');
    memcpy(buf.data(), text.c_str(), text.size() + 1);
    format_msg_n(buf.data(), cap);
    size_t len = strlen(buf.c_str());
    if (len >= cap)
        abort();
    size_t in_len = strnlen(text.c_str(), text.size());
    if (in_len > 80 && in_len < cap) {
        size_t col = 0;
        for (size_t i = 0; i < len; i++) {
            char c = buf[i];
            col = c == '\n' ? 0 : col + 1;
            // Newlines of the input itself are kept as they are.
            if (col > 80 && memchr(text.c_str(), '\n', in_len) == nullptr)
                abort();
        }
    }
    size_t half = text.size() / 2;
    std::string a = text.substr(0, half), b = text.substr(half);
    sbt_same_conversions(a.c_str(), b.c_str());
    return 0;
}
