// Finding the program of an external module named by a rule.
#include "savestream/directive_int.h"

#include <unistd.h>

#include "client/names.h"
#include "util/print.h"

namespace vdx::savestream {

bool program_found(const char *name) {
    if (exec_hook != nullptr)
        return exec_hook(name) != 0;
    char buffer[1024];
    const char *path = execpath(name, buffer, sizeof buffer);
    if (path == nullptr || access(path, X_OK) != 0) {
        ztfprintf(stderr, cat(113, "external ASM `%s' not found or not executable\n"), name);
        return false;
    }
    return true;
}

} // namespace vdx::savestream
