// Reference encodings made by libtirpc, reachable from translation units that
// use the library's own XDR (the two define the same type names).
#ifndef VDX_TESTS_RPC_TEST_XDR_REF_H
#define VDX_TESTS_RPC_TEST_XDR_REF_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tref {

using Bytes = std::vector<uint8_t>;

enum class F {
    Int,
    UInt,
    Long,
    ULong,
    Short,
    UShort,
    Char,
    UChar,
    Bool,
    Enum,
    Float,
    Double,
    Hyper,
    UHyper,
    Opaque,
    Bytes,
    String
};

// One value; which member counts depends on the filter.
struct V {
    int64_t i = 0;
    uint64_t u = 0;
    float f = 0;
    double d = 0;
    std::string s; // Opaque, Bytes, String
};

// libtirpc xdrmem encode/decode of one value. max: maximum of Bytes/String.
bool encode(F f, const V &v, Bytes &out, unsigned max = ~0u);
bool decode(F f, const Bytes &in, V &v, unsigned max = ~0u, unsigned opaque_len = 0);

// Composite shapes.
Bytes enc_int_array(const std::vector<int> &a);
bool dec_int_array(const Bytes &in, std::vector<int> &a);
Bytes enc_list(const std::vector<int> &a); // linked list through xdr_pointer
bool dec_list(const Bytes &in, std::vector<int> &a);
// Union: discriminant 1 int, 2 string, other: default (u_int) or none.
Bytes enc_union(int disc, int ival, const std::string &sval, bool with_default);
bool dec_union(const Bytes &in, int &disc, int &ival, std::string &sval, bool with_default);

// Benchmark workloads run by libtirpc's memory streams, the whole loop on
// this side. A small record: int, u_int, bool, enum, hyper, a string of at
// most 64 bytes and 8 opaque bytes.
struct Small {
    int a;
    unsigned b;
    int c;
    int d;
    int64_t e;
    char *s;
    char o[8];
};
// Encodes n copies of r; returns the bytes used (0 on failure).
size_t bench_encode_small(char *buf, unsigned size, const Small &r, int n);
// Decodes n records into r (r.s must hold 65 bytes); false on failure.
bool bench_decode_small(char *buf, unsigned size, Small &r, int n);
size_t bench_encode_opaque(char *buf, unsigned size, char *data, unsigned len, int n);
bool bench_decode_opaque(char *buf, unsigned size, char *data, unsigned len, int n);

// libtirpc record streams over a descriptor.
class RecWriter {
  public:
    RecWriter(int fd, unsigned sendsize);
    ~RecWriter();
    bool putlong(int32_t v);
    bool putbytes(const void *p, unsigned n);
    bool endofrecord(bool sendnow);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class RecReader {
  public:
    RecReader(int fd, unsigned recvsize);
    ~RecReader();
    bool getlong(int32_t &v);
    bool getbytes(void *p, unsigned n);
    bool skiprecord();
    bool eof();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tref

#endif
