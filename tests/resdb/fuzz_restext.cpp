// Resource text from an untrusted file: parse, write, parse again; the two
// readings must agree whenever the first succeeds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resdb/attrprint.h"
#include "resdb/restext.h"
#include "util/print.h"

namespace {

std::string written(const resource &r) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (f == nullptr)
        abort();
    utf8_fp(f); // resource files are UTF-8: no conversion to the locale
    if (res_store(f, &r) != 0)
        abort();
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string in(reinterpret_cast<const char *>(data), size);
    const char *t = in.c_str();
    int lineno = 0, col = 0;
    reslist *first = nullptr;
    if (reslist_parsebuf(&t, &lineno, &col, &first) != nullptr) {
        if (first != nullptr)
            abort(); // an error frees the list
        return 0;
    }
    for (reslist *n = first; n != nullptr; n = n->rl_next) {
        std::string text = written(n->rl_res);
        const char *p = text.c_str();
        resource again;
        lineno = col = 0;
        if (res_parsebuf(&p, &lineno, &col, &again) != nullptr || *p != '\0')
            abort();
        if (!attrlist_equal(again.res_attrs, n->rl_res.res_attrs) ||
            memcmp(&again.res_id, &n->rl_res.res_id, sizeof again.res_id) != 0)
            abort();
        // Exact texts too: attrlist_equal ignores case.
        for (attr *a = again.res_attrs, *b = n->rl_res.res_attrs; a || b;
             a = a->a_next, b = b->a_next) {
            if (!a || !b || strcmp(a->a_name, b->a_name) != 0)
                abort();
            for (val *x = a->a_values, *y = b->a_values; x || y; x = x->v_next, y = y->v_next)
                if (!x || !y || strcmp(x->v_text, y->v_text) != 0)
                    abort();
        }
        attrlist_free(again.res_attrs);
        // The display of what was read: measured length and cut buffers agree.
        for (attr *a = n->rl_res.res_attrs; a != nullptr; a = a->a_next) {
            int width = size > 0 ? data[0] % 100 : 80;
            int need = attr_sprintf(nullptr, 0, width, a, size > 1 && (data[1] & 1), 1);
            char small[40];
            if (attr_sprintf(small, sizeof small, width, a, size > 1 && (data[1] & 1), 0) != need ||
                strlen(small) != (need < 40 ? static_cast<size_t>(need) : 39u))
                abort();
        }
    }
    reslist_free(first);
    return 0;
}
