/* Diagnostics of the base of the utilities (start-up, memory, data areas,
 * error records, the catalogue, UTF-8): debug lines and the report of a
 * failed call, sent to the printing module once it is loaded. The base sits
 * below printing and so reaches it only through this sink. */
#ifndef VDX_UTIL_DIAG_H
#define VDX_UTIL_DIAG_H

#include <stdarg.h>

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* The process's debug level and default stream kind (see util/print.h). */
VDX_API extern int Debug;
VDX_API extern int Mast_flag;

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {

// Where the base's diagnostics go: the printing module's debug print and its
// report of errno under the program's name.
struct DiagSink {
    int (*debug)(int level, const char *format, va_list args);
    void (*report_errno)(void);
};
void set_diag_sink(const DiagSink *sink);

// A debug line at the level, printed when the level is at most Debug.
void debug(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The program's name and the text of errno on standard error.
void report_errno();

} // namespace vdx::util
#endif

#endif
