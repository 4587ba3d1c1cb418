// Fuzz target: amounts and paths from untrusted text, and counted byte
// strings from untrusted bytes.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/names.h"

// The same input is used as an amount, as a path and as a counted byte string. For the path, canon
// must not lengthen the text and must give the same result in place as into a separate buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); // up to the first NUL
    uint32_t k;
    if (vdx_parse_amount(text.c_str(), &k)) {
        char buf[VDX_AMOUNT_SIZE];
        vdx_amount(k, buf);
    }
    std::string path = "/" + text;
    std::vector<char> out(path.size() + 2);
    canon(path.c_str(), out.data());
    if (strlen(out.data()) > path.size())
        __builtin_trap();
    canon(path.data(), path.data());
    if (strcmp(path.c_str(), out.data()) != 0)
        __builtin_trap();

    std::vector<char> in(data, data + size);
    char dst[256];
    for (int lend = 0; lend < 2; lend++) {
        XDR x;
        __zent_xdrmem_create(&x, in.data(), (u_int)in.size(), XDR_DECODE);
        xdr_ops ops = *x.x_ops;
        // The first pass makes x_inline return null, so xdr_fastbytes cannot take the bytes in
        // place; the second keeps the stream's own routine. Patching a copy leaves the shared
        // operations table unchanged.
        if (!lend) {
            ops.x_inline = [](XDR *, int) -> int32_t * { return nullptr; };
            x.x_ops = &ops;
        }
        u_int len = sizeof dst;
        char *p = xdr_fastbytes(&x, dst, &len);
        if (p != nullptr && len > sizeof dst)
            __builtin_trap();
        // The volatile read of the last byte keeps the access from being optimized away, so a
        // sanitizer can catch a length beyond the memory.
        if (p != nullptr && len > 0) {
            volatile char c = p[len - 1];
            (void)c;
        }
    }
    return 0;
}
