// Environment values in UTF-8 as owned copies, for callers inside the
// library: ztgetenv hands back a fresh buffer for a value with high bytes,
// which a caller that reads a setting repeatedly would otherwise leak.
#ifndef VDX_UTIL_ENV_H
#define VDX_UTIL_ENV_H

#include <optional>
#include <string>

namespace vdx::util {
// The value of name converted to UTF-8; nullopt when it is not set (or
// cannot be converted).
std::optional<std::string> getenv_utf8(const char *name);
} // namespace vdx::util

#endif
