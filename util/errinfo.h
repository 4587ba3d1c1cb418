/* Error records: the thread's current error, error types and their texts. */
#ifndef VDX_UTIL_ERRINFO_H
#define VDX_UTIL_ERRINFO_H

#include "util/vdx_api.h"

/* code = type x 10000 + severity x 1000 + number; text is UTF-8. */
typedef struct errinfo {
    int code;
    char *text;
} errinfo;

/* Error types (the ten-thousands of a code). */
#define ERR_TYPE_SYSTEM 1
#define ERR_TYPE_RPC 2
#define ERR_TYPE_RAP 3
#define ERR_TYPE_WISS 4
#define ERR_TYPE_VARDEX 5
#define ERR_TYPE_JUKEBOX 6
#define ERR_TYPE_FILEINDEX 7
#define ERR_TYPE_MAX 10

#define ERR_TYPE(code) ((code) / 10000)
#define ERR_SEVERITY(code) (((code) / 1000) % 10)
#define ERR_NUMBER(code) ((code) % 1000)

VDX_BEGIN_DECLS

/* The 28 RPC status texts, numbers 0 to 27 (filled by init_rpc_errlist). */
VDX_API extern char *rpc_errlist[28];
VDX_API void init_rpc_errlist(void);

VDX_API void err_settype(int type, int count, const char *name, char **texts, int *severities);
VDX_API errinfo *err_setall(int type, int severity, int number, const char *text);
VDX_API errinfo *err_set(int type, int code);
VDX_API errinfo *err_setstr(int type, int code, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
VDX_API errinfo *err_dup(const errinfo *record);
VDX_API errinfo *err_dup2(const errinfo *source, errinfo *destination);
VDX_API errinfo *err_free(errinfo *record);
VDX_API errinfo *err_save(const errinfo *record);
VDX_API errinfo *err_restore(errinfo *slot);
VDX_API void err_print(const errinfo *record);
VDX_API char *zent_strerror(int number);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {
/* The calling thread's current error record (never null). */
errinfo *err_current(void);
/* The name of a registered error type, or null. */
const char *err_type_name(int type);
} // namespace vdx::util
#endif

#endif
