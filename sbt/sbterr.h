/* Error reporting of the SBT layer: Oracle's error records and codes, the
 * error log, the debug file, Oracle's trace lines and small utilities. */
#ifndef VDX_SBT_SBTERR_H
#define VDX_SBT_SBTERR_H

#include <stddef.h>
#include <stdio.h>

#include "sbt/sbt.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

#define SBT_MSG_SIZE 1024
#define SBT_UTF8_MSG_SIZE 2048
/* Catalogue set of the SBT layer's texts. */
#define SBT_CATSET 54

/* 2.0 error state: the code and message of the last failure. */
VDX_API extern int errCode;
VDX_API extern char errbuf_native[SBT_MSG_SIZE];
VDX_API extern char errbuf_uft8[SBT_UTF8_MSG_SIZE];
VDX_API extern int _vdx_debugging;

VDX_API sbterr_t *_vdx_error(sbterr_t *err, int code, int syserr, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
VDX_API void sbt11_errcode_to_sbt20(sbterr_t *err);
VDX_API void save_sbt11_errmsg(const char *msg);
VDX_API void clean_errmsg(void);
VDX_API char *format_msg(char *text);
VDX_API char *_vdx_strerror(int syserr);
VDX_API void _vdx_debug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
VDX_API void _vdx_setdbgfnam(const char *name, int create);
VDX_API void _vdx_settrcfnam(const char *name);
VDX_API char *_vdx_gettrcfnam(void);
VDX_API char *_vdx_geterrfnam(void);
VDX_API FILE *_vdx_flock(const char *path);
VDX_API void _vdx_funlock(FILE *fp);
VDX_API int _vdx_open(const char *path, int flags, int mode);
VDX_API int _vdx_close(int fd);
VDX_API void *_vdx_malloc(size_t size);
VDX_API void _vdx_free(void *p);
VDX_API char *_vdx_strdup(const char *s);
VDX_API char *whoami(void);
VDX_API char *bin2hexasc(char *dst, const void *src, size_t count);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::sbt {
/* The text of set 54 and the number, the default when the catalogue has
 * none or when its text would take other arguments than the default. */
const char *sbt_msg(int number, const char *text) __attribute__((format_arg(2)));
/* errbuf_native wrapped for an 80-column display (wrapped once however
 * often it is asked for). */
char *sbt_wrapped_errmsg(void);
/* Fails an entry whose work this build does not carry: the debug line and
 * the "not available" error under the code; returns -1. */
int sbt_not_available(sbterr_t *err, int code, const char *operation, const char *what);
/* A trace line: a log line without an error record. */
void sbt_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
/* Redirect the error log's fallback directory ("/tmp/"), for tests. */
void _vdx_set_errfallback_dir(const char *dir);
/* Forget the error log's path so the next line computes it again (tests). */
void _vdx_reset_errfnam(void);
/* Back to the state before the first sbtinit (tests). */
void sbt_reset_for_tests(void);
/* The 1.1 form of the log line is in force. */
bool sbt_log_is_11(void);
/* The log tag, "YRK" or "QRD". */
const char *sbt_logtag(void);
/* Format a log line of the current form into buf (size bytes), cut to fit;
 * returns its length. */
size_t sbt_format_logline(char *buf, size_t size, const char *msg);
} // namespace vdx::sbt
#endif

#endif
