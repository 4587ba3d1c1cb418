// Packed attribute texts from outside: unpacking never fails on them, and
// what it gives packs and unpacks to the same list again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/hostnames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    attrlist first = nullptr;
    errinfo *e = vdx_attr_unpack(&first, in.c_str());
    if (e != nullptr) {
        if (!in.empty() && in[0] != '\0')
            abort(); // only an empty text is refused
        return 0;
    }
    char *text = nullptr;
    if (vdx_attr_pack(first, &text) != nullptr)
        abort();
    attrlist second = nullptr;
    if (text != nullptr && vdx_attr_unpack(&second, text) != nullptr)
        abort();
    if (!attrlist_equal(first, second))
        abort();
    free(text);
    attrlist_free(first);
    attrlist_free(second);
    return 0;
}
