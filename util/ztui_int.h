// Internals of the unique identifiers, for the tests.
#ifndef VDX_UTIL_ZTUI_INT_H
#define VDX_UTIL_ZTUI_INT_H

namespace vdx::util {

// The counter and the cached address start over.
void ztui_reset();

} // namespace vdx::util

#endif
