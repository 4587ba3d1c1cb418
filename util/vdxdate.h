/* Dates and times: the free-form date parser and the time printers. */
#ifndef VDX_UTIL_VDXDATE_H
#define VDX_UTIL_VDXDATE_H

#include <sys/time.h>
#include <time.h>

#include "util/vdx_api.h"
#include "util/ztypes.h"

/* The stored time that means "forever". */
#define VDX_FOREVER ((zt_time64_t)0x7FFFFFFF)

VDX_BEGIN_DECLS

VDX_API zt_time64_t vdx_getdate(const char *text);
VDX_API zt_time64_t vdx_getrecurringdate(const char *text, zt_time64_t base);
VDX_API zt_time64_t vdx_getendofday(const char *text);
VDX_API char *vdx_putdate(char *buffer, zt_time64_t time);

/* The parser over the process-wide input; 0 on success. */
VDX_API int Vdx_gd_parse(void);
VDX_API extern int Vdx_gd_lval;
VDX_API extern int Vdx_gd_nerrs;

VDX_API char *ztgettzname(void);
VDX_API long seceastgmt(const struct tm *fields);

/* Every printer from here to i18n_duration returns the buffer it wrote. A null buffer selects a
   static one private to that function, which its next call overwrites, so such a result must be
   copied first and not shared between threads. A caller's buffer must hold 600 bytes for the i18n_
   forms, 40 for gmt_ctime and long_time, 26 for nctime, and 20 for short_time and day_hm. */
VDX_API char *gmt_ctime(zt_time64_t time, char *buffer);
VDX_API char *i18n_gmt_ctime(zt_time64_t time, char *buffer);
VDX_API char *nctime(zt_time64_t time, char *buffer);
VDX_API char *short_time(zt_time64_t time, char *buffer);
VDX_API char *long_time(zt_time64_t time, char *buffer);
VDX_API char *day_hm(zt_time64_t time, char *buffer);
VDX_API char *i18n_short_time(zt_time64_t time, char *buffer);
VDX_API char *i18n_long_time(zt_time64_t time, char *buffer);
VDX_API char *i18n_time_only(zt_time64_t time, char *buffer);
VDX_API char *i18n_day_hm(zt_time64_t time, char *buffer);
VDX_API char *i18n_duration(zt_time64_t time, char *buffer);

VDX_API struct timeval timeval_diff(const struct timeval *first, const struct timeval *second);

VDX_END_DECLS

#endif
