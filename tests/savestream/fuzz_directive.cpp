// Fuzz target: directive text from untrusted input (both canonicalisations),
// and ASMINHERIT values; whatever a loaded set gives back as ASMINHERIT must
// load again.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "savestream/asmstate.h"
#include "savestream/directive.h"
#include "savestream/modutil.h"

using namespace vdx::savestream;

namespace {

int handler(idasm *, asm_da *, int) {
    return 0;
}
sdirfunc ignore_fn{nullptr, "ignore", handler};
asmsfunc uasm_fn{};

void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    uasm_fn.name = "uasm";
    Asmsfuncs = &uasm_fn;
    Sdirfuncs = &ignore_fn;
    directive_set_hooks([](const char *) { return 1; }, nullptr, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup();
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    text = text.c_str();
    asm_t *a = asm_state();
    switch (data[0] % 3) {
    case 0:
        protomem_nochdir(text.c_str(), "fuzz");
        break;
    case 1:
        protomem(text.c_str(), "fuzz");
        break;
    default: {
        setenv("ASMINHERIT", text.c_str(), 1);
        asm_da set{};
        getasminherit(&set);
        a->Name[0] = '\0';
        initdap(&set);
        char *entry = setasminherit(&set);
        freeda(&set, nullptr);
        protoreset();
        if (entry != nullptr) {
            setenv("ASMINHERIT", strchr(entry, '=') + 1, 1);
            asm_da again{};
            if (getasminherit(&again) != 1)
                __builtin_trap();
            freeda(&again, nullptr);
            free(entry);
        }
        unsetenv("ASMINHERIT");
        break;
    }
    }
    protoreset();
    initdap(nullptr);
    return 0;
}
