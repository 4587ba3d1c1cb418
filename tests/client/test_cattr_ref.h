// libtirpc encodings of the client attribute records, written field by field
// with its own primitives, for translation units that use the library's XDR.
#ifndef VDX_TESTS_CLIENT_TEST_CATTR_REF_H
#define VDX_TESTS_CLIENT_TEST_CATTR_REF_H

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace caref {

using Bytes = std::vector<uint8_t>;

// The extension of UNIX, file-system and Macintosh attributes.
struct Ext {
    int32_t type = 0;
    bool present = false; // types 1, 4, 5: the optional value is there
    std::vector<std::pair<std::string, std::array<uint32_t, 4>>> odir;
    std::string path;                                  // types 2, 3, 7
    std::vector<std::pair<std::string, uint32_t>> dir; // type 4
    std::array<uint32_t, 2> fentry{};                  // type 5
    uint64_t size64 = 0;                               // types 6, 7
};

struct Unix {
    std::array<uint32_t, 13> w{};
    Ext ext;
};

struct Fs {
    Unix u;
    int32_t fstype = 0;
    std::array<uint32_t, 2> two{};
    uint32_t word = 0;
    std::array<uint32_t, 23> a{}, b{};
};

struct Mac {
    std::array<uint32_t, 11> w{};
    uint16_t s = 0;
    Ext ext;
};

// Encodings (false when libtirpc refuses, e.g. a path over its limit).
bool enc_unix(const Unix &u, Bytes &out);
bool enc_fs(const Fs &f, Bytes &out);
bool enc_mac(const Mac &m, Bytes &out);
// Decoding of our bytes by libtirpc.
bool dec_unix(const Bytes &in, Unix &u);
bool dec_fs(const Bytes &in, Fs &f);
bool dec_mac(const Bytes &in, Mac &m);

} // namespace caref

#endif
