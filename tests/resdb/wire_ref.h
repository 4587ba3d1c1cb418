// Reference encodings and decodings of resource records made with libtirpc's
// filters, reachable from translation units that use the library's own XDR
// (the two define the same type names).
#ifndef VDX_TESTS_RESDB_WIRE_REF_H
#define VDX_TESTS_RESDB_WIRE_REF_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace wref {

using Bytes = std::vector<uint8_t>;

struct Attr {
    std::string name;
    bool has_values = false; // the flag on the wire
    std::vector<std::string> values;
    bool operator==(const Attr &) const = default;
};
using Attrs = std::vector<Attr>;

struct Res {
    bool has_attrs = false;
    Attrs attrs;
    std::array<uint8_t, 32> key{};
    uint32_t seq = 0;
    bool operator==(const Res &) const = default;
};

struct Id {
    std::array<uint8_t, 32> key{};
    uint32_t seq = 0;
    bool operator==(const Id &) const = default;
};

// Encoders: false when libtirpc refuses the record.
bool encode_vallist(const std::vector<std::string> &values, Bytes *out);
bool encode_attrlist(const Attrs &attrs, Bytes *out);
bool encode_attrlist_p(const Attrs *attrs, Bytes *out);
bool encode_resource(const Res &res, Bytes *out);
bool encode_reslist(const std::vector<Res> &list, Bytes *out);
bool encode_residlist(const std::vector<Id> &list, Bytes *out);

// Decoders of whole buffers: false on any failure or unread bytes.
bool decode_attrlist(const Bytes &in, Attrs *out);
bool decode_reslist(const Bytes &in, std::vector<Res> *out);
bool decode_residlist(const Bytes &in, std::vector<Id> *out);

} // namespace wref

#endif
