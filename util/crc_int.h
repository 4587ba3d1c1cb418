// Internals of the checksums, for the tests.
#ifndef VDX_UTIL_CRC_INT_H
#define VDX_UTIL_CRC_INT_H

#include <stddef.h>
#include <stdint.h>

namespace vdx::util {

// The table path of the POSIX checksum on its own.
uint32_t crc_update_portable(uint32_t state, const void *buffer, size_t length);

} // namespace vdx::util

#endif
