// Diagnostics of the base of the utilities.
#include "util/diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

VDX_BEGIN_DECLS
int Debug = 0;
int Mast_flag = 0;
VDX_END_DECLS

namespace {
// Constant-initialised: set by the printing module's own initialisation, so
// a line printed before that (none is, today) still goes to standard error.
const vdx::util::DiagSink *installed = nullptr;
} // namespace

void vdx::util::set_diag_sink(const DiagSink *sink) {
    installed = sink;
}

void vdx::util::debug(int level, const char *format, ...) {
    if (level > Debug)
        return;
    va_list ap;
    va_start(ap, format);
    if (installed != nullptr) {
        installed->debug(level, format, ap);
    } else {
        vfprintf(stderr, format, ap);
    }
    va_end(ap);
}

void vdx::util::report_errno() {
    if (installed != nullptr) {
        installed->report_errno();
        return;
    }
    int e = errno;
    fprintf(stderr, ": %s\n", strerror(e));
}
