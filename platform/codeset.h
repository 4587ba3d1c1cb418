/* Stands in for the locale library (GLS) of the original platform: locale
 * objects and code-set converters over glibc's iconv, newlocale and
 * nl_langinfo(CODESET). Internal to the library; nothing here is exported. */
#ifndef VDX_PLATFORM_CODESET_H
#define VDX_PLATFORM_CODESET_H

#include <stddef.h>

/* Error numbers left in _gl_ext_errno by a failing call. */
enum {
    GL_ENOMEM = 3,       /* not enough memory */
    GL_EBADSPEC = 7,     /* bad locale specification string */
    GL_ENOFILE = 8,      /* no such locale or converter */
    GL_ETOOLONG = 9,     /* locale name too long */
    GL_EBADFORMAT = 11,  /* bad locale object */
    GL_EILSEQ = 13,      /* a character that does not convert, or invalid input */
    GL_EINCOMPLETE = 14, /* the input ends inside a character */
    GL_E2BIG = 15,       /* no room left in the output */
    GL_EBADCV = 16,      /* null converter */
    GL_EWIDE = 21        /* characters too wide */
};

/* A loaded locale: its name as given, the glibc locale it maps to and the
 * character set (an iconv name). */
typedef struct gl_lc {
    char name[128];
    char glibc_name[128];
    char codeset[64];
} gl_lc_t;

/* A converter from one locale's character set to another's. */
typedef struct gl_cv gl_cv_t;

#ifdef __cplusplus
extern "C" {
#endif

/* The error number of the last failing call of this layer. */
extern int _gl_ext_errno;

/* Loads the locale named in the locale library's form ("de_de.8859-1",
 * "ja_jp.ujis", "en_us.utf8", "os/portable/C") or in glibc's form
 * ("de_DE.ISO-8859-1"). Returns 0 and stores a new object through lc, or -1. */
int gl_lc_load(const char *name, gl_lc_t **lc);
void gl_lc_unload(gl_lc_t *lc);

/* Loads the converter from the character set of `from` to that of `to`.
 * Returns 0 and stores the converter through cv, or -1. */
int gl_cv_load(const gl_lc_t *from, const gl_lc_t *to, gl_cv_t **cv);
void gl_cv_unload(gl_cv_t *cv);
/* Returns the converter to its initial state, before a new text. */
void gl_cv_reset(gl_cv_t *cv);

/* Converts *inleft bytes at *in into at most *outleft bytes at *out,
 * advancing all four. Returns 0 when the whole input converted, else -1
 * with _gl_ext_errno GL_EINCOMPLETE (input ends inside a character),
 * GL_EILSEQ (the character at *in does not convert) or GL_E2BIG (output
 * full); the pointers then stand at the first byte not converted. */
int gl_cv_mconv(gl_cv_t *cv, const char **in, size_t *inleft, char **out, size_t *outleft);

/* The iconv name of the character set behind a locale name, or null. */
const char *gl_codeset_of(const char *name, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
