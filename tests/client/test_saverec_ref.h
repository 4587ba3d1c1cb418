// libtirpc encodings of save-file headers and save records, written field by
// field with its own primitives, for translation units that use the
// library's XDR.
#ifndef VDX_TESTS_CLIENT_TEST_SAVEREC_REF_H
#define VDX_TESTS_CLIENT_TEST_SAVEREC_REF_H

#include <cstdint>
#include <string>
#include <vector>

namespace srref {

using Bytes = std::vector<uint8_t>;

struct Module {
    bool has_args = false;
    std::vector<std::string> args; // non-empty when has_args
    bool has_name = false;
    std::string name;
};

struct Rec {
    uint64_t id = 0, size = 0;
    int64_t savetime = 0;
    uint32_t appid = 0;
    std::string name;
    std::string fid;
    std::vector<Module> modules; // empty: no module list
    uint32_t catype = 0;
    std::string cattr;
};

constexpr uint32_t kMagic32 = 0x03175800u, kMagic64 = 0x03175803u, kWrapped = 0x09265900u;

// The record body (name, file id, modules, kind, attributes).
bool enc_body(const Rec &r, Bytes &out);
// A header with more-flag true in the form of the magic.
bool enc_sfhead(uint32_t magic, uint32_t reserved, const Rec &r, Bytes &out);
// Reads a header of any of the three forms; a false more-flag gives more false.
bool dec_sfhead(const Bytes &in, bool &more, uint32_t &magic, uint32_t &reserved, Rec &r);
// The 64-bit and 32-bit records alone.
bool enc_saverec(const Rec &r, bool wide, Bytes &out);

} // namespace srref

#endif
