// Fuzz target: message identifiers (extract, strip, gather, compare) and the
// check of translated formats followed by formatting with what it accepted.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/catalog.h"
#include "util/print.h"
#include "util/print_format_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    const char *t = text.c_str();
    std::size_t len = std::strlen(t);

    int set = 0, number = 0;
    extract_msg_suffix(t, &set, &number);
    from_base32(t);
    strmsg(t);
    strnmsg(t, t + len / 2);

    std::string stripped(t);
    strip_msg_ids(stripped.data());
    std::string gathered(t);
    gather_msg_ids(gathered.data());
    // Both work in place and never grow the text.
    if (std::strlen(stripped.c_str()) > len || std::strlen(gathered.c_str()) > len)
        __builtin_trap();
    ztstrcmp(t, gathered.c_str());
    ztstrnicmp(t, stripped.c_str(), len / 2);

    // A translated format that passes the check is safe with the arguments of
    // the English one.
    bool long_number = false;
    for (std::size_t k = 0, run = 0; k < len; ++k) {
        run = (t[k] >= '0' && t[k] <= '9') ? run + 1 : 0;
        long_number |= run > 4;
    }
    if (!long_number && vdx::util::fmt::same_arguments(t, "Volume %s on %s, %d of %ld")) {
        char *out = nullptr;
        auto run = [&](const char *fmt, ...) {
            va_list ap;
            va_start(ap, fmt);
            i18n_vsprintf(nullptr, &out, fmt, ap);
            va_end(ap);
        };
        run(t, "vol", "host", 3, 7L);
        std::free(out);
    }
    return 0;
}
