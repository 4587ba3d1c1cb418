// Fuzz target: directive text from untrusted input (both canonicalisations),
// and ASMINHERIT values; whatever a loaded set gives back as ASMINHERIT must
// load again. A directive file read into a set must choose modules sanely:
// a built-in answer names a module of the table and its list.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "savestream/asmstate.h"
#include "savestream/directive.h"
#include "savestream/modutil.h"

using namespace vdx::savestream;

namespace {

// Installs the hooks once per process, as the entry point calls this for every input. The first
// hook answers 1 to whatever it is asked.
void setup() {
    static bool done;
    if (done)
        return;
    done = true;
    directive_set_hooks([](const char *) { return 1; }, nullptr, nullptr);
}

// Compares addresses, not names, so a copy of a table entry does not count, and neither does null.
bool in_table(const asmsfunc *e) {
    for (const asmsfunc *f = Asmsfuncs; f != nullptr; f = f->next)
        if (f == e)
            return true;
    return false;
}

void choose_modules(std::string &text) {
    asm_t *a = asm_state();
    // Cleared here and again at the end so that a value left by one input cannot affect the next.
    a->Ignor = 0;
    asm_da set{};
    // asm_parse is given only the file, so the set has to be installed beforehand.
    initdap(&set);
    // If the stream cannot be opened, the set stays empty and the names are still tried.
    if (FILE *fp = fmemopen(text.data(), text.size(), "r")) {
        asm_parse(fp);
        fclose(fp);
    }
    a->Name[0] = '\0';
    asm_savectx ctx{};
    ctx.dirstack = &set;
    ctx.name = a->Name;
    for (const char *name : {"a.c", "core", "x", "", "[", "*", ".vdx", "a b"}) {
        asmsfunc *e = nullptr;
        idasm *l = nullptr;
        // Only an answer of 1 is checked. The membership and null tests come first because strcmp
        // dereferences both pointers.
        if (isnewasm(&ctx, name, &e, &l) == 1 &&
            (!in_table(e) || l == nullptr || strcmp(l->name, e->name) != 0))
            __builtin_trap();
    }
    initdap(&set);
    freeda(&set, nullptr);
    a->Ignor = 0;
}

} // namespace

// The first byte modulo 4 picks the mode and the rest is the text: 0x07 gives 3, which runs
// choose_modules.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    setup();
    if (size == 0)
        return 0;
    std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
    // Cuts the text at its first NUL, so every mode sees the same string.
    text = text.c_str();
    asm_t *a = asm_state();
    switch (data[0] % 4) {
    case 3:
        choose_modules(text);
        break;
    case 0:
        protomem_nochdir(text.c_str(), "fuzz");
        break;
    case 1:
        protomem(text.c_str(), "fuzz");
        break;
    default: {
        setenv("ASMINHERIT", text.c_str(), 1);
        asm_da set{};
        // The result is ignored because arbitrary text may be rejected; only the reload below must
        // succeed.
        getasminherit(&set);
        a->Name[0] = '\0';
        initdap(&set);
        char *entry = setasminherit(&set);
        freeda(&set, nullptr);
        protoreset();
        if (entry != nullptr) {
            // The entry has the form name=value, and setenv copies the value, so entry can be
            // freed afterwards.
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
    // The sets installed earlier were locals that are now gone.
    initdap(nullptr);
    return 0;
}
