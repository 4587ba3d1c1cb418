// libtirpc side of the resource-access wire checks: only libtirpc's XDR is
// seen here, its headers named by full path.
#include "/usr/include/tirpc/rpc/types.h"
#include "/usr/include/tirpc/rpc/xdr.h"

#include <cstdlib>

#include "test_rap_ref.h"

namespace rref {
namespace {

// Produces and reads reference XDR bytes with libtirpc's own filters. Each writer hands a filter
// call to encode, which runs it over a fixed 64 KiB buffer, aborts the process if the filter fails
// and returns just the bytes written. decode_strarray goes the other way and copies the strings
// out before it frees what the filter allocated.
constexpr u_int kBuf = 1 << 16;

template <class F> Bytes encode(F f) {
    Bytes buf(kBuf);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), kBuf, XDR_ENCODE);
    bool ok = f(&x);
    u_int n = xdr_getpos(&x);
    xdr_destroy(&x);
    if (!ok)
        abort();
    buf.resize(n);
    return buf;
}

} // namespace

Bytes i32(int32_t v) {
    return encode([&](XDR *x) { return xdr_int32_t(x, &v); });
}
Bytes u32(uint32_t v) {
    return encode([&](XDR *x) { return xdr_uint32_t(x, &v); });
}
Bytes boolean(bool v) {
    bool_t b = v;
    return encode([&](XDR *x) { return xdr_bool(x, &b); });
}
Bytes str(const std::string &s) {
    char *p = const_cast<char *>(s.c_str());
    return encode([&](XDR *x) { return xdr_string(x, &p, ~0u); });
}
Bytes fixed(const Bytes &b) {
    // XDR filters take non-const pointers because the same function also decodes, so they are
    // given a copy.
    Bytes c = b;
    return encode([&](XDR *x) {
        return xdr_opaque(x, reinterpret_cast<char *>(c.data()), static_cast<u_int>(c.size()));
    });
}
Bytes counted(const Bytes &b) {
    Bytes c = b;
    char *p = reinterpret_cast<char *>(c.data());
    u_int n = static_cast<u_int>(c.size());
    return encode([&](XDR *x) { return xdr_bytes(x, &p, &n, ~0u); });
}

namespace {
// xdr_array passes its element filter only the stream and the element, so the limit of 1024 has to
// be fixed in here.
bool_t string1024(XDR *x, char **s) {
    return xdr_string(x, s, 1024);
}
} // namespace

Bytes strarray(const std::vector<std::string> &v) {
    std::vector<char *> ptrs;
    for (const auto &s : v)
        ptrs.push_back(const_cast<char *>(s.c_str()));
    char *base = reinterpret_cast<char *>(ptrs.data());
    u_int n = static_cast<u_int>(ptrs.size());
    return encode([&](XDR *x) {
        return xdr_array(x, &base, &n, ~0u, sizeof(char *),
                         reinterpret_cast<xdrproc_t>(string1024));
    });
}

bool decode_strarray(const Bytes &in, std::vector<std::string> *out, size_t *used) {
    Bytes c = in;
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(c.data()), static_cast<u_int>(c.size()), XDR_DECODE);
    char **arr = nullptr;
    u_int n = 0;
    bool ok = xdr_array(&x, reinterpret_cast<char **>(&arr), &n, ~0u, sizeof(char *),
                        reinterpret_cast<xdrproc_t>(string1024));
    if (ok) {
        out->clear();
        for (u_int i = 0; i < n; i++)
            out->emplace_back(arr[i]);
        *used = xdr_getpos(&x);
    }
    // XDR_FREE touches no stream data. It runs after a failure too, and releases the strings
    // decoded before it along with the array.
    x.x_op = XDR_FREE;
    xdr_array(&x, reinterpret_cast<char **>(&arr), &n, ~0u, sizeof(char *),
              reinterpret_cast<xdrproc_t>(string1024));
    xdr_destroy(&x);
    return ok;
}

} // namespace rref
