/* Message catalogue, locale start-up and message identifiers. */
#ifndef VDX_UTIL_CATALOG_H
#define VDX_UTIL_CATALOG_H

#include <nl_types.h>
#include <stddef.h>

#include "util/vdx_api.h"

struct gl_cv;

/* Catalogue sets. */
#define CAT_SET_COMMON 17
#define CAT_SET_RECOVER 1
#define CAT_SET_CLIENT 2
#define CAT_SET_ASM 18
#define CAT_SET_RESDB 19
#define CAT_SET_RPC 21
#define CAT_SET_SBT 54

/* Size of each text of the result ring. */
#define ZTCAT_BUFSIZE 6144

VDX_BEGIN_DECLS

/* The process's catalogue, (nl_catd)-1 while none is open. */
VDX_API extern nl_catd Catd;

VDX_API char *ztcatgets(nl_catd catd, int set, int number, const char *deflt);
VDX_API nl_catd ztcatopen(const char *name, int flag);
VDX_API int ztcatclose(nl_catd catd);
VDX_API void init_locales(const char *name, const char *locale);

VDX_API char *get_lang_subdir(void);
VDX_API char *get_rap_locale(void);
VDX_API char *get_user_locale(void);
VDX_API int equal_locales(const char *a, const char *b);

VDX_API int is_no(const char *answer);
VDX_API int is_quit(const char *answer);
VDX_API int is_rename(const char *answer);
VDX_API int is_yes(const char *answer);
VDX_API char *i18n_char_no(void);
VDX_API char *i18n_char_rename(void);
VDX_API char *i18n_char_yes(void);
VDX_API char *i18n_3(const char *a, const char *b, const char *c);

VDX_API int mc_facility_id(int facility);
VDX_API int mc_message_id(int facility, int number);

VDX_API char *append_msg_suffix(char *text, int set, int number);
VDX_API int from_base32(const char *text);
VDX_API int extract_msg_suffix(const char *text, int *set_out, int *number_out);
VDX_API char *strmsg(const char *text);
VDX_API char *strnmsg(const char *text, const char *end);
VDX_API char *strip_msg_ids(char *text);
VDX_API char *gather_msg_ids(char *text);
VDX_API int ztstrcmp(const char *a, const char *b);
VDX_API int ztstricmp(const char *a, const char *b);
VDX_API int ztstrncmp(const char *a, const char *b, size_t n);
VDX_API int ztstrnicmp(const char *a, const char *b, size_t n);
VDX_API void print_identifiers(void);

VDX_END_DECLS

#ifdef __cplusplus
namespace vdx::util {

/* Internal: ztcatgets for texts that are not printf formats (strftime
   formats): the catalogue text is taken without the conversion check. */
char *ztcatgets_unchecked(nl_catd catd, int set, int number, const char *deflt)
    __attribute__((format_arg(4)));

/* Internal: identifier mode (ztcatgets appends each text's identifier). */
void catalog_set_identifier_mode(int on);
int catalog_identifier_mode(void);

} // namespace vdx::util
#endif

#endif
