// Any text to the identifier parser: 0 or 1, and an accepted text prints
// back the same (in lower case).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/ztui.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    ztui_t id;
    char *end = nullptr;
    int ok = string_to_ztui(text.c_str(), &id, &end);
    if (ok != 0 && ok != 1)
        abort();
    if (end < text.c_str() || end > text.c_str() + text.size())
        abort();
    if (ok) {
        char back[ZTUI_STRLEN + 1];
        ztui_to_string(&id, back);
        if (size_t(end - text.c_str()) < ZTUI_STRLEN)
            abort();
        for (int i = 0; i < ZTUI_STRLEN; i++)
            if (tolower((unsigned char)end[i - ZTUI_STRLEN]) != back[i])
                abort();
    }
    return 0;
}
