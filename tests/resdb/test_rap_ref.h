// Reference encodings of the primitives the resource-access and
// authentication records are made of, produced by libtirpc's filters in a
// translation unit of their own (its XDR types clash with the library's).
#ifndef VDX_TESTS_RESDB_TEST_RAP_REF_H
#define VDX_TESTS_RESDB_TEST_RAP_REF_H

#include <cstdint>
#include <string>
#include <vector>

namespace rref {

using Bytes = std::vector<uint8_t>;

Bytes i32(int32_t v);
Bytes u32(uint32_t v);
Bytes boolean(bool v);
Bytes str(const std::string &s);
Bytes fixed(const Bytes &b);   // opaque of a fixed size
Bytes counted(const Bytes &b); // counted opaque
// A counted array of strings of at most 1024 bytes (xdr_array + xdr_string).
Bytes strarray(const std::vector<std::string> &v);
// libtirpc's decode of a counted array of strings; false on failure.
bool decode_strarray(const Bytes &in, std::vector<std::string> *out, size_t *used);

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

} // namespace rref

#endif
