/* The POSIX cksum CRC (polynomial 0x04C11DB7, most significant bit first). */
#ifndef VDX_UTIL_CRC_H
#define VDX_UTIL_CRC_H

#include <stddef.h>
#include <stdint.h>

#include "util/ztypes.h"

#include "util/vdx_api.h"

VDX_BEGIN_DECLS
VDX_API void init_posix_crc(uint32_t *state);
VDX_API void update_posix_crc(uint32_t *state, const void *buffer, size_t length);
/* Feeds the length bytes, complements; the result is cksum's value. */
VDX_API uint32_t final_posix_crc(uint32_t *state, zt_uint64_t total_length);
/* cksum of a descriptor read to its end: 0, or 1 when a read fails. */
VDX_API int crc(int fd, uint32_t *crc_out, zt_uint64_t *length_out);
VDX_END_DECLS

#endif
