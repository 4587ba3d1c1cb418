// The groups of a directive set: local, inherited by subdirectories, and
// inherited from above.
#include "savestream/directive_int.h"

#include <cstdlib>

#include "util/print.h"

using namespace vdx::savestream;

int vdx::savestream::directive_kind(const asm_da *set, const asm_spec *spec) {
    int kind = ' ';
    for (const asm_spec *s = set->first; s != nullptr; s = s->next) {
        if (s == set->first_plus)
            kind = '+';
        if (s == set->first_inherit)
            kind = 'I';
        if (s == spec)
            return kind;
    }
    return kind;
}

VDX_BEGIN_DECLS

void initdap(asm_da *set) {
    asm_t *a = st();
    a->Cur_dirset = set;
    asm_spec *local = nullptr, *plus = nullptr, *inherit = nullptr;
    if (set != nullptr) {
        int kind = ' ';
        for (asm_spec *s = set->first; s != nullptr; s = s->next) {
            if (s == set->first_plus)
                kind = '+';
            if (s == set->first_inherit)
                kind = 'I';
            (kind == ' ' ? local : kind == '+' ? plus : inherit) = s;
        }
    }
    a->Tail_local = local;
    a->Tail_plus = plus;
    a->Tail_inherit = inherit;
}

void addap(int kind, asm_spec *spec) {
    asm_t *a = st();
    auto *set = static_cast<asm_da *>(a->Cur_dirset);
    if (!is_kind(kind)) {
        ztfprintf(stderr, asm_cat(337, "bad addap() inherit value of `%c'\n"), kind);
        abort();
    }
    if (set == nullptr || spec == nullptr)
        return;
    auto *local = static_cast<asm_spec *>(a->Tail_local);
    auto *plus = static_cast<asm_spec *>(a->Tail_plus);
    auto *inherit = static_cast<asm_spec *>(a->Tail_inherit);
    if ((set->first != nullptr) != (local || plus || inherit)) {
        ztfprintf(stderr, "%s", "idlist ile == NULL\n");
        abort();
    }
    // The new specification goes behind the last of its group, or else of the nearest earlier
    // group that has one; with none it becomes the head. With one local and one inherited, a +
    // goes between them.
    asm_spec *prev = kind == ' '   ? local
                     : kind == '+' ? (plus ? plus : local)
                                   : (inherit ? inherit
                                      : plus  ? plus
                                              : local);
    asm_spec **link = prev != nullptr ? &prev->next : &set->first;
    spec->next = *link;
    *link = spec;
    if (kind == ' ') {
        a->Tail_local = spec;
    } else if (kind == '+') {
        if (plus == nullptr)
            set->first_plus = spec;
        a->Tail_plus = spec;
    } else {
        if (inherit == nullptr) {
            set->first_inherit = spec;
            // Without a + group first_plus marks the inherited one, since initda and
            // directive_push carry on everything from first_plus.
            if (plus == nullptr)
                set->first_plus = spec;
        }
        a->Tail_inherit = spec;
    }
}

void freeda(asm_da *set, asm_spec *keep) {
    if (set == nullptr)
        return;
    free_specs(set->first, keep);
    // What is kept becomes the inherited group as a whole, so a + added later goes in front of it.
    set->first = set->first_plus = set->first_inherit = keep;
    free_work(set->work);
    set->work = nullptr;
    // The tails may still point at freed specifications.
    if (st()->Cur_dirset == set)
        initdap(set);
}

VDX_END_DECLS

asm_da *vdx::savestream::directive_push(asm_da *parent) {
    auto *set = static_cast<asm_da *>(calloc(1, sizeof(asm_da)));
    if (set == nullptr)
        return nullptr;
    // addap adds to the current set, so the new one is selected first and stays current on
    // success.
    initdap(set);
    const asm_spec *from = parent != nullptr ? parent->first_plus : nullptr;
    for (const asm_spec *s = from; s != nullptr; s = s->next) {
        asm_spec *c = copy_spec(s);
        if (c == nullptr) {
            directive_free_set(set);
            return nullptr;
        }
        addap('I', c);
    }
    return set;
}
