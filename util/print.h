/* Printing: user-facing or UTF-8 streams, messages, diagnostics. */
#ifndef VDX_UTIL_PRINT_H
#define VDX_UTIL_PRINT_H

#include <stdarg.h>
#include <stdio.h>

#include "util/vdx_api.h"

/* The C library's fortified dprintf would be inlined into callers and write
   to descriptor <level>: this header's dprintf is the library's own. */
#if defined(__USE_FORTIFY_LEVEL) && __USE_FORTIFY_LEVEL > 0
#error "build without _FORTIFY_SOURCE: dprintf and vdprintf are the library's own"
#endif

#define VDX_PRINTF(f, a) __attribute__((format(printf, f, a)))

VDX_BEGIN_DECLS

/* Default stream kind: 0 user-facing, non-zero UTF-8 (unless listed). */
VDX_API extern int Mast_flag;
/* Debug level compared by every diagnostic. */
VDX_API extern int Debug;
/* Verbosity of the save and recover programs; traces when above 1. */
VDX_API extern int Vflag;
VDX_API extern int Force_debug;
VDX_API extern int Debug_me;

VDX_API void user_fd(int fd);
VDX_API void user_fp(FILE *stream);
VDX_API void utf8_fd(int fd);
VDX_API void utf8_fp(FILE *stream);
VDX_API void printby_utf8(void);
VDX_API int UseWrite(int flag);

VDX_API int ztvfprintf(FILE *stream, const char *format, va_list args) VDX_PRINTF(2, 0);
VDX_API int ztfprintf(FILE *stream, const char *format, ...) VDX_PRINTF(2, 3);
VDX_API int ztprintf(const char *format, ...) VDX_PRINTF(1, 2);
VDX_API int ztvprintf(const char *format, va_list args) VDX_PRINTF(1, 0);
VDX_API int ztfputs(const char *text, FILE *stream);
VDX_API int ztputs(const char *text);
VDX_API int ansi_fputs(const char *text, FILE *stream);
VDX_API char *ztfgets(char *buffer, int size, FILE *stream);
VDX_API char *ztgets(char *buffer);
VDX_API void ztperror(const char *text);

VDX_API int i18n_vsprintf(char *buffer, char **result_out, const char *format, va_list args);
VDX_API int i18n_sprintf(char *buffer, const char *format, ...);
VDX_API int ztvsprintf(char *buffer, const char *format, va_list args) VDX_PRINTF(2, 0);
VDX_API int utf8_ttystrlen(const char *text);

VDX_API int printerr(const char *format, ...) VDX_PRINTF(1, 2);
VDX_API int vprinterr(const char *format, va_list args) VDX_PRINTF(1, 0);
VDX_API int printinfo(const char *format, ...) VDX_PRINTF(1, 2);
VDX_API int vprintinfo(const char *format, va_list args) VDX_PRINTF(1, 0);
/* Same parameter types as the C library's dprintf(fd, ...), other meaning:
   prints only when level <= Debug. */
VDX_API int dprintf(int level, const char *format, ...) VDX_PRINTF(2, 3);
VDX_API int vdprintf(int level, const char *format, va_list args) VDX_PRINTF(2, 0);

VDX_API int dfopen(const char *path);
VDX_API int dfprintf(int level, const char *format, ...) VDX_PRINTF(2, 3);
VDX_API int vdfprintf(int level, const char *format, va_list args) VDX_PRINTF(2, 0);
VDX_API int dfclose(void);

VDX_API void print_timestamps(int flag);
VDX_API void setMyname(const char *name);
VDX_API char *getMyname(void);
VDX_API void debug_check(const char *name);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {

/* Internal: whether output on the descriptor is user-facing. */
int zt_is_user_fd(int fd);
/* Internal: the descriptor goes back to the default kind (for a descriptor
   being closed, whose number the next open may reuse). */
void zt_forget_fd(int fd);

} // namespace vdx::util
#endif

#endif
