// Expected XDR bytes written out by hand: a 32-bit word, a counted string
// with its padding, and pieces joined in order.
#ifndef VDX_TESTS_COMMON_XDR_BYTES_H
#define VDX_TESTS_COMMON_XDR_BYTES_H

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace vdxtest::xdrbytes {

using Bytes = std::vector<uint8_t>;

inline Bytes w(uint32_t v) {
    return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes xstr(const std::string &s) {
    Bytes out(4 + (s.size() + 3) / 4 * 4, 0);
    const Bytes n = w(static_cast<uint32_t>(s.size()));
    std::copy(n.begin(), n.end(), out.begin());
    std::copy(s.begin(), s.end(), out.begin() + 4);
    return out;
}

} // namespace vdxtest::xdrbytes

#endif
