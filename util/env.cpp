/*
 * Copies ztgetenv's result into a string, then frees it unless it is getenv's own pointer.
 */
#include "util/env.h"

#include <cstdlib>

#include "util/utf8.h"

std::optional<std::string> vdx::util::getenv_utf8(const char *name) {
    char *v = ztgetenv(name);
    if (v == nullptr)
        return std::nullopt;
    std::string copy(v);
    if (v != getenv(name))
        free(v);
    return copy;
}
