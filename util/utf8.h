/* UTF-8 inside, the locale's character set outside: conversions with a
 * lossless escape (U+DB00 + b for a byte b that does not convert), the
 * environment, the system calls that take or return names, the large-file
 * calls and the 64-bit time calls. */
#ifndef VDX_UTIL_UTF8_H
#define VDX_UTIL_UTF8_H

#include "util/vdx_api.h"
#include "util/ztypes.h"

#include <dirent.h>
#include <stdio.h>
#include <sys/types.h>
#include <time.h>
#include <utime.h>
#include <wchar.h>

/* The escape code points of bytes that do not convert. */
#define UTF8_ESCAPE_FIRST 0xDB00
#define UTF8_ESCAPE_LAST 0xDBFF
/* The converted path of syscalls_utf8dec holds this many bytes and a NUL. */
#define UTF8_PATH_MAX 6144
/* Buffers of ztgetenv, ztputenv and argument conversion (larger when the
 * converted text needs more). */
#define UTF8_ENV_BUFSIZE 12288

/* Indexes of find_64bit_func. */
enum {
    ZT_OPEN64 = 0,
    ZT_CREAT64,
    ZT_STAT64,
    ZT_LSTAT64,
    ZT_FSTAT64,
    ZT_STATVFS64,
    ZT_FSTATVFS64,
    ZT_LSEEK64,
    ZT_NUM64FUNCS
};

VDX_BEGIN_DECLS

/* Locale's character set to UTF-8. Returns the source bytes consumed; the
 * destination (size bytes) is always terminated. */
VDX_API int utf8_mbs(char *destination, const char *source, size_t size);
VDX_API int utf8_mbs_tolerance(char *destination, const char *source, size_t size, int tolerance);
/* UTF-8 to the locale's character set; the destination holds size + 1 bytes.
 * With tolerance, U+DB00..U+DBFF give back their byte; every other character
 * that does not convert becomes "|". */
VDX_API int ansi_mbs(char *destination, const char *source, size_t size);
VDX_API int ansi_mbs_tolerance(char *destination, const char *source, size_t size, int tolerance);
/* Into process-wide buffers, valid until the next call; "|" when the buffer
 * cannot be had. */
VDX_API char *utf8encode(const char *text, size_t length);
VDX_API char *utf8decode(const char *text, size_t length);

/* One character of RFC 2279 UTF-8 (1 to 6 bytes, values up to 0x7FFFFFFF). */
VDX_API int utf8_mbtowc(wchar_t *result, const char *bytes, size_t n);
VDX_API int utf8_mblen(const char *bytes, size_t n);
VDX_API int utf8_wctomb(char *bytes, wchar_t value);
VDX_API int utf8_mbslen(const char *text);
VDX_API int ansi_mbslen(const char *text);
VDX_API size_t utf8_wcstombs(char *destination, const wchar_t *values, size_t size);
VDX_API size_t utf8_mbstowcs(wchar_t *values, const char *text, size_t count);

VDX_API size_t ztstrftime(char *destination, size_t size, const char *format, const struct tm *time)
    __attribute__((format(strftime, 3, 0)));
VDX_API char *ztstrptime(const char *text, const char *format, struct tm *time);

/* The environment in UTF-8. A value with high bytes comes back converted in
 * a new allocation of its own, one per call, which the caller keeps (and may
 * free); a plain ASCII value is the environment's own text. */
VDX_API char *ztgetenv(const char *name);
VDX_API int ztputenv(char *entry);

/* File-system calls on UTF-8 names. A name that cannot be given to the
 * system exactly (a character that does not convert, a name too long) fails
 * with EILSEQ or ENAMETOOLONG instead of reaching another file. */
VDX_API FILE *utf8_fopen(const char *path, const char *mode);
VDX_API int utf8_mknod(const char *path, mode_t mode, dev_t dev);
VDX_API int utf8_access(const char *path, int how);
VDX_API int utf8_chdir(const char *path);
VDX_API DIR *utf8_opendir(const char *path);
VDX_API int utf8_lstat(const char *path, struct stat *status);
VDX_API int utf8_unlink(const char *path);
VDX_API int utf8_mkdir(const char *path, mode_t mode);
VDX_API int utf8_rmdir(const char *path);
VDX_API int utf8_utime(const char *path, const struct utimbuf *times);
VDX_API int utf8_chown(const char *path, uid_t owner, gid_t group);
VDX_API int utf8_link(const char *oldpath, const char *newpath);
VDX_API int utf8_symlink(const char *oldpath, const char *newpath);
VDX_API struct dirent *utf8_readdir(DIR *directory);
VDX_API ssize_t utf8_readlink(const char *path, char *buffer, size_t size);
VDX_API char *utf8_getcwd(char *buffer, size_t size);
/* The path in the locale's character set, in a static buffer; errno is kept.
 * A path that cannot be converted exactly gives the empty text (which every
 * system call refuses) and errno EILSEQ or ENAMETOOLONG. */
VDX_API char *syscalls_utf8dec(const char *path);

/* Large files. */
VDX_API int zt_open(const char *path, int flags, mode_t mode);
VDX_API int zt_creat(const char *path, mode_t mode);
VDX_API zt_off64_t zt_lseek(int fd, zt_off64_t offset, int whence);
VDX_API int zt_stat(const char *path, zt_stat_t *status);
VDX_API int zt_lstat(const char *path, zt_stat_t *status);
VDX_API int zt_fstat(int fd, zt_stat_t *status);
VDX_API int zt_statvfs(const char *path, zt_statvfs_t *info);
VDX_API int zt_fstatvfs(int fd, zt_statvfs_t *info);
VDX_API void *find_64bit_func(int index);

struct gl_cv;
/* Code-set converters of platform/codeset.h that the locale start-up
   (util/catalog.h) loaded, null while it has none: UTF-8 to the locale's
   character set, and back. */
VDX_API struct gl_cv *get_ansi_codeset(void);
VDX_API struct gl_cv *get_utf8_codeset(void);

/* 64-bit times. */
VDX_API zt_time64_t zt_time(zt_time64_t *result);
VDX_API struct tm *zt_localtime(const zt_time64_t *time);
VDX_API zt_time64_t zt_mktime(struct tm *fields);

/* Internal. */
struct gl_cv;
/* The conversions with an explicit converter (null: none). `whole` marks a
 * complete text: bytes of an unfinished character at its end are carried
 * (escaped, or "|" towards the locale) instead of being left unconsumed.
 * *lossy, when non-null, receives ZT_CONV_SUBST when a character became "|"
 * and ZT_CONV_CUT when the output was cut short. */
enum { ZT_CONV_SUBST = 1, ZT_CONV_CUT = 2 };
int zt_conv_to_utf8(struct gl_cv *cv, char *destination, const char *source, size_t length,
                    size_t size, int tolerance, int whole, int *lossy);
int zt_conv_to_locale(struct gl_cv *cv, char *destination, const char *source, size_t length,
                      size_t size, int tolerance, int whole, int *lossy);
/* utf8_mbs of a complete text (argument, environment value, name). */
int utf8_mbs_text(char *destination, const char *source, size_t size);
/* The path converted exactly for a system call into syscalls_utf8dec's
 * buffer, or null with errno EILSEQ / ENAMETOOLONG. */
char *syscalls_utf8dec_exact(const char *path);
/* For tests: replace an entry of the large-file table (null = missing) and
 * the source of zt_time (null = time()). */
void zt_set_64bit_func(int index, void *fn);
void zt_set_time_source(time_t (*fn)(time_t *));
/* The locale start-up hands over the converters it loaded (nulls when it
 * has none); it keeps them and unloads them. */
void zt_set_locale_codesets(struct gl_cv *to_utf8, struct gl_cv *to_locale);
/* For tests: use these converters in place of the locale start-up's (on = 0
 * goes back to those). */
void zt_set_test_codesets(int on, struct gl_cv *to_utf8, struct gl_cv *to_locale);

VDX_END_DECLS

#endif
