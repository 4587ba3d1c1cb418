// The check every XDR fuzz target makes: what a filter decodes from the
// input must encode, decode again from its own encoding and encode to the
// same bytes (enc(dec(enc(dec(x)))) == enc(dec(x))). A fault aborts, which
// libFuzzer reports with the input.
#ifndef VDX_TESTS_COMMON_FUZZ_ROUNDTRIP_H
#define VDX_TESTS_COMMON_FUZZ_ROUNDTRIP_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "rpc/xdr.h"

namespace vdxfuzz {

// The generic routines call filters through xdrproc_t with the object
// pointer the filter expects.
template <class T> xdrproc_t filter_proc(bool_t (*f)(XDR *, T *)) {
    return reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(f));
}

[[noreturn]] inline void fault(const char *what) {
    std::fprintf(stderr, "XDR round trip: %s\n", what);
    std::abort();
}

// Decodes data into *obj (zeroed first); true when the filter accepted it.
template <class T> bool decode(bool_t (*proc)(XDR *, T *), const void *data, size_t size, T *obj) {
    std::memset(static_cast<void *>(obj), 0, sizeof *obj);
    XDR x;
    __zent_xdrmem_create(&x, static_cast<char *>(const_cast<void *>(data)),
                         static_cast<u_int>(size), XDR_DECODE);
    bool ok = proc(&x, obj);
    XDR_DESTROY(&x);
    return ok;
}

// Encodes *obj; false when the filter refused it.
template <class T>
bool encode(bool_t (*proc)(XDR *, T *), T *obj, size_t room, std::vector<char> &out) {
    out.assign(room, 0);
    XDR e;
    __zent_xdrmem_create(&e, out.data(), static_cast<u_int>(out.size()), XDR_ENCODE);
    bool ok = proc(&e, obj);
    out.resize(ok ? XDR_GETPOS(&e) : 0);
    XDR_DESTROY(&e);
    return ok;
}

// The round trip of one input through one filter, its objects freed after.
// Encodings may need more room than the input (a decoded value the encoder
// pads or widens), so the first gets some; a refusal for want of room is
// not a fault.
template <class T> void roundtrip(bool_t (*proc)(XDR *, T *), const uint8_t *data, size_t size) {
    T *a = static_cast<T *>(std::calloc(1, sizeof(T)));
    T *b = static_cast<T *>(std::calloc(1, sizeof(T)));
    if (a == nullptr || b == nullptr)
        std::abort();
    if (decode(proc, data, size, a)) {
        std::vector<char> first, second;
        if (encode(proc, a, 4 * size + 4096, first)) {
            if (!decode(proc, first.data(), first.size(), b))
                fault("its own encoding does not decode");
            if (!encode(proc, b, first.size() + 4096, second))
                fault("the decoded encoding does not encode");
            if (second != first)
                fault("the second encoding differs from the first");
        }
    }
    __zent_xdr_free(filter_proc(proc), a);
    __zent_xdr_free(filter_proc(proc), b);
    std::free(a);
    std::free(b);
}

} // namespace vdxfuzz

#endif
