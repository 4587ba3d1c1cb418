/* Immediate saves: the save stream written straight into the shared chunk
 * area of a media manager on this host. */
#ifndef VDX_CLIENT_ISAVE_H
#define VDX_CLIENT_ISAVE_H

#include "util/vdx_api.h"

VDX_BEGIN_DECLS

/* Makes the len bytes at buf, already placed in the current chunk record,
 * part of the stream; 1 on success, 0 (chunk-error flag set) otherwise. */
VDX_API int set_immediate_buf(char *buf, unsigned int len);

VDX_END_DECLS

#endif
