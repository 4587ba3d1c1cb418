// Fuzz target: the raw module's "-L" and the synthetic module's "-S" option
// texts from a directive file. A refused length keeps the one in force; an
// accepted one is what the text says; a synthetic size is whole kilobytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "client/names.h"
#include "savestream/specialasm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str();
    const bool split = !text.empty() && text[0] == ' ';
    // "-L<value>" in one word, or "-L" and the value as the next word.
    idasm *value = idalloc(split ? text.c_str() + 1 : "");
    idasm *flag = idalloc(split ? "-L" : ("-L" + text).c_str());
    flag->next = value;
    Rawasm_length = 12345;
    if (rawasm_length(flag, "fuzz") == 0 && Rawasm_length != 12345)
        __builtin_trap();
    free(flag->name);
    flag->name = strdup(split ? "-S" : ("-S" + text).c_str());
    zt_stat_t st{};
    st.st.st_mode = 0100644;
    st.st_size64 = 5;
    zt_uint64_t big = bigasm_size(flag, &st);
    if (big % 1024 != 0)
        __builtin_trap();
    idlistfree(flag);
    return 0;
}
