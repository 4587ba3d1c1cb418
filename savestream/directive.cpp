// Directive files and the rules that choose a module for each file: the
// names of the rules' lists and what the other directive files share.
#include "savestream/directive_int.h"

#include <cstdlib>
#include <cstring>

#include "util/catalog.h"

// Holds the directive file name and the hook pointers, and gives the other directive sources a
// linear search of the two built-in lists and the release of specification and work lists. The
// hooks stay null until directive_set_hooks replaces all three together.
VDX_BEGIN_DECLS

const char *Vdx = ".vdx";

VDX_END_DECLS

namespace vdx::savestream {

directive_exec_hook_t exec_hook = nullptr;
directive_extern_hook_t extern_hook = nullptr;
directive_walk_hook_t walk_hook = nullptr;

asm_t *st() {
    return asm_state();
}

asmsfunc *find_builtin(const char *name) {
    for (asmsfunc *f = Asmsfuncs; f != nullptr; f = f->next)
        if (f->name != nullptr && strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

sdirfunc *find_dirfunc(const char *name) {
    for (sdirfunc *f = Sdirfuncs; f != nullptr; f = f->next)
        if (f->name != nullptr && strcmp(f->name, name) == 0)
            return f;
    return nullptr;
}

bool is_kind(int c) {
    return c == ' ' || c == '+' || c == 'I';
}

// Frees from s up to but not including stop, so a tail can be kept; with a null stop the whole
// list goes.
void free_specs(asm_spec *s, const asm_spec *stop) {
    while (s != nullptr && s != stop) {
        asm_spec *next = s->next;
        idlistfree(s->asmlist);
        idlistfree(s->files);
        free(s);
        s = next;
    }
}

void free_work(asm_work *w) {
    while (w != nullptr) {
        asm_work *next = w->next;
        // Only the file names belong to the entry: asmlist is shared with the specification, and
        // freeing it here would free it twice.
        idlistfree(w->files);
        free(w);
        w = next;
    }
}

} // namespace vdx::savestream

using namespace vdx::savestream;

void vdx::savestream::directive_set_hooks(directive_exec_hook_t exec, directive_extern_hook_t ext,
                                          directive_walk_hook_t walk) {
    exec_hook = exec;
    extern_hook = ext;
    walk_hook = walk;
}
