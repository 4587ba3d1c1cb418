// Internals of paths and program location, for the tests.
#ifndef VDX_UTIL_PATH_INT_H
#define VDX_UTIL_PATH_INT_H

namespace vdx::util {

// Decide the program's origin again.
void find_origin_reset();

} // namespace vdx::util

#endif
