// Internals of the SHA-1 digest, for the tests.
#ifndef VDX_UTIL_SHA_INT_H
#define VDX_UTIL_SHA_INT_H

#include <stddef.h>
#include <stdint.h>

namespace vdx::util {

// The portable block transform on its own.
void sha_transform_portable(uint32_t h[5], const unsigned char *p, size_t blocks);

} // namespace vdx::util

#endif
