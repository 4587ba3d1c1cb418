/* Display texts of the product's attribute names and values, and the
 * measures programs use to size their columns. */
#ifndef VDX_CLIENT_ATTRTEXT_H
#define VDX_CLIENT_ATTRTEXT_H

#include "resdb/resource.h"
#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* The catalogue text of a product attribute name or value; any other text
 * goes to the protocol's own table (i18n_rapattr, i18n_rapval). */
VDX_API const char *i18n_vdxattr(const char *name);
VDX_API const char *i18n_vdxval(const char *value);
/* A status message with its leading outcome word translated; any other
 * text comes back unchanged. */
VDX_API const char *i18n_fmsg(const char *text);
/* Greatest display width of the first value of name over the list's
 * resources ("last start" and "start time" measured as localised dates). */
VDX_API int get_longestlength(const reslist *list, const char *name);
/* Characters of text without message identifiers, in the locale's
 * character set; -1 when out of memory or not convertible, 0 for null. */
VDX_API int mbs_strlen(const char *text);

VDX_END_DECLS

#endif
