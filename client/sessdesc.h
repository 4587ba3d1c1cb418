/* Sessions described to the authentication service as attribute lists. */
#ifndef VDX_CLIENT_SESSDESC_H
#define VDX_CLIENT_SESSDESC_H

#include "resdb/attr.h"
#include "util/errinfo.h"
#include "util/vdx_api.h"

/* Session modes. */
#define SESS_SAVE 0
#define SESS_BROWSE 1
#define SESS_CLONE 2
#define SESS_CONSOLIDATE 3
#define SESS_REPACK 4

/* "store index entries" flag values (anything else: attribute absent). */
#define SESS_INDEX_NO 1
#define SESS_INDEX_YES 2

VDX_BEGIN_DECLS

/* Adds the description to *attributes; a level of -2 and zero numbers or
 * null texts are left out. */
VDX_API errinfo *vdx_info2attrs(int mode, unsigned long index_ns, const char *client,
                                const char *ssname, unsigned long sstime, int level,
                                unsigned long expiry, unsigned long esize, int index_flag,
                                const char *server, attrlist *attributes);
/* Every output may be null; texts point into the list. */
VDX_API errinfo *vdx_attrs2info(attrlist attributes, int *mode_out, unsigned long *index_ns_out,
                                char **client_out, char **ssname_out, unsigned long *sstime_out,
                                int *level_out, unsigned long *expiry_out, unsigned long *esize_out,
                                int *index_flag_out, char **server_out);
/* 1 when the number was written, else 0. */
VDX_API int idxns2attrs(unsigned long index_ns, attrlist *attributes);
/* 1 on success, 0 on failure (*index_ns_out then 0). */
VDX_API int attr2idxns(unsigned long *index_ns_out, attrlist attributes);
VDX_API unsigned long defaultidxns(int mode);

VDX_END_DECLS

#endif
