// libtirpc encodings of the client records, written field by field with its
// own primitives, for translation units that use the library's XDR.
#ifndef VDX_TESTS_CLIENT_TEST_XBSA_REF_H
#define VDX_TESTS_CLIENT_TEST_XBSA_REF_H

#include <cstdint>
#include <string>
#include <vector>

namespace cref {

using Bytes = std::vector<uint8_t>;

struct Bsa {
    uint32_t version = 0;
    std::string bsa_owner, app_owner;
    std::string objectspacename, pathname;
    int32_t createtime = 0;
    int32_t copytype = 0;
    uint32_t copyid_left = 0, copyid_right = 0;
    std::string lgname, cgname;
    uint32_t size_left = 0, size_right = 0;
    std::string resourcetype;
    int32_t objecttype = 0, status = 0;
    std::string description, objectinfo;
    std::string privatedata;
};

struct Dos {
    uint32_t attrib = 0;
    int32_t time1 = 0, time2 = 0;
    bool has_names = false;
    std::vector<std::string> names;
};

// Encode with libtirpc's memory stream; false when a filter fails.
bool enc_bsa(const Bsa &b, Bytes &out);
bool dec_bsa(const Bytes &in, Bsa &b);
bool enc_dos(const Dos &d, Bytes &out);
bool dec_dos(const Bytes &in, Dos &d);
// One counted byte string (xdr_bytes).
Bytes enc_bytes(const std::string &s);
// The 14-byte short name as fixed opaque.
Bytes enc_fixed14(const char *p);

} // namespace cref

#endif
