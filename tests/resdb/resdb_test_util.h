// Helpers of the resource-layer tests: lists as plain vectors.
#ifndef VDX_TESTS_RESDB_TEST_UTIL_H
#define VDX_TESTS_RESDB_TEST_UTIL_H

#include <string>
#include <utility>
#include <vector>

#include "resdb/attr.h"

namespace rtest {

using Texts = std::vector<std::string>;
using Named = std::vector<std::pair<std::string, Texts>>;

// The texts are copied in list order, so the result stays usable after the list is freed. A null
// list gives an empty vector.
inline Texts texts(const val *v) {
    Texts out;
    for (; v != nullptr; v = v->v_next)
        out.emplace_back(v->v_text);
    return out;
}

// An attribute without values gives an empty Texts, which keeps {"type", {}} distinct from
// {"type", {""}}.
inline Named named(const attr *a) {
    Named out;
    for (; a != nullptr; a = a->a_next)
        out.emplace_back(a->a_name, texts(a->a_values));
    return out;
}

// Keeps the order given, unsorted input and duplicates included; the caller frees the list.
inline vallist make_vals(const Texts &t) {
    vallist l = nullptr;
    for (const auto &s : t)
        vallist_add(&l, s.c_str());
    return l;
}

// Built attribute by attribute with the library's own insert.
inline attrlist make_attrs(const Named &n) {
    attrlist l = nullptr;
    for (const auto &[name, vals] : n) {
        // The null value creates the attribute even when vals is empty. It also lets a first value
        // of "" be stored, since attrlist_add drops "" when it has to create the attribute.
        attrlist_add(&l, name.c_str(), nullptr);
        for (const auto &v : vals)
            attrlist_add(&l, name.c_str(), v.c_str());
    }
    return l;
}

// RAII owners.
struct Vals {
    // Open to the tests so that list calls can take its address and change the head; the
    // destructor frees whatever it points to by then.
    vallist l;
    explicit Vals(vallist x = nullptr) : l(x) {}
    ~Vals() { vallist_free(l); }
    Vals(const Vals &) = delete;
    Vals &operator=(const Vals &) = delete;
};

struct Attrs {
    attrlist l;
    explicit Attrs(attrlist x = nullptr) : l(x) {}
    ~Attrs() { attrlist_free(l); }
    Attrs(const Attrs &) = delete;
    Attrs &operator=(const Attrs &) = delete;
};

} // namespace rtest

#endif
